// The console scanner's wide mode on the real Win32 calls: every name (Korean, emoji,
// straße, Greek, inside a Korean-named folder) and paths past the 8-bit limit are walked,
// examined and cleaned, with UTF-8 paths inside the core. The portable engine, walk and
// disposal tests of this suite run in the same mode.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/scoped.h"
#include "removal/scan/parallel_walk.h"
#include "removal/scan/run_state.h"
#include "removal/scan/scan_run.h"
#include "removal/scan/texts.h"
#include "tests/win32/core/win32_support.h"
#include "tests/common/run_fixture.h"
#include "tests/common/test_support.h"

namespace sk {
namespace {

// Every test of this program runs with wide paths, set before the first one starts.
class CWidePaths : public ::testing::Environment {
 public:
  void SetUp() override { pf::UseUtf8WidePaths(); }
};
const auto* const g_pWide = ::testing::AddGlobalTestEnvironment(new CWidePaths);

std::wstring Wide(const std::string& utf8) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
  if (n > 1)
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), n);
  return L"\\\\?\\" + out;
}

// Written through the platform layer, which takes UTF-8 in this mode.
void WriteFile(const std::string& path, const samples::Bytes& bytes) {
  pf::CStream out;
  ASSERT_TRUE(out.Open(path.c_str(), pf::CStream::EMode::kWriteCreate)) << path;
  ASSERT_TRUE(out.Write(bytes.data(), bytes.size())) << path;
}

// Removes what the tests made under a folder, long paths included.
void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  HANDLE h = ::FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..")
        continue;
      const std::wstring path = folder + L"\\" + name;
      ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        ::DeleteFileW(path.c_str());
      }
    } while (::FindNextFileW(h, &data));
    ::FindClose(h);
  }
  ::RemoveDirectoryW(folder.c_str());
}

class WideTest : public test::CRunTest<0> {
 protected:
  void TearDown() override {
    RemoveTree(Wide(root));
    test::CRunTest<0>::TearDown();
  }
  std::string Folder(const std::string& relative) {
    std::string path = root;
    std::size_t start = 0;
    for (;;) {
      const std::size_t slash = relative.find('\\', start);
      path = root + "\\" + relative.substr(0, slash);
      pf::CreateDirectoryA(path.c_str());
      if (slash == std::string::npos)
        return path;
      start = slash + 1;
    }
  }
  std::vector<std::string> RowPaths() const {
    std::vector<std::string> out;
    for (const auto& r : view.rows)
      out.push_back(r.cells[0]);
    std::sort(out.begin(), out.end());
    return out;
  }

  // A folder of its own, so that the names below are the only ones in it.
  std::string root = [this] {
    const std::string path = dir.Sub("wide");
    pf::CreateDirectoryA(path.c_str());
    return path;
  }();
};

TEST_F(WideTest, EveryNameIsWalkedExaminedAndCleaned) {
  const std::vector<std::string> names = {
      "보고서.exe",           // Korean
      "\xF0\x9F\x98\x80.exe", // an emoji outside the basic plane
      "straße.exe",
      "Ελληνικά.dll",
      "한국어폴더\\내부 파일.exe", // inside a Korean-named folder
  };
  std::vector<std::string> infected;
  Folder("한국어폴더");
  for (const auto& name : names) {
    infected.push_back(root + "\\" + name);
    WriteFile(infected.back(), samples::MakeSignatureImage(2));
  }
  const std::string clean = root + "\\깨끗한 문서.txt";
  WriteFile(clean, {'o', 'k'});
  std::sort(infected.begin(), infected.end());

  for (int mode = 0; mode <= 1; ++mode) {
    SCOPED_TRACE(mode);
    ResetRunState(mode);
    view.rows.clear();
    run.ScanDirectory(root, mode);
    EXPECT_EQ(RowPaths(), infected);
    EXPECT_EQ(g_nFileCount, 6);
    EXPECT_EQ(g_nCleanCount, mode == 1 ? 5 : 0);
    for (const auto& row : view.rows)
      EXPECT_EQ(row.cells[2], test::Utf8(mode == 1 ? kResultCleaned : kResultFound));
    for (const auto& path : infected)
      EXPECT_EQ(test::IsFolder(path), mode == 1) << path;
    EXPECT_TRUE(test::IsFile(clean));
    EXPECT_TRUE(view.errors.empty());
  }
}

