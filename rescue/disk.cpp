#include "rescue/disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/posix/fd.h"
#include "rescue/ntfs_acl.h"
#include "rescue/text.h"

namespace sk::offline {

namespace {

using pf::CFd;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool SyncFolder(const std::string& folder) {
  CFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

// Copies the bytes of `from` into the open `to`. False with errno set.
bool CopyInto(int from, int to) {
  unsigned char buffer[1 << 16];
  for (;;) {
    int err = 0;
    const size_t got = pf::ReadFull(from, buffer, sizeof(buffer), err);
    if (err != 0) {
      errno = err;
      return false;
    }
    if (got > 0 && !pf::WriteFull(to, buffer, got))
      return false;
    if (got < sizeof(buffer))
      return true;
  }
}

// Extended attributes carry what a mount maps from the disk's own metadata; a replaced file
// keeps them where it can. The NTFS driver's security descriptor and file attributes are
// not listed, so they are asked for by name (ntfs-3g's names, and the kernel ntfs3 driver's
// name of the descriptor).
void CopyAttributes(int from, int to) {
  for (const char* name : {"system.ntfs_acl", "system.ntfs_attrib", "system.ntfs_security"}) {
    char value[65536];
    const ssize_t got = ::fgetxattr(from, name, value, sizeof(value));
    if (got >= 0)
      ::fsetxattr(to, name, value, static_cast<size_t>(got), 0);
  }
  const ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size <= 0)
    return;
  std::string names(static_cast<size_t>(size), '\0');
  const ssize_t got = ::flistxattr(from, names.data(), names.size());
  if (got <= 0)
    return;
  names.resize(static_cast<size_t>(got));
  for (size_t i = 0; i < names.size();) {
    const char* name = names.c_str() + i;
    i += std::strlen(name) + 1;
    const ssize_t vsize = ::fgetxattr(from, name, nullptr, 0);
    if (vsize < 0)
      continue;
    std::string value(static_cast<size_t>(vsize), '\0');
    const ssize_t vgot = ::fgetxattr(from, name, value.data(), value.size());
    if (vgot < 0)
      continue;
    ::fsetxattr(to, name, value.data(), static_cast<size_t>(vgot), 0);
  }
}

} // namespace

std::string ErrnoText(int err) { return std::strerror(err); }

bool Resolve(const std::string& base, const std::vector<std::string>& components, EKind kind, std::string& out,
             std::string& error) {
  std::string current = base;
  for (size_t i = 0; i < components.size(); ++i) {
    const std::string& want = components[i];
    const bool bLast = i + 1 == components.size();
    std::string next = current + "/" + want;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      std::unique_ptr<DIR, DirCloser> dir(::opendir(current.c_str()));
      bool bFound = false;
      if (dir) {
        while (const dirent* entry = ::readdir(dir.get())) {
          if (EqualsNoCase(entry->d_name, want)) {
            next = current + "/" + entry->d_name;
            bFound = ::lstat(next.c_str(), &st) == 0;
            break;
          }
        }
      }
      if (!bFound) {
        error = next + ": not found";
        return false;
      }
    }
    if (S_ISLNK(st.st_mode)) {
      error = next + ": a symbolic link; not followed";
      return false;
    }
    const EKind need = bLast ? kind : EKind::kFolder;
    if ((need == EKind::kFolder && !S_ISDIR(st.st_mode)) || (need == EKind::kFile && !S_ISREG(st.st_mode))) {
      error = next + (need == EKind::kFolder ? ": not a folder" : ": not a regular file");
      return false;
    }
    current = std::move(next);
  }
  out = current;
  return true;
}

