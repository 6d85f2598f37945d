// The thin layer through which the portable core reaches files, folders, drives and
// restart-time moves. Each operation forwards to the system call it is named after
// (Win32 on Windows, POSIX on Linux) and decides nothing of its own.
//
// Paths are 8-bit strings. On Windows they are in the ANSI code page and, like the Win32 A
// functions, every operation refuses a path of more than kMaxPathChars characters instead
// of cutting it; after UseUtf8WidePaths they are UTF-8, reach the wide calls with the
// long-path prefix and have no cap of ours. On Linux they are the system's bytes, with no cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pf {

constexpr std::size_t kMaxPathChars = 259; // MAX_PATH less the terminating zero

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

// Windows: from now on paths are UTF-8 and reach the wide calls with the "\\?\" prefix, so that
// every name and every length up to the system's limit is reached. Called once, before any
// other operation, by the console scanner; the window never calls it. No effect elsewhere.
void UseUtf8WidePaths();
// True where paths are UTF-8 (Linux, and Windows after UseUtf8WidePaths).
bool PathsAreUtf8();
// Paths that the system gives in the ANSI code page (process images, registry values read
// with the 8-bit calls) in the encoding the operations take, and back. Where paths are
// ANSI already, or on Linux, they pass unchanged (in the 8-bit form a path in the long form
// goes to ANSI without its prefix). PathToAnsi is false when a character has no form in
// the ANSI code page: no 8-bit text can name that path.
std::string PathFromAnsi(const char* ansi);
bool PathToAnsi(const char* path, std::string& ansi);
// Windows: the file's 8.3 short form (GetShortPathNameW) in the encoding the operations
// take; empty when the system gives none or it is the path itself. Empty on Linux.
std::string ShortPathOf(const char* path);
// The longest path the operations take, or 0 where there is no cap of ours.
std::size_t PathLimit();
// Windows' 8-bit form: a path in the long form ("\\?\..."), which names an entry that the
// 8-bit calls cannot reach (a name the ANSI code page cannot carry exactly, a path past their
// limit). Such a path is UTF-8 and reaches the wide calls as it is, without a cap. The walk
// hands these out itself (CFolderEntry::pLongPath); the window makes one of a typed root.
// False in every other form.
bool ReachedWide(const char* path);
// Whether a path's characters are UTF-8: true on Linux and in the wide form, and in the
// 8-bit form for a path in the long form.
bool PathIsUtf8(const char* path);

// The system's error code (errno, GetLastError) of the last failing operation on this
// thread; read it right after the call that failed.
int32_t LastError();
// The error means that the target name exists already.
bool IsExistsError(int32_t error);
// The error means that a path was longer than the system's calls take.
bool IsTooLongError(int32_t error);
// The error means that a folder was not opened because it is one of the folders above it
// (Windows: a link that the listing shows as a plain folder leads back up). Never on Linux,
// whose walk does not follow links to folders at all.
bool IsCycleError(int32_t error);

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
  void* m_pHandle = nullptr; // the system's listing; owned
};

// What a listing says an entry is. kOther: a device, pipe, socket, or a link to a folder,
// to something else or to nothing (on Windows a junction or a folder's symbolic link);
// only files and folders are walked.
enum class EEntryKind { kFile, kFolder, kOther };

struct CFolderEntry {
  const char* name = nullptr; // valid until the next call of Next
  std::size_t nLength = 0;
  EEntryKind eKind = EEntryKind::kOther;
  bool bLink = false; // Linux: a link, listed as what it names (a file, when eKind says so)
  // Windows' 8-bit form, for an entry that the 8-bit calls cannot reach: its full path in
  // the long form (ReachedWide), valid until the next call of Next. It is the entry's name
  // for every operation (the place {folder, pLongPath}, OpenChild) and the path it is
  // shown by; `name` is then its final name in UTF-8. Null for every other entry.
  const char* pLongPath = nullptr;
};

