// Entries reached relative to a held folder handle, and changes made through the handle of
// an opened file: no name is resolved again from the root, no reparse point is followed.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/file_calls.h"
#include "platform/win32/nt_files.h"
#include "platform/win32/scoped.h"

namespace pf {
namespace {

struct CNtName {
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
};
struct CNtAttributes {
  ULONG Length;
  HANDLE RootDirectory;
  CNtName* ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
};
struct CNtIoStatus {
  union {
    LONG Status;
    PVOID Pointer;
  };
  ULONG_PTR Information;
};
struct CNtBasicInfo {
  LARGE_INTEGER CreationTime, LastAccessTime, LastWriteTime, ChangeTime;
  ULONG FileAttributes;
};
struct CNtStandardInfo {
  LARGE_INTEGER AllocationSize, EndOfFile;
  ULONG NumberOfLinks;
  BOOLEAN DeletePending;
  BOOLEAN Directory;
};
struct CNtRenameInfo {
  BOOLEAN ReplaceIfExists;
  HANDLE RootDirectory;
  ULONG FileNameLength;
  WCHAR FileName[1];
};
struct CNtDispositionInfo {
  BOOLEAN DeleteFile;
};

constexpr ULONG kObjCaseInsensitive = 0x40;
constexpr ULONG kFileBasicInformation = 4, kFileStandardInformation = 5, kFileRenameInformation = 10,
                kFileDispositionInformation = 13;

using PfnNtCreateFile = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, CNtAttributes*, CNtIoStatus*, LARGE_INTEGER*, ULONG, ULONG,
                                     ULONG, ULONG, PVOID, ULONG);
using PfnNtFileInformation = LONG(NTAPI*)(HANDLE, CNtIoStatus*, PVOID, ULONG, ULONG);
using PfnStatusToError = ULONG(NTAPI*)(LONG);

struct CNtCalls {
  PfnNtCreateFile pfnCreate = nullptr;
  PfnNtFileInformation pfnSet = nullptr;
  PfnNtFileInformation pfnQuery = nullptr;
  PfnStatusToError pfnError = nullptr;
  CNtCalls() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (!ntdll)
      return;
    pfnCreate = Find<PfnNtCreateFile>(ntdll, "NtCreateFile");
    pfnSet = Find<PfnNtFileInformation>(ntdll, "NtSetInformationFile");
    pfnQuery = Find<PfnNtFileInformation>(ntdll, "NtQueryInformationFile");
    pfnError = Find<PfnStatusToError>(ntdll, "RtlNtStatusToDosError");
  }
  template <typename Fn> static Fn Find(HMODULE module, const char* nameA) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, nameA)));
  }
  bool Ready() const { return pfnCreate && pfnSet && pfnQuery && pfnError; }
  // A failed status as the Win32 error it stands for; true for success.
  bool Take(LONG status) const {
    if (status >= 0)
      return true;
    ::SetLastError(pfnError(status));
    return false;
  }
};

const CNtCalls& Nt() {
  static const CNtCalls s_calls;
  return s_calls;
}

// One name of a folder's entry: no separator, no stream, no "." or "..".
bool IsOneName(const std::wstring& nameW) {
  if (nameW.empty() || nameW == L"." || nameW == L".." || nameW.size() > 32767)
    return false;
  return nameW.find_first_of(L"\\/:") == std::wstring::npos && nameW.find(L'\0') == std::wstring::npos;
}

PSID WellKnown(WELL_KNOWN_SID_TYPE type, BYTE (&buffer)[SECURITY_MAX_SID_SIZE]) {
  DWORD cb = sizeof(buffer);
  return ::CreateWellKnownSid(type, nullptr, buffer, &cb) ? static_cast<PSID>(buffer) : nullptr;
}

