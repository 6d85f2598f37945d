// The text rules of the offline clean: worm value names, expansion, path mapping, UTF-16.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rescue/text.h"

namespace sk::offline {
namespace {

TEST(OfflineText, WormRunValueNamesCompareTheFirstSixLetters) {
  const struct {
    const char* name;
    bool bWorm;
  } kCases[] = {
      {"AVServe", true},  {"avserve.exe", true}, {"SkyNetAV", true},  {"lsasss.exe", true},
      {"LSASSSvc", true}, {"AVSERV", true},      {"AVSER", false},    {"Sky", false},
      {"", false},        {"LSASS.exe", false},  {"XAVSERVE", false}, {"SkyNet", true},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(IsWormRunValueName(c.name), c.bWorm) << c.name;
}

TEST(OfflineText, BaseNameDropsTheLastExtension) {
  EXPECT_EQ(BaseName("C:\\a.b\\name.tar.gz"), "name.tar");
  EXPECT_EQ(BaseName("C:\\a.b\\noext"), "noext");
}

TEST(OfflineText, ExpandsKnownVariablesOnly) {
  CEnvironment env;
  env.Set("SystemRoot", "C:\\Windows");
  env.Set("SystemDrive", "C:");
  env.Set("TEMP", "%SystemRoot%\\TEMP");
  const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {"%systemroot%\\x.exe", "C:\\Windows\\x.exe"},
      {"%TEMP%\\a", "C:\\Windows\\TEMP\\a"}, // nested
      {"%UNKNOWN%\\a", "%UNKNOWN%\\a"},
      {"50% off %SystemDrive%\\x", "50% off C:\\x"},
      {"100%", "100%"},
      {"%%SystemDrive%%", "%C:%"},
      {"", ""},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(env.Expand(c.in), c.out) << c.in;

  CEnvironment loop;
  loop.Set("A", "%A%x");
  EXPECT_EQ(loop.Expand("%A%").substr(0, 3), "%A%"); // a self-reference ends, it does not grow forever
}

TEST(OfflineText, ImagePathsAreMadeFull) {
  CEnvironment env;
  env.Set("SystemRoot", "C:\\Windows");
  const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {"\\SystemRoot\\System32\\drivers\\x.sys", "C:\\Windows\\System32\\drivers\\x.sys"},
      {"System32\\drivers\\x.sys", "C:\\Windows\\System32\\drivers\\x.sys"},
      {"\\??\\C:\\x\\y.sys", "C:\\x\\y.sys"},
      {"%SystemRoot%\\mssecsvc.exe -m security", "C:\\Windows\\mssecsvc.exe -m security"},
      {"\"C:\\data\\a.exe\" -k", "\"C:\\data\\a.exe\" -k"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(NormaliseImagePath(c.in, env), c.out) << c.in;
}

TEST(OfflineText, MapsPathsBetweenTheDiskAndWindows) {
  const CDiskMap map{"/mnt/win", "D:"};
  std::string windows;
  EXPECT_TRUE(map.ToWindows("/mnt/win/Users/bob//a.exe", windows));
  EXPECT_EQ(windows, "D:\\Users\\bob\\a.exe");
  EXPECT_TRUE(map.ToWindows("/mnt/win/./x", windows));
  EXPECT_EQ(windows, "D:\\x");
  EXPECT_FALSE(map.ToWindows("/mnt/windows/x", windows));
  EXPECT_FALSE(map.ToWindows("/mnt/win", windows));
  EXPECT_FALSE(map.ToWindows("/elsewhere/x", windows));

  std::vector<std::string> parts;
  EXPECT_TRUE(map.Components("d:\\Users\\\\bob\\", parts));
  EXPECT_EQ(parts, (std::vector<std::string>{"Users", "bob"}));
  EXPECT_TRUE(map.Components("\\\\?\\D:\\Program Files", parts));
  EXPECT_EQ(parts, (std::vector<std::string>{"Program Files"}));
  EXPECT_FALSE(map.Components("C:\\Users", parts)); // another drive
  EXPECT_FALSE(map.Components("D:Users", parts));   // relative to a current folder
  // ".." is taken out as Windows takes it, and never climbs above the drive's root.
  EXPECT_TRUE(map.Components("D:\\Users\\Public\\..\\bob", parts));
  EXPECT_EQ(parts, (std::vector<std::string>{"Users", "bob"}));
  EXPECT_TRUE(map.Components("D:\\a\\..\\..\\..\\etc\\.\\x", parts));
  EXPECT_EQ(parts, (std::vector<std::string>{"etc", "x"}));
  EXPECT_TRUE(map.Components("D:\\..", parts));
  EXPECT_TRUE(parts.empty());
  EXPECT_FALSE(map.Components("", parts));
}

TEST(OfflineText, Utf16RoundTripsAndRepairs) {
  const std::string text = "澜汐(Wanna) \xF0\x9F\x98\x80 é";
  const std::vector<uint8_t> utf16 = Utf8ToUtf16z(text);
  ASSERT_EQ(utf16.size() % 2, 0u);
  EXPECT_EQ(utf16[utf16.size() - 1], 0);
  EXPECT_EQ(utf16[utf16.size() - 2], 0);
  EXPECT_EQ(Utf16ToUtf8(utf16.data(), utf16.size()), text);

  const uint8_t lone[] = {0x41, 0, 0x00, 0xD8, 0x42, 0, 0, 0, 0x43, 0}; // A, lone high surrogate, B, null, C
  EXPECT_EQ(Utf16ToUtf8(lone, sizeof(lone)), "A\xEF\xBF\xBD"
                                             "B");
  const uint8_t odd[] = {0x41, 0, 0x42};
  EXPECT_EQ(Utf16ToUtf8(odd, sizeof(odd)), "A");
  const uint8_t raw[] = {'C', ':', '\\', 'x', 0, 'y'};
  EXPECT_EQ(BytesToText(raw, sizeof(raw)), "C:\\x");
}

} // namespace
} // namespace sk::offline