// The identity of a file: on Linux its device and inode, and its birth time where the file
// system keeps one (an inode number is used again for the next file made after a
// deletion); on Windows its volume's serial number and its file ID. Two entries with one
// identity are names of the same file.
struct CFileId {
  uint64_t nVolume = 0;
  uint64_t nFile = 0;
  uint64_t nBirth = 0; // 0 where the system tells none
  bool bKnown = false;
  // What the file holds at the moment it was asked (no part of its identity): its size,
  // its last write time (nanoseconds) and how many names it has.
  uint64_t nSize = 0;
  uint64_t nModified = 0;
  uint32_t nLinks = 0;
  bool bState = false; // size and write time are told
};
inline bool SameFile(const CFileId& a, const CFileId& b) {
  return a.bKnown && b.bKnown && a.nVolume == b.nVolume && a.nFile == b.nFile && a.nBirth == b.nBirth;
}
// The same file, and nothing written to it between the two askings, where that can be told.
inline bool SameContent(const CFileId& a, const CFileId& b) {
  return SameFile(a, b) && (!a.bState || !b.bState || (a.nSize == b.nSize && a.nModified == b.nModified));
}

// Whether a file's read-only attribute keeps it from being removed (Windows). On Linux a
// rename or an unlink asks nothing of the file itself, so its mode is never changed.
#ifdef _WIN32
constexpr bool kReadOnlyBlocksRemoval = true;
#else
constexpr bool kReadOnlyBlocksRemoval = false;
#endif

// An opened folder: its listing, and the place relative to which its entries are reached.
// On Linux a folder descriptor (the walk never resolves a path from the root again, and a
// folder swapped for a link cannot redirect it); on Windows its path, kept behind this.
// "." and ".." are never listed.
class CFolder {
 public:
  CFolder() = default;
  ~CFolder() { Close(); }
  CFolder(const CFolder&) = delete;
  CFolder& operator=(const CFolder&) = delete;

  // The root of a walk, named by the user: a link to a folder is followed. False: it is no
  // folder that can be listed (LastError says why).
  bool Open(const char* path);
  // A folder inside `parent`; a link in its place is not followed. On Windows a folder that
  // is the same as one above it (volume and file identity) is not opened: IsCycleError.
  bool OpenChild(const CFolder& parent, const char* name);
  // The next entry; false at the end (ListError() 0) or when the listing failed.
  bool Next(CFolderEntry& entry);
  int32_t ListError() const { return m_nError; }
  void Close();
  // The folder that `other` has open, opened once more without a listing, so that its
  // entries can still be reached once `other` is closed (on Linux a second descriptor;
  // nothing is resolved by path).
  bool OpenSame(const CFolder& other);
  // The identity of the opened folder.
  bool Identity(CFileId& id) const;

#ifdef _WIN32
  const std::string& Path() const { return m_path; } // with its closing separator
#else
  int Fd() const;
#endif

 private:
  void* m_pHandle = nullptr; // the listing on Linux, find handle on Windows; owned
  int32_t m_nError = 0;
#ifdef _WIN32
  // The folder itself, held while it is open: not shared for deletion, so that neither it
  // nor a folder above it can be renamed or replaced meanwhile; its entries are reached
  // relative to it. Owned; null where it could not be held.
  void* m_hFolder = nullptr;
  bool m_bRoot = false; // named by the user: a link in its place was followed
  bool HoldFolder(const CFolder* pParent, const char* name);
  friend struct CHeldAccess;
#endif
#ifndef _WIN32
  // The open folder; its listing (m_pHandle) is made at the first Next, by the thread
  // that lists it, so a folder opened by one thread and listed by another keeps its
  // listing's memory in one thread.
  int m_nFd = -1;
#endif
#ifdef _WIN32
  friend struct CFolderAccess;
  std::string m_path;            // as the walk shows it
  std::string m_name;            // the current entry's name, UTF-8 in wide mode
  std::wstring m_wpath;          // wide mode: the long form the calls take, closing separator included
  std::wstring m_wname;          // wide mode: the current entry's name as listed
  std::string m_apath;           // 8-bit mode: the full path the calls take, closing separator included
  std::vector<uint64_t> m_chain; // volume and file identity of this folder and those above it
  bool m_bPending = false;       // the first entry, read by Open, not yet handed out
  uint32_t m_pendingAttributes = 0;
  uint32_t m_pendingTag = 0;
  // Listed and reached by the wide calls: always in the wide form; in the 8-bit form a
  // folder that those calls cannot reach, whose m_path is then in the long form.
  bool m_bWide = false;
  bool m_bAnsiListing = false; // 8-bit form: the system has no wide listing
  bool m_bTrimmed = false;     // 8-bit form: a name of m_apath ends in a dot or a space
  std::string m_long;          // 8-bit form: the current entry's pLongPath, or empty
  std::wstring m_wlong;        // and the same as the wide calls take it, as listed
  std::wstring m_wbase;        // 8-bit form: m_apath in the long form, made at its first such entry
  std::string m_longBase;      // and in UTF-8
  bool Start();
  void Take(uint32_t attributes, uint32_t tag, CFolderEntry& entry);
  void NameListed(uint32_t attributes);
#endif
};