// The user this process runs as, when its token is one of the Administrators: what that
// user owns, the tool's administrator owns, and trusting it gives no one more than they have.
bool IsRunningAdministrator(PSID sid) {
  ScopedHandle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, token.put()))
    return false;
  BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD cb = 0;
  if (!::GetTokenInformation(token.get(), TokenUser, buffer, sizeof(buffer), &cb))
    return false;
  if (!::EqualSid(sid, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid))
    return false;
  BYTE admins[SECURITY_MAX_SID_SIZE];
  const PSID pAdmins = WellKnown(WinBuiltinAdministratorsSid, admins);
  ScopedHandle impersonation;
  if (!pAdmins || !::DuplicateToken(token.get(), SecurityIdentification, impersonation.put()))
    return false;
  BOOL bMember = FALSE;
  return ::CheckTokenMembership(impersonation.get(), pAdmins, &bMember) && bMember;
}

bool IsAdministratorSid(PSID sid) {
  if (!sid || !::IsValidSid(sid))
    return false;
  BYTE system[SECURITY_MAX_SID_SIZE], admins[SECURITY_MAX_SID_SIZE];
  const PSID pSystem = WellKnown(WinLocalSystemSid, system);
  const PSID pAdmins = WellKnown(WinBuiltinAdministratorsSid, admins);
  if ((pSystem && ::EqualSid(sid, pSystem)) || (pAdmins && ::EqualSid(sid, pAdmins)))
    return true;
  // NT SERVICE\TrustedInstaller, which owns what the system installs.
  PSID installer = nullptr;
  if (::ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &installer)) {
    const bool bSame = ::EqualSid(sid, installer) != FALSE;
    ::LocalFree(installer);
    if (bSame)
      return true;
  }
  return IsRunningAdministrator(sid);
}

} // namespace

HANDLE OpenRelativeW(HANDLE folder, const std::wstring& nameW, ACCESS_MASK access, ULONG share, ULONG disposition,
                     ULONG options, PSECURITY_DESCRIPTOR pSd) {
  const CNtCalls& nt = Nt();
  if (!nt.Ready()) {
    ::SetLastError(ERROR_PROC_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (!folder || folder == INVALID_HANDLE_VALUE || !IsOneName(nameW)) {
    ::SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  std::wstring name = nameW;
  CNtName ntName = {static_cast<USHORT>(name.size() * sizeof(wchar_t)),
                    static_cast<USHORT>(name.size() * sizeof(wchar_t)), name.data()};
  CNtAttributes attributes = {sizeof(attributes), folder, &ntName, kObjCaseInsensitive, pSd, nullptr};
  CNtIoStatus io = {};
  HANDLE h = nullptr;
  CFileCallScope unredirected;
  const LONG status = nt.pfnCreate(&h, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                                   disposition, options | kNtSynchronousIo, nullptr, 0);
  if (!nt.Take(status))
    return INVALID_HANDLE_VALUE;
  return h;
}

bool SetAttributesByHandle(HANDLE file, uint32_t attributes) {
  const CNtCalls& nt = Nt();
  if (!nt.Ready())
    return false;
  CNtBasicInfo info = {}; // times of 0 stay as they are
  info.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  CNtIoStatus io = {};
  return nt.Take(nt.pfnSet(file, &io, &info, sizeof(info), kFileBasicInformation));
}

bool RenameByHandle(HANDLE file, HANDLE toFolder, const std::wstring& nameW) {
  const CNtCalls& nt = Nt();
  if (!nt.Ready() || !toFolder || toFolder == INVALID_HANDLE_VALUE || !IsOneName(nameW)) {
    ::SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  const std::size_t bytes = nameW.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(CNtRenameInfo) + bytes, 0);
  CNtRenameInfo* info = reinterpret_cast<CNtRenameInfo*>(buffer.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = toFolder;
  info->FileNameLength = static_cast<ULONG>(bytes);
  std::memcpy(info->FileName, nameW.data(), bytes);
  CNtIoStatus io = {};
  CFileCallScope unredirected;
  return nt.Take(nt.pfnSet(file, &io, info, static_cast<ULONG>(buffer.size()), kFileRenameInformation));
}

bool DeleteByHandle(HANDLE file) {
  const CNtCalls& nt = Nt();
  if (!nt.Ready())
    return false;
  CNtDispositionInfo info = {TRUE};
  CNtIoStatus io = {};
  return nt.Take(nt.pfnSet(file, &io, &info, sizeof(info), kFileDispositionInformation));
}

bool LinkCountByHandle(HANDLE file, uint32_t& links) {
  const CNtCalls& nt = Nt();
  if (!nt.Ready())
    return false;
  CNtStandardInfo info = {};
  CNtIoStatus io = {};
  if (!nt.Take(nt.pfnQuery(file, &io, &info, sizeof(info), kFileStandardInformation)))
    return false;
  links = info.NumberOfLinks;
  return true;
}

bool OnlyAdministratorsCanChange(HANDLE h) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR pSd = nullptr;
  if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &pSd) != ERROR_SUCCESS)
    return false;
  ScopedLocal keep(pSd);
  return OnlyAdministratorsCanChangeSd(pSd);
}

bool OnlyAdministratorsCanChangeSd(PSECURITY_DESCRIPTOR pSd) {
  PSID owner = nullptr;
  BOOL bOwnerDefaulted = FALSE, bPresent = FALSE, bDaclDefaulted = FALSE;
  PACL dacl = nullptr;
  if (!pSd || !::GetSecurityDescriptorOwner(pSd, &owner, &bOwnerDefaulted) ||
      !::GetSecurityDescriptorDacl(pSd, &bPresent, &dacl, &bDaclDefaulted))
    return false;
  if (!owner || !IsAdministratorSid(owner) || !bPresent || !dacl)
    return false; // no access list at all lets everyone in
  constexpr DWORD kChange = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                            FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL |
                            MAXIMUM_ALLOWED;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* pAce = nullptr;
    if (!::GetAce(dacl, i, &pAce))
      return false;
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(pAce);
    if (header->AceFlags & INHERIT_ONLY_ACE)
      continue; // for what is made inside, not for this entry
    if (header->AceType == ACCESS_DENIED_ACE_TYPE)
      continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
      return false; // a kind this check does not read is taken as a grant
    const ACCESS_ALLOWED_ACE* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(pAce);
    if ((allowed->Mask & kChange) && !IsAdministratorSid(const_cast<DWORD*>(&allowed->SidStart)))
      return false;
  }
  return true;
}

