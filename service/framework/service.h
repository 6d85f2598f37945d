// The service host: reads the command line, installs and removes the service, connects to
// the service control manager and hands the work and every control to its delegate.
#pragma once

#include "service/framework/base.h"
#include "service/framework/thread.h"
#include "service/strings/xstring.h"

constexpr DWORD EVT_SERVICE = 0x10003;
constexpr DWORD SETUP_INSTALL = 0x10;
constexpr DWORD SETUP_UNINSTALL = 0x20;
// Sent by the logic to its owner, the host, with one 32-bit word: 0 while the logic does its
// work, else the Win32 error that keeps it from it. While the service runs the host reports
// it in its status: exit code ERROR_SERVICE_SPECIFIC_ERROR with that error as the
// service-specific code; 0 and 0 when all is well.
constexpr DWORD EVT_SERVICE_ERROR = 0x10004;

// A control as handed through OnEvent (EVT_SERVICE, size sizeof(ServiceControlRecord)).
struct ServiceControlRecord {
  DWORD dwControl;
  DWORD dwEventType;
  void* pEventData;
};

class IService : public IBase {
 public:
  virtual void SetNames(const IString& name, const IString& display, const IString& description) = 0; // 25
  virtual void SetNamesW(LPCWSTR pszName, LPCWSTR pszDisplay, LPCWSTR pszDescription) = 0;            // 26
  virtual void SetNamesA(LPCSTR pszName, LPCSTR pszDisplay, LPCSTR pszDescription) = 0;               // 27
  virtual void SetBinaryPath(const IString& path) = 0;                                                // 28
  virtual void SetBinaryPathW(LPCWSTR psz) = 0;                                                       // 29
  virtual void SetBinaryPathA(LPCSTR psz) = 0;                                                        // 30
  virtual void SetLoadOrderGroup(const IString& group) = 0;                                           // 31
  virtual void SetLoadOrderGroupW(LPCWSTR psz) = 0;                                                   // 32
  virtual void SetLoadOrderGroupA(LPCSTR psz) = 0;                                                    // 33
  virtual void SetDependencies(const IString& deps) = 0;                                              // 34
  virtual void SetDependenciesW(LPCWSTR psz) = 0;                                                     // 35
  virtual void SetDependenciesA(LPCSTR psz) = 0;                                                      // 36
  virtual int Install() = 0;                                                                          // 37
  virtual int Uninstall() = 0;                                                                        // 38
  virtual int IsInstalled() = 0;                                                                      // 39
  virtual int IsServiceMode() = 0;                                                                    // 40
  virtual int RunDispatcher() = 0;                                                                    // 41
  virtual int SendControl(DWORD dwControl) = 0;                                                       // 42
  virtual int ReportStatus(DWORD dwState, DWORD dwWaitHint, DWORD dwCheckPoint) = 0;                  // 43
  virtual DWORD GetThreadedDispatch() = 0;                                                            // 44
  virtual void SetThreadedDispatch(DWORD bValue) = 0;                                                 // 45
  virtual DWORD GetSafeBoot() = 0;                                                                    // 46
  virtual void SetSafeBoot(DWORD bValue) = 0;                                                         // 47
  virtual DWORD GetStartType() = 0;                                                                   // 48
  virtual void SetStartType(DWORD dwValue) = 0;                                                       // 49
  virtual DWORD GetServiceType() = 0;                                                                 // 50
  virtual void SetServiceType(DWORD dwValue) = 0;                                                     // 51
  virtual DWORD GetControlsAccepted() = 0;                                                            // 52
  virtual void SetControlsAccepted(DWORD dwValue) = 0;                                                // 53

 protected:
  ~IService() = default;
};

class CNTService;
extern CNTService* g_pService;

class CNTService : public CAutoImpl<CNTService, CBaseImpl<IService>> {
 public:
  CNTService();
  ~CNTService();

  int Init() override;
  int Run() override;
  void Execute() override;
  void Shutdown() override;
  int OnEvent(DWORD dwCode, void* pData, DWORD cbData) override;

