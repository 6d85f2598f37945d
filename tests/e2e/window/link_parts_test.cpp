// The parts of the help window's links that need no window: the error texts, the
// browser command line built from the ".htm" association, and the registry read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "removal/ui/link_static.h"

namespace sk::ui {
namespace {

TEST(OpenErrorText, EachCodeHasItsReasonAndOthersTheCatchAll) {
  const struct {
    int code;
    const wchar_t* reason;
  } cases[] = {
      {0, L"The operating system is out\nof memory or resources."},
      {2, L"The specified file was not found."},
      {3, L"The specified path was not found."},
      {5, L"The operating system denied\naccess to the specified file."},
      {8, L"There was not enough memory to complete the operation."},
      {11, L"The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image)."},
      {26, L"A sharing violation occurred. "},
      {27, L"The filename association is\nincomplete or invalid."},
      {28, L"The DDE transaction could not\nbe completed because the request timed out."},
      {29, L"The DDE transaction failed."},
      {30, L"The DDE transaction could not\nbe completed because other DDE transactions\nwere being processed."},
      {31, L"There is no application associated\nwith the given filename extension."},
      {32, L"The specified dynamic-link library was not found."},
      {4, L"Unknown Error (4) occurred."},
      {1, L"Unknown Error (1) occurred."},
      {-7, L"Unknown Error (-7) occurred."},
      {33, L"Unknown Error (33) occurred."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OpenErrorTextW(c.code), std::wstring(L"Unable to open hyperlink:\n\n") + c.reason) << c.code;
  }
}

TEST(BrowserCommand, CutsBeforeThePlaceholderAndAppendsTheAddress) {
  const struct {
    const char* command;
    const char* expected;
  } cases[] = {
      // The quoted placeholder is cut at its opening quote; what follows is dropped.
      {"\"C:\\Browser\\b.exe\" \"%1\" -new-tab", "\"C:\\Browser\\b.exe\"  http://example.com/"},
      {"C:\\b.exe -url %1 -x", "C:\\b.exe -url  http://example.com/"},
      {"C:\\b.exe", "C:\\b.exe http://example.com/"},
      // A quoted placeholder comes first even when a bare one stands before it.
      {"b.exe %1x \"%1\"", "b.exe %1x  http://example.com/"},
      {"", " http://example.com/"},
  };
  for (const auto& c : cases) {
    std::string line;
    ASSERT_TRUE(ComposeBrowserCommandA(c.command, "http://example.com/", line)) << c.command;
    EXPECT_EQ(line, c.expected) << c.command;
  }
}

TEST(BrowserCommand, ALineThatWouldNotFitIsRefused) {
  const std::string command(259, 'b');
  std::string line = "unchanged";
  const std::string longAddress(260, 'a');
  EXPECT_FALSE(ComposeBrowserCommandA(command.c_str(), longAddress.c_str(), line));
  EXPECT_EQ(line, "unchanged");
  // 519 bytes and the terminating zero fill the 520-byte buffer exactly.
  EXPECT_TRUE(ComposeBrowserCommandA(command.c_str(), std::string(259, 'a').c_str(), line));
  EXPECT_EQ(line.size(), 519u);
}

class RegistryRead : public ::testing::Test {
 protected:
  void SetUp() override {
    m_key = "Software\\sk-link-test-" + std::to_string(::GetCurrentProcessId());
    ASSERT_EQ(::RegCreateKeyA(HKEY_CURRENT_USER, (m_key + "\\with").c_str(), &m_hWith), ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueA(HKEY_CURRENT_USER, (m_key + "\\with").c_str(), REG_SZ, "htmlfile", 8), ERROR_SUCCESS);
  }
  void TearDown() override {
    ::RegCloseKey(m_hWith);
    ::RegDeleteTreeA(HKEY_CURRENT_USER, m_key.c_str());
  }
  std::string m_key;
  HKEY m_hWith = nullptr;
};

TEST_F(RegistryRead, ReadsTheDefaultValueOrReturnsTheError) {
  char out[260] = "untouched";
  EXPECT_EQ(CLinkStatic::ReadDefaultRegValue(HKEY_CURRENT_USER, (m_key + "\\with").c_str(), out), 0);
  EXPECT_STREQ(out, "htmlfile");

  std::strcpy(out, "untouched");
  EXPECT_EQ(CLinkStatic::ReadDefaultRegValue(HKEY_CURRENT_USER, (m_key + "\\missing").c_str(), out),
            ERROR_FILE_NOT_FOUND);
  EXPECT_STREQ(out, "untouched");
}

}  // namespace
}  // namespace sk::ui
