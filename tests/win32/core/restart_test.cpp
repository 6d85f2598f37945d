// Files that cannot go at once: a running image waits in the volume's pending folder for the
// next restart, through the delayed-move list (NT family); the Windows 95 family's form
// writes wininit.ini.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "platform/win32/scoped.h"
#include "removal/scan/run_state.h"
#include "removal/scan/scan_run.h"
#include "removal/scan/texts.h"
#include "tests/common/run_fixture.h"
#include "tests/common/test_support.h"
#include "tests/win32/core/win32_support.h"

namespace sk {
namespace {

std::string WininitPath() {
  char windows[MAX_PATH];
  UINT n = ::GetWindowsDirectoryA(windows, MAX_PATH);
  return std::string(windows, n) + "\\wininit.ini";
}

std::string ReadText(const std::string& path) {
  samples::Bytes bytes;
  test::ReadAll(path, bytes);
  return std::string(bytes.begin(), bytes.end());
}

using RestartTest = test::CRunTest<1>;

TEST_F(RestartTest, ARunningImageWaitsInThePendingFolderAndOnlyThatNameIsRemovedAtTheRestart) {
  // A running program can be renamed but not deleted: it is moved through its handle into
  // the volume's pending folder, and the restart is given that name alone.
  const std::string path = dir.Sub("a/sample.exe");
  ::CreateDirectoryA(dir.Sub("a").c_str(), nullptr);
  ASSERT_TRUE(::CopyFileA((test::ProgramFolder() + "sk-dummy.exe").c_str(), path.c_str(), FALSE));
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  std::string line = "\"" + path + "\"";
  ASSERT_TRUE(
      ::CreateProcessA(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started));
  pf::ScopedHandle process(started.hProcess), thread(started.hThread);
  ::Sleep(300);
  g_nScanMode = 1;
  run.m_strPath = dir.Sub("a");
  CScanRun::ScanWorker(nullptr);
  ::TerminateProcess(process.get(), 0);
  ::WaitForSingleObject(process.get(), 10000);

  EXPECT_TRUE(test::IsFolder(path)) << "a folder keeps its name";
  EXPECT_EQ(g_bNeedReboot, 1);
  ASSERT_EQ(view.closing.size(), 1u);
  EXPECT_EQ(view.closing[0], kClosingRestart);
  ASSERT_EQ(view.rows.size(), 1u);
  EXPECT_EQ(view.rows[0].cells[2], test::Utf8(kResultRestart));
  EXPECT_EQ(g_nCleanCount, 0) << "removed at the restart, not now";
  EXPECT_FALSE(test::RestartListNamesInside(dir.Path())) << test::RestartList();
  const std::string pending = dir.Path().substr(0, 3) + pf::kPendingFolderName + "\\";
  EXPECT_TRUE(test::RestartListNamesInside(pending)) << test::RestartList();
  ASSERT_TRUE(test::RunRestartActions());
  EXPECT_FALSE(test::RestartListNamesInside(pending)) << "the restart removed it";
}

TEST_F(RestartTest, Win9xFormAppendsToWininit) {
  const std::string list = WininitPath();
  ::DeleteFileA(list.c_str());
  g_bWin9x = 1;
  const std::string a = dir.Write("a.exe", samples::MakeSignatureImage(2));
  const std::string b = dir.Write("b.exe", samples::MakeSignatureImage(2));
  ASSERT_TRUE(run.DeleteOnReboot(a.c_str(), 1));
  EXPECT_EQ(ReadText(list), "[rename]\r\nNUL=" + a + "\r\n");
  ASSERT_TRUE(run.DeleteOnReboot(b.c_str(), 0));
  EXPECT_EQ(ReadText(list), "[rename]\r\nNUL=" + a + "\r\n" + b + "=" + dir.Sub("b.ZOQ") + "\r\n");

  // An existing list whose last line has no line break gets the entry joined to it.
  ASSERT_TRUE(samples::WriteBytes(list, {'[', 'x', ']'}));
  ASSERT_TRUE(run.DeleteOnReboot(a.c_str(), 1));
  EXPECT_EQ(ReadText(list), "[x]NUL=" + a + "\r\n");
  ::DeleteFileA(list.c_str());
}

TEST_F(RestartTest, Win9xHeldFileGoesThroughWininitAndTheRestart) {
  const std::string list = WininitPath();
  const std::string bak = list.substr(0, list.size() - 3) + "bak";
  ::DeleteFileA(list.c_str());
  ::DeleteFileA(bak.c_str());
  g_bWin9x = 1;
  const std::string path = dir.Write("w9x/sample.exe", samples::MakeSignatureImage(4));
  {
    test::CFileHolder holder(path, true);
    ASSERT_TRUE(holder.Holding());
    run.m_strPath = dir.Sub("w9x");
    CScanRun::ScanWorker(nullptr);
    EXPECT_EQ(ReadText(list), "[rename]\r\nNUL=" + path + "\r\n");
    ASSERT_EQ(view.closing.size(), 1u);
    EXPECT_EQ(view.closing[0], kClosingRestart);
  }
  ASSERT_TRUE(test::RunRestartActions());
  EXPECT_FALSE(test::IsFile(path));
  EXPECT_FALSE(test::IsFile(list)) << "the list is used up and kept as wininit.bak";
  ::DeleteFileA(bak.c_str());
}

TEST_F(RestartTest, SweepkitScanWithA95FamilyVersionWritesWininit) {
  // The console front end detects the family as the window does: with Wine's per-program
  // version set to Windows 98 it takes the wininit.ini way.
  const std::string exe = dir.Sub("sk-scan-w9x.exe");
  ASSERT_TRUE(::CopyFileA((test::ProgramFolder() + "sweepkit-scan.exe").c_str(), exe.c_str(), FALSE));
  HKEY key;
  const char* sub = "Software\\Wine\\AppDefaults\\sk-scan-w9x.exe";
  ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, sub, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ::RegSetValueExA(key, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>("win98"), 6);
  ::RegCloseKey(key);

  const std::string list = WininitPath();
  ::DeleteFileA(list.c_str());
  const std::string path = dir.Write("scan/sample.exe", samples::MakeSignatureImage(2));
  {
    test::CFileHolder holder(path, true);
    ASSERT_TRUE(holder.Holding());
    EXPECT_EQ(test::RunAndWait("\"" + exe + "\" --clean \"" + dir.Sub("scan") + "\""), 1);
  }
  EXPECT_EQ(ReadText(list), "[rename]\r\nNUL=" + path + "\r\n");
  ::DeleteFileA(list.c_str());
  ::RegDeleteKeyA(HKEY_CURRENT_USER, sub);
}

} // namespace
} // namespace sk
