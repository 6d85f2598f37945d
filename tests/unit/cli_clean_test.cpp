// The console's clean acts only on what its first pass matched. Each case runs the two
// passes in this process and changes the tree between them, as someone who can write in
// the scanned tree would: the clean must leave whatever took a match's place alone and say
// so, and what it removes is reported with its own size and hash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/console_view.h"
#include "cli/match_store.h"
#include "cli/sha256.h"
#include "cli/text_codec.h"
#include "removal/scan/parallel_walk.h"
#include "removal/scan/run_state.h"
#include "tests/common/test_support.h"
#include "tests/unit/json_reader.h"

namespace {

using sk::test::JsonValue;

// Standard output of this process goes to a file while it is held; the JSON Lines are
// read back strictly.
class CCapturedOut {
 public:
  explicit CCapturedOut(const std::string& file) : m_file(file) {
    std::fflush(stdout);
    m_saved = ::dup(1);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::close(fd);
  }
  std::vector<JsonValue> Finish() {
    std::fflush(stdout);
    ::dup2(m_saved, 1);
    ::close(m_saved);
    std::ifstream in(m_file);
    std::vector<JsonValue> records;
    std::string line, error;
    while (std::getline(in, line)) {
      JsonValue v;
      EXPECT_TRUE(sk::test::CJsonReader::Parse(line, v, error)) << error << ": " << line;
      records.push_back(std::move(v));
    }
    return records;
  }

