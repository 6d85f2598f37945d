// The operations of one scan or clean run: the walk, the per-file check with its cleaning,
// and the result rows. The window owns one, which uses the process-wide run state; the
// console scanner makes one per worker, each with its own check state.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/platform.h"
#include "removal/scan/run_view.h"

namespace sk {

struct CImageVerdict; // removal/detect/image_check.h

// The parallel walk's hand-out of folders: offered each subfolder before a run enters it.
class IFolderQueue {
 public:
  // `name` is a folder inside `parent`, `pathA` its full path without a closing separator.
  // True: the queue opened it and another worker walks it; false: the caller walks it.
  virtual bool Offer(const pf::CFolder& parent, const char* name, const std::string& pathA) = 0;

 protected:
  ~IFolderQueue() = default;
};

// The console's first pass: told of each match by the worker that made it, while the matched
// file is still open, outside every lock of the walk. `place` is where the walk reached it
// (a name in an opened folder). The sink may read `file` (its position is not used). False:
// this entry was matched before (another target named it); no row is made for it again.
class IMatchSink {
 public:
  virtual bool OnMatch(const pf::CPlace& place, const char* fullA, const char* familyA, pf::CStream& file) = 0;

 protected:
  ~IMatchSink() = default;
};

// The console's account of the damage: the files in the worm's encrypted layout (their first
// bytes "WANACRY!"), its key files (00000000.pky, .eky, .dky) and its @Please_Read_Me@.txt
// notes, told as the walk meets them, from any of its threads. `file` is the open stream the
// walk examines (the sink may read it). None of them is a finding.
enum class EWormKeyFile { kPublic, kEncryptedPrivate, kPrivate };
class IDamageSink {
 public:
  virtual void OnEncrypted(const pf::CPlace& place, const char* fullA, pf::CStream& file) = 0;
  virtual void OnKeyFile(const pf::CPlace& place, const char* fullA, EWormKeyFile kind) = 0;

 protected:
  ~IDamageSink() = default;
};

// How the clean reaches a match of the first pass again: the folder it was found in (kept
// open), its name, and the identities the first pass saw.
struct CMatchRef {
  const pf::CFolder* pFolder = nullptr; // null: `name` is a full path
  const char* name = nullptr;
  pf::CFileId entryId; // the entry itself (for a link, the link)
  pf::CFileId fileId;  // the file whose bytes matched (for a link, its target)
  bool bLink = false;  // the entry is a link to a file: the clean acts on the link
  // The file as it was hashed and kept (its size and write time): what is moved aside must
  // still be that, or the clean puts it back. Not known: not checked.
  pf::CFileId kept;
};

// Why the clean of a match left it alone.
enum class EChange {
  kNone,
  kGone,          // nothing of that name is in its folder
  kNotTheSame,    // the entry is no longer the file that matched
  kNoLongerMatch, // the same file, no longer matching
  kWrittenTo,     // the same file, written to after it was hashed and kept
};

// Why the clean of a match removed nothing although it was still the same matching file.
enum class ENotRemoved {
  kNone,
  kNoFreeName, // every aside name was taken
  kMove,       // it could not be moved aside (nError)
  kFolder,     // no folder could take its name (nError), and it could not be deleted either
  kInUse,      // it could not be opened for the clean (nError)
};
struct CNotRemoved {
  ENotRemoved eWhy = ENotRemoved::kNone;
  int32_t nError = 0;
};

struct CRunOptions {
  // A console worker: its own family name, counters and row numbers, and no process-wide
  // lock per file (its view serialises what it shows). The window's run leaves it false
  // and uses g_szVirusName, g_nFileCount, ... and g_rowLock.
  bool bOwnState = false;
  // Scan mode deletes ransom-note bitmaps (the window); false reports them and leaves them.
  bool bDeleteNotesInScan = true;
  // Exclusions asked before a folder is entered or a file examined; may be null.
  const IWalkFilter* pFilter = nullptr;
  // Runs that walk side by side: where subfolders are handed out (null: each is walked in
  // place), and the lock held around the cleaning of a match, so that no two disposals and
  // their restart-time schedules run at once (null: none).
  IFolderQueue* pFolderQueue = nullptr;
  std::mutex* pDisposalLock = nullptr;
  // The console: every file and folder is examined (names with '~' as the third-last
  // character and folders starting with '.' too); the window keeps its skip rules.
  bool bExamineAll = false;
  // Told of every match in scan mode (the console's first pass); may be null.
  IMatchSink* pMatchSink = nullptr;
  // Told of encrypted files and the worm's key files (the console); may be null. With it,
  // @Please_Read_Me@.txt is a ransom note too, reported and never deleted.
  IDamageSink* pDamageSink = nullptr;
  // A folder on another file system than the one it is in (a mount point) is not entered.
  bool bOneFileSystem = false;
};

class CScanRun {
 public:
  // The window's run: process-wide state, and g_pMainDlg points to it.
  explicit CScanRun(IRunView& view, IRegistryCleaner* pRegistry = nullptr);
  // A run with the given options; with bOwnState it leaves g_pMainDlg alone.
  CScanRun(IRunView& view, IRegistryCleaner* pRegistry, const CRunOptions& options);
  ~CScanRun();
  CScanRun(const CScanRun&) = delete;
  CScanRun& operator=(const CScanRun&) = delete;