  void SetNames(const IString& name, const IString& display, const IString& description) override;
  void SetNamesW(LPCWSTR pszName, LPCWSTR pszDisplay, LPCWSTR pszDescription) override;
  void SetNamesA(LPCSTR pszName, LPCSTR pszDisplay, LPCSTR pszDescription) override;
  void SetBinaryPath(const IString& path) override { m_strBinaryPath.Assign(path); }
  void SetBinaryPathW(LPCWSTR psz) override {
    if (psz)
      m_strBinaryPath.AssignW(psz);
  }
  void SetBinaryPathA(LPCSTR psz) override {
    if (psz)
      m_strBinaryPath.AssignA(psz);
  }
  void SetLoadOrderGroup(const IString& group) override { m_strLoadOrderGroup.Assign(group); }
  void SetLoadOrderGroupW(LPCWSTR psz) override {
    if (psz)
      m_strLoadOrderGroup.AssignW(psz);
  }
  void SetLoadOrderGroupA(LPCSTR psz) override {
    if (psz)
      m_strLoadOrderGroup.AssignA(psz);
  }
  void SetDependencies(const IString& deps) override { m_strDependencies.Assign(deps); }
  void SetDependenciesW(LPCWSTR psz) override {
    if (psz)
      m_strDependencies.AssignW(psz);
  }
  void SetDependenciesA(LPCSTR psz) override {
    if (psz)
      m_strDependencies.AssignA(psz);
  }
  int Install() override;
  int Uninstall() override;
  int IsInstalled() override;
  int IsServiceMode() override { return m_bServiceMode; }
  int RunDispatcher() override;
  int SendControl(DWORD dwControl) override;
  int ReportStatus(DWORD dwState, DWORD dwWaitHint, DWORD dwCheckPoint) override;
  DWORD GetThreadedDispatch() override { return m_bThreadedDispatch; }
  void SetThreadedDispatch(DWORD bValue) override { m_bThreadedDispatch = bValue; }
  DWORD GetSafeBoot() override { return m_bSafeBoot; }
  void SetSafeBoot(DWORD bValue) override { m_bSafeBoot = bValue; }
  DWORD GetStartType() override { return m_dwStartType; }
  void SetStartType(DWORD dwValue) override { m_dwStartType = dwValue; }
  DWORD GetServiceType() override { return m_dwServiceType; }
  void SetServiceType(DWORD dwValue) override { m_dwServiceType = dwValue; }
  DWORD GetControlsAccepted() override { return m_dwControlsAccepted; }
  void SetControlsAccepted(DWORD dwValue) override { m_dwControlsAccepted = dwValue; }

  // The command line Init reads; null (the default) means the process's own.
  void SetCommandLineW(LPCWSTR pszCommandLine) { m_pszCommandLine = pszCommandLine; }
  // Called with the service's name once it runs under the service manager (its first status
  // reported), before the logic runs: the program's own checks of its registration go there.
  using PFN_START_HOOK = void (*)(LPCWSTR pszName);
  void SetStartHook(PFN_START_HOOK pfn) { m_pfnStartHook = pfn; }

  static void WINAPI ServiceMain(DWORD dwArgc, LPWSTR* ppszArgv);
  static void WINAPI Handler(DWORD dwControl);
  static DWORD WINAPI HandlerEx(DWORD dwControl, DWORD dwEventType, LPVOID pEventData, LPVOID pContext);

 protected:
  using PFN_REGISTER_EX = SERVICE_STATUS_HANDLE(WINAPI*)(LPCWSTR, LPHANDLER_FUNCTION_EX, LPVOID);
  using PFN_REGISTER_SERVICE_PROCESS = DWORD(WINAPI*)(DWORD, DWORD);

  CxString ServiceCommandLine() const;
  int InstallScm();
  int UninstallScm();
  int WriteRunServices(int bAdd);
  void WriteSafeBootKey(const CxString& strPrefix, int bAdd);
  int ReportCurrent() { return ::SetServiceStatus(m_hStatus, &m_status); }
  // The exit codes of m_status from the logic's last error word: only while neither stopping nor stopped.
  void ApplyRunningError();

  // Off: Safe Mode is the administrator's repair boot, which should start only what repair
  // needs; the mutex holder adds nothing there, and a fault in it would get in the way.
  DWORD m_bSafeBoot = 0;
  DWORD m_bThreadedDispatch = 0;
  DWORD m_dwStartType = SERVICE_AUTO_START;
  DWORD m_dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  DWORD m_dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;
  SERVICE_STATUS_HANDLE m_hStatus = nullptr;
  SERVICE_STATUS m_status{};
  DWORD m_bServiceMainOk = 0;
  DWORD m_bNT = 0;
  DWORD m_bServiceMode = 0;
  CxString m_strName;
  CxString m_strDisplayName;
  CxString m_strDescription;
  CxString m_strBinaryPath;
  CxString m_strLoadOrderGroup;
  CxString m_strDependencies;
  CThread m_thread;
  PFN_REGISTER_EX m_pfnRegisterServiceCtrlHandlerExW = nullptr;
  PFN_REGISTER_SERVICE_PROCESS m_pfnRegisterServiceProcess = nullptr;
  LPCWSTR m_pszCommandLine = nullptr;
  PFN_START_HOOK m_pfnStartHook = nullptr;
  // The logic's last error word (EVT_SERVICE_ERROR). m_status is written by the control
  // handler and, through that event, by the logic's thread: both under m_statusLock.
  DWORD m_dwRunningError = 0;
  CRITICAL_SECTION m_statusLock;
};
