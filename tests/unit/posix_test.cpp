// Linux only: symbolic links, permissions, read-only and immutable files, and trees deeper
// than a path can name, on a mounted disk or share.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>
#include <functional>

#include "removal/scan/parallel_walk.h"
#include "removal/scan/run_state.h"
#include "removal/scan/scan_run.h"
#include "removal/scan/texts.h"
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

TEST_F(PosixLinkTest, APipeOrDeviceIsNeverOpenedByName) {
  // A name that is no regular file (or a link to none) is refused before anything is
  // opened for reading: opening alone can stall on a pipe or act on a device. The pipe's
  // watch sees every real opening, and none but the test's own.
  ASSERT_EQ(::mkfifo(dir.Sub("pipe").c_str(), 0644), 0);
  ASSERT_EQ(::symlink(dir.Sub("pipe").c_str(), dir.Sub("to-pipe").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir.Sub("zero").c_str()), 0);
  const std::string small = dir.Write("small.bin", {'M', 'Z', 1, 2, 3});
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.Sub("pipe").c_str(), IN_OPEN), 0);
  for (const char* name : {"pipe", "to-pipe", "zero"}) {
    SCOPED_TRACE(name);
    for (auto mode : {pf::CStream::EMode::kRead, pf::CStream::EMode::kReadWrite, pf::CStream::EMode::kWriteExisting}) {
      pf::CStream stream;
      EXPECT_FALSE(stream.Open(dir.Sub(name).c_str(), mode));
      EXPECT_EQ(errno, EINVAL);
    }
  }
  char events[256];
  EXPECT_LT(::read(watch, events, sizeof(events)), 0) << "the pipe was opened";
  ::close(::open(dir.Sub("pipe").c_str(), O_RDONLY | O_NONBLOCK));
  EXPECT_GT(::read(watch, events, sizeof(events)), 0) << "the watch sees an opening";
  ::close(watch);
  pf::CStream stream;
  ASSERT_TRUE(stream.Open(small.c_str(), pf::CStream::EMode::kRead));
  uint8_t buffer[64];
  EXPECT_EQ(stream.ReadAt(0, buffer, sizeof(buffer)), 5u);
  EXPECT_EQ(stream.ReadAt(2, buffer, 4), 3u);
  EXPECT_EQ(stream.ReadError(), 0);
}

TEST_F(PosixLinkTest, AnEntryChangedSinceItsListingOpensOnlyAsWhatTheListingSaw) {
  // Between the listing and the opening an entry can be swapped: a file for a link to a
  // device or to a file elsewhere, a link to a file for one to a pipe or a device. The
  // opening never follows a link where the listing saw a file, and asks a listed link's
  // type before any read: nothing of what was put there is read, or even opened.
  ASSERT_EQ(::mkfifo(dir.Sub("pipe").c_str(), 0644), 0);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.Sub("pipe").c_str(), IN_OPEN), 0);
  const std::string outside = dir.Write("outside.exe", samples::MakeSignatureImage(2));
  const std::string inside = dir.Write("t/real.bin", {'M', 'Z', 9});
  struct Case {
    const char* name;
    bool bListedAsLink; // the listing's entry: a link to t/real.bin, or a file
    std::string swapTo; // what the name is a link to at the opening ("": left as listed)
    bool bOpens;
    int error; // of a refused opening
  } cases[] = {
      {"file-for-device", false, "/dev/zero", false, ELOOP},
      {"file-for-outside", false, outside, false, ELOOP},
      {"link-for-device", true, "/dev/zero", false, EINVAL},
      {"link-for-pipe", true, dir.Sub("pipe"), false, EINVAL},
      {"link-as-listed", true, "", true, 0},
      {"file-as-listed", false, "", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Sub(std::string("t/") + c.name);
    if (c.bListedAsLink)
      ASSERT_EQ(::symlink(inside.c_str(), path.c_str()), 0);
    else
      dir.Write(std::string("t/") + c.name, {'M', 'Z', 9});
    pf::CFolder folder;
    ASSERT_TRUE(folder.Open(dir.Sub("t").c_str()));
    pf::CFolderEntry entry;
    bool bListed = false;
    while (folder.Next(entry)) {
      if (std::strcmp(entry.name, c.name) != 0)
        continue;
      bListed = true;
      ASSERT_EQ(entry.eKind, pf::EEntryKind::kFile);
      ASSERT_EQ(entry.bLink, c.bListedAsLink);
      if (!c.swapTo.empty()) {
        ASSERT_EQ(::unlink(path.c_str()), 0);
        ASSERT_EQ(::symlink(c.swapTo.c_str(), path.c_str()), 0);
      }
      pf::CStream stream;
      const pf::CPlace place{&folder, entry.name, entry.bLink ? pf::EListedAs::kLink : pf::EListedAs::kFile};
      uint8_t buffer[64];
      // The walk's own opening with its first read, as the console's scan makes it.
      pf::CStream first;
      errno = 0;
      EXPECT_EQ(first.OpenToReadStart(place, buffer, sizeof(buffer)), c.bOpens ? 3 : -1);
      EXPECT_EQ(first.IsOpen(), c.bOpens);
      if (!c.bOpens) {
        EXPECT_EQ(errno, c.error);
      }
      errno = 0;
      ASSERT_EQ(stream.OpenAt(place, pf::CStream::EMode::kRead), c.bOpens);
      if (!c.bOpens) {
        EXPECT_EQ(errno, c.error);
        EXPECT_FALSE(stream.IsOpen());
        break;
      }
      EXPECT_EQ(stream.ReadAt(0, buffer, sizeof(buffer)), 3u);
      break;
    }
    EXPECT_TRUE(bListed);
  }
  char events[256];
  EXPECT_LT(::read(watch, events, sizeof(events)), 0) << "the pipe was opened";
  ::close(watch);
}

