#include "removal/scan/scan_run.h"

#include <cstring>
#include <mutex>
#include <thread>

#include "platform/walk_thread.h"
#include "removal/scan/run_state.h"
#include "removal/scan/texts.h"

namespace sk {

namespace {
constexpr int32_t kMaxListRows = 1000;

// The window's skip rule: the third character from the end of a file's name is '~'.
// Characters of a UTF-8 name are counted as characters, so that no longer one hides a name.
bool ThirdLastIsTilde(const char* name, std::size_t length, bool bUtf8) {
  if (!bUtf8)
    return length >= 3 && name[length - 3] == '~';
  std::size_t at = length;
  for (int i = 0; i < 3; ++i) {
    if (at == 0)
      return false;
    --at;
    while (at > 0 && (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80)
      --at;
  }
  return name[at] == '~';
}

// The window's run holds g_rowLock; a worker's view serialises what it shows itself.
std::unique_lock<std::recursive_mutex> HoldRows(bool bOwnState) {
  return bOwnState ? std::unique_lock<std::recursive_mutex>() : std::unique_lock<std::recursive_mutex>(g_rowLock);
}

// Whether the folder `name` inside `folder` is on the same volume. A mount point cannot be
// renamed or replaced while it is one, so what is asked here is what would be entered.
bool OnSameFileSystem(const pf::CFolder& folder, const char* name) {
  pf::CFileId parent, child;
  bool bLink = false;
  return folder.Identity(parent) && pf::EntryIdAt({&folder, name}, child, bLink) && parent.nVolume == child.nVolume;
}
} // namespace

CScanRun::CScanRun(IRunView& view, IRegistryCleaner* pRegistry) : CScanRun(view, pRegistry, CRunOptions{}) {}

CScanRun::CScanRun(IRunView& view, IRegistryCleaner* pRegistry, const CRunOptions& options)
    : m_view(view), m_pRegistry(pRegistry), m_options(options) {
  if (m_options.bOwnState) {
    m_pszVirusName = m_szOwnVirusName;
    m_pFileCount = &m_nOwnFiles;
    m_pVirusCount = &m_nOwnViruses;
    m_pCleanCount = &m_nOwnCleaned;
    m_pListRow = &m_nOwnListRow;
  } else {
    m_pszVirusName = g_szVirusName;
    m_pFileCount = &g_nFileCount;
    m_pVirusCount = &g_nVirusCount;
    m_pCleanCount = &g_nCleanCount;
    m_pListRow = &g_nListRow;
    g_pMainDlg = this;
  }
}

CScanRun::~CScanRun() {
  if (g_pMainDlg == this)
    g_pMainDlg = nullptr;
}

unsigned CScanRun::ScanWorker(void*) {
  pf::CWalkThreadScope walkThread;
  int32_t idle = 0;
  if (!g_bScanning.compare_exchange_strong(idle, 1))
    return 0;
  CScanRun* run = g_pMainDlg;
  if (run) {
    std::string path;
    {
      std::lock_guard<std::recursive_mutex> hold(g_rowLock); // the window writes it under this lock
      path = run->m_strPath;
    }
    if (path == kAllDrivesA) {
      for (char letter = 'C'; letter <= 'Z'; ++letter) {
        const char root[4] = {letter, ':', '\\', '\0'};
        const unsigned type = pf::GetDriveTypeA(root);
        if (type == pf::kDriveFixed || type == pf::kDriveRamdisk)
          run->ScanDirectory(root, g_nScanMode);
      }
    } else {
      run->ScanDirectory(path, g_nScanMode);
    }
    run->View().ShowWorkerEnded(g_bStop != 0);
    if (!g_bStop)
      run->View().ShowClosingMessage(g_bNeedReboot ? kClosingRestart : kClosingDone);
  }
  g_bScanning = 0;
  return 0;
}

bool CScanRun::StartWorker() {
  try {
    std::thread worker(&CScanRun::ScanWorker, nullptr);
    worker.detach();
    return true;
  } catch (...) { // no thread could be made
    return false;
  }
}

void CScanRun::SetNeedReboot() {
  m_bNeedReboot = true;
  g_bNeedReboot = 1;
}

void CScanRun::ScanRoot(const std::string& root, int32_t mode) {
  if (g_bStop)
    return;
  m_bProgress = m_view.ShowsProgress();
  pf::EEntryKind kind = pf::EntryKindAt({nullptr, root.c_str()});
  // A link named as a root is followed as the user named it: to a folder it is walked, to
  // a file it is examined as a link the walk lists (a clean acts on the link).
  if (kind == pf::EEntryKind::kOther && pf::TargetKindA(root.c_str()) == pf::EEntryKind::kFile)
    kind = pf::EEntryKind::kFile;
  if (kind == pf::EEntryKind::kFile) {
    // A file named as the root is examined as the walk would examine it in its folder.
    std::size_t cut = root.find_last_of(pf::kPathSep);
#ifdef _WIN32
    const std::size_t slash = root.find_last_of('/');
    if (slash != std::string::npos && (cut == std::string::npos || slash > cut))
      cut = slash;
#endif
    const char* name = root.c_str() + (cut == std::string::npos ? 0 : cut + 1);
    if (m_options.pFilter && m_options.pFilter->ExcludeFile(name, root.c_str())) {
      m_view.ShowExcluded(root.c_str(), false);
      return;
    }
    // Reached in its folder, as the walk reaches every file, so that a later clean finds
    // it again there and nowhere else.
    const std::string parentPath = cut == std::string::npos ? std::string(".") : root.substr(0, cut + 1);
    pf::CFolder parent;
    if (*name && parent.Open(parentPath.c_str()))
      ExamineEntry({&parent, name}, root, mode);
    else
      ExamineEntry({nullptr, root.c_str()}, root, mode);
    return;
  }
  ScanDirectory(root, mode);
}

void CScanRun::ScanDirectory(std::string path, int32_t mode) {
  if (g_bStop)
    return;
  m_bProgress = m_view.ShowsProgress();
  const std::string shown = path;
  if (path.empty() || path.back() != pf::kPathSep)
    path += pf::kPathSep;
  pf::CFolder folder;
  if (!folder.Open(path.c_str())) {
    const int32_t error = folder.ListError();
    m_view.ShowError(shown.c_str(), pf::IsTooLongError(error) ? EEntryError::kPathTooLong : EEntryError::kListFolder,
                     error);
    return;
  }
  WalkFolder(folder, path, mode);
}

void CScanRun::WalkFolder(pf::CFolder& folder, std::string& path, int32_t mode) {
  const std::size_t base = path.size();
  const std::size_t limit = pf::PathLimit();
  // A console scan without progress or exclusions, as scripts and fleets run it: a listed
  // file takes the short way, and its full path is made only for what is reported of it.
  const bool bListedScan =
      mode == 0 && m_options.bOwnState && m_options.bExamineAll && !m_options.pFilter && !m_bProgress && !m_pExpected;
  pf::CFolderEntry entry;
  std::string longPath; // an entry beyond the 8-bit calls: its own full path
  while (folder.Next(entry)) {
    if (g_bStop)
      return;
    path.resize(base);
    if (bListedScan && entry.eKind == pf::EEntryKind::kFile && !entry.pLongPath &&
        (limit == 0 || base + entry.nLength <= limit)) {
      ScanListedFile({&folder, entry.name, entry.bLink ? pf::EListedAs::kLink : pf::EListedAs::kFile}, entry.nLength,
                     path);
      if (g_bStop)
        return;
      continue;
    }
    // An entry that the 8-bit calls cannot reach is named by its long form, as a whole.
    std::string& full = entry.pLongPath ? longPath.assign(entry.pLongPath) : path.append(entry.name, entry.nLength);
    const char* placeName = entry.pLongPath ? entry.pLongPath : entry.name;
    switch (entry.eKind) {
    case pf::EEntryKind::kFolder: {
      if (entry.name[0] == '.' && !m_options.bExamineAll) {
        m_view.ShowSkipped(full.c_str(), ESkipReason::kDotFolder);
        break;
      }
      if (m_options.pFilter && m_options.pFilter->ExcludeFolder(entry.name, full.c_str())) {
        m_view.ShowExcluded(full.c_str(), true);
        break;
      }
      if (m_options.bOneFileSystem && !OnSameFileSystem(folder, placeName)) {
        m_view.ShowSkipped(full.c_str(), ESkipReason::kOtherFileSystem);
        break;
      }
      if (m_options.pFolderQueue && m_options.pFolderQueue->Offer(folder, placeName, full))
        break;
      pf::CFolder child;
      if (!child.OpenChild(folder, placeName)) {
        const int32_t error = child.ListError();
        // A folder that leads back to one above it is a link, passed over as links are.
        if (pf::IsCycleError(error)) {
          m_view.ShowSkipped(full.c_str(), ESkipReason::kNotAFile);
          break;
        }
        m_view.ShowError(full.c_str(), pf::IsTooLongError(error) ? EEntryError::kPathTooLong : EEntryError::kListFolder,
                         error);
        break;
      }
      full += pf::kPathSep;
      WalkFolder(child, full, mode);
      if (g_bStop)
        return;
      break;
    }
    case pf::EEntryKind::kOther: m_view.ShowSkipped(full.c_str(), ESkipReason::kNotAFile); break;
    case pf::EEntryKind::kFile: {
      if (!m_options.bExamineAll && ThirdLastIsTilde(entry.name, entry.nLength, entry.pLongPath != nullptr)) {
        m_view.ShowSkipped(full.c_str(), ESkipReason::kTildeName);
        break;
      }
      if (m_options.pFilter && m_options.pFilter->ExcludeFile(entry.name, full.c_str())) {
        m_view.ShowExcluded(full.c_str(), false);
        break;
      }
      if (limit != 0 && !entry.pLongPath && full.size() > limit) {
        // The system's 8-bit calls cannot take it; it is never cut down to another file's.
        m_view.ShowError(full.c_str(), EEntryError::kPathTooLong, 0);
        break;
      }
      ExamineEntry({&folder, placeName, entry.bLink ? pf::EListedAs::kLink : pf::EListedAs::kFile}, full, mode);
      if (g_bStop)
        return;
      break;
    }
    }
  }
  if (folder.ListError() != 0) {
    path.resize(base);
    m_view.ShowError(path.c_str(), EEntryError::kListFolder, folder.ListError());
  }
}

void CScanRun::ExamineEntry(const pf::CPlace& place, const std::string& full, int32_t mode) {
  if (m_bProgress) {
    m_view.ShowStatus(full.c_str());
    m_view.ShowCount(ECounter::kFiles, ++*m_pFileCount);
  } else if (m_options.bOwnState) {
    // This run's own counter has no other writer: no locked increment per file.
    m_pFileCount->store(m_pFileCount->load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  } else {
    m_pFileCount->fetch_add(1, std::memory_order_relaxed);
  }
  if (g_bStop)
    return;

  auto hold = HoldRows(m_options.bOwnState);
  CCheckOutcome outcome;
  if (mode != 1) {
    ReportCheck(full.c_str(), CheckPlace(place, full.c_str(), mode, outcome), outcome);
    return;
  }
  const int32_t preCheck = CheckPlace(place, full.c_str(), 0, outcome);
  const pf::CFileId matched = outcome.fileId;
  if (preCheck < 0)
    m_view.ShowError(full.c_str(), outcome.eWhat, outcome.nError);
  if (preCheck <= 0)
    return;
  std::unique_lock<std::mutex> disposal;
  if (m_options.pDisposalLock)
    disposal = std::unique_lock<std::mutex>(*m_options.pDisposalLock);
  if (m_pfnBetweenChecks)
    m_pfnBetweenChecks(full.c_str());
  // The clean acts only on the file this examination matched.
  const int32_t result = ScanPlace(place, full.c_str(), mode, outcome, &matched);
  if (result > 0) {
    AddResult(full.c_str(), result);
  } else if (result < 0) {
    AddResult(full.c_str(), kCodeLocked);
  } else {
    // Matched, then not matched by the clean's own first examination (changed in between,
    // or a stop): nothing was removed, and the row says so.
    AddResult(full.c_str(), kCodeNotRemoved);
  }
}

int32_t CScanRun::NextRow() {
  if (*m_pListRow >= kMaxListRows) {
    m_view.DeleteAllRows();
    *m_pListRow = 0;
  }
  return *m_pListRow;
}

void CScanRun::AddResult(const char* pathA, int32_t code) {
  auto hold = HoldRows(m_options.bOwnState);
  // A stop cuts the row short, unless the row tells of a change already made.
  const bool bChange = code == kCodeCleaned || code == kCodeRestart;
  if (g_bStop && !bChange)
    return;
  CResult result;
  result.pathA = pathA;
  result.familyA = m_pszVirusName;
  result.eCode = static_cast<EResultCode>(code);
  result.nRow = NextRow();
  if (!m_view.ShowResult(result))
    return;
  if (code == kCodeCleaned)
    m_view.ShowCount(ECounter::kCleaned, ++*m_pCleanCount);
  if (g_bStop && !bChange)
    return;
  ++*m_pListRow;
  m_view.ShowCount(ECounter::kViruses, ++*m_pVirusCount);
}

void CScanRun::AddNoteRow(const char* pathA, bool bDeleted) {
  auto hold = HoldRows(m_options.bOwnState);
  CResult result;
  result.eKind = EResultKind::kNote;
  result.pathA = pathA;
  result.eCode = bDeleted ? kCodeCleaned : kCodeNotRemoved;
  result.nRow = NextRow();
  m_view.ShowResult(result);
  ++*m_pListRow;
}

} // namespace sk
