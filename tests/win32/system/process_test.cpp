// The process views, the memory check of both families and process termination, with
// running dummy programs; the command steps of scan and clean and the console scanner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "removal/scan/run_state.h"
#include "removal/scan/scan_run.h"
#include "removal/scan/texts.h"
#include "removal/system/system.h"
#include "tests/common/test_support.h"
#include "tests/win32/core/win32_support.h"
#include "tests/win32/system/system_test_util.h"

#include <psapi.h> // after <windows.h>, which it needs

namespace sk {
namespace {

using systest::CDummyProcess;

template <typename Fn> FARPROC AsProc(Fn fn) { return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(fn)); }

const CProcessInfo* FindEntry(const CProcessArray& table, DWORD id) {
  for (const auto& e : table)
    if (e && e->m_dwProcessId == id)
      return e.get();
  return nullptr;
}

// Cleaning a running image schedules its removal at the next restart; the list of
// restart-time moves is put back as it was, so that no other suite carries them out.
class CPendingMovesKeeper {
 public:
  CPendingMovesKeeper() {
    pf::ScopedKey key;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
      return;
    DWORD cb = 0;
    if (::RegQueryValueExA(key.get(), kValue, nullptr, &m_dwType, nullptr, &cb) != ERROR_SUCCESS)
      return;
    m_data.resize(cb);
    m_bHad = ::RegQueryValueExA(key.get(), kValue, nullptr, &m_dwType, m_data.data(), &cb) == ERROR_SUCCESS;
  }
  ~CPendingMovesKeeper() {
    pf::ScopedKey key;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE, key.put()) != ERROR_SUCCESS)
      return;
    if (m_bHad)
      ::RegSetValueExA(key.get(), kValue, 0, m_dwType, m_data.data(), static_cast<DWORD>(m_data.size()));
    else
      ::RegDeleteValueA(key.get(), kValue);
  }

 private:
  static constexpr const char* kKey = "System\\CurrentControlSet\\Control\\Session Manager";
  static constexpr const char* kValue = "PendingFileRenameOperations";
  bool m_bHad = false;
  DWORD m_dwType = REG_MULTI_SZ;
  std::vector<BYTE> m_data;
};

// Passes every call on to a recording view; the views below change one call each.
class CForwardingView : public IRunView {
 public:
  explicit CForwardingView(test::CRecordingView& inner) : m_inner(inner) {}
  void ShowStatus(const char* p) override { m_inner.ShowStatus(p); }
  void ShowCount(ECounter c, int32_t v) override { m_inner.ShowCount(c, v); }
  void DeleteAllRows() override { m_inner.DeleteAllRows(); }
  bool ShowResult(const CResult& result) override { return m_inner.ShowResult(result); }
  void ShowClosingMessage(const char16_t* t) override { m_inner.ShowClosingMessage(t); }

 protected:
  ~CForwardingView() = default;
  test::CRecordingView& m_inner;
};

struct ProcessFinding {
  uint32_t pid;
  std::string imagePath, family;
  int32_t code;
};

// Records the infected processes that the memory check tells its view of, and passes every
// result on to the recording view, which makes the window's rows of them.
class CFindingView final : public CForwardingView {
 public:
  explicit CFindingView(test::CRecordingView& inner) : CForwardingView(inner) {}
  bool ShowResult(const CResult& result) override {
    if (result.eKind == EResultKind::kProcess)
      findings.push_back({result.nPid, result.pathA, result.familyA, result.eCode});
    return CForwardingView::ShowResult(result);
  }
  std::vector<ProcessFinding> findings;
};

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunState(0);
    g_bWin9x = 0;
  }
  void TearDown() override {
    g_bStop = 0;
    g_nScanMode = 0;
    g_bNeedReboot = 0;
  }
  CPendingMovesKeeper pendingMoves;
  std::string Place(const std::string& relative, bool bInfected) {
    std::string path = dir.Sub(relative);
    EXPECT_TRUE(systest::PlaceDummy(path, bInfected)) << path;
    return path;
  }
  // Rows whose first cell is the memory-check text followed by this path.
  std::size_t RowsFor(const std::string& path) const {
    const std::string cell = systest::MemoryCheckTextA() + systest::UpperA(path);
    return static_cast<std::size_t>(std::count_if(view.rows.begin(), view.rows.end(),
                                                  [&](const test::RecordedRow& r) { return r.cells[0] == cell; }));
  }
  test::CTempDir dir;
  test::CRecordingView view;
  CRegistryCleaner registry;
  CScanRun run{view, &registry};
  systest::CRecordingProcessList processList;
  systest::CRecordingCalls calls;
  CSystemCleaner cleaner{run, processList, calls};
};

TEST_F(ProcessTest, DummyRunsAndIsInfected) {
  const std::string path = Place("dummy.exe", true);
  CDummyProcess dummy(path);
  ASSERT_TRUE(dummy.Started());
  ::Sleep(300);
  EXPECT_TRUE(dummy.Running());
  EXPECT_EQ(run.ScanFile(path.c_str(), 0), 1);
  EXPECT_STREQ(g_szVirusName, "ransom.wanacry.a");
  EXPECT_EQ(run.ScanFile(Place("clean.exe", false).c_str(), 0), 0);
}

