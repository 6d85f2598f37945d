// The installer against the real service manager and registry: create, update in place,
// description, Safe Mode keys, a configuration larger than 4096 bytes, uninstalling a running
// service, and the RunServices form of the Windows 95 family. Every service name is unique.
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "service/immunize/placement.h"
#include "service/framework/service.h"
#include "tests/win32/service/svc_probe_util.h"

namespace {

using svctest::CHostProbe;
using svctest::ReadString;

const wchar_t kServices[] = L"SYSTEM\\CurrentControlSet\\Services\\";
const wchar_t kMinimal[] = L"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Minimal\\";
const wchar_t kNetwork[] = L"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Network\\";
const wchar_t kRunServices[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunServices";

struct Config {
  bool ok = false;
  DWORD bytes = 0;
  DWORD type = 0, start = 0, errorControl = 0;
  std::wstring path, group, account, display;
};

Config ReadConfig(const std::wstring& name) {
  Config c;
  pf::ScopedService scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  pf::ScopedService svc(scm ? ::OpenServiceW(scm.get(), name.c_str(), SERVICE_QUERY_CONFIG) : nullptr);
  if (!svc)
    return c;
  ::QueryServiceConfigW(svc.get(), nullptr, 0, &c.bytes);
  std::vector<BYTE> buf(c.bytes);
  auto* q = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
  if (!::QueryServiceConfigW(svc.get(), q, c.bytes, &c.bytes))
    return c;
  c.ok = true;
  c.type = q->dwServiceType;
  c.start = q->dwStartType;
  c.errorControl = q->dwErrorControl;
  c.path = q->lpBinaryPathName ? q->lpBinaryPathName : L"";
  c.group = q->lpLoadOrderGroup ? q->lpLoadOrderGroup : L"";
  c.account = q->lpServiceStartName ? q->lpServiceStartName : L"";
  c.display = q->lpDisplayName ? q->lpDisplayName : L"";
  return c;
}

class Installer : public testing::Test {
 protected:
  void SetUp() override {
    m_name = svctest::UniqueName(L"SkInst");
    m_host.SetCommandLineW(L"x.exe");
    ASSERT_EQ(m_host.Init(), 1);
    ASSERT_EQ(m_host.m_bNT, 1u);
    m_host.SetNamesW(m_name.c_str(), (m_name + L" display").c_str(), L"澜汐(Wanna)勒索病毒免疫服务.");
    m_host.SetLoadOrderGroupW(L"TDI");
    m_host.SetBinaryPathW(L"C:\\sk test\\first.exe");
  }
  void TearDown() override {
    svctest::StopAndDelete(m_name);
    for (const wchar_t* prefix : {kMinimal, kNetwork})
      for (const wchar_t* suffix : {L"", L".sys"})
        ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, (prefix + m_name + suffix).c_str());
  }
  std::wstring ServiceKey() const { return kServices + m_name; }

  std::wstring m_name;
  CHostProbe m_host;
};

TEST_F(Installer, CreatesTheServiceWithItsSettingsAndDescription) {
  EXPECT_EQ(m_host.Install(), 1);
  const Config c = ReadConfig(m_name);
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.type, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(c.start, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(c.errorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
  EXPECT_EQ(c.path, L"\"C:\\sk test\\first.exe\" -service");
  EXPECT_EQ(c.group, L"TDI");
  EXPECT_EQ(c.account, L"LocalSystem");
  EXPECT_EQ(c.display, m_name + L" display");
  std::wstring text;
  DWORD type = 0, bytes = 0;
  ASSERT_TRUE(ReadString(HKEY_LOCAL_MACHINE, ServiceKey(), L"Description", &text, &type, &bytes));
  EXPECT_EQ(text, L"澜汐(Wanna)勒索病毒免疫服务.");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(bytes, (text.size() + 1) * sizeof(wchar_t)) << "the terminating null is written";
  EXPECT_FALSE(svctest::KeyExists(HKEY_LOCAL_MACHINE, kMinimal + m_name)) << "Safe Mode is off by default";
  EXPECT_FALSE(svctest::KeyExists(HKEY_LOCAL_MACHINE, kNetwork + m_name));
}

TEST_F(Installer, InstallingAgainUpdatesInPlaceAndKeepsTheAccount) {
  ASSERT_EQ(m_host.Install(), 1);
  {
    pf::ScopedService scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    pf::ScopedService svc(::OpenServiceW(scm.get(), m_name.c_str(), SERVICE_ALL_ACCESS));
    ASSERT_TRUE(::ChangeServiceConfigW(svc.get(), SERVICE_NO_CHANGE, SERVICE_DEMAND_START, SERVICE_NO_CHANGE, nullptr,
                                       nullptr, nullptr, nullptr, L"NT AUTHORITY\\LocalService", L"", nullptr));
  }
  m_host.SetBinaryPathW(L"D:\\moved\\second.exe");
  m_host.SetNamesW(nullptr, L"new display", nullptr);
  EXPECT_EQ(m_host.Install(), 1);
  const Config c = ReadConfig(m_name);
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.path, L"\"D:\\moved\\second.exe\" -service");
  EXPECT_EQ(c.start, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(c.display, L"new display");
  EXPECT_EQ(c.account, L"NT AUTHORITY\\LocalService") << "the account is left as it was";
  std::wstring text;
  EXPECT_TRUE(ReadString(HKEY_LOCAL_MACHINE, ServiceKey(), L"Description", &text));
}

TEST_F(Installer, EmptyDescriptionWritesNoValueAndLeavesAnExistingOne) {
  m_host.SetNamesW(nullptr, nullptr, L"");
  ASSERT_EQ(m_host.Install(), 1);
  EXPECT_FALSE(ReadString(HKEY_LOCAL_MACHINE, ServiceKey(), L"Description", nullptr));
  {
    // Set through the service manager, which keeps its own copy of the description and
    // writes it back whenever it saves the service's key.
    pf::ScopedService scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    pf::ScopedService svc(::OpenServiceW(scm.get(), m_name.c_str(), SERVICE_ALL_ACCESS));
    SERVICE_DESCRIPTIONW description{const_cast<LPWSTR>(L"kept")};
    ASSERT_TRUE(::ChangeServiceConfig2W(svc.get(), SERVICE_CONFIG_DESCRIPTION, &description));
  }
  ASSERT_EQ(m_host.Install(), 1);
  std::wstring text;
  EXPECT_TRUE(ReadString(HKEY_LOCAL_MACHINE, ServiceKey(), L"Description", &text));
  EXPECT_EQ(text, L"kept");
}

TEST_F(Installer, ConfigurationLargerThanTheStackBufferIsReadFromTheHeap) {
  std::wstring longPath = L"C:\\";
  while (longPath.size() < 2400)
    longPath += L"sk-long-folder-name\\";
  longPath += L"svc.exe";
  m_host.SetBinaryPathW(longPath.c_str());
  ASSERT_EQ(m_host.Install(), 1);
  ASSERT_GT(ReadConfig(m_name).bytes, 4096u) << "the case needs a configuration over 4096 bytes";
  m_host.SetBinaryPathW((longPath + L"2").c_str());
  EXPECT_EQ(m_host.Install(), 1);
  EXPECT_EQ(ReadConfig(m_name).path, L"\"" + longPath + L"2\" -service");
}

TEST_F(Installer, FailedCreationWritesNothing) {
  const std::wstring bad = m_name + L"\\bad";
  m_host.SetNamesW(bad.c_str(), bad.c_str(), nullptr);
  m_host.SetSafeBoot(1);
  EXPECT_EQ(m_host.Install(), 0);
  EXPECT_FALSE(svctest::KeyExists(HKEY_LOCAL_MACHINE, kServices + bad));
  EXPECT_FALSE(svctest::KeyExists(HKEY_LOCAL_MACHINE, kMinimal + bad));
  EXPECT_EQ(m_host.Uninstall(), 0);
}

TEST_F(Installer, SafeModeKeysAreWrittenAndRemovedWhenEnabled) {
  m_host.SetSafeBoot(1);
  ASSERT_EQ(m_host.Install(), 1);
  for (const wchar_t* prefix : {kMinimal, kNetwork}) {
    std::wstring text;
    DWORD type = 0;
    ASSERT_TRUE(ReadString(HKEY_LOCAL_MACHINE, prefix + m_name, nullptr, &text, &type)) << prefix;
    EXPECT_EQ(text, L"Service");
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  }
  EXPECT_EQ(m_host.Uninstall(), 1);
  EXPECT_FALSE(svctest::KeyExists(HKEY_LOCAL_MACHINE, kMinimal + m_name));
  EXPECT_FALSE(svctest::KeyExists(HKEY_LOCAL_MACHINE, kNetwork + m_name));
}

TEST_F(Installer, SafeModeKeysGoEvenWhenTheServiceDoesNotExist) {
  m_host.SetSafeBoot(1);
  for (const wchar_t* prefix : {kMinimal, kNetwork}) {
    pf::ScopedKey key;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, (prefix + m_name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                key.put(), nullptr),
              ERROR_SUCCESS);
  }
  EXPECT_EQ(m_host.Uninstall(), 0);
  EXPECT_FALSE(svctest::KeyExists(HKEY_LOCAL_MACHINE, kMinimal + m_name));
  EXPECT_FALSE(svctest::KeyExists(HKEY_LOCAL_MACHINE, kNetwork + m_name));
}

TEST_F(Installer, KernelDriverSafeModeKeysCarryTheSysSuffix) {
  m_host.SetSafeBoot(1);
  m_host.SetServiceType(SERVICE_KERNEL_DRIVER);
  m_host.SetStartType(SERVICE_DEMAND_START);
  m_host.SetLoadOrderGroupW(L"");
  ASSERT_EQ(m_host.Install(), 1);
  std::wstring text;
  ASSERT_TRUE(ReadString(HKEY_LOCAL_MACHINE, kMinimal + m_name + L".sys", nullptr, &text));
  EXPECT_EQ(text, L"Driver");
  ASSERT_TRUE(ReadString(HKEY_LOCAL_MACHINE, kNetwork + m_name + L".sys", nullptr, &text));
  EXPECT_EQ(text, L"Driver");
  EXPECT_FALSE(svctest::KeyExists(HKEY_LOCAL_MACHINE, kMinimal + m_name));
  EXPECT_EQ(m_host.Uninstall(), 1);
  EXPECT_FALSE(svctest::KeyExists(HKEY_LOCAL_MACHINE, kMinimal + m_name + L".sys"));
}

TEST(InstallerRunning, UninstallMarksARunningServiceAndLeavesItRunning) {
  svctest::ProbeService probe;
  ASSERT_TRUE(probe.Copied());
  CHostProbe host;
  host.SetCommandLineW(L"x.exe");
  ASSERT_EQ(host.Init(), 1);
  probe.Configure(host);
  ASSERT_EQ(host.Install(), 1);
  pf::ScopedService scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  pf::ScopedService svc(::OpenServiceW(scm.get(), probe.Name().c_str(), SERVICE_ALL_ACCESS));
  ASSERT_TRUE(svc.valid());
  ASSERT_TRUE(::StartServiceW(svc.get(), 0, nullptr));
  ASSERT_TRUE(probe.WaitState(SERVICE_RUNNING));

  EXPECT_EQ(host.Uninstall(), 1);
  ::Sleep(300);
  SERVICE_STATUS status{};
  ASSERT_TRUE(::QueryServiceStatus(svc.get(), &status));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING)) << "marked for deletion, still running";
  EXPECT_TRUE(svctest::MutexExists(probe.Mutex().c_str()));

