#include "service/immunize/kill_switch.h"

#include <aclapi.h>
#include <sddl.h>

#include "platform/win32/scoped.h"
#include "service/framework/service.h"

namespace {

// The access list of the kill-switch text, set on a mutex made by someone else.
int SetKillSwitchAccess(HANDLE h) {
  PSECURITY_DESCRIPTOR pSd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kKillSwitchMutexAccess, SDDL_REVISION_1, &pSd, nullptr))
    return 0;
  pf::ScopedLocal sd(pSd);
  return ::SetKernelObjectSecurity(h, DACL_SECURITY_INFORMATION, pSd) ? 1 : 0;
}

} // namespace

pf::ScopedLocal MakeKillSwitchDescriptor(LPCWSTR pszAccess, LPCWSTR pszLabel) {
  const CxString strSddl = CxString::Concat(CxString(pszAccess), pszLabel);
  PSECURITY_DESCRIPTOR pSd = nullptr;
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(strSddl.GetW(), SDDL_REVISION_1, &pSd, nullptr))
    return pf::ScopedLocal(pSd);
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(pszAccess, SDDL_REVISION_1, &pSd, nullptr))
    return pf::ScopedLocal(pSd);
  return pf::ScopedLocal();
}

HANDLE CreateKillSwitchMutexW(LPCWSTR pszName, DWORD* pdwError) {
  // The creation descriptor carries the access list and the label; for a mutex that already
  // exists it is ignored, and the label is applied again below. The Windows 95 family has no
  // security descriptors (the conversion is not implemented there): the mutex is made without.
  const pf::ScopedLocal sd = MakeKillSwitchDescriptor(kKillSwitchMutexAccess, kLowIntegrityLabel);
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof(sa);
  sa.lpSecurityDescriptor = sd.get();
  sa.bInheritHandle = FALSE;
  HANDLE h = ::CreateMutexW(sd ? &sa : nullptr, TRUE, pszName);
  const DWORD dwError = h ? (::GetLastError() == ERROR_ALREADY_EXISTS ? ERROR_ALREADY_EXISTS : 0) : ::GetLastError();
  // Another program's mutex of this name may shut waiters out; it is opened with full
  // access here, so it can be given the access list every waiter needs.
  if (h && dwError == ERROR_ALREADY_EXISTS && sd)
    SetKillSwitchAccess(h);
  if (h)
    SetLowIntegrityLabel(h);
  if (pdwError)
    *pdwError = dwError;
  ::SetLastError(dwError);
  return h;
}

CxString StartFailedDetail(LPCWSTR pszName, DWORD dwError) {
  WCHAR szText[512];
  const wchar_t* pszWhy = dwError == ERROR_INVALID_HANDLE  ? L"the name belongs to another kind of object"
                          : dwError == ERROR_ACCESS_DENIED ? L"another program's mutex of that name is closed to it"
                                                           : L"it cannot be created";
  ::wsprintfW(szText, L"PelmoraSvc holds no mutex %s: %s (error %lu); trying again every second.\n", pszName, pszWhy,
              static_cast<unsigned long>(dwError));
  return CxString(szText);
}

HANDLE CreateKillSwitchMutex() { return CreateKillSwitchMutexW(kKillSwitchMutexName); }

int SetLowIntegrityLabel(HANDLE h) {
  // Without integrity labels (before Vista) the conversion fails and nothing is set.
  PSECURITY_DESCRIPTOR pLabel = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kLowIntegrityLabel, SDDL_REVISION_1, &pLabel, nullptr))
    return 0;
  pf::ScopedLocal label(pLabel);
  BOOL bPresent = FALSE, bDefaulted = FALSE;
  PACL pSacl = nullptr;
  if (!::GetSecurityDescriptorSacl(pLabel, &bPresent, &pSacl, &bDefaulted) || !bPresent || !pSacl)
    return 0;
  // The label is set through the object's security with only the label part selected. This
  // reaches the same kernel call as SetSecurityInfo(SE_KERNEL_OBJECT, LABEL_SECURITY_INFORMATION),
  // which some runtimes implement without the label part and then clear the label instead.
  SECURITY_DESCRIPTOR sd;
  if (!::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION))
    return 0;
  if (!::SetSecurityDescriptorSacl(&sd, TRUE, pSacl, FALSE))
    return 0;
  return ::SetKernelObjectSecurity(h, LABEL_SECURITY_INFORMATION, &sd) ? 1 : 0;
}