TEST_F(ProcessTest, TableListsEveryInstanceWithPathAndBaseName) {
  const std::string path = Place("twice.exe", false);
  CDummyProcess first(path), second(path);
  ASSERT_TRUE(first.Started() && second.Started());
  CProcessArray table;
  BuildProcessTable(table, calls);
  for (const CDummyProcess* d : {&first, &second}) {
    const CProcessInfo* entry = FindEntry(table, d->Id());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(::lstrcmpiA(entry->m_szImagePath, path.c_str()), 0) << entry->m_szImagePath;
    EXPECT_STREQ(entry->m_szBaseName, "twice.exe");
    EXPECT_EQ(entry->m_hWnd, nullptr);
  }
  EXPECT_EQ(calls.nLoads, 2);
  EXPECT_EQ(calls.nFrees, 2);
}

TEST_F(ProcessTest, TableIsEmptyWhenALibraryOrEntryPointIsMissing) {
  const std::string path = Place("alone.exe", false);
  CDummyProcess dummy(path);
  {
    systest::CRecordingCalls missingLibrary;
    missingLibrary.refuseLoad = {"VDMDBG.DLL"};
    CProcessArray table;
    BuildProcessTable(table, missingLibrary);
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(missingLibrary.nLoads, 1);
    EXPECT_EQ(missingLibrary.nFrees, 1);
  }
  {
    systest::CRecordingCalls missingEntry;
    missingEntry.replacements["VDMEnumTaskWOWEx"] = nullptr;
    CProcessArray table;
    BuildProcessTable(table, missingEntry);
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(missingEntry.nFrees, 2);
  }
}

// Run by its own test entry with WINEDLLOVERRIDES=vdmdbg=d: the real library is missing.
TEST(ProcessTableChild, EmptyWithoutVdmdbg) {
  if (!std::getenv("SK_EXPECT_NO_VDMDBG"))
    GTEST_SKIP() << "run by win32_system_no_vdmdbg";
  EXPECT_EQ(::LoadLibraryA("VDMDBG.DLL"), nullptr);
  CProcessArray table;
  BuildProcessTable(table);
  EXPECT_TRUE(table.empty());
}

DWORD g_dwFakeIds[1024];
DWORD g_cbAskedFor = 0;
BOOL WINAPI FakeEnumProcesses(DWORD* ids, DWORD cb, DWORD* cbReturned) {
  g_cbAskedFor = cb;
  std::memcpy(ids, g_dwFakeIds, std::min<DWORD>(cb, sizeof(g_dwFakeIds)));
  *cbReturned = std::min<DWORD>(cb, sizeof(g_dwFakeIds));
  return TRUE;
}

TEST_F(ProcessTest, OnlyTheFirst1024IdsAreExamined) {
  // Wine cannot run more than 1024 processes here: the listing stands in for a full one.
  const std::string path = Place("last.exe", false);
  CDummyProcess last(path), beyond(path);
  for (DWORD& id : g_dwFakeIds)
    id = 0x7FFFFFF0; // no such process
  g_dwFakeIds[1023] = last.Id();
  calls.replacements["EnumProcesses"] = AsProc(&FakeEnumProcesses);
  CProcessArray table;
  BuildProcessTable(table, calls);
  EXPECT_EQ(g_cbAskedFor, 4096u);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0]->m_dwProcessId, last.Id());
}

TEST(PrivilegeTest, EnableAndDisable) {
  EXPECT_TRUE(EnablePrivilege("SeDebugPrivilege", true));
  EXPECT_TRUE(EnablePrivilege("SeDebugPrivilege", false));
  EXPECT_TRUE(EnablePrivilege("SeDebugPrivilege", true));
  EXPECT_FALSE(EnablePrivilege("SeNoSuchPrivilege", true));
}

TEST_F(ProcessTest, ToolhelpKeepsItsEntryPointsAfterRelease) {
  CToolhelpView toolhelp(calls);
  EXPECT_EQ(toolhelp.CreateSnapshot(TH32CS_SNAPPROCESS, 0), nullptr) << "nothing resolved yet";
  toolhelp.LoadToolhelp();
  ASSERT_NE(toolhelp.Module(), nullptr);
  ASSERT_NE(toolhelp.m_pfnCreateSnapshot, nullptr);
  ASSERT_NE(toolhelp.m_pfnProcess32First, nullptr);
  ASSERT_NE(toolhelp.m_pfnProcess32Next, nullptr);
  toolhelp.FreeToolhelp();
  EXPECT_EQ(toolhelp.Module(), nullptr);
  EXPECT_EQ(calls.nFrees, calls.nLoads);
  pf::ScopedFile snapshot(toolhelp.CreateSnapshot(TH32CS_SNAPPROCESS, 0));
  ASSERT_TRUE(snapshot);
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  EXPECT_TRUE(toolhelp.ProcessFirst(snapshot.get(), &entry));
}

