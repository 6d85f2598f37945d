// What the Win32 platform layer does through the native file calls: entries opened
// relative to a held folder handle, and the changes made through an open handle. The calls
// are looked up in ntdll.dll at run time, where XP SP3 has them all.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace pf {

// Opens `nameW` (one name, no separator) relative to `folder`. `disposition` and `options`
// are NtCreateFile's (FILE_OPEN, FILE_CREATE, ...); `pSd` the new entry's access list.
// INVALID_HANDLE_VALUE on failure, with the Win32 error set.
HANDLE OpenRelativeW(HANDLE folder, const std::wstring& nameW, ACCESS_MASK access, ULONG share, ULONG disposition,
                     ULONG options, PSECURITY_DESCRIPTOR pSd = nullptr);

// Through an open handle: FileBasicInformation (attributes alone), FileRenameInformation
// relative to `toFolder` without replacing, FileDispositionInformation; the number of names
// the file has (FileStandardInformation).
bool SetAttributesByHandle(HANDLE file, uint32_t attributes);
bool RenameByHandle(HANDLE file, HANDLE toFolder, const std::wstring& nameW);
bool DeleteByHandle(HANDLE file);
bool LinkCountByHandle(HANDLE file, uint32_t& links);

// The owner of the entry behind `h` is SYSTEM, the Administrators, the installer service
// or the administrator this process runs as, and its access list lets no one else write,
// add, delete, or change its access list or owner. False also when it cannot be read.
bool OnlyAdministratorsCanChange(HANDLE h);
bool OnlyAdministratorsCanChangeSd(PSECURITY_DESCRIPTOR pSd);
// The same for an open folder, through the handle it holds (false without one).
bool OnlyAdministratorsCanChangeFolder(const CFolder& folder);

// "D:P(A;;FA;;;SY)(A;;FA;;;BA)" with the Administrators as owner, for what the tools create;
// released by LocalFree.
PSECURITY_DESCRIPTOR NewPrivateSecurity();

// NtCreateFile's dispositions and options used here.
constexpr ULONG kNtFileOpen = 1, kNtFileCreate = 2, kNtFileOpenIf = 3;
constexpr ULONG kNtDirectoryFile = 0x1, kNtSynchronousIo = 0x20, kNtNonDirectoryFile = 0x40, kNtBackupIntent = 0x4000,
                kNtOpenReparsePoint = 0x00200000;

} // namespace pf
