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

bool CStream::OpenForChangeAt(const CPlace& place) { return OpenNoFollowAt(place, EMode::kRead); }

bool CStream::OpenNewForChangeAt(const CPlace& place) { return OpenAt(place, EMode::kCreateNew); }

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