TEST_F(ProcessTest, ScanModeReportsAnInfectedProcessInEveryPass) {
  const std::string path = Place("scan me\\infected.exe", true);
  CDummyProcess dummy(path);
  ASSERT_TRUE(dummy.Started());
  cleaner.RunMemoryCheck(10);
  EXPECT_TRUE(dummy.Running());
  ASSERT_EQ(RowsFor(path), 10u);
  EXPECT_EQ(view.rows[0].cells[1], "ransom.wanacry.a");
  EXPECT_EQ(view.rows[0].cells[2], "发现病毒");
  EXPECT_TRUE(view.rows[0].bVisible);
  EXPECT_EQ(g_nVirusCount, 10);
  EXPECT_EQ(g_nListRow, 10);
  EXPECT_EQ(g_nCleanCount, 0);
  EXPECT_EQ(view.counts[ECounter::kViruses], 10);
  EXPECT_EQ(g_bCheckRunValues, 1);
  EXPECT_EQ(processList.Count(systest::UpperA(path)), 10u);
  EXPECT_TRUE(test::IsFile(path));
}

TEST_F(ProcessTest, CleanModeTerminatesCleansAndReportsOnce) {
  const std::string path = Place("clean me\\infected.exe", true);
  systest::CStagedValues values;
  const std::string run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  ASSERT_TRUE(values.Set(HKEY_CURRENT_USER, run, systest::UniqueToken("skrun"), path));
  CDummyProcess dummy(path);
  ASSERT_TRUE(dummy.Started());
  g_nScanMode = 1;
  cleaner.RunMemoryCheck(9);
  EXPECT_EQ(dummy.WaitExitCode(), 1u);
  ASSERT_EQ(view.rows.size(), 1u);
  EXPECT_EQ(RowsFor(path), 1u);
  EXPECT_EQ(view.rows[0].cells[2], "清除病毒");
  EXPECT_EQ(g_nVirusCount, 1);
  EXPECT_EQ(g_nCleanCount, 1);
  EXPECT_EQ(view.counts[ECounter::kCleaned], 1);
  EXPECT_EQ(calls.waits, std::vector<DWORD>{200});
  EXPECT_TRUE(calls.started.empty());
  EXPECT_TRUE(test::IsFolder(path)) << "the image is replaced by a folder";
  EXPECT_TRUE(values.Deleted(0)) << "its auto-start value is removed";
}

