#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/file_list.h"
#include "cli/text_codec.h"
#include "platform/posix/fd.h"

namespace sk::cli {

bool ReadFileList(const std::string& nameUtf8, std::string& bytes, std::string& error) {
  // Standard input is read, never closed.
  pf::CFd owned;
  int fd = 0;
  if (nameUtf8 != "-") {
    owned.reset(::open(nameUtf8.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!owned.IsValid()) {
      error = "cannot open the file list: " + SystemErrorText(errno);
      return false;
    }
    fd = owned.get();
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    error = "the file list is a folder, not a file";
    return false;
  }
  char buffer[65536];
  for (;;) {
    int err = 0;
    const std::size_t got = pf::ReadFull(fd, buffer, sizeof(buffer), err);
    if (got > kMaxFileListBytes - bytes.size()) {
      bytes.clear();
      error = FileListTooLong();
      return false;
    }
    bytes.append(buffer, got);
    if (err != 0) {
      error = "cannot read the file list: " + SystemErrorText(err);
      return false;
    }
    if (got < sizeof(buffer))
      return true;
  }
}

} // namespace sk::cli