PSECURITY_DESCRIPTOR NewPrivateSecurity() {
  PSECURITY_DESCRIPTOR pSd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)", SDDL_REVISION_1, &pSd,
                                                              nullptr))
    return nullptr;
  return pSd;
}

// What the held calls take from a folder and a place.
struct CHeldAccess {
  static HANDLE Folder(const CFolder* pFolder) { return pFolder ? static_cast<HANDLE>(pFolder->m_hFolder) : nullptr; }
  // The entry's name as the system's calls take it: the listed form of the entry just
  // listed, otherwise the walk's encoding converted.
  static std::wstring NameW(const CPlace& place) {
    if (!place.name)
      return std::wstring();
    if (place.pFolder && place.name == place.pFolder->m_name.c_str() && !place.pFolder->m_wname.empty())
      return place.pFolder->m_wname;
    // The 8-bit walk hands an entry beyond its code page on as its whole long-form path in
    // UTF-8, and names in a folder reached in that form are UTF-8 too: the entry's own name
    // is the last part, opened relative to the held folder as any other.
    const char* p = place.name;
    const bool bLong = p[0] == '\\' && p[1] == '\\' && p[2] == '?' && p[3] == '\\';
    const UINT cp = PathsAreUtf8() || bLong || (place.pFolder && place.pFolder->m_bWide) ? CP_UTF8 : CP_ACP;
    const int n = ::MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, p, -1, nullptr, 0);
    if (n <= 1)
      return std::wstring();
    std::wstring out(static_cast<std::size_t>(n - 1), L'\0');
    ::MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, p, -1, out.data(), n);
    if (bLong) {
      while (!out.empty() && out.back() == L'\\')
        out.pop_back();
      const std::size_t cut = out.rfind(L'\\');
      out.erase(0, cut == std::wstring::npos ? 0 : cut + 1);
    }
    return out;
  }
  static bool Hold(CFolder& folder, HANDLE h) {
    folder.m_hFolder = h;
    return true;
  }
  static const std::wstring& FolderPathW(const CFolder& folder) { return folder.m_wpath; }
  static const std::string& FolderPathA(const CFolder& folder) { return folder.m_apath; }
  static void SetPaths(CFolder& folder, const std::string& path, const std::wstring& pathW, const std::string& pathA) {
    folder.m_path = path;
    folder.m_wpath = pathW;
    folder.m_apath = pathA;
  }
};