TEST_F(PosixLinkTest, ReadsServedFromTheHeaderWindowAreTheFilesBytes) {
  // After its first bytes a reading stream keeps the bytes of its next read's place (an
  // image's PE header) and serves later reads inside them: whatever the order, each read
  // gives exactly what a read of the file there gives, the end of the file included, and
  // a stream opened again never serves the bytes of the file it had open before.
  samples::Bytes bytes(3000);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  const std::string path = dir.Write("f.bin", bytes);
  const std::string other = dir.Write("g.bin", samples::Bytes(3000, 0xEE));
  struct Read {
    uint64_t offset;
    std::size_t n;
  };
  const std::vector<std::vector<Read>> cases = {
      {{128, 248}, {376, 80}, {550, 4}, {128 + 1020, 4}, {128 + 1022, 4}, {100, 40}},
      {{2500, 248}, {2748, 252}, {2990, 20}, {3000, 4}, {5000, 4}},
      {{3100, 248}, {3100, 4}, {0, 64}},
      {{0, 1024}, {1000, 24}, {1000, 25}},
      {{10, 2000}, {200, 4}},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    pf::CStream stream;
    ASSERT_TRUE(stream.Open(other.c_str(), pf::CStream::EMode::kRead));
    uint8_t buffer[2048];
    ASSERT_EQ(stream.ReadAt(0, buffer, 64), 64u);
    ASSERT_EQ(stream.ReadAt(128, buffer, 248), 248u);
    ASSERT_TRUE(stream.Open(path.c_str(), pf::CStream::EMode::kRead));
    ASSERT_EQ(stream.ReadAt(0, buffer, 64), 64u);
    for (const Read& r : cases[k]) {
      SCOPED_TRACE(testing::Message() << r.offset << "+" << r.n);
      const std::size_t want = r.offset >= bytes.size() ? 0 : std::min<std::size_t>(r.n, bytes.size() - r.offset);
      std::memset(buffer, 0x5A, sizeof(buffer));
      ASSERT_EQ(stream.ReadAt(r.offset, buffer, r.n), want);
      EXPECT_TRUE(std::equal(buffer, buffer + want, bytes.begin() + static_cast<std::ptrdiff_t>(r.offset)));
    }
    EXPECT_EQ(stream.ReadError(), 0);
  }
  // The same bytes lent in place: a view holds all the bytes asked for, and they are the
  // file's; where the stream holds fewer (the file's end, past its window) it lends none.
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    pf::CStream stream;
    uint8_t buffer[2048];
    ASSERT_TRUE(stream.Open(other.c_str(), pf::CStream::EMode::kRead));
    ASSERT_EQ(stream.ReadAt(0, buffer, 64), 64u);
    ASSERT_NE(stream.ViewAt(128, 248), nullptr);
    ASSERT_TRUE(stream.Open(path.c_str(), pf::CStream::EMode::kRead));
    ASSERT_EQ(stream.ReadAt(0, buffer, 64), 64u);
    int lent = 0;
    for (const Read& r : cases[k]) {
      SCOPED_TRACE(testing::Message() << r.offset << "+" << r.n);
      if (const uint8_t* view = stream.ViewAt(r.offset, r.n)) {
        ++lent;
        ASSERT_LE(r.offset + r.n, bytes.size());
        EXPECT_TRUE(std::equal(view, view + r.n, bytes.begin() + static_cast<std::ptrdiff_t>(r.offset)));
      }
      const std::size_t want = r.offset >= bytes.size() ? 0 : std::min<std::size_t>(r.n, bytes.size() - r.offset);
      ASSERT_EQ(stream.ReadAt(r.offset, buffer, r.n), want);
      EXPECT_TRUE(std::equal(buffer, buffer + want, bytes.begin() + static_cast<std::ptrdiff_t>(r.offset)));
    }
    EXPECT_EQ(stream.ReadError(), 0);
    if (k == 0) {
      EXPECT_GE(lent, 4) << "the header, the section table and the words inside the window are lent";
    }
  }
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
TEST_F(PosixLinkTest, PipesAndLinksToDevicesOrFoldersAreReportedAsSkipped) {
  dir.Write("t/a.exe", {'a'});
  dir.Write("t/.hidden/b.exe", {'b'});
  dir.Write("t/c.~ak", {'c'});
  ASSERT_EQ(::mkfifo(dir.Sub("t/pipe").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir.Sub("t/zero").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Path().c_str(), dir.Sub("t/up").c_str()), 0);
  run.ScanDirectory(dir.Sub("t"), 0);
  std::sort(view.skipped.begin(), view.skipped.end());
  EXPECT_EQ(view.skipped, (std::vector<std::string>{dir.Sub("t/.hidden") + " dot", dir.Sub("t/c.~ak") + " tilde",
                                                    dir.Sub("t/pipe") + " not-a-file", dir.Sub("t/up") + " not-a-file",
                                                    dir.Sub("t/zero") + " not-a-file"}));
  EXPECT_EQ(g_nFileCount, 1);
}