  ASSERT_TRUE(::ControlService(svc.get(), SERVICE_CONTROL_STOP, &status));
  EXPECT_TRUE(svctest::WaitUntil(
      [&] { return ::QueryServiceStatus(svc.get(), &status) && status.dwCurrentState == SERVICE_STOPPED; }));
  svc.reset();
  EXPECT_TRUE(svctest::WaitUntil([&] { return !svctest::ServiceExists(probe.Name()); }))
      << "deleted once stopped and closed";
}

// The Windows 95 family: the same host writes and deletes a RunServices value instead.
class InstallerWin9x : public testing::Test {
 protected:
  void SetUp() override {
    m_bKeyExisted = svctest::KeyExists(HKEY_LOCAL_MACHINE, kRunServices);
    m_name = svctest::UniqueName(L"SkRunSvc");
    m_host.SetCommandLineW(L"x.exe");
    ASSERT_EQ(m_host.Init(), 1);
    m_host.m_bNT = 0;
    m_host.SetNamesW(m_name.c_str(), m_name.c_str(), L"d");
    m_host.SetBinaryPathW(L"C:\\w9x\\svc.exe");
  }
  void TearDown() override {
    pf::ScopedKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunServices, 0, KEY_ALL_ACCESS, key.put()) == ERROR_SUCCESS)
      ::RegDeleteValueW(key.get(), m_name.c_str());
    key.reset();
    EnsureKey(m_bKeyExisted);
    EXPECT_FALSE(svctest::ServiceExists(m_name)) << "the service manager is not touched";
  }
  // Only while the suite holds the RunServices lock (an empty key is removed and restored).
  static void EnsureKey(bool present) {
    if (present) {
      pf::ScopedKey key;
      EXPECT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRunServices, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                                  nullptr),
                ERROR_SUCCESS);
    } else {
      ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kRunServices);
    }
  }
  bool m_bKeyExisted = false;
  std::wstring m_name;
  CHostProbe m_host;
};

