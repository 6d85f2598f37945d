#include "rescue/traces.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "rescue/disk.h"
#include "rescue/text.h"

namespace sk::offline {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

bool IsEmptyFolder(int parent, const std::string& name) {
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return false;
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string entryName = entry->d_name;
    if (entryName != "." && entryName != "..")
      return false;
  }
  return true;
}

// "NAME.~ak" or "NAME.<digits>.~ak", NAME compared without regard to case.
bool IsAsideName(const std::string& entry, const std::string& name) {
  constexpr std::string_view kTail = ".~ak";
  if (entry.size() < name.size() + kTail.size() || !EqualsNoCase(std::string_view(entry).substr(0, name.size()), name))
    return false;
  std::string_view rest = std::string_view(entry).substr(name.size());
  if (!EqualsNoCase(rest.substr(rest.size() - kTail.size()), kTail))
    return false;
  rest.remove_suffix(kTail.size());
  if (rest.empty())
    return true;
  if (rest.size() < 2 || rest[0] != '.')
    return false;
  for (char c : rest.substr(1))
    if (c < '0' || c > '9')
      return false;
  return true;
}

// The regular file beside `name` under an aside name that is the journal's file.
bool FindAside(DIR* dir, const std::string& name, const CJournalEntry& entry, std::string& aside) {
  while (const dirent* d = ::readdir(dir)) {
    if (!IsAsideName(d->d_name, name))
      continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_ino) == entry.nInode && static_cast<uint64_t>(st.st_size) == entry.nSize) {
      aside = d->d_name;
      return true;
    }
  }
  return false;
}

} // namespace

std::vector<CTrace> FindTraces(const std::string& root, const std::vector<CJournalEntry>& journal) {
  std::vector<CTrace> out;
  for (const CJournalEntry& entry : journal) {
    std::vector<std::string> components;
    for (size_t at = 0; at <= entry.place.size();) {
      size_t slash = entry.place.find('/', at);
      if (slash == std::string::npos)
        slash = entry.place.size();
      components.push_back(entry.place.substr(at, slash - at));
      at = slash + 1;
    }
    const std::string name = components.back();
    components.pop_back();
    std::string folder = root, error;
    if (!components.empty() && !Resolve(root, components, EKind::kFolder, folder, error))
      continue;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir)
      continue;
    struct stat st {};
    const std::string path = folder + "/" + name;
    const int err = ::fstatat(::dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    if (err == 0) {
      if (S_ISDIR(st.st_mode) && IsEmptyFolder(::dirfd(dir.get()), name))
        out.push_back({path, "an empty folder stands in the place of the file neutralised on " + entry.time});
      continue;
    }
    std::string aside;
    if (err == ENOENT && FindAside(dir.get(), name, entry, aside))
      out.push_back({path, "the file neutralised on " + entry.time + " lies beside its place as " + aside +
                               ", as a stopped neutralisation leaves it"});
  }
  return out;
}

} // namespace sk::offline
