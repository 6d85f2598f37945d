// The platform layer on Linux, for scanning a mounted Windows disk or a share.
// Folders that are reached through a symbolic link are not listed (a loop would never
// end); a link to a file is listed as a file, and every change acts on the link itself.
// Paths have no length cap of ours: the walk reaches entries relative to opened folders.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/platform.h"
#include "platform/posix/fd.h"
#include "platform/posix/link_confine.h"

namespace pf {
namespace {

// Set before any walk starts and only read after: no lock.
bool g_bConfined = false;
std::string g_strConfineRoot; // resolved; "" refuses every link

bool IsBelowRoot(const char* resolved) {
  if (g_strConfineRoot.empty() || !resolved)
    return false;
  if (g_strConfineRoot == "/")
    return true;
  const std::size_t n = g_strConfineRoot.size();
  return std::strncmp(resolved, g_strConfineRoot.c_str(), n) == 0 && (resolved[n] == '\0' || resolved[n] == '/');
}

// Whether the link `name` in the folder `dirFd` leads to a place below the root; always
// true when no root is set.
bool LinkStaysInside(int dirFd, const char* name) {
  if (!g_bConfined)
    return true;
  std::string path = name;
  if (dirFd != AT_FDCWD && name[0] != '/')
    path = "/proc/self/fd/" + std::to_string(dirFd) + "/" + name;
  char* resolved = ::realpath(path.c_str(), nullptr);
  const bool bInside = IsBelowRoot(resolved);
  std::free(resolved);
  return bInside;
}

// Whether the open file `fd` lies below the root: checked after opening through a link,
// since the link may have been pointed elsewhere after it was listed.
bool OpenFileStaysInside(int fd) {
  if (!g_bConfined)
    return true;
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  char target[4096];
  const ssize_t n = ::readlink(proc.c_str(), target, sizeof(target) - 1);
  if (n <= 0)
    return false;
  target[n] = '\0';
  return IsBelowRoot(target);
}

// Files are read without changing their access time where the system lets this process
// (their owner, or one that may act as any owner); after the first file on which that is
// refused and a plain opening is not, the rest are opened plainly.
std::atomic<bool> g_bReadWithoutAtime{true};

// openat, and once more without O_NOATIME where that alone was refused.
int OpenAtMaybeNoAtime(int dirFd, const char* name, int flags, mode_t created) {
  const int fd = ::openat(dirFd, name, flags, created);
  if (fd >= 0 || errno != EPERM || !(flags & O_NOATIME))
    return fd;
  const int plain = ::openat(dirFd, name, flags & ~O_NOATIME, created);
  if (plain >= 0)
    g_bReadWithoutAtime.store(false, std::memory_order_relaxed);
  return plain;
}

bool PathFits(const char* path) { return path && *path; }

// An entry opened by name for reading or writing, never anything but a regular file: it is
// first opened as a path alone (O_PATH), which neither blocks nor acts on a pipe or a
// device, its type is asked, and only then is that same file opened, through its
// descriptor. A pipe or a device put in its place (or, through a link, at its target) is
// thus never opened at all. Without /proc the file is opened plainly and its type asked
// right after, before any read.
int OpenRegularAt(int dirFd, const char* name, int flags, mode_t created) {
  const CFd path(::openat(dirFd, name, O_PATH | O_CLOEXEC | (flags & O_NOFOLLOW)));
  if (!path.IsValid())
    return -1;
  struct stat st;
  if (::fstat(path.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
    return -1;
  }
  char proc[48];
  std::snprintf(proc, sizeof(proc), "/proc/self/fd/%d", path.get());
  const int fd = OpenAtMaybeNoAtime(AT_FDCWD, proc, flags & ~(O_NOFOLLOW | O_CREAT | O_EXCL | O_TRUNC), created);
  if (fd < 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
    return OpenAtMaybeNoAtime(dirFd, name, flags, created);
  return fd;
}

// fstat of an open descriptor, asked once for every image the walk reads past its first
// bytes. On x86-64 the system's own fstat call fills the C library's struct stat as it is;
// the library's fstat goes through fstatat with an empty path, which costs more.
int StatOpenFile(int fd, struct stat& st) {
#if defined(__x86_64__) && defined(SYS_fstat)
  return static_cast<int>(::syscall(SYS_fstat, fd, &st));
#else
  return ::fstat(fd, &st);
#endif
}

int DirFd(const CPlace& place) { return place.pFolder ? place.pFolder->Fd() : AT_FDCWD; }

// Whether an opening may follow a link at the place: never where the listing saw a file
// that is no link, whatever has been put there since.
bool FollowsLink(const CPlace& place, bool bFollowLink) { return bFollowLink && place.eListed != EListedAs::kFile; }

bool PlaceFits(const CPlace& place) { return place.name && *place.name; }

// What a listed entry of type `type` is; a stat only for links and unknown types. bLink
// says that the entry is a link.
EEntryKind KindOf(int dirFd, const char* name, unsigned char type, bool& bLink) {
  bLink = false;
  if (type == DT_DIR)
    return EEntryKind::kFolder;
  if (type == DT_REG)
    return EEntryKind::kFile;
  if (type != DT_LNK && type != DT_UNKNOWN)
    return EEntryKind::kOther;
  struct stat st;
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return EEntryKind::kOther;
  if (S_ISDIR(st.st_mode))
    return EEntryKind::kFolder;
  if (S_ISREG(st.st_mode))
    return EEntryKind::kFile;
  if (!S_ISLNK(st.st_mode))
    return EEntryKind::kOther;
  bLink = true;
  // A link counts as the file it names; links to folders, devices and pipes are not walked.
  if (!LinkStaysInside(dirFd, name) || ::fstatat(dirFd, name, &st, 0) != 0 || !S_ISREG(st.st_mode))
    return EEntryKind::kOther;
  return EEntryKind::kFile;
}

uint32_t AttributesOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode))
    return kAttrDirectory;
  if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR))
    return kAttrReadOnly;
  return kAttrNormal;
}