TEST_F(InstallerWin9x, WritesAndDeletesTheRunServicesValue) {
  EnsureKey(true);
  EXPECT_EQ(m_host.Install(), 1);
  std::wstring text;
  DWORD type = 0, bytes = 0;
  ASSERT_TRUE(ReadString(HKEY_LOCAL_MACHINE, kRunServices, m_name.c_str(), &text, &type, &bytes));
  EXPECT_EQ(text, L"\"C:\\w9x\\svc.exe\" -service");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(bytes, (text.size() + 1) * sizeof(wchar_t));
  EXPECT_EQ(m_host.Uninstall(), 1);
  EXPECT_FALSE(ReadString(HKEY_LOCAL_MACHINE, kRunServices, m_name.c_str(), nullptr));
}

struct SavedValue {
  std::wstring name;
  DWORD type;
  std::vector<BYTE> data;
};

// The prefix's own RunServices values, kept while the key is away and written back after.
std::vector<SavedValue> SaveValues(const wchar_t* path) {
  std::vector<SavedValue> saved;
  pf::ScopedKey key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, key.put()) != ERROR_SUCCESS)
    return saved;
  for (DWORD i = 0;; ++i) {
    wchar_t name[512];
    DWORD cchName = 512, type = 0, cb = 0;
    if (::RegEnumValueW(key.get(), i, name, &cchName, nullptr, &type, nullptr, &cb) != ERROR_SUCCESS)
      break;
    SavedValue v{name, type, std::vector<BYTE>(cb)};
    cchName = 512;
    ::RegEnumValueW(key.get(), i, name, &cchName, nullptr, &type, v.data.data(), &cb);
    saved.push_back(v);
  }
  return saved;
}

