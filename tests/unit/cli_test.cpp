// sweepkit-scan as a fleet script runs it: exit codes, text rows, JSON Lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

#include "cli/console_view.h"
#include "cli/text_codec.h"
#include "tests/common/test_support.h"

namespace {

struct Result {
  int status;
  std::string out;
};

Result RunScan(const std::string& args) {
  std::string command = std::string(SK_SCAN_EXE) + " " + args + " 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  Result r{-1, {}};
  if (!p) return r;
  char buffer[4096];
  std::size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), p)) > 0) r.out.append(buffer, got);
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

TEST(Cli, ExitCodesAndUsageErrors) {
  sk::test::CTempDir dir;
  dir.Write("clean.txt", {'x'});
  EXPECT_EQ(RunScan(Quote(dir.Path())).status, 0);
  dir.Write("sub/a.exe", sk::samples::MakeSignatureImage(2));
  EXPECT_EQ(RunScan(Quote(dir.Path())).status, 1);
  EXPECT_EQ(RunScan("").status, 2) << "PATH is required on Linux";
  EXPECT_EQ(RunScan("''").status, 2) << "an empty PATH would walk the whole disk";
  EXPECT_EQ(RunScan("--bogus " + Quote(dir.Path())).status, 2);
  EXPECT_EQ(RunScan(Quote(dir.Sub("missing"))).status, 2);
  EXPECT_EQ(RunScan(Quote(dir.Sub("clean.txt"))).status, 2) << "a file is not a folder to list";
  EXPECT_EQ(RunScan(Quote(dir.Path()) + " " + Quote(dir.Path())).status, 2);
}

TEST(Cli, TextRowsAndSummary) {
  sk::test::CTempDir dir;
  const std::string a = dir.Write("a.exe", sk::samples::MakeSignatureImage(4));
  Result r = RunScan(Quote(dir.Path()));
  EXPECT_NE(r.out.find(a + "\transom.wanacry.a\t" + sk::test::Utf8(u"发现病毒") + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(sk::test::Utf8(u"文件数：1  病毒数：1  清除数：0")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(sk::test::Utf8(u"查杀完毕！")), std::string::npos);

  r = RunScan("--clean " + Quote(dir.Path()));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(sk::test::Utf8(u"清除病毒")), std::string::npos);
  EXPECT_TRUE(sk::test::IsFolder(a));
}

TEST(Cli, JsonLinesKeepNamesThatAreNotUtf8) {
  sk::test::CTempDir dir;
  // A GBK-encoded name as an old Windows disk stores it: bytes that are not UTF-8.
  const std::string name = "\xB2\xA1\xB6\xBE\".exe";
  dir.Write(name, sk::samples::MakeSignatureImage(2));
  Result r = RunScan("--json " + Quote(dir.Path()));
  EXPECT_EQ(r.status, 1);
  const std::string row = "{\"path\": \"" + dir.Path() + "/\\\\xB2\\\\xA1\\\\xB6\\\\xBE\\\".exe\", \"name\": " +
                          "\"ransom.wanacry.a\", \"result\": \"" + sk::test::Utf8(u"发现病毒") + "\", \"code\": 0}\n";
  EXPECT_NE(r.out.find(row), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("{\"files\": 1, \"found\": 1, \"cleaned\": 0, \"message\": \"" +
                       sk::test::Utf8(u"查杀完毕！") + "\"}\n"),
            std::string::npos)
      << r.out;
}

TEST(Cli, JsonStringEscapes) {
  EXPECT_EQ(sk::cli::JsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
  EXPECT_EQ(sk::cli::PathToUtf8("ok/\xC3\xA9/\xFF"), "ok/\xC3\xA9/\\xFF");
  EXPECT_EQ(sk::cli::PathToUtf8("a\\xFF"), "a\\\\xFF") << "a name's own backslash is doubled";
  EXPECT_EQ(sk::cli::Printable("a\tb\x1b[2J\x7f"), "a\\x09b\\x1B[2J\\x7F");
}

TEST(Cli, TextRowsCannotBeSplitByANewlineInAName) {
  sk::test::CTempDir dir;
  dir.Write("evil\nname.exe", sk::samples::MakeSignatureImage(2));
  Result r = RunScan(Quote(dir.Path()));
  EXPECT_NE(r.out.find("evil\\x0Aname.exe\transom.wanacry.a"), std::string::npos) << r.out;
}

}  // namespace
