#include "rescue/ntfs_acl.h"

#include <sys/vfs.h>
#include <sys/xattr.h>

#include <cerrno>
#include <span>

namespace sk::offline {

namespace {

// The kernel's ntfs3 driver keeps any other name as an NTFS extended attribute, so the
// name is chosen by the file system that serves the mount, not tried in turn.
constexpr long kNtfs3Magic = 0x5346544e;

const char* AttributeFor(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) == 0 && static_cast<long>(fs.f_type) == kNtfs3Magic)
    return "system.ntfs_security";
  return "system.ntfs_acl"; // ntfs-3g, through FUSE
}

constexpr uint16_t kSelfRelative = 0x8000;
constexpr uint16_t kDaclPresent = 0x0004;
constexpr uint16_t kDaclProtected = 0x1000;
constexpr uint8_t kAccessAllowed = 0;
constexpr uint8_t kObjectInherit = 0x01;
constexpr uint8_t kContainerInherit = 0x02;
constexpr uint32_t kFileAllAccess = 0x001F01FF;
constexpr uint32_t kFileReadExecute = 0x001200A9; // FILE_GENERIC_READ | FILE_GENERIC_EXECUTE
constexpr uint8_t kAclRevision = 2;

void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// S-1-5-<sub...>: the NT authority's SIDs. The authority is big-endian, the
// subauthorities little-endian.
std::vector<uint8_t> NtSid(std::initializer_list<uint32_t> subs) {
  std::vector<uint8_t> sid = {1, static_cast<uint8_t>(subs.size()), 0, 0, 0, 0, 0, 5};
  for (uint32_t sub : subs)
    Put32(sid, sub);
  return sid;
}

bool IsUnsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == ENODATA; }

std::vector<uint8_t> Descriptor(bool bFolder, bool bUsersRead) {
  const std::vector<uint8_t> system = NtSid({18});
  const std::vector<uint8_t> admins = NtSid({32, 544});
  const std::vector<uint8_t> users = NtSid({32, 545});
  const uint8_t inherit = bFolder ? kObjectInherit | kContainerInherit : 0;
  const struct {
    const std::vector<uint8_t>& sid;
    uint32_t mask;
  } allAces[] = {{system, kFileAllAccess}, {admins, kFileAllAccess}, {users, kFileReadExecute}};
  const std::span aces(allAces, bUsersRead ? 3 : 2);

  std::vector<uint8_t> acl;
  for (const auto& ace : aces) {
    acl.push_back(kAccessAllowed);
    acl.push_back(inherit);
    Put16(acl, static_cast<uint16_t>(8 + ace.sid.size()));
    Put32(acl, ace.mask);
    acl.insert(acl.end(), ace.sid.begin(), ace.sid.end());
  }
  // Header: revision 1, control, then the offsets of owner, group, SACL (none) and DACL.
  constexpr uint16_t kControl = kSelfRelative | kDaclPresent | kDaclProtected;
  std::vector<uint8_t> out = {1, 0, kControl & 0xFF, kControl >> 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0};
  out.push_back(kAclRevision);
  out.push_back(0);
  Put16(out, static_cast<uint16_t>(8 + acl.size()));
  Put16(out, static_cast<uint16_t>(aces.size()));
  Put16(out, 0);
  out.insert(out.end(), acl.begin(), acl.end());
  Set32(out, 4, static_cast<uint32_t>(out.size()));
  out.insert(out.end(), admins.begin(), admins.end());
  Set32(out, 8, static_cast<uint32_t>(out.size()));
  out.insert(out.end(), system.begin(), system.end());
  return out;
}

} // namespace

std::vector<uint8_t> ServiceDescriptor(bool bFolder) { return Descriptor(bFolder, true); }

std::vector<uint8_t> AdministratorsOnlyDescriptor() { return Descriptor(false, false); }

EAclResult SetDescriptor(int fd, const std::vector<uint8_t>& descriptor, int& err) {
  err = 0;
  if (::fsetxattr(fd, AttributeFor(fd), descriptor.data(), descriptor.size(), 0) == 0)
    return EAclResult::kSet;
  err = errno;
  return IsUnsupported(err) ? EAclResult::kUnsupported : EAclResult::kFailed;
}

bool GetDescriptor(int fd, std::vector<uint8_t>& descriptor) {
  const char* name = AttributeFor(fd);
  const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
  if (size <= 0)
    return false;
  descriptor.resize(static_cast<size_t>(size));
  const ssize_t got = ::fgetxattr(fd, name, descriptor.data(), descriptor.size());
  if (got <= 0)
    return false;
  descriptor.resize(static_cast<size_t>(got));
  return true;
}

} // namespace sk::offline
