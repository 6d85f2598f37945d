#include "rescue/hive_commit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/posix/fd.h"

namespace sk::offline {

namespace {

constexpr const char* kTempMark = ".sweepkit-tmp-";
constexpr size_t kTempRandomChars = 6; // mkstemp's XXXXXX
constexpr int kMaxBackups = 1000;      // as many names as a backup is ever given

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

using pf::CFd;

// The next `n` bytes, all of them; false at a failure or an early end.
bool ReadFull(int fd, char* p, size_t n) {
  int err = 0;
  return pf::ReadFull(fd, p, n, err) == n;
}

bool SameBytes(int a, int b, uint64_t size) {
  std::unique_ptr<char[]> x(new char[1 << 16]), y(new char[1 << 16]);
  while (size > 0) {
    const size_t n = size < (1u << 16) ? static_cast<size_t>(size) : (1u << 16);
    if (!ReadFull(a, x.get(), n) || !ReadFull(b, y.get(), n) || std::memcmp(x.get(), y.get(), n) != 0)
      return false;
    size -= n;
  }
  return true;
}

} // namespace

std::string NotMadeText(const std::vector<CChange>& changes) {
  if (changes.empty())
    return "no change was due";
  std::string out = "changes not made: ";
  for (size_t i = 0; i < changes.size(); ++i) {
    const CChange& c = changes[i];
    const bool bDelete = c.action == "deleted" || c.action == "would_delete";
    out += i ? "; " : "";
    out += bDelete ? "delete " : "write ";
    out += c.value.empty() ? "the key " + c.key : "the value \"" + c.value + "\" of " + c.key;
  }
  return out;
}

bool FindIdenticalBackup(const std::string& path, std::string& backup) {
  CFd hive(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat hs {};
  if (hive.get() < 0 || ::fstat(hive.get(), &hs) != 0)
    return false;
  for (int n = 0; n < kMaxBackups; ++n) {
    const std::string name = path + ".sweepkit-backup" + (n == 0 ? "" : "." + std::to_string(n));
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0)
      return false; // the names are taken in order: no later one exists
    if (!S_ISREG(st.st_mode) || st.st_size != hs.st_size)
      continue;
    CFd other(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (other.get() < 0 || ::lseek(hive.get(), 0, SEEK_SET) != 0)
      continue;
    if (SameBytes(hive.get(), other.get(), static_cast<uint64_t>(hs.st_size))) {
      backup = name;
      return true;
    }
  }
  return false;
}

std::vector<std::string> FindLeftoverTemps(const std::string& path) {
  std::vector<std::string> out;
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + kTempMark;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir)
    return out;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.size() != prefix.size() + kTempRandomChars || name.compare(0, prefix.size(), prefix) != 0)
      continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      out.push_back(folder + "/" + name);
  }
  return out;
}

} // namespace sk::offline
