#include "exposure/win32/exposure_win32.h"

#include <windows.h>

#include <vector>

#include "platform/win32/proc_lookup.h"
#include "platform/win32/scoped.h"

namespace sk::exposure::live {

namespace {

std::string Narrow(const wchar_t* text) {
  std::string out;
  for (; *text; ++text)
    out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

std::string ErrorText(const char* what, DWORD error) {
  return std::string(what) + " (error " + std::to_string(error) + ")";
}

// The file system's redirection of System32 turned off for the 32-bit build on 64-bit
// Windows while it lives; nothing elsewhere (the functions are absent before XP x64).
class CNoRedirection {
 public:
  CNoRedirection() {
    using IsWow64Fn = BOOL(WINAPI*)(HANDLE, PBOOL);
    using DisableFn = BOOL(WINAPI*)(PVOID*);
    BOOL bWow64 = FALSE;
    const auto isWow64 = pf::LookupProc<IsWow64Fn>("kernel32.dll", "IsWow64Process");
    if (!isWow64 || !isWow64(::GetCurrentProcess(), &bWow64) || !bWow64)
      return;
    const auto disable = pf::LookupProc<DisableFn>("kernel32.dll", "Wow64DisableWow64FsRedirection");
    m_bOff = disable && disable(&m_old);
  }
  ~CNoRedirection() {
    using RevertFn = BOOL(WINAPI*)(PVOID);
    if (!m_bOff)
      return;
    if (const auto revert = pf::LookupProc<RevertFn>("kernel32.dll", "Wow64RevertWow64FsRedirection"))
      revert(m_old);
  }
  CNoRedirection(const CNoRedirection&) = delete;
  CNoRedirection& operator=(const CNoRedirection&) = delete;

 private:
  PVOID m_old = nullptr;
  bool m_bOff = false;
};

std::wstring ServiceKey(bool bXpFamily) {
  return bXpFamily ? L"SYSTEM\\CurrentControlSet\\Services\\NetBT"
                   : L"SYSTEM\\CurrentControlSet\\Services\\LanmanServer";
}

std::wstring SettingKey(bool bXpFamily) { return ServiceKey(bXpFamily) + L"\\Parameters"; }

const wchar_t* SettingValue(bool bXpFamily) { return bXpFamily ? L"SmbDeviceEnabled" : L"SMB1"; }

// The 64-bit view where there is one (the key is not redirected, but say which is meant).
constexpr REGSAM kView = KEY_WOW64_64KEY;

} // namespace

COsVersion ReadOsVersion() {
  COsVersion os;
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOEXW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  const auto rtlGetVersion = pf::LookupProc<RtlGetVersionFn>("ntdll.dll", "RtlGetVersion");
  bool bRead = rtlGetVersion && rtlGetVersion(reinterpret_cast<OSVERSIONINFOW*>(&info)) == 0;
  if (!bRead) {
    info = {};
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    bRead = ::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)) != FALSE;
    if (!bRead) {
      os.reason = ErrorText("GetVersionExW failed", ::GetLastError());
      return os;
    }
  }
  if (info.dwPlatformId != VER_PLATFORM_WIN32_NT) {
    os.reason = "not a Windows NT system";
    return os;
  }
  os.eRead = ERead::kRead;
  os.version = {info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber & 0xFFFF, 0};
  info.szCSDVersion[127] = 0;
  os.servicePack = Narrow(info.szCSDVersion);
  return os;
}

CSrvSys ReadSrvSys() {
  CSrvSys srv;
  wchar_t folder[MAX_PATH + 1] = {};
  const UINT n = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    srv.reason = ErrorText("GetSystemDirectoryW failed", ::GetLastError());
    return srv;
  }
  const std::wstring path = std::wstring(folder) + L"\\drivers\\srv.sys";
  std::vector<unsigned char> data;
  DWORD error = 0;
  {
    CNoRedirection noRedirection;
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        srv.eRead = ERead::kAbsent;
        srv.reason = "no " + Narrow(path.c_str());
      } else {
        srv.reason = ErrorText("srv.sys cannot be examined", error);
      }
      return srv;
    }
    DWORD handle = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0) {
      srv.reason = ErrorText("srv.sys has no version information", ::GetLastError());
      return srv;
    }
    data.resize(size);
    if (!::GetFileVersionInfoW(path.c_str(), 0, size, data.data())) {
      srv.reason = ErrorText("the version information of srv.sys cannot be read", ::GetLastError());
      return srv;
    }
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  if (!::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) || !fixed ||
      fixedSize < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != 0xFEEF04BD) {
    srv.reason = "srv.sys has no fixed file information";
    return srv;
  }
  srv.eRead = ERead::kRead;
  srv.version = {HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                 LOWORD(fixed->dwFileVersionLS)};
  return srv;
}

