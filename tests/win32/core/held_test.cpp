// The handle-held calls of the Win32 platform layer, each against the real system: entries
// opened relative to a held folder, and the changes made through an open file's handle.
#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/nt_files.h"
#include "platform/win32/path_change_hook.h"
#include "platform/win32/scoped.h"
#include "removal/scan/run_state.h"
#include "removal/scan/scan_run.h"
#include "removal/scan/texts.h"
#include "tests/common/run_fixture.h"
#include "tests/common/test_support.h"
#include "tests/win32/core/win32_support.h"

namespace sk {
namespace {

class HeldCallsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder.Open(dir.Path().c_str())); }
  std::string Make(const std::string& name) { return dir.Write(name, samples::Bytes{'M', 'Z', 1, 2, 3}); }
  pf::CPlace At(const char* name) const { return {&folder, name}; }
  test::CTempDir dir;
  pf::CFolder folder;
};

TEST_F(HeldCallsTest, OnlyAFileOfOneNameOpensForChange) {
  Make("a.exe");
  Make("linked.exe");
  dir.MakeFolder("sub");
  ASSERT_TRUE(::CreateHardLinkA(dir.Sub("second.exe").c_str(), dir.Sub("linked.exe").c_str(), nullptr));
  const struct {
    const char* name;
    bool bOpens;
    DWORD error;
  } cases[] = {
      {"a.exe", true, 0},
      {"A.EXE", true, 0},                            // as the system's own calls: names compare without case
      {"sub", false, ERROR_ACCESS_DENIED},           // a folder is no file to open
      {"linked.exe", false, ERROR_CANT_ACCESS_FILE}, // a change would reach its second name too
      {"missing.exe", false, ERROR_FILE_NOT_FOUND},
      {"sub\\..\\a.exe", false, ERROR_INVALID_NAME}, // one name, never a path
      {"..", false, ERROR_INVALID_NAME},
      {"a.exe:stream", false, ERROR_INVALID_NAME},
      {"", false, ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    pf::CStream held;
    EXPECT_EQ(held.OpenForChangeAt(At(c.name)), c.bOpens) << c.name;
    if (!c.bOpens) {
      EXPECT_EQ(static_cast<DWORD>(pf::LastError()), c.error) << c.name;
    }
  }
  pf::CStream unheld;
  EXPECT_FALSE(unheld.OpenForChangeAt({nullptr, dir.Sub("a.exe").c_str()})) << "no folder, no handle";
}

TEST_F(HeldCallsTest, AFileItsOwnerHoldsSharingOnlyReadingDoesNotOpen) {
  const std::string path = Make("held.exe");
  test::CFileHolder holder(path, true);
  ASSERT_TRUE(holder.Holding());
  pf::CStream held;
  EXPECT_FALSE(held.OpenForChangeAt(At("held.exe")));
  EXPECT_EQ(pf::LastError(), ERROR_SHARING_VIOLATION);
}

TEST_F(HeldCallsTest, AttributesMovesAndDeletionGoThroughTheHandle) {
  Make("a.exe");
  Make("taken");
  pf::CStream held;
  ASSERT_TRUE(held.OpenForChangeAt(At("a.exe")));
  pf::CFileId before;
  ASSERT_TRUE(held.Identity(before));

  ASSERT_TRUE(held.SetAttributes(pf::kAttrReadOnly | pf::kAttrHidden));
  EXPECT_EQ(held.Attributes() & (pf::kAttrReadOnly | pf::kAttrHidden), pf::kAttrReadOnly | pf::kAttrHidden);
  EXPECT_NE(::GetFileAttributesA(dir.Sub("a.exe").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  ASSERT_TRUE(held.SetAttributes(0));
  EXPECT_EQ(held.Attributes() & pf::kAttrReadOnly, 0u);

  // Never over an existing entry: the taken name keeps its own file.
  EXPECT_FALSE(held.MoveTo(At("taken")));
  EXPECT_TRUE(pf::IsExistsError(pf::LastError()));
  samples::Bytes bytes;
  ASSERT_TRUE(test::ReadAll(dir.Sub("taken"), bytes));
  EXPECT_EQ(bytes.size(), 5u);
  // Only a name inside a held folder.
  EXPECT_FALSE(held.MoveTo({nullptr, dir.Sub("elsewhere").c_str()}));
  EXPECT_FALSE(held.MoveTo(At("x\\y")));

  ASSERT_TRUE(held.MoveTo(At("a.exe.~ak")));
  EXPECT_FALSE(test::IsFile(dir.Sub("a.exe")));
  EXPECT_TRUE(test::IsFile(dir.Sub("a.exe.~ak")));
  pf::CFileId after;
  ASSERT_TRUE(held.Identity(after));
  EXPECT_TRUE(pf::SameFile(before, after));

  ASSERT_TRUE(held.DeleteOpened());
  held.Close();
  EXPECT_FALSE(test::IsFile(dir.Sub("a.exe.~ak")));
}

TEST_F(HeldCallsTest, APrivateFolderIsMadeAnewWithItsOwnAccessList) {
  Make("file");
  ASSERT_TRUE(pf::CreatePrivateFolderAt(At("block")));
  EXPECT_TRUE(test::IsFolder(dir.Sub("block")));
  EXPECT_FALSE(pf::CreatePrivateFolderAt(At("block")));
  EXPECT_TRUE(pf::IsExistsError(pf::LastError()));
  EXPECT_FALSE(pf::CreatePrivateFolderAt(At("file")));
  pf::ScopedFile block(::CreateFileA(dir.Sub("block").c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(block.valid());
  EXPECT_TRUE(pf::OnlyAdministratorsCanChange(block.get()));
}

TEST(HeldCalls, TheAccessCheckRefusesWhatOthersMayChange) {
  const struct {
    const wchar_t* sddl;
    bool bOnlyAdmins;
  } cases[] = {
      {L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)", true},
      {L"O:SYD:P(A;;FA;;;SY)(A;OICIIO;FA;;;CO)(A;;0x1200a9;;;BU)",
       true}, // users read; the creator's ACE only inherited
      {L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(D;;FA;;;WD)", true},
      {L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x100116;;;BU)", false}, // users may add files
      {L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;WD)", false},
      {L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;WD;;;AU)", false},      // users may change the list
      {L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x10000;;;BU)", false}, // DELETE
      {L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;GW;;;BU)", false},
      {L"O:BUD:P(A;;FA;;;SY)(A;;FA;;;BA)", false},      // owned by the users: they may change the list
      {L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;SY)", false}, // another user's
      {L"O:BA", false},                                 // no access list: everyone may change it
  };
  for (const auto& c : cases) {
    PSECURITY_DESCRIPTOR pSd = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1, &pSd, nullptr))
        << test::Utf8(reinterpret_cast<const char16_t*>(c.sddl));
    pf::ScopedLocal sd(pSd);
    EXPECT_EQ(pf::OnlyAdministratorsCanChangeSd(pSd), c.bOnlyAdmins)
        << test::Utf8(reinterpret_cast<const char16_t*>(c.sddl));
  }
}

TEST_F(HeldCallsTest, ThePendingFolderIsTheVolumesOwnAndOnlyAdministratorsCanChangeIt) {
  pf::CFolder pending;
  std::string pathA;
  ASSERT_TRUE(pf::OpenPendingFolder(folder, pending, pathA)) << pf::LastError();
  EXPECT_EQ(pathA, dir.Path().substr(0, 3) + pf::kPendingFolderName + "\\");
  EXPECT_TRUE(test::IsFolder(pathA));
  // A match moves into it through its handle.
  Make("a.exe");
  pf::CStream held;
  ASSERT_TRUE(held.OpenForChangeAt(At("a.exe")));
  const std::string name = "held-test-" + std::to_string(::GetCurrentProcessId());
  ASSERT_TRUE(held.MoveTo({&pending, name.c_str()}));
  EXPECT_TRUE(test::IsFile(pathA + name));
  ASSERT_TRUE(held.DeleteOpened());
  held.Close();
  EXPECT_FALSE(test::IsFile(pathA + name));
}

// Every change by name that the platform layer is asked for while a clean runs.
std::vector<std::string> g_pathChanges;
void RecordPathChange(const char* whatA, const char* pathA) {
  g_pathChanges.push_back(std::string(whatA) + " " + (pathA ? pathA : ""));
}

class CleanByHandleTest : public test::CRunTest<1> {
 protected:
  void SetUp() override {
    test::CRunTest<1>::SetUp();
    g_pathChanges.clear();
    pf::SetPathChangeHook(&RecordPathChange);
  }
  void TearDown() override {
    pf::SetPathChangeHook(nullptr);
    test::CRunTest<1>::TearDown();
  }
};

TEST_F(CleanByHandleTest, TheCleanChangesNothingByName) {
  // A plain match, a read-only one, one held by its owner, a ransom note, in two folders:
  // the window's walk cleans them all without one change made by a path.
  const std::string plain = dir.Write("a/plain.exe", samples::MakeSignatureImage(1));
  const std::string readOnly = dir.Write("a/b/ro.exe", samples::MakeSignatureImage(2));
  const std::string held = dir.Write("a/b/held.exe", samples::MakeSignatureImage(3));
  const std::string note = dir.Write("a/@WanaDecryptor@.bmp", samples::Bytes{'B', 'M'});
  ASSERT_TRUE(::SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
  test::CFileHolder holder(held, true);
  ASSERT_TRUE(holder.Holding());
  const std::string image = dir.Write("c/image.exe", samples::MakeSignatureImage(4));
  g_pathChanges.clear(); // the test's own files
  run.ScanDirectory(dir.Sub("a"), 1);
  EXPECT_TRUE(test::IsFolder(plain));
  EXPECT_TRUE(test::IsFolder(readOnly));
  EXPECT_TRUE(test::IsFile(held));
  EXPECT_FALSE(test::IsFile(note));
  EXPECT_EQ(g_nCleanCount, 2);
  EXPECT_TRUE(g_pathChanges.empty()) << g_pathChanges.front();
  // The folders made in the matches' places are ours alone.
  pf::ScopedFile block(::CreateFileA(plain.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  EXPECT_TRUE(pf::OnlyAdministratorsCanChange(block.get()));
  // A match named by its full path (a process image) is reached inside its folder as well.
  EXPECT_EQ(run.ScanFile(image.c_str(), 1), kCodeCleaned);
  EXPECT_TRUE(test::IsFolder(image));
  EXPECT_TRUE(g_pathChanges.empty()) << g_pathChanges.front();
}

TEST_F(CleanByHandleTest, AFileSwappedAfterItsExaminationIsLeftAlone) {
  // Between the walk's examination and the clean another matching file takes the name: the
  // clean finds another file ID through its handle and changes nothing.
  static std::string s_path;
  s_path = dir.Write("s/a.exe", samples::MakeSignatureImage(1));
  run.m_pfnBetweenChecks = [](const char* pathA) {
    const std::string spare = std::string(pathA) + ".new";
    ASSERT_TRUE(samples::WriteBytes(spare, samples::MakeSignatureImage(2)));
    ASSERT_TRUE(::MoveFileExA(spare.c_str(), pathA, MOVEFILE_REPLACE_EXISTING));
  };
  run.ScanDirectory(dir.Sub("s"), 1);
  EXPECT_TRUE(test::IsFile(s_path)) << "the other file stays";
  ASSERT_EQ(view.rows.size(), 1u);
  EXPECT_EQ(view.rows[0].cells[2], test::Utf8(kResultNotRemoved));
  EXPECT_EQ(g_nCleanCount, 0);
}

} // namespace
} // namespace sk