TEST(SystemShell, OnlyAProgramOfTheWindowsFolderIsEverTheShell) {
  const char* kWindows = "C:\\WINDOWS";
  const struct {
    const char* value;
    const char* expected;
  } cases[] = {
      {"explorer.exe", "C:\\WINDOWS\\explorer.exe"},
      {"Explorer.exe /desktop", "C:\\WINDOWS\\Explorer.exe"},
      {"\"C:\\Windows\\explorer.exe\" -x", "C:\\WINDOWS\\explorer.exe"},
      {"c:\\windows\\shell2.exe", "C:\\WINDOWS\\shell2.exe"},
      {"explorer.exe, other.exe", "C:\\WINDOWS\\explorer.exe"},
      // Never a program outside the folder, named or reached through relative parts.
      {"C:\\Users\\u\\x\\EXPLORER.EXE", "C:\\WINDOWS\\explorer.exe"},
      {"\"C:\\Users\\u x\\EXPLORER.EXE\"", "C:\\WINDOWS\\explorer.exe"},
      {"C:\\WINDOWS\\..\\Users\\u\\explorer.exe", "C:\\WINDOWS\\explorer.exe"},
      {"..\\x.exe", "C:\\WINDOWS\\explorer.exe"},
      {"C:\\WINDOWS\\system32\\x.exe", "C:\\WINDOWS\\explorer.exe"},
      {"\\\\server\\share\\explorer.exe", "C:\\WINDOWS\\explorer.exe"},
      {"D:x.exe", "C:\\WINDOWS\\explorer.exe"},
      {"x.exe:stream", "C:\\WINDOWS\\explorer.exe"},
      {"*.exe", "C:\\WINDOWS\\explorer.exe"},
      {"cmd.bat", "C:\\WINDOWS\\explorer.exe"},
      {"\"unterminated.exe", "C:\\WINDOWS\\explorer.exe"},
      {"", "C:\\WINDOWS\\explorer.exe"},
      {".exe", "C:\\WINDOWS\\explorer.exe"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SystemShellPathA(c.value, kWindows), c.expected) << c.value;
  EXPECT_EQ(SystemShellPathA("explorer.exe", "C:\\WINDOWS\\"), "C:\\WINDOWS\\explorer.exe");
  EXPECT_EQ(SystemShellPathA("explorer.exe", ""), "") << "no Windows folder, no shell";
  // The machine's own value ends in its Windows folder as well.
  char windows[MAX_PATH];
  const UINT n = ::GetSystemWindowsDirectoryA(windows, MAX_PATH);
  ASSERT_GT(n, 0u);
  const std::string shell = SystemShellPathA();
  EXPECT_EQ(::lstrcmpiA(shell.substr(0, n + 1).c_str(), (std::string(windows) + "\\").c_str()), 0) << shell;
}

// The process ids that EnumProcesses hands out while a test replaces it.
std::vector<DWORD> g_listedIds;
BOOL WINAPI ListedProcesses(DWORD* ids, DWORD cb, DWORD* cbNeeded) {
  const DWORD n = std::min<DWORD>(static_cast<DWORD>(g_listedIds.size()), cb / sizeof(DWORD));
  std::copy(g_listedIds.begin(), g_listedIds.begin() + n, ids);
  *cbNeeded = n * sizeof(DWORD);
  return TRUE;
}

TEST_F(ProcessTest, AnEndedInfectedExplorerIsNeverStartedAgainOnlyTheSystemShellIs) {
  // A user's program named EXPLORER.EXE, held open sharing reading only, so that it can be
  // examined but not moved: the clean ends it, cannot remove it, and never starts it again.
  const std::string path = Place("u\\x\\EXPLORER.EXE", true);
  test::CFileHolder holder(path, true);
  ASSERT_TRUE(holder.Holding());
  CDummyProcess explorer(path);
  ASSERT_TRUE(explorer.Started());
  // The passes see the user's program alone; once it has ended, no shell runs.
  g_listedIds = {explorer.Id()};
  calls.replacements["EnumProcesses"] = AsProc(&ListedProcesses);
  g_nScanMode = 1;
  cleaner.RunMemoryCheck(9);
  EXPECT_EQ(explorer.WaitExitCode(), 1u);
  EXPECT_EQ(RowsFor(path), 1u);
  EXPECT_TRUE(test::IsFile(path)) << "held: it stays";
  // The system's shell, once for the run, however many passes; never the matched path.
  EXPECT_EQ(calls.started, std::vector<std::string>{SystemShellPathA()});
  // A second run that ends no shell starts none.
  calls.started.clear();
  cleaner.RunMemoryCheck(9);
  EXPECT_TRUE(calls.started.empty());
}

TEST_F(ProcessTest, NoShellIsStartedWhileOneRuns) {
  const std::string path = Place("v\\EXPLORER.EXE", true);
  const std::string running = Place("copy\\WINDOWS\\explorer.exe", false);
  CDummyProcess infected(path), shell(running);
  ASSERT_TRUE(infected.Started() && shell.Started());
  g_listedIds = {infected.Id(), shell.Id()};
  calls.replacements["EnumProcesses"] = AsProc(&ListedProcesses);
  g_nScanMode = 1;
  cleaner.RunMemoryCheck(9);
  EXPECT_EQ(infected.WaitExitCode(), 1u);
  EXPECT_TRUE(shell.Running());
  EXPECT_TRUE(calls.started.empty()) << "a shell still runs";
}

TEST_F(ProcessTest, CleanModeEndsAnExplorerOutsideTheWindowsFolders) {
  const std::string outside = Place("EXPLORER.EXE", false);
  const std::string inside = Place("copy\\WINDOWS\\explorer.exe", false);
  CDummyProcess stray(outside), kept(inside);
  ASSERT_TRUE(stray.Started() && kept.Started());
  cleaner.CheckProcesses();
  EXPECT_TRUE(stray.Running()) << "scan mode ends nothing";
  g_nScanMode = 1;
  cleaner.CheckProcesses();
  EXPECT_EQ(stray.WaitExitCode(), 1u);
  EXPECT_TRUE(kept.Running());
  EXPECT_TRUE(view.rows.empty());
  EXPECT_TRUE(calls.started.empty());
  EXPECT_TRUE(calls.waits.empty());
  EXPECT_TRUE(test::IsFile(outside)) << "a clean image is not touched";
}

TEST_F(ProcessTest, InfectedSystemImageIsCleanedButNotEnded) {
  const std::string path = Place("sys\\LSASS.EXE", true);
  CDummyProcess lsass(path);
  ASSERT_TRUE(lsass.Started());
  CFindingView findings(view);
  CScanRun findingRun(findings, &registry);
  CSystemCleaner check(findingRun, processList, calls);
  g_nScanMode = 1;
  check.CheckProcesses();
  EXPECT_TRUE(lsass.Running());
  EXPECT_TRUE(calls.waits.empty());
  ASSERT_EQ(RowsFor(path), 1u);
  ASSERT_EQ(findings.findings.size(), 1u);
  // The running image cannot be deleted: it is moved out of its folder, a folder takes its
  // name, and it waits in the volume's pending folder, the only name given to the restart.
  EXPECT_TRUE(test::IsFolder(path));
  EXPECT_EQ(g_bNeedReboot, 1);
  EXPECT_FALSE(test::RestartListNamesInside(dir.Path())) << test::RestartList();
  EXPECT_TRUE(test::RestartListNamesInside(dir.Path().substr(0, 3) + pf::kPendingFolderName + "\\"));
  const int32_t code = findings.findings[0].code;
  EXPECT_EQ(code, kCodeRestart);
  EXPECT_EQ(view.rows[0].cells[2], test::Utf8(ResultText(code)));
  EXPECT_EQ(g_nCleanCount, 0);
  check.CheckProcesses();
  EXPECT_EQ(RowsFor(path), 1u) << "nothing infected is left at its name";
  EXPECT_TRUE(lsass.Running());
}

// A view that raises the stop flag as a result is shown, as a stop pressed meanwhile.
class CStoppingView final : public CForwardingView {
 public:
  using CForwardingView::CForwardingView;
  bool ShowResult(const CResult& result) override {
    g_bStop = 1;
    return m_inner.ShowResult(result);
  }
};

TEST_F(ProcessTest, StopDuringARowEndsThePassBeforeTheCountsAdvance) {
  const std::string path = Place("stop\\a.exe", true);
  CDummyProcess first(path), second(path);
  CStoppingView stopping(view);
  CScanRun stoppingRun(stopping);
  CSystemCleaner stoppable(stoppingRun, processList, calls);
  g_nScanMode = 1;
  stoppable.CheckProcesses();
  ASSERT_EQ(view.rows.size(), 1u) << "the second infected process is not reached";
  // The second process still runs the image, so the first one's clean can only schedule it.
  EXPECT_EQ(view.rows[0].cells[2], "发现病毒,重启后清除");
  EXPECT_TRUE(view.rows[0].bVisible);
  EXPECT_EQ(g_nCleanCount, 0) << "a removal at the next restart is not counted as cleaned";
  EXPECT_EQ(g_bNeedReboot, 1);
  EXPECT_EQ(g_nListRow, 0);
  EXPECT_EQ(g_nVirusCount, 0);
  // With the flag still set the file check reports nothing, so no later pass adds rows.
  stoppable.CheckProcesses();
  EXPECT_EQ(view.rows.size(), 1u);
  EXPECT_TRUE(second.Running());
}

TEST_F(ProcessTest, TerminateProcessEntryChecksWhatItEnds) {
  const std::string path = Place("term\\a.exe", false);
  const std::string other = Place("term\\b.exe", false);
  CDummyProcess a(path), b(other);
  CProcessArray table;
  BuildProcessTable(table);
  const CProcessInfo* entryA = FindEntry(table, a.Id());
  ASSERT_NE(entryA, nullptr);

  // The id of a now names another image: nothing is ended.
  CProcessInfo reused = *entryA;
  reused.m_dwProcessId = b.Id();
  EXPECT_FALSE(cleaner.TerminateProcessEntry(reused));
  EXPECT_TRUE(b.Running());

  EXPECT_TRUE(cleaner.TerminateProcessEntry(*entryA));
  EXPECT_EQ(a.WaitExitCode(), 1u);

  // A process that cannot be opened any more, without a window: a failure, not a success.
  EXPECT_FALSE(cleaner.TerminateProcessEntry(*entryA));
}

TEST_F(ProcessTest, UnopenableProcessWithAWindowIsAskedToClose) {
  static bool s_bClosed = false;
  WNDCLASSA wc{};
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) CALLBACK -> LRESULT {
    if (m == WM_CLOSE)
      s_bClosed = true;
    return ::DefWindowProcA(h, m, w, l);
  };
  wc.hInstance = ::GetModuleHandleA(nullptr);
  wc.lpszClassName = "SkCloseProbe";
  ::RegisterClassA(&wc);
  HWND hwnd = ::CreateWindowA("SkCloseProbe", "", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(hwnd, nullptr);
  CProcessInfo gone;
  gone.m_dwProcessId = 0x7FFFFFF0;
  gone.m_hWnd = hwnd;
  EXPECT_TRUE(cleaner.TerminateProcessEntry(gone));
  MSG msg;
  while (::PeekMessageA(&msg, hwnd, 0, 0, PM_REMOVE))
    ::DispatchMessageA(&msg);
  EXPECT_TRUE(s_bClosed);
  ::DestroyWindow(hwnd);
}

TEST(UpperAsciiTest, FoldsAsciiLettersAndLeavesDoubleByteCharactersAsTheyAre) {
  ASSERT_EQ(::GetACP(), 936u);
  const struct {
    const char* name;
    const char* text;
    const char* expected;
  } kCases[] = {
      {"plain ASCII", "c:\\winnt\\system32\\abc.exe", "C:\\WINNT\\SYSTEM32\\ABC.EXE"},
      {"full-width a", "c:\\\xA3\xE1\\a.exe", "C:\\\xA3\xE1\\A.EXE"},
      {"Greek alpha", "c:\\\xA6\xC1x.exe", "C:\\\xA6\xC1X.EXE"},
      {"Cyrillic a", "c:\\\xA7\xD1x.exe", "C:\\\xA7\xD1X.EXE"},
      {"a trail byte that is a small letter", "c:\\\x81\x61z.exe", "C:\\\x81\x61Z.EXE"},
      {"a trail byte that is a capital letter", "c:\\\x81\x41z.exe", "C:\\\x81\x41Z.EXE"},
      {"a lead byte cut off at the end", "ab\x81", "AB\x81"},
      {"empty", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    UpperAsciiA(text.data());
    EXPECT_EQ(text, c.expected);
  }
}

TEST_F(ProcessTest, FullWidthLettersInTheImagePathKeepItsRunValueMatched) {
  // "\xA3\xE1" is a full-width small a: upper-casing it would name another file, which
  // no auto-start value holds.
  const std::string path = Place("wide\\\xA3\xE1infected.exe", true);
  systest::CStagedValues values;
  const std::string runKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  ASSERT_TRUE(values.Set(HKEY_CURRENT_USER, runKey, systest::UniqueToken("skwide"), path));
  CDummyProcess dummy(path);
  ASSERT_TRUE(dummy.Started());
  g_nScanMode = 1;
  cleaner.CheckProcesses();
  EXPECT_EQ(dummy.WaitExitCode(), 1u);
  std::string upper = path;
  UpperAsciiA(upper.data());
  ASSERT_NE(upper.find("\\WIDE\\\xA3\xE1INFECTED.EXE"), std::string::npos) << upper;
  EXPECT_EQ(processList.Count(upper), 1u);
  ASSERT_EQ(view.rows.size(), 1u);
  EXPECT_EQ(view.rows[0].cells[0], systest::MemoryCheckTextA() + upper);
  EXPECT_TRUE(values.Deleted(0)) << "its auto-start value is removed";
  EXPECT_TRUE(test::IsFolder(path));
}

// Ends the listed process after the table has read it, as a process that ends on its own
// between the listing and the termination does; the check then cannot end it.
DWORD g_dwEndAfterListing = 0;
HANDLE g_hEndAfterListing = nullptr;
DWORD WINAPI EndingBaseName(HANDLE process, HMODULE module, char* name, DWORD cch) {
  const DWORD n = ::K32GetModuleBaseNameA(process, module, name, cch);
  if (::GetProcessId(process) == g_dwEndAfterListing) {
    ::TerminateProcess(g_hEndAfterListing, 7);
    ::WaitForSingleObject(g_hEndAfterListing, 10000);
  }
  return n;
}

TEST_F(ProcessTest, InfectedProcessThatCannotBeEndedIsStillCleanedAndReported) {
  const std::string path = Place("gone\\infected.exe", true);
  systest::CStagedValues values;
  const std::string runKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  ASSERT_TRUE(values.Set(HKEY_CURRENT_USER, runKey, systest::UniqueToken("skgone"), path));
  CDummyProcess dummy(path);
  ASSERT_TRUE(dummy.Started());
  g_dwEndAfterListing = dummy.Id();
  g_hEndAfterListing = dummy.Handle();
  calls.replacements["GetModuleBaseNameA"] = AsProc(&EndingBaseName);
  CFindingView findings(view);
  CScanRun findingRun(findings, &registry);
  CSystemCleaner check(findingRun, processList, calls);
  g_nScanMode = 1;
  check.CheckProcesses();
  EXPECT_EQ(dummy.WaitExitCode(), 7u) << "ended by the test, not by the check";
  EXPECT_TRUE(calls.waits.empty()) << "no termination, no wait for one";
  ASSERT_EQ(RowsFor(path), 1u);
  ASSERT_EQ(findings.findings.size(), 1u);
  EXPECT_EQ(findings.findings[0].code, kCodeCleaned);
  EXPECT_EQ(view.rows[0].cells[2], "清除病毒");
  EXPECT_EQ(g_nVirusCount, 1);
  EXPECT_EQ(g_nCleanCount, 1);
  EXPECT_TRUE(test::IsFolder(path)) << "the image is cleaned";
  EXPECT_TRUE(values.Deleted(0));
}

TEST_F(ProcessTest, ProcessResultsCarryTheIdAndTheImageAsTheSystemGivesIt) {
  const std::string path = Place("console view\\infected.exe", true);
  CDummyProcess dummy(path);
  ASSERT_TRUE(dummy.Started());
  CFindingView findings(view);
  CScanRun findingRun(findings, &registry);
  CSystemCleaner check(findingRun, processList, calls);
  check.RunMemoryCheck(10);
  ASSERT_EQ(findings.findings.size(), 10u) << "once per pass";
  for (const ProcessFinding& f : findings.findings) {
    EXPECT_EQ(f.pid, dummy.Id());
    EXPECT_EQ(::lstrcmpiA(f.imagePath.c_str(), path.c_str()), 0) << f.imagePath;
    EXPECT_NE(f.imagePath, systest::UpperA(path)) << "the image path as the system gives it";
    EXPECT_EQ(f.family, "ransom.wanacry.a");
    EXPECT_EQ(f.code, kCodeFound);
  }
  // The window's rows of the same results list the upper-cased image.
  ASSERT_EQ(view.rows.size(), 10u);
  for (const test::RecordedRow& row : view.rows) {
    EXPECT_EQ(row.cells[0], systest::MemoryCheckTextA() + systest::UpperA(path));
    EXPECT_EQ(row.cells[2], "发现病毒");
  }
  EXPECT_EQ(g_nVirusCount, 10);
  EXPECT_EQ(g_nListRow, 10);
  EXPECT_EQ(g_nCleanCount, 0);

  g_nScanMode = 1;
  findings.findings.clear();
  check.RunMemoryCheck(9);
  EXPECT_EQ(dummy.WaitExitCode(), 1u);
  ASSERT_EQ(findings.findings.size(), 1u);
  EXPECT_EQ(findings.findings[0].pid, dummy.Id());
  EXPECT_EQ(findings.findings[0].code, kCodeCleaned);
  ASSERT_EQ(view.rows.size(), 11u);
  EXPECT_EQ(view.rows[10].cells[2], "清除病毒");
  EXPECT_EQ(g_nVirusCount, 11);
  EXPECT_EQ(g_nCleanCount, 1);
  EXPECT_EQ(view.counts[ECounter::kCleaned], 1);
}

// The 95 family's snapshot, which Wine does not give: entries with full image paths.
std::vector<std::pair<DWORD, std::string>> g_snapshot;
std::size_t g_nNextEntry = 0;
HANDLE g_hSnapshot = nullptr;
bool g_bSizeRight = true;
HANDLE WINAPI FakeCreateSnapshot(DWORD flags, DWORD pid) {
  g_bSizeRight = g_bSizeRight && flags == TH32CS_SNAPPROCESS && pid == 0;
  g_hSnapshot = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  return g_hSnapshot;
}
BOOL WINAPI FakeNext(HANDLE, PROCESSENTRY32* entry) {
  g_bSizeRight = g_bSizeRight && entry->dwSize == sizeof(PROCESSENTRY32);
  if (g_nNextEntry >= g_snapshot.size())
    return FALSE;
  entry->th32ProcessID = g_snapshot[g_nNextEntry].first;
  std::strcpy(entry->szExeFile, g_snapshot[g_nNextEntry].second.c_str());
  ++g_nNextEntry;
  return TRUE;
}
BOOL WINAPI FakeFirst(HANDLE h, PROCESSENTRY32* entry) {
  g_nNextEntry = 0;
  return FakeNext(h, entry);
}

class Win9xTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    calls.nPlatformId = 1;
    calls.replacements["CreateToolhelp32Snapshot"] = AsProc(&FakeCreateSnapshot);
    calls.replacements["Process32First"] = AsProc(&FakeFirst);
    calls.replacements["Process32Next"] = AsProc(&FakeNext);
    g_snapshot.clear();
    g_bSizeRight = true;
  }
  bool SnapshotClosed() const {
    DWORD flags = 0;
    return !::GetHandleInformation(g_hSnapshot, &flags);
  }
};

