#include "service/framework/service.h"

#include <shellapi.h>

#include <string>

#include "platform/win32/proc_lookup.h"
#include "platform/win32/scoped.h"

CNTService* g_pService = nullptr;

namespace {

class CStatusLock {
 public:
  explicit CStatusLock(CRITICAL_SECTION& cs) : m_cs(cs) { ::EnterCriticalSection(&m_cs); }
  ~CStatusLock() { ::LeaveCriticalSection(&m_cs); }
  CStatusLock(const CStatusLock&) = delete;
  CStatusLock& operator=(const CStatusLock&) = delete;

 private:
  CRITICAL_SECTION& m_cs;
};

} // namespace

CNTService::CNTService() {
  ::InitializeCriticalSection(&m_statusLock);
  g_pService = this;
  m_thread.SetDelegate(this);
}

CNTService::~CNTService() {
  Shutdown();
  if (g_pService == this)
    g_pService = nullptr;
  ::DeleteCriticalSection(&m_statusLock);
}

void CNTService::SetNames(const IString& name, const IString& display, const IString& description) {
  m_strName.Assign(name);
  m_strDisplayName.Assign(display);
  m_strDescription.Assign(description);
}

void CNTService::SetNamesW(LPCWSTR pszName, LPCWSTR pszDisplay, LPCWSTR pszDescription) {
  if (pszName)
    m_strName.AssignW(pszName);
  if (pszDisplay)
    m_strDisplayName.AssignW(pszDisplay);
  if (pszDescription)
    m_strDescription.AssignW(pszDescription);
}

void CNTService::SetNamesA(LPCSTR pszName, LPCSTR pszDisplay, LPCSTR pszDescription) {
  if (pszName)
    m_strName.AssignA(pszName);
  if (pszDisplay)
    m_strDisplayName.AssignA(pszDisplay);
  if (pszDescription)
    m_strDescription.AssignA(pszDescription);
}

namespace {

struct ArgvTraits {
  using Type = LPWSTR*;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type p) noexcept { ::LocalFree(p); }
};

} // namespace

int CNTService::Init() {
  if (GetFlags() & BF_INITIALIZED)
    return 1;
  ModifyFlags(BF_INITIALIZED, 0);

  OSVERSIONINFOW vi{};
  vi.dwOSVersionInfoSize = sizeof(vi);
  if (::GetVersionExW(&vi))
    m_bNT = vi.dwPlatformId == VER_PLATFORM_WIN32_NT;

  if (HMODULE hAdvapi = ::GetModuleHandleW(L"Advapi32.dll"))
    m_pfnRegisterServiceCtrlHandlerExW = pf::LookupProc<PFN_REGISTER_EX>(hAdvapi, "RegisterServiceCtrlHandlerExW");

  IBase* pDelegate = GetDelegate();
  int nResult = 1;
  int argc = 0;
  pf::ScopedResource<ArgvTraits> argv(
      ::CommandLineToArgvW(m_pszCommandLine ? m_pszCommandLine : ::GetCommandLineW(), &argc));
  for (int i = 1; argv && i < argc; ++i) {
    LPCWSTR pszArg = argv.get()[i];
    if (::_wcsicmp(pszArg, L"-i") == 0 || ::_wcsicmp(pszArg, L"-u") == 0) {
      const bool bInstall = ::_wcsicmp(pszArg, L"-i") == 0;
      DWORD dwSetup = static_cast<DWORD>(bInstall ? Install() : Uninstall());
      dwSetup |= bInstall ? SETUP_INSTALL : SETUP_UNINSTALL;
      if (pDelegate)
        pDelegate->OnEvent(EVT_SERVICE, &dwSetup, sizeof(dwSetup));
      return 0;
    }
    if (::_wcsicmp(pszArg, L"-service") == 0) {
      m_bServiceMode = 1;
      break;
    }
  }
  return nResult;
}