void RestoreValues(const wchar_t* path, const std::vector<SavedValue>& saved) {
  pf::ScopedKey key;
  if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr) !=
      ERROR_SUCCESS)
    return;
  for (const SavedValue& v : saved)
    ::RegSetValueExW(key.get(), v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
}

TEST_F(InstallerWin9x, MissingKeyIsNotCreated) {
  const std::vector<SavedValue> saved = SaveValues(kRunServices);
  EnsureKey(false);
  EXPECT_EQ(m_host.Install(), 0);
  EXPECT_EQ(m_host.Uninstall(), 0);
  EXPECT_FALSE(svctest::KeyExists(HKEY_LOCAL_MACHINE, kRunServices));
  if (m_bKeyExisted)
    RestoreValues(kRunServices, saved);
}

// The executable's path is taken whole or not at all.
TEST(ModulePath, APathThatDoesNotFitIsRefusedNotCut) {
  wchar_t full[MAX_PATH * 4] = {};
  const DWORD n = ::GetModuleFileNameW(nullptr, full, MAX_PATH * 4);
  ASSERT_GT(n, 3u);
  const struct {
    DWORD limit;
    bool bFits;
  } cases[] = {{n, true}, {n + 1, true}, {MAX_PATH - 1, n <= MAX_PATH - 1}, {n - 1, false}, {1, false}};
  for (const auto& c : cases) {
    std::wstring path = L"unchanged";
    DWORD error = 12345;
    EXPECT_EQ(ModulePathW(nullptr, c.limit, path, error), c.bFits) << c.limit;
    if (c.bFits) {
      EXPECT_EQ(path, std::wstring(full, n));
      EXPECT_EQ(error, 0u);
    } else {
      EXPECT_EQ(path, L"unchanged") << "nothing cut is handed out";
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    }
  }
}

TEST(ProgramFiles, TheFolderOfThisBuildsArchitecture) {
  const std::wstring folder = ProgramFilesFolderW();
  ASSERT_FALSE(folder.empty());
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  wchar_t expected[MAX_PATH] = {};
  // The 32-bit folder is the one a 32-bit build is given under its own name.
  const DWORD cch =
      ::GetEnvironmentVariableW(sizeof(void*) == 8 ? L"ProgramW6432" : L"ProgramFiles(x86)", expected, MAX_PATH);
  if (cch > 0 && cch < MAX_PATH) {
    EXPECT_EQ(::_wcsicmp(folder.c_str(), expected), 0) << folder;
  }
}

