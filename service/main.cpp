// PelmoraSvc.exe: installs itself ("-i"), removes itself ("-u"), runs under the service
// control manager ("-service"), tells whether the mutex is held ("-status") or holds it in
// the foreground (no switch).
#include <cstdio>
#include <cwchar>
#include <string>

#include "service/immunize/package_owner.h"
#include "service/immunize/placement.h"
#include "service/identity.h"
#include "service/framework/service.h"
#include "service/immunize/command.h"
#include "service/immunize/kill_switch.h"
#include "service/immunize/status.h"

namespace {

constexpr const wchar_t* kServiceName = sk::service::kNameW;
// The installed copy: %ProgramFiles%\sweepkit\PelmoraSvc.exe, the folder the package uses too.
constexpr const wchar_t* kInstallFolder = sk::service::kInstallFolderW;
constexpr wchar_t kImageName[] = L"\\PelmoraSvc.exe";
constexpr DWORD kStopLimitMs = 30000;
// How long -u waits for the service manager to remove a service marked for deletion, when
// it does so on its own (nothing else holds the service).
constexpr DWORD kRemovalLimitMs = 10000;
constexpr int kPlaceAttempts = 3;
// How long "-i" waits for the service it started to run and hold the mutex: the wait hint
// of the service's first status.
constexpr DWORD kStartLimitMs = 30000;
constexpr DWORD kStartPollMs = 100;

std::wstring InstalledImagePath() {
  const std::wstring programFiles = ProgramFilesFolderW();
  return programFiles.empty() ? std::wstring() : programFiles + kInstallFolder + kImageName;
}

// Where the other architecture's build puts its copy on 64-bit Windows; empty elsewhere.
// Whichever build installed last is the one the service runs: the other copy goes.
std::wstring OtherInstalledImagePath() {
  const std::wstring programFiles = OtherProgramFilesFolderW();
  return programFiles.empty() ? std::wstring() : programFiles + kInstallFolder + kImageName;
}

// The Windows 95 family has no service manager: the service is a RunServices value there.
bool IsNtFamily() { return (::GetVersion() & 0x80000000u) == 0; }

std::wstring ServiceCommandLineFor(const std::wstring& image) { return L"\"" + image + L"\" -service"; }

void PrintError(const wchar_t* what, DWORD error) {
  std::fwprintf(stderr, L"PelmoraSvc: %ls (error %lu).\n", what, static_cast<unsigned long>(error));
}

// A package's installation is changed by Windows Installer alone: "-i" and "-u" refuse it,
// naming the package. True when the switch may go on.
bool NoPackageOwnsIt(bool bInstall) {
  std::wstring product;
  DWORD error = 0;
  switch (FindOwningPackageW(product, error)) {
  case EPackageOwner::kNone: return true;
  case EPackageOwner::kUnknown:
    // Without an answer the switch goes on, as on a system without Windows Installer.
    return true;
  case EPackageOwner::kInstalled: break;
  }
  std::fwprintf(stderr,
                bInstall ? L"PelmoraSvc: the service was installed by the package sweepkit %ls; nothing was changed. "
                           L"Install a newer package to update it, or remove the package first with "
                           L"\"msiexec /x %ls\".\n"
                         : L"PelmoraSvc: the service was installed by the package sweepkit %ls; nothing was removed. "
                           L"Remove it with \"msiexec /x %ls\" (or from the installed programs).\n",
                product.c_str(), product.c_str());
  return false;
}

// Puts the copy in place, stopping the service first where it must: when it runs from the
// copy that is to be replaced, or from elsewhere (the start that follows the installation
// then runs the copy). False when the copy could not be put in place. `bStoppedOut` says
// whether the service was stopped for it (and so is to be started again if the
// installation fails).
bool PlaceInstalledCopy(const std::wstring& source, const std::wstring& target, bool& bStoppedOut) {
  CServiceState state;
  DWORD error = 0;
  const bool bKnown = QueryServiceStateW(kServiceName, state, error);
  const bool bRuns = bKnown && state.bExists && state.dwState != SERVICE_STOPPED;
  const bool bOtherImage = bRuns && ::_wcsicmp(state.commandLine.c_str(), ServiceCommandLineFor(target).c_str()) != 0;
  bool bStopped = false;
  const auto stop = [&] {
    DWORD stopError = 0;
    if (!StopServiceAndWaitW(kServiceName, kStopLimitMs, stopError)) {
      PrintError(L"the running service could not be stopped", stopError);
      return false;
    }
    bStopped = true;
    return true;
  };
  if (bOtherImage && !stop())
    return false;
  EPlaceResult result = EPlaceResult::kFailed;
  bool bFolderReset = false;
  for (int attempt = 0; attempt < kPlaceAttempts; ++attempt) {
    result = PlaceImageW(source, target, error, &bFolderReset);
    if (result != EPlaceResult::kFailed)
      break;
    // Held by the running copy (which a start from elsewhere may have begun again).
    CServiceState now;
    DWORD queryError = 0;
    const bool bRunsNow =
        QueryServiceStateW(kServiceName, now, queryError) && now.bExists && now.dwState != SERVICE_STOPPED;
    if (!bRunsNow || !stop())
      break;
  }
  bStoppedOut = bStopped;
  if (result == EPlaceResult::kFolderIsLink) {
    PrintError((FolderOfW(target) + L" is a junction or a symbolic link; remove it and install again").c_str(), error);
    if (bStopped)
      StartServiceByNameW(kServiceName);
    return false;
  }
  if (result == EPlaceResult::kFailed) {
    PrintError((L"the program could not be copied to " + target).c_str(), error);
    if (bStopped)
      StartServiceByNameW(kServiceName); // as it was: running the old copy
    return false;
  }
  if (bFolderReset)
    std::fwprintf(stdout,
                  L"PelmoraSvc: %ls had another owner or access list; it now belongs to the Administrators, with "
                  L"full control for SYSTEM and the Administrators and read and execute for Users.\n",
                  FolderOfW(target).c_str());
  // A running service still runs the bytes it started from.
  if (result == EPlaceResult::kPlaced && bRuns && !bStopped && !stop())
    return false;
  bStoppedOut = bStopped;
  std::fwprintf(stdout,
                result == EPlaceResult::kPlaced ? L"PelmoraSvc: copied to %ls.\n"
                                                : L"PelmoraSvc: %ls is already in place.\n",
                target.c_str());
  return true;
}

// The copy's removal after the service's; true unless it stays for good.
bool RemoveInstalledCopy(const std::wstring& target) {
  DWORD error = 0;
  switch (RemovePlacedImageW(target, error)) {
  case ERemoveResult::kRemoved: std::fwprintf(stdout, L"PelmoraSvc: %ls removed.\n", target.c_str()); return true;
  case ERemoveResult::kScheduled:
    std::fwprintf(stdout, L"PelmoraSvc: %ls is in use and will be removed at the next restart.\n", target.c_str());
    return true;
  case ERemoveResult::kAbsent: return true;
  case ERemoveResult::kFailed: break;
  }
  PrintError((target + L" could not be removed").c_str(), error);
  return false;
}

// After a successful installation: waits until the service that the installation started
// runs and holds the mutex, so that "-status" right afterwards finds it held. False, having
// said why (the verdict of "-status"), when it does not within the limit, or when it runs
// and reports that it cannot hold the name.
bool WaitUntilTheServiceHoldsTheMutex() {
  const DWORD start = ::GetTickCount();
  std::wstring text;
  for (;;) {
    CServiceState state;
    DWORD queryError = 0, probeError = 0;
    const bool bQueried = QueryServiceStateW(kServiceName, state, queryError);
    const EMutexObject object = ProbeMutexW(kKillSwitchMutexName, probeError);
    if (JudgeHold(bQueried, state, object, text) == EHoldState::kHeldByService) {
      std::fwprintf(stdout, L"PelmoraSvc: installed and started; the service holds %ls.\n", kKillSwitchMutexName);
      return true;
    }
    const bool bRefused = bQueried && state.bExists && state.dwState == SERVICE_RUNNING && state.dwWin32ExitCode != 0;
    const DWORD waited = ::GetTickCount() - start;
    if (bRefused || waited >= kStartLimitMs) {
      std::fwprintf(stderr, L"PelmoraSvc: installed, but after %lu.%lu s %ls is %ls.\n",
                    static_cast<unsigned long>(waited / 1000), static_cast<unsigned long>(waited % 1000 / 100),
                    kKillSwitchMutexName, text.c_str());
      return false;
    }
    ::Sleep(kStartPollMs);
  }
}

} // namespace