 private:
  std::string m_file;
  int m_saved = -1;
};

std::vector<JsonValue> Of(const std::vector<JsonValue>& records, const char* kind) {
  std::vector<JsonValue> out;
  for (const JsonValue& v : records)
    if (v["record"].text == kind)
      out.push_back(v);
  return out;
}

// Both passes of `sweepkit-scan --json --clean [--quarantine q] root`, with `between` run
// after the first; returns every record, the summary last.
std::vector<JsonValue> CleanWithSwap(const std::string& root, const std::function<void()>& between,
                                     const std::string& quarantine, const std::string& outFile,
                                     std::size_t nMaxFolders = 4096) {
  sk::ResetRunState(0);
  g_bStop = 0;
  CCapturedOut out(outFile);
  {
    sk::cli::CViewOptions options;
    options.bJson = true;
    options.bStopWhenReportFails = true;
    sk::cli::CConsoleView view(options);
    sk::cli::CMatchStore store(false, nMaxFolders);
    view.SetMatchStore(&store);
    view.SetCollecting(true);
    sk::CRunOptions walk;
    walk.bExamineAll = true;
    walk.pMatchSink = &store;
    const sk::CWalkTotals totals = sk::WalkRoots({root}, 0, 1, view, nullptr, walk);
    view.SetCollecting(false);
    view.SetMatchStore(nullptr);
    view.Totals().nFiles = totals.nFiles;
    std::vector<sk::cli::CMatch> matches = store.TakeMatches();
    between();
    sk::cli::CleanMatches(matches, view, nullptr, quarantine);
    view.Finish(0, false, false);
  }
  return out.Finish();
}

std::string Sha(const sk::samples::Bytes& b) { return sk::cli::Sha256Hex(b.data(), b.size()); }

bool SameBytes(const std::string& path, const sk::samples::Bytes& expected) {
  sk::samples::Bytes bytes;
  return sk::test::ReadAll(path, bytes) && bytes == expected;
}

std::size_t EntriesIn(const std::string& folder) {
  std::size_t n = 0;
  pf::CFolder f;
  pf::CFolderEntry e;
  if (f.Open(folder.c_str()))
    while (f.Next(e))
      ++n;
  return n;
}

class CliCleanTest : public ::testing::Test {
 protected:
  sk::test::CTempDir dir;
  const sk::samples::Bytes image = sk::samples::MakeSignatureImage(2);
  const sk::samples::Bytes other = sk::samples::MakeSignatureImage(3);
};

TEST_F(CliCleanTest, WhatTookAMatchsPlaceBetweenThePassesIsLeftAloneAndSaidSo) {
  struct Case {
    const char* why;
    std::function<void()> swap;
    const char* reason; // expected "reason" of the changed finding
    std::function<void()> check;
  };
  const std::string a = dir.Sub("root/a.exe");
  const std::string outside = dir.Sub("outside");
  const std::string secret = dir.Sub("secret.txt");
  const std::vector<Case> cases = {
      {"the match swapped for a link to a folder outside the tree",
       [&] {
         ASSERT_EQ(::rename(a.c_str(), dir.Sub("root/old").c_str()), 0);
         ASSERT_EQ(::symlink(outside.c_str(), a.c_str()), 0);
       },
       "not_the_same_file",
       [&] {
         EXPECT_TRUE(SameBytes(dir.Sub("outside/b.exe"), other)) << "nothing outside is walked or cleaned";
         EXPECT_TRUE(sk::test::IsFile(dir.Sub("outside/@WanaDecryptor@.bmp")));
       }},
      {"the match replaced by another matching file",
       [&] {
         sk::samples::WriteBytes(dir.Sub("root/new"), other);
         ASSERT_EQ(::rename(dir.Sub("root/new").c_str(), a.c_str()), 0);
       },
       "not_the_same_file", [&] { EXPECT_TRUE(SameBytes(a, other)); }},
      {"the match rewritten in place so that it no longer matches",
       [&] {
         sk::samples::WriteBytes(a, {'M', 'Z', 'c', 'l', 'e', 'a', 'n'});
       },
       "no_longer_matches",
       [&] {
         EXPECT_TRUE(SameBytes(a, {'M', 'Z', 'c', 'l', 'e', 'a', 'n'}));
       }},
      {"the match swapped for a link to an owner-only file",
       [&] {
         ASSERT_EQ(::unlink(a.c_str()), 0);
         ASSERT_EQ(::symlink(secret.c_str(), a.c_str()), 0);
       },
       "not_the_same_file", [&] { EXPECT_TRUE(SameBytes(secret, image)); }},
      {"the match swapped for a pipe",
       [&] {
         ASSERT_EQ(::unlink(a.c_str()), 0);
         ASSERT_EQ(::mkfifo(a.c_str(), 0644), 0);
       },
       "not_the_same_file", [] {}},
      {"the match removed", [&] { ASSERT_EQ(::unlink(a.c_str()), 0); }, "gone", [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    sk::test::CTempDir scratch;
    dir.Write("root/a.exe", image);
    dir.Write("outside/b.exe", other);
    dir.Write("outside/@WanaDecryptor@.bmp", {'B', 'M'});
    dir.Write("secret.txt", image);
    ::chmod(secret.c_str(), 0600);
    const std::string q = scratch.Sub("q");
    const auto records = CleanWithSwap(dir.Sub("root"), c.swap, q, scratch.Sub("out"));
    const auto findings = Of(records, "finding");
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0]["result"].text, "changed");
    EXPECT_EQ(findings[0]["code"].number, 4);
    EXPECT_EQ(findings[0]["reason"].text, c.reason);
    EXPECT_EQ(findings[0]["path"].text, a);
    EXPECT_TRUE(Of(records, "quarantine").empty());
    EXPECT_TRUE(Of(records, "note").empty());
    EXPECT_EQ(EntriesIn(q), 0u) << "nothing is copied into the quarantine";
    const JsonValue& s = records.back();
    EXPECT_EQ(s["found"].number, 1);
    EXPECT_EQ(s["files"].number, 1);
    EXPECT_EQ(s["cleaned"].number, 0);
    EXPECT_EQ(s["changed"].number, 1);
    c.check();
    // Ready for the next case.
    ::unlink(dir.Sub("root/old").c_str());
    ::unlink(a.c_str());
    ::rmdir(a.c_str());
  }
}

TEST_F(CliCleanTest, AFolderSwappedAboveAMatchNeverRedirectsTheClean) {
  // The match's folder is renamed and a link to another folder with a file of the same
  // name takes its place: the clean reaches the match in the folder it was found in.
  dir.Write("root/d/a.exe", image);
  dir.Write("elsewhere/a.exe", other);
  sk::test::CTempDir scratch;
  const auto records = CleanWithSwap(
      dir.Sub("root"),
      [&] {
        ASSERT_EQ(::rename(dir.Sub("root/d").c_str(), dir.Sub("root/moved").c_str()), 0);
        ASSERT_EQ(::symlink(dir.Sub("elsewhere").c_str(), dir.Sub("root/d").c_str()), 0);
      },
      "", scratch.Sub("out"));
  const auto findings = Of(records, "finding");
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0]["result"].text, "cleaned");
  EXPECT_EQ(findings[0]["sha256"].text, Sha(image));
  EXPECT_TRUE(sk::test::IsFolder(dir.Sub("root/moved/a.exe"))) << "the match itself is cleaned";
  EXPECT_TRUE(SameBytes(dir.Sub("elsewhere/a.exe"), other)) << "the file behind the link is left alone";
}

