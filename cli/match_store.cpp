#include "cli/match_store.h"

#include <cstring>

#include "cli/quarantine.h"
#include "cli/text_codec.h"
#include "removal/scan/run_state.h"

namespace sk::cli {

CMatchStore::CMatchStore(bool bScan, std::size_t nMaxFolders, bool bHashRows)
    : m_bScan(bScan), m_bHashRows(bHashRows), m_nMaxFolders(nMaxFolders) {}

bool CMatchStore::OnMatch(const pf::CPlace& place, const char* fullA, const char* familyA, pf::CStream& file) {
  CMatch match;
  match.finding.path = fullA;
  match.finding.family = familyA ? familyA : "";
  match.name = place.name;
  pf::EntryIdAt(place, match.entryId, match.bLink);
  file.Identity(match.fileId);
  if (place.pFolder) {
    place.pFolder->Identity(match.folderId);
    const std::size_t nameLength = std::strlen(place.name);
    match.folderPath = match.finding.path.substr(0, match.finding.path.size() - nameLength);
  }
  // One entry is one finding however many targets reach it; each hard-linked name of a
  // file is an entry of its own.
  const Key key = place.pFolder ? Key{match.folderId.nVolume, match.folderId.nFile, match.name}
                                : Key{match.entryId.nVolume, match.entryId.nFile, std::string()};
  const std::pair<uint64_t, uint64_t> folderKey{match.folderId.nVolume, match.folderId.nFile};
  bool bNeedFolder = false;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if ((place.pFolder && !match.folderId.bKnown) || !match.entryId.bKnown) {
      // Without identities nothing could be checked later; such a match is kept as found.
    } else if (!m_seen.insert(key).second) {
      return false;
    }
    if (!m_bScan && place.pFolder) {
      auto it = m_folders.find(folderKey);
      if (it != m_folders.end())
        match.pFolder = it->second;
      else
        bNeedFolder = m_folders.size() < m_nMaxFolders;
    }
  }
  if (m_bScan) {
    // Hashed here, outside every lock of the walk, from the file that matched; a report
    // without hashes leaves the file unread past its check.
    if (m_bHashRows && TooLargeToHash(file, match.finding.nSize))
      match.finding.pszHashSkipped = kHashNotTakenReason;
    else if (m_bHashRows)
      match.finding.bHashed = HashStream(file, match.finding.nSize, match.finding.sha256);
    std::lock_guard<std::mutex> hold(m_lock);
    m_rows[std::this_thread::get_id()] = std::move(match.finding);
    return true;
  }
  if (bNeedFolder) {
    auto folder = std::make_shared<pf::CFolder>();
    if (folder->OpenSame(*place.pFolder)) {
      std::lock_guard<std::mutex> hold(m_lock);
      match.pFolder = m_folders.emplace(folderKey, folder).first->second;
    }
  }
  std::lock_guard<std::mutex> hold(m_lock);
  m_matches.push_back(std::move(match));
  return true;
}

bool CMatchStore::TakeRow(const std::string& path, CFinding& out) {
  std::lock_guard<std::mutex> hold(m_lock);
  auto it = m_rows.find(std::this_thread::get_id());
  if (it == m_rows.end() || it->second.path != path)
    return false;
  out = std::move(it->second);
  m_rows.erase(it);
  return true;
}

std::vector<CMatch> CMatchStore::TakeMatches() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_folders.clear(); // the matches hold what they need
  return std::move(m_matches);
}

namespace {

const char* ChangeKey(EChange why) {
  switch (why) {
  case EChange::kGone: return "gone";
  case EChange::kNoLongerMatch: return "no_longer_matches";
  case EChange::kWrittenTo: return "written_to";
  default: return "not_the_same_file";
  }
}

const char* NotRemovedKey(sk::ENotRemoved why) {
  switch (why) {
  case sk::ENotRemoved::kNoFreeName: return "no_free_name";
  case sk::ENotRemoved::kMove: return "cannot_move";
  case sk::ENotRemoved::kFolder: return "cannot_make_folder";
  case sk::ENotRemoved::kInUse: return "cannot_open";
  default: return "not_neutralised";
  }
}

// The report can no longer be written: nothing more is changed.
bool MustStop() { return g_bStop != 0 || OutputFailed(); }

} // namespace