TEST_F(PosixLinkTest, AFolderSwappedForALinkIsNotEntered) {
  // Between the listing and the opening of a folder, the folder is replaced by a link to
  // another tree: the opening refuses the link instead of following it.
  dir.MakeFolder("root/sub");
  dir.Write("elsewhere/secret.exe", samples::MakeSignatureImage(2));
  pf::CFolder root;
  ASSERT_TRUE(root.Open(dir.Sub("root").c_str()));
  ASSERT_EQ(::rename(dir.Sub("root/sub").c_str(), dir.Sub("root/old").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Sub("elsewhere").c_str(), dir.Sub("root/sub").c_str()), 0);
  pf::CFolder child;
  EXPECT_FALSE(child.OpenChild(root, "sub"));
  EXPECT_NE(child.ListError(), 0);
  EXPECT_TRUE(child.OpenChild(root, "old"));
}

// Runs `body` in a child process, as an unprivileged user where the test runs as root
// (root passes every permission check), and returns what it wrote.
std::string InChild(const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0)
    return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(3);
    const std::string text = body();
    const ssize_t written = ::write(out[1], text.data(), text.size());
    ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 4);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(out[0], buffer, sizeof(buffer))) > 0)
    text.append(buffer, static_cast<std::size_t>(got));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "child failed: " + std::to_string(status) + " " + text;
  return text;
}

// Hands a path over to the unprivileged user of InChild (a no-op when not root).
void GiveAway(const std::string& path) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << path;
  }
}

// What a clean run of one file says: its result code, its row and the notices.
std::string CleanOutcome(const std::string& path) {
  test::CRecordingView view;
  CScanRun run(view);
  ResetRunState(1);
  std::string out = "code " + std::to_string(run.ScanFile(path.c_str(), 1));
  out += " not-removed " + std::to_string(view.notRemoved.size());
  return out;
}

