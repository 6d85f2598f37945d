#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/file_list.h"
#include "cli/text_codec.h"

namespace sk::cli {

namespace {

struct CFd {
  int fd = -1;
  ~CFd() {
    if (fd > 2)
      ::close(fd);
  }
};

} // namespace

bool ReadFileList(const std::string& nameUtf8, std::string& bytes, std::string& error) {
  CFd file;
  if (nameUtf8 == "-") {
    file.fd = 0;
  } else {
    file.fd = ::open(nameUtf8.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (file.fd < 0) {
      error = "cannot open the file list: " + SystemErrorText(errno);
      return false;
    }
  }
  struct stat st {};
  if (::fstat(file.fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    error = "the file list is a folder, not a file";
    return false;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.fd, buffer, sizeof(buffer));
    if (got > 0) {
      if (static_cast<std::size_t>(got) > kMaxFileListBytes - bytes.size()) {
        bytes.clear();
        error = FileListTooLong();
        return false;
      }
      bytes.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      return true;
    } else if (errno != EINTR) {
      error = "cannot read the file list: " + SystemErrorText(errno);
      return false;
    }
  }
}

} // namespace sk::cli
