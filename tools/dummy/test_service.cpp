// A service for the service-removal tests. Its first argument says how it answers a stop
// request: "quick" stops at once, "slow" stays pending for about 2.5 seconds, "stuck"
// stays pending until it is ended, "revert" goes back to running after a second.
#include <windows.h>

#include <cstring>

namespace {

enum class EMode { kQuick, kSlow, kStuck, kRevert };

EMode g_eMode = EMode::kQuick;
SERVICE_STATUS_HANDLE g_hStatus = nullptr;
HANDLE g_hStopRequest = nullptr;
DWORD g_dwCheckPoint = 0;

void Report(DWORD state) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  status.dwCheckPoint = state == SERVICE_STOP_PENDING ? ++g_dwCheckPoint : 0;
  status.dwWaitHint = state == SERVICE_STOP_PENDING ? 2000 : 0;
  ::SetServiceStatus(g_hStatus, &status);
}

DWORD WINAPI Handler(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP) {
    Report(SERVICE_STOP_PENDING);
    ::SetEvent(g_hStopRequest);
    return NO_ERROR;
  }
  return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI ServiceMain(DWORD argc, char** argv) {
  g_hStatus = ::RegisterServiceCtrlHandlerExA(argc > 0 ? argv[0] : "", Handler, nullptr);
  if (!g_hStatus)
    return;
  Report(SERVICE_RUNNING);
  for (;;) {
    ::WaitForSingleObject(g_hStopRequest, INFINITE);
    switch (g_eMode) {
    case EMode::kQuick: Report(SERVICE_STOPPED); return;
    case EMode::kSlow:
      for (int i = 0; i < 10; ++i) {
        ::Sleep(250);
        Report(SERVICE_STOP_PENDING);
      }
      Report(SERVICE_STOPPED);
      return;
    case EMode::kStuck:
      for (;;) {
        ::Sleep(500);
        Report(SERVICE_STOP_PENDING);
      }
    case EMode::kRevert:
      ::Sleep(1000);
      ::ResetEvent(g_hStopRequest);
      Report(SERVICE_RUNNING);
      break;
    }
  }
}

} // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "slow") == 0)
    g_eMode = EMode::kSlow;
  if (argc > 1 && std::strcmp(argv[1], "stuck") == 0)
    g_eMode = EMode::kStuck;
  if (argc > 1 && std::strcmp(argv[1], "revert") == 0)
    g_eMode = EMode::kRevert;
  g_hStopRequest = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  char empty[1] = "";
  SERVICE_TABLE_ENTRYA table[] = {{empty, ServiceMain}, {nullptr, nullptr}};
  return ::StartServiceCtrlDispatcherA(table) ? 0 : 1;
}