int RunCommandLine(LPCWSTR pszCommandLine) {
  if (!pszCommandLine)
    return 0;
  CxString strCopy(pszCommandLine);
  const int n = strCopy.GetLengthW();
  WCHAR* pWritable = static_cast<WCHAR*>(::LocalAlloc(LMEM_FIXED, (n + 1) * sizeof(WCHAR)));
  if (!pWritable)
    return 0;
  pf::ScopedLocal buffer(pWritable);
  ::memcpy(pWritable, strCopy.GetW(), (n + 1) * sizeof(WCHAR));

  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, pWritable, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return 0;
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return 1;
}

// Started by the system's search a bare "net.exe" would be taken from the current folder or
// PATH first, where anyone may have put a program of that name.
CxString StartCommandLine() {
  WCHAR szSystem[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(szSystem, MAX_PATH);
  if (n == 0 || n >= MAX_PATH)
    return CxString();
  CxString strLine(L"\"");
  strLine.AppendW(szSystem);
  strLine.AppendW(L"\\");
  strLine.AppendW(kNetProgram);
  strLine.AppendW(L"\"");
  strLine.AppendW(kNetArguments);
  return strLine;
}

int RunStartCommand() {
  const CxString strLine = StartCommandLine();
  return strLine.IsEmpty() ? 0 : RunCommandLine(strLine.GetW());
}

void CTestSvc::Publish(DWORD dwError) {
  if (dwError == m_dwPublished)
    return;
  m_dwPublished = dwError;
  // The service reports it in its status (exit codes while it runs), where "-status" and
  // the service manager's tools read it; only the service itself can set that status.
  if (IBase* pOwner = GetOwner())
    pOwner->OnEvent(EVT_SERVICE_ERROR, &dwError, sizeof(dwError));
}

void CTestSvc::TryToHold(HANDLE& hMutex) {
  DWORD dwError = 0;
  hMutex = CreateKillSwitchMutexW(m_pszMutexName, &dwError);
  if (hMutex) {
    ::OutputDebugStringW(kTextStartOk);
    m_bHolding.store(true);
    Publish(0);
    return;
  }
  ::OutputDebugStringW(kTextStartFailed);
  ::OutputDebugStringW(StartFailedDetail(m_pszMutexName, dwError).GetW());
  Publish(dwError ? dwError : ERROR_GEN_FAILURE);
}

int CTestSvc::Run() {
  HANDLE h = nullptr;
  TryToHold(h);
  // The name may be taken by another program before the service starts; it is tried again
  // until it can be had, as long as the service runs.
  for (DWORD polls = 0; m_bRunning.load();) {
    if (m_stopEvent)
      ::WaitForSingleObject(m_stopEvent.get(), kPollMilliseconds);
    else
      ::Sleep(kPollMilliseconds);
    if (!h && ++polls % kRetryPolls == 0 && m_bRunning.load())
      TryToHold(h);
  }
  // Closing the last handle destroys the mutex; it is never released explicitly.
  m_bHolding.store(false);
  if (h)
    ::CloseHandle(h);
  return 1;
}

int CTestSvc::OnEvent(DWORD dwCode, void* pData, DWORD cbData) {
  if (dwCode != EVT_SERVICE || !pData)
    return EVENT_NOT_HANDLED;
  if (cbData == sizeof(ServiceControlRecord)) {
    const auto* rec = static_cast<const ServiceControlRecord*>(pData);
    if (rec->dwControl == SERVICE_CONTROL_STOP) {
      ::OutputDebugStringW(kTextStop);
      m_bRunning.store(0);
      if (m_stopEvent)
        ::SetEvent(m_stopEvent.get());
    }
    return 0;
  }
  if (cbData == sizeof(DWORD)) {
    const DWORD dwSetup = *static_cast<const DWORD*>(pData);
    m_dwSetup = dwSetup;
    if ((dwSetup & SETUP_INSTALL) && (dwSetup & 0x01))
      m_pfnStart();
  }
  return EVENT_NOT_HANDLED;
}
