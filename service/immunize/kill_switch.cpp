#include "service/immunize/kill_switch.h"

#include <aclapi.h>
#include <sddl.h>

#include "platform/win32/scoped.h"
#include "service/framework/service.h"

pf::ScopedLocal MakeKillSwitchDescriptor(LPCWSTR pszAccess, LPCWSTR pszLabel) {
  const CxString strSddl = CxString::Concat(CxString(pszAccess), pszLabel);
  PSECURITY_DESCRIPTOR pSd = nullptr;
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(strSddl.GetW(), SDDL_REVISION_1, &pSd, nullptr))
    return pf::ScopedLocal(pSd);
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(pszAccess, SDDL_REVISION_1, &pSd, nullptr))
    return pf::ScopedLocal(pSd);
  return pf::ScopedLocal();
}

HANDLE CreateKillSwitchMutexW(LPCWSTR pszName) {
  // The creation descriptor carries the access list and the label; for a mutex that already
  // exists it is ignored, and the label is applied again below. The Windows 95 family has no
  // security descriptors (the conversion is not implemented there): the mutex is made without.
  const pf::ScopedLocal sd = MakeKillSwitchDescriptor(kKillSwitchMutexAccess, kLowIntegrityLabel);
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof(sa);
  sa.lpSecurityDescriptor = sd.get();
  sa.bInheritHandle = FALSE;
  HANDLE h = ::CreateMutexW(sd ? &sa : nullptr, TRUE, pszName);
  if (h) SetLowIntegrityLabel(h);
  return h;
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
  if (!::GetSecurityDescriptorSacl(pLabel, &bPresent, &pSacl, &bDefaulted) || !bPresent || !pSacl) return 0;
  // The label is set through the object's security with only the label part selected. This
  // reaches the same kernel call as SetSecurityInfo(SE_KERNEL_OBJECT, LABEL_SECURITY_INFORMATION),
  // which some runtimes implement without the label part and then clear the label instead.
  SECURITY_DESCRIPTOR sd;
  if (!::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION)) return 0;
  if (!::SetSecurityDescriptorSacl(&sd, TRUE, pSacl, FALSE)) return 0;
  return ::SetKernelObjectSecurity(h, LABEL_SECURITY_INFORMATION, &sd) ? 1 : 0;
}

int RunCommandLine(LPCWSTR pszCommandLine) {
  if (!pszCommandLine) return 0;
  CxString strCopy(pszCommandLine);
  const int n = strCopy.GetLengthW();
  WCHAR* pWritable = static_cast<WCHAR*>(::LocalAlloc(LMEM_FIXED, (n + 1) * sizeof(WCHAR)));
  if (!pWritable) return 0;
  pf::ScopedLocal buffer(pWritable);
  ::memcpy(pWritable, strCopy.GetW(), (n + 1) * sizeof(WCHAR));

  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, pWritable, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 0;
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return 1;
}

// Started by the system's search a bare "net.exe" would be taken from the current folder or
// PATH first, where anyone may have put a program of that name.
CxString StartCommandLine() {
  WCHAR szSystem[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(szSystem, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return CxString();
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

int CTestSvc::Run() {
  HANDLE h = CreateKillSwitchMutexW(m_pszMutexName);
  ::OutputDebugStringW(h ? kTextStartOk : kTextStartFailed);
  while (m_bRunning.load()) ::Sleep(kPollMilliseconds);
  // Closing the last handle destroys the mutex; it is never released explicitly.
  if (h) ::CloseHandle(h);
  return 1;
}

int CTestSvc::OnEvent(DWORD dwCode, void* pData, DWORD cbData) {
  if (dwCode != EVT_SERVICE || !pData) return EVENT_NOT_HANDLED;
  if (cbData == sizeof(ServiceControlRecord)) {
    const auto* rec = static_cast<const ServiceControlRecord*>(pData);
    if (rec->dwControl == SERVICE_CONTROL_STOP) {
      ::OutputDebugStringW(kTextStop);
      m_bRunning.store(0);
    }
    return 0;
  }
  if (cbData == sizeof(DWORD)) {
    const DWORD dwSetup = *static_cast<const DWORD*>(pData);
    if ((dwSetup & SETUP_INSTALL) && (dwSetup & 0x01)) m_pfnStart();
  }
  return EVENT_NOT_HANDLED;
}
