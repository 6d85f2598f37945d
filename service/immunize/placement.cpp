#include "service/immunize/placement.h"

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/win32/scoped.h"

namespace {

// Opens a service by name for `access`; false with the system's error when the manager or
// the service cannot be opened (ERROR_SERVICE_DOES_NOT_EXIST when there is none). The
// manager's handle may close at once: the service's handle stays valid without it.
bool OpenNamedService(LPCWSTR pszName, DWORD access, pf::ScopedService& svc, DWORD& error) {
  pf::ScopedService scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!scm) {
    error = ::GetLastError();
    return false;
  }
  svc.reset(::OpenServiceW(scm.get(), pszName, access));
  if (!svc) {
    error = ::GetLastError();
    return false;
  }
  return true;
}

constexpr DWORD kCompareChunk = 64 * 1024;
constexpr DWORD kPollMs = 50;

pf::ScopedFile OpenForReading(const std::wstring& path) {
  return pf::ScopedFile(::CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  if (!::GetFileInformationByHandle(a, &ia) || !::GetFileInformationByHandle(b, &ib))
    return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

bool ReadFull(HANDLE file, BYTE* buffer, DWORD cb, DWORD& cbRead) {
  cbRead = 0;
  while (cbRead < cb) {
    DWORD n = 0;
    if (!::ReadFile(file, buffer + cbRead, cb - cbRead, &n, nullptr))
      return false;
    if (n == 0)
      break;
    cbRead += n;
  }
  return true;
}

// True when both files hold the same bytes; false also when either cannot be read.
bool SameBytes(HANDLE a, HANDLE b) {
  LARGE_INTEGER sizeA{}, sizeB{};
  if (!::GetFileSizeEx(a, &sizeA) || !::GetFileSizeEx(b, &sizeB) || sizeA.QuadPart != sizeB.QuadPart)
    return false;
  std::vector<BYTE> bufferA(kCompareChunk), bufferB(kCompareChunk);
  for (;;) {
    DWORD nA = 0, nB = 0;
    if (!ReadFull(a, bufferA.data(), kCompareChunk, nA) || !ReadFull(b, bufferB.data(), kCompareChunk, nB))
      return false;
    if (nA != nB || std::memcmp(bufferA.data(), bufferB.data(), nA) != 0)
      return false;
    if (nA < kCompareChunk)
      return true;
  }
}

} // namespace

std::wstring FolderOfW(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

bool ModulePathW(HMODULE module, DWORD cchLimit, std::wstring& path, DWORD& error) {
  // One character more than the limit: a path that fills it was cut (the system then
  // returns the buffer's size, on older systems without the terminating null).
  std::vector<WCHAR> buffer(static_cast<std::size_t>(cchLimit) + 1, L'\0');
  const DWORD n = ::GetModuleFileNameW(module, buffer.data(), cchLimit + 1);
  if (n == 0) {
    error = ::GetLastError();
    return false;
  }
  if (n > cchLimit) {
    error = ERROR_INSUFFICIENT_BUFFER;
    return false;
  }
  path.assign(buffer.data(), n);
  error = ERROR_SUCCESS;
  return true;
}

std::wstring ProgramFilesFolderW() {
  WCHAR folder[MAX_PATH] = {};
  if (SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, folder)) && folder[0])
    return folder;
  // The machine's own record, which only administrators can change (the environment
  // variable of the same name is the user's to set). Read in this build's registry view,
  // so a 32-bit build on 64-bit Windows gets the 32-bit folder.
  DWORD cb = sizeof(folder) - sizeof(WCHAR);
  DWORD type = 0;
  pf::ScopedKey key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0, KEY_QUERY_VALUE,
                      key.put()) != ERROR_SUCCESS)
    return {};
  std::fill(std::begin(folder), std::end(folder), L'\0');
  if (::RegQueryValueExW(key.get(), L"ProgramFilesDir", nullptr, &type, reinterpret_cast<BYTE*>(folder), &cb) !=
          ERROR_SUCCESS ||
      type != REG_SZ)
    return {};
  return folder;
}

std::wstring OtherProgramFilesFolderW() {
  WCHAR folder[MAX_PATH] = {};
#ifdef _WIN64
  if (SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILESX86, nullptr, SHGFP_TYPE_CURRENT, folder)) &&
      folder[0]) {
    const std::wstring other = folder;
    return ::_wcsicmp(other.c_str(), ProgramFilesFolderW().c_str()) == 0 ? std::wstring() : other;
  }
  return {};