TEST_F(CliCleanTest, WithoutAKeptDescriptorTheFolderIsOpenedAgainOnlyWhenItIsTheSame) {
  // No folder descriptor is kept (as when a run has more folders with matches than it
  // keeps open): the folder is opened again by its path, and a link in its place leads
  // to another folder, whose file of the same name is never touched.
  dir.Write("root/d/a.exe", image);
  dir.Write("root/e/b.exe", image);
  dir.Write("elsewhere/a.exe", other);
  sk::test::CTempDir scratch;
  const auto records = CleanWithSwap(
      dir.Sub("root"),
      [&] {
        ASSERT_EQ(::rename(dir.Sub("root/d").c_str(), dir.Sub("root/moved").c_str()), 0);
        ASSERT_EQ(::symlink(dir.Sub("elsewhere").c_str(), dir.Sub("root/d").c_str()), 0);
      },
      "", scratch.Sub("out"), 0);
  const auto findings = Of(records, "finding");
  ASSERT_EQ(findings.size(), 2u);
  for (const JsonValue& f : findings) {
    if (f["path"].text == dir.Sub("root/d/a.exe")) {
      EXPECT_EQ(f["result"].text, "changed");
      EXPECT_EQ(f["reason"].text, "not_the_same_file");
    } else {
      EXPECT_EQ(f["result"].text, "cleaned") << f["path"].text;
    }
  }
  EXPECT_TRUE(SameBytes(dir.Sub("elsewhere/a.exe"), other));
  EXPECT_TRUE(SameBytes(dir.Sub("root/moved/a.exe"), image));
  EXPECT_TRUE(sk::test::IsFolder(dir.Sub("root/e/b.exe")));
}

TEST_F(CliCleanTest, TheReportCarriesTheSizeAndHashOfWhatWasRemoved) {
  // The match grows between the passes and still matches: the record describes the bytes
  // that were removed, not those the first pass saw; the quarantined copy holds them too.
  const std::string a = dir.Write("root/a.exe", image);
  sk::samples::Bytes grown = image;
  grown.insert(grown.end(), 5000, 'x');
  sk::test::CTempDir scratch;
  const std::string q = scratch.Sub("q");
  const auto records = CleanWithSwap(
      dir.Sub("root"),
      [&] {
        std::ofstream f(a, std::ios::binary | std::ios::app);
        f << std::string(5000, 'x');
      },
      q, scratch.Sub("out"));
  const auto findings = Of(records, "finding");
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0]["result"].text, "cleaned");
  EXPECT_EQ(findings[0]["size"].number, static_cast<double>(grown.size()));
  EXPECT_EQ(findings[0]["sha256"].text, Sha(grown));
  ASSERT_EQ(Of(records, "quarantine").size(), 1u);
  std::string meta;
  {
    std::ifstream in(q + "/" + findings[0]["quarantine_id"].text + ".json");
    std::stringstream s;
    s << in.rdbuf();
    meta = s.str();
  }
  EXPECT_NE(meta.find("\"sha256\": \"" + Sha(grown) + "\""), std::string::npos) << meta;
  for (const char* suffix : {".json", ".skq"}) {
    struct stat st;
    ASSERT_EQ(::lstat((q + "/" + findings[0]["quarantine_id"].text + suffix).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix << ": only the account that quarantined reads it";
  }
  EXPECT_TRUE(sk::test::IsFolder(a));
}

TEST_F(CliCleanTest, EveryHardLinkedNameIsCleanedAndAFileLinkActsOnTheLinkOnly) {
  const std::string a = dir.Write("root/a.exe", image);
  const std::string b = dir.Sub("root/b.exe");
  ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
  const std::string target = dir.Write("outside/t.exe", other);
  ::chmod(target.c_str(), 0444);
  const std::string link = dir.Sub("root/link.exe");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  sk::test::CTempDir scratch;
  const auto records = CleanWithSwap(
      dir.Sub("root"), [] {}, "", scratch.Sub("out"));
  const auto findings = Of(records, "finding");
  ASSERT_EQ(findings.size(), 3u);
  for (const JsonValue& f : findings) {
    EXPECT_EQ(f["result"].text, "cleaned") << f["path"].text;
    EXPECT_TRUE(sk::test::IsFolder(f["path"].text)) << f["path"].text;
    if (f["path"].text == link) {
      EXPECT_EQ(f["sha256"].text, Sha(other)) << "the bytes read through the link";
    }
  }
  EXPECT_TRUE(Of(records, "error").empty());
  EXPECT_TRUE(SameBytes(target, other)) << "the link's target is never touched";
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST_F(CliCleanTest, AFileLinkRetargetedBetweenThePassesIsLeftAlone) {
  const std::string first = dir.Write("outside/one.exe", image);
  const std::string second = dir.Write("outside/two.exe", other);
  const std::string link = dir.Sub("root/link.exe");
  dir.MakeFolder("root");
  ASSERT_EQ(::symlink(first.c_str(), link.c_str()), 0);
  sk::test::CTempDir scratch;
  const auto records = CleanWithSwap(
      dir.Sub("root"),
      [&] {
        ASSERT_EQ(::unlink(link.c_str()), 0);
        ASSERT_EQ(::symlink(second.c_str(), link.c_str()), 0);
      },
      "", scratch.Sub("out"));
  const auto findings = Of(records, "finding");
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0]["result"].text, "changed");
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(SameBytes(second, other));
}

