// The platform layer on Linux, for scanning a mounted Windows disk or a share.
// Folders that are reached through a symbolic link are not listed (a loop would never
// end); a link to a file is listed as a file, and every change acts on the link itself.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/platform.h"

namespace pf {
namespace {

bool PathFits(const char* path) { return path && *path && std::strlen(path) <= kMaxPathChars; }

uint32_t AttributesOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return kAttrDirectory;
  if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) return kAttrReadOnly;
  return kAttrNormal;
}

struct Listing {
  DIR* pDir = nullptr;
  char szFolder[kMaxPathChars + 2] = {};  // with its closing slash
  std::size_t nFolder = 0;
};

// Fills `entry` from the next listable entry; links to folders are passed over.
bool ReadEntry(Listing& listing, FindEntry& entry) {
  for (;;) {
    errno = 0;
    dirent* d = ::readdir(listing.pDir);
    if (!d) return false;
    std::size_t n = std::strlen(d->d_name);
    if (n >= sizeof(entry.szName)) continue;
    // The listing's own type saves a stat per entry; only links and unknown types need one.
    uint32_t attributes;
    if (d->d_type == DT_DIR) {
      attributes = kAttrDirectory;
    } else if (d->d_type == DT_REG) {
      attributes = kAttrNormal;
    } else if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(listing.pDir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISLNK(st.st_mode)) {
        // A link counts as the file it names; links to folders, devices and pipes are not listed.
        struct stat target;
        if (::fstatat(::dirfd(listing.pDir), d->d_name, &target, 0) != 0 || !S_ISREG(target.st_mode)) continue;
        attributes = kAttrNormal;
      } else if (S_ISDIR(st.st_mode)) {
        attributes = kAttrDirectory;
      } else if (S_ISREG(st.st_mode)) {
        attributes = kAttrNormal;
      } else {
        continue;
      }
    } else {
      continue;  // pipes, devices and sockets are no files of a Windows disk; opening one could block
    }
    entry.dwAttributes = attributes;
    std::memcpy(entry.szName, d->d_name, n + 1);
    return true;
  }
}

}  // namespace

bool CFind::First(const char* pattern, FindEntry& entry) {
  Close();
  if (!pattern || std::strlen(pattern) > kMaxPathChars) return false;
  // Only the folder listings that the walk makes are supported: "<folder>*.*".
  std::size_t n = std::strlen(pattern);
  if (n < 3 || std::strcmp(pattern + n - 3, "*.*") != 0) return false;
  auto* listing = new (std::nothrow) Listing;
  if (!listing) return false;
  listing->nFolder = n - 3;
  std::memcpy(listing->szFolder, pattern, listing->nFolder);
  listing->szFolder[listing->nFolder] = '\0';
  char folder[kMaxPathChars + 2];
  std::memcpy(folder, listing->szFolder, listing->nFolder + 1);
  if (folder[0] == '\0') std::strcpy(folder, "/");
  listing->pDir = ::opendir(folder);
  if (!listing->pDir || !ReadEntry(*listing, entry)) {
    if (listing->pDir) ::closedir(listing->pDir);
    delete listing;
    return false;
  }
  m_pHandle = listing;
  return true;
}

bool CFind::Next(FindEntry& entry) {
  auto* listing = static_cast<Listing*>(m_pHandle);
  return listing && ReadEntry(*listing, entry);
}

void CFind::Close() {
  if (auto* listing = static_cast<Listing*>(m_pHandle)) {
    ::closedir(listing->pDir);
    delete listing;
  }
  m_pHandle = nullptr;
}

bool EntryExists(const char* path) {
  struct stat st;
  return PathFits(path) && ::lstat(path, &st) == 0;
}

