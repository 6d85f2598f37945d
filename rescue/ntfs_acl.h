// NTFS access lists for what the immunization writes to a mounted disk. A new file on an
// ntfs-3g mount gets one entry, Everyone full control, unless it is given a descriptor of
// its own; the service runs as LocalSystem, so its folder and program must be writable by
// SYSTEM and Administrators only. Linux only.
#pragma once

#include <cstdint>
#include <vector>

namespace sk::offline {

// A self-relative security descriptor: owner Administrators, group SYSTEM, a protected
// DACL granting SYSTEM and Administrators full control and Users read and execute. For a
// folder the entries are inherited by the files and folders made in it.
std::vector<uint8_t> ServiceDescriptor(bool bFolder);
// The same owner and group, and a protected DACL granting SYSTEM and Administrators full
// control and nobody else anything: for a file of the rescue's own (its journal).
std::vector<uint8_t> AdministratorsOnlyDescriptor();

enum class EAclResult {
  kSet,         // the descriptor is the file's own now
  kUnsupported, // the mount keeps no NTFS descriptors (not an NTFS driver)
  kFailed,      // the driver refused it; `err` says why
};

// Gives the open file or folder `fd` the descriptor, through the attribute of the driver
// that serves the mount: the kernel's ntfs3 takes system.ntfs_security, ntfs-3g (and any
// other) system.ntfs_acl.
EAclResult SetDescriptor(int fd, const std::vector<uint8_t>& descriptor, int& err);

// The descriptor of `fd`; false when the mount keeps none.
bool GetDescriptor(int fd, std::vector<uint8_t>& descriptor);

} // namespace sk::offline