class Placement : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    m_dir = std::wstring(temp) + svctest::UniqueName(L"SkPlace");
    ASSERT_TRUE(::CreateDirectoryW(m_dir.c_str(), nullptr));
    m_source = m_dir + L"\\source.exe";
    m_target = m_dir + L"\\installed\\PelmoraSvc.exe";
    ASSERT_TRUE(Write(m_source, "first version"));
  }
  void TearDown() override {
    // Whatever a case left: the tree is small and made by the case.
    for (const std::wstring& folder : {m_dir + L"\\installed", m_dir}) {
      WIN32_FIND_DATAW data;
      pf::ScopedFind find(::FindFirstFileW((folder + L"\\*").c_str(), &data));
      for (bool more = find.valid(); more; more = ::FindNextFileW(find.get(), &data)) {
        const std::wstring path = folder + L"\\" + data.cFileName;
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(path.c_str());
      }
      find.reset();
      ::RemoveDirectoryW(folder.c_str());
    }
  }
  static bool Write(const std::wstring& path, const std::string& bytes) {
    pf::ScopedFile f(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD cb = 0;
    return f && ::WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &cb, nullptr) &&
           cb == bytes.size();
  }
  static std::string Read(const std::wstring& path) {
    pf::ScopedFile f(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
    if (!f)
      return "<none>";
    char buffer[256];
    DWORD cb = 0;
    ::ReadFile(f.get(), buffer, sizeof(buffer), &cb, nullptr);
    return std::string(buffer, cb);
  }
  // The names in the target's folder: no temporary copy may stay behind.
  std::vector<std::wstring> Names() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    pf::ScopedFind find(::FindFirstFileW((m_dir + L"\\installed\\*").c_str(), &data));
    for (bool more = find.valid(); more; more = ::FindNextFileW(find.get(), &data))
      if (data.cFileName[0] != L'.')
        names.push_back(data.cFileName);
    return names;
  }
  std::wstring m_dir, m_source, m_target;
};

TEST_F(Placement, CopiesUpdatesAndLeavesAnEqualOrTheSameFile) {
  DWORD error = 0;
  EXPECT_EQ(PlaceImageW(m_source, m_target, error), EPlaceResult::kPlaced) << error;
  EXPECT_EQ(Read(m_target), "first version");
  EXPECT_EQ(PlaceImageW(m_source, m_target, error), EPlaceResult::kAlreadyInPlace) << "equal bytes";
  EXPECT_EQ(PlaceImageW(m_target, m_target, error), EPlaceResult::kAlreadyInPlace) << "installed from the copy";
  // A read-only source (a CD) gives a copy that the next update can replace.
  ASSERT_TRUE(Write(m_source, "second, longer version"));
  ASSERT_TRUE(::SetFileAttributesW(m_source.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(PlaceImageW(m_source, m_target, error), EPlaceResult::kPlaced) << error;
  EXPECT_EQ(Read(m_target), "second, longer version");
  EXPECT_FALSE(::GetFileAttributesW(m_target.c_str()) & FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(Write(m_dir + L"\\third.exe", "third"));
  EXPECT_EQ(PlaceImageW(m_dir + L"\\third.exe", m_target, error), EPlaceResult::kPlaced) << error;
  EXPECT_EQ(Read(m_target), "third");
  EXPECT_EQ(Names(), std::vector<std::wstring>{L"PelmoraSvc.exe"});
}

TEST_F(Placement, AFailedCopyLeavesTheInstalledOneWhole) {
  DWORD error = 0;
  ASSERT_EQ(PlaceImageW(m_source, m_target, error), EPlaceResult::kPlaced);
  ASSERT_TRUE(Write(m_source, "an update"));
  {
    // Held open without sharing, as a running image is on Windows.
    pf::ScopedFile held(::CreateFileW(m_target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    EXPECT_EQ(PlaceImageW(m_source, m_target, error), EPlaceResult::kFailed);
    EXPECT_NE(error, 0u);
  }
  EXPECT_EQ(Read(m_target), "first version");
  EXPECT_EQ(Names(), std::vector<std::wstring>{L"PelmoraSvc.exe"}) << "the temporary copy is gone";
  EXPECT_EQ(PlaceImageW(m_dir + L"\\missing.exe", m_target, error), EPlaceResult::kFailed);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Read(m_target), "first version");
  // A file where the folder should be.
  ASSERT_TRUE(Write(m_dir + L"\\blocked", "x"));
  EXPECT_EQ(PlaceImageW(m_source, m_dir + L"\\blocked\\PelmoraSvc.exe", error), EPlaceResult::kFailed);
  EXPECT_EQ(Read(m_dir + L"\\blocked"), "x");
}

TEST_F(Placement, RemovalTakesTheCopyAndItsEmptyFolder) {
  DWORD error = 0;
  EXPECT_EQ(RemovePlacedImageW(m_target, error), ERemoveResult::kAbsent);
  ASSERT_EQ(PlaceImageW(m_source, m_target, error), EPlaceResult::kPlaced);
  ASSERT_TRUE(::SetFileAttributesW(m_target.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(RemovePlacedImageW(m_target, error), ERemoveResult::kRemoved) << error;
  EXPECT_EQ(::GetFileAttributesW(m_target.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(::GetFileAttributesW((m_dir + L"\\installed").c_str()), INVALID_FILE_ATTRIBUTES);
  // A folder that holds more than the copy stays.
  ASSERT_EQ(PlaceImageW(m_source, m_target, error), EPlaceResult::kPlaced);
  ASSERT_TRUE(Write(m_dir + L"\\installed\\other.txt", "kept"));
  EXPECT_EQ(RemovePlacedImageW(m_target, error), ERemoveResult::kRemoved);
  EXPECT_EQ(Read(m_dir + L"\\installed\\other.txt"), "kept");
}

// ---- the installed program's folder: its owner and access list, read back from the file system

// The owner and access list as SDDL text, read by path (the folder itself, not a link's target).
std::wstring SecurityOf(const std::wstring& path) {
  PSECURITY_DESCRIPTOR pSd = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &pSd) != ERROR_SUCCESS)
    return L"<unreadable>";
  pf::ScopedLocal sd(pSd);
  LPWSTR psz = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          pSd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &psz, nullptr))
    return L"<unconvertible>";
  pf::ScopedLocal text(psz);
  return psz;
}

// Who may write into a folder or file: the SIDs of allow entries that carry a write or
// change right.
std::vector<std::wstring> Writers(const std::wstring& path) {
  std::vector<std::wstring> writers;
  PACL pDacl = nullptr;
  PSECURITY_DESCRIPTOR pSd = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &pDacl,
                              nullptr, &pSd) != ERROR_SUCCESS)
    return {L"<unreadable>"};
  pf::ScopedLocal sd(pSd);
  if (!pDacl)
    return {L"<no access list: everyone>"};
  constexpr DWORD kChange = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                            FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  for (DWORD i = 0; i < pDacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (!::GetAce(pDacl, i, reinterpret_cast<void**>(&ace)) || ace->AceType != ACCESS_ALLOWED_ACE_TYPE)
      continue;
    auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (!(allowed->Mask & kChange))
      continue;
    LPWSTR psz = nullptr;
    if (::ConvertSidToStringSidW(&allowed->SidStart, &psz)) {
      writers.push_back(psz);
      ::LocalFree(psz);
    }
  }
  return writers;
}

const std::vector<std::wstring> kAdministratorsOnly{L"S-1-5-18", L"S-1-5-32-544"};

bool SetSecurity(const std::wstring& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR pSd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &pSd, nullptr))
    return false;
  pf::ScopedLocal sd(pSd);
  return ::SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, pSd) != 0;
}