TEST_F(PosixLinkTest, AMatchThatCannotBeRemovedIsNeverReportedCleaned) {
  // A folder that its owner made read-only, an immutable file, a read-only mount: the file
  // stays as it is, and the outcome says so.
  const samples::Bytes image = samples::MakeSignatureImage(2);
  struct Case {
    const char* name;
    bool bNeedsRoot;
    bool bUnprivileged;
    std::function<bool(const std::string& folder, const std::string& file)> stage;
    std::function<void(const std::string& folder, const std::string& file)> unstage;
  };
  const Case cases[] = {
      {"read-only folder of its owner", false, true,
       [](const std::string& folder, const std::string& file) {
         GiveAway(file);
         GiveAway(folder);
         ::chmod(file.c_str(), 0444);
         return ::chmod(folder.c_str(), 0555) == 0;
       },
       [](const std::string& folder, const std::string&) { ::chmod(folder.c_str(), 0755); }},
      {"immutable file", true, false,
       [](const std::string&, const std::string& file) {
         const int fd = ::open(file.c_str(), O_RDONLY);
         int flags = 0;
         const bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                         (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
         if (fd >= 0)
           ::close(fd);
         return ok;
       },
       [](const std::string&, const std::string& file) {
         const int fd = ::open(file.c_str(), O_RDONLY);
         int flags = 0;
         if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
           flags &= ~FS_IMMUTABLE_FL;
           ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
         }
         if (fd >= 0)
           ::close(fd);
       }},
      {"read-only mount", true, false,
       [](const std::string& folder, const std::string&) {
         return ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
       },
       [](const std::string& folder, const std::string&) { ::umount2(folder.c_str(), MNT_DETACH); }},
  };
  int index = 0;
  std::string notStaged; // cases this machine cannot stage: the test then reports itself skipped
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir.MakeFolder("case" + std::to_string(index++));
    const std::string file = dir.Write(folder.substr(dir.Path().size() + 1) + "/sample.exe", image);
    if (c.bNeedsRoot && ::geteuid() != 0) {
      notStaged += std::string(notStaged.empty() ? "" : ", ") + c.name + " (needs root)";
      continue;
    }
    struct stat before;
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    if (!c.stage(folder, file)) {
      c.unstage(folder, file);
      notStaged += std::string(notStaged.empty() ? "" : ", ") + c.name + " (cannot be staged here)";
      continue;
    }
    const std::string outcome = c.bUnprivileged ? InChild([&] { return CleanOutcome(file); }) : CleanOutcome(file);
    // The walk makes the same outcome its row.
    std::string rowText;
    if (!c.bUnprivileged) {
      ResetRunState(1);
      test::CRecordingView walkView;
      CScanRun walkRun(walkView);
      walkRun.ScanDirectory(folder, 1);
      if (walkView.rows.size() == 1)
        rowText = walkView.rows[0].cells[2];
      EXPECT_EQ(g_nCleanCount, 0);
    }
    struct stat after;
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    samples::Bytes bytes;
    const bool bRead = test::ReadAll(file, bytes);
    c.unstage(folder, file);
    EXPECT_EQ(outcome, "code " + std::to_string(kCodeNotRemoved) + " not-removed 1");
    if (!c.bUnprivileged) {
      EXPECT_EQ(rowText, test::Utf8(kResultNotRemoved));
    }
    EXPECT_TRUE(S_ISREG(after.st_mode));
    EXPECT_EQ(after.st_mode, c.bUnprivileged ? (before.st_mode & ~07777) | 0444 : before.st_mode)
        << "mode restored exactly";
    EXPECT_TRUE(bRead && bytes == image);
    // Nothing is left beside it either: no copy, no folder in the copy's name.
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
      while (const dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
          names.push_back(e->d_name);
      ::closedir(d);
    }
    EXPECT_EQ(names, std::vector<std::string>{"sample.exe"});
  }
  if (!notStaged.empty())
    GTEST_SKIP() << "not staged here: " << notStaged;
}

