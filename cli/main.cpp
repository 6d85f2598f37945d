// sweepkit-scan: the headless front end. Runs one scan or clean run through the same
// engine and walk as the window and prints what the window would show.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/console_view.h"
#include "cli/system_steps.h"
#include "cli/text_codec.h"
#include "platform/platform.h"
#include "removal/scan/run_state.h"
#include "removal/scan/scan_run.h"
#include "removal/scan/texts.h"

namespace {

constexpr int kExitClean = 0;
constexpr int kExitFound = 1;
constexpr int kExitError = 2;

#ifdef _WIN32
constexpr const char* kUsage =
    "usage: sweepkit-scan [--clean] [--json] [PATH]\n"
    "  Scans PATH, or every local hard-disk drive when PATH is left out.\n";
#else
constexpr const char* kUsage =
    "usage: sweepkit-scan [--clean] [--json] PATH\n"
    "  Scans the folder PATH (for example a mounted Windows disk).\n";
#endif

// The first interrupt asks the run to stop where it is; a second one ends the program.
void OnInterrupt(int) { g_bStop = 1; }

void CatchInterrupts() {
#ifdef _WIN32
  std::signal(SIGINT, OnInterrupt);  // reset to the default after the first signal
  std::signal(SIGTERM, OnInterrupt);
#else
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
#endif
}

bool IsListable(const std::string& path) {
  std::string pattern = path;
  if (pattern.empty() || pattern.back() != pf::kPathSep) pattern += pf::kPathSep;
  pattern += "*.*";
  pf::CFind find;
  pf::FindEntry entry;
  return find.First(pattern.c_str(), entry);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace sk::cli;
  bool bClean = false, bJson = false, bHavePath = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--clean") == 0) {
      bClean = true;
    } else if (std::strcmp(arg, "--json") == 0) {
      bJson = true;
    } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      WriteOut(kUsage);
      return kExitClean;
    } else if (std::strcmp(arg, "--") == 0 && i + 1 == argc - 1 && !bHavePath) {
      path = ArgumentToPath(argv[++i]);
      bHavePath = true;
    } else if (arg[0] == '-' && arg[1] == '-') {
      WriteErr(std::string("sweepkit-scan: unknown option ") + arg + "\n" + kUsage);
      return kExitError;
    } else if (!bHavePath) {
      path = ArgumentToPath(arg);
      bHavePath = true;
    } else {
      WriteErr(std::string("sweepkit-scan: more than one PATH given\n") + kUsage);
      return kExitError;
    }
  }
#ifndef _WIN32
  if (!bHavePath) {
    WriteErr(std::string("sweepkit-scan: PATH is required on this system\n") + kUsage);
    return kExitError;
  }
#endif
  if (bHavePath) {
    if (path.empty()) {
      // An empty folder name would walk the root of the whole disk.
      WriteErr(std::string("sweepkit-scan: PATH is empty\n") + kUsage);
      return kExitError;
    }
    if (path.size() > pf::kMaxPathChars) {
      WriteErr("sweepkit-scan: PATH is longer than 259 characters\n");
      return kExitError;
    }
    if (!IsListable(path)) {
      WriteErr("sweepkit-scan: cannot list the folder " + PathToUtf8(path.c_str()) + "\n");
      return kExitError;
    }
  }

  CatchInterrupts();

  const int32_t mode = bClean ? 1 : 0;
  CConsoleView view(bJson, IsTerminal(2));
  sk::CScanRun run(view, RegistryCleaner());
  // The family decides how a removal at the next restart is scheduled.
  const int platform = pf::GetPlatformId();
  if (platform == 1) g_bWin9x = 1;
  if (platform == 2) g_bWin9x = 0;
  PrepareProcess();
  sk::ResetRunState(mode);
  RunStepsBeforeWalk(run, mode);
  run.m_strPath = bHavePath ? path : std::string(sk::kAllDrivesA);
  sk::CScanRun::ScanWorker(nullptr);
  view.Finish(view.ClosingText());
  const bool bFound = g_nVirusCount > 0 || view.RowsPrinted() > 0;
  if (g_bStop) {
    // Stopped before the walk ended: "nothing found" would claim more than was looked at.
    WriteErr("sweepkit-scan: stopped before the walk ended\n");
    return bFound ? kExitFound : kExitError;
  }
  return bFound ? kExitFound : kExitClean;
}