// Whether the file system keeps an access list as it was set, so that it can be read back.
// Wine does not: it maps the list onto the Unix mode bits and shows one made from those.
bool AccessListsAreKept(const std::wstring& dir) {
  const std::wstring probe = dir + L"\\acl-probe";
  if (!::CreateDirectoryW(probe.c_str(), nullptr))
    return false;
  const bool bKept = SetSecurity(probe, L"D:P(A;;FA;;;BA)(A;;0x1200a9;;;BU)") &&
                     SecurityOf(probe).find(L"D:P(A;;FA;;;BA)(A;;0x1200a9;;;BU)") != std::wstring::npos;
  ::RemoveDirectoryW(probe.c_str());
  return bKept;
}

// The folder's security setter, watched: what it was asked to set and on which file, then
// carried out.
struct SetterCall {
  int nCalls = 0;
  SECURITY_INFORMATION info = 0;
  std::wstring sddl;
  BY_HANDLE_FILE_INFORMATION file{};
};
SetterCall g_setterCall;

DWORD WINAPI RecordingSetter(HANDLE h, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID owner, PSID group,
                             PACL dacl, PACL sacl) {
  ++g_setterCall.nCalls;
  g_setterCall.info = info;
  SECURITY_DESCRIPTOR sd;
  ::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
  ::SetSecurityDescriptorOwner(&sd, owner, FALSE);
  ::SetSecurityDescriptorDacl(&sd, TRUE, dacl, FALSE);
  if (info & PROTECTED_DACL_SECURITY_INFORMATION)
    ::SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  LPWSTR psz = nullptr;
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          &sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &psz, nullptr)) {
    g_setterCall.sddl = psz;
    ::LocalFree(psz);
  }
  ::GetFileInformationByHandle(h, &g_setterCall.file);
  return ::SetSecurityInfo(h, type, info, owner, group, dacl, sacl);
}

class SetterWatch {
 public:
  SetterWatch() {
    g_setterCall = SetterCall{};
    SetFolderSecuritySetter(RecordingSetter);
  }
  ~SetterWatch() { SetFolderSecuritySetter(nullptr); }
};

