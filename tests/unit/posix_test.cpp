// Linux only: symbolic links on a mounted disk or share.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "removal/scan/run_state.h"
#include "removal/scan/scan_run.h"
#include "tests/common/test_support.h"

namespace sk {
namespace {

class PosixLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRunState(0); }
  test::CRecordingView view;
  CScanRun run{view};
  test::CTempDir dir;
};

TEST_F(PosixLinkTest, FolderLinksAreNotFollowedSoLoopsEnd) {
  dir.Write("tree/a.exe", samples::MakeSignatureImage(2));
  ASSERT_EQ(::symlink(dir.Sub("tree").c_str(), dir.Sub("tree/loop").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Path().c_str(), dir.Sub("tree/up").c_str()), 0);
  run.m_strPath = dir.Path();
  CScanRun::ScanWorker(nullptr);
  EXPECT_EQ(g_nFileCount, 1);
  EXPECT_EQ(g_nVirusCount, 1);
}

TEST_F(PosixLinkTest, FileLinkIsExaminedAndCleaningActsOnTheLinkOnly) {
  const std::string target = dir.Write("outside/real.exe", samples::MakeSignatureImage(2));
  ::chmod(target.c_str(), 0444);
  dir.MakeFolder("scan");
  const std::string link = dir.Sub("scan/link.exe");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  samples::Bytes before;
  ASSERT_TRUE(test::ReadAll(target, before));

  g_nScanMode = 1;
  run.m_strPath = dir.Sub("scan");
  CScanRun::ScanWorker(nullptr);
  EXPECT_EQ(g_nVirusCount, 1);
  EXPECT_TRUE(test::IsFolder(link)) << "the link itself is replaced by a folder";
  samples::Bytes after;
  ASSERT_TRUE(test::ReadAll(target, after));
  EXPECT_EQ(after, before);
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u) << "the target's mode is never touched";
}

TEST_F(PosixLinkTest, CleanModeRestoresTheExactModeOfNonMatchingFiles) {
  const std::string path = dir.Write("f.exe", samples::MakeCleanImage());
  for (mode_t mode : {0444, 0464, 0640, 0555}) {
    ::chmod(path.c_str(), mode);
    EXPECT_EQ(run.ScanFile(path.c_str(), 1), 0);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

TEST_F(PosixLinkTest, PipesAndDeviceLinksAreNeitherOpenedNorCounted) {
  // Opening a pipe would wait for a writer for ever; a device may act on being opened.
  dir.Write("t/a.exe", samples::MakeSignatureImage(2));
  ASSERT_EQ(::mkfifo(dir.Sub("t/pipe").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir.Sub("t/zero").c_str()), 0);
  g_nScanMode = 1;
  run.m_strPath = dir.Sub("t");
  CScanRun::ScanWorker(nullptr);
  EXPECT_EQ(g_nFileCount, 1);
  EXPECT_EQ(run.CheckFile(dir.Sub("t/pipe").c_str(), 0), -1);
  EXPECT_EQ(run.CheckFile(dir.Sub("t/pipe").c_str(), 1), -1);
}

TEST_F(PosixLinkTest, CopyNeverWritesThroughALinkOrOntoItself) {
  const std::string source = dir.Write("s/x.exe", samples::MakeSignatureImage(2));
  const std::string victim = dir.Write("outside/victim.txt", {'k', 'e', 'e', 'p'});
  const std::string link = dir.Sub("s/x.ZOQ");
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  EXPECT_TRUE(pf::CopyFileA(source.c_str(), link.c_str(), false));
  samples::Bytes bytes;
  ASSERT_TRUE(test::ReadAll(victim, bytes));
  EXPECT_EQ(bytes, (samples::Bytes{'k', 'e', 'e', 'p'}));
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link itself was replaced by the copy";

  EXPECT_FALSE(pf::CopyFileA(source.c_str(), source.c_str(), false));
  ASSERT_TRUE(test::ReadAll(source, bytes));
  EXPECT_EQ(bytes, samples::MakeSignatureImage(2));
  EXPECT_FALSE(pf::CopyFileA(source.c_str(), link.c_str(), true)) << "fail-if-exists";
}

TEST_F(PosixLinkTest, CleaningAStuckFileNeverReachesAFileBehindTheReplacementName) {
  // The move aside fails (a folder has the aside name), so the file stays in place and is
  // copied to its replacement name, where a link to an unrelated file waits.
  const std::string path = dir.Write("s/x.exe", samples::MakeSignatureImage(2));
  test::BlockAsideNames(path);
  const std::string victim = dir.Write("outside/victim.txt", {'k', 'e', 'e', 'p'});
  ASSERT_EQ(::symlink(victim.c_str(), dir.Sub("s/x.ZOQ").c_str()), 0);
  g_nScanMode = 1;
  run.m_strPath = dir.Sub("s");
  CScanRun::ScanWorker(nullptr);
  samples::Bytes bytes;
  ASSERT_TRUE(test::ReadAll(victim, bytes));
  EXPECT_EQ(bytes, (samples::Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_TRUE(test::IsFile(path));
  EXPECT_EQ(view.notRemoved, std::vector<std::string>{path}) << "no restart-time removal on Linux";
  EXPECT_EQ(g_bNeedReboot, 0);
}

} // namespace
} // namespace sk
