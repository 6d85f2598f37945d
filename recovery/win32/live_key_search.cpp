#include "recovery/win32/live_key_search.h"

#include <chrono>
#include <cstring>
#include <map>

#include "platform/platform.h"
#include "platform/win32/scoped.h"
#include "recovery/crypto.h"
#include "recovery/key_files.h"
#include "recovery/key_search.h"
#include "recovery/win32/process_memory.h"

namespace sk::recovery {

namespace {

constexpr std::size_t kChunkBytes = 1u << 20;
// An encrypted file's start: "WANACRY!", the wrapped key's length, the wrapped key.
constexpr std::size_t kEncryptedHead = 8 + 4 + kModulusBytes;
// How many entries of a folder are looked at for an encrypted file to try a key on.
constexpr int kFolderEntriesTried = 4096;

std::wstring FolderOf(const std::wstring& pathW) {
  const std::size_t slash = pathW.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : pathW.substr(0, slash + 1);
}

std::wstring FromAnsi(const std::string& textA) {
  if (textA.empty())
    return {};
  const int n = ::MultiByteToWideChar(CP_ACP, 0, textA.data(), static_cast<int>(textA.size()), nullptr, 0);
  std::wstring out(n > 0 ? static_cast<std::size_t>(n) : 0, L'\0');
  if (n > 0)
    ::MultiByteToWideChar(CP_ACP, 0, textA.data(), static_cast<int>(textA.size()), out.data(), n);
  return out;
}

std::wstring Upper(std::wstring text) {
  if (!text.empty())
    ::CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// An existing file opened to read as itself: a link in its place is not followed.
pf::ScopedFile OpenToRead(const std::wstring& pathW) {
  return pf::ScopedFile(::CreateFileW(pathW.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// Up to n bytes from the start of a regular file on disk; -1 when it is none or cannot be read.
long long ReadStart(HANDLE file, uint8_t* buffer, std::size_t n, uint64_t& size) {
  LARGE_INTEGER length{};
  if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileSizeEx(file, &length))
    return -1;
  size = static_cast<uint64_t>(length.QuadPart);
  DWORD got = 0;
  if (!::ReadFile(file, buffer, static_cast<DWORD>(n), &got, nullptr))
    return -1;
  return got;
}

// Whether the blob unwraps the wrapped AES key (CryptoAPI's byte order) of a file.
bool Unwraps(const std::vector<uint8_t>& blob, const uint8_t* wrappedLE) {
  std::unique_ptr<IKeyUnwrapper> unwrapper;
  if (OpenKeyUnwrapper(blob, &unwrapper) != 1)
    return false;
  uint8_t aesKey[kAesKeyBytes];
  const bool bOk = unwrapper->Unwrap(wrappedLE, kModulusBytes, aesKey) == 1;
  ::SecureZeroMemory(aesKey, sizeof(aesKey));
  return bOk;
}

#ifndef _WIN64
bool IsWow64Self() {
  using PfnIsWow64 = BOOL(WINAPI*)(HANDLE, BOOL*);
  const auto isWow64 = reinterpret_cast<PfnIsWow64>(
      reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "IsWow64Process")));
  BOOL b = FALSE;
  return isWow64 && isWow64(::GetCurrentProcess(), &b) && b;
}
#endif

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

std::string WalkPath(const std::wstring& pathW) {
  if (pathW.empty())
    return {};
  const UINT codePage = pf::PathsAreUtf8() ? CP_UTF8 : CP_ACP;
  const int n =
      ::WideCharToMultiByte(codePage, 0, pathW.data(), static_cast<int>(pathW.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0)
    ::WideCharToMultiByte(codePage, 0, pathW.data(), static_cast<int>(pathW.size()), out.data(), n, nullptr, nullptr);
  return out;
}

bool ReadPublicKeyFile(const std::wstring& folderW, CPublicKeyFile& out, bool* pWrongFormat) {
  if (pWrongFormat)
    *pWrongFormat = false;
  if (folderW.empty())
    return false;
  const std::wstring pathW = folderW + kPublicKeyNameW;
  pf::ScopedFile file = OpenToRead(pathW);
  if (!file)
    return false;
  uint8_t bytes[kPublicKeyBlobBytes + 1];
  uint64_t size = 0;
  const long long got = ReadStart(file.get(), bytes, sizeof(bytes), size);
  CRsaPublicKey key;
  if (got < 0 || size != kPublicKeyBlobBytes || ParsePublicKeyBlob(bytes, static_cast<std::size_t>(got), &key) != 1) {
    if (pWrongFormat)
      *pWrongFormat = true;
    return false;
  }
  out.pathW = pathW;
  out.key = key;
  return true;
}

std::vector<std::wstring> WormFolders() {
  std::vector<std::wstring> folders;
  const bool bTwoViews =
#ifdef _WIN64
      true;
#else
      IsWow64Self();
#endif
  std::vector<REGSAM> views;
  if (bTwoViews)
    views = {KEY_WOW64_32KEY, KEY_WOW64_64KEY};
  else
    views = {0};
  for (REGSAM view : views) {
    pf::ScopedKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\WanaCrypt0r", 0, KEY_QUERY_VALUE | view, key.put()) !=
        ERROR_SUCCESS)
      continue;
    DWORD type = 0;
    wchar_t data[1024] = {};
    DWORD cb = sizeof(data) - sizeof(wchar_t);
    if (::RegQueryValueExW(key.get(), L"wd", nullptr, &type, reinterpret_cast<BYTE*>(data), &cb) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
      continue;
    std::wstring folderW(data, cb / sizeof(wchar_t));
    while (!folderW.empty() && folderW.back() == L'\0')
      folderW.pop_back();
    if (folderW.empty())
      continue;
    if (folderW.back() != L'\\')
      folderW += L'\\';
    bool bKnown = false;
    for (const std::wstring& known : folders)
      bKnown = bKnown || Upper(known) == Upper(folderW);
    if (!bKnown)
      folders.push_back(folderW);
  }
  return folders;
}

CKeyWriteResult WriteRecoveredKey(const std::wstring& pkyPathW, const std::vector<uint8_t>& blob) {
  CKeyWriteResult result;
  const std::wstring folderW = FolderOf(pkyPathW);
  pf::CFolder folder;
  if (!folder.Open(WalkPath(folderW).c_str())) {
    result.sysError = pf::LastError();
    return result;
  }
  CWrittenKey written;
  if (WritePrivateKeyBeside(folder, blob, &written, nullptr) != 1) {
    result.sysError = pf::LastError();
    if (result.sysError == 0)
      result.sysError = ERROR_FILE_EXISTS;
    return result;
  }
  result.bWritten = true;
  result.pathW = folderW + std::wstring(written.name.begin(), written.name.end());
  return result;
}

EKeyCheck CheckKeyOnFolder(const std::wstring& folderW, const std::vector<uint8_t>& blob, std::wstring& checkedW) {
  if (folderW.empty())
    return EKeyCheck::kNoEncryptedFile;
  WIN32_FIND_DATAW found{};
  pf::ScopedFind find(::FindFirstFileW((folderW + L"*").c_str(), &found));
  if (!find)
    return EKeyCheck::kNoEncryptedFile;
  int entries = 0;
  do {
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
      continue;
    if (found.nFileSizeHigh == 0 && found.nFileSizeLow < kEncryptedHead)
      continue;
    const std::wstring pathW = folderW + found.cFileName;
    pf::ScopedFile file = OpenToRead(pathW);
    if (!file)
      continue;
    uint8_t head[kEncryptedHead];
    uint64_t size = 0;
    if (ReadStart(file.get(), head, sizeof(head), size) != static_cast<long long>(sizeof(head)))
      continue;
    if (std::memcmp(head, "WANACRY!", 8) != 0 || head[8] != 0 || head[9] != 1 || head[10] != 0 || head[11] != 0)
      continue;
    checkedW = pathW;
    return Unwraps(blob, head + 12) ? EKeyCheck::kUnwrapped : EKeyCheck::kNotUnwrapped;
  } while (++entries < kFolderEntriesTried && ::FindNextFileW(find.get(), &found));
  return EKeyCheck::kNoEncryptedFile;
}

std::vector<CKeySearchEvent> CLiveKeySearch::Run(const std::vector<CSearchTarget>& named,
                                                 const std::vector<CSearchTarget>& all) {
  // Every process once, by id: the named first, then the rest of the table.
  std::map<DWORD, bool> seen; // id -> named
  std::vector<CSearchTarget> order;
  for (const CSearchTarget& t : named)
    if (seen.emplace(t.dwPid, true).second)
      order.push_back(t);
  for (const CSearchTarget& t : all)
    if (seen.emplace(t.dwPid, false).second)
      order.push_back(t);

  struct COpened {
    CCandidate candidate;
    pf::ScopedHandle process;
    int32_t openError;
    bool bNamed;
  };
  std::vector<COpened> opened;
  for (const CSearchTarget& t : order) {
    COpened o{{t.dwPid, t.imagePathA, {}, {}}, pf::ScopedHandle(), 0, seen[t.dwPid]};
    o.process.reset(m_open ? m_open(t.dwPid) : ::OpenProcess(kSearchAccess, FALSE, t.dwPid));
    if (!o.process)
      o.openError = static_cast<int32_t>(::GetLastError());
    CProcessParameters params;
    if (o.process && ReadProcessParameters(o.process.get(), params)) {
      o.candidate.currentFolderW = params.currentFolderW;
      o.candidate.imageFolderW = FolderOf(params.imagePathW);
    }
    if (o.candidate.imageFolderW.empty())
      o.candidate.imageFolderW = FolderOf(FromAnsi(t.imagePathA));
    opened.push_back(std::move(o));
  }

  // The public keys: one per folder that holds a readable one, each modulus once.
  std::map<std::wstring, bool> folderHasPky; // upper-cased folder -> a 00000000.pky is there
  std::vector<CPublicKeyFile> keys;
  auto lookAt = [&](const std::wstring& folderW) {
    if (folderW.empty())
      return false;
    const std::wstring upper = Upper(folderW);
    const auto known = folderHasPky.find(upper);
    if (known != folderHasPky.end())
      return known->second;
    CPublicKeyFile file;
    bool bWrongFormat = false;
    const bool bRead = ReadPublicKeyFile(folderW, file, &bWrongFormat);
    folderHasPky[upper] = bRead || bWrongFormat;
    if (bRead) {
      bool bDuplicate = false;
      for (const CPublicKeyFile& k : keys)
        bDuplicate = bDuplicate || k.key.modulusLE == file.key.modulusLE;
      if (!bDuplicate)
        keys.push_back(file);
    }
    return bRead || bWrongFormat;
  };
  for (const std::wstring& folderW : WormFolders())
    lookAt(folderW);
  for (COpened& o : opened) {
    const bool bImage = lookAt(o.candidate.imageFolderW);
    const bool bCurrent = lookAt(o.candidate.currentFolderW);
    o.bNamed = o.bNamed || bImage || bCurrent;
  }

  // Searched for again at every run, also when an earlier one found it: the key file beside
  // it may have been taken away since, and every run tells what it found.
  std::vector<CPublicKeyFile> wanted = keys;

  std::vector<CKeySearchEvent> events;
  for (COpened& o : opened) {
    if (!o.bNamed)
      continue;
    const auto start = std::chrono::steady_clock::now();
    CKeySearchEvent event;
    event.pid = o.candidate.dwPid;
    event.image = pf::PathFromAnsi(o.candidate.imagePathA.c_str());
    if (wanted.empty()) {
      event.eResult = EKeySearchResult::kNoPublicKey;
      events.push_back(event);
      continue;
    }
    // Reported with the key of its own folder where there is one.
    event.publicKey = WalkPath(wanted.front().pathW);
    for (const CPublicKeyFile& k : wanted)
      if (Upper(FolderOf(k.pathW)) == Upper(o.candidate.imageFolderW) ||
          Upper(FolderOf(k.pathW)) == Upper(o.candidate.currentFolderW))
        event.publicKey = WalkPath(k.pathW);
    if (!o.process) {
      event.eResult = EKeySearchResult::kNoAccess;
      event.sysError = o.openError;
      event.seconds = SecondsSince(start);
      events.push_back(event);
      continue;
    }
    std::vector<CRsaPublicKey> moduli;
    for (const CPublicKeyFile& k : wanted)
      moduli.push_back(k.key);
    const CFactorSearch search(moduli);
    std::vector<SFactorHit> hits;
    std::vector<uint8_t> blob;
    std::size_t nKey = 0;
    CMemoryWalkStats stats;
    WalkReadableMemory(
        o.process.get(), kChunkBytes, kSearchOverlap,
        [&](const uint8_t* data, std::size_t size, uint64_t address) {
          hits.clear();
          if (search.Search(data, size, address, &hits) == 0)
            return true;
          for (const SFactorHit& hit : hits) {
            if (BuildPrivateKeyBlob(moduli[hit.nKey], hit.primeLE.data(), &blob) == 1) {
              nKey = hit.nKey;
              return false;
            }
          }
          return true;
        },
        stats);
    event.nBytesSearched = stats.nBytes;
    if (blob.empty()) {
      event.eResult = EKeySearchResult::kNotFound;
      event.seconds = SecondsSince(start);
      events.push_back(event);
      continue;
    }
    // Written before anything else is done: the process may not live much longer.
    const CPublicKeyFile& matched = wanted[nKey];
    const CKeyWriteResult written = WriteRecoveredKey(matched.pathW, blob);
    event.eResult = EKeySearchResult::kRecovered;
    event.publicKey = WalkPath(matched.pathW);
    event.privateKey = written.bWritten ? WalkPath(written.pathW) : std::string();
    event.sysError = written.bWritten ? 0 : written.sysError;
    std::wstring checkedW;
    event.eCheck = CheckKeyOnFolder(FolderOf(matched.pathW), blob, checkedW);
    if (event.eCheck == EKeyCheck::kNoEncryptedFile && !o.candidate.currentFolderW.empty() &&
        Upper(o.candidate.currentFolderW) != Upper(FolderOf(matched.pathW)))
      event.eCheck = CheckKeyOnFolder(o.candidate.currentFolderW, blob, checkedW);
    event.checkedFile = WalkPath(checkedW);
    ::SecureZeroMemory(blob.data(), blob.size());
    event.seconds = SecondsSince(start);
    events.push_back(event);
    // The other keys are still looked for in the processes that follow.
    std::vector<CPublicKeyFile> rest;
    for (std::size_t i = 0; i < wanted.size(); ++i)
      if (i != nKey)
        rest.push_back(wanted[i]);
    wanted.swap(rest);
    if (wanted.empty())
      break;
  }
  return events;
}

} // namespace sk::recovery