TEST_F(Win9xTest, ScanModeRowsReadWin32Xorala) {
  const std::string path = Place("w9x\\infected.exe", true);
  CDummyProcess dummy(path);
  g_snapshot = {{dummy.Id(), path}, {4, "C:\\WINDOWS\\SYSTEM\\KERNEL32.DLL"}};
  cleaner.RunMemoryCheck(2);
  EXPECT_TRUE(SnapshotClosed());
  EXPECT_TRUE(g_bSizeRight);
  ASSERT_EQ(view.rows.size(), 2u);
  EXPECT_EQ(view.rows[0].cells[0], systest::MemoryCheckTextA());
  EXPECT_EQ(view.rows[0].cells[1], "win32.xorala");
  EXPECT_EQ(view.rows[0].cells[2], "发现病毒");
  EXPECT_EQ(processList.Count(path), 2u) << "the name exactly as the snapshot gives it";
  EXPECT_EQ(g_bCheckRunValues, 0);
  EXPECT_TRUE(dummy.Running());
  EXPECT_EQ(calls.nLoads, 2) << "kernel32.dll loaded for each pass";
  EXPECT_EQ(calls.nFrees, 2);
  EXPECT_EQ(cleaner.Toolhelp().Module(), nullptr);
}

TEST_F(Win9xTest, CleanModeEndsInfectedProcessesButNotExplorer) {
  const std::string path = Place("w9x\\infected.exe", true);
  const std::string explorerPath = Place("w9x\\explorer.exe", true);
  CDummyProcess dummy(path), explorer(explorerPath);
  g_snapshot = {{dummy.Id(), path}, {explorer.Id(), explorerPath}};
  g_nScanMode = 1;
  cleaner.CheckProcesses();
  EXPECT_EQ(dummy.WaitExitCode(), static_cast<DWORD>(-1));
  EXPECT_TRUE(explorer.Running());
  ASSERT_EQ(view.rows.size(), 1u);
  EXPECT_EQ(view.rows[0].cells[2], "清除病毒");
  EXPECT_EQ(g_nCleanCount, 1);
  EXPECT_TRUE(test::IsFolder(path));
  EXPECT_TRUE(test::IsFile(explorerPath));
}