TEST_F(PosixLinkTest, UnreadableEntriesAreReportedAndAnUnreadableMatchIsNeverClean) {
  const std::string infected = dir.Write("t/locked.exe", samples::MakeSignatureImage(2));
  const std::string plain = dir.Write("t/plain.txt", {'p'});
  const std::string closed = dir.MakeFolder("t/closed");
  dir.Write("t/closed/inside.exe", samples::MakeSignatureImage(2));
  ::chmod(infected.c_str(), 0);
  ::chmod(plain.c_str(), 0);
  ::chmod(closed.c_str(), 0);
  const std::string t = dir.Sub("t");
  const std::string outcome = InChild([&] {
    std::string out;
    for (int mode = 0; mode <= 1; ++mode) {
      test::CRecordingView view;
      CScanRun run(view);
      ResetRunState(mode);
      run.ScanDirectory(t, mode);
      std::sort(view.errors.begin(), view.errors.end());
      out += "rows " + std::to_string(view.rows.size());
      for (const auto& e : view.errors)
        out += "; " + e;
      out += "\n";
    }
    // The console's scan without progress, which takes its own short way through a file.
    test::CRecordingView quiet;
    quiet.bProgress = false;
    CRunOptions options;
    options.bExamineAll = true;
    WalkRoots({t}, 0, 1, quiet, nullptr, options);
    std::sort(quiet.errors.begin(), quiet.errors.end());
    out += "rows " + std::to_string(quiet.rows.size());
    for (const auto& e : quiet.errors)
      out += "; " + e;
    return out + "\n";
  });
  ::chmod(closed.c_str(), 0755);
  const std::string errors = "rows 0; " + closed + " list; " + infected + " open; " + plain + " open\n";
  EXPECT_EQ(outcome, errors + errors + errors);
  struct stat st;
  ASSERT_EQ(::stat(plain.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0u) << "an unreadable file keeps its mode";
}

TEST_F(PosixLinkTest, AFileWhoseBytesCannotBeReadIsAnErrorNotClean) {
  // Reading this process's memory at offset 0 fails: the file opens, its reads do not.
  const std::string path = "/proc/self/mem";
  EXPECT_EQ(run.CheckFile(path.c_str(), 0), -1);
  const CWalkTotals totals = WalkRoots({path}, 0, 1, view, nullptr, nullptr, false);
  EXPECT_EQ(totals.nFiles, 1);
  EXPECT_EQ(view.errors, std::vector<std::string>{path + " read"});
  EXPECT_TRUE(view.rows.empty());
  // Listed in a folder, through a link, by a console scan without progress (its short way).
  dir.MakeFolder("t");
  ASSERT_EQ(::symlink(path.c_str(), dir.Sub("t/mem").c_str()), 0);
  test::CRecordingView quiet;
  quiet.bProgress = false;
  CRunOptions options;
  options.bExamineAll = true;
  EXPECT_EQ(WalkRoots({dir.Sub("t")}, 0, 1, quiet, nullptr, options).nFiles, 1);
  EXPECT_EQ(quiet.errors, std::vector<std::string>{dir.Sub("t/mem") + " read"});
}

TEST_F(PosixLinkTest, CleanModeNeverChangesTheModeOfANonMatchingFileEvenForAMoment) {
  // A read-only file also linked from outside the tree, and an image that does not match:
  // no attribute change is seen at all while they are examined in clean mode.
  const std::string outside = dir.Write("outside/shared.exe", samples::MakeSignatureImage(2, 1));
  ::chmod(outside.c_str(), 0444);
  dir.MakeFolder("tree");
  ASSERT_EQ(::link(outside.c_str(), dir.Sub("tree/linked.exe").c_str()), 0);
  dir.Write("tree/clean.exe", samples::MakeCleanImage());
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.Sub("tree").c_str(), IN_ATTRIB), 0);
  ASSERT_GE(::inotify_add_watch(watch, outside.c_str(), IN_ATTRIB), 0);
  ResetRunState(1);
  run.ScanDirectory(dir.Sub("tree"), 1);
  char buffer[4096];
  EXPECT_LT(::read(watch, buffer, sizeof(buffer)), 0) << "an attribute changed";
  ::close(watch);
  struct stat st;
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_TRUE(view.rows.empty());
}

