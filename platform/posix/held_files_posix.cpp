// The handle-held changes of the Windows clean have no counterpart here yet: the clean of
// a match on Linux changes it through its folder's descriptor (ChangesThroughHandle() is
// false), and these answer as the system would for an unsupported call.
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace pf {

bool ChangesThroughHandle() { return false; }

bool CreatePrivateFolderAt(const CPlace& place) { return CreateDirectoryAt(place); }

bool OpenPendingFolder(const CFolder&, CFolder&, std::string& pathA) {
  pathA.clear();
  errno = ENOTSUP;
  return false;
}

// Made 0700 when missing; an existing one is taken when it is a folder and no link (its
// owner and mode are not asked here yet).
bool EnsurePrivateFolderA(const char* path) {
  if (!path || !*path)
    return false;
  if (::mkdir(path, 0700) == 0)
    return true;
  if (errno != EEXIST)
    return false;
  struct stat st;
  if (::lstat(path, &st) != 0)
    return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

bool CStream::OpenLogNoFollow(const char* path) {
  Close();
  if (!path || !*path) {
    errno = EINVAL;
    return false;
  }
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0)
    return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    errno = EPERM;
    return false;
  }
  m_hFile = fd;
  return true;
}

bool CStream::OpenForChangeAt(const CPlace& place) { return OpenNoFollowAt(place, EMode::kRead); }

uint32_t CStream::Attributes() const {
  struct stat st;
  if (!IsOpen() || ::fstat(static_cast<int>(m_hFile), &st) != 0)
    return kInvalidAttributes;
  return S_ISDIR(st.st_mode) ? kAttrDirectory : ((st.st_mode & S_IWUSR) ? kAttrNormal : kAttrReadOnly);
}

bool CStream::SetAttributes(uint32_t) {
  errno = ENOTSUP;
  return false;
}

bool CStream::MoveTo(const CPlace&) {
  errno = ENOTSUP;
  return false;
}

bool CStream::DeleteOpened() {
  errno = ENOTSUP;
  return false;
}

} // namespace pf
