// PelmoraSvc.exe: installs itself ("-i"), removes itself ("-u"), runs under the service
// control manager ("-service") or holds the mutex in the foreground (no switch).
#include "service/framework/service.h"
#include "service/immunize/kill_switch.h"

int wmain() {
  CTestSvc logic;
  CNTService host;

  WCHAR szPath[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, szPath, MAX_PATH - 1);
  host.SetNamesW(L"PelmoraSvc", L"PelmoraSvc", L"澜汐(Wanna)勒索病毒免疫服务.");
  host.SetLoadOrderGroupW(L"TDI");
  host.SetBinaryPathW(szPath);
  host.SetDelegate(&logic);
  logic.SetOwner(&host);

  if (host.Init()) {
    host.Run();
    // The handler's stopped report leaves the status handle set; report once more and let go.
    host.Shutdown();
  }
  return 0;
}
