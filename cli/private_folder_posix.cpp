#include <sys/stat.h>
#include <unistd.h>

#include "cli/private_folder.h"

namespace sk::cli {

bool FolderIsPrivate(const pf::CFolder& folder, std::string& why) {
  struct stat st;
  if (::fstat(folder.Fd(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    why = "it is no folder";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    why = "it belongs to user " + std::to_string(st.st_uid) + ", not to the one running (" +
          std::to_string(::geteuid()) + ")";
    return false;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    why = "its group or others may write in it";
    return false;
  }
  return true;
}

bool MakePrivateFolderAt(const pf::CFolder& parent, const char* name) {
  // 0700 taken away from by no umask: the umask only removes bits.
  return ::mkdirat(parent.Fd(), name, 0700) == 0;
}

} // namespace sk::cli