#else
  // Only administrators can change the machine's record; the environment's ProgramW6432 is
  // the user's. In the 64-bit view ProgramFilesDir is the 64-bit folder (ProgramW6432Dir
  // names it too, where the system has that value); on 32-bit Windows the view is the only
  // one and names this build's own folder.
  pf::ScopedKey key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS)
    return {};
  bool bFound = false;
  for (const wchar_t* value : {L"ProgramW6432Dir", L"ProgramFilesDir"}) {
    DWORD cb = sizeof(folder) - sizeof(WCHAR);
    DWORD type = 0;
    std::fill(std::begin(folder), std::end(folder), L'\0');
    if (::RegQueryValueExW(key.get(), value, nullptr, &type, reinterpret_cast<BYTE*>(folder), &cb) == ERROR_SUCCESS &&
        type == REG_SZ && folder[0]) {
      bFound = true;
      break;
    }
  }
  if (!bFound)
    return {};
  const std::wstring other = folder;
  return ::_wcsicmp(other.c_str(), ProgramFilesFolderW().c_str()) == 0 ? std::wstring() : other;
#endif
}

bool IsServiceMarkedForDeleteW(LPCWSTR pszName) {
  pf::ScopedService svc;
  DWORD error = 0;
  if (!OpenNamedService(pszName, SERVICE_CHANGE_CONFIG, svc, error))
    return false;
  // A change that changes nothing: refused only for a service that is marked for deletion.
  if (::ChangeServiceConfigW(svc.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr))
    return false;
  return ::GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE;
}

bool QueryServiceStateW(LPCWSTR pszName, CServiceState& state, DWORD& error) {
  state = CServiceState{};
  pf::ScopedService svc;
  if (!OpenNamedService(pszName, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG, svc, error))
    return error == ERROR_SERVICE_DOES_NOT_EXIST;
  state.bExists = true;
  SERVICE_STATUS_PROCESS status{};
  DWORD cb = 0;
  if (!::QueryServiceStatusEx(svc.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status),
                              &cb)) {
    error = ::GetLastError();
    return false;
  }
  state.dwState = status.dwCurrentState;
  state.dwProcessId = status.dwProcessId;
  state.dwWin32ExitCode = status.dwWin32ExitCode;
  state.dwServiceSpecificExitCode = status.dwServiceSpecificExitCode;
  DWORD cbNeeded = 0;
  if (!::QueryServiceConfigW(svc.get(), nullptr, 0, &cbNeeded) && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    std::vector<BYTE> buffer(cbNeeded);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (::QueryServiceConfigW(svc.get(), config, cbNeeded, &cbNeeded) && config->lpBinaryPathName)
      state.commandLine = config->lpBinaryPathName;
  }
  error = ERROR_SUCCESS;
  return true;
}

bool StopServiceAndWaitW(LPCWSTR pszName, DWORD timeoutMs, DWORD& error) {
  pf::ScopedService svc;
  if (!OpenNamedService(pszName, SERVICE_STOP | SERVICE_QUERY_STATUS, svc, error))
    return error == ERROR_SERVICE_DOES_NOT_EXIST;
  SERVICE_STATUS_PROCESS status{};
  DWORD cb = 0;
  if (!::QueryServiceStatusEx(svc.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status),
                              &cb)) {
    error = ::GetLastError();
    return false;
  }
  // A service still starting accepts no stop yet: the request is made again until it is
  // taken. The process may outlive its stopped report by a moment; its executable is free
  // only once it has ended.
  DWORD processId = status.dwProcessId;
  pf::ScopedHandle process(processId ? ::OpenProcess(SYNCHRONIZE, FALSE, processId) : nullptr);
  bool bStopSent = false;
  const DWORD start = ::GetTickCount();
  for (;;) {
    if (status.dwCurrentState != SERVICE_STOPPED && !process && status.dwProcessId) {
      processId = status.dwProcessId;
      process.reset(::OpenProcess(SYNCHRONIZE, FALSE, processId));
    }
    if (!bStopSent && (status.dwCurrentState == SERVICE_RUNNING || status.dwCurrentState == SERVICE_PAUSED)) {
      SERVICE_STATUS plain{};
      if (::ControlService(svc.get(), SERVICE_CONTROL_STOP, &plain)) {
        bStopSent = true;
      } else {
        const DWORD stopError = ::GetLastError();
        if (stopError != ERROR_SERVICE_NOT_ACTIVE && stopError != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) {
          error = stopError;
          return false;
        }
      }
    }
    const bool bStopped = status.dwCurrentState == SERVICE_STOPPED;
    const bool bEnded = !process || ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
    if (bStopped && bEnded)
      break;
    if (::GetTickCount() - start >= timeoutMs) {
      error = ERROR_SERVICE_REQUEST_TIMEOUT;
      return false;
    }
    ::Sleep(kPollMs);
    if (!::QueryServiceStatusEx(svc.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status),
                                &cb)) {
      error = ::GetLastError();
      return false;
    }
  }
  error = ERROR_SUCCESS;
  return true;
}

