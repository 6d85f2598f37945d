// The registry matcher shared by the live registry scan and the offline clean: which data
// names a matched file, on whole paths and whole names.
#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <string>

#include "removal/detect/registry_match.h"

namespace sk {
namespace {

// The data of entries a working Windows (or Wine) cannot lose, as the registry holds them
// and as the offline clean reads them once expanded.
const char* const kSystemEntries[] = {
    // disk, Ntfs, Tcpip
    "System32\\drivers\\disk.sys",
    "\\SystemRoot\\System32\\drivers\\disk.sys",
    "C:\\Windows\\System32\\drivers\\disk.sys",
    "C:\\Windows\\System32\\Drivers\\Ntfs.sys",
    "\\??\\C:\\Windows\\System32\\drivers\\tcpip.sys",
    // RpcSs, Spooler
    "%SystemRoot%\\system32\\svchost.exe -k rpcss -p",
    "C:\\Windows\\system32\\svchost.exe -k rpcss -p",
    "C:\\Windows\\System32\\spoolsv.exe",
    // WinDefend
    "\"C:\\ProgramData\\Microsoft\\Windows Defender\\platform\\4.18.23110.3-0\\MsMpEng.exe\"",
    "\"C:\\Program Files\\Windows Defender\\MsMpEng.exe\"",
    "C:\\Program Files\\Windows Defender\\MsMpEng.exe",
    // SecurityHealth, OneDrive, winemenubuilder, and Run values below Program Files
    "C:\\Windows\\system32\\SecurityHealthSystray.exe",
    "\"C:\\Users\\u\\AppData\\Local\\Microsoft\\OneDrive\\OneDrive.exe\" /background",
    "C:\\windows\\system32\\winemenubuilder.exe -a -r",
    "\"C:\\Program Files\\Realtek\\Audio\\HDA\\RtkNGUI64.exe\" -s",
    "C:\\Program Files\\Common Files\\Java\\Java Update\\jusched.exe",
    "rundll32.exe C:\\Windows\\System32\\d3d9.dll,Entry",
};

const char* const kShortSamples[] = {
    "C:\\W", "C:\\Program", "C:\\Windows\\System32\\d", "C:\\d", "C:\\m.exe", "C:\\u.wnry", "C:\\Windows\\u.wnry",
};

TEST(RegistryMatch, SystemEntriesSurviveShortSampleNames) {
  for (const char* sample : kShortSamples) {
    const CRegistryMatch match(sample, CTextForm::Utf8());
    for (const char* data : kSystemEntries) {
      EXPECT_FALSE(match.StartsWithPath(data)) << sample << " / " << data;
      EXPECT_FALSE(match.NamesPath(data)) << sample << " / " << data;
      EXPECT_FALSE(match.NamesFileStem(data)) << sample << " / " << data;
    }
  }
}

struct CCase {
  const char* data;
  const char* path;
  bool bStarts, bNames, bStem;
};

void ExpectCases(const CCase* begin, const CCase* end, const CTextForm& form) {
  for (const CCase* c = begin; c != end; ++c) {
    const CRegistryMatch match(c->path, form);
    EXPECT_EQ(match.StartsWithPath(c->data), c->bStarts) << "starts: " << c->data << " / " << c->path;
    EXPECT_EQ(match.NamesPath(c->data), c->bNames) << "names: " << c->data << " / " << c->path;
    EXPECT_EQ(match.NamesFileStem(c->data), c->bStem) << "stem: " << c->data << " / " << c->path;
  }
}

TEST(RegistryMatch, WholePathsAndNamesAreMatched) {
  const char* const s = "C:\\data\\sample.exe";
  const CCase kCases[] = {
      // What starts the file: other case, arguments, quotes, the kernel's prefixes.
      {"C:\\WINDOWS\\SAMPLE.EXE /x", "c:\\windows\\sample.exe", true, true, true},
      {"C:\\data\\sample.exe\t-x", s, true, true, true},
      {"\"C:\\data\\sample.exe\"", s, true, true, true},
      {"\"C:\\data\\sample.exe\" -b", s, true, true, true},
      {"\\??\\C:\\data\\sample.exe", s, true, true, true},
      {"\"\\??\\C:\\data\\sample.exe\"", s, true, true, true},
      {"C:\\data\\sample.exe", "\\\\?\\C:\\data\\sample.exe", true, true, true},
      {"cmd.exe /c \"C:\\data\\sample.exe\"", s, false, true, true},
      {"cmd.exe /c C:\\data\\sample.exe", s, false, true, true},
      {"rundll32.exe C:\\data\\sample.dll,Start", "C:\\data\\sample.dll", false, true, true},
      {"C:\\data\\sample.exe C:\\other\\file.txt", s, true, true, true},
      // The worm's own service and start-up values.
      {"cmd.exe /c \"C:\\ProgramData\\qwerty\\tasksche.exe\"", "C:\\ProgramData\\qwerty\\tasksche.exe", false, true,
       true},
      {"\"C:\\ProgramData\\qwerty\\tasksche.exe\"", "C:\\ProgramData\\qwerty\\tasksche.exe", true, true, true},
      {"C:\\WINDOWS\\mssecsvc.exe -m security", "C:\\Windows\\mssecsvc.exe", true, true, true},
      // A longer name or a folder of that name is not the file.
      {"C:\\data\\sample.exe2", s, false, false, true},
      {"C:\\data\\sample.exe\\x.exe", s, false, false, false},
      {"C:\\data\\sample.exe.bak", s, false, false, false},
      {"C:\\data\\sample.d\\x.exe", s, false, false, false},
      {"D:\\tools\\sample-viewer.exe", s, false, false, false},
      {"C:\\data\\samples.txt", s, false, false, false},
      {"C:\\data\\mysample.exe", s, false, false, false},
      {"xC:\\data\\sample.exe", s, false, false, true},
      {"\"C:\\Program Files\\x.exe C:\\data\\sample.exe\"", s, false, false, true},
      // The name pass: the same stem in another folder, with another extension or none.
      {"D:\\tools\\sample.dll /i", s, false, false, true},
      {"C:\\data\\sample", s, false, false, true},
      {"sample /i", s, false, false, true},
      {"\"D:\\a b\\sample.exe\"", s, false, false, true},
      {"%SystemRoot%\\sample.exe", "C:\\Windows\\sample.exe", false, false, true},
      {"C:/data/sample.exe", s, false, false, true},
      // A name that is only an extension has no stem.
      {"C:\\data\\.exe", "C:\\data\\.exe", true, true, false},
      // A path without an extension: a blank ends it only where no path goes on.
      {"C:\\W /x", "C:\\W", true, true, true},
      {"\"C:\\W\"", "C:\\W", true, true, true},
      {"C:\\W C:\\Windows\\x.exe", "C:\\W", false, false, false},
      {"C:\\Program Files\\x.exe", "C:\\Program", false, false, false},
      {"\"C:\\Program Files\\x.exe\"", "C:\\Program", false, false, false},
      // Letters of other scripts fold too.
      {"C:\\ДАННЫЕ\\ÉCHANTILLON.EXE", "c:\\данные\\échantillon.exe", true, true, true},
      {"", s, false, false, false},
  };
  ExpectCases(std::begin(kCases), std::end(kCases), CTextForm::Utf8());
  // Every text begins with the empty path: it names nothing.
  const CRegistryMatch empty("", CTextForm::Utf8());
  EXPECT_FALSE(empty.StartsWithPath("C:\\x.exe"));
  EXPECT_FALSE(empty.NamesPath("C:\\x.exe"));
  EXPECT_FALSE(empty.HasStem());
}

TEST(RegistryMatch, TheShortNameIsMatchedByThePathRulesOnly) {
  CRegistryMatch match("\\\\?\\C:\\reg\\long sample name.exe", CTextForm::Utf8());
  match.AddOtherPath("\\\\?\\C:\\reg\\LONG~KK5.EXE");
  struct {
    const char* data;
    bool bStarts, bNames, bStem;
  } const kCases[] = {
      {"C:\\reg\\LONG~KK5.EXE", true, true, false},
      {"\"c:\\reg\\long~kk5.exe\" /s", true, true, false},
      {"cmd.exe /c C:\\REG\\LONG~KK5.EXE", false, true, false},
      {"\\??\\C:\\reg\\LONG~KK5.EXE", true, true, false},
      {"\"C:\\reg\\long sample name.exe\"", true, true, true},
      // Neither a longer name, another folder's file of that short name, nor its bare name.
      {"C:\\reg\\LONG~KK5.EXE2", false, false, false},
      {"C:\\reg\\LONG~KK5.EXE\\x.exe", false, false, false},
      {"C:\\other\\LONG~KK5.EXE", false, false, false},
      {"LONG~KK5 /i", false, false, false},
      {"\"C:\\reg\\LONG~KK5.EXE x\"", false, false, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(match.StartsWithPath(c.data), c.bStarts) << c.data;
    EXPECT_EQ(match.NamesPath(c.data), c.bNames) << c.data;
    EXPECT_EQ(match.NamesFileStem(c.data), c.bStem) << c.data;
  }
  // A short sample name stays as safe as the long one.
  CRegistryMatch shortOnly("C:\\Program Files\\x.exe", CTextForm::Utf8());
  shortOnly.AddOtherPath("C:\\PROGRA~1\\x.exe");
  shortOnly.AddOtherPath("");
  for (const char* data : kSystemEntries)
    EXPECT_FALSE(shortOnly.StartsWithPath(data) || shortOnly.NamesPath(data)) << data;
  EXPECT_TRUE(shortOnly.NamesPath("C:\\PROGRA~1\\X.EXE -k"));
  EXPECT_FALSE(shortOnly.NamesPath("C:\\PROGRA~1"));
}

TEST(RegistryMatch, DoubleByteCharactersAreNeverCutApart) {
  // In a double-byte code page 0x81 leads a pair; 0x81 0x5C is one character whose second
  // byte equals '\', and its second byte is no letter to fold.
  std::array<bool, 256> lead{};
  for (int b = 0x81; b <= 0xFE; ++b)
    lead[b] = true;
  const CTextForm ansi = CTextForm::Ansi(lead);
  const CCase kCases[] = {
      {"run \201\\AB", "C:\\d\\\201\\ab.exe", false, false, true},
      {"C:\\D\\\201\\AB.EXE -x", "C:\\d\\\201\\ab.exe", true, true, true},
      {"run AB", "C:\\d\\\201\\ab.exe", false, false, false},
      // The trail byte 0x5C is not a separator before the stem.
      {"C:\\\201\\sample.exe", "C:\\data\\sample.exe", false, false, false},
      {"C:\\\201a.exe", "C:\\\201A.exe", false, false, false},
      {"C:\\\201a.exe", "C:\\\201a.exe", true, true, true},
  };
  ExpectCases(std::begin(kCases), std::end(kCases), ansi);
}

} // namespace
} // namespace sk
