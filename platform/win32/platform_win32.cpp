#include <windows.h>

#include <cstring>

#include "platform/platform.h"
#include "platform/win32/scoped.h"

namespace pf {
namespace {

bool PathFits(const char* path) { return path && std::strlen(path) <= kMaxPathChars; }

void CopyEntry(const WIN32_FIND_DATAA& data, FindEntry& entry) {
  entry.dwAttributes = data.dwFileAttributes;
  std::memcpy(entry.szName, data.cFileName, sizeof(entry.szName));
  entry.szName[sizeof(entry.szName) - 1] = '\0';
}

}  // namespace

bool CFind::First(const char* pattern, FindEntry& entry) {
  Close();
  if (!PathFits(pattern)) return false;
  WIN32_FIND_DATAA data;
  HANDLE h = ::FindFirstFileA(pattern, &data);
  if (h == INVALID_HANDLE_VALUE) return false;
  m_pHandle = h;
  CopyEntry(data, entry);
  return true;
}

bool CFind::Next(FindEntry& entry) {
  if (!m_pHandle) return false;
  WIN32_FIND_DATAA data;
  if (!::FindNextFileA(m_pHandle, &data)) return false;
  CopyEntry(data, entry);
  return true;
}

void CFind::Close() {
  if (m_pHandle) ::FindClose(m_pHandle);
  m_pHandle = nullptr;
}

bool EntryExists(const char* path) {
  if (!PathFits(path)) return false;
  WIN32_FIND_DATAA data;
  ScopedFind find(::FindFirstFileA(path, &data));
  return find.valid();
}

bool DeleteFileA(const char* path) { return PathFits(path) && ::DeleteFileA(path); }

uint32_t GetFileAttributesA(const char* path) {
  return PathFits(path) ? ::GetFileAttributesA(path) : kInvalidAttributes;
}

bool SetFileAttributesA(const char* path, uint32_t attributes) {
  return PathFits(path) && ::SetFileAttributesA(path, attributes);
}

bool MoveFileA(const char* from, const char* to) {
  return PathFits(from) && PathFits(to) && ::MoveFileA(from, to);
}

bool CopyFileA(const char* from, const char* to, bool failIfExists) {
  return PathFits(from) && PathFits(to) && ::CopyFileA(from, to, failIfExists ? TRUE : FALSE);
}

bool CreateDirectoryA(const char* path) { return PathFits(path) && ::CreateDirectoryA(path, nullptr); }

bool MoveFileDelayUntilRebootA(const char* from, const char* to) {
  if (!PathFits(from) || (to && !PathFits(to))) return false;
  return ::MoveFileExA(from, to, MOVEFILE_DELAY_UNTIL_REBOOT);
}

unsigned GetDriveTypeA(const char* root) { return ::GetDriveTypeA(root); }

unsigned GetWindowsDirectoryA(char* buf, unsigned size) {
  unsigned n = ::GetWindowsDirectoryA(buf, size);
  return n < size ? n : 0;
}

bool CStream::Open(const char* path, EMode mode) {
  Close();
  if (!PathFits(path)) return false;
  DWORD access = GENERIC_READ;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;  // what the C runtime's streams share
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case EMode::kRead: break;
    case EMode::kReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    case EMode::kWriteExisting: access = GENERIC_WRITE; break;
    case EMode::kWriteCreate: access = GENERIC_WRITE; disposition = CREATE_ALWAYS; break;
  }
  HANDLE h = ::CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  m_hFile = reinterpret_cast<intptr_t>(h);
  return true;
}

std::size_t CStream::ReadAt(uint64_t offset, void* buffer, std::size_t n) {
  if (!IsOpen() || n == 0) return 0;
  OVERLAPPED ov = {};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!::ReadFile(reinterpret_cast<HANDLE>(m_hFile), buffer, static_cast<DWORD>(n), &got, &ov)) return 0;
  return got;
}

bool CStream::Write(const void* data, std::size_t n) {
  DWORD written = 0;
  return IsOpen() && ::WriteFile(reinterpret_cast<HANDLE>(m_hFile), data, static_cast<DWORD>(n), &written, nullptr) &&
         written == n;
}

bool CStream::SeekToEnd() {
  LARGE_INTEGER zero = {};
  return IsOpen() && ::SetFilePointerEx(reinterpret_cast<HANDLE>(m_hFile), zero, nullptr, FILE_END);
}

void CStream::Close() {
  if (IsOpen()) ::CloseHandle(reinterpret_cast<HANDLE>(m_hFile));
  m_hFile = kInvalid;
}

int GetPlatformId() {
  OSVERSIONINFOA info = {};
  info.dwOSVersionInfoSize = sizeof(info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!::GetVersionExA(&info)) return 0;
#pragma GCC diagnostic pop
  return static_cast<int>(info.dwPlatformId);
}

}  // namespace pf
