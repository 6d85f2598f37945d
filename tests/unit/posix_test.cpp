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

}  // namespace
}  // namespace sk
