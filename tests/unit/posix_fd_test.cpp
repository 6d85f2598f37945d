// The descriptor owner and the full read and write loops of platform/posix/fd.h.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/fd.h"

namespace {

bool IsOpenFd(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(PosixFd, OwnsOneDescriptorThroughMovesAndClosesItOnce) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const int fd = pipeFds[0];
  ::close(pipeFds[1]);
  {
    pf::CFd a(fd);
    pf::CFd b(std::move(a));
    EXPECT_FALSE(a.IsValid());
    EXPECT_EQ(b.get(), fd);
    pf::CFd c;
    c = std::move(b);
    EXPECT_EQ(c.get(), fd);
    EXPECT_TRUE(IsOpenFd(fd));
    const int kept = c.release();
    EXPECT_EQ(kept, fd);
    EXPECT_FALSE(c.IsValid());
    c.reset(kept);
    EXPECT_TRUE(c.Close());
    EXPECT_FALSE(IsOpenFd(fd));
    EXPECT_TRUE(c.Close()); // nothing left to close
  }
}

// What each call of the loop returns: a count, or -1 with an errno.
struct CStepCase {
  const char* what;
  size_t n;
  std::vector<std::pair<ssize_t, int>> calls;
  size_t done;
  int err;
  size_t callsMade;
};

TEST(PosixFd, TransferGoesOnAfterShortAndInterruptedCallsAndStopsAtAnEndOrAFailure) {
  const CStepCase cases[] = {
      {"whole at once", 8, {{8, 0}}, 8, 0, 1},
      {"short, then the rest", 8, {{3, 0}, {5, 0}}, 8, 0, 2},
      {"interrupted between", 8, {{3, 0}, {-1, EINTR}, {-1, EINTR}, {5, 0}}, 8, 0, 4},
      {"end of file first", 8, {{3, 0}, {0, 0}, {5, 0}}, 3, 0, 2},
      {"failure", 8, {{-1, EINTR}, {2, 0}, {-1, EIO}, {6, 0}}, 2, EIO, 3},
      {"nothing asked", 0, {{5, 0}}, 0, 0, 0},
  };
  for (const CStepCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<size_t> offsets;
    int err = -1;
    const size_t done = pf::TransferFull(c.n, err, [&](size_t at) -> ssize_t {
      offsets.push_back(at);
      const auto [result, code] = c.calls.at(offsets.size() - 1);
      errno = code;
      return result;
    });
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(err, c.err);
    ASSERT_EQ(offsets.size(), c.callsMade);
    // Each call starts where the bytes through so far end.
    size_t through = 0;
    for (size_t i = 0; i < offsets.size(); ++i) {
      EXPECT_EQ(offsets[i], through);
      if (c.calls[i].first > 0)
        through += static_cast<size_t>(c.calls[i].first);
    }
  }
}

TEST(PosixFd, AReadOfAPipeFedInSmallPiecesGetsEveryByteInOrder) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pf::CFd in(fds[0]), out(fds[1]);
  std::string sent(300000, '\0');
  for (size_t i = 0; i < sent.size(); ++i)
    sent[i] = static_cast<char>(i * 7 + i / 251);
  std::thread writer([&] {
    for (size_t at = 0; at < sent.size(); at += 1000)
      EXPECT_TRUE(pf::WriteFull(out.get(), sent.data() + at, std::min<size_t>(1000, sent.size() - at)));
    out.reset();
  });
  std::string got(sent.size() + 10, '\0');
  int err = -1;
  const size_t n = pf::ReadFull(in.get(), got.data(), got.size(), err);
  writer.join();
  EXPECT_EQ(err, 0);
  ASSERT_EQ(n, sent.size()); // short of what was asked: the writer closed
  got.resize(n);
  EXPECT_EQ(got, sent);
}

} // namespace
