// The immunization logic: while the service runs it holds the named mutex that the "Wanna"
// ransomware checks for before it encrypts anything.
#pragma once

#include <windows.h>

#include <atomic>

#include "platform/win32/scoped.h"
#include "service/framework/base.h"

constexpr WCHAR kKillSwitchMutexName[] = L"Global\\MsWinZonesCacheCounterMutexW";
constexpr WCHAR kLowIntegrityLabel[] = L"S:(ML;;NW;;;LW)";
// Full access for SYSTEM and the Administrators; everyone else may only wait on the mutex,
// which is all a copy of the ransomware started by any user needs in order to find it.
constexpr WCHAR kKillSwitchMutexAccess[] = L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100000;;;WD)";
// "net.exe start PelmoraSvc", run with net.exe's full path.
constexpr WCHAR kNetProgram[] = L"net.exe";
constexpr WCHAR kNetArguments[] = L" start PelmoraSvc";
constexpr WCHAR kTextStartOk[] = L"PelmoraSvc start ok.\n";
constexpr WCHAR kTextStartFailed[] = L"WanaMutex start failed.\n";
constexpr WCHAR kTextStop[] = L"PelmoraSvc stop.\n";
constexpr DWORD kPollMilliseconds = 100;

int RunStartCommand();

class CTestSvc : public CAutoImpl<CTestSvc, CBaseImpl<IBase>> {
 public:
  CTestSvc() = default;
  ~CTestSvc() = default;

  int Run() override;
  int OnEvent(DWORD dwCode, void* pData, DWORD cbData) override;

  bool IsRunning() const { return m_bRunning.load() != 0; }
  // What a successful installation starts; RunStartCommand unless replaced.
  void SetStartRunner(int (*pfnStart)()) { m_pfnStart = pfnStart; }
  // The mutex Run holds; the kill-switch name unless replaced.
  void SetMutexName(LPCWSTR pszName) { m_pszMutexName = pszName; }

 private:
  std::atomic<LONG> m_bRunning{1};
  int (*m_pfnStart)() = RunStartCommand;
  LPCWSTR m_pszMutexName = kKillSwitchMutexName;
};

// The mutex's creation descriptor: the access list with the label; where the system converts
// no label (before Vista, which has no integrity labels) the access list alone; null where
// neither converts (the Windows 95 family).
pf::ScopedLocal MakeKillSwitchDescriptor(LPCWSTR pszAccess, LPCWSTR pszLabel);
// The mutex, created with the access list above and labelled low integrity; null on failure.
HANDLE CreateKillSwitchMutex();
HANDLE CreateKillSwitchMutexW(LPCWSTR pszName);
int SetLowIntegrityLabel(HANDLE h);
int RunCommandLine(LPCWSTR pszCommandLine);
// The start command with net.exe taken from the system folder by its full path.
class CxString;
CxString StartCommandLine();