int wmain(int argc, wchar_t** argv) {
  const ECommand command = ParseCommand(argc, const_cast<const LPCWSTR*>(argv));
  if (command == ECommand::kUsageError || command == ECommand::kHelp) {
    std::fputws(kUsageText, command == ECommand::kHelp ? stdout : stderr);
    return command == ECommand::kHelp ? 0 : 2;
  }
  if (command == ECommand::kStatus)
    return PrintMutexStatus(kServiceName, kKillSwitchMutexName);

  CTestSvc logic;
  CNTService host;
  host.SetNamesW(kServiceName, kServiceName, sk::service::kDescriptionW);
  host.SetLoadOrderGroupW(sk::service::kGroupW);
  host.SetDelegate(&logic);
  host.SetStartHook(QuoteOwnImagePathW);
  logic.SetOwner(&host);

  std::wstring installed, other;
  bool bStoppedForInstall = false;
  if (command == ECommand::kInstall || command == ECommand::kUninstall) {
    if (!NoPackageOwnsIt(command == ECommand::kInstall))
      return 1;
    installed = InstalledImagePath();
    if (installed.empty()) {
      PrintError(L"the system names no Program Files folder", ERROR_PATH_NOT_FOUND);
      return 1;
    }
    other = OtherInstalledImagePath();
  }
  if (command == ECommand::kInstall) {
    // A cut path could name another file, one that anybody may have made.
    std::wstring self;
    DWORD error = 0;
    if (!ModulePathW(nullptr, MAX_PATH - 1, self, error)) {
      PrintError(L"the program's own path is longer than the system's 259 characters; move it to a shorter path "
                 L"and install again",
                 error);
      return 1;
    }
    if (!PlaceInstalledCopy(self, installed, bStoppedForInstall))
      return 1;
    host.SetBinaryPathW(installed.c_str());
  } else if (command == ECommand::kUninstall && IsNtFamily()) {
    DWORD error = 0;
    if (!StopServiceAndWaitW(kServiceName, kStopLimitMs, error))
      PrintError(L"the service could not be stopped", error);
  }

  if (host.Init()) {
    host.Run();
    // The handler's stopped report leaves the status handle set; report once more and let go.
    host.Shutdown();
    return 0;
  }
  if (command == ECommand::kInstall) {
    const bool bInstalled = (logic.SetupWord() & 0x01) != 0;
    // The installer does not keep the service manager's error: no number is made up.
    if (!bInstalled) {
      std::fputws(L"PelmoraSvc: the service could not be installed.\n", stderr);
      // Stopped for the copy's sake: it runs again as it was.
      if (bStoppedForInstall && IsNtFamily()) {
        if (StartServiceByNameW(kServiceName))
          std::fputws(L"PelmoraSvc: the service that was installed before runs again.\n", stderr);
        else
          std::fputws(L"PelmoraSvc: the service that was installed before could not be started again.\n", stderr);
      }
      return 1;
    }
    // The service runs this copy now; the other build's copy, if one is there, goes.
    if (!other.empty() && ::GetFileAttributesW(other.c_str()) != INVALID_FILE_ATTRIBUTES && !RemoveInstalledCopy(other))
      return 1;
    if (!IsNtFamily()) {
      std::fputws(L"PelmoraSvc: installed; the service starts with the system.\n", stdout);
      return 0;
    }
    return WaitUntilTheServiceHoldsTheMutex() ? 0 : 1;
  }
  // Uninstall: the service first, then its copies.
  CServiceState state;
  DWORD error = 0;
  bool bServiceGone =
      IsNtFamily() ? QueryServiceStateW(kServiceName, state, error) && !state.bExists : (logic.SetupWord() & 0x01) != 0;
  if (!bServiceGone && IsNtFamily() && IsServiceMarkedForDeleteW(kServiceName)) {
    // The service manager removes a stopped service once it has seen its process end and
    // the last handle closed, which may come a moment after the deletion: wait for that.
    const DWORD start = ::GetTickCount();
    while (!bServiceGone && ::GetTickCount() - start < kRemovalLimitMs) {
      ::Sleep(kStartPollMs);
      bServiceGone = QueryServiceStateW(kServiceName, state, error) && !state.bExists;
    }
  }
  if (!bServiceGone && IsNtFamily() && IsServiceMarkedForDeleteW(kServiceName)) {
    // Still open somewhere, or not yet stopped: the service manager removes it itself.
    std::fputws(L"PelmoraSvc: the service is marked for deletion; the service manager removes it once nothing "
                L"holds it any more, at the latest it is removed at the next restart.\n",
                stdout);
    bServiceGone = true;
  } else if (!bServiceGone) {
    PrintError(L"the service could not be removed", error);
  }
  bool bCopyGone = RemoveInstalledCopy(installed);
  if (!other.empty())
    bCopyGone = RemoveInstalledCopy(other) && bCopyGone;
  return bServiceGone && bCopyGone ? 0 : 1;
}