bool StartServiceByNameW(LPCWSTR pszName) {
  pf::ScopedService scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  pf::ScopedService svc(scm ? ::OpenServiceW(scm.get(), pszName, SERVICE_START) : nullptr);
  return svc && ::StartServiceW(svc.get(), 0, nullptr);
}

namespace {

// The owner and access list of a file or folder as SDDL text; empty when they cannot be read.
std::wstring SecurityText(HANDLE h) {
  PSECURITY_DESCRIPTOR pSd = nullptr;
  if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        nullptr, nullptr, &pSd) != ERROR_SUCCESS)
    return {};
  pf::ScopedLocal sd(pSd);
  LPWSTR pszText = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          pSd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &pszText, nullptr))
    return {};
  pf::ScopedLocal text(pszText);
  return pszText;
}

bool IsLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

PFN_SET_SECURITY_INFO g_pfnSetSecurityInfo = ::SetSecurityInfo;

} // namespace

void SetFolderSecuritySetter(PFN_SET_SECURITY_INFO pfn) { g_pfnSetSecurityInfo = pfn ? pfn : ::SetSecurityInfo; }

EPlaceResult PrepareInstallFolderW(const std::wstring& folder, DWORD& error, bool* reset) {
  if (reset)
    *reset = false;
  // The Windows 95 family keeps no access lists on files: the folder is only made there.
  if (::GetVersion() & 0x80000000u) {
    if (::CreateDirectoryW(folder.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS) {
      const DWORD attributes = ::GetFileAttributesW(folder.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = ERROR_SUCCESS;
        return EPlaceResult::kPlaced;
      }
      error = ERROR_ALREADY_EXISTS;
    } else {
      error = ::GetLastError();
    }
    return EPlaceResult::kFailed;
  }
  PSECURITY_DESCRIPTOR pSd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kInstallFolderSecurity, SDDL_REVISION_1, &pSd, nullptr)) {
    error = ::GetLastError();
    return EPlaceResult::kFailed;
  }
  pf::ScopedLocal sd(pSd);
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof(sa);
  sa.lpSecurityDescriptor = pSd;
  const bool bMade = ::CreateDirectoryW(folder.c_str(), &sa) != 0;
  const DWORD dirError = bMade ? ERROR_SUCCESS : ::GetLastError();
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if ((!bMade && dirError != ERROR_ALREADY_EXISTS) || attributes == INVALID_FILE_ATTRIBUTES ||
      !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = bMade ? ERROR_DIRECTORY : dirError;
    return EPlaceResult::kFailed;
  }
  if (IsLink(attributes)) {
    error = ERROR_CANT_ACCESS_FILE;
    return EPlaceResult::kFolderIsLink;
  }
  // The folder itself, never what a link there would lead to; checked again through the
  // handle, in case it was swapped for a link after the look above.
  pf::ScopedFile dir(::CreateFileW(folder.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!dir) {
    error = ::GetLastError();
    return EPlaceResult::kFailed;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(dir.get(), &info)) {
    error = ::GetLastError();
    return EPlaceResult::kFailed;
  }
  if (IsLink(info.dwFileAttributes) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = ERROR_CANT_ACCESS_FILE;
    return EPlaceResult::kFolderIsLink;
  }
  const std::wstring before = SecurityText(dir.get());
  BOOL bPresent = FALSE, bDefaulted = FALSE;
  PACL pDacl = nullptr;
  PSID pOwner = nullptr;
  if (!::GetSecurityDescriptorDacl(pSd, &bPresent, &pDacl, &bDefaulted) ||
      !::GetSecurityDescriptorOwner(pSd, &pOwner, &bDefaulted)) {
    error = ::GetLastError();
    return EPlaceResult::kFailed;
  }
  // Also on a folder just made with it: the same call for both, so what the folder ends up
  // with never depends on who made it.
  const DWORD setError =
      g_pfnSetSecurityInfo(dir.get(), SE_FILE_OBJECT,
                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                           pOwner, nullptr, pDacl, nullptr);
  if (setError != ERROR_SUCCESS) {
    error = setError;
    return EPlaceResult::kFailed;
  }
  if (reset)
    *reset = !bMade && before != SecurityText(dir.get());
  error = ERROR_SUCCESS;
  return EPlaceResult::kPlaced;
}