TEST_F(Win9xTest, CleanModeCleansAndReportsTheImageOfAProcessThatCannotBeEnded) {
  const std::string path = Place("w9x\\gone.exe", true);
  constexpr DWORD kNoSuchProcess = 0x7FFFFFF0;
  g_snapshot = {{kNoSuchProcess, path}};
  CFindingView findings(view);
  CScanRun findingRun(findings, &registry);
  CSystemCleaner check(findingRun, processList, calls);
  g_nScanMode = 1;
  check.CheckProcesses();
  ASSERT_EQ(findings.findings.size(), 1u);
  EXPECT_EQ(findings.findings[0].pid, kNoSuchProcess);
  EXPECT_EQ(findings.findings[0].imagePath, path) << "the name exactly as the snapshot gives it";
  EXPECT_EQ(findings.findings[0].family, "win32.xorala");
  EXPECT_EQ(findings.findings[0].code, kCodeCleaned);
  ASSERT_EQ(view.rows.size(), 1u);
  EXPECT_EQ(view.rows[0].cells[0], systest::MemoryCheckTextA());
  EXPECT_EQ(view.rows[0].cells[2], "清除病毒");
  EXPECT_EQ(g_nCleanCount, 1);
  EXPECT_TRUE(test::IsFolder(path));
}