bool CFolder::HoldFolder(const CFolder* pParent, const char* name) {
  m_bRoot = pParent == nullptr;
  const DWORD access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
  HANDLE h = INVALID_HANDLE_VALUE;
  if (pParent && pParent->m_hFolder) {
    const std::wstring nameW = CHeldAccess::NameW({pParent, name});
    const ULONG options = kNtDirectoryFile | kNtBackupIntent | kNtOpenReparsePoint;
    h = OpenRelativeW(static_cast<HANDLE>(pParent->m_hFolder), nameW, access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      kNtFileOpen, options);
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION)
      h = OpenRelativeW(static_cast<HANDLE>(pParent->m_hFolder), nameW, access,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kNtFileOpen, options);
  } else {
    // The root is what the user named, a link to a folder followed.
    CFileCallScope unredirected;
    for (const DWORD share :
         {DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE), DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)}) {
      if (PathsAreUtf8() || m_bWide) {
        h = ::CreateFileW(m_wpath.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      } else if (m_apath.size() <= kMaxPathChars) {
        h = ::CreateFileA(m_apath.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      }
      if (h != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_SHARING_VIOLATION)
        break;
    }
  }
  if (h == INVALID_HANDLE_VALUE) {
    // Without a handle the folder is still listed by its path, as before; nothing in it
    // can be changed through a handle (the clean of a match in it then fails).
    return pParent == nullptr || ::GetLastError() != ERROR_CANT_ACCESS_FILE;
  }
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!::GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (pParent && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
    ::CloseHandle(h);
    m_nError = ERROR_CANT_ACCESS_FILE; // a link or junction in a folder's place is not entered
    ::SetLastError(ERROR_CANT_ACCESS_FILE);
    return false;
  }
  return CHeldAccess::Hold(*this, h);
}

bool OnlyAdministratorsCanChangeFolder(const CFolder& folder) {
  const HANDLE h = CHeldAccess::Folder(&folder);
  BY_HANDLE_FILE_INFORMATION info = {};
  return h && ::GetFileInformationByHandle(h, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         OnlyAdministratorsCanChange(h);
}

bool ChangesThroughHandle() { return GetPlatformId() == 2; }

bool CStream::OpenForChangeAt(const CPlace& place) {
  Close();
  const HANDLE folder = CHeldAccess::Folder(place.pFolder);
  if (!folder) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  const DWORD access = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | FILE_READ_DATA | SYNCHRONIZE;
  HANDLE h =
      OpenRelativeW(folder, CHeldAccess::NameW(place), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    kNtFileOpen, kNtNonDirectoryFile | kNtOpenReparsePoint);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  BY_HANDLE_FILE_INFORMATION info = {};
  uint32_t links = 0;
  if (!::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      !LinkCountByHandle(h, links) || links != 1) {
    ::CloseHandle(h);
    ::SetLastError(ERROR_CANT_ACCESS_FILE);
    return false;
  }
  m_hFile = reinterpret_cast<intptr_t>(h);
  m_nReadError = 0;
  m_nHead = 0;
  m_bHeadRead = false;
  m_bKeepHead = true;
  return true;
}

namespace {
// A new entry at `place`, made relative to its held folder with an access list of SYSTEM
// and the Administrators; never an existing one.
HANDLE CreatePrivateAt(const CPlace& place, DWORD access, DWORD share, ULONG options) {
  const HANDLE folder = CHeldAccess::Folder(place.pFolder);
  if (!folder) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
  }
  ScopedLocal sd(NewPrivateSecurity());
  if (!sd)
    return INVALID_HANDLE_VALUE;
  return OpenRelativeW(folder, CHeldAccess::NameW(place), access, share, kNtFileCreate, options, sd.get());
}
} // namespace

