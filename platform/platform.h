// The thin layer through which the portable core reaches files, folders, drives and
// restart-time moves. Each operation forwards to the system call it is named after
// (Win32 on Windows, POSIX on Linux) and decides nothing of its own.
//
// Paths are 8-bit strings in the ANSI code page. Like the Win32 A functions, every
// operation refuses a path of more than kMaxPathChars characters instead of cutting it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pf {

constexpr std::size_t kMaxPathChars = 259;  // MAX_PATH less the terminating zero

// The folder separator that the walk puts between names.
#ifdef _WIN32
constexpr char kPathSep = '\\';
#else
constexpr char kPathSep = '/';
#endif

constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrSystem = 0x04;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrNormal = 0x80;
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;

// GetDriveTypeA results.
constexpr unsigned kDriveUnknown = 0;
constexpr unsigned kDriveNoRootDir = 1;
constexpr unsigned kDriveRemovable = 2;
constexpr unsigned kDriveFixed = 3;
constexpr unsigned kDriveRemote = 4;
constexpr unsigned kDriveCdrom = 5;
constexpr unsigned kDriveRamdisk = 6;

// One entry of a folder listing: attribute bits and the long name.
struct FindEntry {
  uint32_t dwAttributes = 0;
  char szName[260] = {};
};

// A folder listing (FindFirstFileA / FindNextFileA / FindClose). Closed by its destructor.
class CFind {
 public:
  CFind() = default;
  ~CFind() { Close(); }
  CFind(const CFind&) = delete;
  CFind& operator=(const CFind&) = delete;

  // Starts a listing for a pattern such as "C:\dir\*.*" and fills the first entry.
  bool First(const char* pattern, FindEntry& entry);
  bool Next(FindEntry& entry);
  void Close();

 private:
  void* m_pHandle = nullptr;  // the system's listing; owned
};

// True when an entry (file or folder) of exactly this name exists, tested the way
// FindFirstFileA(path) would.
bool EntryExists(const char* path);

bool DeleteFileA(const char* path);
uint32_t GetFileAttributesA(const char* path);
bool SetFileAttributesA(const char* path, uint32_t attributes);
bool MoveFileA(const char* from, const char* to);  // fails when `to` exists
bool CopyFileA(const char* from, const char* to, bool failIfExists);
bool CreateDirectoryA(const char* path);
// MoveFileExA(from, to or null, MOVEFILE_DELAY_UNTIL_REBOOT). False where the system has
// no restart-time moves (Linux) or refuses the request.
bool MoveFileDelayUntilRebootA(const char* from, const char* to);
unsigned GetDriveTypeA(const char* root);
// Copies the Windows folder into buf; returns its length, 0 where there is none.
unsigned GetWindowsDirectoryA(char* buf, unsigned size);

// A byte stream on one file with absolute positions. Reads never fail loudly: a read
// returns the bytes it got, which is fewer at the end of the file.
class CStream {
 public:
  enum class EMode {
    kRead,             // "rb": read, others may read and write
    kReadWrite,        // "rb+": read and write an existing file
    kWriteExisting,    // write, no truncation, no sharing restriction; fails if missing
    kWriteCreate,      // create or empty, write, no sharing restriction
  };
  CStream() = default;
  ~CStream() { Close(); }
  CStream(const CStream&) = delete;
  CStream& operator=(const CStream&) = delete;

  bool Open(const char* path, EMode mode);
  bool IsOpen() const { return m_hFile != kInvalid; }
  // Reads up to n bytes at file offset `offset`; returns how many it got.
  std::size_t ReadAt(uint64_t offset, void* buffer, std::size_t n);
  bool Write(const void* data, std::size_t n);  // at the current position
  bool SeekToEnd();
  void Close();

 private:
  static constexpr intptr_t kInvalid = -1;
  intptr_t m_hFile = kInvalid;  // HANDLE on Windows, file descriptor on Linux
};

// The family of the running system, from GetVersionExA's platform ID: 1 for the
// Windows 95 family, 2 for the NT family, 0 where there is no Windows at all.
int GetPlatformId();

}  // namespace pf
