// A service on the framework, for the tests of the host and the installer under the real
// service control manager. Its service name is its own file name without ".exe", so a test
// copies it under a unique name; a name ending in "_t" turns on threaded dispatch. While the logic runs
// it holds the mutex "Global\<name>.running", and for 300 ms after it has seen the stop.
#include <atomic>

#include "service/framework/service.h"
#include "service/immunize/placement.h"

namespace {

class CProbeLogic : public CAutoImpl<CProbeLogic, CBaseImpl<IBase>> {
 public:
  explicit CProbeLogic(LPCWSTR pszMutex = L"") : m_pszMutex(pszMutex) {}
  int Run() override {
    HANDLE h = ::CreateMutexW(nullptr, TRUE, m_pszMutex);
    while (m_bRunning.load())
      ::Sleep(20);
    // Held a moment longer after the stop, as a logic in its last wait would: the host's
    // stopped report has to wait for it.
    ::Sleep(300);
    if (h)
      ::CloseHandle(h);
    return 1;
  }
  int OnEvent(DWORD dwCode, void* pData, DWORD cbData) override {
    if (dwCode == EVT_SERVICE && cbData == sizeof(ServiceControlRecord) &&
        static_cast<ServiceControlRecord*>(pData)->dwControl == SERVICE_CONTROL_STOP)
      m_bRunning.store(0);
    return 0;
  }

 private:
  LPCWSTR m_pszMutex;
  std::atomic<int> m_bRunning{1};
};

} // namespace

int wmain() {
  WCHAR szPath[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, szPath, MAX_PATH - 1);
  CxString strPath(szPath);
  const int nSlash = strPath.ReverseFindCharW(L'\\');
  CxString strName;
  strPath.Mid(strName, nSlash + 1, strPath.GetLengthW());
  const int nDot = strName.ReverseFindW(L".exe");
  if (nDot > 0)
    strName.Delete(nDot, 4);
  const CxString strMutex = CxString::Concat(CxString::Concat(CxString(L"Global\\"), strName.GetW()), L".running");

  CProbeLogic logic(strMutex.GetW());
  CNTService host;
  host.SetNames(strName, strName, CxString(L""));
  host.SetBinaryPathW(szPath);
  const int nLength = strName.GetLengthW();
  if (nLength > 2 && strName.ReverseFindW(L"_t") == nLength - 2)
    host.SetThreadedDispatch(1);
  host.SetDelegate(&logic);
  // As the product's service does: its registration is quoted as it starts.
  host.SetStartHook(QuoteOwnImagePathW);
  logic.SetOwner(&host);
  if (host.Init()) {
    host.Run();
    host.Shutdown();
  }
  return 0;
}
