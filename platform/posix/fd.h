// The owner of one POSIX file descriptor, and the full read and write over one: a call the
// kernel interrupts is made again, and a short read or write goes on from where it stopped.
// Linux only; shared by the platform layer, the console and the offline rescue.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace pf {

class CFd {
 public:
  explicit CFd(int fd = -1) noexcept : m_nFd(fd) {}
  CFd(const CFd&) = delete;
  CFd& operator=(const CFd&) = delete;
  CFd(CFd&& other) noexcept : m_nFd(other.release()) {}
  CFd& operator=(CFd&& other) noexcept {
    if (this != &other)
      reset(other.release());
    return *this;
  }
  ~CFd() { reset(); }

  int get() const noexcept { return m_nFd; }
  bool IsValid() const noexcept { return m_nFd >= 0; }
  int release() noexcept {
    const int fd = m_nFd;
    m_nFd = -1;
    return fd;
  }
  void reset(int fd = -1) noexcept {
    if (m_nFd >= 0)
      ::close(m_nFd);
    m_nFd = fd;
  }
  // Closes and says whether close itself succeeded (a delayed write error shows there).
  bool Close() noexcept {
    const int fd = release();
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int m_nFd;
};

// Calls `step(done)` (one read or write of the bytes from `done` on, returning what that
// call returns) until `n` bytes are through. A call that returns 0 (the end of a file, a
// write that took nothing) or fails ends the loop early; `err` is then errno (0 at an end).
// Returns the bytes through.
template <typename Step> std::size_t TransferFull(std::size_t n, int& err, Step step) {
  std::size_t done = 0;
  err = 0;
  while (done < n) {
    const ssize_t got = step(done);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR)
      continue;
    err = got < 0 ? errno : 0;
    break;
  }
  return done;
}

// Reads until `n` bytes or the end of the file; fewer at the end, with `err` 0, or at a
// failure, with `err` set.
inline std::size_t ReadFull(int fd, void* buffer, std::size_t n, int& err) {
  char* p = static_cast<char*>(buffer);
  return TransferFull(n, err, [&](std::size_t done) { return ::read(fd, p + done, n - done); });
}

inline std::size_t ReadFullAt(int fd, void* buffer, std::size_t n, uint64_t offset, int& err) {
  char* p = static_cast<char*>(buffer);
  return TransferFull(
      n, err, [&](std::size_t done) { return ::pread(fd, p + done, n - done, static_cast<off_t>(offset + done)); });
}

// Writes all `n` bytes; false (errno set, or EIO when a write took nothing) otherwise.
inline bool WriteFull(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  int err = 0;
  if (TransferFull(n, err, [&](std::size_t done) { return ::write(fd, p + done, n - done); }) == n)
    return true;
  errno = err != 0 ? err : EIO;
  return false;
}

inline bool WriteFullAt(int fd, const void* data, std::size_t n, uint64_t offset) {
  const char* p = static_cast<const char*>(data);
  int err = 0;
  if (TransferFull(n, err, [&](std::size_t done) {
        return ::pwrite(fd, p + done, n - done, static_cast<off_t>(offset + done));
      }) == n)
    return true;
  errno = err != 0 ? err : EIO;
  return false;
}

} // namespace pf