EPlaceResult PlaceImageW(const std::wstring& source, const std::wstring& target, DWORD& error, bool* folderReset) {
  if (folderReset)
    *folderReset = false;
  // Not shared for writing: the bytes compared below are the bytes copied.
  pf::ScopedFile in(::CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!in) {
    error = ::GetLastError();
    return EPlaceResult::kFailed;
  }
  const std::wstring folder = FolderOfW(target);
  if (folder.empty()) {
    error = ERROR_BAD_PATHNAME;
    return EPlaceResult::kFailed;
  }
  const EPlaceResult prepared = PrepareInstallFolderW(folder, error, folderReset);
  if (prepared != EPlaceResult::kPlaced)
    return prepared;
  {
    const DWORD targetAttributes = ::GetFileAttributesW(target.c_str());
    pf::ScopedFile existing(targetAttributes != INVALID_FILE_ATTRIBUTES && !IsLink(targetAttributes)
                                ? OpenForReading(target).release()
                                : INVALID_HANDLE_VALUE);
    // Installing from the installed copy itself (or an equal one) leaves it as it is.
    if (existing && (SameFile(in.get(), existing.get()) || SameBytes(in.get(), existing.get()))) {
      error = ERROR_SUCCESS;
      return EPlaceResult::kAlreadyInPlace;
    }
  }
  LARGE_INTEGER zero{};
  if (!::SetFilePointerEx(in.get(), zero, nullptr, FILE_BEGIN)) {
    error = ::GetLastError();
    return EPlaceResult::kFailed;
  }
  // Made new, never opened: a file or link someone put there under that name is not used.
  std::wstring temp;
  pf::ScopedFile out;
  for (DWORD attempt = 0; attempt < 100 && !out; ++attempt) {
    WCHAR name[32];
    ::wsprintfW(
        name, L"\\skp%04lX.tmp",
        static_cast<unsigned long>((::GetTickCount() ^ (::GetCurrentProcessId() << 4) ^ (attempt * 7919)) & 0xFFFF));
    temp = folder + name;
    out.reset(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out && ::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      error = ::GetLastError();
      return EPlaceResult::kFailed;
    }
  }
  if (!out) {
    error = ERROR_FILE_EXISTS;
    return EPlaceResult::kFailed;
  }
  const auto fail = [&](DWORD why) {
    out.reset();
    ::DeleteFileW(temp.c_str());
    error = why;
    return EPlaceResult::kFailed;
  };
  std::vector<BYTE> buffer(kCompareChunk);
  for (;;) {
    DWORD n = 0, written = 0;
    if (!ReadFull(in.get(), buffer.data(), kCompareChunk, n))
      return fail(::GetLastError());
    if (n && (!::WriteFile(out.get(), buffer.data(), n, &written, nullptr) || written != n))
      return fail(written != n ? ERROR_WRITE_FAULT : ::GetLastError());
    if (n < kCompareChunk)
      break;
  }
  if (!::FlushFileBuffers(out.get()))
    return fail(::GetLastError());
  out.reset();
  in.reset();
  const DWORD targetAttributes = ::GetFileAttributesW(target.c_str());
  if (targetAttributes != INVALID_FILE_ATTRIBUTES && (targetAttributes & FILE_ATTRIBUTE_READONLY))
    ::SetFileAttributesW(target.c_str(), targetAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  if (!::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail(::GetLastError());
  error = ERROR_SUCCESS;
  return EPlaceResult::kPlaced;
}

ERemoveResult RemovePlacedImageW(const std::wstring& target, DWORD& error) {
  error = ERROR_SUCCESS;
  ERemoveResult result = ERemoveResult::kAbsent;
  // Through a link the deletion would reach a file elsewhere.
  const DWORD folderAttributes = ::GetFileAttributesW(FolderOfW(target).c_str());
  if (folderAttributes != INVALID_FILE_ATTRIBUTES && IsLink(folderAttributes)) {
    error = ERROR_CANT_ACCESS_FILE;
    return ERemoveResult::kFailed;
  }
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_READONLY)
      ::SetFileAttributesW(target.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    if (::DeleteFileW(target.c_str())) {
      result = ERemoveResult::kRemoved;
    } else {
      const DWORD deleteError = ::GetLastError();
      // In use (the running copy itself): the system removes it while it restarts.
      if (::MoveFileExW(target.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
        result = ERemoveResult::kScheduled;
      } else {
        error = deleteError;
        return ERemoveResult::kFailed;
      }
    }
  }
  const std::wstring folder = FolderOfW(target);
  if (!folder.empty() && !::RemoveDirectoryW(folder.c_str()) && result == ERemoveResult::kScheduled)
    ::MoveFileExW(folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT); // after the file, in that order
  return result;
}

bool QuotedCommandLineW(const std::wstring& commandLine, const std::wstring& image, std::wstring& quoted) {
  if (commandLine.empty() || commandLine[0] == L'"')
    return false;
  std::size_t end = std::wstring::npos;
  const auto endsThere = [&](std::size_t at) { return at == commandLine.size() || commandLine[at] == L' '; };
  if (!image.empty() && commandLine.size() >= image.size() &&
      ::_wcsnicmp(commandLine.c_str(), image.c_str(), image.size()) == 0 && endsThere(image.size())) {
    end = image.size();
  } else {
    for (std::size_t at = 0; at + 4 <= commandLine.size(); ++at) {
      if (::_wcsnicmp(commandLine.c_str() + at, L".exe", 4) == 0 && endsThere(at + 4)) {
        end = at + 4;
        break;
      }
    }
    if (end == std::wstring::npos)
      end = std::min(commandLine.find(L' '), commandLine.size());
  }
  quoted = L"\"" + commandLine.substr(0, end) + L"\"" + commandLine.substr(end);
  return true;
}

EQuoteResult QuoteServiceImagePathW(LPCWSTR pszName, const std::wstring& image, std::wstring& before,
                                    std::wstring& after, DWORD& error) {
  before.clear();
  after.clear();
  pf::ScopedService svc;
  if (!OpenNamedService(pszName, SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG, svc, error))
    return EQuoteResult::kFailed;
  DWORD cbNeeded = 0;
  if (::QueryServiceConfigW(svc.get(), nullptr, 0, &cbNeeded) || ::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    error = ::GetLastError();
    return EQuoteResult::kFailed;
  }
  std::vector<BYTE> buffer(cbNeeded);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!::QueryServiceConfigW(svc.get(), config, cbNeeded, &cbNeeded)) {
    error = ::GetLastError();
    return EQuoteResult::kFailed;
  }
  before = config->lpBinaryPathName ? config->lpBinaryPathName : L"";
  if (!QuotedCommandLineW(before, image, after)) {
    after = before;
    error = ERROR_SUCCESS;
    return EQuoteResult::kQuoted;
  }
  if (!::ChangeServiceConfigW(svc.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, after.c_str(),
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
    error = ::GetLastError();
    return EQuoteResult::kFailed;
  }
  error = ERROR_SUCCESS;
  return EQuoteResult::kRewritten;
}

void QuoteOwnImagePathW(LPCWSTR pszName) {
  WCHAR szImage[MAX_PATH + 1] = {};
  const DWORD n = ::GetModuleFileNameW(nullptr, szImage, MAX_PATH + 1);
  const std::wstring image = n > 0 && n <= MAX_PATH ? std::wstring(szImage, n) : std::wstring();
  std::wstring before, after;
  DWORD error = 0;
  const EQuoteResult result = QuoteServiceImagePathW(pszName, image, before, after, error);
  if (result == EQuoteResult::kQuoted)
    return;
  const std::wstring name = pszName;
  const std::wstring text =
      result == EQuoteResult::kRewritten
          ? name + L": its image path was not quoted (" + before + L"); rewritten as " + after + L".\n"
          : name + L": its image path could not be checked or quoted (" + before + L"; error " +
                std::to_wstring(error) + L").\n";
  ::OutputDebugStringW(text.c_str());
}