// Removes a tree too deep for its full path, relative to its parent.
void RemoveTreeAt(int parent, const char* name) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd >= 0) {
    if (DIR* d = ::fdopendir(fd)) {
      std::vector<std::string> names;
      while (dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
          names.push_back(e->d_name);
      for (const auto& n : names)
        RemoveTreeAt(::dirfd(d), n.c_str());
      ::closedir(d);
    } else {
      ::close(fd);
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
  } else {
    ::unlinkat(parent, name, 0);
  }
}

TEST_F(PosixLinkTest, ATreeDeeperThanAPathCanNameIsWalkedAndCleaned) {
  const std::string level(120, 'd');
  int fd = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::string full = dir.Path();
  while (full.size() <= PATH_MAX + 200) {
    ASSERT_EQ(::mkdirat(fd, level.c_str(), 0755), 0);
    const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    full += "/" + level;
  }
  const samples::Bytes image = samples::MakeSignatureImage(2);
  const int file = ::openat(fd, "deep.exe", O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, image.data(), image.size()), static_cast<ssize_t>(image.size()));
  ::close(file);
  full += "/deep.exe";

  ResetRunState(1);
  run.ScanDirectory(dir.Path(), 1);
  ASSERT_EQ(view.rows.size(), 1u);
  EXPECT_EQ(view.rows[0].cells[0], full);
  EXPECT_EQ(view.rows[0].cells[2], test::Utf8(kResultCleaned));
  struct stat st;
  ASSERT_EQ(::fstatat(fd, "deep.exe", &st, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(view.errors.empty());
  ::close(fd);
  const int top = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
  RemoveTreeAt(top, level.c_str());
  ::close(top);
}

TEST_F(PosixLinkTest, AStopAfterANeutralisationStillMakesItsRow) {
  // The stop arrives while the match is being cleaned: the file is a folder now, and the
  // row says so.
  struct CStopper final : IRegistryCleaner {
    void ScanRegistryForFile(const char*) override { g_bStop = 1; }
  } stopper;
  const std::string path = dir.Write("s/x.exe", samples::MakeSignatureImage(2));
  run.SetRegistryCleaner(&stopper);
  ResetRunState(1);
  run.ScanDirectory(dir.Sub("s"), 1);
  g_bStop = 0;
  run.SetRegistryCleaner(nullptr);
  EXPECT_TRUE(test::IsFolder(path));
  ASSERT_EQ(view.rows.size(), 1u);
  EXPECT_EQ(view.rows[0].cells[2], test::Utf8(kResultCleaned));
  EXPECT_EQ(g_nCleanCount, 1);
  EXPECT_EQ(g_nVirusCount, 1);
}

TEST_F(PosixLinkTest, NewPrivateFilesAndNoFollowOpeningsNeverGoThroughALink) {
  const std::string target = dir.Write("target.txt", {'t'});
  const std::string link = dir.Sub("link"), dangling = dir.Sub("dangling");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(::symlink(dir.Sub("made-through-link").c_str(), dangling.c_str()), 0);
  pf::CStream s;
  EXPECT_FALSE(s.Open(link.c_str(), pf::CStream::EMode::kCreateNew));
  EXPECT_FALSE(s.Open(dangling.c_str(), pf::CStream::EMode::kCreateNew));
  EXPECT_FALSE(test::IsFile(dir.Sub("made-through-link")));
  samples::Bytes bytes;
  ASSERT_TRUE(test::ReadAll(target, bytes));
  EXPECT_EQ(bytes, samples::Bytes{'t'});
  const mode_t old = ::umask(0);
  ASSERT_TRUE(s.Open(dir.Sub("new").c_str(), pf::CStream::EMode::kCreateNew));
  ::umask(old);
  s.Close();
  struct stat st;
  ASSERT_EQ(::lstat(dir.Sub("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "whatever the umask";

  EXPECT_FALSE(s.OpenNoFollowAt({nullptr, link.c_str()}, pf::CStream::EMode::kRead));
  ASSERT_TRUE(s.OpenNoFollowAt({nullptr, target.c_str()}, pf::CStream::EMode::kRead));
  pf::CFileId opened, entry, linkId;
  bool bLink = true;
  ASSERT_TRUE(s.Identity(opened));
  ASSERT_TRUE(pf::EntryIdAt({nullptr, target.c_str()}, entry, bLink));
  EXPECT_FALSE(bLink);
  EXPECT_TRUE(pf::SameFile(opened, entry));
  ASSERT_TRUE(pf::EntryIdAt({nullptr, link.c_str()}, linkId, bLink));
  EXPECT_TRUE(bLink);
  EXPECT_FALSE(pf::SameFile(linkId, entry));
  s.Close();
  // A file made anew under the same name, even on the freed inode, is another file.
  ASSERT_EQ(::unlink(target.c_str()), 0);
  dir.Write("target.txt", {'t'});
  pf::CFileId again;
  ASSERT_TRUE(pf::EntryIdAt({nullptr, target.c_str()}, again, bLink));
  EXPECT_FALSE(pf::SameFile(again, entry));
}

TEST_F(PosixLinkTest, AFolderOpenedAgainStillReachesItsEntriesWhereverItMoved) {
  dir.Write("f/a.txt", {'a'});
  pf::CFolder first, second;
  ASSERT_TRUE(first.Open(dir.Sub("f").c_str()));
  ASSERT_TRUE(second.OpenSame(first));
  pf::CFileId a, b;
  ASSERT_TRUE(first.Identity(a));
  first.Close();
  ASSERT_EQ(::rename(dir.Sub("f").c_str(), dir.Sub("g").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Path().c_str(), dir.Sub("f").c_str()), 0);
  ASSERT_TRUE(second.Identity(b));
  EXPECT_TRUE(pf::SameFile(a, b));
  EXPECT_EQ(pf::EntryKindAt({&second, "a.txt"}), pf::EEntryKind::kFile);
}

} // namespace
} // namespace sk