int ResolveForWrite(const std::string& folder, const std::string& name, EKind kind, std::string& out,
                    std::string& error) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) {
    error = folder + ": cannot list: " + ErrnoText(errno);
    return -1;
  }
  std::vector<std::string> found;
  while (const dirent* entry = ::readdir(dir.get()))
    if (EqualsNoCase(entry->d_name, name))
      found.emplace_back(entry->d_name);
  if (found.empty()) {
    out = folder + "/" + name;
    return 0;
  }
  if (found.size() > 1) {
    error = folder + ": holds " + std::to_string(found.size()) + " entries named " + name +
            " without regard to case; Windows would reach only one of them";
    return -1;
  }
  const std::string path = folder + "/" + found[0];
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    error = path + ": " + ErrnoText(errno);
    return -1;
  }
  if (S_ISLNK(st.st_mode)) {
    error = path + ": a symbolic link, which Windows takes for " + name + "; not followed";
    return -1;
  }
  if ((kind == EKind::kFolder && !S_ISDIR(st.st_mode)) || (kind == EKind::kFile && !S_ISREG(st.st_mode))) {
    error = path + (kind == EKind::kFolder ? ": not a folder" : ": not a regular file") +
            ", and Windows takes it for " + name;
    return -1;
  }
  out = path;
  return 1;
}

bool MakeBackup(const std::string& path, std::string& backup, std::string& error) {
  CFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.get() < 0) {
    error = "cannot read for the backup: " + ErrnoText(errno);
    return false;
  }
  struct stat st {};
  ::fstat(in.get(), &st);
  CFd out;
  for (int n = 0; n < 1000 && out.get() < 0; ++n) {
    backup = path + ".sweepkit-backup" + (n == 0 ? "" : "." + std::to_string(n));
    out.reset(::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777));
    if (out.get() < 0 && errno != EEXIST) {
      error = "cannot make the backup " + backup + ": " + ErrnoText(errno);
      return false;
    }
  }
  if (out.get() < 0) {
    error = "no free backup name beside " + path;
    return false;
  }
  std::vector<uint8_t> descriptor;
  EAclResult acl = EAclResult::kSet;
  int aclErr = 0;
  if (GetDescriptor(in.get(), descriptor))
    acl = SetDescriptor(out.get(), descriptor, aclErr);
  if (acl != EAclResult::kSet) {
    error = "cannot give the backup " + backup + " the hive's own access list: " + ErrnoText(aclErr);
    out.reset();
    ::unlink(backup.c_str());
    return false;
  }
  bool bOk = CopyInto(in.get(), out.get()) && ::fsync(out.get()) == 0;
  const int err = errno;
  bOk = out.Close() && bOk;
  if (!bOk) {
    error = "cannot write the backup " + backup + ": " + ErrnoText(err);
    ::unlink(backup.c_str());
    return false;
  }
  SyncFolder(Folder(backup));
  return true;
}

bool MakeTempBeside(const std::string& path, std::string& temp, std::string& error) {
  std::string pattern = path + ".sweepkit-tmp-XXXXXX";
  CFd fd(::mkstemp(pattern.data()));
  if (fd.get() < 0) {
    error = "cannot make a temporary file beside " + path + ": " + ErrnoText(errno);
    return false;
  }
  temp = pattern;
  return true;
}

