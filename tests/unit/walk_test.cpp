// The walk and the run: which entries are examined, the rows and counters, the row limit,
// the stop points and the closing texts. Runs natively and under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "removal/scan/parallel_walk.h"
#include "removal/scan/run_state.h"
#include "removal/scan/scan_run.h"
#include "removal/scan/texts.h"
#include "tests/common/run_fixture.h"
#include "tests/common/test_support.h"

namespace sk {
namespace {

using test::CTempDir;

class WalkTest : public test::CRunTest<0> {
 protected:
  std::vector<std::string> StatusPaths() const {
    std::vector<std::string> out;
    for (const auto& e : view.events)
      if (e.rfind("status:", 0) == 0)
        out.push_back(e.substr(7));
    return out;
  }

  void Walk(const std::string& path, int mode) {
    g_nScanMode = mode;
    run.m_strPath = path;
    CScanRun::ScanWorker(nullptr);
  }
};

TEST_F(WalkTest, ExaminesFilesButNotDotFoldersOrTildeNames) {
  dir.Write("docs/report.doc.~ak", samples::MakeSignatureImage(2));
  dir.Write("docs/setup.~mp", samples::MakeSignatureImage(2));
  dir.Write("docs/ab", {'a', 'b'});
  dir.Write("docs/.profile", {'x'});
  dir.Write(".cache/inside.exe", samples::MakeSignatureImage(2));
  dir.Write("deep/er/still/row4.exe", samples::MakeSignatureImage(4));
  dir.Write("noext", {'z'});

  Walk(dir.Path(), 0);
  auto paths = StatusPaths();
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> expected = {dir.Sub("deep/er/still/row4.exe"), dir.Sub("docs/.profile"), dir.Sub("docs/ab"),
                                       dir.Sub("noext")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(paths, expected);
  EXPECT_EQ(g_nFileCount, 4);
  ASSERT_EQ(view.rows.size(), 1u);
  EXPECT_EQ(view.rows[0].cells[0], dir.Sub("deep/er/still/row4.exe"));
  EXPECT_EQ(view.rows[0].cells[1], "ransom.wanacry.a");
  EXPECT_EQ(view.rows[0].cells[2], test::Utf8(kResultFound));
  EXPECT_TRUE(view.rows[0].bVisible);
  EXPECT_EQ(g_nVirusCount, 1);
  EXPECT_EQ(g_nCleanCount, 0);
  ASSERT_EQ(view.closing.size(), 1u);
  EXPECT_EQ(view.closing[0], kClosingDone);
}

TEST_F(WalkTest, StatusLineThenFileCountBeforeEachFile) {
  dir.Write("one.txt", {'1'});
  Walk(dir.Path(), 0);
  std::vector<std::string> want = {"status:" + dir.Sub("one.txt"), "count1007:1"};
  EXPECT_EQ(view.events, want);
}

TEST_F(WalkTest, ClosingBackslashAndNoneGiveTheSameWalk) {
  dir.Write("a/x.exe", samples::MakeSignatureImage(2));
  dir.Write("b.txt", {'b'});
  Walk(dir.Path(), 0);
  auto plain = StatusPaths();
  view.events.clear();
  Walk(dir.Path() + pf::kPathSep, 0);
  EXPECT_EQ(StatusPaths(), plain);
  EXPECT_EQ(plain.size(), 2u);
}

TEST_F(WalkTest, MissingFolderEndsWithTheClosingMessageAndNoFiles) {
  Walk(dir.Sub("does-not-exist"), 0);
  EXPECT_EQ(g_nFileCount, 0);
  ASSERT_EQ(view.closing.size(), 1u);
  EXPECT_EQ(view.closing[0], kClosingDone);
  // A file given as the folder lists nothing either.
  const std::string file = dir.Write("file.exe", samples::MakeSignatureImage(2));
  Walk(file, 0);
  EXPECT_EQ(g_nFileCount, 0);
}

TEST_F(WalkTest, CleanModeRowsCountsAndFolders) {
  const std::string a = dir.Write("x/a.exe", samples::MakeSignatureImage(2));
  const std::string b = dir.Write("y/b.dll", samples::MakeSignatureImage(1));
  dir.Write("y/near.exe", samples::MakeSignatureImage(1, 2));
  Walk(dir.Path(), 1);
  ASSERT_EQ(view.rows.size(), 2u);
  for (const auto& row : view.rows)
    EXPECT_EQ(row.cells[2], test::Utf8(kResultCleaned));
  EXPECT_EQ(g_nVirusCount, 2);
  EXPECT_EQ(g_nCleanCount, 2);
  EXPECT_TRUE(test::IsFolder(a));
  EXPECT_TRUE(test::IsFolder(b));
  EXPECT_EQ(view.counts[ECounter::kCleaned], 2);
  EXPECT_EQ(view.counts[ECounter::kViruses], 2);

  // The next clean run meets the folders, walks into them and finds nothing.
  ResetRunState(1);
  view.rows.clear();
  Walk(dir.Path(), 1);
  EXPECT_TRUE(view.rows.empty());
  EXPECT_EQ(g_nVirusCount, 0);
}

TEST_F(WalkTest, CleanModeChangesNothingThatDoesNotMatch) {
  // A mixed tree: every file that does not match keeps its contents, attributes and name.
  auto tree = samples::DemoTree();
  std::vector<std::string> matching;
  for (auto& f : tree) {
    dir.Write(f.relativePath, f.bytes);
  }
  dir.Write("ro/readonly-near.exe", samples::MakeSignatureImage(4, 0));
  pf::SetFileAttributesA(dir.Sub("ro/readonly-near.exe").c_str(), pf::kAttrReadOnly);
  pf::SetFileAttributesA(dir.Sub("documents/notes.txt").c_str(), pf::kAttrReadOnly);
  auto before = test::Snapshot(dir.Path());
  Walk(dir.Path(), 1);
  auto after = test::Snapshot(dir.Path());

  std::vector<std::string> cleaned;
  for (const auto& row : view.rows) {
    if (row.cells[2] == test::Utf8(kResultCleaned))
      cleaned.push_back(row.cells[0].substr(dir.Path().size()));
  }
  EXPECT_EQ(cleaned.size(), 6u); // the six matching images of the demo tree
  for (const auto& [name, state] : before) {
    SCOPED_TRACE(name);
    bool wasCleaned = std::find(cleaned.begin(), cleaned.end(), name) != cleaned.end();
    const std::size_t slash = name.find_last_of(pf::kPathSep);
    bool isNote = name.find("@WanaDecryptor@.bmp", slash == std::string::npos ? 0 : slash) != std::string::npos;
    if (wasCleaned) {
      EXPECT_EQ(after[name], "dir");
    } else if (isNote) {
      EXPECT_EQ(after.count(name), 0u);
    } else {
      EXPECT_EQ(after[name], state);
    }
  }
}

// The file that the walk found infected, made clean between its examination and its clean.
std::string g_swappedPath;

TEST_F(WalkTest, AMatchThatTheCleanNoLongerFindsGetsANotRemovedRow) {
  const std::string path = dir.Write("x.exe", samples::MakeSignatureImage(2));
  g_swappedPath = path;
  run.m_pfnBetweenChecks = [](const char* pathA) {
    if (g_swappedPath == pathA)
      samples::WriteBytes(pathA, samples::MakeCleanImage());
  };
  Walk(dir.Path(), 1);
  run.m_pfnBetweenChecks = nullptr;
  ASSERT_EQ(view.rows.size(), 1u);
  EXPECT_EQ(view.rows[0].cells[0], path);
  EXPECT_EQ(view.rows[0].cells[2], test::Utf8(kResultNotRemoved));
  EXPECT_EQ(g_nCleanCount, 0);
  EXPECT_EQ(g_nVirusCount, 1);
  EXPECT_TRUE(test::IsFile(path)) << "what no longer matches is not touched";
}

TEST_F(WalkTest, ThousandRowLimitEmptiesTheListButKeepsTheCounts) {
  std::strcpy(g_szVirusName, "ransom.wanacry.a");
  for (int i = 0; i < 1001; ++i)
    run.AddResult(("C:\\f" + std::to_string(i)).c_str(), 0);
  EXPECT_EQ(view.deleteAllCount, 1);
  ASSERT_EQ(view.rows.size(), 1u);
  EXPECT_EQ(view.rows[0].cells[0], "C:\\f1000");
  EXPECT_EQ(g_nListRow, 1);
  EXPECT_EQ(g_nVirusCount, 1001);
  EXPECT_EQ(view.counts[ECounter::kViruses], 1001);
}

TEST_F(WalkTest, ResultCodesGiveTheirTextsAndCounters) {
  std::strcpy(g_szVirusName, "ransom.wanacry.a");
  run.AddResult("p0", 0);
  run.AddResult("p1", 1);
  run.AddResult("p2", -1);
  ASSERT_EQ(view.rows.size(), 3u);
  EXPECT_EQ(view.rows[0].cells[2], test::Utf8(kResultFound));
  EXPECT_EQ(view.rows[1].cells[2], test::Utf8(kResultCleaned));
  EXPECT_EQ(view.rows[2].cells[2], test::Utf8(kResultLocked));
  EXPECT_EQ(g_nVirusCount, 3);
  EXPECT_EQ(g_nCleanCount, 1);
  // With the stop flag set, nothing is added.
  g_bStop = 1;
  run.AddResult("p3", 0);
  EXPECT_EQ(view.rows.size(), 3u);
  EXPECT_EQ(g_nVirusCount, 3);
}

TEST_F(WalkTest, StopEndsTheWalkWithoutClosingMessage) {
  for (int i = 0; i < 20; ++i)
    dir.Write("f" + std::to_string(i) + ".exe", samples::MakeSignatureImage(2));
  view.pfnOnFileCount = [](int32_t n) {
    if (n == 5)
      g_bStop = 1;
  };
  Walk(dir.Path(), 0);
  EXPECT_EQ(g_nFileCount, 5);  // the file at which the stop is noticed is counted...
  EXPECT_EQ(g_nVirusCount, 4); // ...but not examined
  EXPECT_TRUE(view.closing.empty());
  EXPECT_EQ(g_bScanning, 0);
}

TEST_F(WalkTest, SecondWorkerWhileOneWalksDoesNothing) {
  g_bScanning = 1;
  dir.Write("a.exe", samples::MakeSignatureImage(2));
  run.m_strPath = dir.Path();
  EXPECT_EQ(CScanRun::ScanWorker(nullptr), 0u);
  EXPECT_EQ(g_nFileCount, 0);
  EXPECT_TRUE(view.closing.empty());
  EXPECT_EQ(g_bScanning, 1);
  g_bScanning = 0;
}

TEST_F(WalkTest, RestartTextWhenARemovalWasScheduled) {
  g_bNeedReboot = 1;
  Walk(dir.Path(), 0);
  ASSERT_EQ(view.closing.size(), 1u);
  EXPECT_EQ(view.closing[0], kClosingRestart);
}

TEST_F(WalkTest, StartWorkerRunsTheWalkOnItsOwnThread) {
  dir.Write("a.exe", samples::MakeSignatureImage(2));
  run.m_strPath = dir.Path();
  ASSERT_TRUE(CScanRun::StartWorker());
  for (int i = 0; i < 1000 && (view.ClosingCount() == 0 || g_bScanning); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(view.closing.size(), 1u);
  EXPECT_EQ(g_nVirusCount, 1);
}

// Exclusions of the console: by name, for folders and files.
struct CNameFilter final : IWalkFilter {
  std::string folder, file;
  bool ExcludeFolder(const char* nameA, const char*) const override { return folder == nameA; }
  bool ExcludeFile(const char* nameA, const char*) const override { return file == nameA; }
};

TEST_F(WalkTest, WalkRootsTakesFoldersAndFilesAndKeepsItsOwnState) {
  const std::string single = dir.Write("single/one.exe", samples::MakeSignatureImage(1));
  dir.Write("tree/a.exe", samples::MakeSignatureImage(2));
  dir.Write("tree/skip-me/b.exe", samples::MakeSignatureImage(2));
  dir.Write("tree/c.exe", samples::MakeSignatureImage(3));
  const std::string note = dir.Write("tree/@WanaDecryptor@.bmp", {'B', 'M'});
  CNameFilter filter;
  filter.folder = "skip-me";
  filter.file = "c.exe";

  const CWalkTotals totals =
      WalkRoots({single, dir.Sub("tree")}, 0, 1, view, nullptr, &filter, /*bDeleteNotesInScan=*/false);
  EXPECT_EQ(totals.nFiles, 3); // one.exe, a.exe and the note
  EXPECT_EQ(totals.nFound, 2);
  EXPECT_EQ(totals.nCleaned, 0);
  ASSERT_EQ(view.rows.size(), 2u);
  EXPECT_EQ(view.rows[0].cells[0], single);
  EXPECT_EQ(view.rows[1].cells[0], dir.Sub("tree/a.exe"));
  EXPECT_EQ(view.rows[1].cells[1], "ransom.wanacry.a");
  std::sort(view.excluded.begin(), view.excluded.end());
  EXPECT_EQ(view.excluded,
            (std::vector<std::string>{dir.Sub("tree/c.exe") + " file", dir.Sub("tree/skip-me") + " folder"}));
  EXPECT_EQ(view.notes, std::vector<std::string>{note + " found"});
  EXPECT_TRUE(test::IsFile(note)) << "a scan that deletes nothing leaves the note";
  // The process-wide state of the window's run is not touched by a worker.
  EXPECT_EQ(g_nFileCount, 0);
  EXPECT_EQ(g_nVirusCount, 0);
  EXPECT_STREQ(g_szVirusName, "");
  EXPECT_TRUE(view.closing.empty());
}

TEST_F(WalkTest, AConsoleScanWithoutProgressReportsWhatTheFullExaminationReports) {
  // A console that shows no progress has the walk examine its files the short way: every
  // finding, note, error and count must be what the examination with progress gives.
  ASSERT_TRUE(samples::WriteTree(dir.Sub("demo"), samples::DemoTree()));
  ASSERT_TRUE(samples::WriteTree(dir.Sub("malformed"), samples::MalformedSamples()));
  samples::ImageShape far; // the section table reaches past the bytes read at the PE header
  far.e_lfanew = 0x3C0;
  far.numberOfSections = 30;
  dir.Write("far/row3.exe", samples::MakeImage(far, 3, -1));
  dir.Write("far/short", {'M', 'Z'});
  dir.Write("far/empty", {});
  struct Seen {
    CWalkTotals totals;
    std::vector<std::string> rows, notes, errors;
  };
  auto walk = [&](bool bProgress) {
    test::CRecordingView seen;
    seen.bProgress = bProgress;
    CRunOptions options;
    options.bExamineAll = true;
    options.bDeleteNotesInScan = false;
    Seen out;
    out.totals = WalkRoots({dir.Path()}, 0, 1, seen, nullptr, options);
    for (const test::RecordedRow& row : seen.rows)
      out.rows.push_back(row.cells[0] + " " + row.cells[1] + " " + row.cells[2]);
    out.notes = seen.notes;
    out.errors = seen.errors;
    for (auto* v : {&out.rows, &out.notes, &out.errors})
      std::sort(v->begin(), v->end());
    return out;
  };
  const Seen full = walk(true), shortWay = walk(false);
  EXPECT_GE(full.rows.size(), 5u);
  EXPECT_FALSE(full.notes.empty());
  EXPECT_NE(std::find(full.rows.begin(), full.rows.end(),
                      dir.Sub("far/row3.exe") + " ransom.wanacry.a " + test::Utf8(kResultFound)),
            full.rows.end());
  EXPECT_EQ(shortWay.rows, full.rows);
  EXPECT_EQ(shortWay.notes, full.notes);
  EXPECT_EQ(shortWay.errors, full.errors);
  EXPECT_EQ(shortWay.totals.nFiles, full.totals.nFiles);
  EXPECT_EQ(shortWay.totals.nFound, full.totals.nFound);
}

} // namespace
} // namespace sk