TEST_F(WideTest, PathsLongerThanTheEightBitLimitAreReached) {
  std::string relative;
  while (root.size() + relative.size() < 320)
    relative += (relative.empty() ? "" : "\\") + std::string(60, 'L');
  const std::string folder = Folder(relative);
  const std::string path = folder + "\\긴 경로.exe";
  ASSERT_GT(path.size(), 300u);
  WriteFile(path, samples::MakeSignatureImage(4));

  // Given as a single file as well as reached by the walk.
  for (int mode = 0; mode <= 1; ++mode) {
    SCOPED_TRACE(mode);
    const CWalkTotals totals = WalkRoots({mode == 0 ? path : root}, mode, 1, view, nullptr, nullptr, true);
    EXPECT_EQ(totals.nFiles, 1);
    EXPECT_EQ(totals.nFound, 1);
    EXPECT_EQ(totals.nCleaned, mode);
  }
  EXPECT_EQ(RowPaths(), (std::vector<std::string>{path, path}));
  EXPECT_TRUE(test::IsFolder(path));
  EXPECT_TRUE(view.errors.empty());
}

TEST_F(WideTest, AHeldFileWithANameOfAnyScriptIsNotRemovedAndNothingWaitsForTheRestart) {
  // Held open with reading shared, the file stays as it is; no copy is made beside it, and
  // no name in its folder is given to the restart.
  struct Case {
    const char* name;
    const char* replacement;
  } const cases[] = {
      {"그림파일", "그ZOQ"},
      {"αβγ.δεζ", "αβγ.ZOQ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root + "\\" + c.name;
    WriteFile(path, samples::MakeSignatureImage(2));
    pf::ScopedFile holder(
        ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder.valid());
    ResetRunState(1);
    EXPECT_EQ(run.ScanFile(path.c_str(), 1), kCodeNotRemoved);
    EXPECT_EQ(g_bNeedReboot, 0);
    EXPECT_TRUE(test::IsFile(path));
    EXPECT_FALSE(test::IsFile(root + "\\" + c.replacement) || test::IsFolder(root + "\\" + c.replacement));
    EXPECT_FALSE(test::RestartListNamesInside(root));
  }
}

} // namespace
} // namespace sk

namespace sk {
namespace {

TEST(PathToAnsiTest, OnlyCharactersWithAFormOfTheirOwnConvert) {
  // The registry scan looks for a file's values by its ANSI path: a look-alike character
  // would make it look for another file's values.
  const struct {
    const char* utf8;
    bool bConverts;
    const char* ansi;
  } cases[] = {
      {"C:\\x\\plain.exe", true, "C:\\x\\plain.exe"},
      {"C:\\x\\中文.exe", true, "C:\\x\\\xD6\xD0\xCE\xC4.exe"},
      {"C:\\x\\\xC3\xA0.exe", true, "C:\\x\\\xA8\xA4.exe"}, // à has its own form in code page 936
      {"C:\\x\\\xC3\x80.exe", false, ""},                   // À has none: not "A", not "à"
      {"C:\\x\\\xF0\x9F\x98\x80.exe", false, ""},           // an emoji
  };
  for (const auto& c : cases) {
    std::string ansi = "left over";
    EXPECT_EQ(pf::PathToAnsi(c.utf8, ansi), c.bConverts) << c.utf8;
    EXPECT_EQ(ansi, c.ansi) << c.utf8;
  }
}

} // namespace
} // namespace sk
