// The Win32 helpers every Windows room shares: the handle owner keeps the caller's last error
// across a close, the run-time lookup of newer calls, and the code-page conversions.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/win32/code_page.h"
#include "platform/win32/proc_lookup.h"
#include "platform/win32/scoped.h"

namespace {

// A close that sets an error of its own, as a failing CloseHandle or RegCloseKey does.
struct NoisyTraits {
  using Type = int;
  static int closed;
  static Type Invalid() noexcept { return 0; }
  static void Close(Type) noexcept {
    ++closed;
    ::SetLastError(ERROR_INVALID_HANDLE);
  }
};
int NoisyTraits::closed = 0;
using ScopedNoisy = pf::ScopedResource<NoisyTraits>;

TEST(ScopedResource, EveryWayOfClosingKeepsTheLastErrorOfTheFailedCall) {
  struct Case {
    const char* name;
    void (*close)();
  };
  const Case cases[] = {
      {"reset",
       [] {
         ScopedNoisy r(7);
         ::SetLastError(ERROR_FILE_NOT_FOUND);
         r.reset();
       }},
      {"reset to another",
       [] {
         ScopedNoisy r(7);
         ::SetLastError(ERROR_FILE_NOT_FOUND);
         r.reset(8);
         r.reset();
       }},
      {"destructor",
       [] {
         ScopedNoisy r(7);
         ::SetLastError(ERROR_FILE_NOT_FOUND);
       }},
      {"move assignment",
       [] {
         ScopedNoisy a(7), b(8);
         ::SetLastError(ERROR_FILE_NOT_FOUND);
         a = std::move(b);
       }},
      {"put",
       [] {
         ScopedNoisy r(7);
         ::SetLastError(ERROR_FILE_NOT_FOUND);
         *r.put() = 0;
       }},
  };
  for (const Case& c : cases) {
    NoisyTraits::closed = 0;
    c.close();
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << c.name;
    EXPECT_GE(NoisyTraits::closed, 1) << c.name;
  }
}

TEST(ScopedResource, ARealHandleClosesAndTheErrorOfTheCallBeforeStays) {
  pf::ScopedHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event);
  const HANDLE raw = event.get();
  ::SetLastError(ERROR_ACCESS_DENIED);
  event.reset();
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(event);
  DWORD flags = 0;
  EXPECT_FALSE(::GetHandleInformation(raw, &flags)) << "the handle was closed";
}

TEST(LookupProc, FindsWhatTheModuleHasAndNothingElse) {
  using Pfn = DWORD(WINAPI*)();
  const auto found = pf::LookupProc<Pfn>("kernel32.dll", "GetCurrentProcessId");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found(), ::GetCurrentProcessId());
  EXPECT_EQ(pf::LookupProc<Pfn>(::GetModuleHandleA("kernel32.dll"), "GetCurrentProcessId"), found);
  EXPECT_EQ(pf::LookupProc<Pfn>("kernel32.dll", "NoSuchFunctionAnywhere"), nullptr);
  EXPECT_EQ(pf::LookupProc<Pfn>("no-such-module.dll", "GetCurrentProcessId"), nullptr);
  EXPECT_EQ(pf::LookupProc<Pfn>(static_cast<HMODULE>(nullptr), "GetCurrentProcessId"), nullptr);
}

TEST(CodePage, Utf8RoundTripsEveryPlaneAndMarksWhatIsBroken) {
  struct Case {
    const char* name;
    std::string utf8;
    std::wstring wide;
  };
  const Case cases[] = {
      {"empty", "", L""},
      {"ASCII", "C:\\x\\a.exe", L"C:\\x\\a.exe"},
      {"CJK", "\xE6\xA3\x80\xE6\xB5\x8B", L"\u68C0\u6D4B"},
      {"outside the BMP", "\xF0\x9F\x98\x80", L"\U0001F600"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pf::ToWide(CP_UTF8, c.utf8), c.wide) << c.name;
    EXPECT_EQ(pf::FromWide(CP_UTF8, c.wide), c.utf8) << c.name;
    std::string exact = "left over";
    EXPECT_TRUE(pf::FromWideExact(CP_UTF8, c.wide, exact)) << c.name;
    EXPECT_EQ(exact, c.utf8) << c.name;
  }
  EXPECT_EQ(pf::ToWide(CP_UTF8, "a\xFF"
                                "b"),
            L"a\uFFFDb")
      << "an invalid byte is marked, not dropped";
  // The listing converts into storage it keeps: a long name, then a short one.
  std::string out;
  pf::FromWide(CP_UTF8, std::wstring(300, L'\u6D4B'), out);
  EXPECT_EQ(out.size(), 900u);
  pf::FromWide(CP_UTF8, L"ab", out);
  EXPECT_EQ(out, "ab");
}

TEST(CodePage, TheAnsiPageTakesWhatItHasAndTheExactFormRefusesTheRest) {
  if (::GetACP() != 936)
    GTEST_SKIP() << "the ANSI code page is " << ::GetACP() << ", not 936";
  const std::string gbk = "\xBC\xEC\xB2\xE2"; // "检测" in code page 936
  EXPECT_EQ(pf::ToWide(CP_ACP, gbk), L"\u68C0\u6D4B");
  EXPECT_EQ(pf::FromWide(CP_ACP, L"\u68C0\u6D4B"), gbk);
  std::string exact;
  EXPECT_TRUE(pf::FromWideExact(CP_ACP, L"\u68C0\u6D4B", exact));
  EXPECT_EQ(exact, gbk);
  // A Thai letter has no form in 936: the plain form writes the default character, the exact
  // one refuses it, and leaves nothing behind.
  EXPECT_EQ(pf::FromWide(CP_ACP, L"a\u0E01"), "a?");
  exact = "left over";
  EXPECT_FALSE(pf::FromWideExact(CP_ACP, L"a\u0E01", exact));
  EXPECT_TRUE(exact.empty());
}

} // namespace
