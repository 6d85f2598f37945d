// Names and folders that only Windows has, on the real Win32 calls: names ending in a dot
// or a space (which the system strips from any path without the long-path prefix), folders
// that lead back to themselves, and how a listing's reparse points are taken. The same
// tests run in the window's 8-bit mode (win32_core) and the console's wide mode (win32_wide).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/listing.h"
#include "platform/win32/scoped.h"
#include "removal/scan/parallel_walk.h"
#include "removal/scan/run_state.h"
#include "removal/scan/scan_run.h"
#include "removal/scan/texts.h"
#include "tests/common/run_fixture.h"
#include "tests/common/test_support.h"
#include "tests/win32/core/win32_support.h"

namespace sk {
namespace {

// The long-path form of a path in the walk's encoding, which reaches every name as it is.
std::wstring Exact(const std::string& path) {
  const UINT cp = pf::PathsAreUtf8() ? CP_UTF8 : CP_ACP;
  const int n = ::MultiByteToWideChar(cp, 0, path.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
  if (n > 1)
    ::MultiByteToWideChar(cp, 0, path.c_str(), -1, out.data(), n);
  return L"\\\\?\\" + out;
}

void WriteExact(const std::string& path, const samples::Bytes& bytes) {
  pf::ScopedFile out(::CreateFileW(Exact(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  ASSERT_TRUE(out.valid()) << path;
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(out.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
}

DWORD ExactAttributes(const std::string& path) { return ::GetFileAttributesW(Exact(path).c_str()); }

// Whether the system's list of restart-time moves names a path (it keeps "\??\" and the
// full path, each name ending in a zero).
bool ScheduledAtRestart(const std::string& path) {
  pf::ScopedKey key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_QUERY_VALUE,
                      key.put()) != ERROR_SUCCESS)
    return false;
  DWORD cb = 0;
  if (::RegQueryValueExW(key.get(), L"PendingFileRenameOperations", nullptr, nullptr, nullptr, &cb) != ERROR_SUCCESS)
    return false;
  std::vector<wchar_t> data(cb / sizeof(wchar_t) + 1);
  if (::RegQueryValueExW(key.get(), L"PendingFileRenameOperations", nullptr, nullptr,
                         reinterpret_cast<BYTE*>(data.data()), &cb) != ERROR_SUCCESS)
    return false;
  const std::wstring list(data.data(), cb / sizeof(wchar_t));
  return list.find(L"\\??\\" + Exact(path).substr(4) + L'\0') != std::wstring::npos;
}

class WindowsNamesTest : public test::CRunTest<0> {
 protected:
  void TearDown() override {
    for (const std::string& path : m_made) {
      ::SetFileAttributesW(Exact(path).c_str(), FILE_ATTRIBUTE_NORMAL);
      if (!::DeleteFileW(Exact(path).c_str()))
        ::RemoveDirectoryW(Exact(path).c_str());
    }
    test::CRunTest<0>::TearDown();
  }
  std::string Made(const std::string& path) {
    m_made.push_back(path);
    return path;
  }
  std::vector<std::string> RowPaths() const {
    std::vector<std::string> out;
    for (const auto& r : view.rows)
      out.push_back(r.cells[0]);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> m_made;
};

TEST_F(WindowsNamesTest, NamesEndingInADotOrASpaceAreExaminedAsThemselves) {
  // An infected "evil.exe " beside a clean "evil.exe", and an infected "tasksche.exe.": a
  // walk that let the system strip the names would open the clean file twice.
  const std::string folder = dir.MakeFolder("names");
  const std::string spaced = Made(folder + "\\evil.exe ");
  const std::string plain = Made(folder + "\\evil.exe");
  const std::string dotted = Made(folder + "\\tasksche.exe.");
  WriteExact(spaced, samples::MakeSignatureImage(2));
  WriteExact(plain, samples::MakeCleanImage());
  WriteExact(dotted, samples::MakeSignatureImage(4));
  // Its deletion, the aside names and the neutralised folders are made beside them.
  for (const char* extra : {"\\evil.exe .~ak", "\\tasksche.exe..~ak"})
    Made(folder + extra);

  const std::vector<std::string> infected = {spaced, dotted};
  for (int mode = 0; mode <= 1; ++mode) {
    SCOPED_TRACE(mode);
    ResetRunState(mode);
    view.rows.clear();
    run.ScanDirectory(folder, mode);
    EXPECT_EQ(RowPaths(), infected);
    EXPECT_EQ(g_nFileCount, 3);
    EXPECT_EQ(g_nCleanCount, 2 * mode);
    EXPECT_TRUE(view.errors.empty()) << view.errors.front();
    for (const auto& row : view.rows)
      EXPECT_EQ(row.cells[2], test::Utf8(mode == 1 ? kResultCleaned : kResultFound));
  }
  // Each infected name is now a folder of its own name; the clean file is untouched.
  for (const std::string& path : infected) {
    const DWORD attributes = ExactAttributes(path);
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) << path;
  }
  samples::Bytes kept;
  ASSERT_TRUE(test::ReadAll(plain, kept));
  EXPECT_EQ(kept, samples::MakeCleanImage());
}

TEST_F(WindowsNamesTest, AHeldNameEndingInASpaceLeavesNothingForTheRestart) {
  // Held open by its owner, who shares only reading, the match cannot be moved: it is not
  // removed, and no name in its folder (its own, the clean "x.exe", a copy's) goes to the
  // restart, where a link put in the folder's place could send the removal elsewhere.
  const std::string folder = dir.MakeFolder("held");
  const std::string spaced = Made(folder + "\\x.exe ");
  const std::string plain = Made(folder + "\\x.exe");
  WriteExact(spaced, samples::MakeSignatureImage(2));
  WriteExact(plain, samples::MakeCleanImage());
  Made(folder + "\\x.eZOQ");
  pf::ScopedFile holder(
      ::CreateFileW(Exact(spaced).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder.valid());
  ResetRunState(1);
  run.ScanDirectory(folder, 1);
  ASSERT_EQ(view.rows.size(), 1u);
  EXPECT_EQ(view.rows[0].cells[0], spaced);
  EXPECT_EQ(view.rows[0].cells[2], test::Utf8(kResultNotRemoved));
  EXPECT_EQ(g_bNeedReboot, 0);
  EXPECT_FALSE(test::RestartListNamesInside(folder));
  EXPECT_FALSE(ScheduledAtRestart(spaced) || ScheduledAtRestart(plain));
  EXPECT_NE(ExactAttributes(spaced), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(ExactAttributes(spaced) & FILE_ATTRIBUTE_DIRECTORY, 0u) << "it stays as it was";
}

TEST_F(WindowsNamesTest, AFolderWithTwoLinksToItselfIsWalkedOnce) {
  // Wine shows a Linux link to a folder as a plain folder: the walk knows it by identity.
  const std::string loop = dir.MakeFolder("loop");
  const std::string sample = Made(loop + "\\in.exe");
  WriteExact(sample, samples::MakeSignatureImage(2));
  test::CLinuxSelfLink a(loop, "a"), b(loop, "b");
  ASSERT_TRUE(a.Valid() && b.Valid());
  ASSERT_TRUE(test::IsFolder(loop + "\\a\\a")) << "the links lead back to the folder";

  for (int nThreads : {1, 3}) {
    SCOPED_TRACE(nThreads);
    test::CRecordingView seen;
    const CWalkTotals totals = WalkRoots({loop}, 0, nThreads, seen, nullptr, nullptr, false);
    EXPECT_EQ(totals.nFiles, 1);
    EXPECT_EQ(totals.nFound, 1);
    std::vector<std::string> skipped = seen.skipped;
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, (std::vector<std::string>{loop + "\\a not-a-file", loop + "\\b not-a-file"}));
    EXPECT_TRUE(seen.errors.empty());
  }
  // The window's own walk ends too.
  run.ScanDirectory(loop, 0);
  EXPECT_EQ(g_nFileCount, 1);
}

TEST_F(WindowsNamesTest, MakingAndRemovingALinuxLinkClosesNoHandleOfTheProcess) {
  // Wine starts a Linux program without giving its handles back: closing what its start
  // left in their place closed one of ours (the system's cached registry root among them).
  std::vector<pf::ScopedHandle> events;
  for (int i = 0; i < 64; ++i) {
    events.emplace_back(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(events.back().valid());
  }
  HKEY key = nullptr;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                            KEY_QUERY_VALUE, &key),
            ERROR_SUCCESS);
  pf::ScopedKey held(key);
  const std::string loop = dir.MakeFolder("links");
  {
    test::CLinuxSelfLink a(loop, "a"), b(loop, "b");
    ASSERT_TRUE(a.Valid() && b.Valid());
  }
  for (const pf::ScopedHandle& event : events) {
    DWORD flags = 0;
    EXPECT_TRUE(::GetHandleInformation(event.get(), &flags)) << event.get();
  }
  DWORD nValues = 0;
  EXPECT_EQ(::RegQueryInfoKeyW(held.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &nValues, nullptr,
                               nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  HKEY again = nullptr;
  EXPECT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                            KEY_QUERY_VALUE, &again),
            ERROR_SUCCESS);
  pf::ScopedKey keepAgain(again);
}

TEST_F(WindowsNamesTest, AMovedAsideFileThatCannotBeDeletedIsRemovedAtTheRestart) {
  // The moved file cannot be deleted (here its read-only bit, which a move keeps; another
  // program's mapping of it does the same on Windows): its folder takes the name, and the
  // moved file is scheduled for removal at the restart instead of the match being called
  // cleaned while it stays.
  const std::string path = dir.Write("m.exe", samples::MakeSignatureImage(2));
  const std::string aside = Made(path + ".~ak");
  ASSERT_TRUE(pf::SetFileAttributesA(path.c_str(), pf::kAttrReadOnly));
  pf::CStream file;
  ASSERT_TRUE(file.Open(path.c_str(), pf::CStream::EMode::kRead));
  ResetRunState(1);
  EXPECT_TRUE(run.NeutraliseFile(path.c_str(), file));
  EXPECT_TRUE(test::IsFolder(path));
  EXPECT_TRUE(test::IsFile(aside)) << "until the restart";
  EXPECT_EQ(g_bNeedReboot, 1);
  EXPECT_TRUE(ScheduledAtRestart(aside));
}

TEST_F(WindowsNamesTest, ACopyLeftUncheckedByAStopIsDeleted) {
  // A held file is copied to be cleaned; a stop before the copy's own check would leave an
  // infected copy of ours on the disk.
  const std::string path = dir.Write("h.exe", samples::MakeSignatureImage(2));
  pf::ScopedFile holder(
      ::CreateFileW(Exact(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder.valid());
  ResetRunState(1);
  run.m_pfnAfterCopy = [](const char*) { g_bStop = 1; };
  EXPECT_EQ(run.ScanFile(path.c_str(), 1), kCodeNotRemoved);
  run.m_pfnAfterCopy = nullptr;
  EXPECT_EQ(::GetFileAttributesW(Exact(dir.Sub("h.ZOQ")).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(test::IsFile(path));
}

TEST(ListedKindTest, FolderReparsePointsThatLeadElsewhereAreNotEntered) {
  constexpr uint32_t kDir = FILE_ATTRIBUTE_DIRECTORY, kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
  const struct {
    uint32_t attributes, tag;
    pf::EEntryKind kind;
  } cases[] = {
      {FILE_ATTRIBUTE_ARCHIVE, 0, pf::EEntryKind::kFile},
      {kDir, 0, pf::EEntryKind::kFolder},
      {kDir | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, 0, pf::EEntryKind::kFolder},
      {kDir | kReparse, IO_REPARSE_TAG_MOUNT_POINT, pf::EEntryKind::kOther}, // a junction
      {kDir | kReparse, IO_REPARSE_TAG_SYMLINK, pf::EEntryKind::kOther},
      {kDir | kReparse, 0, pf::EEntryKind::kOther},              // no tag given: taken as a link
      {kDir | kReparse, 0x9000001Au, pf::EEntryKind::kFolder},   // a storage service's folder
      {kReparse, IO_REPARSE_TAG_SYMLINK, pf::EEntryKind::kFile}, // a file's link is examined
  };
  for (const auto& c : cases)
    EXPECT_EQ(pf::ListedKind(c.attributes, c.tag), c.kind) << std::hex << c.attributes << " " << c.tag;
}

} // namespace
} // namespace sk
