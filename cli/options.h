// The command line of sweepkit-scan: what it asks for, checked before anything is read
// or changed. Parsing looks at the arguments only; file lists are read by the caller.
#pragma once

#include <string>
#include <vector>

namespace sk::cli {

enum class EAction {
  kRun,     // scan (or clean) the targets
  kHelp,    // print the usage, exit 0
  kVersion, // print the version, exit 0
  kRestore, // bring one quarantined file back
};

enum class ELang { kAuto, kZh, kEn };

struct COptions {
  EAction eAction = EAction::kRun;
  std::vector<std::string> paths;       // PATH arguments, in order
  std::vector<std::string> fileLists;   // --file-list FILE ("-": standard input)
  std::vector<std::string> excludes;    // --exclude GLOB (files)
  std::vector<std::string> excludeDirs; // --exclude-dir GLOB (folders)
  int nThreads = 0;                     // 0: the default (online cores, capped)
  bool bClean = false;
  bool bJson = false;
  bool bQuiet = false;
  bool bVerbose = false;
  std::string logFile;
  ELang eLang = ELang::kAuto;
  std::string quarantineDir;
  std::string restoreId;
  std::string restoreTo;
  // A mounted Windows disk's registry (Linux only).
  std::string windowsRoot;
  bool bImmunize = false;
  bool bDryRun = false;
  std::string serviceExe;
  std::string invokedAs; // argv[0], for the service builds beside the scanner where /proc is missing
  // Turn the SMBv1 server off: live on Windows, on the disk of --windows-root on Linux.
  bool bHarden = false;
  bool bOneFileSystem = false; // the walk stays on each target's own file system
};

constexpr int kMaxThreads = 64;
constexpr int kDefaultThreadCap = 16;

// Fills `out` from the arguments after the program name. False on a usage error, with
// `error` saying what is wrong (one line, no trailing newline).
bool ParseOptions(const std::vector<std::string>& args, COptions& out, std::string& error);

// The number of walking threads: the option, or the online cores capped at
// kDefaultThreadCap.
int EffectiveThreads(const COptions& options, unsigned onlineCores);

const char* UsageText();

} // namespace sk::cli
