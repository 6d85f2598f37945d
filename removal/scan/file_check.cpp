// CheckFile, ScanFile: one examination of one file, and the cleaning passes around it.
#include <cstring>

#include "platform/platform.h"
#include "removal/detect/image_check.h"
#include "removal/scan/run_state.h"
#include "removal/scan/scan_run.h"

namespace sk {

namespace {

constexpr int kCleaningPasses = 1000;

// The final name of a path: what follows its last separator.
const char* FinalName(const char* pathA) {
  const char* name = pathA;
  for (const char* p = pathA; *p; ++p) {
#ifdef _WIN32
    if (*p == '\\' || *p == '/')
      name = p + 1;
#else
    if (*p == '/')
      name = p + 1;
#endif
  }
  return name;
}

// A ransom-note bitmap: its own name (the final part of its path) contains
// "@wanadecryptor@.bmp", in any case. The folders above it do not count, so a file inside
// a folder of that name is left alone.
constexpr char kNote[] = "@wanadecryptor@.bmp";
constexpr std::size_t kNoteNameLength = sizeof(kNote) - 1; // no shorter name is a note

bool IsRansomNote(const char* nameA) {
  // Every occurrence starts with its '@': only those places are compared.
  for (const char* at = std::strchr(nameA, '@'); at; at = std::strchr(at + 1, '@')) {
    std::size_t k = 1;
    for (; k < kNoteNameLength; ++k) {
      char c = at[k];
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
      if (c != kNote[k]) // also at the name's end
        break;
    }
    if (k == kNoteNameLength)
      return true;
  }
  return false;
}

// The worm's names that the damage report counts: its key files and its text note.
bool SameNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z')
      x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return *a == *b;
}
constexpr char kReadMe[] = "@Please_Read_Me@.txt";
bool IsReadMe(const char* nameA) { return *nameA == '@' && SameNoCase(nameA, kReadMe); }
// 00000000.pky, .eky, .dky: -1 for any other name.
int WormKeyFile(const char* nameA) {
  if (std::strncmp(nameA, "00000000.", 9) != 0 || std::strlen(nameA) != 12)
    return -1;
  if (SameNoCase(nameA + 9, "pky"))
    return static_cast<int>(EWormKeyFile::kPublic);
  if (SameNoCase(nameA + 9, "eky"))
    return static_cast<int>(EWormKeyFile::kEncryptedPrivate);
  if (SameNoCase(nameA + 9, "dky"))
    return static_cast<int>(EWormKeyFile::kPrivate);
  return -1;
}
constexpr char kEncryptedMagic[8] = {'W', 'A', 'N', 'A', 'C', 'R', 'Y', '!'};

// The examination of a file whose first bytes (got of them, at start) mark an image. Kept
// apart so that the scratch it needs is set up for images alone: the check of every other
// file keeps a small frame.
[[gnu::noinline]] CImageVerdict ExamineImage(pf::CStream& file, const uint8_t* start, std::size_t got) {
  CCheckScratch scratch;
  if (got < kDosHeaderBytes) { // a file shorter than the header: zeros past its end
    std::memcpy(scratch.dos, start, got);
    std::memset(scratch.dos + got, 0, kDosHeaderBytes - got);
    start = scratch.dos;
  }
  return InspectImageAfterStart(file, scratch, start);
}

} // namespace

void CScanRun::HandleNote(const pf::CPlace& place, const char* fullA, int32_t mode) {
  if (mode == 0 && !m_options.bDeleteNotesInScan) {
    m_view.ShowRansomNote(fullA, ENoteAction::kFound, 0);
    return;
  }
  bool bDeleted;
  int32_t error = 0;
  if (pf::ChangesThroughHandle() && g_bWin9x != 1 && place.pFolder) {
    // Through its own handle, relative to its folder: never a file a link leads to.
    pf::CStream note;
    bDeleted = note.OpenForChangeAt(place) && note.DeleteOpened();
    error = bDeleted ? 0 : pf::LastError();
  } else {
    bDeleted = pf::DeleteFileAt(place);
    error = bDeleted ? 0 : pf::LastError();
  }
  m_view.ShowRansomNote(fullA, bDeleted ? ENoteAction::kDeleted : ENoteAction::kNotDeleted, error);
  if (!m_options.bOwnState)
    AddNoteRow(fullA, bDeleted);
}

bool CScanRun::TakeWormName(const pf::CPlace& place, const char* nameA, const char* fullA) {
  if (IsReadMe(nameA)) {
    // A note of the worm's too, but text the user may still want: never deleted.
    m_view.ShowRansomNote(fullA, ENoteAction::kFound, 0);
    return true;
  }
  const int key = WormKeyFile(nameA);
  if (key >= 0)
    m_options.pDamageSink->OnKeyFile(place, fullA, static_cast<EWormKeyFile>(key));
  // A key file is examined like any other file.
  return false;
}