  IRunView& View() { return m_view; }
  void SetRegistryCleaner(IRegistryCleaner* pRegistry) { m_pRegistry = pRegistry; }

  // The folder to walk, or kAllDrivesA. Read once by the worker at its start, under
  // g_rowLock; whoever changes it holds that lock too.
  std::string m_strPath;

  // The worker's procedure: walks m_strPath of g_pMainDlg and shows the closing message.
  static unsigned ScanWorker(void* pParam);
  // Starts ScanWorker on a new thread that nobody waits for; false when none could start.
  static bool StartWorker();

  // Walks a root that is a folder or a single file; a root that is neither is reported.
  void ScanRoot(const std::string& root, int32_t mode);
  void ScanDirectory(std::string path, int32_t mode);
  // Walks a folder that is already open; `path` is its full path with the closing separator.
  void WalkOpenedFolder(pf::CFolder& folder, std::string& path, int32_t mode) {
    m_bProgress = m_view.ShowsProgress();
    WalkFolder(folder, path, mode);
  }
  // A row for a matched file; code is an EResultCode (kCodeFound ... kCodeLocked).
  void AddResult(const char* pathA, int32_t code);

  // Scan mode: 1 the file matches a family (VirusName() holds it), 0 nothing, -1 cannot
  // open or read it. Clean mode: the same 0 and -1 from its first examination; for a match
  // kCodeCleaned (a folder has its name now, or it is gone), kCodeRestart (its removal is
  // scheduled for the next restart) or kCodeNotRemoved (neither).
  int32_t ScanFile(const char* pathA, int32_t mode);
  // One examination (1, 0, -1); in mode 1 a match is neutralised.
  int32_t CheckFile(const char* pathA, int32_t mode);

  // True when a folder has the matched file's name now (the file is gone, or, when its
  // moved-aside form could not be deleted, that is scheduled for the next restart or
  // reported as not removed).
  bool NeutraliseFile(const char* pathA, pf::CStream& file);
  // kCodeRestart when the removal was scheduled for the next restart, else kCodeNotRemoved.
  int32_t CleanByReplacement(const char* pathA);
  // True when the removal was scheduled. bDelete 0 replaces the file by `replacementA`, the
  // name its copy was made under (null: the plain replacement name).
  bool DeleteOnReboot(const char* pathA, int32_t bDelete, const char* replacementA = nullptr);
  static bool DeleteOnRebootNT(const char* pathA, int32_t bDelete, const char* replacementA = nullptr);
  static bool DeleteOnRebootWin9x(const char* pathA, int32_t bDelete, const char* replacementA = nullptr);

  // The check state: this run's own, or the process-wide one of the window's run.
  const char* VirusName() const { return m_pszVirusName; }
  int32_t FileCount() const { return *m_pFileCount; }
  int32_t VirusCount() const { return *m_pVirusCount; }
  int32_t CleanCount() const { return *m_pCleanCount; }
  bool NeedReboot() const { return m_bNeedReboot; }

  // The clean of a match that an earlier pass in scan mode reported to its sink, reached
  // through `ref` alone (no path is resolved, no link followed). ReopenMatch opens it and
  // examines it again from that open file: 1 it is the same file and still matches
  // (VirusName() holds the family; `file` stays open for the caller to hash and keep a
  // copy of), 0 changed (`why` says how), -1 it cannot be opened (`file` closed) or read
  // (`file` open) (`sysError`).
  int32_t ReopenMatch(const CMatchRef& ref, const char* fullA, pf::CStream& file, EChange& why, int32_t& sysError);
  // Then cleans it as ScanFile does, checking before every opening and before it is moved
  // that the entry is still the file of `ref`: kCodeCleaned ... kCodeLocked, or
  // kCodeChanged (`why`) when it no longer is, with nothing more changed.
  // kCodeNotRemoved and kCodeLocked say in `failure` why nothing was removed.
  int32_t CleanMatch(const CMatchRef& ref, const char* fullA, EChange& why, CNotRemoved& failure);

  // Called by the walk between a clean-mode file's examination and its cleaning, for tests
  // that stage a file taken between the two.
  void (*m_pfnBetweenChecks)(const char* pathA) = nullptr;
  // Called when the copy of a file that stays in place has been made, before its own check.
  void (*m_pfnAfterCopy)(const char* copyA) = nullptr;

