#include "service/framework/placement.h"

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

EPlaceResult PlaceImageW(const std::wstring& source, const std::wstring& target, DWORD& error) {
  pf::ScopedFile in = OpenForReading(source);
  if (!in) {
    error = ::GetLastError();
    return EPlaceResult::kFailed;
  }
  {
    pf::ScopedFile existing = OpenForReading(target);
    // Installing from the installed copy itself (or an equal one) leaves it as it is.
    if (existing && (SameFile(in.get(), existing.get()) || SameBytes(in.get(), existing.get()))) {
      error = ERROR_SUCCESS;
      return EPlaceResult::kAlreadyInPlace;
    }
  }
  in.reset();
  const std::wstring folder = FolderOfW(target);
  if (folder.empty()) {
    error = ERROR_BAD_PATHNAME;
    return EPlaceResult::kFailed;
  }
  if (!::CreateDirectoryW(folder.c_str(), nullptr)) {
    const DWORD dirError = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (dirError != ERROR_ALREADY_EXISTS || attributes == INVALID_FILE_ATTRIBUTES ||
        !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      error = dirError;
      return EPlaceResult::kFailed;
    }
  }
  WCHAR temp[MAX_PATH] = {};
  if (folder.size() > MAX_PATH - 14 || !::GetTempFileNameW(folder.c_str(), L"skp", 0, temp)) {
    error = folder.size() > MAX_PATH - 14 ? ERROR_FILENAME_EXCED_RANGE : ::GetLastError();
    return EPlaceResult::kFailed;
  }
  const auto fail = [&](DWORD why) {
    ::SetFileAttributesW(temp, FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(temp);
    error = why;
    return EPlaceResult::kFailed;
  };
  if (!::CopyFileW(source.c_str(), temp, FALSE))
    return fail(::GetLastError());
  // A read-only source (a CD) would make a copy that the next update cannot replace.
  ::SetFileAttributesW(temp, FILE_ATTRIBUTE_NORMAL);
  {
    pf::ScopedFile written(
        ::CreateFileW(temp, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!written)
      return fail(::GetLastError());
    if (!::FlushFileBuffers(written.get()))
      return fail(::GetLastError());
  }
  const DWORD targetAttributes = ::GetFileAttributesW(target.c_str());
  if (targetAttributes != INVALID_FILE_ATTRIBUTES && (targetAttributes & FILE_ATTRIBUTE_READONLY))
    ::SetFileAttributesW(target.c_str(), targetAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  if (!::MoveFileExW(temp, target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail(::GetLastError());
  error = ERROR_SUCCESS;
  return EPlaceResult::kPlaced;
}

ERemoveResult RemovePlacedImageW(const std::wstring& target, DWORD& error) {
  error = ERROR_SUCCESS;
  ERemoveResult result = ERemoveResult::kAbsent;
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