bool SameFileAs(const BY_HANDLE_FILE_INFORMATION& seen, const std::wstring& path) {
  pf::ScopedFile f(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  return f && ::GetFileInformationByHandle(f.get(), &info) && info.nFileIndexHigh == seen.nFileIndexHigh &&
         info.nFileIndexLow == seen.nFileIndexLow && info.dwVolumeSerialNumber == seen.dwVolumeSerialNumber;
}

// Only SYSTEM and the Administrators may change the folder: read back where the file system
// keeps access lists; elsewhere (Wine) the one call that sets them is checked instead.
void ExpectAdministratorsOnly(const std::wstring& dir, const std::wstring& folder, const std::wstring& file) {
  if (AccessListsAreKept(dir)) {
    EXPECT_EQ(SecurityOf(folder), kInstallFolderSecurity);
    EXPECT_EQ(Writers(folder), kAdministratorsOnly);
    EXPECT_EQ(Writers(file), kAdministratorsOnly) << SecurityOf(file);
    return;
  }
  std::printf("note: this file system keeps no access list to read back (Wine); the call that sets it is checked\n");
  EXPECT_EQ(g_setterCall.nCalls, 1);
  EXPECT_EQ(g_setterCall.sddl, kInstallFolderSecurity);
  EXPECT_EQ(g_setterCall.info &
                (OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION),
            static_cast<SECURITY_INFORMATION>(OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                              PROTECTED_DACL_SECURITY_INFORMATION));
  EXPECT_TRUE(SameFileAs(g_setterCall.file, folder)) << "set on the folder itself";
}

TEST_F(Placement, AMadeFolderBelongsToTheAdministratorsAndItsCopyInheritsThat) {
  SetterWatch watch;
  DWORD error = 0;
  bool bReset = true;
  ASSERT_EQ(PlaceImageW(m_source, m_target, error, &bReset), EPlaceResult::kPlaced) << error;
  EXPECT_FALSE(bReset) << "made with its access list, nothing to reset";
  ExpectAdministratorsOnly(m_dir, m_dir + L"\\installed", m_target);
}

TEST_F(Placement, AnExistingFolderAnyoneCanWriteIsTakenBack) {
  const std::wstring folder = m_dir + L"\\installed";
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  // As a standard user would leave it: everyone may change it, and what it holds.
  ASSERT_TRUE(SetSecurity(folder, L"D:P(A;OICI;FA;;;WD)"));
  ASSERT_TRUE(Write(m_target, "planted"));
  SetterWatch watch;
  DWORD error = 0;
  bool bReset = false;
  ASSERT_EQ(PlaceImageW(m_source, m_target, error, &bReset), EPlaceResult::kPlaced) << error;
  EXPECT_TRUE(bReset);
  EXPECT_EQ(Read(m_target), "first version");
  ExpectAdministratorsOnly(m_dir, folder, m_target);
  // Again: the folder is as it should be now, nothing to reset.
  ASSERT_TRUE(Write(m_source, "second version"));
  EXPECT_EQ(PlaceImageW(m_source, m_target, error, &bReset), EPlaceResult::kPlaced) << error;
  EXPECT_FALSE(bReset);
}

TEST_F(Placement, APlantedTemporaryNameIsNeverWrittenThrough) {
  const std::wstring folder = m_dir + L"\\installed";
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  // Every name the installer could pick, taken in advance but one: each is left as it was.
  for (unsigned n = 0; n < 0x10000; n += 0x101) {
    wchar_t name[32];
    ::wsprintfW(name, L"\\skp%04X.tmp", n);
    ASSERT_TRUE(Write(folder + name, "planted"));
  }
  DWORD error = 0;
  EXPECT_EQ(PlaceImageW(m_source, m_target, error), EPlaceResult::kPlaced) << error;
  EXPECT_EQ(Read(m_target), "first version");
  for (unsigned n = 0; n < 0x10000; n += 0x101) {
    wchar_t name[32];
    ::wsprintfW(name, L"\\skp%04X.tmp", n);
    EXPECT_EQ(Read(folder + name), "planted");
  }
}

// A junction (mount point) at `link` to `target`, made as the system's own tools make one.
bool MakeJunction(const std::wstring& link, const std::wstring& target) {
  if (!::CreateDirectoryW(link.c_str(), nullptr))
    return false;
  pf::ScopedFile dir(::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!dir)
    return false;
  const std::wstring substitute = L"\\??\\" + target;
  std::vector<BYTE> buffer(sizeof(DWORD) + 4 * sizeof(WORD) + sizeof(WORD) * 4 +
                           (substitute.size() + target.size() + 2) * sizeof(wchar_t));
  auto put16 = [&](std::size_t at, WORD v) { std::memcpy(buffer.data() + at, &v, sizeof(v)); };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, sizeof(tag));
  const WORD cbSub = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  const WORD cbPrint = static_cast<WORD>(target.size() * sizeof(wchar_t));
  const WORD cbData = static_cast<WORD>(4 * sizeof(WORD) + cbSub + cbPrint + 2 * sizeof(wchar_t));
  put16(4, cbData);
  put16(6, 0);
  put16(8, 0);                                           // substitute name offset
  put16(10, cbSub);                                      // its length
  put16(12, static_cast<WORD>(cbSub + sizeof(wchar_t))); // print name offset
  put16(14, cbPrint);
  std::memcpy(buffer.data() + 16, substitute.data(), cbSub);
  std::memcpy(buffer.data() + 16 + cbSub + sizeof(wchar_t), target.data(), cbPrint);
  DWORD cb = 0;
  return ::DeviceIoControl(dir.get(), FSCTL_SET_REPARSE_POINT, buffer.data(), 8 + cbData, nullptr, 0, &cb, nullptr) !=
         0;
}

