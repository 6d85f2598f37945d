// sweepkit-scan: the headless front end. Scans (or cleans) files and folders through the
// same engine and walk as the window and reports each finding as it is found.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cli/console_view.h"
#include "cli/exclusions.h"
#include "cli/exposure_step.h"
#include "cli/file_list.h"
#include "cli/json.h"
#include "cli/match_store.h"
#include "cli/offline_bridge.h"
#include "cli/options.h"
#include "cli/quarantine.h"
#include "cli/system_steps.h"
#include "cli/targets.h"
#include "cli/text_codec.h"
#include "cli/version.h"
#include "platform/platform.h"
#include "removal/scan/parallel_walk.h"
#include "removal/scan/run_state.h"
#include "removal/scan/scan_run.h"

namespace {

using namespace sk::cli;

constexpr int kExitClean = 0;
constexpr int kExitFound = 1;
constexpr int kExitError = 2;

// The first interrupt asks the run to stop where it is; a second one ends the program.
void OnInterrupt(int) { g_bStop = 1; }

void CatchInterrupts() {
#ifdef _WIN32
  std::signal(SIGINT, OnInterrupt); // reset to the default after the first signal
  std::signal(SIGTERM, OnInterrupt);
#else
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closed terminal stops the run as an interrupt does, with its summary.
  sigaction(SIGHUP, &action, nullptr);
  // A reader that went away (a pipe into head) is a failed write, which the report
  // handles: the clean stops before its next change and says on standard error what it
  // changed; the signal would end the run without a word.
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

int UsageError(const std::string& error) {
  // The error quotes what was given: its control characters are shown escaped, never sent.
  WriteErr("sweepkit-scan: " + Printable(error) + "\nTry 'sweepkit-scan --help'.\n");
  return kExitError;
}

// Standard output is the report: when it cannot be written, the run has failed.
int Exit(int status) { return FlushOut() ? status : kExitError; }

std::string OptionsJson(const COptions& o, int nThreads, bool bChinese) {
  std::string out = "{\"threads\": " + std::to_string(nThreads) + ", \"clean\": " + (o.bClean ? "true" : "false") +
                    ", \"quiet\": " + (o.bQuiet ? "true" : "false") +
                    ", \"verbose\": " + (o.bVerbose ? "true" : "false") + ", \"lang\": \"" + (bChinese ? "zh" : "en") +
                    "\", " + JsonPathList("exclude", o.excludes) + ", " + JsonPathList("exclude_dir", o.excludeDirs) +
                    ", " + JsonPathList("file_list", o.fileLists);
  if (!o.quarantineDir.empty())
    out += ", " + JsonPath("quarantine", o.quarantineDir);
  if (!o.logFile.empty())
    out += ", " + JsonPath("log", o.logFile);
  if (o.bHarden)
    out += ", \"harden\": true";
  if (o.bOneFileSystem || !o.windowsRoot.empty())
    out += ", \"one_file_system\": true";
  if (!o.windowsRoot.empty()) {
    out += ", " + JsonPath("windows_root", o.windowsRoot) + ", \"immunize\": " + (o.bImmunize ? "true" : "false") +
           ", \"dry_run\": " + (o.bDryRun ? "true" : "false");
  }
  return out + "}";
}

int Restore(const COptions& o) {
  CQuarantineRecord record;
  std::string error;
  if (!QuarantineRestore(ArgumentToPath(o.quarantineDir), o.restoreId, ArgumentToPath(o.restoreTo), record, error)) {
    WriteErr("sweepkit-scan: " + Printable(error) + "\n");
    if (o.bJson)
      WriteOut("{\"record\": \"error\", \"error\": \"restore\", \"message\": " + JsonString(error) + "}\n");
    return Exit(kExitError);
  }
  if (o.bJson) {
    WriteOut("{\"record\": \"restored\", \"id\": \"" + record.id + "\", " + JsonPath("to", o.restoreTo) + ", " +
             JsonPath("path", PathToUtf8(record.path.c_str())) + ", \"size\": " + std::to_string(record.nSize) +
             ", \"sha256\": \"" + record.sha256 + "\"}\n");
  } else if (!o.bQuiet) {
    WriteOut(Printable(o.restoreTo) + "\t" + record.id + "\t" + record.sha256 + "\n");
  }
  return Exit(kExitClean);
}

#ifdef _WIN32
// The local hard-disk and RAM-disk drives, C: to Z:, as the window's all-drives choice.
std::vector<std::string> AllDrives() {
  std::vector<std::string> roots;
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const char root[4] = {letter, ':', '\\', '\0'};
    const unsigned type = pf::GetDriveTypeA(root);
    if (type == pf::kDriveFixed || type == pf::kDriveRamdisk)
      roots.push_back(root);
  }
  return roots;
}
#endif

} // namespace

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  const std::string startUtc = FormatUtc(std::time(nullptr));
  COptions o;
  std::string error;
  if (!ParseOptions(CommandLineArguments(argc, argv), o, error))
    return UsageError(error);
  if (argc > 0 && argv[0])
    o.invokedAs = argv[0];
  if (o.eAction == EAction::kHelp) {
    WriteOut(UsageText());
    return Exit(kExitClean);
  }
  if (o.eAction == EAction::kVersion) {
    WriteOut(std::string("sweepkit-scan ") + kVersion + "\n");
    return Exit(kExitClean);
  }
  EnableWidePaths(); // before any path is converted
  PrepareWalkProcess();
  CatchInterrupts();
  if (o.eAction == EAction::kRestore)
    return Restore(o);
  if (!o.windowsRoot.empty() && (!OfflineCheckRoot(o.windowsRoot, error) || !OfflineConfineWalk(o.windowsRoot, error)))
    return UsageError(error);

  // A quarantine that is not ours is refused before anything is walked or changed.
  if (o.bClean && !o.bDryRun && !o.quarantineDir.empty()) {
    pf::CFolder quarantine;
    if (!OpenQuarantineFolder(ArgumentToPath(o.quarantineDir), true, quarantine, error)) {
      WriteErr("sweepkit-scan: " + Printable(error) + "\n");
      return kExitError;
    }
  }

  std::vector<std::string> requested = o.paths;
  std::vector<std::pair<std::string, std::string>> listErrors; // list, what is wrong with it
  for (const std::string& list : o.fileLists) {
    std::string content, listError;
    std::vector<std::string> lineErrors;
    if (!ReadFileList(list, content, listError) || !ParseFileList(content, requested, lineErrors, listError)) {
      listErrors.emplace_back(list, listError);
      continue;
    }
    for (std::string& lineError : lineErrors)
      listErrors.emplace_back(list, std::move(lineError));
  }
  if (requested.empty() && !o.windowsRoot.empty())
    requested.push_back(o.windowsRoot);

  const bool bChinese = o.eLang == ELang::kZh || (o.eLang == ELang::kAuto && LocaleIsChinese());
  const bool bClean = o.bClean && !o.bDryRun;
  const int nThreads = EffectiveThreads(o, OnlineCores());
  CViewOptions viewOptions;
  viewOptions.bJson = o.bJson;
  viewOptions.bQuiet = o.bQuiet;
  viewOptions.bVerbose = o.bVerbose;
  viewOptions.bChinese = bChinese;
  viewOptions.bProgress = !o.bQuiet && IsTerminal(2);
  viewOptions.bOffline = !o.windowsRoot.empty();
  if (viewOptions.bOffline)
    viewOptions.diskHost = OfflineComputerName(o.windowsRoot);
  viewOptions.logPath = o.logFile.empty() ? std::string() : ArgumentToPath(o.logFile);
  viewOptions.bStopWhenReportFails = bClean;
  CConsoleView view(viewOptions);
  if (!o.logFile.empty() && !view.LogOpen()) {
    WriteErr("sweepkit-scan: cannot open the log " + Printable(o.logFile) + ": " + Printable(view.LogError()) + "\n");
    return kExitError;
  }

  std::vector<std::string> targets;
  std::unordered_set<std::string> named;
  for (const std::string& path : requested) {
    // A path named twice (a file list and an argument) is walked once.
    std::string target = TargetPath(ArgumentToPath(path));
    if (named.insert(target).second)
      targets.push_back(std::move(target));
  }
