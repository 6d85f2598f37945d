// The console's own pieces on their own: the option parser, the exclusion patterns, the
// text and JSON forms of names, SHA-256 and the quarantine.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <functional>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/exclusions.h"
#include "cli/glob.h"
#include "cli/json.h"
#include "cli/file_list.h"
#include "cli/options.h"
#include "cli/quarantine.h"
#include "cli/sha256.h"
#include "cli/text_codec.h"
#include "removal/scan/run_state.h"
#include "tests/common/test_support.h"
#include "tests/unit/json_reader.h"

namespace {

using sk::cli::COptions;
using sk::cli::EAction;
using sk::cli::ELang;

struct OptionCase {
  std::vector<std::string> args;
  // Empty: the arguments parse and `check` holds; otherwise a part of the usage error.
  const char* error;
  std::function<bool(const COptions&)> check;
};

TEST(CliOptions, EveryOptionAndUsageError) {
  const std::vector<OptionCase> cases = {
      {{"a", "b", "c"},
       "",
       [](const COptions& o) {
         return o.paths == std::vector<std::string>{"a", "b", "c"};
       }},
      {{"--", "-x", "--clean"},
       "",
       [](const COptions& o) {
         return o.paths == std::vector<std::string>{"-x", "--clean"} && !o.bClean;
       }},
      {{"--clean", "--json", "--verbose", "d"},
       "",
       [](const COptions& o) { return o.bClean && o.bJson && o.bVerbose && !o.bQuiet; }},
      {{"--quiet", "d"}, "", [](const COptions& o) { return o.bQuiet; }},
      {{"--threads", "4", "d"}, "", [](const COptions& o) { return o.nThreads == 4; }},
      {{"--threads=1", "d"}, "", [](const COptions& o) { return o.nThreads == 1; }},
      {{"--file-list", "-"}, "", [](const COptions& o) { return o.fileLists == std::vector<std::string>{"-"}; }},
      {{"--exclude", "*.tmp", "--exclude=*.bak", "--exclude-dir", "cache", "d"},
       "",
       [](const COptions& o) {
         return o.excludes == std::vector<std::string>{"*.tmp", "*.bak"} &&
                o.excludeDirs == std::vector<std::string>{"cache"};
       }},
      {{"--log", "run.log", "d"}, "", [](const COptions& o) { return o.logFile == "run.log"; }},
      {{"--lang", "zh", "d"}, "", [](const COptions& o) { return o.eLang == ELang::kZh; }},
      {{"--lang=en", "d"}, "", [](const COptions& o) { return o.eLang == ELang::kEn; }},
      {{"--clean", "--quarantine", "q", "d"}, "", [](const COptions& o) { return o.quarantineDir == "q"; }},
      {{"--restore", "0123456789abcdef", "--quarantine", "q", "--to", "f"},
       "",
       [](const COptions& o) {
         return o.eAction == EAction::kRestore && o.restoreId == "0123456789abcdef" && o.restoreTo == "f";
       }},
      {{"-h"}, "", [](const COptions& o) { return o.eAction == EAction::kHelp; }},
      {{"--help", "--bogus-but-after"}, "unknown option --bogus-but-after", nullptr},
      {{"--version"}, "", [](const COptions& o) { return o.eAction == EAction::kVersion; }},
      {{"-V", "-h"}, "", [](const COptions& o) { return o.eAction == EAction::kHelp; }},
#ifdef _WIN32
      {{"/?"}, "", [](const COptions& o) { return o.eAction == EAction::kHelp; }},
      {{}, "", [](const COptions& o) { return o.paths.empty(); }},
      {{"--windows-root", "w"}, "options of the Linux build", nullptr},
#else
      {{}, "PATH is required", nullptr},
      {{"--windows-root", "w"}, "", [](const COptions& o) { return o.windowsRoot == "w" && o.paths.empty(); }},
      {{"--windows-root", "w", "--immunize", "--dry-run", "--service-exe", "s.exe", "--clean"},
       "",
       [](const COptions& o) { return o.bImmunize && o.bDryRun && o.serviceExe == "s.exe" && o.bClean; }},
      {{"--immunize", "d"}, "need --windows-root", nullptr},
#endif
      {{"--clean", "--dry-run", "d"}, "on a folder a scan is the dry run", nullptr},
      {{"--bogus", "d"}, "unknown option --bogus", nullptr},
      {{"-x", "d"}, "unknown option -x", nullptr},
      {{"-clean", "d"}, "unknown option -clean", nullptr},
      {{"-", "d"}, "- is not a PATH", nullptr},
      {{""}, "PATH is empty", nullptr},
      {{"--threads", "0", "d"}, "--threads takes", nullptr},
      {{"--threads", "65", "d"}, "--threads takes", nullptr},
      {{"--threads", "2x", "d"}, "--threads takes", nullptr},
      {{"d", "--threads"}, "--threads needs a value", nullptr},
      {{"--clean=yes", "d"}, "--clean takes no value", nullptr},
      {{"--lang", "fr", "d"}, "--lang takes zh or en", nullptr},
      {{"--exclude", "", "d"}, "--exclude needs a pattern", nullptr},
      {{"--quiet", "--verbose", "d"}, "exclude each other", nullptr},
      {{"--quarantine", "q", "d"}, "give --clean too", nullptr},
      {{"--restore", "x", "--to", "f"}, "needs --quarantine DIR and --to FILE", nullptr},
      {{"--restore", "x", "--quarantine", "q"}, "needs --quarantine DIR and --to FILE", nullptr},
      {{"--to", "f", "--quarantine", "q", "--clean", "d"}, "needs --quarantine DIR and --to FILE", nullptr},
      {{"--restore", "x", "--quarantine", "q", "--to", "f", "d"}, "takes no PATH", nullptr},
  };
  for (const OptionCase& c : cases) {
    std::string joined;
    for (const std::string& a : c.args)
      joined += "[" + a + "]";
    COptions o;
    std::string error;
    const bool ok = sk::cli::ParseOptions(c.args, o, error);
    if (*c.error) {
      EXPECT_FALSE(ok) << joined;
      EXPECT_NE(error.find(c.error), std::string::npos) << joined << " gave: " << error;
    } else {
      ASSERT_TRUE(ok) << joined << " gave: " << error;
      EXPECT_TRUE(c.check(o)) << joined;
    }
  }
}

TEST(CliOptions, ThreadsDefaultToOnlineCoresCapped) {
  COptions o;
  EXPECT_EQ(sk::cli::EffectiveThreads(o, 0), 1);
  EXPECT_EQ(sk::cli::EffectiveThreads(o, 6), 6);
  EXPECT_EQ(sk::cli::EffectiveThreads(o, 128), sk::cli::kDefaultThreadCap);
  o.nThreads = 1;
  EXPECT_EQ(sk::cli::EffectiveThreads(o, 128), 1);
}

TEST(CliFileList, LinesInEachEncoding) {
  // UTF-16, as a Windows shell's redirection writes it, in either byte order: "C:\\é\r\n" and
  // an emoji name.
  static const char kLe[] = "\xFF\xFE"
                            "C\0:\0\\\0\xE9\0\r\0\n\0"
                            "\x3D\xD8\x00\xDE";
  static const char kBe[] = "\xFE\xFF"
                            "\0C\0:\0\\\0\xE9\0\r\0\n"
                            "\xD8\x3D\xDE\x00";
  const std::vector<std::string> kWide = {"C:\\\xC3\xA9", "\xF0\x9F\x98\x80"};
  const struct {
    std::string bytes;
    std::vector<std::string> paths;
  } kCases[] = {
      {"\xEF\xBB\xBF/a b\r\n\n/c\n\r\n/d", {"/a b", "/c", "/d"}},
      {"/\xC3\xA9t\xC3\xA9\n", {"/\xC3\xA9t\xC3\xA9"}},
      {std::string(kLe, sizeof(kLe) - 1), kWide},
      {std::string(kBe, sizeof(kBe) - 1), kWide},
      {"", {}},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> paths, lineErrors;
    std::string error;
    EXPECT_TRUE(sk::cli::ParseFileList(c.bytes, paths, lineErrors, error)) << error;
    EXPECT_EQ(paths, c.paths);
    EXPECT_TRUE(lineErrors.empty());
  }
}

TEST(CliFileList, WhatCannotBeReadAsWrittenIsRefused) {
  // A NUL would cut the path short: D/nl\0/scanme names D/nl. The line is refused, the
  // others are taken.
  const struct {
    std::string bytes;
    std::vector<std::string> paths;
    std::size_t nLineErrors;
  } kLines[] = {
      {std::string("D/nl\0/scanme\nD/ok\n", 18), {"D/ok"}, 1},
      // UTF-16LE without its mark: every line holds NULs.
      {std::string("D\0I\0R\0\n\0", 8), {}, 2},
      // UTF-16 with its mark and an embedded U+0000: that line only.
      {std::string("\377\376a\0\0\0b\0\n\0c\0", 12), {"c"}, 1},
  };
  for (const auto& c : kLines) {
    std::vector<std::string> paths, lineErrors;
    std::string error;
    EXPECT_TRUE(sk::cli::ParseFileList(c.bytes, paths, lineErrors, error)) << error;
    EXPECT_EQ(paths, c.paths);
    EXPECT_EQ(lineErrors.size(), c.nLineErrors);
    for (const std::string& e : lineErrors)
      EXPECT_NE(e.find("NUL"), std::string::npos) << e;
  }
  // Whole lists that are no UTF-8 and no UTF-16 with its mark: nothing is taken.
  const std::string kRefused[] = {
      "/ok\n/caf\xE9\n",                    // Latin-1
      "\xEF\xBB\xBF/\xFF\n",                // a UTF-8 mark, then no UTF-8
      std::string("\377\376a\0b", 5),       // half a UTF-16 character
      std::string("\377\376\0\334\n\0", 6), // a lone surrogate
      "/\xC0\xAF\n",                        // an overlong '/'
  };
  for (const std::string& bytes : kRefused) {
    std::vector<std::string> paths = {"kept"}, lineErrors;
    std::string error;
    EXPECT_FALSE(sk::cli::ParseFileList(bytes, paths, lineErrors, error));
    EXPECT_EQ(paths, std::vector<std::string>{"kept"});
    EXPECT_FALSE(error.empty());
  }
}

TEST(CliGlob, Patterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"*.tmp", "a.tmp", true},
      {"*.tmp", "a.tmp.exe", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c",
       "a\xC3\xA9"
       "c",
       true},
      {"[ab]x", "bx", true},
      {"[!ab]x", "bx", false},
      {"[^ab]x", "cx", true},
      {"[a-c]", "b", true},
      {"[a-c]", "d", false},
      {"[]]", "]", true},
      {"[", "[", true},
      {"*", "", true},
      {"", "a", false},
      {"*/cache/*", "/x/cache/y.bin", true},
      {"**a", "bba", true},
      {"*a*b", "xaxxbb", true},
      {"*a*b", "xaxxbc", false},
#ifndef _WIN32
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"A.EXE", "a.exe", false},
      {"a\xFF*", "a\xFFq", true},