 private:
  // What one check found out beyond its result. Per call, as the window's run is also
  // used by the window's own thread.
  struct CCheckOutcome {
    EEntryError eWhat = EEntryError::kOpenFile; // why it returned -1
    int32_t nError = 0;
    bool bNeutralised = false; // the check turned its file into a folder
    bool bDuplicate = false;   // the sink had this match already: no row
    // The clean of a match: how the entry is no longer that match.
    EChange eChange = EChange::kNone;
    int32_t nDisposal = 0; // then: kCodeCleaned, kCodeRestart or kCodeNotRemoved for the moved-aside file
    CNotRemoved failure;   // the last neutralisation that changed nothing: why
    pf::CFileId fileId;    // of the file that matched, where it could be told
  };
  // The clean of a match: whether the entry at `place` is still the match's file.
  bool IsExpectedPlace(const pf::CPlace& place) const {
    return m_pExpected && place.pFolder == m_pExpected->pFolder && place.name == m_pExpected->name;
  }
  static EChange CheckEntry(const CMatchRef& ref, const pf::CStream* pOpened);

  int32_t CheckPlace(const pf::CPlace& place, const char* fullA, int32_t mode, CCheckOutcome& outcome);
  // The rest of CheckPlace once the file's image verdict is known.
  int32_t TakeVerdict(const pf::CPlace& place, const char* fullA, int32_t mode, bool bExpected, pf::CStream& file,
                      const CImageVerdict& verdict, CCheckOutcome& outcome);
  // A scan-mode result's row or error.
  void ReportCheck(const char* fullA, int32_t result, const CCheckOutcome& outcome);
  // `pFirst`: the identity of the file that an earlier examination matched (the walk's),
  // which the clean must find again; null: the one its own first examination matched.
  int32_t ScanPlace(const pf::CPlace& place, const char* fullA, int32_t mode, CCheckOutcome& outcome,
                    const pf::CFileId* pFirst = nullptr);
  // The clean of a match through the one handle it is opened with (the NT family): checked
  // to be the file that matched, examined again from that handle, and changed only through
  // it, relative to its held folder.
  int32_t CleanThroughHandle(const pf::CPlace& place, const char* fullA, CCheckOutcome& outcome,
                             const pf::CFileId& first, bool bExpected);
  // A match that cannot be deleted now: moved through its handle into the pending folder of
  // its volume, and only that name is given to the restart.
  int32_t MoveToPending(pf::CStream& held, const pf::CFolder& folder, const char* fullA);
  // 0 when nothing was changed; else the code of the match, a folder now having its name.
  int32_t NeutralisePlace(const pf::CPlace& place, const char* fullA, pf::CStream& file, CCheckOutcome& outcome);
  int32_t CleanByReplacementPlace(const pf::CPlace& place, const char* fullA);
  void HandleNote(const pf::CPlace& place, const char* fullA, int32_t mode);
  // With a damage sink: the worm's text note (reported, true: nothing more to do) and its key
  // files (told to the sink, false: examined as usual).
  bool TakeWormName(const pf::CPlace& place, const char* nameA, const char* fullA);
  void ExamineEntry(const pf::CPlace& place, const std::string& full, int32_t mode);
  // `path` is the folder's; the name is added to it for what is reported.
  void ScanListedFile(const pf::CPlace& place, std::size_t nameLength, std::string& path);
  void WalkFolder(pf::CFolder& folder, std::string& path, int32_t mode);
  void AddNoteRow(const char* pathA, bool bDeleted);
  int32_t NextRow();
  void SetNeedReboot();

  IRunView& m_view;
  IRegistryCleaner* m_pRegistry;
  CRunOptions m_options;

  char m_szOwnVirusName[32] = {};
  std::atomic<int32_t> m_nOwnFiles{0}, m_nOwnViruses{0}, m_nOwnCleaned{0}, m_nOwnListRow{0};
  char* m_pszVirusName;
  std::atomic<int32_t>* m_pFileCount;
  std::atomic<int32_t>* m_pVirusCount;
  std::atomic<int32_t>* m_pCleanCount;
  std::atomic<int32_t>* m_pListRow;
  bool m_bNeedReboot = false;
  bool m_bProgress = true;                // the view's ShowsProgress(), asked as each walk starts
  const CMatchRef* m_pExpected = nullptr; // during CleanMatch
};

// Aside name (path + ".~ak") and replacement name (last three characters -> "ZOQ").
// False when the name would not fit a path.
bool MakeAsideName(const char* pathA, char (&out)[pf::kMaxPathChars + 6]);
bool MakeReplacementName(const char* pathA, char (&out)[pf::kMaxPathChars + 1]);
// How many names of each form a disposal tries before it gives up on a free one.
inline constexpr int kFreeNameAttempts = 100;
// How many times the console's clean of one match tries to neutralise it (the window
// keeps its thousand passes): what failed twice fails for a reason that is reported.
inline constexpr int kConsoleCleaningPasses = 2;
// Tests only: called right before a match is moved aside, with its full path.
extern void (*g_pfnBeforeMoveAside)(const char* fullA);
// The same names without a length limit. `attempt` 0 gives the plain name; later attempts
// give other names of the same form, for when the plain one is taken. The replacement
// name replaces the last three characters (UTF-8 characters where names are UTF-8).
std::string AsideName(const std::string& path, int attempt);
std::string ReplacementName(const std::string& path, int attempt);

} // namespace sk
