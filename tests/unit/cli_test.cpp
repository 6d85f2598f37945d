// sweepkit-scan as an administrator or a fleet script runs it, on real temp trees of
// synthetic samples: exit statuses, text rows and the summary, JSON Lines read by a strict
// reader, targets and file lists, exclusions, the log, the language, quarantine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/quarantine.h"
#include "cli/sha256.h"
#include "tests/common/shell.h"
#include "tests/common/test_support.h"
#include "tests/unit/json_reader.h"

namespace {

using sk::test::Capture;
using sk::test::EStderr;
using sk::test::JsonValue;
using sk::test::Quote;

struct Result {
  int status = -1;
  std::string out, err;
  std::vector<JsonValue> records; // with --json: every line, read strictly
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a shell command line: its standard output and exit status.
Result RunCommand(const std::string& command) {
  Result r;
  r.out = Capture(command, &r.status, EStderr::kAsGiven);
  return r;
}

// Runs the scanner with English messages unless `env` says otherwise; `input` is its
// standard input, `tail` is appended to the command (a redirection).
Result RunScan(const std::vector<std::string>& args, const std::string& env = "LANG=C", const std::string& input = "",
               const std::string& tail = "") {
  sk::test::CTempDir io;
  const std::string in = io.Sub("in"), err = io.Sub("err");
  { std::ofstream(in, std::ios::binary) << input; }
  std::string command = "env -u LC_ALL -u LC_MESSAGES -u LANG " + env + " " + SK_SCAN_EXE;
  for (const std::string& a : args)
    command += " " + Quote(a);
  command += " <" + Quote(in) + " 2>" + Quote(err) + " " + tail;
  Result r = RunCommand(command);
  r.err = ReadText(err);
  return r;
}

// With --json: every line must be one strict JSON object.
Result RunJson(std::vector<std::string> args, const std::string& env = "LANG=C", const std::string& input = "") {
  args.insert(args.begin(), "--json");
  Result r = RunScan(args, env, input);
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    JsonValue v;
    std::string error;
    EXPECT_TRUE(sk::test::CJsonReader::Parse(line, v, error)) << error << ": " << line;
    EXPECT_EQ(v.eType, JsonValue::EType::kObject) << line;
    r.records.push_back(std::move(v));
  }
  return r;
}

std::vector<JsonValue> Records(const Result& r, const char* kind) {
  std::vector<JsonValue> out;
  for (const JsonValue& v : r.records)
    if (v["record"].text == kind)
      out.push_back(v);
  return out;
}

const JsonValue& Summary(const Result& r) {
  static const JsonValue kNone;
  return r.records.empty() ? kNone : r.records.back();
}

std::string Sha256Of(const sk::samples::Bytes& bytes) { return sk::cli::Sha256Hex(bytes.data(), bytes.size()); }

// The fingerprint does not depend on the host's libcrypto configuration: one that loads a
// provider that is not there (or anything else) is not read, and the hash stays the file's.
TEST(Cli, TheHashIgnoresTheSystemsCryptoConfiguration) {
  sk::test::CTempDir dir;
  const sk::samples::Bytes image = sk::samples::MakeSignatureImage(1);
  const std::string infected = dir.Write("a.exe", image);
  const std::string text = "config_diagnostics = 1\nopenssl_conf = init\n[init]\nproviders = providers\n"
                           "[providers]\nmissing = missing\n[missing]\nactivate = 1\n";
  const std::string conf = dir.Write("openssl.cnf", sk::samples::Bytes(text.begin(), text.end()));
  const Result r = RunJson({infected}, "LANG=C OPENSSL_CONF=" + conf);
  EXPECT_EQ(r.status, 1) << r.out;
  const auto findings = Records(r, "finding");
  ASSERT_EQ(findings.size(), 1u) << r.out;
  EXPECT_EQ(findings[0]["sha256"].text, Sha256Of(image)) << r.out;
}

TEST(Cli, ExitStatuses) {
  sk::test::CTempDir dir;
  const std::string clean = dir.Write("clean/readme.txt", {'x'});
  const std::string infected = dir.Write("bad/a.exe", sk::samples::MakeSignatureImage(2));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* why;
  } cases[] = {
      {{dir.Sub("clean")}, 0, "a clean folder"},
      {{clean}, 0, "a clean file as PATH"},
      {{dir.Sub("bad")}, 1, "an infected folder"},
      {{infected}, 1, "an infected file as PATH"},
      {{dir.Sub("missing")}, 2, "a missing PATH and nothing found"},
      {{dir.Sub("missing"), dir.Sub("bad")}, 1, "found wins over an error"},
      {{}, 2, "no PATH on Linux"},
      {{""}, 2, "an empty PATH would walk the whole disk"},
      {{"--bogus", dir.Path()}, 2, "unknown option"},
      {{"-r", dir.Path()}, 2, "unknown single-dash option, never a path"},
      {{"--help"}, 0, "help"},
      {{"-V"}, 0, "version"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RunScan(c.args).status, c.status) << c.why;

  const Result usage = RunScan({"--bogus"});
  EXPECT_NE(usage.err.find("unknown option --bogus"), std::string::npos) << usage.err;
  EXPECT_TRUE(usage.out.empty());
  EXPECT_NE(RunScan({"-h"}).out.find("--exclude-dir GLOB"), std::string::npos);
  std::string version = ReadText(std::string(SK_ROOT) + "/VERSION");
  while (!version.empty() && (version.back() == '\n' || version.back() == '\r'))
    version.pop_back();
  EXPECT_EQ(RunScan({"--version"}).out, "sweepkit-scan " + version + "\n");

  // The report is the product: when standard output cannot be written the run failed.
  EXPECT_EQ(RunScan({dir.Sub("bad")}, "LANG=C", "", ">/dev/full").status, 2);
  EXPECT_EQ(RunScan({"--json", dir.Sub("clean")}, "LANG=C", "", ">/dev/full").status, 2);
  EXPECT_EQ(RunScan({"--help"}, "LANG=C", "", ">/dev/full").status, 2);
}

TEST(Cli, TextRowsAndSummary) {
  sk::test::CTempDir dir;
  const std::string a = dir.Write("a.exe", sk::samples::MakeSignatureImage(4));
  dir.Write("b.txt", {'b'});
  Result r = RunScan({dir.Path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find(a + "\transom.wanacry.a\tfound\n"), 0u) << "findings come first\n" << r.out;
  for (const char* line : {"Files examined: 2\n", "Found: 1\n", "Cleaned: 0\n", "Pending restart: 0\n",
                           "Not removed: 0\n", "Errors: 0\n", "Skipped: 0\n", "Excluded: 0\n", "Targets: 1\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  EXPECT_EQ(r.out.find("Registry changes"), std::string::npos) << "only when a disk's registry is part of the run";

  r = RunScan({"--clean", dir.Path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(a + "\transom.wanacry.a\tcleaned\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Cleaned: 1\n"), std::string::npos) << r.out;
  EXPECT_TRUE(sk::test::IsFolder(a));

  // --quiet: the findings alone.
  const std::string b = dir.Write("c.exe", sk::samples::MakeSignatureImage(1));
  r = RunScan({"--quiet", dir.Path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, b + "\transom.wanacry.a\tfound\n");
}

TEST(Cli, TextEscapesControlsAndBidiMarks) {
  sk::test::CTempDir dir;
  dir.Write("evil\nname.exe", sk::samples::MakeSignatureImage(2));
  dir.Write("c1\xC2\x9B"
            "2J.exe",
            sk::samples::MakeSignatureImage(2));
  dir.Write("bidi\xE2\x80\xAE"
            "exe.txt",
            sk::samples::MakeSignatureImage(2));
  const Result r = RunScan({dir.Path()});
  for (const char* shown : {"evil\\x0Aname.exe\t", "c1\\u009B2J.exe\t", "bidi\\u202Eexe.txt\t"})
    EXPECT_NE(r.out.find(shown), std::string::npos) << shown << "\n" << r.out;
  EXPECT_EQ(r.out.find("\xC2\x9B"), std::string::npos);
  EXPECT_EQ(r.out.find("\xE2\x80\xAE"), std::string::npos);
}

TEST(Cli, JsonRecords) {
  sk::test::CTempDir dir;
  const auto image = sk::samples::MakeSignatureImage(3);
  const std::string a = dir.Write("sub/a.exe", image);
  const std::string slash = dir.Write("back\\slash.exe", image);
  // A GBK-encoded name as an old Windows disk stores it: bytes that are not UTF-8.
  const std::string gbk = dir.Write("\xB2\xA1\xB6\xBE.exe", image);
  dir.Write("clean.txt", {'c'});
  const Result r = RunJson({dir.Path()});
  EXPECT_EQ(r.status, 1);
  ASSERT_GE(r.records.size(), 5u) << r.out;

  const JsonValue& start = r.records.front();
  EXPECT_EQ(start["record"].text, "start");
  EXPECT_EQ(start["tool"].text, "sweepkit-scan");
  EXPECT_FALSE(start["version"].text.empty());
  EXPECT_TRUE(start.Has("host"));
  EXPECT_EQ(start["start"].text.size(), 20u) << "ISO 8601 UTC, e.g. 2026-12-22T09:45:12Z";
  EXPECT_EQ(start["start"].text.back(), 'Z');
  EXPECT_EQ(start["mode"].text, "scan");
  ASSERT_EQ(start["targets"].items.size(), 1u);
  EXPECT_EQ(start["targets"].items[0].text, dir.Path());
  EXPECT_EQ(start["options"]["threads"].eType, JsonValue::EType::kNumber);

  const auto findings = Records(r, "finding");
  ASSERT_EQ(findings.size(), 3u) << r.out;
  bool sawGbk = false;
  for (const JsonValue& f : findings) {
    EXPECT_EQ(f["name"].text, "ransom.wanacry.a");
    EXPECT_EQ(f["result"].text, "found");
    EXPECT_EQ(f["code"].text, "0");
    EXPECT_EQ(f["size"].number, static_cast<double>(image.size()));
    EXPECT_EQ(f["sha256"].text, Sha256Of(image));
    if (f.Has("path_bytes")) {
      // The exact bytes, for names that are not UTF-8.
      std::string bytes;
      const std::string& hex = f["path_bytes"].text;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      EXPECT_EQ(bytes, gbk);
      sawGbk = true;
    } else {
      EXPECT_TRUE(sk::test::IsFile(f["path"].text)) << "the path as read back names the file: " << f["path"].text;
    }
  }
  EXPECT_TRUE(sawGbk);
  const JsonValue& s = Summary(r);
  EXPECT_EQ(s["record"].text, "summary");
  struct Total {
    const char* key;
    double value;
  } totals[] = {{"files", 4},  {"found", 3},   {"cleaned", 0},  {"restart", 0}, {"not_removed", 0},
                {"errors", 0}, {"skipped", 0}, {"excluded", 0}, {"targets", 1}};
  for (const Total& t : totals)
    EXPECT_EQ(s[t.key].number, t.value) << t.key;
  EXPECT_EQ(s["reboot_required"].eType, JsonValue::EType::kBool);
  EXPECT_FALSE(s["reboot_required"].b);
  EXPECT_EQ(s["elapsed_seconds"].eType, JsonValue::EType::kNumber);
  (void)a;
  (void)slash;
}

TEST(Cli, ScanModeChangesNothing) {
  sk::test::CTempDir dir;
  dir.Write("a.exe", sk::samples::MakeSignatureImage(2));
  dir.Write("pics/@WanaDecryptor@.bmp", {'B', 'M'});
  dir.Write("x.~ak", {'k'});
  dir.Write(".hidden/b.exe", sk::samples::MakeSignatureImage(1));
  const auto before = sk::test::Snapshot(dir.Path());
  const Result r = RunJson({dir.Path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(sk::test::Snapshot(dir.Path()), before) << "a scan deletes nothing, not even a note";
  const auto notes = Records(r, "note");
  ASSERT_EQ(notes.size(), 1u) << r.out;
  EXPECT_EQ(Summary(r)["notes"].number, 1);
  // The console examines every file: a name with '~' and a folder starting with '.' too.
  EXPECT_EQ(Summary(r)["skipped"].number, 0);
  EXPECT_EQ(Summary(r)["files"].number, 4);
  EXPECT_EQ(Records(r, "finding").size(), 2u) << r.out;

  // The same tree cleaned: the note goes, and says so.
  const Result c = RunJson({"--clean", dir.Path()});
  const auto deleted = Records(c, "note");
  ASSERT_EQ(deleted.size(), 1u) << c.out;
  EXPECT_EQ(deleted[0]["result"].text, "note_deleted");
  EXPECT_FALSE(sk::test::IsFile(dir.Sub("pics/@WanaDecryptor@.bmp")));
}

// The access times of `paths`, set first to a day before their modification (where any read
// would move them on, relatime or not), then read back.
std::vector<timespec> AgeAccessTimes(const std::vector<std::string>& paths) {
  std::vector<timespec> times;
  for (const std::string& path : paths) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    timespec set[2] = {st.st_mtim, {0, UTIME_OMIT}};
    set[0].tv_sec -= 86400;
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), set, 0), 0) << path;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    times.push_back(st.st_atim);
  }
  return times;
}

std::vector<timespec> AccessTimes(const std::vector<std::string>& paths) {
  std::vector<timespec> times;
  for (const std::string& path : paths) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    times.push_back(st.st_atim);
  }
  return times;
}

bool SameTimes(const std::vector<timespec>& a, const std::vector<timespec>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const timespec& x, const timespec& y) {
           return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
         });
}

TEST(Cli, AScanLeavesAccessTimesAsTheyWere) {
  // Read as the scanner's owner may: the image that matched (hashed to its end for the
  // report), an image that did not, and a text file. Then the same tree owned by root and
  // scanned by another user, who may not read without changing access times: every file
  // is still read and reported.
  sk::test::CTempDir dir;
  const std::vector<std::string> files = {dir.Write("a.exe", sk::samples::MakeSignatureImage(2)),
                                          dir.Write("b.exe", sk::samples::MakeCleanImage()),
                                          dir.Write("c.txt", {'t', 'e', 'x', 't'})};
  const std::vector<timespec> before = AgeAccessTimes(files);
  Result r = RunJson({dir.Path()});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(Records(r, "finding").size(), 1u) << r.out;
  EXPECT_TRUE(SameTimes(AccessTimes(files), before)) << "a scan changes no access time";

  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    r = RunJson({dir.Path()}, "LANG=C setpriv --reuid=65534 --regid=65534 --clear-groups");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(Records(r, "finding").size(), 1u) << r.out;
    EXPECT_EQ(Summary(r)["files"].number, 3);
    EXPECT_EQ(Summary(r)["errors"].number, 0) << r.out;
  }
}

