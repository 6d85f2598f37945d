// PelmoraSvc.exe as an administrator meets it: "-i", "net start", the mutex seen from another
// process, pause and continue, "net stop", "-u"; installing twice; "-service" outside the
// service manager; the foreground run; the Windows 95 family; the executable's resources.
// The debug texts are read from the system's debugger channel (the DBWIN buffer), which every
// process writes to when no debugger is attached to it.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/immunize/kill_switch.h"
#include "tests/win32/service/svc_probe_util.h"

namespace {

using svctest::ModuleDir;
using svctest::RunAndWait;
using svctest::WaitUntil;

const wchar_t kService[] = L"PelmoraSvc";
const wchar_t kRunServices[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunServices";

std::wstring SystemDir() {
  wchar_t sz[MAX_PATH] = {};
  ::GetSystemDirectoryW(sz, MAX_PATH);
  return sz;
}
std::wstring Quoted(const std::wstring& s) { return L"\"" + s + L"\""; }
std::wstring Net(const wchar_t* verb) { return Quoted(SystemDir() + L"\\net.exe") + L" " + verb + L" PelmoraSvc"; }

// The mutex as another process sees it: exit code 0 when it opens.
bool MutexSeenFromAnotherProcess() {
  return RunAndWait(Quoted(ModuleDir() + L"\\sk_mutex_probe.exe") + L" " + kKillSwitchMutexName) == 0;
}

class DbWinMonitor {
 public:
  DbWinMonitor() {
    m_hBufferReady = ::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
    m_bOwn = m_hBufferReady && ::GetLastError() != ERROR_ALREADY_EXISTS;
    m_hDataReady = ::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
    m_hMap = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"DBWIN_BUFFER");
    m_pView = m_hMap ? static_cast<const char*>(::MapViewOfFile(m_hMap, FILE_MAP_READ, 0, 0, 4096)) : nullptr;
    if (m_bOwn && m_hDataReady && m_pView) m_thread = std::thread([this] { Loop(); });
  }
  ~DbWinMonitor() {
    m_bStop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_pView) ::UnmapViewOfFile(m_pView);
    for (HANDLE h : {m_hMap, m_hDataReady, m_hBufferReady})
      if (h) ::CloseHandle(h);
  }
  bool Active() const { return m_thread.joinable(); }
  bool Saw(const std::wstring& text, DWORD ms = 10000) {
    return WaitUntil(
        [&] {
          std::lock_guard<std::mutex> lock(m_lock);
          for (const auto& t : m_texts)
            if (t == text) return true;
          return false;
        },
        ms);
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_texts.clear();
  }

 private:
  void Loop() {
    ::SetEvent(m_hBufferReady);
    while (!m_bStop) {
      if (::WaitForSingleObject(m_hDataReady, 50) != WAIT_OBJECT_0) continue;
      wchar_t w[2048] = {};
      ::MultiByteToWideChar(CP_ACP, 0, m_pView + sizeof(DWORD), -1, w, 2047);
      {
        std::lock_guard<std::mutex> lock(m_lock);
        m_texts.push_back(w);
      }
      ::SetEvent(m_hBufferReady);
    }
  }
  HANDLE m_hBufferReady = nullptr, m_hDataReady = nullptr, m_hMap = nullptr;
  const char* m_pView = nullptr;
  bool m_bOwn = false;
  std::atomic<bool> m_bStop{false};
  std::mutex m_lock;
  std::vector<std::wstring> m_texts;
  std::thread m_thread;
};

class Process {
 public:
  explicit Process(const std::wstring& commandLine) {
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      m_process.reset(pi.hProcess);
      ::CloseHandle(pi.hThread);
    }
  }
  ~Process() {
    if (m_process && ::WaitForSingleObject(m_process.get(), 0) == WAIT_TIMEOUT) {
      ::TerminateProcess(m_process.get(), 0);
      ::WaitForSingleObject(m_process.get(), 10000);
    }
  }
  bool Started() const { return m_process.valid(); }
  bool Ended(DWORD ms) const { return ::WaitForSingleObject(m_process.get(), ms) == WAIT_OBJECT_0; }
  DWORD ExitCode() const {
    DWORD code = 0xdead;
    ::GetExitCodeProcess(m_process.get(), &code);
    return code;
  }
  void Kill() {
    ::TerminateProcess(m_process.get(), 0);
    ::WaitForSingleObject(m_process.get(), 10000);
  }

 private:
  pf::ScopedHandle m_process;
};

DWORD State() { return svctest::QueryStatus(kService).dwCurrentState; }

bool Control(DWORD control) {
  pf::ScopedService scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  pf::ScopedService svc(::OpenServiceW(scm.get(), kService, SERVICE_PAUSE_CONTINUE | SERVICE_STOP));
  SERVICE_STATUS status{};
  return svc && ::ControlService(svc.get(), control, &status);
}