// What a test does right before the clean moves a match aside (after its last check).
std::function<void(const char*)> g_beforeMove;
void BeforeMove(const char* fullA) {
  if (g_beforeMove)
    g_beforeMove(fullA);
}
struct CBeforeMove {
  explicit CBeforeMove(std::function<void(const char*)> f) {
    g_beforeMove = std::move(f);
    sk::g_pfnBeforeMoveAside = BeforeMove;
  }
  ~CBeforeMove() {
    sk::g_pfnBeforeMoveAside = nullptr;
    g_beforeMove = nullptr;
  }
};

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(CliCleanTest, WhatIsSwappedInOrWrittenToAtTheLastMomentIsPutBackAndSaidSo) {
  // After the last check and before the move aside, the name is exchanged for a link to an
  // owner-only file, or the owner appends to the match: what was moved is put back under
  // its name, nothing is neutralised, and the finding says how the entry changed.
  const std::string a = dir.Sub("root/a.exe");
  const std::string secret = dir.Sub("secret.txt");
  struct Case {
    const char* why;
    std::function<void()> swap;
    const char* reason;
    std::function<void()> check;
  };
  const std::vector<Case> cases = {
      {"exchanged for a link",
       [&] {
         ASSERT_EQ(::symlink(secret.c_str(), dir.Sub("root/link").c_str()), 0);
         ASSERT_EQ(::renameat2(AT_FDCWD, dir.Sub("root/link").c_str(), AT_FDCWD, a.c_str(), RENAME_EXCHANGE), 0);
       },
       "not_the_same_file",
       [&] {
         struct stat st;
         ASSERT_EQ(::lstat(a.c_str(), &st), 0);
         EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is back under its name, not neutralised";
         EXPECT_TRUE(SameBytes(dir.Sub("root/link"), image)) << "the match itself is left as it was";
         EXPECT_TRUE(SameBytes(secret, image));
         EXPECT_EQ(ModeOf(secret), 0600u);
       }},
      {"appended to by its owner",
       [&] {
         std::ofstream f(a, std::ios::binary | std::ios::app);
         f << std::string(4000, 'y');
       },
       "written_to",
       [&] {
         sk::samples::Bytes grown = image;
         grown.insert(grown.end(), 4000, 'y');
         EXPECT_TRUE(SameBytes(a, grown)) << "nothing is removed that was not hashed and kept";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    sk::test::CTempDir scratch;
    dir.Write("root/a.exe", image);
    dir.Write("secret.txt", image);
    ::chmod(secret.c_str(), 0600);
    bool bCalled = false;
    CBeforeMove hook([&](const char*) {
      if (!bCalled)
        c.swap();
      bCalled = true;
    });
    const auto records = CleanWithSwap(
        dir.Sub("root"), [] {}, scratch.Sub("q"), scratch.Sub("out"));
    EXPECT_TRUE(bCalled);
    const auto findings = Of(records, "finding");
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0]["result"].text, "changed");
    EXPECT_EQ(findings[0]["reason"].text, c.reason);
    EXPECT_EQ(records.back()["cleaned"].number, 0);
    EXPECT_FALSE(sk::test::IsFile(a + ".~ak") || sk::test::IsFolder(a + ".~ak")) << "nothing is left aside";
    c.check();
    ::unlink(dir.Sub("root/link").c_str());
    ::unlink(a.c_str());
  }
}

