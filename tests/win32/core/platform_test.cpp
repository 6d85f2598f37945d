// The Windows side of the scan core on the real Win32 calls: the code page, drive types
// and the all-drives walk, and files that other processes hold open.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "removal/scan/run_state.h"
#include "removal/scan/scan_run.h"
#include "removal/scan/texts.h"
#include "tests/common/run_fixture.h"
#include "tests/common/test_support.h"
#include "tests/win32/core/win32_support.h"

namespace sk {
namespace {

class Win32CoreTest : public test::CRunTest<0> {
 protected:
  bool HasRow(const std::string& path) const {
    for (const auto& r : view.rows)
      if (r.cells[0] == path)
        return true;
    return false;
  }
};

TEST(Win32Environment, AnsiCodePageIs936) { EXPECT_EQ(::GetACP(), 936u); }

TEST_F(Win32CoreTest, AllDrivesWalkCoversOnlyFixedAndRamDisks) {
  // The test prefix stages C: and G: as hard disks, F: as a RAM disk, D: as a CD-ROM, E: as
  // a floppy, and Z: (the whole Linux file system) as a network drive.
  const struct {
    const char* root;
    unsigned type;
  } drives[] = {{"C:\\", 3}, {"D:\\", 5}, {"E:\\", 2}, {"F:\\", 6}, {"G:\\", 3}, {"H:\\", 3}, {"Z:\\", 4}};
  for (const auto& d : drives)
    ASSERT_EQ(pf::GetDriveTypeA(d.root), d.type) << d.root;

  const std::string unique = "sk-drives-" + std::to_string(::GetCurrentProcessId());
  std::vector<std::string> placed;
  for (const char* root : {"D:\\", "E:\\", "F:\\", "G:\\"}) {
    std::string folder = std::string(root) + unique;
    ASSERT_TRUE(pf::CreateDirectoryA(folder.c_str())) << folder;
    std::string file = folder + "\\row2.exe";
    ASSERT_TRUE(samples::WriteBytes(file, samples::MakeSignatureImage(2)));
    placed.push_back(file);
  }
  const std::string onC = dir.Write("on-c.exe", samples::MakeSignatureImage(4));

  g_nScanMode = 0;
  run.m_strPath = kAllDrivesA;
  CScanRun::ScanWorker(nullptr);

  EXPECT_TRUE(HasRow(onC));
  EXPECT_FALSE(HasRow(placed[0])) << "CD-ROM";
  EXPECT_FALSE(HasRow(placed[1])) << "removable";
  EXPECT_TRUE(HasRow(placed[2])) << "RAM disk";
  EXPECT_TRUE(HasRow(placed[3])) << "second hard disk";
  // Drives are walked in order: C: before F: before G:.
  std::vector<char> order;
  for (const auto& r : view.rows) {
    char letter = r.cells[0][0];
    if (order.empty() || order.back() != letter)
      order.push_back(letter);
  }
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  ASSERT_EQ(view.closing.size(), 1u);

  for (const auto& file : placed) {
    pf::DeleteFileA(file.c_str());
    ::RemoveDirectoryA(file.substr(0, file.rfind('\\')).c_str());
  }
}

TEST_F(Win32CoreTest, FileHeldWithoutSharingYieldsMinusOneInBothModes) {
  const std::string path = dir.Write("held.exe", samples::MakeSignatureImage(2));
  test::CFileHolder holder(path, false);
  ASSERT_TRUE(holder.Holding());
  EXPECT_EQ(run.CheckFile(path.c_str(), 0), -1);
  EXPECT_EQ(run.CheckFile(path.c_str(), 1), -1);
  // The walk makes no row for it, says that it could not open it, and changes nothing.
  g_nScanMode = 1;
  run.m_strPath = dir.Path();
  CScanRun::ScanWorker(nullptr);
  EXPECT_TRUE(view.rows.empty());
  EXPECT_EQ(view.errors, std::vector<std::string>{path + " open"});
  holder.Release();
  EXPECT_TRUE(test::IsFile(path));
}

// A holder that starts between the walk's examination of a file and its cleaning.
test::CFileHolder* g_pLateHolder = nullptr;
std::string g_lateHolderPath;

TEST_F(Win32CoreTest, LockedFileRowWhenOnlyThePreCheckCanOpenIt) {
  // The walk's examination reads the file; then another program opens it sharing nothing,
  // so the cleaning cannot open it at all -> "found, not cleaned, in use".
  const std::string path = dir.Write("x.exe", samples::MakeSignatureImage(2));
  g_lateHolderPath = path;
  run.m_pfnBetweenChecks = [](const char* pathA) {
    if (g_lateHolderPath == pathA)
      g_pLateHolder = new test::CFileHolder(pathA, false);
  };
  g_nScanMode = 1;
  run.m_strPath = dir.Path();
  CScanRun::ScanWorker(nullptr);
  run.m_pfnBetweenChecks = nullptr;
  ASSERT_NE(g_pLateHolder, nullptr);
  EXPECT_TRUE(g_pLateHolder->Holding());
  delete g_pLateHolder;
  g_pLateHolder = nullptr;
  ASSERT_EQ(view.rows.size(), 1u);
  EXPECT_EQ(view.rows[0].cells[0], path);
  EXPECT_EQ(view.rows[0].cells[1], "ransom.wanacry.a");
  EXPECT_EQ(view.rows[0].cells[2], test::Utf8(kResultLocked));
  EXPECT_EQ(g_nCleanCount, 0);
  EXPECT_EQ(g_nVirusCount, 1);
  EXPECT_TRUE(test::IsFile(path));
}

TEST_F(Win32CoreTest, EightBitWalkReportsWhatItsPathLimitLeavesOut) {
  // A file whose full path is longer than the 8-bit calls take, made with the wide calls:
  // the window's walk cannot reach it, and says so instead of passing over it in silence.
  const std::string folder = dir.MakeFolder(std::string(200, 'f'));
  const std::string path = folder + "\\" + std::string(80, 'n') + ".exe";
  ASSERT_GT(path.size(), pf::kMaxPathChars);
  const std::wstring wide = L"\\\\?\\" + std::wstring(path.begin(), path.end());
  {
    pf::ScopedFile file(::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(file.valid());
    const samples::Bytes image = samples::MakeSignatureImage(2);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file.get(), image.data(), static_cast<DWORD>(image.size()), &written, nullptr));
  }
  run.ScanDirectory(dir.Path(), 0);
  EXPECT_EQ(view.errors, std::vector<std::string>{path + " too-long"});
  EXPECT_TRUE(view.rows.empty());
  EXPECT_EQ(g_nFileCount, 0);
  ::DeleteFileW(wide.c_str());
}

TEST_F(Win32CoreTest, ConsoleScannerWritesAnsiNamesAsUtf8Json) {
  // "病毒样本.exe" in code page 936, as the system's 8-bit calls name it.
  const std::string name = "\xB2\xA1\xB6\xBE\xD1\xF9\xB1\xBE.exe";
  const std::string path = dir.Write(name, samples::MakeSignatureImage(2));
  ASSERT_TRUE(test::IsFile(path));
  std::string out;
  const std::string exe = "\"" + test::ProgramFolder() + "sweepkit-scan.exe\"";
  EXPECT_EQ(test::RunCapture(exe + " --json \"" + dir.Path() + "\"", out), 1);
  std::string jsonPath;
  for (char c : dir.Path()) {
    if (c == '\\')
      jsonPath += '\\';
    jsonPath += c;
  }
  const std::string row = "{\"record\": \"finding\", \"path\": \"" + jsonPath + "\\\\" + test::Utf8(u"病毒样本.exe") +
                          "\", \"name\": \"ransom.wanacry.a\", \"result\": \"found\", \"code\": 0, ";
  EXPECT_NE(out.find(row), std::string::npos) << out;
  EXPECT_NE(out.find("\"files\": 1, \"found\": 1, \"cleaned\": 0"), std::string::npos) << out;

  EXPECT_EQ(test::RunCapture(exe + " --json \"" + dir.Sub("missing") + "\"", out), 2);
  EXPECT_EQ(test::RunCapture(exe + " --bogus", out), 2);
}

} // namespace
} // namespace sk
