#include "cli/options.h"

#include "cli/text_codec.h"

#include <algorithm>

namespace sk::cli {

namespace {

#ifdef _WIN32
constexpr bool kOfflineBuild = false;
#else
constexpr bool kOfflineBuild = true;
#endif

enum class EKind { kFlag, kValue };

struct OptionRow {
  const char* longName;
  char shortName; // 0: none
  EKind eKind;
};

constexpr OptionRow kOptions[] = {
    {"help", 'h', EKind::kFlag},        {"version", 'V', EKind::kFlag},  {"clean", 0, EKind::kFlag},
    {"json", 0, EKind::kFlag},          {"quiet", 0, EKind::kFlag},      {"verbose", 0, EKind::kFlag},
    {"threads", 0, EKind::kValue},      {"file-list", 0, EKind::kValue}, {"exclude", 0, EKind::kValue},
    {"exclude-dir", 0, EKind::kValue},  {"log", 0, EKind::kValue},       {"lang", 0, EKind::kValue},
    {"quarantine", 0, EKind::kValue},   {"restore", 0, EKind::kValue},   {"to", 0, EKind::kValue},
    {"windows-root", 0, EKind::kValue}, {"immunize", 0, EKind::kFlag},   {"dry-run", 0, EKind::kFlag},
    {"service-exe", 0, EKind::kValue},  {"harden", 0, EKind::kFlag},     {"one-file-system", 0, EKind::kFlag},
};

const OptionRow* FindLong(const std::string& name) {
  for (const OptionRow& row : kOptions)
    if (name == row.longName)
      return &row;
  return nullptr;
}

const OptionRow* FindShort(char c) {
  for (const OptionRow& row : kOptions)
    if (row.shortName && row.shortName == c)
      return &row;
  return nullptr;
}

bool ParseThreads(const std::string& text, int& out) {
  if (text.empty() || text.size() > 4)
    return false;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > kMaxThreads)
    return false;
  out = n;
  return true;
}

bool Apply(const std::string& name, const std::string& value, COptions& o, std::string& error) {
  if (name == "help") {
    o.eAction = EAction::kHelp;
  } else if (name == "version") {
    if (o.eAction != EAction::kHelp)
      o.eAction = EAction::kVersion;
  } else if (name == "clean") {
    o.bClean = true;
  } else if (name == "json") {
    o.bJson = true;
  } else if (name == "quiet") {
    o.bQuiet = true;
  } else if (name == "verbose") {
    o.bVerbose = true;
  } else if (name == "threads") {
    if (!ParseThreads(value, o.nThreads)) {
      error = "--threads takes a whole number from 1 to " + std::to_string(kMaxThreads) + ", not '" + value + "'";
      return false;
    }
  } else if (name == "file-list") {
    if (value.empty()) {
      error = "--file-list needs a file name, or - for standard input";
      return false;
    }
    o.fileLists.push_back(value);
  } else if (name == "exclude" || name == "exclude-dir") {
    if (value.empty()) {
      error = "--" + name + " needs a pattern";
      return false;
    }
    (name == "exclude" ? o.excludes : o.excludeDirs).push_back(value);
  } else if (name == "log") {
    if (value.empty()) {
      error = "--log needs a file name";
      return false;
    }
    o.logFile = value;
  } else if (name == "lang") {
    if (value == "zh") {
      o.eLang = ELang::kZh;
    } else if (value == "en") {
      o.eLang = ELang::kEn;
    } else {
      error = "--lang takes zh or en, not '" + value + "'";
      return false;
    }
  } else if (name == "quarantine" || name == "restore" || name == "to" || name == "windows-root" ||
             name == "service-exe") {
    if (value.empty()) {
      error = "--" + name + " needs a value";
      return false;
    }
    if (name == "quarantine")
      o.quarantineDir = value;
    if (name == "restore")
      o.restoreId = value;
    if (name == "to")
      o.restoreTo = value;
    if (name == "windows-root")
      o.windowsRoot = value;
    if (name == "service-exe")
      o.serviceExe = value;
  } else if (name == "immunize") {
    o.bImmunize = true;
  } else if (name == "dry-run") {
    o.bDryRun = true;
  } else if (name == "harden") {
    o.bHarden = true;
  } else if (name == "one-file-system") {
    o.bOneFileSystem = true;
  }
  return true;
}

// The combinations that make no sense, checked once every argument is read.
bool CheckCombination(COptions& o, std::string& error) {
  if (o.eAction == EAction::kHelp || o.eAction == EAction::kVersion)
    return true;
  const bool bOffline = !o.windowsRoot.empty() || o.bImmunize || o.bDryRun || !o.serviceExe.empty();
  if (o.bDryRun && o.windowsRoot.empty()) {
    error = "--dry-run previews the changes to a disk's registry (with --windows-root DIR); on a folder a scan is "
            "the dry run: leave out --clean, and the report lists what a clean would neutralise without changing "
            "anything";
    return false;
  }
  if (bOffline && !kOfflineBuild) {
    error = "--windows-root, --immunize, --dry-run and --service-exe are options of the Linux build";
    return false;
  }
  if ((o.bImmunize || o.bDryRun || !o.serviceExe.empty()) && o.windowsRoot.empty()) {
    error = "--immunize and --service-exe need --windows-root DIR";
    return false;
  }
  if (o.bHarden && kOfflineBuild && o.windowsRoot.empty()) {
    error = "--harden on this system needs --windows-root DIR (the disk whose SMBv1 server it turns off)";
    return false;
  }
  if (o.bQuiet && o.bVerbose) {
    error = "--quiet and --verbose exclude each other";
    return false;
  }
  if (!o.restoreId.empty() || !o.restoreTo.empty()) {
    if (o.restoreId.empty() || o.restoreTo.empty() || o.quarantineDir.empty()) {
      error = "--restore ID needs --quarantine DIR and --to FILE";
      return false;
    }
    if (!o.paths.empty() || !o.fileLists.empty() || o.bClean || bOffline || o.bHarden) {
      error = "--restore takes no PATH, --file-list, --clean or disk options";
      return false;
    }
    o.eAction = EAction::kRestore;
    return true;
  }
  if (!o.quarantineDir.empty() && !o.bClean) {
    error = "--quarantine DIR keeps copies of what --clean removes: give --clean too, or --restore ID";
    return false;
  }
  for (const std::string& path : o.paths) {
    if (path.empty()) {
      // An empty folder name would walk the root of the whole disk.
      error = "PATH is empty";
      return false;
    }
  }
#ifndef _WIN32
  if (o.paths.empty() && o.fileLists.empty() && o.windowsRoot.empty()) {
    error = "PATH is required on this system (or --file-list FILE, or --windows-root DIR)";
    return false;
  }
#endif
  return true;
}

} // namespace