std::wstring ImagePath() {
  std::wstring path;
  svctest::ReadString(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\PelmoraSvc", L"ImagePath", &path);
  return path;
}

class PelmoraSvc : public testing::Test {
 protected:
  void SetUp() override {
    m_exe = ModuleDir() + L"\\PelmoraSvc.exe";
    ASSERT_NE(::GetFileAttributesW(m_exe.c_str()), INVALID_FILE_ATTRIBUTES);
    Clean();
    ASSERT_FALSE(svctest::ServiceExists(kService)) << "a PelmoraSvc from elsewhere is installed";
    ASSERT_FALSE(svctest::MutexExists(kKillSwitchMutexName));
  }
  void TearDown() override { Clean(); }
  static void Clean() {
    svctest::StopAndDelete(kService);
    WaitUntil([] { return !svctest::ServiceExists(kService); }, 10000);
  }
  long RunExe(const std::wstring& exe, const wchar_t* args) { return RunAndWait(Quoted(exe) + L" " + args); }

  std::wstring m_exe;
};

TEST_F(PelmoraSvc, InstallStartPauseContinueStopUninstall) {
  DbWinMonitor debug;
  ASSERT_EQ(RunExe(m_exe, L"-i"), 0);
  ASSERT_TRUE(svctest::ServiceExists(kService));
  EXPECT_EQ(ImagePath(), Quoted(m_exe) + L" -service");
  std::wstring text;
  EXPECT_TRUE(svctest::ReadString(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\PelmoraSvc",
                                  L"Description", &text));
  EXPECT_EQ(text, L"澜汐(Wanna)勒索病毒免疫服务.");
  EXPECT_TRUE(svctest::ReadString(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\PelmoraSvc", L"Group",
                                  &text));
  EXPECT_EQ(text, L"TDI");

  // "-i" has started "net.exe start PelmoraSvc" itself; the administrator's own start follows.
  EXPECT_TRUE(WaitUntil([] { return State() == SERVICE_RUNNING; })) << "started by the installing process";
  const SERVICE_STATUS first = svctest::QueryStatus(kService);
  EXPECT_EQ(first.dwCheckPoint, 1u) << "running is the first report, without a start-pending phase";
  EXPECT_EQ(first.dwWaitHint, 30000u);
  RunAndWait(Net(L"start"));
  ASSERT_TRUE(WaitUntil([] { return State() == SERVICE_RUNNING; }));
  EXPECT_TRUE(WaitUntil(MutexSeenFromAnotherProcess));
  ASSERT_TRUE(debug.Active()) << "another debug monitor is running";
  EXPECT_TRUE(debug.Saw(kTextStartOk));

  ASSERT_TRUE(Control(SERVICE_CONTROL_PAUSE));
  EXPECT_TRUE(WaitUntil([] { return State() == SERVICE_PAUSED; }));
  EXPECT_TRUE(MutexSeenFromAnotherProcess()) << "pause keeps the mutex";
  ASSERT_TRUE(Control(SERVICE_CONTROL_CONTINUE));
  EXPECT_TRUE(WaitUntil([] { return State() == SERVICE_RUNNING; }));
  EXPECT_TRUE(MutexSeenFromAnotherProcess()) << "continue keeps the mutex";

  EXPECT_EQ(RunAndWait(Net(L"stop")), 0);
  EXPECT_TRUE(WaitUntil([] { return State() == SERVICE_STOPPED; }));
  EXPECT_TRUE(WaitUntil([] { return !MutexSeenFromAnotherProcess(); })) << "stop releases the mutex";
  EXPECT_TRUE(debug.Saw(kTextStop));

  EXPECT_EQ(RunExe(m_exe, L"-u"), 0);
  EXPECT_TRUE(WaitUntil([] { return !svctest::ServiceExists(kService); }));
}

TEST_F(PelmoraSvc, InstallingTwiceUpdatesTheExistingService) {
  wchar_t temp[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, temp);
  const std::wstring dir = std::wstring(temp) + svctest::UniqueName(L"SkPelmoraCopy");
  ASSERT_TRUE(::CreateDirectoryW(dir.c_str(), nullptr));
  const std::wstring copy = dir + L"\\PelmoraSvc.exe";
  ASSERT_TRUE(::CopyFileW(m_exe.c_str(), copy.c_str(), FALSE));

  ASSERT_EQ(RunExe(m_exe, L"-i"), 0);
  EXPECT_EQ(ImagePath(), Quoted(m_exe) + L" -service");
  ASSERT_EQ(RunExe(copy, L"-I"), 0);
  EXPECT_EQ(ImagePath(), Quoted(copy) + L" -service") << "the second install changed the path in place";
  EXPECT_TRUE(WaitUntil([] { return State() == SERVICE_RUNNING; }));
  EXPECT_TRUE(WaitUntil(MutexSeenFromAnotherProcess));

  Clean();
  EXPECT_TRUE(WaitUntil([&] { return ::DeleteFileW(copy.c_str()) != 0; }));
  ::RemoveDirectoryW(dir.c_str());
}

TEST_F(PelmoraSvc, ServiceSwitchOutsideTheServiceManagerEndsAtOnce) {
  Process p(Quoted(m_exe) + L" -service");
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(p.Ended(15000));
  EXPECT_EQ(p.ExitCode(), 0u);
  EXPECT_FALSE(svctest::MutexExists(kKillSwitchMutexName));
}

TEST_F(PelmoraSvc, WithoutArgumentsHoldsTheMutexInTheForeground) {
  DbWinMonitor debug;
  Process p(Quoted(m_exe) + L" /i unknown");
  ASSERT_TRUE(p.Started());
  EXPECT_TRUE(WaitUntil(MutexSeenFromAnotherProcess));
  ASSERT_TRUE(debug.Active()) << "another debug monitor is running";
  EXPECT_TRUE(debug.Saw(kTextStartOk));
  EXPECT_FALSE(p.Ended(500)) << "it never returns by itself";
  EXPECT_FALSE(svctest::ServiceExists(kService));
  p.Kill();
  EXPECT_TRUE(WaitUntil([] { return !MutexSeenFromAnotherProcess(); }));
}

TEST_F(PelmoraSvc, NameTakenByAnotherObjectReportsTheFailedStart) {
  DbWinMonitor debug;
  ASSERT_TRUE(debug.Active()) << "another debug monitor is running";
  pf::ScopedHandle squatter(::CreateEventW(nullptr, TRUE, FALSE, kKillSwitchMutexName));
  ASSERT_TRUE(squatter.valid());
  Process p(Quoted(m_exe));
  ASSERT_TRUE(p.Started());
  EXPECT_TRUE(debug.Saw(kTextStartFailed));
  EXPECT_FALSE(p.Ended(300)) << "the loop runs all the same";
}

TEST_F(PelmoraSvc, WindowsNinetyFiveFamilyUsesRunServices) {
  wchar_t temp[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, temp);
  const std::wstring exeName = svctest::UniqueName(L"Pelmora9x") + L".exe";
  const std::wstring copy = std::wstring(temp) + exeName;
  ASSERT_TRUE(::CopyFileW(m_exe.c_str(), copy.c_str(), FALSE));
  const std::wstring appDefaults = L"Software\\Wine\\AppDefaults\\" + exeName;
  {
    pf::ScopedKey key;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, appDefaults.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                key.put(), nullptr),
              ERROR_SUCCESS);
    const wchar_t version[] = L"win98";
    ::RegSetValueExW(key.get(), L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version), sizeof(version));
  }
  const bool bKeyExisted = svctest::KeyExists(HKEY_LOCAL_MACHINE, kRunServices);
  {
    pf::ScopedKey key;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRunServices, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                                nullptr),
              ERROR_SUCCESS);
  }

  EXPECT_EQ(RunExe(copy, L"-i"), 0);
  std::wstring value;
  EXPECT_TRUE(svctest::ReadString(HKEY_LOCAL_MACHINE, kRunServices, kService, &value));
  EXPECT_EQ(value, Quoted(copy) + L" -service");
  EXPECT_FALSE(svctest::ServiceExists(kService)) << "no service manager on that family";
  EXPECT_EQ(RunExe(copy, L"-u"), 0);
  EXPECT_FALSE(svctest::ReadString(HKEY_LOCAL_MACHINE, kRunServices, kService, nullptr));
  {
    DbWinMonitor debug;
    Process p(Quoted(copy) + L" -service");
    EXPECT_TRUE(WaitUntil(MutexSeenFromAnotherProcess)) << "-service runs the logic in the foreground";
    EXPECT_TRUE(debug.Saw(kTextStartOk));
    EXPECT_FALSE(p.Ended(300));
  }

  ::RegDeleteKeyW(HKEY_CURRENT_USER, appDefaults.c_str());
  if (!bKeyExisted) ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kRunServices);
  WaitUntil([&] { return ::DeleteFileW(copy.c_str()) != 0; }, 10000);
}

