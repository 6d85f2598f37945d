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

#include <windows.h>
#include <sddl.h>

#include "service/immunize/placement.h"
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
    if (m_bOwn && m_hDataReady && m_pView)
      m_thread = std::thread([this] { Loop(); });
  }
  ~DbWinMonitor() {
    m_bStop = true;
    if (m_thread.joinable())
      m_thread.join();
    if (m_pView)
      ::UnmapViewOfFile(m_pView);
    for (HANDLE h : {m_hMap, m_hDataReady, m_hBufferReady})
      if (h)
        ::CloseHandle(h);
  }
  bool Active() const { return m_thread.joinable(); }
  bool Saw(const std::wstring& text, DWORD ms = 10000) {
    return WaitUntil(
        [&] {
          std::lock_guard<std::mutex> lock(m_lock);
          for (const auto& t : m_texts)
            if (t == text)
              return true;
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
      if (::WaitForSingleObject(m_hDataReady, 50) != WAIT_OBJECT_0)
        continue;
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

// Where "-i" puts the program that the service runs.
std::wstring InstalledCopy() { return ProgramFilesFolderW() + L"\\sweepkit\\PelmoraSvc.exe"; }
bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring ImagePath() {
  std::wstring path;
  svctest::ReadString(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\PelmoraSvc", L"ImagePath", &path);
  return path;
}

std::string FileBytes(const std::wstring& path) {
  pf::ScopedFile f(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
  std::string bytes;
  char buffer[65536];
  DWORD cb = 0;
  while (f && ::ReadFile(f.get(), buffer, sizeof(buffer), &cb, nullptr) && cb > 0)
    bytes.append(buffer, cb);
  return bytes;
}

// Runs a command line with its standard output and error going to one file; the exit code
// and what was written (as bytes: the texts are ASCII).
long RunCapturing(const std::wstring& commandLine, std::string& output) {
  wchar_t temp[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, temp);
  const std::wstring file = std::wstring(temp) + svctest::UniqueName(L"SkOutput") + L".txt";
  long code = -1;
  {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    pf::ScopedFile out(
        ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS, 0, nullptr));
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = si.hStdError = out.get();
    PROCESS_INFORMATION pi{};
    if (out && ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
      pf::ScopedHandle process(pi.hProcess), thread(pi.hThread);
      DWORD exitCode = 0;
      if (::WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0 && ::GetExitCodeProcess(pi.hProcess, &exitCode))
        code = static_cast<long>(exitCode);
    }
  }
  output = FileBytes(file);
  ::DeleteFileW(file.c_str());
  return code;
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
    // This build's copy, and the other build's where a case installed that one too.
    const std::wstring otherFolder = OtherProgramFilesFolderW();
    for (const std::wstring& copy :
         {InstalledCopy(), otherFolder.empty() ? std::wstring() : otherFolder + L"\\sweepkit\\PelmoraSvc.exe"}) {
      if (copy.empty())
        continue;
      WaitUntil(
          [&] {
            return ::DeleteFileW(copy.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND ||
                   ::GetLastError() == ERROR_PATH_NOT_FOUND;
          },
          10000);
      ::RemoveDirectoryW(FolderOfW(copy).c_str());
    }
  }
  long Status() { return RunExe(m_exe, L"-status"); }
  long RunExe(const std::wstring& exe, const wchar_t* args) { return RunAndWait(Quoted(exe) + L" " + args); }

  std::wstring m_exe;
};

TEST_F(PelmoraSvc, InstallStartPauseContinueStopUninstall) {
  DbWinMonitor debug;
  EXPECT_EQ(Status(), 1) << "nothing installed";
  std::string output;
  ASSERT_EQ(RunCapturing(Quoted(m_exe) + L" -i", output), 0) << output;
  EXPECT_NE(output.find("installed and started"), std::string::npos) << output;
  // "-i" returns once the service holds the mutex: "-i && -status" holds in a script.
  EXPECT_EQ(Status(), 0) << "held right after -i";
  ASSERT_TRUE(svctest::ServiceExists(kService));
  EXPECT_EQ(ImagePath(), Quoted(InstalledCopy()) + L" -service") << "the service runs the installed copy";
  EXPECT_TRUE(Exists(InstalledCopy()));
  std::wstring text;
  EXPECT_TRUE(svctest::ReadString(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\PelmoraSvc",
                                  L"Description", &text));
  EXPECT_EQ(text, L"澜汐(Wanna)勒索病毒免疫服务.");
  EXPECT_TRUE(
      svctest::ReadString(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\PelmoraSvc", L"Group", &text));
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
  EXPECT_EQ(Status(), 0) << "held by the service";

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
  EXPECT_EQ(Status(), 1) << "stopped";

  EXPECT_EQ(RunExe(m_exe, L"-u"), 0);
  EXPECT_TRUE(WaitUntil([] { return !svctest::ServiceExists(kService); }));
  EXPECT_FALSE(Exists(InstalledCopy()));
  EXPECT_FALSE(Exists(FolderOfW(InstalledCopy())));
}

TEST_F(PelmoraSvc, UninstallStopsTheRunningServiceAndRemovesItsCopy) {
  ASSERT_EQ(RunExe(m_exe, L"-i"), 0);
  ASSERT_TRUE(WaitUntil([] { return State() == SERVICE_RUNNING; }));
  ASSERT_TRUE(WaitUntil(MutexSeenFromAnotherProcess));
  EXPECT_EQ(RunExe(m_exe, L"-u"), 0);
  EXPECT_FALSE(svctest::ServiceExists(kService));
  EXPECT_FALSE(MutexSeenFromAnotherProcess()) << "stopped before it was removed";
  EXPECT_FALSE(Exists(InstalledCopy())) << "no longer in use, removed at once";
  EXPECT_FALSE(svctest::KeyExists(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\PelmoraSvc"));
  EXPECT_EQ(RunExe(m_exe, L"-u"), 0) << "nothing left to remove is no failure";
}

TEST_F(PelmoraSvc, UninstallFromTheCopyItselfSchedulesItsRemoval) {
  const wchar_t kSession[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
  std::vector<BYTE> before;
  DWORD type = 0, cb = 0;
  bool bHadValue = false;
  {
    pf::ScopedKey key;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSession, 0, KEY_ALL_ACCESS, key.put()), ERROR_SUCCESS);
    bHadValue =
        ::RegQueryValueExW(key.get(), L"PendingFileRenameOperations", nullptr, &type, nullptr, &cb) == ERROR_SUCCESS;
    before.resize(cb);
    if (bHadValue)
      ::RegQueryValueExW(key.get(), L"PendingFileRenameOperations", nullptr, &type, before.data(), &cb);
  }
  ASSERT_EQ(RunExe(m_exe, L"-i"), 0);
  ASSERT_EQ(RunExe(InstalledCopy(), L"-u"), 0);
  EXPECT_FALSE(svctest::ServiceExists(kService));
  std::wstring pending;
  {
    pf::ScopedKey key;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSession, 0, KEY_ALL_ACCESS, key.put()), ERROR_SUCCESS);
    DWORD cbNow = 0;
    ASSERT_EQ(::RegQueryValueExW(key.get(), L"PendingFileRenameOperations", nullptr, nullptr, nullptr, &cbNow),
              ERROR_SUCCESS);
    std::vector<wchar_t> now(cbNow / sizeof(wchar_t) + 1, 0);
    ::RegQueryValueExW(key.get(), L"PendingFileRenameOperations", nullptr, nullptr, reinterpret_cast<BYTE*>(now.data()),
                       &cbNow);
    pending.assign(now.data(), cbNow / sizeof(wchar_t));
    // The run's own entries go again: the next suite that restarts the prefix finds the value as it was.
    if (bHadValue)
      ::RegSetValueExW(key.get(), L"PendingFileRenameOperations", 0, type, before.data(),
                       static_cast<DWORD>(before.size()));
    else
      ::RegDeleteValueW(key.get(), L"PendingFileRenameOperations");
  }
  // The running copy is deleted at the restart, then its folder.
  const std::wstring file = L"\\??\\" + InstalledCopy(), folder = L"\\??\\" + FolderOfW(InstalledCopy());
  const std::size_t at = pending.find(file + std::wstring(2, L'\0') + folder + std::wstring(2, L'\0'));
  EXPECT_NE(at, std::wstring::npos) << "file, then folder, each with an empty target";
}

// The bytes of a file, or empty when it cannot be read.
DWORD ServiceProcessId() {
  CServiceState state;
  DWORD error = 0;
  return QueryServiceStateW(kService, state, error) ? state.dwProcessId : 0;
}

TEST_F(PelmoraSvc, InstallingAgainUpdatesTheCopyAndTheRunningService) {
  wchar_t temp[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, temp);
  const std::wstring dir = std::wstring(temp) + svctest::UniqueName(L"SkPelmoraCopy");
  ASSERT_TRUE(::CreateDirectoryW(dir.c_str(), nullptr));
  // A newer build: other bytes (data after the image, which the loader ignores).
  const std::wstring newer = dir + L"\\PelmoraSvc.exe";
  const std::string bytes = FileBytes(m_exe) + "newer build";
  {
    pf::ScopedFile f(::CreateFileW(newer.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    DWORD cb = 0;
    ASSERT_TRUE(f && ::WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &cb, nullptr));
  }

  ASSERT_EQ(RunExe(m_exe, L"-i"), 0);
  ASSERT_TRUE(WaitUntil([] { return State() == SERVICE_RUNNING && ServiceProcessId() != 0; }));
  const DWORD firstProcess = ServiceProcessId();
  ASSERT_EQ(RunExe(newer, L"-I"), 0);
  EXPECT_EQ(ImagePath(), Quoted(InstalledCopy()) + L" -service");
  EXPECT_EQ(FileBytes(InstalledCopy()), bytes) << "the copy is the newer build";
  EXPECT_TRUE(WaitUntil([&] { return State() == SERVICE_RUNNING && ServiceProcessId() != firstProcess; }))
      << "the service was stopped to replace its copy and runs the newer one";
  EXPECT_TRUE(WaitUntil(MutexSeenFromAnotherProcess));

  // Installing from the installed copy (as from the package's folder) changes nothing.
  const DWORD running = ServiceProcessId();
  EXPECT_EQ(RunExe(InstalledCopy(), L"-i"), 0);
  EXPECT_EQ(FileBytes(InstalledCopy()), bytes);
  EXPECT_EQ(ServiceProcessId(), running) << "not stopped";
  // The folder it came from may go: the service does not run from there.
  EXPECT_TRUE(WaitUntil([&] { return ::DeleteFileW(newer.c_str()) != 0; }));
  EXPECT_TRUE(::RemoveDirectoryW(dir.c_str()));
  EXPECT_EQ(Status(), 0);
}

TEST_F(PelmoraSvc, ServiceSwitchOutsideTheServiceManagerEndsAtOnce) {
  Process p(Quoted(m_exe) + L" -service");
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(p.Ended(15000));
  EXPECT_EQ(p.ExitCode(), 0u);
  EXPECT_FALSE(svctest::MutexExists(kKillSwitchMutexName));
}

TEST_F(PelmoraSvc, UnknownSwitchesPrintTheUsageInsteadOfRunning) {
  const struct {
    const wchar_t* args;
    long code;
  } rows[] = {{L"-h", 0}, {L"/?", 0}, {L"/i", 2}, {L"-install", 2}, {L"-i unknown", 2}, {L"unknown", 2}};
  for (const auto& r : rows) {
    EXPECT_EQ(RunExe(m_exe, r.args), r.code) << testing::PrintToString(std::wstring(r.args));
    EXPECT_FALSE(svctest::ServiceExists(kService));
    EXPECT_FALSE(svctest::MutexExists(kKillSwitchMutexName));
  }
}

TEST_F(PelmoraSvc, WithoutArgumentsHoldsTheMutexInTheForeground) {
  DbWinMonitor debug;
  Process p(Quoted(m_exe));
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

TEST_F(PelmoraSvc, ServiceShutOutOfTheNameSaysSoAndHoldsItOnceFree) {
  DbWinMonitor debug;
  ASSERT_TRUE(debug.Active()) << "another debug monitor is running";
  pf::ScopedHandle squatter(::CreateEventW(nullptr, TRUE, FALSE, kKillSwitchMutexName));
  ASSERT_TRUE(squatter.valid());
  // "-i" waits for the service's word and says that it is shut out.
  std::string output;
  EXPECT_EQ(RunCapturing(Quoted(m_exe) + L" -i", output), 1) << output;
  EXPECT_NE(output.find("installed, but after"), std::string::npos) << output;
  EXPECT_NE(output.find("cannot hold it"), std::string::npos) << output;
  EXPECT_EQ(output.find("installed and started"), std::string::npos) << output;
  ASSERT_TRUE(WaitUntil([] { return State() == SERVICE_RUNNING; }));
  const std::wstring detail = StartFailedDetail(kKillSwitchMutexName, ERROR_INVALID_HANDLE).GetW();
  EXPECT_TRUE(debug.Saw(detail));
  // Running, and saying in its status why it holds nothing.
  EXPECT_TRUE(WaitUntil([] { return svctest::QueryStatus(kService).dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR; }));
  EXPECT_EQ(svctest::QueryStatus(kService).dwServiceSpecificExitCode, static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(Status(), 1);
  squatter.reset();
  EXPECT_TRUE(WaitUntil([] { return MutexSeenFromAnotherProcess(); })) << "tried again until free";
  EXPECT_TRUE(WaitUntil([&] { return Status() == 0; }));
  EXPECT_EQ(svctest::QueryStatus(kService).dwWin32ExitCode, 0u);
  EXPECT_EQ(State(), static_cast<DWORD>(SERVICE_RUNNING));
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
    ASSERT_EQ(
        ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRunServices, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
        ERROR_SUCCESS);
  }

  EXPECT_EQ(RunExe(copy, L"-i"), 0);
  std::wstring value;
  EXPECT_TRUE(svctest::ReadString(HKEY_LOCAL_MACHINE, kRunServices, kService, &value));
  EXPECT_EQ(value, Quoted(InstalledCopy()) + L" -service");
  EXPECT_TRUE(Exists(InstalledCopy()));
  EXPECT_FALSE(svctest::ServiceExists(kService)) << "no service manager on that family";
  EXPECT_EQ(RunExe(copy, L"-u"), 0);
  EXPECT_FALSE(svctest::ReadString(HKEY_LOCAL_MACHINE, kRunServices, kService, nullptr));
  EXPECT_FALSE(Exists(InstalledCopy()));
  {
    DbWinMonitor debug;
    Process p(Quoted(copy) + L" -service");
    EXPECT_TRUE(WaitUntil(MutexSeenFromAnotherProcess)) << "-service runs the logic in the foreground";
    EXPECT_TRUE(debug.Saw(kTextStartOk));
    EXPECT_FALSE(p.Ended(300));
  }

  ::RegDeleteKeyW(HKEY_CURRENT_USER, appDefaults.c_str());
  if (!bKeyExisted)
    ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kRunServices);
  WaitUntil([&] { return ::DeleteFileW(copy.c_str()) != 0; }, 10000);
}

TEST_F(PelmoraSvc, UninstallWhileTheServiceIsStillOpenSaysItGoesAtTheNextRestart) {
  ASSERT_EQ(RunExe(m_exe, L"-i"), 0);
  ASSERT_TRUE(WaitUntil([] { return State() == SERVICE_RUNNING; }));
  std::string output;
  {
    // Another program's handle keeps the deleted service in the manager's books.
    pf::ScopedService scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    pf::ScopedService held(::OpenServiceW(scm.get(), kService, SERVICE_QUERY_STATUS));
    ASSERT_TRUE(held.valid());
    EXPECT_EQ(RunCapturing(Quoted(m_exe) + L" -u", output), 0) << output;
    EXPECT_NE(output.find("removed at the next restart"), std::string::npos) << output;
    EXPECT_FALSE(MutexSeenFromAnotherProcess()) << "stopped all the same";
    EXPECT_FALSE(Exists(InstalledCopy())) << "and its copy removed";
    EXPECT_TRUE(IsServiceMarkedForDeleteW(kService)) << "marked, not yet gone";
  }
  EXPECT_TRUE(WaitUntil([] { return !svctest::ServiceExists(kService); })) << "gone once the last handle closed";
}

TEST_F(PelmoraSvc, StopAndStartWhileTheNameIsTakenEndEachTimeCleanly) {
  DbWinMonitor debug;
  ASSERT_TRUE(debug.Active()) << "another debug monitor is running";
  pf::ScopedHandle squatter(::CreateEventW(nullptr, TRUE, FALSE, kKillSwitchMutexName));
  ASSERT_TRUE(squatter.valid());
  ASSERT_EQ(RunExe(m_exe, L"-i"), 1) << "installed and running, but shut out of the name";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(WaitUntil([] { return State() == SERVICE_RUNNING; }));
    EXPECT_TRUE(WaitUntil([] {
      return svctest::QueryStatus(kService).dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR;
    })) << "running in its retry loop, saying why";
    const DWORD process = ServiceProcessId();
    ASSERT_NE(process, 0u);
    pf::ScopedHandle running(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, process));
    debug.Clear();
    EXPECT_EQ(RunAndWait(Net(L"stop")), 0);
    EXPECT_EQ(State(), static_cast<DWORD>(SERVICE_STOPPED));
    const SERVICE_STATUS stopped = svctest::QueryStatus(kService);
    EXPECT_EQ(stopped.dwWin32ExitCode, 0u) << "a stop asked for is a clean end";
    EXPECT_EQ(stopped.dwServiceSpecificExitCode, 0u);
    EXPECT_TRUE(debug.Saw(kTextStop));
    EXPECT_EQ(::WaitForSingleObject(running.get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0)) << "its process ended";
    DWORD exitCode = 1;
    EXPECT_TRUE(::GetExitCodeProcess(running.get(), &exitCode));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(Status(), 1);
    EXPECT_EQ(RunAndWait(Net(L"start")), 0);
  }
}

TEST_F(PelmoraSvc, AnExistingFolderAnyoneCanWriteIsTakenBackAndItsFileReplaced) {
  const std::wstring folder = FolderOfW(InstalledCopy());
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  {
    PSECURITY_DESCRIPTOR pSd = nullptr;
    ASSERT_TRUE(
        ::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;WD)", SDDL_REVISION_1, &pSd, nullptr));
    pf::ScopedLocal sd(pSd);
    ASSERT_TRUE(::SetFileSecurityW(folder.c_str(), DACL_SECURITY_INFORMATION, pSd));
  }
  {
    pf::ScopedFile planted(::CreateFileW(InstalledCopy().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    DWORD cb = 0;
    ASSERT_TRUE(planted && ::WriteFile(planted.get(), "planted", 7, &cb, nullptr));
  }
  std::string output;
  ASSERT_EQ(RunCapturing(Quoted(m_exe) + L" -i", output), 0) << output;
  EXPECT_NE(output.find("now belongs to the Administrators"), std::string::npos) << output;
  EXPECT_EQ(FileBytes(InstalledCopy()), FileBytes(m_exe)) << "the planted file was replaced";
  EXPECT_TRUE(WaitUntil([] { return State() == SERVICE_RUNNING; }));
  EXPECT_TRUE(WaitUntil(MutexSeenFromAnotherProcess));
}

// The other architecture's build of the program, when it was built beside this one.
std::wstring OtherBuildExe() {
  return ModuleDir() +
         (sizeof(void*) == 8 ? L"\\..\\..\\win32-x86\\bin\\PelmoraSvc.exe" : L"\\..\\..\\win32\\bin\\PelmoraSvc.exe");
}
std::wstring OtherInstalledCopy() { return OtherProgramFilesFolderW() + L"\\sweepkit\\PelmoraSvc.exe"; }

TEST_F(PelmoraSvc, TheLastInstallWinsAndUninstallRemovesEveryCopy) {
  const std::wstring other = OtherBuildExe();
  if (!Exists(other) || OtherProgramFilesFolderW().empty())
    GTEST_SKIP() << "no other build, or no 64-bit Windows";
  ASSERT_EQ(RunExe(m_exe, L"-i"), 0);
  EXPECT_EQ(Status(), 0);
  ASSERT_EQ(RunExe(other, L"-i"), 0);
  EXPECT_EQ(Status(), 0) << "the other build's -i returns once its service holds the mutex";
  EXPECT_EQ(ImagePath(), Quoted(OtherInstalledCopy()) + L" -service") << "the other build's copy runs now";
  EXPECT_TRUE(WaitUntil([] { return !Exists(InstalledCopy()); })) << "and the first copy is gone";
  EXPECT_FALSE(Exists(FolderOfW(InstalledCopy())));
  EXPECT_TRUE(WaitUntil([] { return State() == SERVICE_RUNNING; }));
  EXPECT_TRUE(WaitUntil(MutexSeenFromAnotherProcess));
  // Back again, then -u from the other build: every copy goes.
  ASSERT_EQ(RunExe(m_exe, L"-i"), 0);
  EXPECT_EQ(ImagePath(), Quoted(InstalledCopy()) + L" -service");
  EXPECT_TRUE(WaitUntil([] { return !Exists(OtherInstalledCopy()); }));
  std::string output;
  EXPECT_EQ(RunCapturing(Quoted(other) + L" -u", output), 0) << output;
  EXPECT_FALSE(svctest::ServiceExists(kService)) << output;
  EXPECT_FALSE(Exists(InstalledCopy())) << output;
  EXPECT_FALSE(Exists(OtherInstalledCopy())) << output;
  EXPECT_FALSE(Exists(FolderOfW(InstalledCopy())));
  EXPECT_FALSE(Exists(FolderOfW(OtherInstalledCopy())));
}

// A display name taken by another service makes the update of the registration fail after
// the copy was put in place, which stopped the running service for it.
TEST_F(PelmoraSvc, AFailedUpdateStartsTheServiceThatRanBefore) {
  ASSERT_EQ(RunExe(m_exe, L"-i"), 0);
  ASSERT_TRUE(WaitUntil([] { return State() == SERVICE_RUNNING && ServiceProcessId() != 0; }));
  const DWORD before = ServiceProcessId();
  const std::wstring squatterName = svctest::UniqueName(L"SkDisplaySquatter");
  {
    pf::ScopedService scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    pf::ScopedService own(::OpenServiceW(scm.get(), kService, SERVICE_CHANGE_CONFIG));
    ASSERT_TRUE(own &&
                ::ChangeServiceConfigW(own.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, L"PelmoraSvc (renamed)"));
    pf::ScopedService squatter(::CreateServiceW(scm.get(), squatterName.c_str(), kService, SERVICE_ALL_ACCESS,
                                                SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                                L"C:\\nothing.exe", nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(squatter.valid()) << ::GetLastError();
  }
  // A newer build, so that the copy is replaced and the service stopped for it.
  wchar_t temp[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, temp);
  const std::wstring dir = std::wstring(temp) + svctest::UniqueName(L"SkPelmoraNewer");
  ASSERT_TRUE(::CreateDirectoryW(dir.c_str(), nullptr));
  const std::wstring newer = dir + L"\\PelmoraSvc.exe";
  {
    const std::string bytes = FileBytes(m_exe) + "newer build";
    pf::ScopedFile f(::CreateFileW(newer.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    DWORD cb = 0;
    ASSERT_TRUE(f && ::WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &cb, nullptr));
  }
  std::string output;
  const long code = RunCapturing(Quoted(newer) + L" -i", output);
  svctest::StopAndDelete(squatterName);
  EXPECT_EQ(code, 1) << output;
  EXPECT_NE(output.find("runs again"), std::string::npos) << output;
  EXPECT_TRUE(WaitUntil([&] { return State() == SERVICE_RUNNING && ServiceProcessId() != before; }))
      << "stopped for the copy, started again after the failure";
  EXPECT_TRUE(WaitUntil(MutexSeenFromAnotherProcess));
  WaitUntil([&] { return ::DeleteFileW(newer.c_str()) != 0; }, 10000);
  ::RemoveDirectoryW(dir.c_str());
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

} // namespace