struct Listing {
  DIR* pDir = nullptr;
};

// Fills `entry` from the next listable entry; links to folders are passed over.
bool ReadEntry(Listing& listing, FindEntry& entry) {
  for (;;) {
    errno = 0;
    dirent* d = ::readdir(listing.pDir);
    if (!d)
      return false;
    std::size_t n = std::strlen(d->d_name);
    if (n >= sizeof(entry.szName))
      continue;
    // The listing's own type saves a stat per entry; only links and unknown types need one.
    uint32_t attributes;
    if (d->d_type == DT_DIR) {
      attributes = kAttrDirectory;
    } else if (d->d_type == DT_REG) {
      attributes = kAttrNormal;
    } else if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(listing.pDir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        continue;
      if (S_ISLNK(st.st_mode)) {
        // A link counts as the file it names; links to folders, devices and pipes are not listed.
        struct stat target;
        if (!LinkStaysInside(::dirfd(listing.pDir), d->d_name) ||
            ::fstatat(::dirfd(listing.pDir), d->d_name, &target, 0) != 0 || !S_ISREG(target.st_mode))
          continue;
        attributes = kAttrNormal;
      } else if (S_ISDIR(st.st_mode)) {
        attributes = kAttrDirectory;
      } else if (S_ISREG(st.st_mode)) {
        attributes = kAttrNormal;
      } else {
        continue;
      }
    } else {
      continue; // pipes, devices and sockets are no files of a Windows disk; opening one could block
    }
    entry.dwAttributes = attributes;
    std::memcpy(entry.szName, d->d_name, n + 1);
    return true;
  }
}

} // namespace

bool ConfineLinksBelow(const char* root) {
  g_bConfined = root != nullptr;
  g_strConfineRoot.clear();
  if (!root)
    return true;
  char* resolved = ::realpath(root, nullptr);
  if (!resolved)
    return false;
  g_strConfineRoot = resolved;
  std::free(resolved);
  return true;
}

void UseUtf8WidePaths() {}
bool PathsAreUtf8() { return true; }
std::size_t PathLimit() { return 0; }
int32_t LastError() { return errno; }
bool IsExistsError(int32_t error) { return error == EEXIST || error == ENOTEMPTY; }
bool IsTooLongError(int32_t error) { return error == ENAMETOOLONG; }
bool IsCycleError(int32_t) { return false; }