bool ParseOptions(const std::vector<std::string>& args, COptions& out, std::string& error) {
  COptions o;
  bool bOptionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (bOptionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
#ifdef _WIN32
      if (!bOptionsEnded && arg == "/?") {
        o.eAction = EAction::kHelp;
        continue;
      }
#endif
      if (arg == "-" && !bOptionsEnded) {
        error = "- is not a PATH (use --file-list - to read paths from standard input)";
        return false;
      }
      o.paths.push_back(arg);
      continue;
    }
    if (arg == "--") {
      bOptionsEnded = true;
      continue;
    }
    const OptionRow* row = nullptr;
    std::string value;
    bool bInlineValue = false;
    if (arg[1] == '-') {
      std::string name = arg.substr(2);
      const std::size_t eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
        bInlineValue = true;
      }
      row = FindLong(name);
    } else if (arg.size() == 2) {
      row = FindShort(arg[1]);
    }
    if (!row) {
      error = "unknown option " + arg;
      return false;
    }
    if (row->eKind == EKind::kFlag && bInlineValue) {
      error = std::string("--") + row->longName + " takes no value";
      return false;
    }
    if (row->eKind == EKind::kValue && !bInlineValue) {
      if (i + 1 >= args.size()) {
        error = std::string("--") + row->longName + " needs a value";
        return false;
      }
      value = args[++i];
    }
    if (!Apply(row->longName, value, o, error))
      return false;
  }
  if (!CheckCombination(o, error))
    return false;
  out = std::move(o);
  return true;
}