TEST_F(CliCleanTest, NoModeIsChangedAndOtherNamesOfTheFileKeepTheirsAndAreSaid) {
  // A read-only match with a second name outside the tree: a rename asks nothing of the
  // file, so the clean leaves its mode alone, and says that another name still holds it.
  const std::string a = dir.Write("root/a.exe", image);
  const std::string b = dir.Sub("elsewhere/b.exe");
  dir.MakeFolder("elsewhere");
  ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
  ASSERT_EQ(::chmod(a.c_str(), 04555), 0);
  sk::test::CTempDir scratch;
  const auto records = CleanWithSwap(
      dir.Sub("root"), [] {}, "", scratch.Sub("out"));
  const auto findings = Of(records, "finding");
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0]["result"].text, "cleaned");
  EXPECT_EQ(findings[0]["links"].number, 2);
  EXPECT_TRUE(sk::test::IsFolder(a));
  EXPECT_EQ(ModeOf(b), 04555u) << "the other name keeps the file's mode";
  EXPECT_TRUE(SameBytes(b, image));
}

TEST_F(CliCleanTest, AMatchExchangedWithALinkInALoopNeverChangesTheLinksTarget) {
  // A bounded real race: another thread keeps exchanging a read-only set-user-ID match with
  // a link to an owner-only file while the tree is cleaned again and again. Whatever it
  // wins, the file behind the link keeps its mode and bytes.
  const std::string victim = dir.Write("victim", {'v'});
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  const std::string a = dir.Sub("root/a.exe");
  const std::string swap = dir.Sub("root/swap");
  for (int round = 0; round < 60; ++round) {
    // Either name may hold the folder of a neutralisation by now.
    for (const std::string& name : {a, swap})
      if (::unlink(name.c_str()) != 0)
        ::rmdir(name.c_str());
    dir.Write("root/a.exe", image);
    ASSERT_EQ(::chmod(a.c_str(), 04555), 0);
    ASSERT_EQ(::symlink(victim.c_str(), swap.c_str()), 0);
    std::atomic<bool> bDone{false};
    std::thread racer([&] {
      while (!bDone.load())
        ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
    });
    sk::test::CTempDir scratch;
    CleanWithSwap(
        dir.Sub("root"), [] {}, "", scratch.Sub("out"));
    bDone = true;
    racer.join();
    ASSERT_EQ(ModeOf(victim), 0600u) << "round " << round;
    ASSERT_TRUE(SameBytes(victim, {'v'}));
  }
}

TEST_F(CliCleanTest, AMatchWhoseAsideNamesAreAllTakenSaysWhyItWasNotRemoved) {
  // Another user made every aside name first: the attempts are bounded and the finding
  // names the cause.
  const std::string a = dir.Write("root/a.exe", image);
  sk::test::CTempDir scratch;
  const auto records = CleanWithSwap(
      dir.Sub("root"), [&] { sk::test::BlockAsideNames(a); }, "", scratch.Sub("out"));
  const auto findings = Of(records, "finding");
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0]["result"].text, "not_removed");
  EXPECT_EQ(findings[0]["reason"].text, "no_free_name");
  EXPECT_TRUE(SameBytes(a, image));
}

} // namespace
