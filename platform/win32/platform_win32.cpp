#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/win32/code_page.h"
#include "platform/win32/file_calls.h"
#include "platform/win32/listing.h"
#include "platform/win32/nt_files.h"
#include "platform/win32/path_change_hook.h"
#include "platform/win32/scoped.h"

namespace pf {
namespace {

std::atomic<bool> g_bWidePaths{false};

bool Wide() { return g_bWidePaths.load(std::memory_order_relaxed); }

bool HasLongPrefix(const char* p) { return p && p[0] == '\\' && p[1] == '\\' && p[2] == '?' && p[3] == '\\'; }

// In the 8-bit form a path in the long form is UTF-8 and goes to the wide calls.
bool IsLongForm(const char* p) { return !Wide() && HasLongPrefix(p); }

// In the 8-bit form the system's limit, refused with the system's own error.
bool PathFits(const char* path) {
  if (!path) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!Wide() && !HasLongPrefix(path) && std::strlen(path) > kMaxPathChars) {
    ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}
bool PathFits(const std::string& path) { return PathFits(path.c_str()); }

std::wstring Widen(const std::string& utf8) { return ToWide(CP_UTF8, utf8); }

std::string Narrow(const wchar_t* text) { return FromWide(CP_UTF8, text); }

// "X:\" or "\\server\..." (neither "\\?\" nor "\\.\"): a path that names its drive or share.
template <typename Char> bool IsAbsolute(const std::basic_string<Char>& p) {
  if (p.size() >= 3 && p[1] == ':' && p[2] == '\\' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')))
    return true;
  return p.size() >= 3 && p[0] == '\\' && p[1] == '\\' && p[2] != '?' && p[2] != '.' && p[2] != '\\';
}

// Whether the system would change the path's text on its way in beyond its prefix: a '/', a
// "." or ".." segment, or two separators in a row after the start. A path the walk built
// from an absolute root and listed names has none of these.
template <typename Char> bool HasRelativeParts(const std::basic_string<Char>& p) {
  for (std::size_t i = 2; i < p.size(); ++i) {
    if (p[i] == '/')
      return true;
    if (p[i] != '\\')
      continue;
    if (i + 1 < p.size() && p[i + 1] == '\\')
      return true;
    std::size_t k = i + 1;
    while (k < p.size() && p[k] == '.' && k - i <= 2)
      ++k;
    if (k > i + 1 && k - i <= 3 && (k == p.size() || p[k] == '\\'))
      return true;
  }
  return false;
}

// Whether a segment ends in a dot or a space, which the system strips from a path that
// lacks the long-path prefix: such a name is reached only behind the prefix.
bool HasTrimmedSegment(const std::string& p) {
  for (std::size_t i = 1; i <= p.size(); ++i) {
    if (i < p.size() && p[i] != '\\')
      continue;
    const char c = p[i - 1];
    if ((c == '.' || c == ' ') && !(i >= 2 && p[i - 2] == '\\' && c == '.') &&
        !(i >= 3 && p[i - 3] == '\\' && p[i - 2] == '.' && c == '.'))
      return true;
  }
  return false;
}

std::wstring WithPrefix(const std::wstring& full) {
  if (full.rfind(L"\\\\", 0) == 0)
    return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring FullPathW(const std::wstring& path) {
  const DWORD need = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (need == 0)
    return path;
  std::wstring full(need, L'\0');
  const DWORD got = ::GetFullPathNameW(path.c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need)
    return path;
  full.resize(got);
  return full;
}

// A UTF-8 path as the wide calls take it without a length limit, with the \\?\ (or
// \\?\UNC\) prefix. A path that only needs the prefix gets nothing else: its names reach
// the system as they are, trailing dots and spaces included. Only a path with relative
// parts (what a user typed) is made full first.
std::wstring LongPath(const std::string& utf8) {
  std::wstring path = Widen(utf8);
  if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0)
    return path;
  if (!IsAbsolute(path) || HasRelativeParts(path))
    path = FullPathW(path);
  return WithPrefix(path);
}

// An 8-bit path as the A calls take it: behind the prefix when one of its names ends in a
// dot or a space and nothing else in it needs the system's normalisation.
std::string AnsiCallPath(std::string path) {
  if (IsAbsolute(path) && !HasRelativeParts(path) && HasTrimmedSegment(path))
    return path.rfind("\\\\", 0) == 0 ? "\\\\?\\UNC\\" + path.substr(2) : "\\\\?\\" + path;
  return path;
}

// An 8-bit path as the wide calls take it.
std::wstring AcpWiden(const std::string& ansi) { return ToWide(CP_ACP, ansi); }

// The ANSI form of a listed name, when the code page carries every character of it exactly
// (no default character, no best-fit look-alike that would name another file) and the way
// back gives the listed name itself.
bool ExactAnsiName(const std::wstring& name, std::string& out) {
  bool bAscii = true;
  for (wchar_t c : name)
    bAscii = bAscii && c < 0x80;
  if (bAscii) {
    out.assign(name.begin(), name.end());
    return true;
  }
  return FromWideExact(CP_ACP, name, out) && AcpWiden(out) == name;
}

bool IsDots(const char* n) { return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')); }
bool IsDots(const wchar_t* n) { return n[0] == L'.' && (n[1] == L'\0' || (n[1] == L'.' && n[2] == L'\0')); }

} // namespace

// What the file calls take for a place, from the folder's own forms of its path.
struct CFolderAccess {
  // Whether the place goes to the wide calls.
  static bool IsWide(const CPlace& place) {
    return pf::Wide() || IsLongForm(place.name) || (place.pFolder && place.pFolder->m_bWide);
  }
  static std::wstring Wide(const CPlace& place) {
    if (!place.name)
      return std::wstring();
    if (IsLongForm(place.name)) {
      // The entry just listed keeps the name the listing gave.
      if (place.pFolder && place.name == place.pFolder->m_long.c_str() && !place.pFolder->m_wlong.empty())
        return place.pFolder->m_wlong;
      return LongPath(place.name);
    }
    if (!place.pFolder)
      return LongPath(place.name);
    const CFolder& f = *place.pFolder;
    // The entry just listed keeps the name the listing gave, unconverted.
    if (place.name == f.m_name.c_str() && !f.m_wname.empty())
      return f.m_wpath + f.m_wname;
    return f.m_wpath + Widen(place.name);
  }
  static std::string Ansi(const CPlace& place) {
    if (!place.name)
      return std::string();
    return AnsiCallPath(place.pFolder ? place.pFolder->m_apath + place.name : std::string(place.name));
  }
};

namespace {

std::wstring WideAt(const CPlace& place) { return CFolderAccess::Wide(place); }
std::string AnsiAt(const CPlace& place) { return CFolderAccess::Ansi(place); }
bool WidePlace(const CPlace& place) { return CFolderAccess::IsWide(place); }
// Either form as the wide calls take it, for a call with two places of which one is wide.
std::wstring AnyWideAt(const CPlace& place) { return WidePlace(place) ? WideAt(place) : AcpWiden(AnsiAt(place)); }

void CopyEntry(const WIN32_FIND_DATAA& data, FindEntry& entry) {
  entry.dwAttributes = data.dwFileAttributes;
  std::memcpy(entry.szName, data.cFileName, sizeof(entry.szName));
  entry.szName[sizeof(entry.szName) - 1] = '\0';
}

bool CopyEntry(const WIN32_FIND_DATAW& data, FindEntry& entry) {
  const std::string name = Narrow(data.cFileName);
  if (name.size() >= sizeof(entry.szName))
    return false;
  entry.dwAttributes = data.dwFileAttributes;
  std::memcpy(entry.szName, name.c_str(), name.size() + 1);
  return true;
}

} // namespace

void UseUtf8WidePaths() { g_bWidePaths = true; }
bool PathsAreUtf8() { return Wide(); }
bool ReachedWide(const char* path) { return IsLongForm(path); }
bool PathIsUtf8(const char* path) { return Wide() || HasLongPrefix(path); }
std::size_t PathLimit() { return Wide() ? 0 : kMaxPathChars; }
int32_t LastError() { return static_cast<int32_t>(::GetLastError()); }
bool IsExistsError(int32_t error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }
bool IsTooLongError(int32_t error) { return error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_BUFFER_OVERFLOW; }
bool IsCycleError(int32_t error) { return error == ERROR_CANT_RESOLVE_FILENAME; }

bool CFind::First(const char* pattern, FindEntry& entry) {
  Close();
  if (!PathFits(pattern))
    return false;
  HANDLE h;
  if (Wide()) {
    WIN32_FIND_DATAW data;
    h = ::FindFirstFileW(LongPath(pattern).c_str(), &data);
    if (h == INVALID_HANDLE_VALUE)
      return false;
    m_pHandle = h;
    if (!CopyEntry(data, entry))
      return Next(entry);
    return true;
  }
  WIN32_FIND_DATAA data;
  h = ::FindFirstFileA(pattern, &data);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  m_pHandle = h;
  CopyEntry(data, entry);
  return true;
}

bool CFind::Next(FindEntry& entry) {
  if (!m_pHandle)
    return false;
  if (Wide()) {
    WIN32_FIND_DATAW data;
    do {
      if (!::FindNextFileW(m_pHandle, &data))
        return false;
    } while (!CopyEntry(data, entry));
    return true;
  }
  WIN32_FIND_DATAA data;
  if (!::FindNextFileA(m_pHandle, &data))
    return false;
  CopyEntry(data, entry);
  return true;
}

void CFind::Close() {
  if (m_pHandle)
    ::FindClose(m_pHandle);
  m_pHandle = nullptr;
}

namespace {

constexpr FINDEX_INFO_LEVELS kFindInfoBasic = static_cast<FINDEX_INFO_LEVELS>(1); // Windows 7 and later
constexpr DWORD kFindLargeFetch = 2;                                              // FIND_FIRST_EX_LARGE_FETCH
std::atomic<bool> g_bPlainFind{false}; // the system refused the basic, large-fetch listing

// A folder's listing: the basic information (no short names) fetched in large blocks where
// the system has that, the plain listing elsewhere.
HANDLE FindFirstW(const std::wstring& pattern, WIN32_FIND_DATAW& data) {
  if (!g_bPlainFind.load(std::memory_order_relaxed)) {
    HANDLE h =
        ::FindFirstFileExW(pattern.c_str(), kFindInfoBasic, &data, FindExSearchNameMatch, nullptr, kFindLargeFetch);
    if (h != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_INVALID_PARAMETER)
      return h;
    g_bPlainFind = true;
  }
  return ::FindFirstFileW(pattern.c_str(), &data);
}

// The UTF-8 form of a listed name, in one conversion into storage the listing keeps.
void NameToUtf8(const wchar_t* name, std::string& out) { FromWide(CP_UTF8, name, out); }

// Volume serial number and file index of the folder a path names, for the cycle check.
bool FolderIdentity(HANDLE folder, uint64_t& volume, uint64_t& index) {
  BY_HANDLE_FILE_INFORMATION info;
  if (folder == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(folder, &info))
    return false;
  volume = info.dwVolumeSerialNumber;
  index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

} // namespace

EEntryKind ListedKind(uint32_t attributes, uint32_t reparseTag) {
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return EEntryKind::kFile;
  // Junctions, folder symbolic links and the other name surrogates lead elsewhere; a tag
  // that the listing did not give counts as one. Other reparse points on folders (files
  // kept by a storage service) are folders of their own.
  constexpr uint32_t kNameSurrogate = 0x20000000;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (reparseTag == 0 || (reparseTag & kNameSurrogate)))
    return EEntryKind::kOther;
  return EEntryKind::kFolder;
}

bool CFolder::Start() {
  m_bPending = false;
  m_nError = 0;
  m_name.clear();
  m_wname.clear();
  m_long.clear();
  m_wlong.clear();
  m_wbase.clear();
  m_longBase.clear();
  m_bAnsiListing = false;
  CFileCallScope unredirected;
  // The folder's identity, from the handle held while it is open: one that is already on
  // the way down is a cycle.
  uint64_t volume = 0, index = 0;
  bool bKnown;
  if (!m_bWide)
    m_bTrimmed = HasTrimmedSegment(m_apath);
  if (m_hFolder) {
    bKnown = FolderIdentity(m_hFolder, volume, index);
  } else if (m_bWide) {
    ScopedFile self(::CreateFileW(m_wpath.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    bKnown = FolderIdentity(self.get(), volume, index);
  } else {
    const std::string call = AnsiCallPath(m_apath);
    ScopedFile self(PathFits(call) ? ::CreateFileA(call.c_str(), FILE_READ_ATTRIBUTES,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                                   : INVALID_HANDLE_VALUE);
    bKnown = FolderIdentity(self.get(), volume, index);
  }
  if (bKnown) {
    for (std::size_t i = 0; i + 1 < m_chain.size(); i += 2) {
      if (m_chain[i] == volume && m_chain[i + 1] == index) {
        m_nError = ERROR_CANT_RESOLVE_FILENAME;
        ::SetLastError(ERROR_CANT_RESOLVE_FILENAME);
        return false;
      }
    }
    m_chain.push_back(volume);
    m_chain.push_back(index);
  }

  HANDLE h = INVALID_HANDLE_VALUE;
  if (m_bWide) {
    WIN32_FIND_DATAW data;
    h = FindFirstW(m_wpath + L"*", data);
    if (h != INVALID_HANDLE_VALUE && !IsDots(data.cFileName)) {
      m_pendingAttributes = data.dwFileAttributes;
      m_pendingTag = data.dwReserved0;
      m_wname = data.cFileName;
      NameListed(data.dwFileAttributes);
    }
  } else {
    // The 8-bit walk's listing, "*.*", taken in the wide form: every name the code page
    // carries exactly is handed out as the 8-bit listing gives it, and the others (which
    // that listing would give as question marks or look-alikes) are reached as they are.
    const std::string pattern = AnsiCallPath(m_apath + "*.*");
    if (PathFits(pattern)) {
      WIN32_FIND_DATAW data;
      h = FindFirstW(AcpWiden(pattern), data);
      if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_CALL_NOT_IMPLEMENTED) {
        WIN32_FIND_DATAA dataA;
        h = ::FindFirstFileA(pattern.c_str(), &dataA);
        m_bAnsiListing = true;
        if (h != INVALID_HANDLE_VALUE && !IsDots(dataA.cFileName)) {
          m_pendingAttributes = dataA.dwFileAttributes;
          m_pendingTag = dataA.dwReserved0;
          m_name = dataA.cFileName;
        }
      } else if (h != INVALID_HANDLE_VALUE && !IsDots(data.cFileName)) {
        m_pendingAttributes = data.dwFileAttributes;
        m_pendingTag = data.dwReserved0;
        m_wname = data.cFileName;
        NameListed(data.dwFileAttributes);
      }
    }
  }
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A drive's root has no "." and ".." entries: when it is empty its listing finds
    // nothing at all. An existing folder with nothing in it is an empty listing, not an error.
    if (error == ERROR_FILE_NOT_FOUND) {
      const std::string call = m_bWide ? std::string() : AnsiCallPath(m_apath);
      const DWORD attributes = m_bWide
                                   ? ::GetFileAttributesW(m_wpath.c_str())
                                   : (PathFits(call) ? ::GetFileAttributesA(call.c_str()) : INVALID_FILE_ATTRIBUTES);
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return true;
    }
    m_nError = static_cast<int32_t>(error);
    return false;
  }
  m_pHandle = h;
  m_bPending = !m_name.empty();
  return true;
}

void CFolder::NameListed(uint32_t attributes) {
  m_long.clear();
  m_wlong.clear();
  if (m_bWide) {
    NameToUtf8(m_wname.c_str(), m_name);
    if (!pf::Wide()) { // every entry of this folder is beyond the 8-bit calls
      m_long.assign(m_path).append(m_name);
      m_wlong.assign(m_wpath).append(m_wname);
    }
    return;
  }
  if (ExactAnsiName(m_wname, m_name)) {
    // The 8-bit calls take it when its path (a folder's with its listing pattern) fits them.
    const bool bFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const char last = m_name.empty() ? '\0' : m_name.back();
    std::size_t length = m_apath.size() + m_name.size() + (bFolder ? 4 : 0);
    if (m_bTrimmed || last == '.' || last == ' ')
      length = AnsiCallPath(m_apath + m_name + (bFolder ? "\\*.*" : "")).size();
    if (length <= kMaxPathChars)
      return;
  }
  if (m_wbase.empty()) {
    m_wbase = WithPrefix(AcpWiden(m_apath));
    m_longBase = Narrow(m_wbase.c_str());
  }
  NameToUtf8(m_wname.c_str(), m_name);
  m_wlong.assign(m_wbase).append(m_wname);
  m_long.assign(m_longBase).append(m_name);
}

bool CFolder::Open(const char* path) {
  Close();
  m_chain.clear();
  if (!path)
    return false;
  m_path = path;
  if (m_path.empty() || m_path.back() != kPathSep)
    m_path += kPathSep;
  m_bWide = Wide() || IsLongForm(path);
  // The root is what the user named: the one path that the system makes full.
  if (Wide()) {
    const std::wstring typed = Widen(m_path);
    m_wpath = typed.rfind(L"\\\\?\\", 0) == 0 ? typed : WithPrefix(FullPathW(typed));
    if (m_wpath.empty() || m_wpath.back() != L'\\')
      m_wpath += L'\\';
  } else if (m_bWide) {
    m_wpath = Widen(m_path); // the long form, taken as it is
  } else {
    m_apath = m_path;
    char full[MAX_PATH + 1];
    const DWORD n = PathFits(m_path) ? ::GetFullPathNameA(m_path.c_str(), sizeof(full), full, nullptr) : 0;
    if (n > 0 && n < sizeof(full))
      m_apath.assign(full, n);
    if (m_apath.back() != kPathSep)
      m_apath += kPathSep;
    if (!PathFits(AnsiCallPath(m_apath + "*.*"))) {
      // Past what the 8-bit calls take: the folder is reached in the long form.
      m_bWide = true;
      m_wpath = WithPrefix(FullPathW(AcpWiden(m_path)));
      if (m_wpath.back() != L'\\')
        m_wpath += L'\\';
      m_path = Narrow(m_wpath.c_str());
    }
  }
  if (!HoldFolder(nullptr, nullptr))
    return false;
  return Start();
}

namespace {
// A folder path with its closing separator, less its last name: "..", reached by the
// path itself, since the long-path form takes ".." literally.
template <typename Char> void CutLastName(std::basic_string<Char>& path) {
  if (path.size() < 2)
    return;
  const std::size_t cut = path.find_last_of(static_cast<Char>('\\'), path.size() - 2);
  if (cut == std::basic_string<Char>::npos)
    return;
  // A drive ("C:") is the root: it stays.
  for (std::size_t i = cut + 1; i < path.size(); ++i)
    if (path[i] == static_cast<Char>(':'))
      return;
  path.resize(cut + 1);
}
} // namespace

bool CFolder::OpenChild(const CFolder& parent, const char* name) {
  Close();
  m_bWide = parent.m_bWide;
  if (name && std::strcmp(name, "..") == 0) {
    m_path = parent.m_path;
    m_wpath = parent.m_wpath;
    m_apath = parent.m_apath;
    CutLastName(m_path);
    CutLastName(m_wpath);
    CutLastName(m_apath);
    // A drive's root has no parent: its own path is kept, and so it is its own parent.
    m_chain.clear();
    if (!HoldFolder(nullptr, nullptr))
      return false;
    return Start();
  }
  m_chain = parent.m_chain;
  if (IsLongForm(name)) {
    // Beyond the 8-bit calls: this folder and everything in it are reached in the long form.
    m_bWide = true;
    m_path.assign(name).push_back(kPathSep);
    if (name == parent.m_long.c_str() && !parent.m_wlong.empty())
      m_wpath.assign(parent.m_wlong).push_back(L'\\');
    else
      m_wpath.assign(Widen(name)).push_back(L'\\');
    if (!HoldFolder(&parent, name))
      return false;
    return Start();
  }
  m_path.assign(parent.m_path).append(name).push_back(kPathSep);
  if (m_bWide) {
    // The name as the parent's listing gave it, when it is the entry just listed.
    if (name == parent.m_name.c_str() && !parent.m_wname.empty())
      m_wpath.assign(parent.m_wpath).append(parent.m_wname).push_back(L'\\');
    else
      m_wpath.assign(parent.m_wpath).append(Widen(name)).push_back(L'\\');
  } else {
    m_apath.assign(parent.m_apath).append(name).push_back(kPathSep);
  }
  if (!HoldFolder(&parent, name))
    return false;
  return Start();
}

void CFolder::Take(uint32_t attributes, uint32_t tag, CFolderEntry& entry) {
  entry.name = m_name.c_str();
  entry.nLength = m_name.size();
  entry.eKind = ListedKind(attributes, tag);
  entry.pLongPath = m_long.empty() ? nullptr : m_long.c_str();
}

bool CFolder::Next(CFolderEntry& entry) {
  if (!m_pHandle)
    return false;
  if (m_bPending) {
    m_bPending = false;
    Take(m_pendingAttributes, m_pendingTag, entry);
    return true;
  }
  for (;;) {
    uint32_t attributes, tag;
    if (m_bAnsiListing) {
      WIN32_FIND_DATAA data;
      if (!::FindNextFileA(m_pHandle, &data))
        break;
      if (IsDots(data.cFileName))
        continue;
      attributes = data.dwFileAttributes;
      tag = data.dwReserved0;
      m_name = data.cFileName;
    } else {
      WIN32_FIND_DATAW data;
      if (!::FindNextFileW(m_pHandle, &data))
        break;
      if (IsDots(data.cFileName))
        continue;
      attributes = data.dwFileAttributes;
      tag = data.dwReserved0;
      m_wname = data.cFileName;
      NameListed(attributes);
    }
    Take(attributes, tag, entry);
    return true;
  }
  const DWORD error = ::GetLastError();
  m_nError = error == ERROR_NO_MORE_FILES ? 0 : static_cast<int32_t>(error);
  return false;
}

void CFolder::Close() {
  if (m_pHandle)
    ::FindClose(m_pHandle);
  m_pHandle = nullptr;
  m_bPending = false;
  if (m_hFolder)
    ::CloseHandle(m_hFolder);
  m_hFolder = nullptr;
}

namespace {
std::atomic<PfnPathChange> g_pfnPathChange{nullptr};
void ReportPathChange(const char* whatA, const CPlace& place) {
  if (const PfnPathChange pfn = g_pfnPathChange.load())
    pfn(whatA, place.pFolder ? (place.pFolder->Path() + (place.name ? place.name : "")).c_str() : place.name);
}
} // namespace

void SetPathChangeHook(PfnPathChange pfn) { g_pfnPathChange = pfn; }

bool EntryExistsAt(const CPlace& place) {
  CFileCallScope unredirected;
  if (WidePlace(place)) {
    WIN32_FIND_DATAW data;
    ScopedFind find(::FindFirstFileW(WideAt(place).c_str(), &data));
    return find.valid();
  }
  const std::string path = AnsiAt(place);
  if (!PathFits(path))
    return false;
  WIN32_FIND_DATAA data;
  ScopedFind find(::FindFirstFileA(path.c_str(), &data));
  return find.valid();
}

uint32_t GetFileAttributesAt(const CPlace& place) {
  CFileCallScope unredirected;
  if (WidePlace(place))
    return ::GetFileAttributesW(WideAt(place).c_str());
  const std::string path = AnsiAt(place);
  return PathFits(path) ? ::GetFileAttributesA(path.c_str()) : kInvalidAttributes;
}

EEntryKind EntryKindAt(const CPlace& place) {
  const uint32_t attributes = GetFileAttributesAt(place);
  if (attributes == kInvalidAttributes)
    return EEntryKind::kOther;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EEntryKind::kFolder : EEntryKind::kFile;
}

bool DeleteFileAt(const CPlace& place) {
  ReportPathChange("delete", place);
  CFileCallScope unredirected;
  if (WidePlace(place))
    return ::DeleteFileW(WideAt(place).c_str());
  const std::string path = AnsiAt(place);
  return PathFits(path) && ::DeleteFileA(path.c_str());
}

bool SetFileAttributesAt(const CPlace& place, uint32_t attributes) {
  ReportPathChange("attributes", place);
  CFileCallScope unredirected;
  if (WidePlace(place))
    return ::SetFileAttributesW(WideAt(place).c_str(), attributes);
  const std::string path = AnsiAt(place);
  return PathFits(path) && ::SetFileAttributesA(path.c_str(), attributes);
}

bool MoveFileAt(const CPlace& from, const CPlace& to) {
  ReportPathChange("move", from);
  ReportPathChange("move", to);
  CFileCallScope unredirected;
  if (WidePlace(from) || WidePlace(to))
    return ::MoveFileW(AnyWideAt(from).c_str(), AnyWideAt(to).c_str());
  const std::string a = AnsiAt(from), b = AnsiAt(to);
  return PathFits(a) && PathFits(b) && ::MoveFileA(a.c_str(), b.c_str());
}

bool CopyFileAt(const CPlace& from, const CPlace& to, bool failIfExists) {
  ReportPathChange("copy", from);
  ReportPathChange("copy", to);
  CFileCallScope unredirected;
  const BOOL fail = failIfExists ? TRUE : FALSE;
  if (WidePlace(from) || WidePlace(to))
    return ::CopyFileW(AnyWideAt(from).c_str(), AnyWideAt(to).c_str(), fail);
  const std::string a = AnsiAt(from), b = AnsiAt(to);
  return PathFits(a) && PathFits(b) && ::CopyFileA(a.c_str(), b.c_str(), fail);
}

bool CreateDirectoryAt(const CPlace& place) {
  ReportPathChange("create", place);
  CFileCallScope unredirected;
  if (WidePlace(place))
    return ::CreateDirectoryW(WideAt(place).c_str(), nullptr);
  const std::string path = AnsiAt(place);
  return PathFits(path) && ::CreateDirectoryA(path.c_str(), nullptr);
}

bool EntryExists(const char* path) { return EntryExistsAt({nullptr, path}); }
bool DeleteFileA(const char* path) { return DeleteFileAt({nullptr, path}); }
uint32_t GetFileAttributesA(const char* path) { return GetFileAttributesAt({nullptr, path}); }
bool SetFileAttributesA(const char* path, uint32_t attributes) {
  return SetFileAttributesAt({nullptr, path}, attributes);
}
bool MoveFileA(const char* from, const char* to) { return MoveFileAt({nullptr, from}, {nullptr, to}); }
bool CopyFileA(const char* from, const char* to, bool failIfExists) {
  return CopyFileAt({nullptr, from}, {nullptr, to}, failIfExists);
}
bool CreateDirectoryA(const char* path) { return CreateDirectoryAt({nullptr, path}); }

bool MoveFileDelayUntilRebootA(const char* from, const char* to) {
  if (!PathFits(from) || (to && !PathFits(to)))
    return false;
  CFileCallScope unredirected;
  if (Wide() || IsLongForm(from) || IsLongForm(to)) {
    const std::wstring a = AnyWideAt({nullptr, from});
    const std::wstring b = to ? AnyWideAt({nullptr, to}) : std::wstring();
    return ::MoveFileExW(a.c_str(), to ? b.c_str() : nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  }
  const std::string a = AnsiCallPath(from);
  const std::string b = to ? AnsiCallPath(to) : std::string();
  return ::MoveFileExA(a.c_str(), to ? b.c_str() : nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

bool HasRestartTimeMoves() { return true; }

unsigned GetDriveTypeA(const char* root) { return ::GetDriveTypeA(root); }

unsigned GetWindowsDirectoryA(char* buf, unsigned size) {
  unsigned n = ::GetWindowsDirectoryA(buf, size);
  return n < size ? n : 0;
}

bool CStream::Open(const char* path, EMode mode) { return OpenAt({nullptr, path}, mode); }

bool CStream::OpenAt(const CPlace& place, EMode mode) {
  Close();
  if (!place.name) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  DWORD access = GENERIC_READ;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE; // what the C runtime's streams share
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
  case EMode::kRead: break;
  case EMode::kReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
  case EMode::kWriteExisting: access = GENERIC_WRITE; break;
  case EMode::kWriteCreate:
    access = GENERIC_WRITE;
    disposition = CREATE_ALWAYS;
    break;
  case EMode::kCreateNew: return OpenNewPrivate(place); // its own access list
  }
  CFileCallScope unredirected;
  HANDLE h;
  if (WidePlace(place)) {
    h = ::CreateFileW(WideAt(place).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  } else {
    const std::string path = AnsiAt(place);
    if (!PathFits(path))
      return false;
    h = ::CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE)
    return false;
  m_hFile = reinterpret_cast<intptr_t>(h);
  m_nReadError = 0;
  m_nHead = 0;
  m_bHeadRead = false;
  m_bKeepHead = mode == EMode::kRead;
  m_nPointer = 0;
  return true;
}

namespace {

// One read at an absolute offset; the first error that is not the end of the file is kept.
// `pointer` is where the file pointer sits: a read that begins there is made at it, without
// an offset, and moves it on; after any other read it is unknown.
std::size_t ReadFileAt(HANDLE file, uint64_t offset, void* buffer, std::size_t n, int32_t& firstError,
                       uint64_t& pointer, uint64_t unknown) {
  OVERLAPPED ov = {};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  const bool bAtPointer = offset == pointer;
  pointer = unknown;
  DWORD got = 0;
  if (!::ReadFile(file, buffer, static_cast<DWORD>(n), &got, bAtPointer ? nullptr : &ov)) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_HANDLE_EOF && firstError == 0)
      firstError = static_cast<int32_t>(error);
    return 0;
  }
  if (bAtPointer)
    pointer = offset + got;
  return got;
}

} // namespace

std::size_t CStream::ReadAt(uint64_t offset, void* buffer, std::size_t n) {
  if (!IsOpen() || n == 0)
    return 0;
  const HANDLE file = reinterpret_cast<HANDLE>(m_hFile);
  if (m_bKeepHead && !m_bHeadRead && offset == 0 && n <= kHeadBytes) {
    m_nHead = ReadFileAt(file, 0, m_head, kHeadBytes, m_nReadError, m_nPointer, kPointerUnknown);
    m_bHeadRead = true;
  }
  if (m_bHeadRead && offset < kHeadBytes && n <= kHeadBytes - offset) {
    // A short head is the end of the file, or a read that failed (its error is kept).
    const std::size_t at = static_cast<std::size_t>(offset);
    const std::size_t got = m_nHead > at ? std::min(n, m_nHead - at) : 0;
    std::memcpy(buffer, m_head + at, got);
    return got;
  }
  return ReadFileAt(file, offset, buffer, n, m_nReadError, m_nPointer, kPointerUnknown);
}

const uint8_t* CStream::ViewAt(uint64_t offset, std::size_t n) {
  return m_bHeadRead && offset < m_nHead && n <= m_nHead - offset ? m_head + offset : nullptr;
}

std::ptrdiff_t CStream::OpenToReadStart(const CPlace& place, void* start, std::size_t n) {
  if (!OpenAt(place, EMode::kRead))
    return -1;
  return static_cast<std::ptrdiff_t>(ReadAt(0, start, n));
}

bool CStream::Write(const void* data, std::size_t n) {
  m_nPointer = kPointerUnknown;
  DWORD written = 0;
  return IsOpen() && ::WriteFile(reinterpret_cast<HANDLE>(m_hFile), data, static_cast<DWORD>(n), &written, nullptr) &&
         written == n;
}

bool CStream::SeekToEnd() {
  m_nPointer = kPointerUnknown;
  LARGE_INTEGER zero = {};
  return IsOpen() && ::SetFilePointerEx(reinterpret_cast<HANDLE>(m_hFile), zero, nullptr, FILE_END);
}

void CStream::Close() {
  if (IsOpen())
    ::CloseHandle(reinterpret_cast<HANDLE>(m_hFile));
  m_hFile = kInvalid;
  m_nPointer = kPointerUnknown;
  // The first bytes kept belong to the file just closed, never to the next one opened.
  m_nHead = 0;
  m_bHeadRead = false;
  m_bKeepHead = false;
}

// The identity, attributes and size of an opened handle.
static bool HandleInfo(HANDLE h, CFileId& id, BY_HANDLE_FILE_INFORMATION* pInfo = nullptr) {
  id = CFileId{};
  BY_HANDLE_FILE_INFORMATION info = {};
  if (h == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(h, &info))
    return false;
  id.nVolume = info.dwVolumeSerialNumber;
  id.nFile = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.bKnown = true;
  id.nLinks = info.nNumberOfLinks;
  id.nSize = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  id.nModified =
      (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
  id.bState = true;
  if (pInfo)
    *pInfo = info;
  return true;
}

// The entry itself at a place: a reparse point (a link or junction) in its place is
// opened as itself, never followed.
static HANDLE OpenEntryItself(const CPlace& place) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  CFileCallScope unredirected;
  if (WidePlace(place))
    return ::CreateFileW(WideAt(place).c_str(), 0, share, nullptr, OPEN_EXISTING, flags, nullptr);
  const std::string path = AnsiAt(place);
  if (!PathFits(path))
    return INVALID_HANDLE_VALUE;
  return ::CreateFileA(path.c_str(), 0, share, nullptr, OPEN_EXISTING, flags, nullptr);
}

bool CStream::OpenNewPrivate(const CPlace& place) {
  // Full control for SYSTEM and the Administrators alone, not inherited from the folder.
  PSECURITY_DESCRIPTOR pSd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)", SDDL_REVISION_1, &pSd,
                                                              nullptr))
    return false;
  SECURITY_ATTRIBUTES sa = {sizeof(sa), pSd, FALSE};
  const DWORD access = GENERIC_READ | GENERIC_WRITE;
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = INVALID_HANDLE_VALUE;
  {
    CFileCallScope unredirected;
    if (WidePlace(place)) {
      h = ::CreateFileW(WideAt(place).c_str(), access, 0, &sa, CREATE_NEW, flags, nullptr);
    } else {
      const std::string path = AnsiAt(place);
      if (PathFits(path))
        h = ::CreateFileA(path.c_str(), access, 0, &sa, CREATE_NEW, flags, nullptr);
    }
  }
  const DWORD error = ::GetLastError();
  ::LocalFree(pSd);
  ::SetLastError(error);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  m_hFile = reinterpret_cast<intptr_t>(h);
  m_nReadError = 0;
  m_nPointer = 0;
  return true;
}

bool CStream::OpenNoFollowAt(const CPlace& place, EMode mode) {
  Close();
  if (mode != EMode::kRead && mode != EMode::kReadWrite && mode != EMode::kWriteExisting)
    return OpenAt(place, mode);
  const DWORD access = mode == EMode::kRead            ? GENERIC_READ
                       : mode == EMode::kWriteExisting ? GENERIC_WRITE | FILE_READ_ATTRIBUTES
                                                       : GENERIC_READ | GENERIC_WRITE;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = INVALID_HANDLE_VALUE;
  {
    CFileCallScope unredirected;
    if (WidePlace(place)) {
      h = ::CreateFileW(WideAt(place).c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
    } else {
      const std::string path = AnsiAt(place);
      if (!PathFits(path))
        return false;
      h = ::CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
    }
  }
  if (h == INVALID_HANDLE_VALUE)
    return false;
  CFileId id;
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!HandleInfo(h, id, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    ::CloseHandle(h);
    ::SetLastError(ERROR_CANT_ACCESS_FILE); // a link or a folder is no file to read
    return false;
  }
  m_hFile = reinterpret_cast<intptr_t>(h);
  m_nReadError = 0;
  m_nPointer = 0;
  return true;
}

bool CStream::Identity(CFileId& id) const { return HandleInfo(reinterpret_cast<HANDLE>(m_hFile), id); }

bool CStream::CurrentSize(uint64_t& size) const {
  LARGE_INTEGER n = {};
  if (!IsOpen() || !::GetFileSizeEx(reinterpret_cast<HANDLE>(m_hFile), &n))
    return false;
  size = static_cast<uint64_t>(n.QuadPart);
  return true;
}

bool CStream::NextDataAt(uint64_t offset, uint64_t& dataStart, uint64_t& dataEnd) {
  uint64_t size = 0;
  if (!CurrentSize(size) || offset >= size)
    return false;
  dataStart = offset; // holes are not told apart here
  dataEnd = size;
  return true;
}

bool CStream::WriteAt(uint64_t offset, const void* data, std::size_t n) {
  m_nPointer = kPointerUnknown;
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    OVERLAPPED ov = {};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    DWORD written = 0;
    if (!IsOpen() || !::WriteFile(reinterpret_cast<HANDLE>(m_hFile), p, chunk, &written, &ov) || written == 0)
      return false;
    p += written;
    n -= written;
    offset += written;
  }
  return true;
}

bool CStream::SetLength(uint64_t length) {
  m_nPointer = kPointerUnknown;
  LARGE_INTEGER at = {};
  at.QuadPart = static_cast<LONGLONG>(length);
  return IsOpen() && ::SetFilePointerEx(reinterpret_cast<HANDLE>(m_hFile), at, nullptr, FILE_BEGIN) &&
         ::SetEndOfFile(reinterpret_cast<HANDLE>(m_hFile));
}

bool CStream::Sync() { return IsOpen() && ::FlushFileBuffers(reinterpret_cast<HANDLE>(m_hFile)); }

bool CFolder::OpenSame(const CFolder& other) {
  Close();
  // Reached by path on Windows, in the forms the calls take; the files' identities are
  // checked where it matters.
  m_path = other.m_path;
  m_wpath = other.m_wpath;
  m_apath = other.m_apath;
  m_chain = other.m_chain;
  m_bWide = other.m_bWide;
  m_nError = 0;
  if (other.m_hFolder) {
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), other.m_hFolder, ::GetCurrentProcess(), &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
      return false;
    m_hFolder = copy;
  }
  return !m_path.empty() && (m_bWide ? !m_wpath.empty() : !m_apath.empty());
}

bool CFolder::Identity(CFileId& id) const {
  if (m_hFolder)
    return HandleInfo(m_hFolder, id);
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  CFileCallScope unredirected;
  HANDLE h = INVALID_HANDLE_VALUE;
  if (m_bWide) {
    h = ::CreateFileW(m_wpath.c_str(), 0, share, nullptr, OPEN_EXISTING, flags, nullptr);
  } else {
    const std::string call = AnsiCallPath(m_apath);
    if (PathFits(call))
      h = ::CreateFileA(call.c_str(), 0, share, nullptr, OPEN_EXISTING, flags, nullptr);
  }
  ScopedHandle owned(h);
  return HandleInfo(owned.get(), id);
}

bool EntryIdAt(const CPlace& place, CFileId& id, bool& bLink) {
  bLink = false;
  ScopedHandle h(OpenEntryItself(place));
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!HandleInfo(h.get(), id, &info))
    return false;
  bLink = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return true;
}