bool CStream::OpenNewForChangeAt(const CPlace& place) {
  Close();
  const HANDLE h = CreatePrivateAt(place, FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE, 0,
                                   kNtNonDirectoryFile | kNtOpenReparsePoint);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  m_hFile = reinterpret_cast<intptr_t>(h);
  m_nReadError = 0;
  return true;
}

uint32_t CStream::Attributes() const {
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!IsOpen() || !::GetFileInformationByHandle(reinterpret_cast<HANDLE>(m_hFile), &info))
    return kInvalidAttributes;
  return info.dwFileAttributes;
}

bool CStream::SetAttributes(uint32_t attributes) {
  return IsOpen() && SetAttributesByHandle(reinterpret_cast<HANDLE>(m_hFile), attributes);
}

bool CStream::MoveTo(const CPlace& to) {
  if (!IsOpen()) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return RenameByHandle(reinterpret_cast<HANDLE>(m_hFile), CHeldAccess::Folder(to.pFolder), CHeldAccess::NameW(to));
}

bool CStream::DeleteOpened() { return IsOpen() && DeleteByHandle(reinterpret_cast<HANDLE>(m_hFile)); }

bool CreatePrivateFolderAt(const CPlace& place) {
  ScopedFile created(CreatePrivateAt(place, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     kNtDirectoryFile | kNtBackupIntent | kNtOpenReparsePoint));
  return created.valid();
}

bool OpenPendingFolder(const CFolder& beside, CFolder& pending, std::string& pathA) {
  pathA.clear();
  pending.Close();
  // The root of a drive letter's volume; a share's pending removals are not the system's.
  const bool bWide = PathsAreUtf8();
  std::wstring rootW;
  std::string rootA;
  if (bWide) {
    const std::wstring& path = CHeldAccess::FolderPathW(beside);
    if (path.size() < 7 || path.compare(0, 4, L"\\\\?\\") != 0 || path[5] != L':' || path[6] != L'\\')
      return false;
    rootW = path.substr(0, 7);
  } else {
    const std::string& path = CHeldAccess::FolderPathA(beside);
    if (path.size() < 3 || path[1] != ':' || path[2] != '\\')
      return false;
    rootA = path.substr(0, 3);
  }
  HANDLE root;
  {
    CFileCallScope unredirected;
    root = bWide ? ::CreateFileW(rootW.c_str(), FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                 : ::CreateFileA(rootA.c_str(), FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  }
  ScopedFile rootHandle(root);
  if (!rootHandle)
    return false;
  ScopedLocal sd(NewPrivateSecurity());
  if (!sd)
    return false;
  std::wstring nameW;
  for (const char* p = kPendingFolderName; *p; ++p)
    nameW.push_back(static_cast<wchar_t>(*p));
  const DWORD access = FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL;
  ScopedFile held(OpenRelativeW(rootHandle.get(), nameW, access, FILE_SHARE_READ | FILE_SHARE_WRITE, kNtFileOpenIf,
                                kNtDirectoryFile | kNtBackupIntent | kNtOpenReparsePoint, sd.get()));
  if (!held)
    return false;
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!::GetFileInformationByHandle(held.get(), &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !OnlyAdministratorsCanChange(held.get())) {
    ::SetLastError(ERROR_ACCESS_DENIED); // made or changed by someone else: never used
    return false;
  }
  if (bWide) {
    // The walk's form of the path: UTF-8, without the long-path prefix.
    std::string rootUtf8;
    for (std::size_t i = 4; i < rootW.size(); ++i)
      rootUtf8.push_back(static_cast<char>(rootW[i]));
    CHeldAccess::SetPaths(pending, rootUtf8 + kPendingFolderName + "\\", rootW + nameW + L"\\", std::string());
  } else {
    const std::string path = rootA + kPendingFolderName + "\\";
    CHeldAccess::SetPaths(pending, path, std::wstring(), path);
  }
  pathA = pending.Path();
  return CHeldAccess::Hold(pending, held.release());
}

} // namespace pf