void CleanMatches(std::vector<CMatch>& matches, CConsoleView& view, sk::IRegistryCleaner* pRegistry,
                  const std::string& quarantineDir, const std::function<void(const CMatch&)>& beforeChange) {
  sk::CRunOptions options;
  options.bOwnState = true;
  options.bExamineAll = true;
  sk::CScanRun run(view, pRegistry, options);
  for (CMatch& match : matches) {
    CFinding& finding = match.finding;
    if (MustStop()) {
      view.PrintFinding(finding, sk::kCodeFound);
      continue;
    }
    // Reached through the folder the walk had open; without its descriptor, through its
    // path, and only when that is still the same folder.
    pf::CFolder reopened;
    const pf::CFolder* pFolder = match.pFolder.get();
    if (!pFolder && !match.folderPath.empty()) {
      pf::CFileId id;
      if (!reopened.Open(match.folderPath.c_str())) {
        // Out of descriptors (EMFILE) or gone: said as it is, not as a change of the file.
        const int32_t sysError = pf::LastError();
        finding.notRemoved = NotRemovedKey(sk::ENotRemoved::kInUse);
        finding.nSysError = sysError;
        view.PrintFinding(finding, sk::kCodeNotRemoved);
        continue;
      }
      if (!reopened.Identity(id) || !pf::SameFile(id, match.folderId)) {
        finding.change = ChangeKey(EChange::kNotTheSame);
        view.PrintFinding(finding, sk::kCodeChanged);
        continue;
      }
      pFolder = &reopened;
    }
    sk::CMatchRef ref;
    ref.pFolder = pFolder;
    ref.name = match.name.c_str();
    ref.entryId = match.entryId;
    ref.fileId = match.fileId;
    ref.bLink = match.bLink;
    const char* fullA = finding.path.c_str();

    pf::CStream file;
    EChange why = EChange::kNone;
    int32_t sysError = 0;
    const int32_t opened = run.ReopenMatch(ref, fullA, file, why, sysError);
    if (opened == 0) {
      finding.change = ChangeKey(why);
      view.PrintFinding(finding, sk::kCodeChanged);
      continue;
    }
    if (opened < 0) {
      view.ShowError(fullA, file.IsOpen() ? sk::EEntryError::kReadFile : sk::EEntryError::kOpenFile, sysError);
      finding.notRemoved = file.IsOpen() ? "cannot_read" : "cannot_open";
      finding.nSysError = sysError;
      view.PrintFinding(finding, sk::kCodeNotRemoved);
      continue;
    }
    finding.family = run.VirusName();
    // What is hashed and kept must be what is removed: a file written to meanwhile is
    // not cleaned (and once moved aside, it is put back).
    pf::CFileId before;
    file.Identity(before);
    finding.nLinks = ref.bLink ? 0 : before.nLinks;
    auto writtenSince = [&] {
      pf::CFileId after;
      if (!file.Identity(after) || !pf::SameContent(before, after) || (after.bState && after.nSize != finding.nSize))
        return true;
      ref.kept = after;
      return false;
    };
    std::string error;
    if (!quarantineDir.empty() && !QuarantineFits(quarantineDir, file, error)) {
      view.PrintError(finding.path, "quarantine", error);
      finding.notRemoved = "quarantine";
      view.PrintFinding(finding, sk::kCodeNotRemoved);
      continue;
    }
    // The fingerprint of what is removed, from the file that was checked: the quarantine
    // reads it once for its copy and its hash.
    if (!quarantineDir.empty()) {
      CQuarantineRecord record;
      if (!QuarantineKeepStream(quarantineDir, file, fullA, finding.family.c_str(), record, error)) {
        if (!g_bStop)
          finding.bHashed = HashStream(file, finding.nSize, finding.sha256);
        view.PrintError(finding.path, "quarantine", error);
        finding.notRemoved = "quarantine";
        view.PrintFinding(finding, g_bStop ? sk::kCodeFound : sk::kCodeNotRemoved);
        continue;
      }
      finding.bHashed = true;
      finding.nSize = record.nSize;
      finding.sha256 = record.sha256;
      finding.quarantineId = record.id;
      view.PrintQuarantined(finding.path, record.id, quarantineDir);
      if (MustStop()) {
        view.PrintFinding(finding, sk::kCodeFound);
        continue;
      }
    } else if (TooLargeToHash(file, finding.nSize)) {
      // Cleaned without reading it: what is moved aside is checked to be this file, of
      // this size and last write time.
      finding.pszHashSkipped = kHashNotTakenReason;
    } else if (!(finding.bHashed = HashStream(file, finding.nSize, finding.sha256))) {
      if (g_bStop) {
        view.PrintFinding(finding, sk::kCodeFound);
      } else {
        view.ShowError(fullA, sk::EEntryError::kReadFile, file.ReadError());
        finding.notRemoved = "cannot_read";
        finding.nSysError = file.ReadError();
        view.PrintFinding(finding, sk::kCodeNotRemoved);
      }
      continue;
    }
    if (!ref.bLink && writtenSince()) {
      finding.change = ChangeKey(EChange::kWrittenTo);
      view.PrintFinding(finding, sk::kCodeChanged);
      continue;
    }
    file.Close(); // Windows moves no file that is open without delete sharing
    if (beforeChange)
      beforeChange(match);
    sk::CNotRemoved failure;
    const int32_t code = run.CleanMatch(ref, fullA, why, failure);
    if (code == sk::kCodeChanged)
      finding.change = ChangeKey(why);
    if (code == sk::kCodeNotRemoved || code == sk::kCodeLocked) {
      finding.notRemoved = NotRemovedKey(failure.eWhy);
      finding.nSysError = failure.nError;
    }
    view.PrintFinding(finding, code);
  }
}

} // namespace sk::cli