int EffectiveThreads(const COptions& options, unsigned onlineCores) {
  if (options.nThreads > 0)
    return options.nThreads;
  const unsigned n = std::clamp(onlineCores, 1u, static_cast<unsigned>(kDefaultThreadCap));
  return static_cast<int>(n);
}

const char* UsageText() {
  return
#ifdef _WIN32
      "usage: sweepkit-scan [OPTIONS] [PATH...]\n"
      "  Scans each PATH (a folder or a file), or every local hard-disk drive when none is given.\n"
#else
      "usage: sweepkit-scan [OPTIONS] PATH...\n"
      "  Scans each PATH (a folder or a file), for example a mounted Windows disk.\n"
#endif
      "\n"
      "  --clean               neutralise what matches (default: report only, change nothing;\n"
      "                        on a folder a scan is the dry run of a clean)\n"
      "  --file-list FILE      also scan the paths listed in FILE, one a line (- reads stdin)\n"
      "  --exclude GLOB        skip files whose name or path matches GLOB (repeatable)\n"
      "  --exclude-dir GLOB    skip folders whose name or path matches GLOB (repeatable)\n"
      "  --threads N           walking threads (default: online cores, at most 16; 1 keeps the order)\n"
      "  --json                JSON Lines on standard output\n"
      "  --quiet               print only findings and errors\n"
      "  --verbose             also list skipped and excluded entries\n"
      "  --one-file-system     do not walk into another mounted file system (the default with\n"
      "                        --windows-root)\n"
      "  --log FILE            append the text report to FILE too\n"
      "  --lang zh|en          language of the report (default: from the locale)\n"
      "  --quarantine DIR      with --clean: keep a defanged copy of each match in DIR first\n"
      "  --restore ID --quarantine DIR --to FILE\n"
      "                        bring a quarantined file back, byte for byte\n"
#ifndef _WIN32
      "  --windows-root DIR    the mounted Windows disk whose registry is cleaned (with --clean)\n"
      "  --immunize            install the immunization service on that disk\n"
      "  --dry-run             with --windows-root: change nothing, report what would change\n"
      "  --service-exe FILE    the service program to install (default: beside the scanner)\n"
      "  --harden              with --windows-root: turn that disk's SMBv1 server off\n"
#else
      "  --harden              turn the SMBv1 server off (administrator; at the next restart)\n"
#endif
      "  -V, --version         print the version\n"
      "  -h, --help            print this help\n"
      "\n"
      "Report: a line PATH<TAB>NAME<TAB>RESULT for each finding; RESULT is found (a scan: nothing\n"
      "changed), cleaned (neutralised now), restart (removed at the next restart), not_removed,\n"
      "locked (could not be opened to clean it) or changed (the entry was no longer the file that\n"
      "matched, so nothing was done). Only cleaned counts as cleaned. The summary ends with the\n"
      "exposure line: MS17-010 patched|missing|unknown, SMBv1 server on|off|unknown, kill switch\n"
      "held|absent|unknown (the exposure record in --json). On a terminal, standard error shows a\n"
      "progress line (files examined, the current path), erased before each report line.\n"
      "\n"
      "Exit status: 0 nothing found and everything examined; 1 something found (a file or a\n"
      "ransom note), also with errors; 2 nothing found and an error (a PATH missing or not\n"
      "listed, an entry not examined, a stop, a disk's hive or service not handled), or a usage\n"
      "error, a report that could not be written, a failed restore, a --harden that failed, or a\n"
      "clean of a disk mounted read-only (2 even when something was found).\n";
}

} // namespace sk::cli