namespace {
// Keeps a folder's descriptor; its listing is started by the first Next.
bool KeepFolder(int fd, int& kept, int32_t& error) {
  if (fd < 0) {
    error = errno;
    return false;
  }
  kept = fd;
  error = 0;
  return true;
}
} // namespace

bool CFolder::Open(const char* path) {
  Close();
  if (!PathFits(path)) {
    errno = ENOENT;
    m_nError = ENOENT;
    return false;
  }
  const bool ok = KeepFolder(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK), m_nFd, m_nError);
  errno = m_nError;
  return ok;
}

bool CFolder::OpenChild(const CFolder& parent, const char* name) {
  Close();
  const bool ok = KeepFolder(::openat(parent.Fd(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK),
                             m_nFd, m_nError);
  errno = m_nError;
  return ok;
}

int CFolder::Fd() const { return m_nFd; }

namespace {
// A folder's listing: what the last getdents64 call gave, handed out one entry at a time,
// as the C library's own listing does (with the buffer size it takes), without a lock or a
// copy per entry.
struct CListing {
  static constexpr std::size_t kBytes = 32 * 1024;
  std::size_t nAt = 0, nEnd = 0;
  bool bEnd = false;
  alignas(struct dirent64) char buffer[kBytes];
};
} // namespace

bool CFolder::Next(CFolderEntry& entry) {
  auto* listing = static_cast<CListing*>(m_pHandle);
  if (!listing) {
    if (m_nFd < 0 || m_nError != 0)
      return false;
    listing = new (std::nothrow) CListing;
    if (!listing) {
      m_nError = ENOMEM;
      return false;
    }
    m_pHandle = listing;
  }
  for (;;) {
    if (listing->nAt >= listing->nEnd) {
      if (listing->bEnd)
        return false;
      const ssize_t got = ::getdents64(m_nFd, listing->buffer, CListing::kBytes);
      if (got <= 0) {
        if (got < 0 && errno == EINTR)
          continue;
        m_nError = got < 0 ? errno : 0;
        listing->bEnd = true;
        return false;
      }
      listing->nAt = 0;
      listing->nEnd = static_cast<std::size_t>(got);
    }
    const auto* d = reinterpret_cast<const struct dirent64*>(listing->buffer + listing->nAt);
    listing->nAt += d->d_reclen;
    const char* n = d->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
      continue;
    entry.name = n;
    entry.nLength = std::strlen(n);
    entry.eKind = KindOf(m_nFd, n, d->d_type, entry.bLink);
    return true;
  }
}

void CFolder::Close() {
  delete static_cast<CListing*>(m_pHandle);
  if (m_nFd >= 0)
    ::close(m_nFd);
  m_pHandle = nullptr;
  m_nFd = -1;
}

bool EntryExistsAt(const CPlace& place) {
  struct stat st;
  return PlaceFits(place) && ::fstatat(DirFd(place), place.name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

EEntryKind EntryKindAt(const CPlace& place) {
  struct stat st;
  if (!PlaceFits(place) || ::fstatat(DirFd(place), place.name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return EEntryKind::kOther;
  if (S_ISDIR(st.st_mode))
    return EEntryKind::kFolder;
  return S_ISREG(st.st_mode) ? EEntryKind::kFile : EEntryKind::kOther;
}

bool DeleteFileAt(const CPlace& place) {
  struct stat st;
  if (!PlaceFits(place) || ::fstatat(DirFd(place), place.name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  return ::unlinkat(DirFd(place), place.name, 0) == 0;
}

uint32_t GetFileAttributesAt(const CPlace& place) {
  struct stat st;
  if (!PlaceFits(place) || ::fstatat(DirFd(place), place.name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return kInvalidAttributes;
  return AttributesOf(st);
}

bool SetFileAttributesAt(const CPlace& place, uint32_t attributes) {
  if (!PlaceFits(place))
    return false;
  // The mode is changed on the entry that was asked, through its descriptor: never through
  // a link, never on whatever has taken the name since.
  const CFd path(::openat(DirFd(place), place.name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!path.IsValid() || ::fstat(path.get(), &st) != 0)
    return false;
  if (!S_ISREG(st.st_mode))
    return true; // a link has no mode of its own and its target is not touched; a folder keeps its mode
  const mode_t mode = st.st_mode & 07777;
  const mode_t wanted = (attributes & kAttrReadOnly) ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
  char proc[48];
  std::snprintf(proc, sizeof(proc), "/proc/self/fd/%d", path.get());
  return wanted == mode || ::chmod(proc, wanted) == 0;
}

bool MoveFileAt(const CPlace& from, const CPlace& to) {
  if (!PlaceFits(from) || !PlaceFits(to))
    return false;
  // Like MoveFileA, never replaces an existing entry.
  if (::renameat2(DirFd(from), from.name, DirFd(to), to.name, RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS)
    return false;
  struct stat st; // a file system without RENAME_NOREPLACE
  if (::fstatat(DirFd(to), to.name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::renameat(DirFd(from), from.name, DirFd(to), to.name) == 0;
}

// Never writable by the group or others, whatever the umask: a folder made in a shared
// tree (a neutralised file's name, the quarantine) is not one that others may fill.
bool CreateDirectoryAt(const CPlace& place) {
  return PlaceFits(place) && ::mkdirat(DirFd(place), place.name, 0755) == 0;
}

bool CFind::First(const char* pattern, FindEntry& entry) {
  Close();
  if (!pattern)
    return false;
  // Only the folder listings that the walk makes are supported: "<folder>*.*".
  std::size_t n = std::strlen(pattern);
  if (n < 3 || std::strcmp(pattern + n - 3, "*.*") != 0)
    return false;
  auto* listing = new (std::nothrow) Listing;
  if (!listing)
    return false;
  std::string folder(pattern, n - 3);
  if (folder.empty())
    folder = "/";
  listing->pDir = ::opendir(folder.c_str());
  if (!listing->pDir || !ReadEntry(*listing, entry)) {
    if (listing->pDir)
      ::closedir(listing->pDir);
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

bool EntryExists(const char* path) { return EntryExistsAt({nullptr, path}); }
bool DeleteFileA(const char* path) { return DeleteFileAt({nullptr, path}); }
uint32_t GetFileAttributesA(const char* path) { return GetFileAttributesAt({nullptr, path}); }
bool SetFileAttributesA(const char* path, uint32_t attributes) {
  return SetFileAttributesAt({nullptr, path}, attributes);
}
bool MoveFileA(const char* from, const char* to) { return MoveFileAt({nullptr, from}, {nullptr, to}); }
bool CopyFileA(const char* from, const char* to, bool failIfExists) {
  return CopyFileAt({nullptr, from}, {nullptr, to}, failIfExists);
}
bool CreateDirectoryA(const char* path) { return CreateDirectoryAt({nullptr, path}); }

bool CopyFileAt(const CPlace& from, const CPlace& to, bool failIfExists) {
  if (!PlaceFits(from) || !PlaceFits(to))
    return false;
  CFd in(::openat(DirFd(from), from.name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!in.IsValid())
    return false;
  struct stat st;
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = S_ISREG(st.st_mode) ? errno : EISDIR;
    in.reset();
    errno = error;
    return false;
  }
  struct stat existing;
  if (::fstatat(DirFd(to), to.name, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    // A copy onto itself would empty the file, as Win32 refuses it too.
    if (failIfExists || S_ISDIR(existing.st_mode) || (existing.st_dev == st.st_dev && existing.st_ino == st.st_ino)) {
      in.reset();
      errno = EEXIST;
      return false;
    }
  }
  // Written under a new name and then renamed over the target, so that a link, or a
  // second hard link, at the target's name never carries the copy into another file.
  std::string temporary = std::string(to.name) + ".~sk" + std::to_string(::getpid());
  const int toFd = DirFd(to);
  CFd out(::openat(toFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
  if (!out.IsValid()) {
    const int error = errno;
    in.reset();
    errno = error;
    return false;
  }
  bool ok = true;
  char buffer[64 * 1024];
  for (;;) {
    int readError = 0;
    const std::size_t got = ReadFull(in.get(), buffer, sizeof(buffer), readError);
    if (readError != 0) {
      errno = readError;
      ok = false;
      break;
    }
    if (got > 0 && !WriteFull(out.get(), buffer, got)) {
      ok = false;
      break;
    }
    if (got < sizeof(buffer))
      break;
  }
  int error = ok ? 0 : errno;
  in.reset();
  if (!out.Close() && ok) {
    ok = false;
    error = errno;
  }
  if (ok && failIfExists && ::renameat2(toFd, temporary.c_str(), toFd, to.name, RENAME_NOREPLACE) != 0) {
    ok = false;
    error = errno;
  }
  if (ok && !failIfExists && ::renameat(toFd, temporary.c_str(), toFd, to.name) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlinkat(toFd, temporary.c_str(), 0);
    errno = error;
  }
  return ok;
}

bool MoveFileDelayUntilRebootA(const char*, const char*) { return false; }

bool HasRestartTimeMoves() { return false; }

unsigned GetDriveTypeA(const char*) { return kDriveNoRootDir; }

unsigned GetWindowsDirectoryA(char* buf, unsigned size) {
  if (buf && size)
    buf[0] = '\0';
  return 0;
}

bool CStream::Open(const char* path, EMode mode) { return OpenAt({nullptr, path}, mode); }

bool CStream::OpenAt(const CPlace& place, EMode mode) { return OpenPlace(place, mode, true); }

bool CStream::OpenNoFollowAt(const CPlace& place, EMode mode) { return OpenPlace(place, mode, false); }

// Opened to read: most files the walk opens are no images, and one read of their first
// bytes decides, needing neither their type nor their size. A call for those on every file
// would cost a tenth of the walk, so it is made before the first read past that start.
void CStream::KeepUnchecked(int fd) {
  m_hFile = fd;
  m_nReadError = 0;
  m_bWindowRead = false;
  m_nSize = UINT64_MAX;
  m_bTypeKnown = false;
}

// Non-blocking, so that a pipe can never stall the open; it changes nothing for the regular
// files that are all a stream is ever kept open on.
constexpr int kOpenFlags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

namespace {
// The opening to read of every file the walk examines, with nothing more to decide: a place
// that fits, no confinement. A scan leaves even the access times of what it reads as they
// were, where it may.
[[gnu::always_inline]] inline int OpenToReadFd(const CPlace& place, bool bFollowLink) {
  const int flags = kOpenFlags | O_RDONLY | (FollowsLink(place, bFollowLink) ? 0 : O_NOFOLLOW) |
                    (g_bReadWithoutAtime.load(std::memory_order_relaxed) ? O_NOATIME : 0);
  return OpenAtMaybeNoAtime(DirFd(place), place.name, flags, 0);
}
} // namespace

bool CStream::OpenPlace(const CPlace& place, EMode mode, bool bFollowLink) {
  if (IsOpen())
    Close();
  if (!PlaceFits(place)) {
    errno = ENOENT;
    return false;
  }
  // Only an entry the listing saw as a regular file, no link, is opened at once.
  if (mode != EMode::kRead || g_bConfined || place.eListed != EListedAs::kFile)
    return OpenPlaceOtherwise(place, mode, bFollowLink);
  const int fd = OpenToReadFd(place, bFollowLink);
  if (fd < 0)
    return false;
  KeepUnchecked(fd);
  return place.eListed != EListedAs::kLink || KeepOnlyAFile();
}

std::ptrdiff_t CStream::OpenToReadStart(const CPlace& place, void* start, std::size_t n) {
  if (IsOpen() || g_bConfined || n > kUncheckedReadBytes || !PlaceFits(place) || place.eListed != EListedAs::kFile)
    return OpenToReadStartOtherwise(place, start, n);
  const int fd = OpenToReadFd(place, true);
  if (fd < 0)
    return -1;
  KeepUnchecked(fd);
  if (place.eListed == EListedAs::kLink && !KeepOnlyAFile())
    return -1;
  return static_cast<std::ptrdiff_t>(ReadFirstBytes(start, n));
}

__attribute__((noinline)) std::ptrdiff_t CStream::OpenToReadStartOtherwise(const CPlace& place, void* start,
                                                                           std::size_t n) {
  if (!OpenAt(place, EMode::kRead))
    return -1;
  return static_cast<std::ptrdiff_t>(ReadAt(0, start, n));
}

// A link the listing took for a file may lead elsewhere by now (a pipe, a device): its
// type is asked at once, before any read. False, with the stream closed, for no file.
bool CStream::KeepOnlyAFile() {
  if (CheckType())
    return true;
  const int error = m_nReadError;
  Close();
  errno = error;
  return false;
}

__attribute__((noinline)) bool CStream::OpenPlaceOtherwise(const CPlace& place, EMode mode, bool bFollowLink) {
  int flags = kOpenFlags;
  switch (mode) {
  case EMode::kRead: flags |= O_RDONLY; break;
  case EMode::kReadWrite: {
    // The write access only asks whether the file is in use; for a link, whose cleaning
    // acts on the link itself, the target's write permission does not matter, and neither
    // does a file's own: a rename asks nothing of the file (see below).
    struct stat st;
    flags |=
        (::fstatat(DirFd(place), place.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) ? O_RDONLY : O_RDWR;
    break;
  }
  case EMode::kWriteExisting: flags |= O_WRONLY; break;
  case EMode::kWriteCreate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
  case EMode::kCreateNew: flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW; break;
  }
  if (!FollowsLink(place, bFollowLink))
    flags |= O_NOFOLLOW;
  if (mode == EMode::kRead && g_bReadWithoutAtime.load(std::memory_order_relaxed))
    flags |= O_NOATIME;
  const mode_t created = mode == EMode::kCreateNew ? 0600 : 0666;
  // What exists already is opened only once it is known to be a regular file.
  const bool bExisting = mode != EMode::kWriteCreate && mode != EMode::kCreateNew;
  auto open = [&](int how) {
    int opened = bExisting ? OpenRegularAt(DirFd(place), place.name, how, created)
                           : OpenAtMaybeNoAtime(DirFd(place), place.name, how, created);
    // A file its owner made read-only is no file in use: renaming it asks nothing of it.
    if (opened < 0 && mode == EMode::kReadWrite && (how & O_ACCMODE) == O_RDWR &&
        (errno == EACCES || errno == EPERM || errno == EROFS))
      opened = OpenRegularAt(DirFd(place), place.name, (how & ~O_ACCMODE) | O_RDONLY, created);
    return opened;
  };
  CFd fd(open(flags | (g_bConfined ? O_NOFOLLOW : 0)));
  if (!fd.IsValid() && g_bConfined && FollowsLink(place, bFollowLink) && errno == ELOOP) {
    // A link: opened only when it leads below the root, before and after the open.
    if (!LinkStaysInside(DirFd(place), place.name)) {
      errno = EXDEV;
      return false;
    }
    fd.reset(open(flags));
    if (fd.IsValid() && !OpenFileStaysInside(fd.get())) {
      fd.reset();
      errno = EXDEV;
      return false;
    }
  }
  if (!fd.IsValid())
    return false;
  if (mode == EMode::kRead) {
    KeepUnchecked(fd.release());
    return place.eListed != EListedAs::kLink || KeepOnlyAFile();
  }
  m_nReadError = 0;
  m_bWindowRead = false;
  // Kept although the listing already said "file": the entry may have been swapped for a
  // pipe or a device since, and its size lets reads stop at the end without a call.
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) { // folders, pipes and devices are no streams
    const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    fd.reset();
    errno = error;
    return false;
  }
  m_hFile = fd.release();
  // A size of 0 is also what files of the kernel's own file systems report: read those.
  const bool bReading = mode == EMode::kRead || mode == EMode::kReadWrite;
  m_nSize = bReading && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : UINT64_MAX;
  m_bTypeKnown = true;
  return true;
}

bool CStream::CheckType() {
  m_bTypeKnown = true;
  struct stat st;
  const bool bStat = StatOpenFile(static_cast<int>(m_hFile), st) == 0;
  if (!bStat || !S_ISREG(st.st_mode)) {
    // Swapped for a folder, pipe or device since the listing: no stream to read.
    if (m_nReadError == 0)
      m_nReadError = !bStat ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    m_nSize = 0;
    return false;
  }
  m_nSize = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : UINT64_MAX;
  return true;
}

std::size_t CStream::ReadAt(uint64_t offset, void* buffer, std::size_t n) {
  if (!m_bTypeKnown && offset == 0 && n <= kUncheckedReadBytes && IsOpen())
    return ReadFirstBytes(buffer, n);
  return ReadChecked(offset, buffer, n);
}

// The first bytes at the start: one read, non-blocking as the stream was opened, before the
// type is known; a regular file's short read is its end.
std::size_t CStream::ReadFirstBytes(void* buffer, std::size_t n) {
  for (;;) {
    const ssize_t got = ::pread(static_cast<int>(m_hFile), buffer, n, 0);
    if (got >= 0)
      return static_cast<std::size_t>(got);
    if (errno == EINTR)
      continue;
    if (m_nReadError == 0)
      m_nReadError = errno;
    return 0;
  }
}

// The first read past the unchecked start: the type is asked, and the window taken at
// `offset`. False for no regular file, which then reads nothing.
bool CStream::LoadWindow(uint64_t offset) {
  if (!CheckType())
    return false;
  m_nWindowAt = offset;
  m_nWindow = ReadDirect(offset, m_window, kWindowBytes);
  m_bWindowRead = true;
  return true;
}

const uint8_t* CStream::ViewAt(uint64_t offset, std::size_t n) {
  if (!m_bWindowRead && (m_bTypeKnown || !IsOpen() || n > kWindowBytes || !LoadWindow(offset)))
    return nullptr;
  if (offset < m_nWindowAt)
    return nullptr;
  const uint64_t at = offset - m_nWindowAt;
  return at <= m_nWindow && n <= m_nWindow - at ? m_window + at : nullptr;
}

__attribute__((noinline)) std::size_t CStream::ReadChecked(uint64_t offset, void* buffer, std::size_t n) {
  if (!IsOpen())
    return 0;
  if (!m_bTypeKnown) {
    if (n <= kWindowBytes ? !LoadWindow(offset) : !CheckType())
      return 0;
  }
  if (m_bWindowRead && offset >= m_nWindowAt && offset - m_nWindowAt <= kWindowBytes &&
      n <= kWindowBytes - (offset - m_nWindowAt)) {
    const std::size_t at = static_cast<std::size_t>(offset - m_nWindowAt);
    const std::size_t got = m_nWindow > at ? std::min(n, m_nWindow - at) : 0;
    std::memcpy(buffer, m_window + at, got);
    return got;
  }
  return ReadDirect(offset, buffer, n);
}

// Up to n bytes at `offset`, never past the size at opening; the first error is kept.
std::size_t CStream::ReadDirect(uint64_t offset, void* buffer, std::size_t n) {
  if (offset >= m_nSize)
    return 0;
  if (n > m_nSize - offset)
    n = static_cast<std::size_t>(m_nSize - offset);
  const int fd = static_cast<int>(m_hFile);
  int err = 0;
  const std::size_t done = ReadFullAt(fd, buffer, n, offset, err);
  if (err != 0 && m_nReadError == 0)
    m_nReadError = err;
  return done;
}

bool CStream::Write(const void* data, std::size_t n) {
  if (!IsOpen())
    return false;
  return WriteFull(static_cast<int>(m_hFile), data, n);
}

bool CStream::SeekToEnd() { return IsOpen() && ::lseek(static_cast<int>(m_hFile), 0, SEEK_END) >= 0; }

void CStream::Close() {
  if (IsOpen())
    ::close(static_cast<int>(m_hFile));
  m_hFile = kInvalid;
  m_nSize = UINT64_MAX;
  m_bTypeKnown = true;
  m_bWindowRead = false; // the window belongs to the file just closed
}

namespace {
// Device, inode and birth time of an entry (`name` empty: of the descriptor itself).
bool IdAt(int dirFd, const char* name, int flags, CFileId& id, bool* pLink = nullptr) {
  id = CFileId{};
  struct statx sx;
  constexpr unsigned kAsked = STATX_TYPE | STATX_INO | STATX_BTIME | STATX_NLINK | STATX_SIZE | STATX_MTIME;
  if (::statx(dirFd, name, flags | AT_STATX_SYNC_AS_STAT, kAsked, &sx) != 0)
    return false;
  id.nVolume = (static_cast<uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  id.nFile = sx.stx_ino;
  if (sx.stx_mask & STATX_BTIME)
    id.nBirth = static_cast<uint64_t>(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec;
  id.bKnown = true;
  id.nLinks = (sx.stx_mask & STATX_NLINK) ? sx.stx_nlink : 0;
  id.bState = (sx.stx_mask & (STATX_SIZE | STATX_MTIME)) == (STATX_SIZE | STATX_MTIME);
  id.nSize = sx.stx_size;
  id.nModified = static_cast<uint64_t>(sx.stx_mtime.tv_sec) * 1000000000u + sx.stx_mtime.tv_nsec;
  if (pLink)
    *pLink = S_ISLNK(sx.stx_mode);
  return true;
}
} // namespace

bool CStream::Identity(CFileId& id) const { return IsOpen() && IdAt(static_cast<int>(m_hFile), "", AT_EMPTY_PATH, id); }

bool CStream::CurrentSize(uint64_t& size) const {
  struct stat st;
  if (!IsOpen() || ::fstat(static_cast<int>(m_hFile), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool CStream::NextDataAt(uint64_t offset, uint64_t& dataStart, uint64_t& dataEnd) {
  uint64_t size = 0;
  if (!CurrentSize(size) || offset >= size)
    return false;
  const int fd = static_cast<int>(m_hFile);
  const off_t data = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
  if (data < 0) {
    if (errno == ENXIO)
      return false;     // only a hole is left
    dataStart = offset; // no holes told here
    dataEnd = size;
    return true;
  }
  const off_t hole = ::lseek(fd, data, SEEK_HOLE);
  dataStart = static_cast<uint64_t>(data);
  dataEnd = hole < data ? size : static_cast<uint64_t>(hole);
  if (dataEnd > size)
    dataEnd = size;
  return dataStart < dataEnd;
}

bool CStream::WriteAt(uint64_t offset, const void* data, std::size_t n) {
  if (!IsOpen())
    return false;
  return WriteFullAt(static_cast<int>(m_hFile), data, n, offset);
}

bool CStream::SetLength(uint64_t length) {
  return IsOpen() && ::ftruncate(static_cast<int>(m_hFile), static_cast<off_t>(length)) == 0;
}

bool CFolder::OpenSame(const CFolder& other) {
  Close();
  const bool ok =
      KeepFolder(::openat(other.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK), m_nFd, m_nError);
  errno = m_nError;
  return ok;
}

bool CFolder::Identity(CFileId& id) const { return Fd() >= 0 && IdAt(Fd(), "", AT_EMPTY_PATH, id); }

bool EntryIdAt(const CPlace& place, CFileId& id, bool& bLink) {
  bLink = false;
  id = CFileId{};
  return PlaceFits(place) && IdAt(DirFd(place), place.name, AT_SYMLINK_NOFOLLOW, id, &bLink);
}

EEntryKind TargetKindA(const char* path) {
  struct stat st;
  if (!PathFits(path) || ::stat(path, &st) != 0)
    return EEntryKind::kOther;
  if (S_ISDIR(st.st_mode))
    return EEntryKind::kFolder;
  return S_ISREG(st.st_mode) ? EEntryKind::kFile : EEntryKind::kOther;
}

bool FreeSpaceA(const char* folder, uint64_t& bytes) {
  struct statvfs vfs;
  if (!PathFits(folder) || ::statvfs(folder, &vfs) != 0)
    return false;
  bytes = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
  return true;
}

int GetPlatformId() { return 0; }

std::string PathFromAnsi(const char* ansi) { return ansi ? std::string(ansi) : std::string(); }

bool PathToAnsi(const char* path, std::string& ansi) {
  ansi = path ? path : "";
  return path != nullptr;
}

} // namespace pf
