// A copy of the probe service under a unique name, installed through the host and removed
// (stopped first when it runs) at the end of the scope.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "service/framework/service.h"
#include "tests/win32/service/svc_test_util.h"

namespace svctest {

// The host with its fields open to the tests.
class CHostProbe : public CNTService {
 public:
  using CNTService::m_bNT;
  using CNTService::m_bServiceMainOk;
  using CNTService::m_bServiceMode;
  using CNTService::m_hStatus;
  using CNTService::m_pfnRegisterServiceCtrlHandlerExW;
  using CNTService::m_pfnRegisterServiceProcess;
  using CNTService::m_status;
  using CNTService::m_strBinaryPath;
  using CNTService::m_strDescription;
  using CNTService::m_strName;
  using CNTService::m_thread;
};

inline SERVICE_STATUS QueryStatus(const std::wstring& name) {
  SERVICE_STATUS status{};
  pf::ScopedService scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  pf::ScopedService svc(scm ? ::OpenServiceW(scm.get(), name.c_str(), SERVICE_QUERY_STATUS) : nullptr);
  if (svc)
    ::QueryServiceStatus(svc.get(), &status);
  return status;
}

inline bool ServiceExists(const std::wstring& name) {
  pf::ScopedService scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  pf::ScopedService svc(scm ? ::OpenServiceW(scm.get(), name.c_str(), SERVICE_QUERY_STATUS) : nullptr);
  return svc.valid();
}

inline void StopAndDelete(const std::wstring& name) {
  pf::ScopedService scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  pf::ScopedService svc(scm ? ::OpenServiceW(scm.get(), name.c_str(), SERVICE_ALL_ACCESS) : nullptr);
  if (!svc)
    return;
  SERVICE_STATUS status{};
  if (::QueryServiceStatus(svc.get(), &status) && status.dwCurrentState != SERVICE_STOPPED) {
    ::ControlService(svc.get(), SERVICE_CONTROL_STOP, &status);
    WaitUntil([&] { return ::QueryServiceStatus(svc.get(), &status) && status.dwCurrentState == SERVICE_STOPPED; },
              10000);
  }
  ::DeleteService(svc.get());
}

class ProbeService {
 public:
  explicit ProbeService(const wchar_t* suffix = L"") {
    m_name = UniqueName(L"SkProbe") + suffix;
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    m_dir = std::wstring(temp) + m_name;
    ::CreateDirectoryW(m_dir.c_str(), nullptr);
    m_exe = m_dir + L"\\" + m_name + L".exe";
    m_bCopied = ::CopyFileW((ModuleDir() + L"\\sk_service_probe.exe").c_str(), m_exe.c_str(), FALSE) != 0;
    m_mutex = L"Global\\" + m_name + L".running";
  }
  ~ProbeService() {
    StopAndDelete(m_name);
    WaitUntil([&] { return ::DeleteFileW(m_exe.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND; }, 10000);
    ::RemoveDirectoryW(m_dir.c_str());
  }
  bool Copied() const { return m_bCopied; }
  const std::wstring& Name() const { return m_name; }
  const std::wstring& Exe() const { return m_exe; }
  const std::wstring& Mutex() const { return m_mutex; }
  // A host that names this service, as its installer.
  void Configure(CNTService& host) const {
    host.SetNamesW(m_name.c_str(), m_name.c_str(), L"");
    host.SetBinaryPathW(m_exe.c_str());
  }
  bool WaitState(DWORD state, DWORD ms = 20000) const {
    return WaitUntil([&] { return QueryStatus(m_name).dwCurrentState == state; }, ms);
  }

 private:
  std::wstring m_name, m_dir, m_exe, m_mutex;
  bool m_bCopied = false;
};

} // namespace svctest
