// The walk on several threads against the walk on one: the same findings, rows, counters,
// events and, after cleaning, the same tree; whole rows; every view call under one lock;
// each file examined once; a stop ends every worker. Runs natively and under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "removal/scan/parallel_walk.h"
#include "removal/scan/run_state.h"
#include "removal/scan/texts.h"
#include "tests/common/run_fixture.h"
#include "tests/common/test_support.h"

namespace sk {
namespace {

using test::CTempDir;

// Records what a walk shows with the temp folder's part of each path cut off, and counts
// what a view must never see from a parallel walk: two calls at once, or a total that falls.
class CCheckingView final : public IRunView {
 public:
  explicit CCheckingView(std::string root) : m_root(std::move(root)) {}

  bool ShowsProgress() const override { return bProgress; }
  void ShowStatus(const char* pathA) override {
    Enter();
    ++examined[Rel(pathA)];
    Leave();
  }
  void ShowCount(ECounter counter, int32_t value) override {
    Enter();
    if (value < counts[counter])
      ++faults; // the totals only rise
    counts[counter] = value;
    if (counter == ECounter::kFiles && stopAt > 0 && value >= stopAt)
      g_bStop = 1;
    Leave();
  }
  void DeleteAllRows() override {}
  bool ShowResult(const CResult& result) override {
    Enter();
    const char16_t* text = result.eKind != EResultKind::kNote ? ResultText(result.eCode)
                           : result.eCode == kCodeCleaned     ? kNoteDeleted
                                                              : kNoteNotDeleted;
    rows.push_back(Rel(result.pathA) + " | " + result.familyA + " | " + test::Utf8(text));
    Leave();
    return true;
  }
  void ShowClosingMessage(const char16_t*) override { ++faults; } // the walk shows none
  void ShowNotRemoved(const char* pathA) override { Event("not removed " + Rel(pathA)); }
  void ShowRansomNote(const char* pathA, ENoteAction action, int32_t) override {
    Event("note " + Rel(pathA) + " " + std::to_string(static_cast<int>(action)));
  }
  void ShowError(const char* pathA, EEntryError what, int32_t) override {
    Event("error " + Rel(pathA) + " " + std::to_string(static_cast<int>(what)));
  }
  void ShowSkipped(const char* pathA, ESkipReason reason) override {
    Event("skipped " + Rel(pathA) + " " + std::to_string(static_cast<int>(reason)));
  }
  void ShowExcluded(const char* pathA, bool bFolder) override {
    Event("excluded " + Rel(pathA) + (bFolder ? " folder" : " file"));
  }

  std::map<std::string, int> examined; // status path -> times shown
  std::vector<std::string> rows, events;
  std::map<ECounter, int32_t> counts;
  int faults = 0;     // a total that fell, a closing message
  int overlaps = 0;   // two calls at once
  int32_t stopAt = 0; // sets g_bStop once the file counter reaches it
  bool bProgress = true;

 private:
  void Enter() {
    if (m_nInside.fetch_add(1) != 0)
      ++m_nOverlaps;
  }
  void Leave() {
    m_nInside.fetch_sub(1);
    if (m_nOverlaps.exchange(0) != 0)
      ++overlaps;
  }
  void Event(const std::string& text) {
    Enter();
    events.push_back(text);
    Leave();
  }
  std::string Rel(const char* pathA) const {
    std::string path = pathA ? pathA : "";
    return path.rfind(m_root, 0) == 0 ? path.substr(m_root.size()) : "OUTSIDE " + path;
  }