EEntryKind TargetKindA(const char* path) { return path ? EntryKindAt({nullptr, path}) : EEntryKind::kOther; }

bool FreeSpaceA(const char* folder, uint64_t& bytes) {
  if (!folder || !PathFits(folder))
    return false;
  ULARGE_INTEGER free = {};
  std::string dir = folder;
  if (dir.empty() || dir.back() != kPathSep)
    dir += kPathSep;
  CFileCallScope unredirected;
  const BOOL ok = Wide() || IsLongForm(folder) ? ::GetDiskFreeSpaceExW(LongPath(dir).c_str(), &free, nullptr, nullptr)
                                               : ::GetDiskFreeSpaceExA(dir.c_str(), &free, nullptr, nullptr);
  if (!ok)
    return false;
  bytes = free.QuadPart;
  return true;
}

int GetPlatformId() {
  OSVERSIONINFOA info = {};
  info.dwOSVersionInfoSize = sizeof(info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!::GetVersionExA(&info))
    return 0;
#pragma GCC diagnostic pop
  return static_cast<int>(info.dwPlatformId);
}

std::string PathFromAnsi(const char* ansi) {
  if (!ansi)
    return std::string();
  bool bAscii = true;
  for (const char* p = ansi; *p && bAscii; ++p)
    bAscii = static_cast<unsigned char>(*p) < 0x80;
  // In the 8-bit form an ANSI path stays as it is, unless it has the long form's prefix,
  // which there marks UTF-8.
  if (!Wide() && (!HasLongPrefix(ansi) || bAscii))
    return ansi;
  return FromWide(CP_UTF8, ToWide(CP_ACP, ansi));
}