int CNTService::Run() {
  IBase* pDelegate = GetDelegate();
  m_bServiceMainOk = 0;
  int r = 0;
  if (m_bServiceMode) {
    if (m_bNT && m_bThreadedDispatch) {
      r = m_thread.Run();
    } else if (m_bNT) {
      r = RunDispatcher() && m_bServiceMainOk ? 1 : 0;
    } else if (HMODULE hKernel = ::GetModuleHandleW(L"KERNEL32.DLL")) {
      m_pfnRegisterServiceProcess = pf::LookupProc<PFN_REGISTER_SERVICE_PROCESS>(hKernel, "RegisterServiceProcess");
      if (m_pfnRegisterServiceProcess) {
        m_pfnRegisterServiceProcess(0, 1);
        r = 1;
      }
    }
  }
  if ((!m_bServiceMode || !m_bNT || (r && m_bThreadedDispatch)) && pDelegate)
    return pDelegate->Run();
  return r;
}

int CNTService::RunDispatcher() {
  SERVICE_TABLE_ENTRYW table[2] = {};
  table[0].lpServiceName = const_cast<LPWSTR>(m_strName.GetW());
  table[0].lpServiceProc = ServiceMain;
  const BOOL bOk = ::StartServiceCtrlDispatcherW(table);
  if (!bOk) {
    const DWORD dwError = ::GetLastError();
    IBase* pDelegate = GetDelegate();
    if (pDelegate && m_bThreadedDispatch) {
      ServiceControlRecord rec{SERVICE_CONTROL_STOP, 0, nullptr};
      pDelegate->OnEvent(EVT_SERVICE, &rec, sizeof(rec));
    }
    ::SetLastError(dwError);
  }
  return bOk;
}

void CNTService::Execute() { RunDispatcher(); }

void WINAPI CNTService::ServiceMain(DWORD, LPWSTR*) {
  CNTService* self = g_pService;
  if (!self)
    return;
  self->m_status.dwControlsAccepted = self->m_dwControlsAccepted;
  self->m_status.dwServiceType = self->m_dwServiceType;
  self->m_bServiceMode = 1;
  self->m_status.dwCurrentState = SERVICE_RUNNING;
  self->m_status.dwWin32ExitCode = 0;
  self->m_status.dwServiceSpecificExitCode = 0;
  self->m_status.dwCheckPoint = 1;
  self->m_status.dwWaitHint = 30000;

  LPCWSTR pszName = self->m_strName.GetW();
  if (self->m_pfnRegisterServiceCtrlHandlerExW)
    self->m_hStatus = self->m_pfnRegisterServiceCtrlHandlerExW(pszName, HandlerEx, self);
  else
    self->m_hStatus = ::RegisterServiceCtrlHandlerW(pszName, Handler);
  if (!self->m_hStatus)
    return;
  if (!self->ReportCurrent())
    return;

  self->m_bServiceMainOk = 1;
  if (self->m_pfnStartHook)
    self->m_pfnStartHook(pszName);
  IBase* pDelegate = self->GetDelegate();
  if (!pDelegate || self->m_bThreadedDispatch)
    return;
  const int r = pDelegate->Run();
  self->m_bServiceMainOk = r;
  // Stopped only now that the logic has returned: the stop control reported a pending stop,
  // and the dispatcher (so the entry point, which then destroys the objects) returns only
  // after this report.
  self->Shutdown();
}

void WINAPI CNTService::Handler(DWORD dwControl) {
  ServiceControlRecord rec{dwControl, 0, nullptr};
  if (g_pService)
    g_pService->OnEvent(EVT_SERVICE, &rec, sizeof(rec));
}

DWORD WINAPI CNTService::HandlerEx(DWORD dwControl, DWORD dwEventType, LPVOID pEventData, LPVOID pContext) {
  ServiceControlRecord rec{dwControl, dwEventType, pEventData};
  CNTService* self = static_cast<CNTService*>(pContext);
  if (!self)
    return ERROR_CALL_NOT_IMPLEMENTED;
  return static_cast<DWORD>(self->OnEvent(EVT_SERVICE, &rec, sizeof(rec)));
}

void CNTService::ApplyRunningError() {
  // A stop asked for is a clean end, from its pending report on.
  const bool bStopped = m_status.dwCurrentState == SERVICE_STOPPED || m_status.dwCurrentState == SERVICE_STOP_PENDING;
  m_status.dwWin32ExitCode = !bStopped && m_dwRunningError ? ERROR_SERVICE_SPECIFIC_ERROR : 0;
  m_status.dwServiceSpecificExitCode = bStopped ? 0 : m_dwRunningError;
}