  std::string m_root;
  std::atomic<int> m_nInside{0}, m_nOverlaps{0};
};

struct CNameFilter final : IWalkFilter {
  bool ExcludeFolder(const char* nameA, const char*) const override { return std::string(nameA) == "excluded"; }
  bool ExcludeFile(const char* nameA, const char*) const override { return std::string(nameA) == "excluded.exe"; }
};

// The demo tree several times over, at several depths, beside a folder with more
// subfolders than the walk keeps open for its workers and a deep chain of folders.
void WriteCorpus(const CTempDir& dir) {
  std::vector<samples::NamedSample> files;
  const std::vector<samples::NamedSample> demo = samples::DemoTree();
  for (const char* part : {"a/", "b/", "b/c/", "b/c/d/", "e/f/"})
    for (const auto& sample : demo)
      files.push_back({std::string("roots/one/") + part + sample.relativePath, sample.bytes});
  for (int i = 0; i < 60; ++i) {
    const std::string folder = "roots/one/wide/w" + std::to_string(i) + "/";
    files.push_back({folder + "row" + std::to_string(i % 4 + 1) + ".exe", samples::MakeSignatureImage(i % 4 + 1)});
    files.push_back({folder + "clean.exe", samples::MakeCleanImage()});
  }
  files.push_back({"roots/one/deep/1/2/3/4/5/6/7/8/9/row2.exe", samples::MakeSignatureImage(2)});
  files.push_back({"roots/one/excluded/row2.exe", samples::MakeSignatureImage(2)});
  files.push_back({"roots/one/a/excluded.exe", samples::MakeSignatureImage(2)});
  files.push_back({"roots/two/row4.exe", samples::MakeSignatureImage(4)});
  files.push_back({"roots/two/sub/note/@WanaDecryptor@.bmp", {'B', 'M'}});
  files.push_back({"single/row1.exe", samples::MakeSignatureImage(1)});
  ASSERT_TRUE(samples::WriteTree(dir.Path(), files));
}

struct CWalkResult {
  CWalkTotals totals;
  std::map<std::string, int> examined;
  std::vector<std::string> rows, events;
  std::map<ECounter, int32_t> counts;
  int faults = 0, overlaps = 0;
  test::TreeSnapshot after;
};

CWalkResult WalkCorpus(int32_t mode, int nThreads, bool bDeleteNotesInScan, bool bProgress = true) {
  CWalkResult result;
  CTempDir dir;
  WriteCorpus(dir);
  CCheckingView view(dir.Path());
  view.bProgress = bProgress;
  CNameFilter filter;
  result.totals =
      WalkRoots({dir.Sub("roots/one"), dir.Sub("single/row1.exe"), dir.Sub("roots/two"), dir.Sub("roots/missing")},
                mode, nThreads, view, nullptr, &filter, bDeleteNotesInScan);
  result.examined = view.examined;
  result.rows = view.rows;
  result.events = view.events;
  std::sort(result.rows.begin(), result.rows.end());
  std::sort(result.events.begin(), result.events.end());
  result.counts = view.counts;
  result.faults = view.faults;
  result.overlaps = view.overlaps;
  result.after = test::Snapshot(dir.Path());
  return result;
}

class ParallelWalkTest : public test::CRunTest<0> {};

TEST_F(ParallelWalkTest, ManyThreadsFindWhatOneThreadFinds) {
  struct Case {
    int32_t mode;
    bool bDeleteNotesInScan;
    int nThreads;
    bool bProgress = true; // false: a view that shows no status line or file counter
  } cases[] = {
      {0, false, 2}, {0, false, 8},        {0, true, 4},         {1, false, 2},
      {1, false, 8}, {0, false, 8, false}, {1, false, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", " + std::to_string(c.nThreads) + " threads" +
                 (c.bProgress ? "" : ", no progress"));
    ResetRunState(c.mode);
    const CWalkResult one = WalkCorpus(c.mode, 1, c.bDeleteNotesInScan, c.bProgress);
    ResetRunState(c.mode);
    const CWalkResult many = WalkCorpus(c.mode, c.nThreads, c.bDeleteNotesInScan, c.bProgress);

    EXPECT_EQ(many.faults, 0);
    EXPECT_EQ(many.overlaps, 0);
    EXPECT_EQ(one.faults, 0);
    EXPECT_GT(one.totals.nFound, 60);
    EXPECT_EQ(many.totals.nFiles, one.totals.nFiles);
    EXPECT_EQ(many.totals.nFound, one.totals.nFound);
    EXPECT_EQ(many.totals.nCleaned, one.totals.nCleaned);
    EXPECT_EQ(many.totals.bNeedReboot, one.totals.bNeedReboot);
    if (c.mode == 1) {
      EXPECT_EQ(many.totals.nCleaned, many.totals.nFound);
    }
    EXPECT_EQ(many.rows, one.rows);
    EXPECT_EQ(many.events, one.events);
    EXPECT_EQ(many.examined, one.examined);
    for (const auto& [path, times] : many.examined)
      EXPECT_EQ(times, 1) << path;
    // The view saw the run's totals, not one worker's; a view without progress is never
    // shown a status line or the file counter, and still gets every row and event.
    if (!c.bProgress) {
      EXPECT_TRUE(one.examined.empty());
      EXPECT_GT(one.totals.nFiles, one.totals.nFound); // still counted
      EXPECT_EQ(one.counts.count(ECounter::kFiles), 0u);
      EXPECT_EQ(many.counts.count(ECounter::kFiles), 0u);
      EXPECT_EQ(one.counts.at(ECounter::kViruses), one.totals.nFound);
    } else {
      EXPECT_EQ(many.counts.at(ECounter::kFiles), many.totals.nFiles);
    }
    EXPECT_EQ(many.counts.at(ECounter::kViruses), many.totals.nFound);
    EXPECT_EQ(many.counts.count(ECounter::kCleaned) ? many.counts.at(ECounter::kCleaned) : 0, many.totals.nCleaned);
    EXPECT_EQ(many.after, one.after);
  }
  // The workers' own state leaves the window's alone.
  EXPECT_EQ(g_nFileCount, 0);
  EXPECT_EQ(g_nVirusCount, 0);
}

TEST_F(ParallelWalkTest, StopEndsEveryWorker) {
  CTempDir dir;
  WriteCorpus(dir);
  CCheckingView all(dir.Path());
  const CWalkTotals whole = WalkRoots({dir.Sub("roots/one")}, 0, 1, all, nullptr, nullptr, false);
  ASSERT_GT(whole.nFiles, 200);

  CCheckingView view(dir.Path());
  view.stopAt = 10;
  const CWalkTotals totals = WalkRoots({dir.Sub("roots/one")}, 0, 4, view, nullptr, nullptr, false);
  EXPECT_EQ(g_bStop, 1);
  // The workers pass progress on a few files late; each stops at its next file.
  EXPECT_GE(totals.nFiles, 10);
  EXPECT_LT(totals.nFiles, whole.nFiles / 2);
  EXPECT_EQ(view.overlaps, 0);
}

} // namespace
} // namespace sk
