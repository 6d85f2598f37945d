#include "platform/win32/scoped.h"
#include "removal/system/system.h"

namespace sk {

int32_t StopAndDeleteService(const char* nameA, std::FILE* out, DWORD dwStopLimitMs) {
  if (nameA == nullptr || nameA[0] == '\0') return 0;
  pf::ScopedService manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return 0;
  pf::ScopedService service(::OpenServiceA(manager.get(), nameA, SERVICE_ALL_ACCESS));
  if (!service) return 0;

  SERVICE_STATUS status{};
  if (::ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
    std::fprintf(out, "Stopping %s.", nameA);
    std::fflush(out);
    ::Sleep(1000);
    DWORD waitedMs = 1000;
    SERVICE_STATUS queried{};
    bool bQueried = ::QueryServiceStatus(service.get(), &queried) != FALSE;
    if (bQueried) status = queried;
    // A service that stays pending is given up on, as one that failed to stop.
    while (bQueried && queried.dwCurrentState == SERVICE_STOP_PENDING && waitedMs < dwStopLimitMs) {
      std::fputs(".", out);
      std::fflush(out);
      ::Sleep(1000);
      waitedMs += 1000;
      bQueried = ::QueryServiceStatus(service.get(), &queried) != FALSE;
      if (bQueried) status = queried;
    }
    std::fprintf(out, status.dwCurrentState == SERVICE_STOPPED ? "\n%s stopped.\n" : "\n%s failed to stop.\n", nameA);
    std::fflush(out);
  }
  return ::DeleteService(service.get()) ? 1 : 0;
}

}  // namespace sk