TEST_F(Placement, AJunctionAtTheFolderIsRefused) {
  const std::wstring elsewhere = m_dir + L"\\elsewhere";
  ASSERT_TRUE(::CreateDirectoryW(elsewhere.c_str(), nullptr));
  const std::wstring folder = m_dir + L"\\installed";
  if (!MakeJunction(folder, elsewhere)) {
    const DWORD why = ::GetLastError();
    ::RemoveDirectoryW(folder.c_str());
    ::RemoveDirectoryW(elsewhere.c_str());
    if (why == ERROR_NOT_SUPPORTED || why == ERROR_INVALID_FUNCTION)
      GTEST_SKIP() << "this file system makes no junctions (Wine 8: FSCTL_SET_REPARSE_POINT is not supported)";
    FAIL() << "no junction: error " << why;
  }
  ASSERT_TRUE(::GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) << "a reparse point";
  const std::wstring elsewhereSecurity = SecurityOf(elsewhere);
  DWORD error = 0;
  EXPECT_EQ(PlaceImageW(m_source, m_target, error), EPlaceResult::kFolderIsLink);
  EXPECT_EQ(::GetFileAttributesW((elsewhere + L"\\PelmoraSvc.exe").c_str()), INVALID_FILE_ATTRIBUTES)
      << "nothing was written through it";
  EXPECT_EQ(SecurityOf(elsewhere), elsewhereSecurity) << "nor its target's access list changed";
  // Removal does not reach through it either.
  ASSERT_TRUE(Write(elsewhere + L"\\PelmoraSvc.exe", "someone else's"));
  EXPECT_EQ(RemovePlacedImageW(m_target, error), ERemoveResult::kFailed);
  EXPECT_EQ(Read(elsewhere + L"\\PelmoraSvc.exe"), "someone else's");
  ::DeleteFileW((elsewhere + L"\\PelmoraSvc.exe").c_str());
  ::RemoveDirectoryW(folder.c_str());
  ::RemoveDirectoryW(elsewhere.c_str());
}

TEST(QuotedCommandLine, ThePathIsQuotedWholeAndTheRestKept) {
  const std::wstring image = L"C:\\Program Files\\sweepkit\\PelmoraSvc.exe";
  const struct {
    const wchar_t* line;
    const wchar_t* quoted; // null: left as it is
  } rows[] = {
      {L"C:\\Program Files\\sweepkit\\PelmoraSvc.exe -service",
       L"\"C:\\Program Files\\sweepkit\\PelmoraSvc.exe\" -service"},
      {L"c:\\program files\\SWEEPKIT\\pelmorasvc.exe -service",
       L"\"c:\\program files\\SWEEPKIT\\pelmorasvc.exe\" -service"},
      {L"C:\\Program Files\\sweepkit\\PelmoraSvc.exe", L"\"C:\\Program Files\\sweepkit\\PelmoraSvc.exe\""},
      {L"\"C:\\Program Files\\sweepkit\\PelmoraSvc.exe\" -service", nullptr},
      {L"D:\\Other Dir\\PelmoraSvc.EXE -service", L"\"D:\\Other Dir\\PelmoraSvc.EXE\" -service"},
      {L"C:\\a.exe.dir\\b.exe -service", L"\"C:\\a.exe.dir\\b.exe\" -service"},
      {L"C:\\NoSpaces\\svc -service", L"\"C:\\NoSpaces\\svc\" -service"},
      {L"", nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(r.line)));
    std::wstring quoted;
    EXPECT_EQ(QuotedCommandLineW(r.line, image, quoted), r.quoted != nullptr);
    if (r.quoted) {
      EXPECT_EQ(quoted, r.quoted);
    }
  }
}

} // namespace