TEST(PelmoraSvcImage, CarriesTheAdministratorManifestAndTheVersionBlock) {
  const std::wstring exe = ModuleDir() + L"\\PelmoraSvc.exe";
  DWORD handle = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(exe.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> info(size);
  ASSERT_TRUE(::GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
  wchar_t* description = nullptr;
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\StringFileInfo\\080404b0\\FileDescription",
                               reinterpret_cast<void**>(&description), &len));
  EXPECT_STREQ(description, L"澜汐(Wanna)勒索病毒免疫服务");

  HMODULE image = ::LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(image, nullptr);
  HRSRC res = ::FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(res, nullptr);
  const char* manifest = static_cast<const char*>(::LockResource(::LoadResource(image, res)));
  const std::string text(manifest, ::SizeofResource(image, res));
  EXPECT_NE(text.find("level=\"requireAdministrator\""), std::string::npos);
  EXPECT_NE(text.find("uiAccess=\"false\""), std::string::npos);
  ::FreeLibrary(image);

  // A console program.
  std::vector<BYTE> head(4096);
  pf::ScopedFile f(::CreateFileW(exe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  DWORD got = 0;
  ASSERT_TRUE(::ReadFile(f.get(), head.data(), 4096, &got, nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(head.data());
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(head.data() + dos->e_lfanew);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI);
}

}  // namespace