TEST_F(ProcessTest, RowLockWaitKeepsServingTheWorkersMessages) {
  HWND hwnd = ::CreateWindowA("STATIC", "", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  std::atomic<bool> bHolding{false};
  LRESULT sent = 0;
  std::thread worker([&] {
    std::lock_guard<std::recursive_mutex> hold(g_rowLock);
    bHolding = true;
    ::Sleep(100);
    DWORD_PTR result = 0;
    // As the dialog's view does for every row of the worker.
    sent = ::SendMessageTimeoutA(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_BLOCK, 10000, &result);
  });
  while (!bHolding)
    ::Sleep(1);
  { CRowLockPump hold; }
  worker.join();
  EXPECT_NE(sent, 0) << "the worker's message was served while waiting for the lock";
  ::DestroyWindow(hwnd);
}

TEST_F(ProcessTest, ScanStepsCheckTheRunTargetsOnlyAfterAFinding) {
  const std::string target = dir.Write("taskman.exe", samples::MakeSignatureImage(2));
  systest::CStagedValues values;
  ASSERT_TRUE(values.Set(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "TASKMAN", target));
  cleaner.RunCommandSteps(0);
  EXPECT_TRUE(view.rows.empty()) << "no infected process, no look at the run values";

  const std::string path = Place("steps\\infected.exe", true);
  CDummyProcess dummy(path);
  ResetRunState(0);
  cleaner.RunCommandSteps(0);
  EXPECT_EQ(RowsFor(path), 10u);
  ASSERT_EQ(view.rows.size(), 11u);
  EXPECT_EQ(view.rows[10].cells[0], target);
}

TEST_F(ProcessTest, ConsoleCleanRunsTheMemoryCheckAndTheSystemCleanup) {
  const std::string path = Place("console\\infected.exe", true);
  CDummyProcess dummy(path);
  systest::CStagedValues values;
  const std::string runKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  ASSERT_TRUE(values.Set(HKEY_LOCAL_MACHINE, runKey, "AVServe", "C:\\avserve.exe"));
  pf::ScopedService manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  ASSERT_TRUE(manager);
  const std::string binary = "\"" + systest::ProgramFolder() + "sk-test-service.exe\" quick";
  pf::ScopedService service(::CreateServiceA(manager.get(), "RpcTftpd", "RpcTftpd", SERVICE_ALL_ACCESS,
                                             SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                             binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(service) << ::GetLastError();
  ASSERT_TRUE(::StartServiceA(service.get(), 0, nullptr));
  SERVICE_STATUS status{};
  for (int i = 0; i < 100 && ::QueryServiceStatus(service.get(), &status) && status.dwCurrentState != SERVICE_RUNNING;
       ++i)
    ::Sleep(50);
  ASSERT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));

  service.reset(); // a service is removed once no handle to it is open
  const std::string empty = dir.MakeFolder("walk");
  std::string out;
  const int code =
      test::RunCapture("\"" + systest::ProgramFolder() + "sweepkit-scan.exe\" --clean \"" + empty + "\"", out);
  EXPECT_EQ(code, 1) << out;
  for (std::size_t at; (at = out.find("\r\n")) != std::string::npos;)
    out.erase(at, 1);
  EXPECT_EQ(dummy.WaitExitCode(), 1u);
  EXPECT_TRUE(test::IsFolder(path));
  EXPECT_TRUE(values.Deleted(0));
  EXPECT_NE(out.find("Stopping RpcTftpd.\nRpcTftpd stopped.\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("RpcPatch"), std::string::npos) << out;
  pf::ScopedService gone(::OpenServiceA(manager.get(), "RpcTftpd", SERVICE_ALL_ACCESS));
  EXPECT_FALSE(gone);
  if (gone)
    ::DeleteService(gone.get());
}

} // namespace
} // namespace sk