int32_t CScanRun::CheckFile(const char* pathA, int32_t mode) {
  if (!pathA)
    return -1;
  CCheckOutcome outcome;
  return CheckPlace({nullptr, pathA}, pathA, mode, outcome);
}

int32_t CScanRun::CheckPlace(const pf::CPlace& place, const char* fullA, int32_t mode, CCheckOutcome& outcome) {
  outcome = CCheckOutcome{};
  const std::size_t limit = pf::PathLimit();
  // A path the system's 8-bit calls cannot take is never cut down to another file's.
  if (limit != 0 && !pf::ReachedWide(fullA) && std::strlen(fullA) > limit) {
    outcome.eWhat = EEntryError::kPathTooLong;
    return -1;
  }
  // The entry's own name: the final part of fullA, without a walk over the whole path.
  const char* nameA = place.pFolder && !pf::ReachedWide(place.name) ? place.name : FinalName(place.name);
  if (IsRansomNote(nameA)) {
    HandleNote(place, fullA, mode);
    return 0;
  }
  if (m_options.pDamageSink && TakeWormName(place, nameA, fullA))
    return 0;
  if (g_bStop)
    return 0;

  // Attributes are never touched here: only a file already known to match has them
  // changed, once, by ScanFile.
  pf::CStream file;
  const pf::CStream::EMode eOpen = mode == 0 ? pf::CStream::EMode::kRead : pf::CStream::EMode::kReadWrite;
  // The clean of an earlier match opens nothing but that file.
  const bool bExpected = IsExpectedPlace(place);
  if (!(bExpected && !m_pExpected->bLink ? file.OpenNoFollowAt(place, eOpen) : file.OpenAt(place, eOpen))) {
    outcome.eWhat = EEntryError::kOpenFile;
    outcome.nError = pf::LastError();
    if (bExpected && (outcome.eChange = CheckEntry(*m_pExpected, nullptr)) != EChange::kNone)
      return 0;
    return -1;
  }
  if (bExpected && (outcome.eChange = CheckEntry(*m_pExpected, &file)) != EChange::kNone)
    return 0;
  // Most files are no images: their first bytes decide, before any scratch is set up.
  uint8_t start[kDosHeaderBytes];
  const std::size_t got = file.ReadAt(0, start, kDosHeaderBytes);
  if (m_options.pDamageSink && got >= sizeof(kEncryptedMagic) &&
      std::memcmp(start, kEncryptedMagic, sizeof(kEncryptedMagic)) == 0)
    m_options.pDamageSink->OnEncrypted(place, fullA, file);
  CImageVerdict verdict;
  if (got >= 2 && HasImageMark(start))
    verdict = ExamineImage(file, start, got);
  return TakeVerdict(place, fullA, mode, bExpected, file, verdict, outcome);
}

int32_t CScanRun::TakeVerdict(const pf::CPlace& place, const char* fullA, int32_t mode, bool bExpected,
                              pf::CStream& file, const CImageVerdict& verdict, CCheckOutcome& outcome) {
  if (verdict.eVerdict != EVerdict::kMatch) {
    // A file that could not be read to its end of the checked bytes is no clean file.
    if (file.ReadError() != 0) {
      outcome.eWhat = EEntryError::kReadFile;
      outcome.nError = file.ReadError();
      return -1;
    }
    return 0;
  }
  const VirusSignature& row = VirusTable[verdict.nSlot];
  std::memcpy(m_pszVirusName, row.szName, sizeof(row.szName));
  m_pszVirusName[sizeof(row.szName)] = '\0';
  file.Identity(outcome.fileId); // a clean acts on this file alone
  if (mode != 1) {
    if (m_options.pMatchSink && !m_options.pMatchSink->OnMatch(place, fullA, m_pszVirusName, file))
      outcome.bDuplicate = true;
    return 1; // the stream closes on the way out
  }

  // Nothing is changed for an entry that is no longer the match's file, the registry
  // entries that name its path included.
  if (bExpected && (outcome.eChange = CheckEntry(*m_pExpected, &file)) != EChange::kNone)
    return 0;
  if (m_pRegistry)
    m_pRegistry->ScanRegistryForFile(fullA);
  if (std::strstr(row.szName, "ransom.wanacry")) {
    outcome.nDisposal = NeutralisePlace(place, fullA, file, outcome);
    outcome.bNeutralised = outcome.nDisposal != 0;
    if (outcome.eChange != EChange::kNone)
      return 0;
  }
  return 1;
}

void CScanRun::ReportCheck(const char* fullA, int32_t result, const CCheckOutcome& outcome) {
  if (result > 0 && !outcome.bDuplicate)
    AddResult(fullA, kCodeFound);
  if (result < 0)
    m_view.ShowError(fullA, outcome.eWhat, outcome.nError);
}