// What a folder's listing said an entry was, for its opening (Linux): a file that is no
// link is opened only as such, never through a link put in its place since; a link the
// listing took for a file is refused at its opening, before any read, unless it still leads
// to one. kUnknown (a place not reached through a listing) opens as before.
enum class EListedAs : uint8_t { kUnknown, kFile, kLink };

// Where an entry is: a name inside an opened folder, or, without a folder, a full path.
struct CPlace {
  const CFolder* pFolder = nullptr;
  const char* name = nullptr;
  EListedAs eListed = EListedAs::kUnknown;
};

bool EntryExistsAt(const CPlace& place);
bool DeleteFileAt(const CPlace& place);
uint32_t GetFileAttributesAt(const CPlace& place);
bool SetFileAttributesAt(const CPlace& place, uint32_t attributes);
bool MoveFileAt(const CPlace& from, const CPlace& to); // fails when `to` exists
bool CopyFileAt(const CPlace& from, const CPlace& to, bool failIfExists);
bool CreateDirectoryAt(const CPlace& place);
// Windows: a folder at a place, made relative to its folder's held handle (FILE_CREATE:
// never over an existing entry) with an access list of SYSTEM and the Administrators alone.
// Elsewhere CreateDirectoryAt.
bool CreatePrivateFolderAt(const CPlace& place);
// Windows: the folder at the root of the volume that holds `beside` (kPendingFolderName),
// where a match that cannot be deleted now is moved to wait for the restart. Made with an
// access list of SYSTEM and the Administrators alone, or, when it exists, accepted only when
// it is a folder and no reparse point, and its owner and access list, read through the
// held handle, let no one else change it. False elsewhere, or when it cannot be had.
constexpr char kPendingFolderName[] = "sweepkit-pending";
// `pathA` is its path in the walk's encoding, with the closing separator.
bool OpenPendingFolder(const CFolder& beside, CFolder& pending, std::string& pathA);
// Whether a clean makes each change to a match through the handle it checked
// (CStream::OpenForChangeAt; the NT family), rather than by its place.
bool ChangesThroughHandle();

// The kind of entry at a place, links not followed; kOther also when there is none.
EEntryKind EntryKindAt(const CPlace& place);

// The identity of the entry at a place itself: a link in its place is not followed, and
// bLink says that the entry is one. False when there is no entry.
bool EntryIdAt(const CPlace& place, CFileId& id, bool& bLink);
// What a path names with a link at its end followed, as for a root named by the user:
// kFile for a file or a link to one, kFolder for a folder or a link to one.
EEntryKind TargetKindA(const char* path);
// The bytes that can still be written in the folder's file system, where it can be told.
bool FreeSpaceA(const char* folder, uint64_t& bytes);

// True when an entry (file or folder) of exactly this name exists, tested the way
// FindFirstFileA(path) would.
bool EntryExists(const char* path);