bool ReplaceWith(const std::string& temp, const std::string& target, const std::string& original, std::string& error) {
  CFd fd(::open(temp.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  bool bOk = fd.get() >= 0;
  int err = errno;
  if (bOk) {
    CFd orig(::open(original.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (orig.get() >= 0 && ::fstat(orig.get(), &st) == 0) {
      // The owner first: a change of owner may clear the set-id bits that the mode then sets.
      struct stat mine {};
      if (::fstat(fd.get(), &mine) == 0 && (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid))
        ::fchown(fd.get(), st.st_uid, st.st_gid);
      ::fchmod(fd.get(), st.st_mode & 07777);
      CopyAttributes(orig.get(), fd.get());
    }
    bOk = ::fsync(fd.get()) == 0;
    err = errno;
    bOk = fd.Close() && bOk;
  }
  if (bOk) {
    bOk = ::rename(temp.c_str(), target.c_str()) == 0;
    err = errno;
  }
  if (!bOk) {
    error = "cannot replace " + target + ": " + ErrnoText(err);
    ::unlink(temp.c_str());
    return false;
  }
  SyncFolder(Folder(target));
  return true;
}

bool CopyFileSafely(const std::string& from, const std::string& to, std::string& error) {
  CFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    error = from + ": " + ErrnoText(errno);
    return false;
  }
  std::string temp;
  if (!MakeTempBeside(to, temp, error))
    return false;
  CFd out(::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
  bool bOk = out.get() >= 0 && CopyInto(in.get(), out.get()) && ::fchmod(out.get(), 0755) == 0;
  const int err = errno;
  bOk = out.Close() && bOk;
  if (!bOk) {
    error = "cannot write " + temp + ": " + ErrnoText(err);
    ::unlink(temp.c_str());
    return false;
  }
  return ReplaceWith(temp, to, temp, error);
}

bool ReadFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& error) {
  CFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    error = path + ": " + ErrnoText(errno);
    return false;
  }
  bytes.clear();
  unsigned char buffer[1 << 16];
  for (;;) {
    int err = 0;
    const size_t got = pf::ReadFull(fd.get(), buffer, sizeof(buffer), err);
    if (err != 0) {
      error = path + ": " + ErrnoText(err);
      return false;
    }
    bytes.insert(bytes.end(), buffer, buffer + got);
    if (got < sizeof(buffer))
      return true;
  }
}

bool SameContents(const std::string& a, const std::string& b) {
  std::vector<unsigned char> x, y;
  std::string error;
  return ReadFile(a, x, error) && ReadFile(b, y, error) && x == y;
}

bool MakeFolderWithDescriptor(const std::string& path, const std::vector<uint8_t>& descriptor, EAclResult& acl,
                              std::string& error) {
  if (::mkdir(path.c_str(), 0755) != 0) {
    error = "cannot make " + path + ": " + ErrnoText(errno);
    return false;
  }
  CFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  int err = fd.get() < 0 ? errno : 0;
  acl = fd.get() < 0 ? EAclResult::kFailed : SetDescriptor(fd.get(), descriptor, err);
  if (acl == EAclResult::kFailed) {
    error = path + ": the NTFS driver refused its access list: " + ErrnoText(err);
    fd.reset();
    ::rmdir(path.c_str());
    return false;
  }
  SyncFolder(Folder(path));
  return true;
}

bool StageCopy(const std::string& from, const std::string& to, const std::vector<uint8_t>& descriptor,
               std::string& temp, EAclResult& acl, std::string& error) {
  CFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    error = from + ": " + ErrnoText(errno);
    return false;
  }
  if (!MakeTempBeside(to, temp, error))
    return false;
  CFd out(::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
  int err = out.get() < 0 ? errno : 0;
  acl = out.get() < 0 ? EAclResult::kFailed : SetDescriptor(out.get(), descriptor, err);
  if (acl == EAclResult::kFailed) {
    error = temp + ": the NTFS driver refused its access list: " + ErrnoText(err);
    out.reset();
    ::unlink(temp.c_str());
    return false;
  }
  bool bOk = CopyInto(in.get(), out.get()) && ::fchmod(out.get(), 0755) == 0 && ::fsync(out.get()) == 0;
  err = errno;
  bOk = out.Close() && bOk;
  if (!bOk) {
    error = "cannot write " + temp + ": " + ErrnoText(err);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool PlaceStaged(const std::string& temp, const std::string& to, std::string& error) {
  if (::rename(temp.c_str(), to.c_str()) != 0) {
    error = "cannot rename " + temp + " to " + to + ": " + ErrnoText(errno);
    ::unlink(temp.c_str());
    return false;
  }
  SyncFolder(Folder(to));
  return true;
}

EAclResult EnsureDescriptor(const std::string& path, const std::vector<uint8_t>& descriptor, bool& bChanged, int& err) {
  bChanged = false;
  CFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    err = errno;
    return EAclResult::kFailed;
  }
  std::vector<uint8_t> current;
  if (GetDescriptor(fd.get(), current) && current == descriptor)
    return EAclResult::kSet;
  const EAclResult result = SetDescriptor(fd.get(), descriptor, err);
  bChanged = result == EAclResult::kSet;
  return result;
}

bool IsReadOnlyMount(const std::string& path) {
  struct statvfs vfs {};
  return ::statvfs(path.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
}

} // namespace sk::offline
