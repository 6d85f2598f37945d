#include "platform/win32/scoped.h"
#include "removal/scan/scan_run.h"
#include "removal/system/system.h"

namespace sk {

namespace {
constexpr const char* kServiceManagerA = "SCM";
}

int32_t StopAndDeleteService(const char* nameA, std::FILE* out, DWORD dwStopLimitMs, IRunView* pView) {
  if (nameA == nullptr || nameA[0] == '\0')
    return 0;
  pf::ScopedService manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager)
    return 0;
  pf::ScopedService service(::OpenServiceA(manager.get(), nameA, SERVICE_ALL_ACCESS));
  if (!service)
    return 0;

  const auto report = [&](ESystemAction action, bool bDone, DWORD error) {
    if (pView)
      pView->ShowSystemAction(action, kServiceManagerA, nameA, bDone, bDone ? 0 : static_cast<int32_t>(error));
  };
  SERVICE_STATUS status{};
  const bool bStopAsked = ::ControlService(service.get(), SERVICE_CONTROL_STOP, &status) != FALSE;
  const DWORD stopError = bStopAsked ? ERROR_SUCCESS : ::GetLastError();
  // A service that was not running has nothing to stop; any other refusal is a failed stop.
  if (!bStopAsked && stopError != ERROR_SERVICE_NOT_ACTIVE)
    report(ESystemAction::kServiceStopped, false, stopError);
  if (bStopAsked) {
    std::fprintf(out, "Stopping %s.", nameA);
    std::fflush(out);
    ::Sleep(1000);
    DWORD waitedMs = 1000;
    SERVICE_STATUS queried{};
    DWORD queryError = ERROR_SUCCESS;
    bool bQueried = ::QueryServiceStatus(service.get(), &queried) != FALSE;
    if (!bQueried)
      queryError = ::GetLastError();
    if (bQueried)
      status = queried;
    // A service that stays pending is given up on, as one that failed to stop.
    while (bQueried && queried.dwCurrentState == SERVICE_STOP_PENDING && waitedMs < dwStopLimitMs) {
      std::fputs(".", out);
      std::fflush(out);
      ::Sleep(1000);
      waitedMs += 1000;
      bQueried = ::QueryServiceStatus(service.get(), &queried) != FALSE;
      if (!bQueried)
        queryError = ::GetLastError();
      if (bQueried)
        status = queried;
    }
    std::fprintf(out, status.dwCurrentState == SERVICE_STOPPED ? "\n%s stopped.\n" : "\n%s failed to stop.\n", nameA);
    std::fflush(out);
    report(ESystemAction::kServiceStopped, status.dwCurrentState == SERVICE_STOPPED,
           bQueried ? ERROR_SERVICE_REQUEST_TIMEOUT : queryError);
  }
  const bool bDeleted = ::DeleteService(service.get()) != FALSE;
  const DWORD deleteError = bDeleted ? ERROR_SUCCESS : ::GetLastError();
  report(ESystemAction::kServiceDeleted, bDeleted, deleteError);
  return bDeleted ? 1 : 0;
}

int32_t CSystemCleaner::StopWormService(const char* nameA) {
  return StopAndDeleteService(nameA, stdout, 30000, &m_run.View());
}

} // namespace sk