int CNTService::OnEvent(DWORD dwCode, void* pData, DWORD cbData) {
  if (dwCode == EVT_SERVICE_ERROR && cbData == sizeof(DWORD) && pData) {
    CStatusLock hold(m_statusLock);
    m_dwRunningError = *static_cast<const DWORD*>(pData);
    if (!m_hStatus || m_status.dwCurrentState == SERVICE_STOPPED || m_status.dwCurrentState == SERVICE_STOP_PENDING)
      return 0;
    ApplyRunningError();
    if (ReportCurrent())
      return 0;
    return static_cast<int>(::GetLastError());
  }
  if (dwCode != EVT_SERVICE || cbData != sizeof(ServiceControlRecord) || !pData)
    return EVENT_NOT_HANDLED;
  if (IBase* pDelegate = GetDelegate())
    pDelegate->OnEvent(dwCode, pData, cbData);
  const auto* rec = static_cast<const ServiceControlRecord*>(pData);
  CStatusLock hold(m_statusLock);
  ++m_status.dwCheckPoint;
  m_status.dwWaitHint = 30000;
  m_status.dwWin32ExitCode = 0;
  switch (rec->dwControl) {
  case SERVICE_CONTROL_STOP:
    // Stopped is reported once the logic's Run has returned (Shutdown); until then no
    // other control is taken.
    m_status.dwCurrentState = SERVICE_STOP_PENDING;
    m_status.dwControlsAccepted = 0;
    break;
  case SERVICE_CONTROL_PAUSE: m_status.dwCurrentState = SERVICE_PAUSED; break;
  case SERVICE_CONTROL_CONTINUE: m_status.dwCurrentState = SERVICE_RUNNING; break;
  default: return EVENT_NOT_HANDLED;
  }
  ApplyRunningError();
  if (ReportCurrent())
    return 0;
  return static_cast<int>(::GetLastError());
}

void CNTService::Shutdown() {
  SERVICE_STATUS_HANDLE hStatus = nullptr;
  SERVICE_STATUS status{};
  {
    CStatusLock hold(m_statusLock);
    if (!m_bNT || !m_bServiceMode || !m_hStatus)
      return;
    ++m_status.dwCheckPoint;
    m_status.dwCurrentState = SERVICE_STOPPED;
    m_status.dwWaitHint = 30000;
    ApplyRunningError();
    status = m_status;
    hStatus = m_hStatus;
    m_hStatus = nullptr;
  }
  // Reported after the lock is left: once stopped is reported the dispatcher returns and the
  // entry point may destroy this object, its lock included.
  ::SetServiceStatus(hStatus, &status);
}

int CNTService::ReportStatus(DWORD dwState, DWORD dwWaitHint, DWORD dwCheckPoint) {
  SERVICE_STATUS status = m_status;
  status.dwCurrentState = dwState;
  status.dwWaitHint = dwWaitHint;
  status.dwCheckPoint = dwCheckPoint;
  return ::SetServiceStatus(m_hStatus, &status);
}

int CNTService::IsInstalled() {
  if (!m_bNT)
    return 0;
  pf::ScopedService scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!scm)
    return 0;
  pf::ScopedService svc(::OpenServiceW(scm.get(), m_strName.GetW(), SERVICE_QUERY_CONFIG));
  return svc ? 1 : 0;
}

int CNTService::SendControl(DWORD dwControl) {
  if (!m_bNT)
    return 0;
  pf::ScopedService scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!scm)
    return 0;
  constexpr DWORD kAccess = SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_INTERROGATE |
                            SERVICE_USER_DEFINED_CONTROL | SERVICE_QUERY_STATUS;
  pf::ScopedService svc(::OpenServiceW(scm.get(), m_strName.GetW(), kAccess));
  if (!svc)
    return 0;
  if (dwControl == 0x10)
    return ::StartServiceW(svc.get(), 0, nullptr);
  SERVICE_STATUS status{};
  return ::ControlService(svc.get(), dwControl, &status);
}