// A run that keeps its own state and shows no progress scans every file the walk lists
// here: what ExamineEntry(place, full, 0) and CheckPlace do, in as few steps as the check
// allows, since this runs for every file of a disk. The walk has checked the path's length.
// `path` is the folder's: the name is added to it only for what is reported.
void CScanRun::ScanListedFile(const pf::CPlace& place, std::size_t nameLength, std::string& path) {
  // This run's own counter has no other writer: no locked increment per file.
  m_pFileCount->store(m_pFileCount->load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  if (g_bStop)
    return;
  if (nameLength >= kNoteNameLength && IsRansomNote(place.name)) {
    HandleNote(place, path.append(place.name).c_str(), 0);
    return;
  }
  if (m_options.pDamageSink && (nameLength == 12 || nameLength == sizeof(kReadMe) - 1)) {
    const std::size_t folderLength = path.size();
    const bool bTaken = TakeWormName(place, place.name, path.append(place.name).c_str());
    path.resize(folderLength);
    if (bTaken)
      return;
  }
  pf::CStream file;
  uint8_t start[kDosHeaderBytes];
  const std::ptrdiff_t got = file.OpenToReadStart(place, start, kDosHeaderBytes);
  if (got < 0) {
    const int32_t error = pf::LastError();
    m_view.ShowError(path.append(place.name).c_str(), EEntryError::kOpenFile, error);
    return;
  }
  if (m_options.pDamageSink && got >= static_cast<std::ptrdiff_t>(sizeof(kEncryptedMagic)) &&
      std::memcmp(start, kEncryptedMagic, sizeof(kEncryptedMagic)) == 0) {
    const std::size_t folderLength = path.size();
    m_options.pDamageSink->OnEncrypted(place, path.append(place.name).c_str(), file);
    path.resize(folderLength);
  }
  CImageVerdict verdict;
  if (got >= 2 && HasImageMark(start))
    verdict = ExamineImage(file, start, static_cast<std::size_t>(got));
  // Nothing found and every byte read: nothing to report.
  if (verdict.eVerdict != EVerdict::kMatch && file.ReadError() == 0)
    return;
  const char* fullA = path.append(place.name).c_str();
  CCheckOutcome outcome;
  ReportCheck(fullA, TakeVerdict(place, fullA, 0, false, file, verdict, outcome), outcome);
}

int32_t CScanRun::ScanFile(const char* pathA, int32_t mode) {
  if (!pathA || !*pathA)
    return 0;
  CCheckOutcome outcome;
  return ScanPlace({nullptr, pathA}, pathA, mode, outcome);
}

int32_t CScanRun::ScanPlace(const pf::CPlace& place, const char* fullA, int32_t mode, CCheckOutcome& outcome,
                            const pf::CFileId* pFirst) {
  if (!fullA || !*fullA)
    return 0;
  if (mode == 0)
    return CheckPlace(place, fullA, 0, outcome);
  const int32_t first = CheckPlace(place, fullA, 0, outcome);
  if (first <= 0)
    return first;
  if (pf::ChangesThroughHandle() && g_bWin9x != 1)
    return CleanThroughHandle(place, fullA, outcome, pFirst ? *pFirst : outcome.fileId, IsExpectedPlace(place));

  // Known to match: only now may its read-only bit go (where it keeps a file from being
  // removed at all), and it comes back exactly as it was unless the file itself is gone.
  const uint32_t kept = pf::kReadOnlyBlocksRemoval ? pf::GetFileAttributesAt(place) : pf::kInvalidAttributes;
  const bool bAttributesChanged =
      kept != pf::kInvalidAttributes && (kept & pf::kAttrReadOnly) && pf::SetFileAttributesAt(place, pf::kAttrNormal);
  auto restore = [&] {
    if (bAttributesChanged && outcome.eChange == EChange::kNone && pf::EntryKindAt(place) == pf::EEntryKind::kFile)
      pf::SetFileAttributesAt(place, kept);
  };

  int32_t last = 1;
  const int passes = m_options.bOwnState ? kConsoleCleaningPasses : kCleaningPasses;
  CNotRemoved failure;
  for (int pass = 0; pass < passes; ++pass) {
    last = CheckPlace(place, fullA, mode, outcome);
    if (outcome.bNeutralised)
      return outcome.nDisposal;
    if (last < 0)
      failure = {ENotRemoved::kInUse, outcome.nError};
    else if (outcome.failure.eWhy != ENotRemoved::kNone)
      failure = outcome.failure;
    if (last == 0 || !pf::EntryExistsAt(place))
      break;
  }
  outcome.failure = failure;
  int32_t code = kCodeNotRemoved;
  // Still in place and still matching, or still not to be opened for cleaning.
  if (last != 0 && pf::EntryExistsAt(place)) {
    // Where nothing is removed at a restart (Linux), a neutralised copy beside the file
    // would only be litter: the file is reported as not removed and nothing is written.
    if (pf::HasRestartTimeMoves()) {
      code = CleanByReplacementPlace(place, fullA);
    } else {
      m_view.ShowNotRemoved(fullA);
    }
  }
  restore();
  return code;
}

} // namespace sk
