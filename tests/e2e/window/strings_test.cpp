// The string tables of sweepkit.exe: both languages hold every text the code asks for, the
// Chinese one as the description gives it, and the English result words are the console's.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "removal/app/result_rows.h"
#include "removal/res/resource.h"
#include "removal/scan/texts.h"
#include "tools/driver/driver.h"

namespace sk {
namespace {

constexpr LANGID kChinese = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
constexpr LANGID kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

class StringTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_module =
        ::LoadLibraryExW((driver::ProgramFolderW() + L"sweepkit.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(m_module);
  }
  void TearDown() override { ::FreeLibrary(m_module); }
  // The string of that exact language, or "<none>".
  std::wstring Text(UINT nId, LANGID language) const {
    const HRSRC found =
        ::FindResourceExW(m_module, reinterpret_cast<LPCWSTR>(RT_STRING), MAKEINTRESOURCEW(nId / 16 + 1), language);
    if (!found)
      return L"<none>";
    const auto* p = static_cast<const WCHAR*>(::LockResource(::LoadResource(m_module, found)));
    const WCHAR* end = p + ::SizeofResource(m_module, found) / sizeof(WCHAR);
    for (UINT i = 0; i < nId % 16 && p < end; ++i)
      p += 1 + *p;
    return p < end && *p ? std::wstring(p + 1, *p) : L"<none>";
  }
  HMODULE m_module = nullptr;
};

TEST_F(StringTableTest, ResultWordsAreTheDescriptionsInChineseAndTheConsolesInEnglish) {
  struct Row {
    UINT nId;
    const char16_t* zh;
    const char* en;
  };
  const Row rows[] = {
      {IDS_RESULT_FOUND, kResultFound, kResultFoundEn},
      {IDS_RESULT_CLEANED, kResultCleaned, kResultCleanedEn},
      {IDS_RESULT_RESTART, kResultRestart, kResultRestartEn},
      {IDS_RESULT_NOT_REMOVED, kResultNotRemoved, kResultNotRemovedEn},
      {IDS_RESULT_LOCKED, kResultLocked, kResultLockedEn},
      {IDS_NOTE_DELETED, kNoteDeleted, kNoteDeletedEn},
      {IDS_NOTE_NOT_DELETED, kNoteNotDeleted, kNoteNotDeletedEn},
      {IDS_KEY_ROW_NAME, kKeyRowName, kKeyRowNameEn},
      {IDS_KEY_ROW_RECOVERED, kKeyRowRecovered, kKeyRowRecoveredEn},
      {IDS_KEY_ROW_NOT_SAVED, kKeyRowNotSaved, kKeyRowNotSavedEn},
      // The window's row for a failed "PelmoraSvc.exe -i": its exit code and first line.
      {IDS_SERVICE_FAILED, u"免疫服务安装失败（退出代码 %1）：%2",
       "Immunization service installation failed (exit code %1): %2"},
      {IDS_CLOSING_DONE, kClosingDone, nullptr},
      {IDS_CLOSING_RESTART, kClosingRestart, nullptr},
      {IDS_ALL_DRIVES, kAllDrivesW, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.nId);
    EXPECT_EQ(Text(row.nId, kChinese), reinterpret_cast<const wchar_t*>(row.zh));
    if (row.en) {
      EXPECT_EQ(Text(row.nId, kEnglish), driver::FromUtf8(row.en));
    }
  }
}

TEST_F(StringTableTest, EveryTextHasBothLanguages) {
  for (UINT nId = IDS_PICKER_TITLE; nId <= IDS_LAST_TEXT; ++nId) {
    SCOPED_TRACE(nId);
    EXPECT_NE(Text(nId, kChinese), L"<none>");
    EXPECT_NE(Text(nId, kEnglish), L"<none>");
  }
  EXPECT_EQ(Text(IDS_TITLE, kChinese), L"澜汐蠕虫勒索病毒专杀免疫工具");
  EXPECT_EQ(Text(IDS_MEMORY_CHECK, kChinese), L"检测内存");
  EXPECT_EQ(Text(IDS_PICKER_TITLE, kChinese), L"目录选择");
  EXPECT_EQ(Text(IDS_PICKER_PRESET, kChinese), L"请选择病毒查杀的路径：");
  for (LANGID language : {kChinese, kEnglish}) {
    EXPECT_TRUE(
        ::FindResourceExW(m_module, reinterpret_cast<LPCWSTR>(RT_DIALOG), MAKEINTRESOURCEW(IDD_MAIN), language));
    EXPECT_TRUE(
        ::FindResourceExW(m_module, reinterpret_cast<LPCWSTR>(RT_DIALOG), MAKEINTRESOURCEW(IDD_HELP), language));
  }
}

} // namespace
} // namespace sk
