#include "service/immunize/command.h"

#include <cwchar>

const wchar_t kUsageText[] = L"Usage: PelmoraSvc.exe [-i | -u | -status | -service]\n"
                             L"  -i        install (or update) and start the service PelmoraSvc; the program is first\n"
                             L"            copied to %ProgramFiles%\\sweepkit, and the service runs that copy; it\n"
                             L"            returns once the service holds the mutex (0) or says why not (1)\n"
                             L"  -u        stop and remove the service, then that copy (and the other build's)\n"
                             L"  (-i and -u leave an installation of the MSI package alone: use msiexec /x)\n"
                             L"  -status   whether Global\\MsWinZonesCacheCounterMutexW is held by the service:\n"
                             L"            exit code 0 held, 1 not held, 2 error\n"
                             L"  -service  how the service manager starts the service\n"
                             L"  (none)    hold the mutex in the foreground until the program is ended\n";

ECommand ParseCommand(int argc, const LPCWSTR* argv) {
  ECommand command = ECommand::kForeground;
  bool bDecided = false;
  for (int i = 1; i < argc; ++i) {
    const LPCWSTR a = argv[i];
    ECommand found;
    if (::_wcsicmp(a, L"-i") == 0) {
      found = ECommand::kInstall;
    } else if (::_wcsicmp(a, L"-u") == 0) {
      found = ECommand::kUninstall;
    } else if (::_wcsicmp(a, L"-service") == 0) {
      found = ECommand::kService;
    } else if (::_wcsicmp(a, L"-status") == 0) {
      found = ECommand::kStatus;
    } else if (::_wcsicmp(a, L"-h") == 0 || ::_wcsicmp(a, L"-?") == 0 || ::_wcsicmp(a, L"/?") == 0 ||
               ::_wcsicmp(a, L"--help") == 0) {
      found = ECommand::kHelp;
    } else {
      return ECommand::kUsageError;
    }
    if (!bDecided) {
      command = found;
      bDecided = true;
    }
  }
  return command;
}