#else
      {"A.EXE", "a.exe", true},
      {"c:/x/*", "C:\\x\\y", true},
#endif
  };
  for (const Case& c : cases)
    EXPECT_EQ(sk::cli::GlobMatch(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(CliGlob, ExclusionsMatchNameOrPath) {
  sk::cli::CExclusions ex({"*.log", "/srv/keep/*"}, {"node_modules"});
  EXPECT_TRUE(ex.ExcludeFile("x.log", "/a/x.log"));
  EXPECT_TRUE(ex.ExcludeFile("y.exe", "/srv/keep/y.exe"));
  EXPECT_FALSE(ex.ExcludeFile("y.exe", "/srv/other/y.exe"));
  EXPECT_TRUE(ex.ExcludeFolder("node_modules", "/p/node_modules"));
  EXPECT_FALSE(ex.ExcludeFolder("x.log", "/p/x.log")) << "file patterns never exclude folders";
}

TEST(CliText, PrintableJsonAndLosslessPaths) {
  struct Case {
    std::string in, printable;
  } printable[] = {
      {"a\tb\x1b[2J\x7f", "a\\x09b\\x1B[2J\\x7F"},
      {"x\xC2\x85y\xC2\x9B", "x\\u0085y\\u009B"}, // C1 controls (NEL, CSI)
      {"a\xE2\x80\xAE"
       "gpj.exe",
       "a\\u202Egpj.exe"}, // right-to-left override
      {"\xE2\x80\x8E\xE2\x80\x8F\xE2\x81\xA6\xE2\x81\xA9", "\\u200E\\u200F\\u2066\\u2069"},
      {"ok/\xC3\xA9/\xFF", "ok/\xC3\xA9/\\xFF"},
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"a\\b", "a\\b"},
      // A backslash that reads as an escape is one: a name with "\x0A" in it is not one with a line feed.
      {"x\\x0Ay.exe", "x\\x5Cx0Ay.exe"},
      {"x\ny.exe", "x\\x0Ay.exe"},
      {"C:\\u202E\\\\x7f", "C:\\x5Cu202E\\\\x5Cx7f"},
      {"C:\\users\\x\\xy\\u12", "C:\\users\\x\\xy\\u12"}, // what reads as no escape stays
      {"end\\", "end\\"},
  };
  for (const Case& c : printable)
    EXPECT_EQ(sk::cli::Printable(c.in), c.printable) << c.in;

  EXPECT_EQ(sk::cli::JsonString("a\"b\\c\n\x01\x7f"), "\"a\\\"b\\\\c\\n\\u0001\\u007F\"");
  EXPECT_EQ(sk::cli::JsonPath("path", "/x/a\\b"), "\"path\": \"/x/a\\\\b\"") << "a backslash once escaped";
  // Not UTF-8: the string is for display; the bytes are kept exactly.
  EXPECT_EQ(sk::cli::JsonPath("path", "/x/\xB2\xA1"),
            "\"path\": \"/x/\xEF\xBF\xBD\xEF\xBF\xBD\", \"path_bytes\": \"2f782fb2a1\"");
  for (const std::string& s : {std::string("\xC0\x80"), std::string("\xED\xA0\x80"), std::string("\xF4\x90\x80\x80")}) {
    sk::test::JsonValue v;
    std::string error;
    EXPECT_TRUE(sk::test::CJsonReader::Parse(sk::cli::JsonString(s), v, error)) << error;
  }
}

TEST(CliText, UtcTimes) {
  EXPECT_EQ(sk::cli::FormatUtc(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(sk::cli::FormatUtc(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(sk::cli::FormatUtc(1798000000), "2026-12-23T04:26:40Z");
}

TEST(CliSha256, KnownVectors) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sk::cli::Sha256Hex(c.input.data(), c.input.size()), c.digest);
  // Fed in pieces that cross the 64-byte blocks and the 56-byte padding edge.
  const std::string text(200, 'q');
  for (std::size_t cut : {1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u}) {
    sk::cli::CSha256 hash;
    hash.Update(text.data(), cut);
    hash.Update(text.data() + cut, text.size() - cut);
    EXPECT_EQ(hash.FinalHex(), sk::cli::Sha256Hex(text.data(), text.size())) << cut;
  }
}

TEST(CliQuarantine, KeepAndRestoreByteForByte) {
  sk::test::CTempDir dir;
  const auto bytes = sk::samples::MakeSignatureImage(2);
  const std::string file = dir.Write("in/a.exe", bytes);
  const std::string quarantine = dir.Sub("q");
  sk::cli::CQuarantineRecord kept;
  std::string error;
  ASSERT_TRUE(sk::cli::QuarantineKeep(quarantine, file.c_str(), "ransom.wanacry.a", kept, error)) << error;
  EXPECT_EQ(kept.nSize, bytes.size());
  EXPECT_EQ(kept.sha256, sk::cli::Sha256Hex(bytes.data(), bytes.size()));

  // The kept copy neither starts like a program nor carries the original's bytes.
  sk::samples::Bytes stored;
  ASSERT_TRUE(sk::test::ReadAll(sk::test::Join(quarantine, kept.id + ".skq"), stored));
  ASSERT_EQ(stored.size(), bytes.size() + 4);
  EXPECT_EQ(std::string(stored.begin(), stored.begin() + 4), "SKQ1");
  std::size_t same = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    same += stored[i + 4] == bytes[i];
  EXPECT_LT(same, bytes.size() / 64);
  std::string meta;
  {
    sk::samples::Bytes m;
    ASSERT_TRUE(sk::test::ReadAll(sk::test::Join(quarantine, kept.id + ".json"), m));
    meta.assign(m.begin(), m.end());
  }
  sk::test::JsonValue record;
  ASSERT_TRUE(sk::test::CJsonReader::Parse(meta, record, error)) << error << meta;
  EXPECT_EQ(record["path"].text, file);
  EXPECT_EQ(record["family"].text, "ransom.wanacry.a");
  EXPECT_EQ(record["sha256"].text, kept.sha256);
  EXPECT_EQ(record["time"].text.size(), 20u);

  sk::cli::CQuarantineRecord restored;
  const std::string to = dir.Sub("back.exe");
  ASSERT_TRUE(sk::cli::QuarantineRestore(quarantine, kept.id, to, restored, error)) << error;
  sk::samples::Bytes back;
  ASSERT_TRUE(sk::test::ReadAll(to, back));
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(restored.path, file);

  // An existing file is never overwritten, and nothing is left beside it.
  const std::string existing = dir.Write("existing.exe", {'k', 'e', 'e', 'p'});
  EXPECT_FALSE(sk::cli::QuarantineRestore(quarantine, kept.id, existing, restored, error));
  sk::samples::Bytes kept4;
  ASSERT_TRUE(sk::test::ReadAll(existing, kept4));
  EXPECT_EQ(kept4, (sk::samples::Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_FALSE(sk::test::IsFile(existing + ".~skr"));
}

TEST(CliQuarantine, RefusesWhatItCannotVouchFor) {
  sk::test::CTempDir dir;
  const auto bytes = sk::samples::MakeSignatureImage(1);
  const std::string file = dir.Write("a.exe", bytes);
  const std::string quarantine = dir.Sub("q");
  sk::cli::CQuarantineRecord kept, restored;
  std::string error;
  ASSERT_TRUE(sk::cli::QuarantineKeep(quarantine, file.c_str(), "ransom.wanacry.a", kept, error)) << error;

  // A stored copy changed by one byte does not match its SHA-256: nothing is restored.
  const std::string stored = sk::test::Join(quarantine, kept.id + ".skq");
  sk::samples::Bytes data;
  ASSERT_TRUE(sk::test::ReadAll(stored, data));
  data[100] ^= 1;
  ASSERT_TRUE(sk::samples::WriteBytes(stored, data));
  const std::string to = dir.Sub("back.exe");
  EXPECT_FALSE(sk::cli::QuarantineRestore(quarantine, kept.id, to, restored, error));
  EXPECT_NE(error.find("SHA-256"), std::string::npos) << error;
  EXPECT_FALSE(sk::test::IsFile(to));
  EXPECT_FALSE(sk::test::IsFile(to + ".~skr"));

  // IDs are names of the quarantine's own files, never paths.
  EXPECT_FALSE(sk::cli::QuarantineRestore(quarantine, "../" + kept.id, to, restored, error));
  EXPECT_FALSE(sk::cli::QuarantineRestore(quarantine, "ffffffffffffffff", to, restored, error));

  // A quarantine that cannot be written keeps nothing and says so.
  const std::string notAFolder = dir.Write("plain", {'x'});
  EXPECT_FALSE(sk::cli::QuarantineKeep(notAFolder, file.c_str(), "ransom.wanacry.a", kept, error));
}

TEST(CliQuarantine, ARestoreChecksItsRecordAgainstTheDataFirstAndAStopLeavesNothingBehind) {
  sk::test::CTempDir dir;
  const auto bytes = sk::samples::MakeSignatureImage(1);
  const std::string file = dir.Write("a.exe", bytes);
  const std::string quarantine = dir.Sub("q");
  sk::cli::CQuarantineRecord kept, restored;
  std::string error;
  ASSERT_TRUE(sk::cli::QuarantineKeep(quarantine, file.c_str(), "ransom.wanacry.a", kept, error)) << error;
  const std::string metaPath = sk::test::Join(quarantine, kept.id + ".json");
  sk::samples::Bytes original;
  ASSERT_TRUE(sk::test::ReadAll(metaPath, original));
  const std::string to = dir.Sub("back.exe");

  // A record that claims more than its data file holds, as holes that would be hashed as
  // zeros (for hours at the largest), is refused before any of it is read.
  for (const uint64_t size : {uint64_t{bytes.size()} + (2u << 20), uint64_t{900000000000000000}}) {
    SCOPED_TRACE(size);
    const std::string meta =
        "{\"id\": \"" + kept.id + "\", \"path\": \"a\", \"path_bytes\": \"61\", \"size\": " + std::to_string(size) +
        ", \"sha256\": \"" + kept.sha256 + "\", \"time\": \"2027-01-01T00:00:00Z\", \"family\": \"f\", \"holes\": \"" +
        std::to_string(bytes.size()) + "+" + std::to_string(size - bytes.size()) + "\"}\n";
    ASSERT_TRUE(sk::samples::WriteBytes(metaPath, sk::samples::Bytes(meta.begin(), meta.end())));
    EXPECT_FALSE(sk::cli::QuarantineRestore(quarantine, kept.id, to, restored, error));
    EXPECT_NE(error.find("does not fit its data file"), std::string::npos) << error;
    EXPECT_FALSE(sk::test::IsFile(to + ".~skr"));
  }
  ASSERT_TRUE(sk::samples::WriteBytes(metaPath, original));

  // An interrupt ends the restore at once, and its temporary file does not stay to refuse
  // every later restore to the same place.
  g_bStop = 1;
  EXPECT_FALSE(sk::cli::QuarantineRestore(quarantine, kept.id, to, restored, error));
  g_bStop = 0;
  EXPECT_NE(error.find("stopped"), std::string::npos) << error;
  EXPECT_FALSE(sk::test::IsFile(to));
  EXPECT_FALSE(sk::test::IsFile(to + ".~skr"));
  ASSERT_TRUE(sk::cli::QuarantineRestore(quarantine, kept.id, to, restored, error)) << error;
  sk::samples::Bytes back;
  ASSERT_TRUE(sk::test::ReadAll(to, back));
  EXPECT_EQ(back, bytes);
}

TEST(CliQuarantine, KeepsRegularFilesOnlyAndStopsWhenAsked) {
  sk::test::CTempDir dir;
  const std::string quarantine = dir.MakeFolder("q");
  const std::string file = dir.Write("a.exe", sk::samples::MakeSignatureImage(1));
  std::vector<std::string> notFiles = {dir.MakeFolder("folder")};
#ifndef _WIN32
  ASSERT_EQ(::mkfifo(dir.Sub("pipe").c_str(), 0644), 0);
  notFiles.push_back(dir.Sub("pipe"));
#endif
  sk::cli::CQuarantineRecord kept;
  std::string error;
  for (const std::string& path : notFiles)
    EXPECT_FALSE(sk::cli::QuarantineKeep(quarantine, path.c_str(), "ransom.wanacry.a", kept, error)) << path;

  // A stop takes effect between two reads: nothing is hashed whole, nothing is kept.
  g_bStop = 1;
  pf::CStream in;
  ASSERT_TRUE(in.Open(file.c_str(), pf::CStream::EMode::kRead));
  uint64_t size = 0;
  std::string sha;
  EXPECT_FALSE(sk::cli::HashStream(in, size, sha));
  EXPECT_FALSE(sk::cli::QuarantineKeepStream(quarantine, in, file.c_str(), "ransom.wanacry.a", kept, error));
  g_bStop = 0;
  EXPECT_TRUE(sk::cli::HashStream(in, size, sha));
  pf::CFolder q;
  pf::CFolderEntry entry;
  ASSERT_TRUE(q.Open(quarantine.c_str()));
  EXPECT_FALSE(q.Next(entry)) << "the quarantine holds nothing: " << entry.name;
}

TEST(CliQuarantine, CleansThatMakeANewQuarantineFolderAtOnceAllKeepTheirCopy) {
  sk::test::CTempDir dir;
  constexpr int kCleans = 8;
  std::vector<std::string> files;
  for (int i = 0; i < kCleans; ++i)
    files.push_back(dir.Write("in/" + std::to_string(i) + ".exe", sk::samples::MakeSignatureImage(1 + i % 4)));
  for (int round = 0; round < 10; ++round) {
    const std::string quarantine = dir.Sub("q" + std::to_string(round));
    std::atomic<int> ready{0}, kept{0};
    std::mutex errorsLock;
    std::string errors;
    std::vector<std::thread> cleans;
    for (int i = 0; i < kCleans; ++i) {
      cleans.emplace_back([&, i] {
        ++ready;
        while (ready < kCleans) {
        }
        sk::cli::CQuarantineRecord record;
        std::string error;
        if (sk::cli::QuarantineKeep(quarantine, files[static_cast<std::size_t>(i)].c_str(), "f", record, error)) {
          ++kept;
        } else {
          std::lock_guard<std::mutex> lock(errorsLock);
          errors += error + "\n";
        }
      });
    }
    for (std::thread& t : cleans)
      t.join();
    EXPECT_EQ(kept, kCleans) << "round " << round << ": " << errors;
  }
}

} // namespace

#ifndef _WIN32
#include <unistd.h>

#include <cstdio>

#include "cli/console_view.h"
#include "removal/scan/texts.h"

namespace {

// Standard output of the block, as the view wrote it.
template <typename F> std::string CaptureStdout(F&& body) {
  std::fflush(stdout);
  FILE* file = std::tmpfile();
  const int saved = dup(1);
  dup2(fileno(file), 1);
  body();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string out;
  std::rewind(file);
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
    out.append(buffer, got);
  std::fclose(file);
  return out;
}

std::vector<sk::test::JsonValue> ParseLines(const std::string& out) {
  std::vector<sk::test::JsonValue> records;
  std::size_t from = 0;
  while (from < out.size()) {
    const std::size_t end = out.find('\n', from);
    sk::test::JsonValue v;
    std::string error;
    EXPECT_TRUE(sk::test::CJsonReader::Parse(out.substr(from, end - from), v, error)) << error;
    records.push_back(std::move(v));
    from = end == std::string::npos ? out.size() : end + 1;
  }
  return records;
}

// Every outcome a row can carry, as the walk delivers it (the Windows-only ones too).
TEST(CliView, EveryResultCodeItsKeyAndItsTotals) {
  struct Case {
    int32_t code;
    const char* key;
    const char* total;
    bool bReboot;
  } cases[] = {
      {sk::kCodeFound, "found", nullptr, false},         {sk::kCodeCleaned, "cleaned", "cleaned", false},
      {sk::kCodeRestart, "restart", "restart", true},    {sk::kCodeNotRemoved, "not_removed", "not_removed", false},
      {sk::kCodeLocked, "locked", "not_removed", false},
  };
  for (const Case& c : cases) {
    const std::string out = CaptureStdout([&] {
      sk::cli::CViewOptions options;
      options.bJson = true;
      sk::cli::CConsoleView view(options);
      sk::CResult result;
      result.pathA = "/nowhere/a.exe";
      result.familyA = "ransom.wanacry.a";
      result.eCode = static_cast<sk::EResultCode>(c.code);
      EXPECT_TRUE(view.ShowResult(result));
      view.Finish(0.5, false, c.bReboot);
    });
    const auto records = ParseLines(out);
    ASSERT_EQ(records.size(), 2u) << out;
    EXPECT_EQ(records[0]["result"].text, c.key) << out;
    EXPECT_EQ(records[0]["code"].number, c.code);
    EXPECT_EQ(records[0]["sha256"].eType, sk::test::JsonValue::EType::kNull) << "a file that cannot be read";
    const sk::test::JsonValue& summary = records[1];
    EXPECT_EQ(summary["found"].number, 1);
    for (const char* total : {"cleaned", "restart", "not_removed"})
      EXPECT_EQ(summary[total].number, c.total && std::string(c.total) == total ? 1 : 0) << c.key << " " << total;
    EXPECT_EQ(summary["locked"].number, c.code == sk::kCodeLocked ? 1 : 0);
    EXPECT_EQ(summary["reboot_required"].b, c.bReboot);
  }
}

TEST(CliView, ProcessesOncePerRunAndTheRestartMessage) {
  const std::string out = CaptureStdout([] {
    sk::cli::CViewOptions options;
    options.bChinese = true;
    sk::cli::CConsoleView view(options);
    view.SetMemoryCheck(true);
    sk::CResult process;
    process.eKind = sk::EResultKind::kProcess;
    process.pathA = "C:\\X\\A.EXE";
    process.familyA = "ransom.wanacry.a";
    for (int pass = 0; pass < 10; ++pass) {
      for (uint32_t pid : {42u, 43u}) {
        process.nPid = pid;
        process.nRow = pass;
        EXPECT_TRUE(view.ShowResult(process));
      }
    }
    // A program that an auto-start value names is a file, even when found before the walk.
    sk::CResult file;
    file.pathA = "/nowhere/taskman.exe";
    file.familyA = "ransom.wanacry.a";
    file.nRow = 10;
    EXPECT_TRUE(view.ShowResult(file));
    // The window's row of a ransom note is no finding here: the note itself is reported.
    sk::CResult note;
    note.eKind = sk::EResultKind::kNote;
    note.pathA = "/nowhere/@WanaDecryptor@.bmp";
    note.eCode = sk::kCodeCleaned;
    EXPECT_TRUE(view.ShowResult(note));
    view.SetMemoryCheck(false);
    view.Finish(0, false, true);
  });
  const std::string memory = sk::test::Utf8(u"检测内存");
  EXPECT_NE(out.find(memory + " [pid 42] C:\\X\\A.EXE\transom.wanacry.a\t" + sk::test::Utf8(sk::kResultFound) + "\n"),
            std::string::npos)
      << out;
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = out.find(memory + " ", at)) != std::string::npos; ++at)
    ++lines;
  EXPECT_EQ(lines, 2u) << "two processes of one image, each once\n" << out;
  EXPECT_EQ(out.find("WanaDecryptor"), std::string::npos) << out;
  EXPECT_NE(out.find("/nowhere/taskman.exe\transom.wanacry.a\t"), std::string::npos) << out;
  EXPECT_NE(out.find(sk::test::Utf8(u"病毒数") + ": 3\n"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - sk::test::Utf8(sk::kClosingRestart).size() - 1),
            sk::test::Utf8(sk::kClosingRestart) + "\n")
      << "a run that scheduled a removal ends asking for the restart";
}

} // namespace
#endif