TEST(Cli, SeveralTargetsAndFileListFromStdin) {
  sk::test::CTempDir dir;
  const std::string a = dir.Write("one/a.exe", sk::samples::MakeSignatureImage(1));
  const std::string b = dir.Write("two/b.exe", sk::samples::MakeSignatureImage(2));
  const std::string c = dir.Write("three/c.exe", sk::samples::MakeSignatureImage(3));
  const std::string d = dir.Write("four/d.exe", sk::samples::MakeSignatureImage(4));
  const Result r = RunJson({dir.Sub("one"), b, "--file-list", "-"}, "LANG=C", dir.Sub("three") + "\r\n\n" + d + "\n");
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> paths;
  for (const JsonValue& f : Records(r, "finding"))
    paths.push_back(f["path"].text);
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> expected = {a, b, c, d};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(paths, expected) << r.out;
  EXPECT_EQ(Summary(r)["targets"].number, 4);
  EXPECT_EQ(Summary(r)["files"].number, 4);

  // A file list that cannot be read is an error; the other targets are still scanned.
  const Result missing = RunJson({"--file-list", dir.Sub("no-such-list"), dir.Sub("one")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(Records(missing, "error").size(), 1u) << missing.out;
  EXPECT_EQ(Summary(missing)["errors"].number, 1);
}

// Runs a shell command line (bash, for process substitution) whose output is the scanner's
// JSON Lines.
Result RunShellJson(const std::string& command) {
  Result r = RunCommand("bash -c " + Quote(command) + " 2>/dev/null");
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    JsonValue v;
    std::string error;
    EXPECT_TRUE(sk::test::CJsonReader::Parse(line, v, error)) << error << ": " << line;
    r.records.push_back(std::move(v));
  }
  return r;
}

sk::samples::Bytes BytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// ASCII text as UTF-16, little or big endian.
std::string Utf16(const std::string& ascii, bool bBigEndian) {
  std::string out;
  for (char c : ascii) {
    out += bBigEndian ? '\0' : c;
    out += bBigEndian ? c : '\0';
  }
  return out;
}

TEST(Cli, FileListsSayExactlyWhatTheyName) {
  sk::test::CTempDir dir;
  const sk::samples::Bytes sample = sk::samples::MakeSignatureImage(1);
  const std::string outside = dir.Write("D/nl/other/c.exe", sample);
  dir.MakeFolder("D/nl/scanme");
  const std::string listed = dir.Write("D/one/a.exe", sample);
  const std::string env = "env -u LC_ALL -u LC_MESSAGES LANG=C ";
  const std::string scan = env + Quote(SK_SCAN_EXE) + " --json";

  // A NUL would cut the line short to D/nl: the line is refused and nothing of it walked,
  // not even by a clean.
  const struct {
    const char* why;
    std::string bytes;
    const char* message; // in the error record
  } kRefused[] = {
      {"a NUL in a line", dir.Sub("D/nl") + std::string("\0/scanme\n", 9), "NUL"},
      {"UTF-16LE without its mark", Utf16(dir.Sub("D") + "\n", false), "NUL"},
      {"an 8-bit code page", dir.Sub("D") + "/caf\xE9\n", "not UTF-8"},
  };
  for (const auto& c : kRefused) {
    const std::string list = dir.Write("refused.list", BytesOf(c.bytes));
    const Result r = RunJson({"--clean", "--file-list", list});
    EXPECT_EQ(r.status, 2) << c.why << "\n" << r.out;
    EXPECT_TRUE(Records(r, "finding").empty()) << c.why << "\n" << r.out;
    EXPECT_EQ(Summary(r)["targets"].number, 0) << c.why;
    const std::vector<JsonValue> errors = Records(r, "error");
    ASSERT_FALSE(errors.empty()) << c.why << "\n" << r.out;
    for (const JsonValue& e : errors) {
      EXPECT_EQ(e["error"].text, "file_list") << c.why;
      EXPECT_NE(e["message"].text.find(c.message), std::string::npos) << c.why << ": " << e["message"].text;
    }
    sk::samples::Bytes now;
    ASSERT_TRUE(sk::test::ReadAll(outside, now)) << c.why << ": the file outside the list was changed";
    EXPECT_EQ(now, sample) << c.why;
  }

  // A folder given as a list is an error of its own.
  const Result folder = RunJson({"--file-list", dir.Sub("D")});
  EXPECT_EQ(folder.status, 2) << folder.out;
  ASSERT_EQ(Records(folder, "error").size(), 1u) << folder.out;
  EXPECT_NE(Records(folder, "error")[0]["message"].text.find("folder"), std::string::npos) << folder.out;
  EXPECT_TRUE(Records(folder, "finding").empty());

  // UTF-16 of either byte order with its mark, a pipe, /dev/stdin and a process substitution
  // all name D/one.
  const std::string be = dir.Write("be.list", BytesOf("\xFE\xFF" + Utf16(dir.Sub("D/one") + "\r\n", true)));
  const std::string le = dir.Write("le.list", BytesOf("\xFF\xFE" + Utf16(dir.Sub("D/one") + "\r\n", false)));
  const std::string one = Quote(dir.Sub("D/one"));
  const std::string kCommands[] = {
      scan + " --file-list " + Quote(be),
      scan + " --file-list " + Quote(le),
      "echo " + one + " | " + scan + " --file-list /dev/stdin",
      "echo " + one + " | " + scan + " --file-list -",
      scan + " --file-list <(echo " + one + ")",
  };
  for (const std::string& command : kCommands) {
    const Result r = RunShellJson(command);
    EXPECT_EQ(r.status, 1) << command << "\n" << r.out;
    ASSERT_EQ(Records(r, "finding").size(), 1u) << command << "\n" << r.out;
    EXPECT_EQ(Records(r, "finding")[0]["path"].text, listed) << command;
    EXPECT_EQ(Summary(r)["targets"].number, 1) << command;
    EXPECT_TRUE(Records(r, "error").empty()) << command << "\n" << r.out;
  }
}

TEST(Cli, UsageErrorsLogFailuresAndStartRecordsSayExactlyWhatHappened) {
  // A usage error quotes the argument with its control characters escaped.
  const Result usage = RunScan({"--lang", "\x1B[31m\x07"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err.find('\x1B'), std::string::npos) << usage.err;
  EXPECT_EQ(usage.err.find('\x07'), std::string::npos) << usage.err;
  EXPECT_NE(usage.err.find("\\x1B[31m\\x07"), std::string::npos) << usage.err;

  // The start record carries the exact bytes of targets and options that are not UTF-8.
  sk::test::CTempDir dir;
  const std::string odd = dir.MakeFolder("odd\xFF");
  const Result start = RunJson({"--exclude", "x\xFE*", "--log", dir.Sub("l\xFD.log"), odd});
  ASSERT_FALSE(start.records.empty()) << start.out;
  const JsonValue& record = start.records.front();
  ASSERT_EQ(record["record"].text, "start");
  ASSERT_EQ(record["targets_bytes"].items.size(), 1u) << start.out;
  EXPECT_EQ(record["targets_bytes"].items[0].text, sk::cli::HexBytes(odd));
  ASSERT_EQ(record["options"]["exclude_bytes"].items.size(), 1u) << start.out;
  EXPECT_EQ(record["options"]["exclude_bytes"].items[0].text, sk::cli::HexBytes("x\xFE*"));
  EXPECT_EQ(record["options"]["log_bytes"].text, sk::cli::HexBytes(dir.Sub("l\xFD.log")));
  const Result plain = RunJson({dir.Path()});
  ASSERT_FALSE(plain.records.empty());
  EXPECT_FALSE(plain.records.front().Has("targets_bytes")) << plain.out;

  // A log that can no longer be written is an error record of its own, and the exit says so.
  const std::string log = dir.Sub("full.log");
  const Result full = RunShellJson("trap '' XFSZ; ulimit -f 0; " + Quote(SK_SCAN_EXE) + " --json --log " + Quote(log) +
                                   " " + Quote(dir.Path()));
  EXPECT_EQ(full.status, 2) << full.out;
  const std::vector<JsonValue> errors = Records(full, "error");
  ASSERT_EQ(errors.size(), 1u) << full.out;
  EXPECT_EQ(errors[0]["error"].text, "log");
  EXPECT_EQ(errors[0]["path"].text, log);
  EXPECT_EQ(Summary(full)["errors"].number, 1);
}

TEST(Cli, ExclusionsAreCountedAndListedWhenVerbose) {
  sk::test::CTempDir dir;
  dir.Write("keep/a.exe", sk::samples::MakeSignatureImage(1));
  dir.Write("keep/b.dll", sk::samples::MakeSignatureImage(2));
  dir.Write("cache/c.exe", sk::samples::MakeSignatureImage(3));
  dir.Write("deep/cache/d.exe", sk::samples::MakeSignatureImage(4));
  const std::string byPath = dir.Write("other/e.exe", sk::samples::MakeSignatureImage(4));
  const std::vector<std::string> args = {"--exclude", "*.dll", "--exclude-dir", "cache",
                                         "--exclude", byPath,  dir.Path()};
  std::vector<std::string> verbose = args;
  verbose.insert(verbose.begin(), "--verbose");
  const Result r = RunJson(verbose);
  const auto findings = Records(r, "finding");
  ASSERT_EQ(findings.size(), 1u) << r.out;
  EXPECT_EQ(findings[0]["path"].text, dir.Sub("keep/a.exe"));
  const auto excluded = Records(r, "excluded");
  EXPECT_EQ(excluded.size(), 4u) << r.out;
  int folders = 0;
  for (const JsonValue& e : excluded)
    folders += e["folder"].b;
  EXPECT_EQ(folders, 2);
  EXPECT_EQ(Summary(r)["excluded"].number, 4);

  // Without --verbose they are counted, not listed.
  const Result quiet = RunJson(args);
  EXPECT_TRUE(Records(quiet, "excluded").empty());
  EXPECT_EQ(Summary(quiet)["excluded"].number, 4);
}

TEST(Cli, CleanReportsWhatWasRemovedWithItsFingerprint) {
  sk::test::CTempDir dir;
  const auto image = sk::samples::MakeSignatureImage(2);
  const std::string a = dir.Write("a.exe", image);
  const std::string other = dir.Write("b.exe", sk::samples::MakeCleanImage());
  auto cleanBefore = sk::test::Snapshot(dir.Path());
  const Result r = RunJson({"--clean", dir.Path()});
  EXPECT_EQ(r.status, 1);
  const auto findings = Records(r, "finding");
  ASSERT_EQ(findings.size(), 1u) << r.out;
  EXPECT_EQ(findings[0]["result"].text, "cleaned");
  EXPECT_EQ(findings[0]["code"].text, "1");
  EXPECT_EQ(findings[0]["sha256"].text, Sha256Of(image)) << "the hash of what was there before the clean";
  EXPECT_EQ(Summary(r)["cleaned"].number, 1);
  EXPECT_EQ(Summary(r)["files"].number, 2) << "each file counted once";
  EXPECT_EQ(Records(r, "start")[0]["mode"].text, "clean");
  EXPECT_TRUE(sk::test::IsFolder(a));
  auto after = sk::test::Snapshot(dir.Path());
  const std::string key = other.substr(dir.Path().size());
  EXPECT_EQ(after[key], cleanBefore[key]) << "a file that did not match is left as it was";
}

TEST(Cli, QuarantineRoundTrip) {
  sk::test::CTempDir dir;
  const auto image = sk::samples::MakeSignatureImage(3);
  const std::string a = dir.Write("t/a.exe", image);
  const std::string q = dir.Sub("quarantine");
  const Result r = RunJson({"--clean", "--quarantine", q, dir.Sub("t")});
  EXPECT_EQ(r.status, 1);
  const auto kept = Records(r, "quarantine");
  ASSERT_EQ(kept.size(), 1u) << r.out;
  const std::string id = kept[0]["id"].text;
  EXPECT_EQ(Records(r, "finding")[0]["result"].text, "cleaned");
  EXPECT_EQ(Records(r, "finding")[0]["quarantine_id"].text, id);
  EXPECT_TRUE(sk::test::IsFolder(a));
  // What the quarantine holds is not a finding for anyone.
  EXPECT_EQ(RunScan({q}).status, 0);

  const std::string back = dir.Sub("back.exe");
  const Result restored = RunJson({"--restore", id, "--quarantine", q, "--to", back});
  EXPECT_EQ(restored.status, 0) << restored.err;
  ASSERT_EQ(Records(restored, "restored").size(), 1u) << restored.out;
  EXPECT_EQ(Records(restored, "restored")[0]["sha256"].text, Sha256Of(image));
  sk::samples::Bytes bytes;
  ASSERT_TRUE(sk::test::ReadAll(back, bytes));
  EXPECT_EQ(Sha256Of(bytes), Sha256Of(image));
  EXPECT_EQ(bytes, image);

  // The restored file is never overwritten by a second restore.
  const Result again = RunScan({"--restore", id, "--quarantine", q, "--to", back});
  EXPECT_EQ(again.status, 2);
  EXPECT_NE(again.err.find("not overwritten"), std::string::npos) << again.err;
}

TEST(Cli, AQuarantineThatIsNotOursIsRefusedBeforeAnythingIsCleaned) {
  // Whoever may write in the quarantine could replace what it keeps, and a restore would
  // then hand back his bytes: a folder that is a link, another user's, or writable by its
  // group or others is refused, and nothing is cleaned into it.
  sk::test::CTempDir dir;
  const auto image = sk::samples::MakeSignatureImage(1);
  const std::string a = dir.Write("t/a.exe", image);
  const std::string mine = dir.MakeFolder("mine");
  struct Case {
    const char* why;
    std::function<std::string()> make; // the quarantine path
  } cases[] = {
      {"a file", [&] { return dir.Write("file", {'x'}); }},
      {"a link to a folder of ours",
       [&] {
         EXPECT_EQ(::symlink(mine.c_str(), dir.Sub("link").c_str()), 0);
         return dir.Sub("link");
       }},
      {"a dangling link",
       [&] {
         EXPECT_EQ(::symlink(dir.Sub("nowhere").c_str(), dir.Sub("dangling").c_str()), 0);
         return dir.Sub("dangling");
       }},
      {"another user's folder",
       [&] {
         const std::string q = dir.MakeFolder("theirs");
         EXPECT_EQ(::chmod(q.c_str(), 0700), 0);
         EXPECT_EQ(::chown(q.c_str(), geteuid() == 0 ? 65534 : 0, geteuid() == 0 ? 65534 : 0), geteuid() == 0 ? 0 : -1);
         return q;
       }},
      {"a folder its group may write in",
       [&] {
         const std::string q = dir.MakeFolder("group");
         EXPECT_EQ(::chmod(q.c_str(), 0770), 0);
         return q;
       }},
      {"a folder anyone may write in",
       [&] {
         const std::string q = dir.MakeFolder("world");
         EXPECT_EQ(::chmod(q.c_str(), 01777), 0);
         return q;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (std::string(c.why) == "another user's folder" && geteuid() != 0)
      continue; // only root gives a folder away
    const std::string q = c.make();
    const Result r = RunJson({"--clean", "--quarantine", q, dir.Sub("t")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("quarantine folder"), std::string::npos) << r.err;
    EXPECT_TRUE(Records(r, "finding").empty()) << r.out;
    sk::samples::Bytes bytes;
    ASSERT_TRUE(sk::test::ReadAll(a, bytes)) << "the file is left as it was";
    EXPECT_EQ(bytes, image);
    EXPECT_EQ(sk::test::Snapshot(mine).size(), 0u) << "nothing is written through the link";
  }
  // A restore takes nothing from such a folder either.
  const std::string q = dir.Sub("q");
  const Result kept = RunJson({"--clean", "--quarantine", q, dir.Sub("t")});
  ASSERT_EQ(Records(kept, "quarantine").size(), 1u) << kept.out << kept.err;
  ASSERT_EQ(::chmod(q.c_str(), 0777), 0);
  const Result r =
      RunScan({"--restore", Records(kept, "quarantine")[0]["id"].text, "--quarantine", q, "--to", dir.Sub("back.exe")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("others may write"), std::string::npos) << r.err;
  EXPECT_FALSE(sk::test::IsFile(dir.Sub("back.exe")));
}

TEST(Cli, TheQuarantineAndTheLogAreOwnerOnlyWhateverTheUmask) {
  sk::test::CTempDir dir;
  dir.Write("t/a.exe", sk::samples::MakeSignatureImage(1));
  const std::string q = dir.Sub("q"), log = dir.Sub("scan.log");
  const Result r = RunJson({"--clean", "--quarantine", q, "--log", log, dir.Sub("t")},
                           "LANG=C sh -c 'umask 000; exec \"$0\" \"$@\"'");
  EXPECT_EQ(r.status, 1) << r.err;
  struct stat st;
  ASSERT_EQ(::lstat(q.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::lstat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::lstat(dir.Sub("t/a.exe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 022, 0u) << "a neutralised name is no folder others may fill";
}

TEST(Cli, ALogNameThatIsALinkIsRefusedAndNothingIsWrittenThroughIt) {
  sk::test::CTempDir dir;
  dir.Write("t/a.exe", sk::samples::MakeSignatureImage(1));
  const std::string victim = dir.Write("victim", {'v'});
  ASSERT_EQ(::symlink(victim.c_str(), dir.Sub("to-victim.log").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Sub("made-by-root").c_str(), dir.Sub("dangling.log").c_str()), 0);
  for (const char* log : {"to-victim.log", "dangling.log"}) {
    SCOPED_TRACE(log);
    const Result r = RunScan({"--log", dir.Sub(log), dir.Sub("t")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << r.err;
  }
  sk::samples::Bytes bytes;
  ASSERT_TRUE(sk::test::ReadAll(victim, bytes));
  EXPECT_EQ(bytes, sk::samples::Bytes{'v'});
  EXPECT_FALSE(sk::test::IsFile(dir.Sub("made-by-root")));
}

TEST(Cli, ALogNameThatIsASecondNameOfAnotherFileIsRefused) {
  sk::test::CTempDir dir;
  dir.Write("t/a.exe", sk::samples::MakeSignatureImage(1));
  const std::string victim = dir.Write("victim", sk::samples::Bytes{'v'});
  ASSERT_EQ(::link(victim.c_str(), dir.Sub("second.log").c_str()), 0);
  const Result r = RunScan({"--log", dir.Sub("second.log"), dir.Sub("t")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("more than one name"), std::string::npos) << r.err;
  sk::samples::Bytes bytes;
  ASSERT_TRUE(sk::test::ReadAll(victim, bytes));
  EXPECT_EQ(bytes, sk::samples::Bytes{'v'});
}

TEST(Cli, LogFileIsAppended) {
  sk::test::CTempDir dir;
  const std::string a = dir.Write("t/a.exe", sk::samples::MakeSignatureImage(1));
  const std::string log = dir.Sub("scan.log");
  EXPECT_EQ(RunScan({"--log", log, dir.Sub("t")}).status, 1);
  const Result json = RunJson({"--log", log, dir.Sub("t")});
  EXPECT_EQ(json.status, 1);
  const std::string text = ReadText(log);
  std::size_t runs = 0, rows = 0;
  for (std::size_t at = 0; (at = text.find("# sweepkit-scan ", at)) != std::string::npos; ++at)
    ++runs;
  for (std::size_t at = 0; (at = text.find(a + "\transom.wanacry.a\tfound\n", at)) != std::string::npos; ++at)
    ++rows;
  EXPECT_EQ(runs, 2u) << text;
  EXPECT_EQ(rows, 2u) << "the text report, also when standard output has JSON\n" << text;
  EXPECT_NE(text.find("Files examined: 1\n"), std::string::npos);
  EXPECT_EQ(RunScan({"--log", dir.Sub("no/such/folder/x.log"), dir.Sub("t")}).status, 2);
}

TEST(Cli, LanguageFollowsTheLocaleUnlessAsked) {
  sk::test::CTempDir dir;
  dir.Write("a.exe", sk::samples::MakeSignatureImage(2));
  const std::string zhFound = sk::test::Utf8(u"发现病毒");
  const std::string zhSummary = sk::test::Utf8(u"查杀摘要");
  struct Case {
    const char* env;
    std::vector<std::string> extra;
    bool bChinese;
  } cases[] = {
      {"LANG=zh_CN.UTF-8", {}, true},
      {"LANG=C LC_MESSAGES=zh_CN.UTF-8", {}, true},
      {"LANG=zh_CN.UTF-8 LC_ALL=C", {}, false},
      {"LANG=en_US.UTF-8", {}, false},
      {"LANG=zh_CN.UTF-8", {"--lang", "en"}, false},
      {"LANG=C", {"--lang", "zh"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.extra;
    args.push_back(dir.Path());
    const Result r = RunScan(args, c.env);
    EXPECT_EQ(r.out.find("\t" + zhFound + "\n") != std::string::npos, c.bChinese) << c.env << "\n" << r.out;
    EXPECT_EQ(r.out.find(zhSummary) != std::string::npos, c.bChinese) << c.env;
    // JSON keys and result words never change with the language.
    args.insert(args.begin(), "--json");
    EXPECT_NE(RunScan(args, c.env).out.find("\"result\": \"found\""), std::string::npos) << c.env;
  }
}

TEST(Cli, EntriesThatCannotBeExaminedAreErrors) {
  if (geteuid() == 0 && system("command -v setpriv >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs setpriv as root";
  sk::test::CTempDir dir;
  chmod(dir.Path().c_str(), 0755);
  const std::string locked = dir.Write("t/locked.exe", sk::samples::MakeSignatureImage(2));
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  // As an ordinary user (root reads everything).
  const std::string env = geteuid() == 0 ? "LANG=C setpriv --reuid=65534 --regid=65534 --clear-groups" : "LANG=C";
  chmod(dir.Sub("t").c_str(), 0755);
  Result r = RunJson({dir.Sub("t")}, env);
  EXPECT_EQ(r.status, 2) << "nothing found, but not everything was looked at\n" << r.out << r.err;
  const auto errors = Records(r, "error");
  ASSERT_EQ(errors.size(), 1u) << r.out;
  EXPECT_EQ(errors[0]["path"].text, locked);
  EXPECT_EQ(errors[0]["error"].text, "open");
  EXPECT_EQ(Summary(r)["errors"].number, 1);
  EXPECT_NE(r.err.find(locked), std::string::npos) << "and a line on standard error";

  dir.Write("t/b.exe", sk::samples::MakeSignatureImage(1));
  chmod(dir.Sub("t/b.exe").c_str(), 0644);
  r = RunJson({dir.Sub("t")}, env);
  EXPECT_EQ(r.status, 1) << "a finding wins over an error";
  EXPECT_EQ(Summary(r)["errors"].number, 1);
}

TEST(Cli, AFileThatCannotBeRemovedIsSaidSoOnce) {
  if (geteuid() == 0 && system("command -v setpriv >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs setpriv as root";
  sk::test::CTempDir dir;
  chmod(dir.Path().c_str(), 0755);
  const auto image = sk::samples::MakeSignatureImage(2);
  const std::string a = dir.Write("ro/a.exe", image);
  chmod(a.c_str(), 0644);
  ASSERT_EQ(chmod(dir.Sub("ro").c_str(), 0555), 0);
  // As an ordinary user the folder cannot be written: the file can be neither moved nor
  // replaced, and Linux has no removal at the next restart.
  const std::string env = geteuid() == 0 ? "LANG=C setpriv --reuid=65534 --regid=65534 --clear-groups" : "LANG=C";
  const Result r = RunJson({"--clean", dir.Sub("ro")}, env);
  chmod(dir.Sub("ro").c_str(), 0755);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const auto findings = Records(r, "finding");
  ASSERT_EQ(findings.size(), 1u) << r.out;
  EXPECT_EQ(findings[0]["result"].text, "not_removed");
  EXPECT_EQ(findings[0]["reason"].text, "cannot_move") << "the finding says why";
  EXPECT_EQ(findings[0]["sys_error"].number, EACCES);
  EXPECT_EQ(Summary(r)["not_removed"].number, 1);
  EXPECT_EQ(Summary(r)["cleaned"].number, 0);
  EXPECT_EQ(Summary(r)["errors"].number, 0) << "the finding's row says it; it is no error of the walk\n" << r.out;
  sk::samples::Bytes bytes;
  ASSERT_TRUE(sk::test::ReadAll(a, bytes));
  EXPECT_EQ(bytes, image);
}

TEST(Cli, EachEntryIsExaminedAndReportedOnceHowEverManyTargetsNameIt) {
  sk::test::CTempDir dir;
  const auto image = sk::samples::MakeSignatureImage(2);
  const std::string a = dir.Write("T/sub/a.exe", image);
  const std::string t = dir.Sub("T");
  const Result r = RunJson({t, t + "/sub", t + "/sub/", dir.Path() + "/./T/sub/a.exe"});
  EXPECT_EQ(r.status, 1);
  const auto findings = Records(r, "finding");
  ASSERT_EQ(findings.size(), 1u) << r.out;
  EXPECT_EQ(Summary(r)["files"].number, 1) << r.out;
  EXPECT_EQ(Summary(r)["targets"].number, 4);
  // Each name of a hard-linked file is an entry of its own, and each is cleaned.
  const std::string b = dir.Sub("T/sub/b.exe");
  ASSERT_EQ(link(a.c_str(), b.c_str()), 0);
  const Result c = RunJson({"--clean", t, t + "/sub/b.exe"});
  EXPECT_EQ(Records(c, "finding").size(), 2u) << c.out;
  EXPECT_EQ(Summary(c)["cleaned"].number, 2);
  EXPECT_TRUE(sk::test::IsFolder(a));
  EXPECT_TRUE(sk::test::IsFolder(b));
}

TEST(Cli, AFileLinkIsExaminedAndItsCleanActsOnTheLinkOnly) {
  sk::test::CTempDir dir;
  const auto image = sk::samples::MakeSignatureImage(1);
  const std::string target = dir.Write("outside/real.exe", image);
  dir.MakeFolder("tree");
  const std::string inTree = dir.Sub("tree/link.exe"), asPath = dir.Sub("named.exe");
  ASSERT_EQ(symlink(target.c_str(), inTree.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), asPath.c_str()), 0);
  const Result scan = RunJson({asPath});
  EXPECT_EQ(scan.status, 1) << "a link named as PATH is examined\n" << scan.out;
  ASSERT_EQ(Records(scan, "finding").size(), 1u);
  EXPECT_EQ(Records(scan, "finding")[0]["path"].text, asPath);
  const Result r = RunJson({"--clean", dir.Sub("tree"), asPath});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Records(r, "error").empty()) << r.out;
  const auto findings = Records(r, "finding");
  ASSERT_EQ(findings.size(), 2u) << r.out;
  for (const JsonValue& f : findings) {
    EXPECT_EQ(f["result"].text, "cleaned");
    EXPECT_EQ(f["sha256"].text, Sha256Of(image)) << "the bytes the link led to";
  }
  EXPECT_TRUE(sk::test::IsFolder(inTree));
  EXPECT_TRUE(sk::test::IsFolder(asPath));
  sk::samples::Bytes bytes;
  ASSERT_TRUE(sk::test::ReadAll(target, bytes));
  EXPECT_EQ(bytes, image) << "the target is never touched";
}

TEST(Cli, ACleanWorksPastThePathLengthLimit) {
  sk::test::CTempDir dir;
  const std::string level(200, 'd');
  std::string relative;
  int fd = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(mkdirat(fd, level.c_str(), 0755), 0);
    const int next = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    relative += "/" + level;
  }
  const auto image = sk::samples::MakeSignatureImage(2);
  const int file = openat(fd, "deep.exe", O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_EQ(write(file, image.data(), image.size()), static_cast<ssize_t>(image.size()));
  close(file);
  const Result r = RunJson({"--clean", dir.Path()});
  EXPECT_EQ(r.status, 1) << r.err;
  const auto findings = Records(r, "finding");
  ASSERT_EQ(findings.size(), 1u) << r.out;
  EXPECT_EQ(findings[0]["path"].text, dir.Path() + relative + "/deep.exe");
  EXPECT_EQ(findings[0]["result"].text, "cleaned");
  EXPECT_TRUE(Records(r, "error").empty()) << r.out;
  struct stat st;
  ASSERT_EQ(fstatat(fd, "deep.exe", &st, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  close(fd);
}

TEST(Cli, EveryFileIsExaminedSoWhatAnInterruptedCleanLeftIsFoundLater) {
  sk::test::CTempDir dir;
  const auto image = sk::samples::MakeSignatureImage(4);
  dir.Write("w/tasksche.~xe", image);
  dir.Write(".cache/tasksche.exe", image);
  // A clean killed between moving a match aside and deleting it leaves this behind.
  const std::string aside = dir.Write("x/victim.exe.~ak", image);
  Result r = RunJson({dir.Path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Records(r, "finding").size(), 3u) << r.out;
  EXPECT_EQ(Summary(r)["skipped"].number, 0);
  r = RunJson({"--clean", dir.Sub("x")});
  ASSERT_EQ(Records(r, "finding").size(), 1u) << r.out;
  EXPECT_EQ(Records(r, "finding")[0]["result"].text, "cleaned");
  EXPECT_TRUE(sk::test::IsFolder(aside));
  // Exclusions are the way to leave something out.
  EXPECT_EQ(RunScan({"--exclude-dir", ".cache", "--exclude", "*.~*", dir.Path()}).status, 0);
}

TEST(Cli, AReportThatCannotBeWrittenStopsTheCleanAndSaysWhatChanged) {
  struct Case {
    bool bJson;
    std::size_t nChanged; // text: the first change's record fails; JSON: the start record already
  } cases[] = {{false, 1}, {true, 0}};
  for (const Case& c : cases) {
    sk::test::CTempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 5; ++i)
      files.push_back(dir.Write("t/s" + std::to_string(i) + ".exe", sk::samples::MakeSignatureImage(1)));
    std::vector<std::string> args = {"--clean", dir.Sub("t")};
    if (c.bJson)
      args.insert(args.begin(), "--json");
    const Result r = RunScan(args, "LANG=C", "", ">/dev/full");
    EXPECT_EQ(r.status, 2) << c.bJson;
    std::size_t changed = 0;
    for (const std::string& f : files) {
      if (sk::test::IsFolder(f)) {
        ++changed;
        EXPECT_NE(r.err.find(f + "\transom.wanacry.a\tcleaned"), std::string::npos) << "said on standard error\n"
                                                                                    << r.err;
      }
    }
    EXPECT_EQ(changed, c.nChanged) << "stopped before the next change\n" << r.err;
    EXPECT_NE(r.err.find("the report could not be written"), std::string::npos) << r.err;
  }
}

// Runs the scanner with its standard output a pipe whose reader is gone already (as a
// `| head -1` that has had its line): standard error, the exit status and how it ended.
struct CEnded {
  int status = -1;
  int signal = 0;
  std::string err;
};
CEnded RunIntoClosedPipe(const std::vector<std::string>& args) {
  sk::test::CTempDir io;
  const std::string errPath = io.Sub("err");
  int fds[2];
  CEnded ended;
  if (::pipe(fds) != 0)
    return ended;
  ::close(fds[0]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>(SK_SCAN_EXE)};
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(SK_SCAN_EXE, argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ended.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  ended.err = ReadText(errPath);
  return ended;
}

TEST(Cli, AClosedPipeStopsTheCleanAndEveryChangeIsSaidOnStandardError) {
  sk::test::CTempDir dir;
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i)
    files.push_back(dir.Write("t/s" + std::to_string(i) + ".exe", sk::samples::MakeSignatureImage(1)));
  const CEnded r = RunIntoClosedPipe({"--clean", dir.Sub("t")});
  EXPECT_EQ(r.signal, 0) << "the run is not ended by SIGPIPE";
  EXPECT_EQ(r.status, 2);
  std::size_t changed = 0;
  for (const std::string& f : files) {
    if (!sk::test::IsFolder(f))
      continue;
    ++changed;
    EXPECT_NE(r.err.find(f + "\transom.wanacry.a\tcleaned"), std::string::npos) << r.err;
  }
  EXPECT_EQ(changed, 1u) << "stopped before the next change\n" << r.err;
  EXPECT_NE(r.err.find("changed without being reported"), std::string::npos) << r.err;
}

TEST(Cli, AHangUpStopsTheRunWithItsSummary) {
  // Sent while the walk runs, or after it ended: either way the run ends on its own, with
  // its summary, never killed by the signal.
  sk::test::CTempDir dir;
  for (int i = 0; i < 3000; ++i)
    dir.Write("t/d" + std::to_string(i % 30) + "/f" + std::to_string(i), {'M', 'Z'});
  sk::test::CTempDir io;
  const std::string out = io.Sub("out");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    const std::string t = dir.Sub("t");
    ::execl(SK_SCAN_EXE, SK_SCAN_EXE, "--json", "--threads", "1", t.c_str(), t.c_str(), t.c_str(), nullptr);
    ::_exit(127);
  }
  // Its start record is written before the walk begins.
  for (int i = 0; i < 2000 && ReadText(out).find("\"record\": \"start\"") == std::string::npos; ++i)
    ::usleep(1000);
  ::kill(pid, SIGHUP);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_NE(ReadText(out).find("\"record\": \"summary\""), std::string::npos) << ReadText(out);
}

TEST(Cli, AMatchLargerThanAnyImageIsCleanedWithoutReadingIt) {
  sk::test::CTempDir dir;
  const std::string big = dir.Write("t/big.exe", sk::samples::MakeSignatureImage(2));
  const uint64_t size = (uint64_t{4} << 30) + 1;
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(size)), 0);
  const Result r = RunJson({"--clean", dir.Sub("t")});
  EXPECT_EQ(r.status, 1) << r.err;
  const auto findings = Records(r, "finding");
  ASSERT_EQ(findings.size(), 1u) << r.out;
  EXPECT_EQ(findings[0]["result"].text, "cleaned");
  EXPECT_EQ(findings[0]["size"].number, static_cast<double>(size));
  EXPECT_EQ(findings[0]["sha256"].eType, JsonValue::EType::kNull);
  EXPECT_EQ(findings[0]["hash_skipped"].text, "larger_than_4_gib");
  EXPECT_TRUE(sk::test::IsFolder(big));
  // With a quarantine no copy of it is kept, so it is not cleaned either, and says why.
  const std::string again = dir.Write("u/big.exe", sk::samples::MakeSignatureImage(2));
  ASSERT_EQ(::truncate(again.c_str(), static_cast<off_t>(size)), 0);
  const Result q = RunJson({"--clean", "--quarantine", dir.Sub("q"), dir.Sub("u")});
  ASSERT_EQ(Records(q, "finding").size(), 1u) << q.out;
  EXPECT_EQ(Records(q, "finding")[0]["result"].text, "not_removed");
  EXPECT_EQ(Records(q, "finding")[0]["reason"].text, "quarantine");
  ASSERT_EQ(Records(q, "error").size(), 1u) << q.out;
  EXPECT_NE(Records(q, "error")[0]["message"].text.find("4 GiB"), std::string::npos);
}

TEST(Cli, AFewOpenFilesAllowedStillCleanEveryMatch) {
  // Under a low open-file limit the clean keeps fewer folders open and reaches the others
  // again by path and identity: every match is cleaned, none is lost to EMFILE.
  sk::test::CTempDir dir;
  constexpr int kMatches = 150;
  for (int i = 0; i < kMatches; ++i)
    dir.Write("t/d" + std::to_string(i) + "/a.exe", sk::samples::MakeSignatureImage(1 + i % 4));
  const Result r =
      RunJson({"--clean", "--threads", "2", dir.Sub("t")}, "LANG=C sh -c 'ulimit -n 64; exec \"$0\" \"$@\"'");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(Summary(r)["cleaned"].number, kMatches) << r.out;
  EXPECT_EQ(Summary(r)["errors"].number, 0) << r.err;
}

TEST(Cli, AFileListWithoutEndIsRefusedNotReadIntoMemory) {
  sk::test::CTempDir dir;
  ASSERT_EQ(::symlink("/dev/zero", dir.Sub("list").c_str()), 0);
  const Result r = RunJson({"--file-list", dir.Sub("list"), dir.MakeFolder("t")});
  EXPECT_EQ(r.status, 2);
  const auto errors = Records(r, "error");
  ASSERT_EQ(errors.size(), 1u) << r.out << r.err;
  EXPECT_EQ(errors[0]["error"].text, "file_list");
  EXPECT_NE(errors[0]["message"].text.find("256 MiB"), std::string::npos) << errors[0]["message"].text;
}

TEST(Cli, OneFileSystemNeverEntersAMountInsideTheTree) {
  sk::test::CTempDir dir;
  const std::string mount = dir.MakeFolder("t/mnt");
  if (geteuid() != 0 || system(("mount -t tmpfs -o size=1m sk-test-x " + Quote(mount) + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "needs a tmpfs mount (root)";
  struct CUnmount {
    std::string at;
    ~CUnmount() { umount(at.c_str()); }
  } unmount{mount};
  const auto image = sk::samples::MakeSignatureImage(2);
  const std::string inside = dir.Write("t/mnt/a.exe", image);
  const std::string here = dir.Write("t/b.exe", image);
  {
    const Result r = RunJson({"--clean", "--verbose", "--one-file-system", dir.Sub("t")});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto findings = Records(r, "finding");
    ASSERT_EQ(findings.size(), 1u) << r.out;
    EXPECT_EQ(findings[0]["path"].text, here);
    const auto skipped = Records(r, "skipped");
    ASSERT_EQ(skipped.size(), 1u) << r.out;
    EXPECT_EQ(skipped[0]["path"].text, mount);
    EXPECT_EQ(skipped[0]["reason"].text, "other_file_system");
    sk::samples::Bytes bytes;
    ASSERT_TRUE(sk::test::ReadAll(inside, bytes)) << "nothing on the other file system is cleaned";
    EXPECT_EQ(bytes, image);
  }
  // Without it the mount is walked as before.
  const Result r = RunJson({dir.Sub("t")});
  ASSERT_EQ(Records(r, "finding").size(), 1u) << r.out;
  EXPECT_EQ(Records(r, "finding")[0]["path"].text, inside);
}

TEST(Cli, RestoreNeverWritesThroughALinkAtItsTemporaryName) {
  sk::test::CTempDir dir;
  const auto image = sk::samples::MakeSignatureImage(3);
  dir.Write("t/a.exe", image);
  const std::string q = dir.Sub("q");
  const Result kept = RunJson({"--clean", "--quarantine", q, dir.Sub("t")});
  ASSERT_EQ(Records(kept, "quarantine").size(), 1u) << kept.out;
  const std::string id = Records(kept, "quarantine")[0]["id"].text;
  // Someone else's link where the restore writes its temporary file.
  const std::string victim = dir.Write("victim.txt", {'k', 'e', 'e', 'p'});
  const std::string to = dir.Sub("back.exe");
  ASSERT_EQ(symlink(victim.c_str(), (to + ".~skr").c_str()), 0);
  const Result r = RunScan({"--restore", id, "--quarantine", q, "--to", to});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("not overwritten"), std::string::npos) << r.err;
  sk::samples::Bytes bytes;
  ASSERT_TRUE(sk::test::ReadAll(victim, bytes));
  EXPECT_EQ(bytes, (sk::samples::Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_FALSE(sk::test::IsFile(to));
  ASSERT_EQ(unlink((to + ".~skr").c_str()), 0);
  EXPECT_EQ(RunScan({"--restore", id, "--quarantine", q, "--to", to}).status, 0);
  struct stat st;
  ASSERT_EQ(lstat(to.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the restored file is its restorer's alone";
}

TEST(Cli, ASparseMatchKeepsItsHolesInQuarantineAndACopyThatWouldNotFitIsRefused) {
  sk::test::CTempDir dir;
  const std::string q = dir.MakeFolder("q");
  // A quarantine folder with 8 MiB of room.
  if (geteuid() != 0 ||
      system(("mount -t tmpfs -o size=8m,mode=0700 sk-test-q " + Quote(q) + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "needs a tmpfs mount (root)";
  struct CUnmount {
    std::string at;
    ~CUnmount() { umount(at.c_str()); }
  } unmount{q};
  const auto image = sk::samples::MakeSignatureImage(2);
  // 256 MiB long, a few kilobytes of data: its copy fits.
  const std::string sparse = dir.Write("t/sparse.exe", image);
  ASSERT_EQ(truncate(sparse.c_str(), 256 << 20), 0);
  // 16 MiB of data: its copy would not.
  sk::samples::Bytes dense = image;
  for (uint32_t i = 0; dense.size() < (16u << 20); ++i)
    dense.push_back(static_cast<uint8_t>(i * 2654435761u >> 24));
  const std::string big = dir.Write("t/dense.exe", dense);
  // Should a copy be written whole all the same, the scanner is stopped at 1 GiB.
  const Result r =
      RunJson({"--clean", "--quarantine", q, dir.Sub("t")}, "LANG=C sh -c 'ulimit -f 1048576; exec \"$0\" \"$@\"'");
  EXPECT_EQ(r.status, 1);
  const auto findings = Records(r, "finding");
  ASSERT_EQ(findings.size(), 2u) << r.out;
  std::string id;
  for (const JsonValue& f : findings) {
    if (f["path"].text == big) {
      EXPECT_EQ(f["result"].text, "not_removed");
    } else {
      EXPECT_EQ(f["result"].text, "cleaned");
      EXPECT_EQ(f["size"].number, 256 << 20);
      id = f["quarantine_id"].text;
    }
  }
  const auto errors = Records(r, "error");
  ASSERT_EQ(errors.size(), 1u) << r.out;
  EXPECT_EQ(errors[0]["path"].text, big);
  EXPECT_EQ(errors[0]["error"].text, "quarantine");
  EXPECT_NE(errors[0]["message"].text.find("would not fit"), std::string::npos) << r.out;
  sk::samples::Bytes bytes;
  ASSERT_TRUE(sk::test::ReadAll(big, bytes));
  EXPECT_EQ(bytes, dense) << "left as it was";
  ASSERT_FALSE(id.empty());
  struct stat st;
  ASSERT_EQ(stat((q + "/" + id + ".skq").c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), (256u << 20) + 4);
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 1u << 20) << "the holes stay holes";
  // Restored byte for byte, holes again holes.
  const std::string back = dir.Sub("back.exe");
  const Result restored = RunScan({"--restore", id, "--quarantine", q, "--to", back});
  EXPECT_EQ(restored.status, 0) << restored.err;
  ASSERT_EQ(stat(back.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 256 << 20);
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 1u << 20);
  ASSERT_TRUE(sk::test::ReadAll(back, bytes));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), bytes.begin()));
  EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(image.size()), bytes.end(),
                          [](uint8_t b) { return b == 0; }));
}

} // namespace