std::string ShortPathOf(const char* path) {
  if (!path || !*path)
    return std::string();
  const std::wstring wide = Wide() ? LongPath(path) : ToWide(CP_ACP, AnsiCallPath(path));
  CFileCallScope unredirected;
  const DWORD need = ::GetShortPathNameW(wide.c_str(), nullptr, 0);
  if (need == 0)
    return std::string();
  std::wstring shortPath(need, L'\0');
  const DWORD got = ::GetShortPathNameW(wide.c_str(), shortPath.data(), need);
  if (got == 0 || got >= need)
    return std::string();
  shortPath.resize(got);
  if (shortPath == wide)
    return std::string();
  std::string out;
  if (!FromWideExact(Wide() ? CP_UTF8 : CP_ACP, shortPath, out))
    return std::string();
  return out;
}

bool PathToAnsi(const char* path, std::string& ansi) {
  ansi.clear();
  if (!path)
    return false;
  std::wstring wide;
  if (!Wide()) {
    if (!IsLongForm(path)) {
      ansi = path;
      return true;
    }
    // The long form names the path the system shows without its prefix.
    wide = Widen(path);
    if (wide.rfind(L"\\\\?\\UNC\\", 0) == 0)
      wide = L"\\\\" + wide.substr(8);
    else
      wide.erase(0, 4);
  } else {
    wide = Widen(path);
  }
  // A character with no form of its own is refused, never given a look-alike ("À" as "A"
  // or "à"), which would name another file.
  return FromWideExact(CP_ACP, wide, ansi);
}

} // namespace pf
