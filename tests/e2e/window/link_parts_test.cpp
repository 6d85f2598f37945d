// The parts of the help window's links that need no window: the error texts, the
// browser command line built from the ".htm" association, and the registry read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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

} // namespace
} // namespace sk::ui

namespace sk::ui {
namespace {

std::wstring ProgramFolderW() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length < MAX_PATH ? length : 0);
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

// With no handler for an address, the link runs the ".htm" open command, which here
// starts a recorder that writes down the command line it was given.
class BrowserFallback : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string id = std::to_string(::GetCurrentProcessId());
    m_class = "sk-link-htm-" + id;
    m_log = std::string(std::getenv("TEMP") ? std::getenv("TEMP") : ".") + "\\sk-link-" + id + ".log";
    ::DeleteFileA(m_log.c_str());
    ::SetEnvironmentVariableA("SK_FAKE_SERVICE_LOG", m_log.c_str());
    char recorder[MAX_PATH] = {};
    ::WideCharToMultiByte(CP_ACP, 0, (ProgramFolderW() + L"sk-fake-service.exe").c_str(), -1, recorder, MAX_PATH,
                          nullptr, nullptr);
    m_command = std::string("\"") + recorder + "\" \"%1\" -dropped";
    // Only where no ".htm" class exists (as in a fresh Wine prefix): the test makes it and
    // removes it again, and never replaces one that a user has.
    HKEY hExisting = nullptr;
    if (::RegOpenKeyExA(HKEY_CLASSES_ROOT, ".htm", 0, KEY_QUERY_VALUE, &hExisting) == ERROR_SUCCESS) {
      ::RegCloseKey(hExisting);
      GTEST_SKIP() << "an .htm class exists";
    }
    ASSERT_EQ(::RegSetValueA(HKEY_CLASSES_ROOT, ".htm", REG_SZ, m_class.c_str(), 0), ERROR_SUCCESS);
    m_bSet = true;
    ASSERT_EQ(
        ::RegSetValueA(HKEY_CLASSES_ROOT, (m_class + "\\shell\\open\\command").c_str(), REG_SZ, m_command.c_str(), 0),
        ERROR_SUCCESS);
  }
  void TearDown() override {
    if (m_bSet) {
      ::RegDeleteTreeA(HKEY_CLASSES_ROOT, ".htm");
      ::RegDeleteKeyA(HKEY_CLASSES_ROOT, ".htm");
      ::RegDeleteTreeA(HKEY_CLASSES_ROOT, m_class.c_str());
      ::RegDeleteKeyA(HKEY_CLASSES_ROOT, m_class.c_str());
    }
    ::SetEnvironmentVariableA("SK_FAKE_SERVICE_LOG", nullptr);
    ::DeleteFileA(m_log.c_str());
  }
  std::string ReadLog() {
    std::string text;
    for (int i = 0; i < 100 && text.empty(); ++i) {
      if (std::FILE* file = std::fopen(m_log.c_str(), "rb")) {
        char buffer[1024];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;)
          text.append(buffer, n);
        std::fclose(file);
      }
      if (text.empty())
        ::Sleep(100);
    }
    return text;
  }
  std::string m_class, m_log, m_command;
  bool m_bSet = false;
};

TEST_F(BrowserFallback, RunsTheHtmCommandCutBeforeItsPlaceholder) {
  const char* address = "sk-no-such-scheme-x1:page";
  const INT_PTR result = reinterpret_cast<INT_PTR>(CLinkStatic::OpenUrl(address, SW_HIDE));
  ASSERT_GT(result, 32) << "the fallback did not start the recorder";
  const std::string log = ReadLog();
  // Its path, then the command line: the recorder's quoted path, a space, the address;
  // the options after the placeholder are gone.
  const std::size_t bar = log.find('|');
  ASSERT_NE(bar, std::string::npos) << log;
  EXPECT_EQ(log.substr(bar + 1), m_command.substr(0, m_command.find("\"%1\"")) + " " + address + "\n");
}

} // namespace
} // namespace sk::ui