bool DeleteFileA(const char* path);
uint32_t GetFileAttributesA(const char* path);
bool SetFileAttributesA(const char* path, uint32_t attributes);
bool MoveFileA(const char* from, const char* to); // fails when `to` exists
bool CopyFileA(const char* from, const char* to, bool failIfExists);
bool CreateDirectoryA(const char* path);
// MoveFileExA(from, to or null, MOVEFILE_DELAY_UNTIL_REBOOT). False where the system has
// no restart-time moves (Linux) or refuses the request.
bool MoveFileDelayUntilRebootA(const char* from, const char* to);
// Whether the system carries out removals at the next restart at all (Windows: yes; Linux: no).
bool HasRestartTimeMoves();
unsigned GetDriveTypeA(const char* root);
// Copies the Windows folder into buf; returns its length, 0 where there is none.
unsigned GetWindowsDirectoryA(char* buf, unsigned size);

// A byte stream on one file with absolute positions. Reads never fail loudly: a read
// returns the bytes it got, which is fewer at the end of the file.
class CStream {
 public:
  enum class EMode {
    kRead,          // "rb": read, others may read and write
    kReadWrite,     // "rb+": read and write an existing file
    kWriteExisting, // write, no truncation, no sharing restriction; fails if missing
    kWriteCreate,   // create or empty, write, no sharing restriction
    // Create a file that does not exist yet, never through a link, that only its owner
    // can read and write (Linux mode 0600; Windows: an access list of SYSTEM and the
    // Administrators only); fails when the name is taken by anything.
    kCreateNew,
  };
  CStream() = default;
  ~CStream() { Close(); }
  CStream(const CStream&) = delete;
  CStream& operator=(const CStream&) = delete;

  bool Open(const char* path, EMode mode);
  // Only regular files open (a link to one counts as one); folders, pipes and devices fail.
  // On Linux a stream opened to read is told apart from them at its first read beyond the
  // first kUncheckedReadBytes at the start: then such a stream reads nothing, with an error.
  bool OpenAt(const CPlace& place, EMode mode);
  static constexpr std::size_t kUncheckedReadBytes = 64;
  // As OpenAt, but a link in the place is never followed: then nothing opens.
  bool OpenNoFollowAt(const CPlace& place, EMode mode);
  // Opens the entry at a place to read and change it (Windows: relative to its folder's
  // held handle, with DELETE, FILE_READ_ATTRIBUTES, FILE_WRITE_ATTRIBUTES and reading, no
  // reparse point followed). A reparse point, a folder, or a file with more than one name is
  // refused (ERROR_CANT_ACCESS_FILE): a change to it would reach another name too.
  bool OpenForChangeAt(const CPlace& place);
  // A new file at a place, never over an entry, with an access list of SYSTEM and the
  // Administrators alone (Windows: made relative to its folder's held handle, no reparse
  // point followed, open to write and to be moved or deleted through MoveTo and
  // DeleteOpened). Elsewhere OpenAt(place, EMode::kCreateNew).
  bool OpenNewForChangeAt(const CPlace& place);
  // Through the open file itself, never by name: its attributes, a new name (`to`, relative
  // to to.pFolder's held handle; never over an existing entry), and its deletion (it goes
  // when the last handle to it closes). Elsewhere the place it was opened at is used.
  uint32_t Attributes() const;
  bool SetAttributes(uint32_t attributes);
  bool MoveTo(const CPlace& to);
  bool DeleteOpened();
  // The identity of the open file, and its size now.
  bool Identity(CFileId& id) const;
  bool CurrentSize(uint64_t& size) const;
  // The first range of data at or after `offset`, [dataStart, dataEnd): what lies between
  // ranges are holes of a sparse file, which read as zeros. False when there is no more
  // data. Where the system tells no holes, the rest of the file is one range.
  bool NextDataAt(uint64_t offset, uint64_t& dataStart, uint64_t& dataEnd);
  // Writes at an absolute offset (what lies before it past the end stays a hole where the
  // file system keeps holes), and sets the file's length.
  bool WriteAt(uint64_t offset, const void* data, std::size_t n);
  bool SetLength(uint64_t length);
  // Writes what the system still holds of the file to its disk (fsync, FlushFileBuffers).
  bool Sync();
  bool IsOpen() const { return m_hFile != kInvalid; }
  // Reads up to n bytes at file offset `offset`; returns how many it got. Nothing is read
  // past the end of the file as it was when opened.
  std::size_t ReadAt(uint64_t offset, void* buffer, std::size_t n);
  // OpenAt(place, EMode::kRead) and ReadAt(0, start, n) in one call, for n up to
  // kUncheckedReadBytes: the walk's look at every file, whose first bytes most often decide.
  // Returns how many bytes were read, or -1 when nothing opened (LastError() says why). A
  // read that failed leaves ReadError() set; the stream stays open for the reads that follow.
  std::ptrdiff_t OpenToReadStart(const CPlace& place, void* start, std::size_t n);
  // The n bytes at `offset` in place, where a stream opened to read holds them all (or takes
  // them in the one read that ReadAt would make for them); null otherwise, and then ReadAt
  // reads them. They stay valid until the stream is closed or opened again.
  const uint8_t* ViewAt(uint64_t offset, std::size_t n);
  // The system's error of the first read that failed (not one that met the end), or 0.
  int32_t ReadError() const { return m_nReadError; }
  bool Write(const void* data, std::size_t n); // at the current position
  bool SeekToEnd();
  void Close();