CDword ReadServerSetting(bool bXpFamily) {
  CDword out;
  pf::ScopedKey key;
  LONG rc = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, SettingKey(bXpFamily).c_str(), 0, KEY_QUERY_VALUE | kView, key.put());
  if (rc == ERROR_FILE_NOT_FOUND) {
    out.eRead = ERead::kAbsent;
    return out;
  }
  if (rc != ERROR_SUCCESS) {
    out.reason = ErrorText("the key cannot be opened", static_cast<DWORD>(rc));
    return out;
  }
  DWORD type = 0, value = 0, size = sizeof(value);
  rc = ::RegQueryValueExW(key.get(), SettingValue(bXpFamily), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  if (rc == ERROR_FILE_NOT_FOUND) {
    out.eRead = ERead::kAbsent;
    return out;
  }
  if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(value)) {
    out.reason = rc != ERROR_SUCCESS ? ErrorText("the value cannot be read", static_cast<DWORD>(rc))
                                     : std::string("the value is not a REG_DWORD");
    return out;
  }
  out.eRead = ERead::kRead;
  out.value = value;
  return out;
}

EKillSwitch ReadKillSwitch(std::string& reason) {
  pf::ScopedHandle mutex(::OpenMutexW(SYNCHRONIZE, FALSE, L"Global\\MsWinZonesCacheCounterMutexW"));
  const DWORD error = mutex ? 0 : ::GetLastError();
  // A mutex this user may not open exists all the same.
  if (mutex || error == ERROR_ACCESS_DENIED)
    return EKillSwitch::kHeld;
  if (error == ERROR_FILE_NOT_FOUND)
    return EKillSwitch::kAbsent;
  reason = ErrorText("OpenMutexW failed", error);
  return EKillSwitch::kUnknown;
}

CExposure ReadExposure() {
  CExposure e;
  e.os = ReadOsVersion();
  e.srv = ReadSrvSys();
  const bool bXp = e.os.eRead == ERead::kRead && IsXpFamily(e.os.version);
  e.setting = ReadServerSetting(bXp);
  e.eKillSwitch = ReadKillSwitch(e.killSwitchReason);
  return e;
}

std::string SettingKeyText(bool bXpFamily) { return "HKLM\\" + Narrow(SettingKey(bXpFamily).c_str()); }

bool WriteSettingOff(bool bXpFamily, uint32_t& sysError, std::string& what) {
  // The service's own key must be there: no service key is made up for a server that is not
  // installed; its Parameters key is made when missing.
  pf::ScopedKey service, key;
  LONG rc =
      ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, ServiceKey(bXpFamily).c_str(), 0, KEY_CREATE_SUB_KEY | kView, service.put());
  if (rc != ERROR_SUCCESS) {
    sysError = static_cast<uint32_t>(rc);
    what = rc == ERROR_FILE_NOT_FOUND ? "the server's service key is not there" : "cannot open the service's key";
    return false;
  }
  DWORD disposition = 0;
  rc = ::RegCreateKeyExW(service.get(), L"Parameters", 0, nullptr, REG_OPTION_NON_VOLATILE,
                         KEY_QUERY_VALUE | KEY_SET_VALUE | kView, nullptr, key.put(), &disposition);
  if (rc != ERROR_SUCCESS) {
    sysError = static_cast<uint32_t>(rc);
    what = "cannot open the key for writing";
    return false;
  }
  const DWORD zero = 0;
  rc = ::RegSetValueExW(key.get(), SettingValue(bXpFamily), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero),
                        sizeof(zero));
  if (rc != ERROR_SUCCESS) {
    sysError = static_cast<uint32_t>(rc);
    what = "cannot write the value";
    return false;
  }
  DWORD type = 0, value = 1, size = sizeof(value);
  rc = ::RegQueryValueExW(key.get(), SettingValue(bXpFamily), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  if (rc != ERROR_SUCCESS || type != REG_DWORD || value != 0) {
    sysError = static_cast<uint32_t>(rc);
    what = "the value does not read back as 0";
    return false;
  }
  return true;
}

} // namespace sk::exposure::live