#ifdef _WIN32
  const bool bAllDrives = targets.empty() && o.fileLists.empty();
  if (bAllDrives)
    targets = AllDrives();
#endif
  view.PrintStart(targets, bClean, OptionsJson(o, nThreads, bChinese), startUtc);
  // A disk that cannot be written is said once, first; its matches are then reported as not
  // removed for that reason, and its registry is not touched.
  std::string readOnly;
  const bool bReadOnlyDisk = !o.windowsRoot.empty() && !o.bDryRun && (o.bClean || o.bImmunize || o.bHarden) &&
                             OfflineReadOnly(o.windowsRoot, readOnly);
  if (bReadOnlyDisk) {
    view.PrintError(o.windowsRoot, "read_only", readOnly);
    view.SetReadOnlyDisk();
  }
  for (const auto& [list, message] : listErrors)
    view.PrintError(list, "file_list", message);

  // A target that is not there is an error of its own; the others are still walked.
  std::vector<std::string> roots;
  for (const std::string& target : targets) {
    // By attributes: a listing cannot name a drive's root.
    if (pf::GetFileAttributesA(target.c_str()) != pf::kInvalidAttributes) {
      roots.push_back(target);
    } else {
      const int32_t sysError = pf::LastError();
      view.PrintError(target, "missing", target.empty() ? "empty path" : SystemErrorText(sysError));
    }
  }
  view.Totals().nTargets = static_cast<int64_t>(targets.size());
  // Each entry is walked once, however many targets name it or a folder around it.
  roots = DistinctTargets(roots, o.excludes.empty() && o.excludeDirs.empty());

  // A clean whose report cannot be written changes nothing; an interrupt that came already
  // is kept across the reset.
  const bool bStopNow = g_bStop != 0 || (bClean && OutputFailed());
  const int32_t mode = bClean ? 1 : 0;
  PrepareProcess();
  sk::ResetRunState(mode);
  if (bStopNow)
    g_bStop = 1;
  {
    // The memory check and system cleanup of the window's commands (Windows only).
    sk::CScanRun run(view, RegistryCleaner(view));
    view.SetMemoryCheck(true);
    RunStepsBeforeWalk(run, mode);
    view.SetMemoryCheck(false);
  }

  CExclusions exclusions(
      [&] {
        std::vector<std::string> v;
        for (const std::string& p : o.excludes)
          v.push_back(ArgumentToPath(p));
        return v;
      }(),
      [&] {
        std::vector<std::string> v;
        for (const std::string& p : o.excludeDirs)
          v.push_back(ArgumentToPath(p));
        return v;
      }());
  const sk::IWalkFilter* filter = exclusions.Empty() ? nullptr : &exclusions;

  // A clean examines everything first, keeping each match with the folder it was found in;
  // each is then reached there again, checked to be the same file, examined, hashed,
  // quarantined when asked, and cleaned on its own. So the report carries the fingerprint
  // of what was removed, a copy that cannot be kept stops that clean, and nothing that
  // took a match's place is ever touched.
  // A scan's rows carry a hash only where the report shows it (JSON).
  CMatchStore matches(/*bScan=*/!bClean, /*nMaxFolders=*/KeptFolderLimit(nThreads), /*bHashRows=*/o.bJson);
  view.SetMatchStore(&matches);
  sk::CRunOptions walkOptions;
  walkOptions.pFilter = filter;
  walkOptions.bDeleteNotesInScan = bClean;
  walkOptions.bExamineAll = true;
  walkOptions.pMatchSink = &matches;
  // A mount inside a disk's root is never part of the disk.
  walkOptions.bOneFileSystem = o.bOneFileSystem || !o.windowsRoot.empty();
  view.SetCollecting(bClean);
  const sk::CWalkTotals walked = sk::WalkRoots(roots, 0, nThreads, view, nullptr, walkOptions);
  view.SetCollecting(false);
  view.SetMatchStore(nullptr);
  view.Totals().nFiles = walked.nFiles;
  std::vector<CMatch> found = matches.TakeMatches();
  if (bReadOnlyDisk) {
    for (CMatch& match : found) {
      match.finding.notRemoved = "read_only";
      view.PrintFinding(match.finding, sk::kCodeNotRemoved);
    }
  } else {
    CleanMatches(found, view, RegistryCleaner(view), ArgumentToPath(o.quarantineDir), OfflineJournalHook(o, view));
  }
  found.clear(); // the folders they kept open are closed

  // The system's (or the disk's) exposure, read before the disk's registry is changed and,
  // offline, reported as the rescue leaves the disk.
  RunExposureStep(o, view);
  bool bSettingsWritten = false;
  if (!o.windowsRoot.empty() && !g_bStop && !bReadOnlyDisk)
    bSettingsWritten = OfflineRun(o, view);
  COptions exposureOptions = o;
  if (bReadOnlyDisk)
    exposureOptions.bDryRun = true; // the disk is reported as it is: nothing was changed
  FinishExposureStep(exposureOptions, view, bSettingsWritten);

  const bool bStopped = g_bStop != 0;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const CTotals& totals = view.Totals();
  const bool bReboot = totals.nRestart > 0 || g_bNeedReboot != 0;
  view.Finish(elapsed, bStopped, bReboot);
  if (bStopped)
    WriteErr("sweepkit-scan: stopped before the walk ended\n");
  if (!FlushOut()) {
    // The report is gone: standard error says what was changed without it.
    std::string said = "sweepkit-scan: the report could not be written";
    if (bClean)
      said += "; the clean stopped before its next change";
    said += "\n";
    if (!view.UnreportedChanges().empty()) {
      said += "sweepkit-scan: changed without being reported:\n";
      for (const std::string& line : view.UnreportedChanges())
        said += "  " + line;
    }
    WriteErr(said);
    view.WriteRunEvent(targets, bClean, kExitError);
    return kExitError;
  }
  // A hardening that was asked for and failed is a failed run, whatever was found; so is a
  // clean of a disk that could not be written.
  int status = kExitClean;
  if (HardeningFailed() || bReadOnlyDisk)
    status = kExitError;
  else if (totals.nFound > 0 || totals.nNotes > 0)
    status = kExitFound;
  // Nothing found is only "clean" when everything was looked at.
  else if (totals.nErrors > 0 || bStopped)
    status = kExitError;
  view.WriteRunEvent(targets, bClean, status);
  return status;
}