 private:
  static constexpr intptr_t kInvalid = -1;
  intptr_t m_hFile = kInvalid;   // HANDLE on Windows, file descriptor on Linux
  uint64_t m_nSize = UINT64_MAX; // the size at opening, where it was known
  int32_t m_nReadError = 0;
  bool m_bTypeKnown = true; // false: opened to read, type and size not yet asked (Linux)
  bool CheckType();
#ifdef _WIN32
  bool OpenNewPrivate(const CPlace& place);
  // Opened to read: the file's first bytes, taken in the first read at offset 0, from which
  // the later reads inside them (an image's headers and section table) are served, so
  // that a check makes one read for what lies at the start of the file.
  static constexpr std::size_t kHeadBytes = 1024;
  uint8_t m_head[kHeadBytes];
  std::size_t m_nHead = 0;
  bool m_bHeadRead = false;
  bool m_bKeepHead = false;
  // Where the handle's file pointer sits, or kPointerUnknown: a read that begins there needs
  // no offset, and a positioned read costs Wine a round trip to its server.
  static constexpr uint64_t kPointerUnknown = UINT64_MAX;
  uint64_t m_nPointer = kPointerUnknown;
#else
  bool OpenPlace(const CPlace& place, EMode mode, bool bFollowLink);
  bool OpenPlaceOtherwise(const CPlace& place, EMode mode, bool bFollowLink);
  std::ptrdiff_t OpenToReadStartOtherwise(const CPlace& place, void* start, std::size_t n);
  bool KeepOnlyAFile();
  // Opened to read: the first read past the unchecked start (an image's PE header) takes a
  // window of kWindowBytes there, once the type is known, from which the later reads inside
  // it (the section table, often the entry word) are served: one call for them all.
  static constexpr std::size_t kWindowBytes = 1024;
  uint8_t m_window[kWindowBytes];
  uint64_t m_nWindowAt = 0;
  std::size_t m_nWindow = 0; // bytes the window holds; fewer than asked: the end, or an error
  bool m_bWindowRead = false;
  void KeepUnchecked(int fd);
  std::size_t ReadFirstBytes(void* buffer, std::size_t n);
  std::size_t ReadChecked(uint64_t offset, void* buffer, std::size_t n);
  bool LoadWindow(uint64_t offset);
  std::size_t ReadDirect(uint64_t offset, void* buffer, std::size_t n);
#endif
};

// The family of the running system, from GetVersionExA's platform ID: 1 for the
// Windows 95 family, 2 for the NT family, 0 where there is no Windows at all.
int GetPlatformId();

} // namespace pf
