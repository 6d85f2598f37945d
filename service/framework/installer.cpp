// Install and Uninstall of the host: the service control manager and the service's registry
// keys on the NT family, the RunServices value on the Windows 95 family. Every handle and key
// opened here is held in a bound scoped handle from the line that opened it.
#include <cstdlib>

#include "service/framework/service.h"

namespace {

constexpr WCHAR kServicesKey[] = L"SYSTEM\\CurrentControlSet\\Services\\";
constexpr WCHAR kSafeBootMinimal[] = L"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Minimal\\";
constexpr WCHAR kSafeBootNetwork[] = L"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Network\\";
constexpr WCHAR kRunServicesKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunServices";
constexpr DWORD kConfigStackBytes = 4096;

// The whole text and its terminating null.
void SetStringValue(HKEY hKey, LPCWSTR pszName, const IString& value) {
  const BYTE* p = reinterpret_cast<const BYTE*>(value.GetW());
  const DWORD cb = static_cast<DWORD>((value.GetLengthW() + 1) * sizeof(WCHAR));
  ::RegSetValueExW(hKey, pszName, 0, REG_SZ, p, cb);
}

// A list of names ends in two nulls; an empty string's text already is two nulls.
CxString DependencyList(const CxString& s) {
  CxString list(s);
  if (!list.IsEmpty())
    list.AppendCharW(L'\0');
  return list;
}

} // namespace

CxString CNTService::ServiceCommandLine() const {
  CxString strQuote(L"\"");
  return CxString::Concat(CxString::Concat(strQuote, m_strBinaryPath.GetW()), L"\" -service");
}

int CNTService::Install() { return m_bNT ? InstallScm() : WriteRunServices(1); }

int CNTService::Uninstall() { return m_bNT ? UninstallScm() : WriteRunServices(0); }

int CNTService::InstallScm() {
  const CxString strCommand = ServiceCommandLine();
  const CxString strDependencies = DependencyList(m_strDependencies);
  SC_HANDLE hScm = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!hScm)
    return 0;
  CServiceHandleArg scm(hScm, ::CloseServiceHandle);
  scm.m_bAutoRelease = 1;

  int nResult = 0;
  if (SC_HANDLE hService = ::OpenServiceW(hScm, m_strName.GetW(), SERVICE_ALL_ACCESS)) {
    CServiceHandleArg service(hService, ::CloseServiceHandle);
    service.m_bAutoRelease = 1;
    DWORD cbNeeded = 0;
    if (!::QueryServiceConfigW(hService, nullptr, 0, &cbNeeded) && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      alignas(QUERY_SERVICE_CONFIGW) BYTE local[kConfigStackBytes];
      BYTE* pBuffer = cbNeeded <= kConfigStackBytes ? local : static_cast<BYTE*>(std::malloc(cbNeeded));
      if (pBuffer) {
        auto* pConfig = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(pBuffer);
        if (::QueryServiceConfigW(hService, pConfig, cbNeeded, &cbNeeded)) {
          nResult = ::ChangeServiceConfigW(hService, m_dwServiceType, m_dwStartType, SERVICE_ERROR_NORMAL,
                                           strCommand.GetW(), m_strLoadOrderGroup.GetW(), nullptr,
                                           strDependencies.GetW(), nullptr, nullptr, m_strDisplayName.GetW())
                        ? 1
                        : 0;
        }
        if (pBuffer != local)
          std::free(pBuffer);
      }
    }
    if (!nResult)
      return 0;
  } else {
    SC_HANDLE hNew = ::CreateServiceW(hScm, m_strName.GetW(), m_strDisplayName.GetW(), SERVICE_ALL_ACCESS,
                                      m_dwServiceType, m_dwStartType, SERVICE_ERROR_NORMAL, strCommand.GetW(),
                                      m_strLoadOrderGroup.GetW(), nullptr, strDependencies.GetW(), nullptr, nullptr);
    if (!hNew)
      return 0;
    ::CloseServiceHandle(hNew);
    nResult = 1;
  }

  if (!m_strDescription.IsEmpty()) {
    const CxString strKey = CxString::Concat(CxString(kServicesKey), m_strName.GetW());
    HKEY hKey = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, strKey.GetW(), 0, KEY_ALL_ACCESS, &hKey) == ERROR_SUCCESS) {
      CRegKeyArg key(hKey, ::RegCloseKey);
      key.m_bAutoRelease = 1;
      SetStringValue(hKey, L"Description", m_strDescription);
    }
  }
  if (GetSafeBoot() && !m_strName.IsEmpty()) {
    WriteSafeBootKey(CxString(kSafeBootMinimal), 1);
    WriteSafeBootKey(CxString(kSafeBootNetwork), 1);
  }
  return nResult;
}

int CNTService::UninstallScm() {
  SC_HANDLE hScm = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!hScm)
    return 0;
  CServiceHandleArg scm(hScm, ::CloseServiceHandle);
  scm.m_bAutoRelease = 1;

  int nResult = 0;
  if (SC_HANDLE hService = ::OpenServiceW(hScm, m_strName.GetW(), SERVICE_ALL_ACCESS)) {
    CServiceHandleArg service(hService, ::CloseServiceHandle);
    service.m_bAutoRelease = 1;
    nResult = ::DeleteService(hService) ? 1 : 0;
  }
  if (GetSafeBoot() && !m_strName.IsEmpty()) {
    WriteSafeBootKey(CxString(kSafeBootMinimal), 0);
    WriteSafeBootKey(CxString(kSafeBootNetwork), 0);
  }
  return nResult;
}

int CNTService::WriteRunServices(int bAdd) {
  HKEY hKey = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunServicesKey, 0, KEY_ALL_ACCESS, &hKey) != ERROR_SUCCESS)
    return 0;
  CRegKeyArg key(hKey, ::RegCloseKey);
  key.m_bAutoRelease = 1;
  if (bAdd)
    SetStringValue(hKey, m_strName.GetW(), ServiceCommandLine());
  else
    ::RegDeleteValueW(hKey, m_strName.GetW());
  return 1;
}

void CNTService::WriteSafeBootKey(const CxString& strPrefix, int bAdd) {
  CxString strKey(strPrefix);
  LPCWSTR pszValue = L"Service";
  strKey.Append(m_strName);
  if (m_dwServiceType == SERVICE_KERNEL_DRIVER) {
    strKey.AppendW(L".sys");
    pszValue = L"Driver";
  }
  if (!bAdd) {
    ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, strKey.GetW());
    return;
  }
  HKEY hKey = nullptr;
  if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, strKey.GetW(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &hKey, nullptr) != ERROR_SUCCESS)
    return;
  CRegKeyArg key(hKey, ::RegCloseKey);
  key.m_bAutoRelease = 1;
  const CxString strValue(pszValue);
  SetStringValue(hKey, nullptr, strValue);
}
