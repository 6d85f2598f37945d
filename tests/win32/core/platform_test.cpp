// The Windows side of the scan core on the real Win32 calls: the code page, drive types
// and the all-drives walk, and files that other processes hold open.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/scoped.h"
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

// The entries that the window's 8-bit calls cannot reach, made with the wide calls: names
// outside code page 936 (Korean, Thai, a Latin letter that would only have a look-alike),
// a file inside a Korean-named folder, and paths past MAX_PATH.
class EightBitBeyondTest : public Win32CoreTest {
 protected:
  void SetUp() override {
    Win32CoreTest::SetUp();
    m_root = Widen(dir.Path());
    for (const wchar_t* folder : {L"\\odd", L"\\한국", L"\\far"})
      ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + m_root + folder).c_str(), nullptr));
    std::wstring deep = m_root + L"\\far";
    for (int i = 0; i < 3; ++i) {
      deep += L"\\" + std::wstring(100, static_cast<wchar_t>(L'a' + i));
      ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr));
    }
    m_infected = {m_root + L"\\odd\\한글.exe", m_root + L"\\odd\\ไทย.exe", m_root + L"\\odd\\ä.exe",
                  m_root + L"\\한국\\in-nonansi-dir.exe", deep + L"\\" + std::wstring(60, L'n') + L".exe"};
    for (std::size_t i = 0; i < m_infected.size(); ++i)
      ASSERT_NO_FATAL_FAILURE(WriteWide(m_infected[i], samples::MakeSignatureImage(1 + static_cast<int>(i % 4))));
    // Beside them, names the 8-bit calls do take: the look-alike's plain letter and a
    // Chinese name, which keep their 8-bit form.
    ASSERT_NO_FATAL_FAILURE(WriteWide(m_root + L"\\odd\\a.exe", samples::MakeCleanImage()));
    ASSERT_NO_FATAL_FAILURE(WriteWide(m_root + L"\\odd\\病毒.exe", samples::MakeSignatureImage(2)));
    m_ansiInfected = dir.Path() + "\\odd\\\xB2\xA1\xB6\xBE.exe";
  }
  void TearDown() override {
    RemoveWide(L"\\\\?\\" + m_root);
    Win32CoreTest::TearDown();
  }
  static std::wstring Widen(const std::string& ansi) {
    const int n = ::MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 1 ? n - 1 : 0), L'\0');
    if (n > 1)
      ::MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, out.data(), n);
    return out;
  }
  static std::string LongForm(const std::wstring& path) {
    const std::wstring full = L"\\\\?\\" + path;
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, full.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n - 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, full.c_str(), -1, out.data(), n, nullptr, nullptr);
    return out;
  }
  static void WriteWide(const std::wstring& path, const samples::Bytes& bytes) {
    pf::ScopedFile file(::CreateFileW((L"\\\\?\\" + path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(file.valid());
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  }
  static DWORD Attributes(const std::wstring& path) { return ::GetFileAttributesW((L"\\\\?\\" + path).c_str()); }
  static void RemoveWide(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    HANDLE h = ::FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
          continue;
        const std::wstring path = folder + L"\\" + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          RemoveWide(path);
        else
          ::DeleteFileW(path.c_str());
      } while (::FindNextFileW(h, &data));
      ::FindClose(h);
    }
    ::RemoveDirectoryW(folder.c_str());
  }
  std::set<std::string> RowPaths() const {
    std::set<std::string> paths;
    for (const auto& r : view.rows)
      paths.insert(r.cells[0]);
    return paths;
  }
  std::set<std::string> Expected() const {
    std::set<std::string> paths{m_ansiInfected};
    for (const std::wstring& path : m_infected)
      paths.insert(LongForm(path));
    return paths;
  }
  std::wstring m_root;
  std::vector<std::wstring> m_infected;
  std::string m_ansiInfected;
};

TEST_F(EightBitBeyondTest, EveryEntryIsExaminedAndThoseBeyondTheEightBitCallsAreNamedInTheLongForm) {
  ASSERT_GT(m_infected.back().size(), pf::kMaxPathChars);
  run.ScanDirectory(dir.Path(), 0);
  EXPECT_TRUE(view.errors.empty()) << view.errors.front();
  EXPECT_EQ(RowPaths(), Expected());
  EXPECT_EQ(g_nFileCount, 7);
  EXPECT_EQ(g_nVirusCount, 6);
  for (const std::wstring& path : m_infected)
    EXPECT_EQ(Attributes(path) & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST_F(EightBitBeyondTest, CleanTurnsEachIntoAFolderAndLeavesTheLookAlikesPlainLetterAlone) {
  g_nScanMode = 1;
  run.m_strPath = dir.Path();
  CScanRun::ScanWorker(nullptr);
  EXPECT_TRUE(view.errors.empty()) << view.errors.front();
  EXPECT_EQ(RowPaths(), Expected());
  for (const auto& r : view.rows)
    EXPECT_EQ(r.cells[2], test::Utf8(kResultCleaned)) << r.cells[0];
  EXPECT_EQ(g_nCleanCount, 6);
  for (const std::wstring& path : m_infected) {
    const DWORD attributes = Attributes(path);
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(Attributes(path + L".~ak"), INVALID_FILE_ATTRIBUTES);
  }
  EXPECT_EQ(Attributes(m_root + L"\\odd\\a.exe") & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_TRUE(test::IsFolder(m_ansiInfected));
  EXPECT_EQ(view.ClosingCount(), 1u);
}

// The typed root itself may lie beyond the 8-bit calls: the window names it in the long form.
TEST_F(EightBitBeyondTest, ARootInTheLongFormIsWalkedInIt) {
  run.ScanDirectory(LongForm(m_root + L"\\한국"), 0);
  EXPECT_TRUE(view.errors.empty()) << view.errors.front();
  EXPECT_EQ(RowPaths(), std::set<std::string>{LongForm(m_infected[3])});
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