bool DeleteFileA(const char* path) {
  struct stat st;
  if (!PathFits(path) || ::lstat(path, &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(path) == 0;
}

uint32_t GetFileAttributesA(const char* path) {
  struct stat st;
  if (!PathFits(path) || ::lstat(path, &st) != 0) return kInvalidAttributes;
  return AttributesOf(st);
}

bool SetFileAttributesA(const char* path, uint32_t attributes) {
  struct stat st;
  if (!PathFits(path) || ::lstat(path, &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) return true;  // a link has no mode of its own; its target is not touched
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = (attributes & kAttrReadOnly) ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
  if (S_ISDIR(st.st_mode)) wanted = mode;
  return wanted == mode || ::chmod(path, wanted) == 0;
}

bool MoveFileA(const char* from, const char* to) {
  if (!PathFits(from) || !PathFits(to)) return false;
  // Like MoveFileA, never replaces an existing entry.
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat st;  // a file system without RENAME_NOREPLACE
  return ::lstat(to, &st) != 0 && ::rename(from, to) == 0;
}

bool CopyFileA(const char* from, const char* to, bool failIfExists) {
  if (!PathFits(from) || !PathFits(to)) return false;
  int in = ::open(from, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  struct stat existing;
  if (::lstat(to, &existing) == 0) {
    // A copy onto itself would empty the file, as Win32 refuses it too.
    if (failIfExists || S_ISDIR(existing.st_mode) || (existing.st_dev == st.st_dev && existing.st_ino == st.st_ino)) {
      ::close(in);
      return false;
    }
  }
  // Written under a new name and then renamed over the target, so that a link, or a
  // second hard link, at the target's name never carries the copy into another file.
  std::string temporary = std::string(to) + ".~sk" + std::to_string(::getpid());
  int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t got = ::read(in, buffer, sizeof(buffer));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (ssize_t done = 0; done < got;) {
      ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  ::close(in);
  if (::close(out) != 0) ok = false;
  if (ok && failIfExists) ok = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, to, RENAME_NOREPLACE) == 0;
  if (ok && !failIfExists) ok = ::rename(temporary.c_str(), to) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

bool CreateDirectoryA(const char* path) { return PathFits(path) && ::mkdir(path, 0777) == 0; }

bool MoveFileDelayUntilRebootA(const char*, const char*) { return false; }

unsigned GetDriveTypeA(const char*) { return kDriveNoRootDir; }

unsigned GetWindowsDirectoryA(char* buf, unsigned size) {
  if (buf && size) buf[0] = '\0';
  return 0;
}

bool CStream::Open(const char* path, EMode mode) {
  Close();
  if (!PathFits(path)) return false;
  // Non-blocking, so that a pipe can never stall the open; it changes nothing for the
  // regular files that are all a stream is ever kept open on.
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  switch (mode) {
    case EMode::kRead: flags |= O_RDONLY; break;
    case EMode::kReadWrite: {
      // The write access only asks whether the file is in use; for a link, whose cleaning
      // acts on the link itself, the target's write permission does not matter.
      struct stat st;
      flags |= (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) ? O_RDONLY : O_RDWR;
      break;
    }
    case EMode::kWriteExisting: flags |= O_WRONLY; break;
    case EMode::kWriteCreate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
  }
  int fd = ::open(path, flags, 0666);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {  // folders, pipes and devices are no streams
    ::close(fd);
    return false;
  }
  m_hFile = fd;
  return true;
}

std::size_t CStream::ReadAt(uint64_t offset, void* buffer, std::size_t n) {
  if (!IsOpen()) return 0;
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(static_cast<int>(m_hFile), static_cast<char*>(buffer) + done, n - done,
                          static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

bool CStream::Write(const void* data, std::size_t n) {
  if (!IsOpen()) return false;
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(static_cast<int>(m_hFile), p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool CStream::SeekToEnd() { return IsOpen() && ::lseek(static_cast<int>(m_hFile), 0, SEEK_END) >= 0; }

void CStream::Close() {
  if (IsOpen()) ::close(static_cast<int>(m_hFile));
  m_hFile = kInvalid;
}

int GetPlatformId() { return 0; }

}  // namespace pf
