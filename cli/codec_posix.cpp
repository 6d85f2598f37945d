#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "cli/text_codec.h"

namespace sk::cli {

namespace {

bool g_bOutputFailed = false;

void WriteAll(FILE* stream, const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() && stream == stdout)
    g_bOutputFailed = true;
}

} // namespace

std::string PathToUtf8(const char* pathA) { return pathA; }
std::string TargetPath(const std::string& walkPath) { return walkPath; }
std::string AnsiToUtf8(const char* textA) { return textA; }
std::string ArgumentToPath(const std::string& utf8) { return utf8; }
std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return {argv + (argc > 0 ? 1 : 0), argv + argc};
}
void EnableWidePaths() {}

void PrepareWalkProcess() {
  struct rlimit files;
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
#ifdef M_ARENA_MAX
  ::mallopt(M_ARENA_MAX, 2);
#endif
}

std::size_t KeptFolderLimit(int nThreads) {
  struct rlimit files;
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
    return 1024;
  // Standard streams, log, quarantine, the folders above each target; then a few levels of
  // open folders per worker and a file each.
  const rlim_t reserved = 32 + 16 * static_cast<rlim_t>(nThreads > 0 ? nThreads : 1);
  if (files.rlim_cur <= reserved)
    return 0;
  const rlim_t half = (files.rlim_cur - reserved) / 2;
  return static_cast<std::size_t>(half < 65536 ? half : 65536);
}

void WriteOut(const std::string& text) { WriteAll(stdout, text); }
void WriteErr(const std::string& text) {
  WriteAll(stderr, text);
  std::fflush(stderr);
}
bool FlushOut() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    g_bOutputFailed = true;
  return !g_bOutputFailed;
}
bool OutputFailed() { return g_bOutputFailed; }
bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

std::string SystemErrorText(int32_t code) {
  char buffer[256];
  // The GNU strerror_r returns its text; the XSI one fills the buffer.
  auto result = ::strerror_r(code, buffer, sizeof(buffer));
  if constexpr (std::is_same_v<decltype(result), char*>) {
    return result;
  } else {
    return result == 0 ? std::string(buffer) : "error " + std::to_string(code);
  }
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0)
    return {};
  return name;
}

bool UserInterfaceIsChinese() { return false; }

} // namespace sk::cli
