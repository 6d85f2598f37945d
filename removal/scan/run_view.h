// What a run shows: the status line, the three counters, its results and the closing
// message. The window turns each result into a row of its list, the console front end
// prints it, tests record it.
#pragma once

#include <cstdint>
#include <string>

namespace sk {

// What a matched file's row says, as ScanFile returns it (greater than 0: a match) and
// AddResult shows it. Only kCodeCleaned counts as cleaned.
enum EResultCode : int32_t {
  kCodeLocked = -1,    // matched before cleaning, then could not be opened to clean it
  kCodeFound = 0,      // scan mode: found, nothing changed
  kCodeCleaned = 1,    // neutralised or deleted now
  kCodeRestart = 2,    // scheduled for removal at the next restart
  kCodeNotRemoved = 3, // neither neutralised nor scheduled
  // The console's clean of an earlier match: the entry is no longer the file that matched,
  // or that file no longer matches; it was left alone. The window never makes this row.
  kCodeChanged = 4,
};
// The code's word in the console's report and in both programs' events.
inline const char* ResultKey(int32_t code) {
  switch (code) {
  case kCodeFound: return "found";
  case kCodeCleaned: return "cleaned";
  case kCodeRestart: return "restart";
  case kCodeNotRemoved: return "not_removed";
  case kCodeChanged: return "changed";
  default: return "locked";
  }
}

enum class ENoteAction {
  kFound, // a ransom-note bitmap seen by a run that changes nothing
  kDeleted,
  kNotDeleted, // its deletion failed (sysError says why)
};

enum class EEntryError {
  kOpenFile,    // a file that could not be opened for examination
  kReadFile,    // a file that could not be read to its end of the checked bytes
  kListFolder,  // a folder that could not be opened or listed
  kPathTooLong, // a path the system's 8-bit calls cannot take
};

enum class ESkipReason {
  kTildeName,       // a name whose third-last character is '~'
  kDotFolder,       // a folder whose name starts with '.'
  kNotAFile,        // a device, pipe, socket or link to a folder
  kOtherFileSystem, // a folder on another file system than its parent (a mount point)
};

enum class ESystemAction {
  kRunValueDeleted, // where: the key, name: the value
  kServiceStopped,  // name: the service
  kServiceDeleted,
};

// The key search of a live process (before anything could end it), as it came out.
enum class EKeySearchResult {
  kRecovered,   // a prime of a public key's modulus was in its memory; the key is written
  kNotFound,    // every readable byte was searched, no prime was there
  kNoAccess,    // the process could not be opened to read its memory
  kNoPublicKey, // no 00000000.pky with a 2048-bit key was found to search for
};
enum class EKeyCheck {
  kNoEncryptedFile, // none at hand to try the key on
  kUnwrapped,       // the key unwraps the AES key of an encrypted file
  kNotUnwrapped,    // it does not: that file was made with another key
};
struct CKeySearchEvent {
  uint32_t pid = 0;
  std::string image;     // walk encoding, as every path of an event
  std::string publicKey; // the .pky searched for (the one matched when recovered); "" for kNoPublicKey
  EKeySearchResult eResult = EKeySearchResult::kNotFound;
  std::string privateKey; // recovered: the file that holds the key ("" when none could be written)
  int32_t sysError = 0;   // recovered without a file, or kNoAccess: the system's error
  uint64_t nBytesSearched = 0;
  double seconds = 0;
  EKeyCheck eCheck = EKeyCheck::kNoEncryptedFile;
  std::string checkedFile; // the encrypted file tried, with kUnwrapped or kNotUnwrapped
  // Recovered in a clean, but no file could hold it: the process is not ended, so that the
  // key in its memory is not lost with it.
  bool bKeptRunning = false;
};

// Exclusions of the console scanner; the walk asks before it enters a folder or
// examines a file. Names and paths are in the walk's encoding.
class IWalkFilter {
 public:
  virtual bool ExcludeFolder(const char* nameA, const char* pathA) const = 0;
  virtual bool ExcludeFile(const char* nameA, const char* pathA) const = 0;

 protected:
  ~IWalkFilter() = default;
};

enum class ECounter {
  kFiles = 1007,   // g_nFileCount
  kViruses = 1008, // g_nVirusCount
  kCleaned = 1010, // g_nCleanCount
};

// What a result tells: a matched file, an infected process, or the window's row of a
// ransom-note bitmap (which the run tells every view of as a note besides).
enum class EResultKind {
  kFile,
  kProcess,
  kNote, // eCode: kCodeCleaned when it was deleted, else kCodeNotRemoved
  kKey,  // a victim's key the key search found: pathA is its file (eCode kCodeCleaned), or the image of the
         // process that still holds it when no file could (kCodeNotRemoved); nothing is counted
};

struct CResult {
  EResultKind eKind = EResultKind::kFile;
  const char* pathA = "";   // the file; for a process, its image as the system names it
  const char* familyA = ""; // "" for a note
  EResultCode eCode = kCodeFound;
  int32_t nRow = 0;         // the row of the window's result list the run gives it
  uint32_t nPid = 0;        // a process: its id
  const char* listedA = ""; // a process: what the window lists after the memory check's text
};

class IRunView {
 public:
  virtual void ShowStatus(const char* pathA) = 0; // status line 1011
  virtual void ShowCount(ECounter counter, int32_t value) = 0;
  // False: the view shows neither the status line nor the file counter, so a run leaves
  // out those two calls for every file (the other counters are still shown). Asked as a
  // walk starts.
  virtual bool ShowsProgress() const { return true; }
  // The result list reached its row limit, or a command emptied it.
  virtual void DeleteAllRows() = 0;
  // A result, told under the run's row lock; the run counts it afterwards. False when a
  // stop cut the window's row short before its result cell: then nothing is counted.
  virtual bool ShowResult(const CResult& result) = 0;
  // Modal; returns when the user has dismissed it.
  virtual void ShowClosingMessage(const char16_t* text) = 0;
  // A file that could be neither cleaned nor scheduled for removal at the next restart.
  virtual void ShowNotRemoved(const char* /*pathA*/) {}

  // Beyond the window's rows; the window keeps its behaviour, the console reports each.
  virtual void ShowRansomNote(const char* /*pathA*/, ENoteAction /*action*/, int32_t /*sysError*/) {}
  virtual void ShowError(const char* /*pathA*/, EEntryError /*what*/, int32_t /*sysError*/) {}
  virtual void ShowSkipped(const char* /*pathA*/, ESkipReason /*reason*/) {}
  virtual void ShowExcluded(const char* /*pathA*/, bool /*bFolder*/) {}
  virtual void ShowSystemAction(ESystemAction /*action*/, const char* /*whereA*/, const char* /*nameA*/, bool /*bDone*/,
                                int32_t /*sysError*/) {}
  // The window's worker is done: its walk ended, or a stop cut it short.
  virtual void ShowWorkerEnded(bool /*bStopped*/) {}
  // A process searched for the victim's key; the window makes a row for a recovered key.
  virtual void ShowKeySearch(const CKeySearchEvent& /*event*/) {}

 protected:
  ~IRunView() = default;
};

// What a clean-mode match sets off beyond the file itself: the registry entries that
// start it. Filled in by the Windows build; absent on Linux.
class IRegistryCleaner {
 public:
  virtual void ScanRegistryForFile(const char* pathA) = 0;

 protected:
  ~IRegistryCleaner() = default;
};

} // namespace sk
