// What is done to a matched file in clean mode: neutralised at once when it can be moved,
// otherwise copied, and removed at the next restart. Nothing that did not match is ever
// touched: aside and replacement names that are taken are passed over, never reused.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "removal/detect/image_check.h"
#include "removal/scan/run_state.h"
#include "removal/scan/scan_run.h"

namespace sk {

namespace {

// Where the last `count` characters of `path` begin: UTF-8 characters where names are
// UTF-8, bytes otherwise. npos when the path has no more than `count` characters.
std::size_t StartOfLastCharacters(const std::string& path, int count) {
  std::size_t at = path.size();
  const bool bUtf8 = pf::PathIsUtf8(path.c_str());
  for (int i = 0; i < count; ++i) {
    if (at == 0)
      return std::string::npos;
    --at;
    if (bUtf8) {
      while (at > 0 && (static_cast<unsigned char>(path[at]) & 0xC0) == 0x80)
        --at;
    }
  }
  return at == 0 ? std::string::npos : at;
}

// A place next to `place` with the name `name` (which is a full path without a folder).
pf::CPlace Beside(const pf::CPlace& place, const std::string& name) { return {place.pFolder, name.c_str()}; }

} // namespace

std::string AsideName(const std::string& path, int attempt) {
  // Every form ends in ".~ak", whose third-last character keeps it out of the walk.
  if (attempt == 0)
    return path + ".~ak";
  return path + "." + std::to_string(attempt) + ".~ak";
}

std::string ReplacementName(const std::string& path, int attempt) {
  const std::size_t at = StartOfLastCharacters(path, 3);
  if (at == std::string::npos)
    return std::string();
  std::string out = path.substr(0, at) + "ZOQ";
  if (attempt > 0)
    out += std::to_string(attempt);
  return out;
}

bool MakeAsideName(const char* pathA, char (&out)[pf::kMaxPathChars + 6]) {
  const std::size_t length = std::strlen(pathA);
  if (length > pf::kMaxPathChars)
    return false;
  std::memcpy(out, pathA, length);
  std::memcpy(out + length, ".~ak", 5);
  return true;
}

bool MakeReplacementName(const char* pathA, char (&out)[pf::kMaxPathChars + 1]) {
  const std::string name = ReplacementName(pathA, 0);
  if (name.empty() || std::strlen(pathA) > pf::kMaxPathChars || name.size() > pf::kMaxPathChars)
    return false;
  std::memcpy(out, name.c_str(), name.size() + 1);
  return true;
}

void (*g_pfnBeforeMoveAside)(const char* fullA) = nullptr;

bool CScanRun::NeutraliseFile(const char* pathA, pf::CStream& file) {
  CCheckOutcome outcome;
  return NeutralisePlace({nullptr, pathA}, pathA, file, outcome) != 0;
}

int32_t CScanRun::NeutralisePlace(const pf::CPlace& place, const char* fullA, pf::CStream& file,
                                  CCheckOutcome& outcome) {
  file.Close();
  if (g_pfnBeforeMoveAside)
    g_pfnBeforeMoveAside(fullA);
  // Moved aside under a free name; a file that already has an aside name stays as it is.
  std::string aside;
  bool bMoved = false;
  for (int attempt = 0; attempt < kFreeNameAttempts && !bMoved; ++attempt) {
    aside = AsideName(place.name, attempt);
    if (pf::MoveFileAt(place, Beside(place, aside))) {
      bMoved = true;
    } else if (!pf::IsExistsError(pf::LastError())) {
      // In use, or the folder cannot be changed: nothing was changed.
      outcome.failure = {ENotRemoved::kMove, pf::LastError()};
      return 0;
    }
  }
  if (!bMoved) {
    outcome.failure = {ENotRemoved::kNoFreeName, 0};
    return 0;
  }
  const pf::CPlace asidePlace = Beside(place, aside);
  const std::string full = fullA;
  const std::string asideFull = full.substr(0, full.size() - std::strlen(place.name)) + aside;
  if (IsExpectedPlace(place)) {
    // The entry may have been swapped between the last check and the move, or written to
    // since it was hashed and kept: then what was moved is put back, and nothing else is done.
    pf::CFileId moved;
    bool bLink = false;
    const bool bSame = pf::EntryIdAt(asidePlace, moved, bLink) && pf::SameFile(moved, m_pExpected->entryId) &&
                       bLink == m_pExpected->bLink;
    const bool bWhole = m_pExpected->bLink || !m_pExpected->kept.bKnown || pf::SameContent(moved, m_pExpected->kept);
    if (!bSame || !bWhole) {
      outcome.eChange = bSame ? EChange::kWrittenTo : EChange::kNotTheSame;
      if (!pf::MoveFileAt(asidePlace, place))
        m_view.ShowNotRemoved(asideFull.c_str()); // the name was taken again: it stays under the aside name
      return 0;
    }
  }
  if (pf::CreateDirectoryAt(place)) {
    if (pf::EntryKindAt(place) != pf::EEntryKind::kFolder)
      return 0;
    if (pf::DeleteFileAt(asidePlace))
      return kCodeCleaned;
    // The moved file cannot be deleted now (another process maps it, say): it goes at the
    // next restart, and until then its aside name keeps it out of the walk.
    if (DeleteOnReboot(asideFull.c_str(), 1)) {
      SetNeedReboot();
      return kCodeRestart;
    }
    m_view.ShowNotRemoved(asideFull.c_str());
    return kCodeNotRemoved;
  }
  // No folder could take the name: the file is deleted, or put back where it was.
  outcome.failure = {ENotRemoved::kFolder, pf::LastError()};
  if (pf::DeleteFileAt(asidePlace))
    return pf::EntryExistsAt(asidePlace) ? 0 : kCodeCleaned;
  pf::MoveFileAt(asidePlace, place);
  return 0;
}

int32_t CScanRun::CleanThroughHandle(const pf::CPlace& place, const char* fullA, CCheckOutcome& outcome,
                                     const pf::CFileId& first, bool bExpected) {
  if (!place.pFolder) {
    // A match named by its full path (a process image): reached inside its folder, which is
    // held for the clean.
    const std::string full = place.name;
    const std::size_t cut = full.find_last_of(pf::kPathSep);
    pf::CFolder folder;
    if (cut == std::string::npos || cut + 1 >= full.size() || !folder.Open(full.substr(0, cut + 1).c_str())) {
      m_view.ShowError(fullA, EEntryError::kOpenFile, pf::LastError());
      m_view.ShowNotRemoved(fullA);
      return kCodeNotRemoved;
    }
    const std::string name = full.substr(cut + 1);
    return CleanThroughHandle({&folder, name.c_str()}, fullA, outcome, first, bExpected);
  }

  pf::CStream held;
  if (!held.OpenForChangeAt(place)) {
    // Held open by its owner without sharing its deletion, or no file of its own (a link, a
    // second name): nothing is changed, nothing is left for the restart, and the reason is told.
    const int32_t error = pf::LastError();
    if (bExpected && (outcome.eChange = CheckEntry(*m_pExpected, nullptr)) != EChange::kNone)
      return 0;
    m_view.ShowError(fullA, EEntryError::kOpenFile, error);
    m_view.ShowNotRemoved(fullA);
    return kCodeNotRemoved;
  }
  pf::CFileId id;
  if (!held.Identity(id) || !pf::SameFile(id, first)) {
    outcome.eChange = EChange::kNotTheSame;
    return 0;
  }
  if (bExpected && (outcome.eChange = CheckEntry(*m_pExpected, &held)) != EChange::kNone)
    return 0;
  {
    CCheckScratch scratch;
    const CImageVerdict verdict = InspectImage(held, scratch);
    if (verdict.eVerdict != EVerdict::kMatch) {
      if (held.ReadError() != 0) {
        m_view.ShowError(fullA, EEntryError::kReadFile, held.ReadError());
        m_view.ShowNotRemoved(fullA);
        return kCodeNotRemoved;
      }
      outcome.eChange = EChange::kNoLongerMatch;
      return 0;
    }
    const VirusSignature& row = VirusTable[verdict.nSlot];
    std::memcpy(m_pszVirusName, row.szName, sizeof(row.szName));
    m_pszVirusName[sizeof(row.szName)] = '\0';
  }
  if (m_pRegistry)
    m_pRegistry->ScanRegistryForFile(fullA);

  // A read-only bit would keep the deletion from happening; it comes back exactly as it
  // was where the file stays.
  const uint32_t kept = held.Attributes();
  const bool bReadOnly =
      kept != pf::kInvalidAttributes && (kept & pf::kAttrReadOnly) && held.SetAttributes(kept & ~pf::kAttrReadOnly);
  auto fail = [&](int32_t error) {
    if (bReadOnly)
      held.SetAttributes(kept);
    m_view.ShowError(fullA, EEntryError::kOpenFile, error);
    m_view.ShowNotRemoved(fullA);
    return kCodeNotRemoved;
  };

  // Aside under a free name in its own folder; a taken name is passed over, never replaced.
  std::string aside;
  bool bMoved = false;
  int32_t error = 0;
  for (int attempt = 0; attempt < kFreeNameAttempts && !bMoved; ++attempt) {
    aside = AsideName(place.name, attempt);
    bMoved = held.MoveTo({place.pFolder, aside.c_str()});
    if (!bMoved && !pf::IsExistsError(error = pf::LastError()))
      break;
  }
  if (!bMoved)
    return fail(error);
  // The folder that keeps the name from being taken again; made anew, never over an entry.
  pf::CreatePrivateFolderAt(place);
  outcome.bNeutralised = true;
  if (held.DeleteOpened())
    return kCodeCleaned;
  // It cannot go now (its image is mapped, say): it waits for the restart where only
  // administrators can reach it.
  return MoveToPending(held, *place.pFolder, fullA);
}

int32_t CScanRun::MoveToPending(pf::CStream& held, const pf::CFolder& folder, const char* fullA) {
  pf::CFolder pending;
  std::string pendingA;
  pf::CFileId id;
  if (held.Identity(id) && pf::OpenPendingFolder(folder, pending, pendingA)) {
    for (int attempt = 0; attempt < kFreeNameAttempts; ++attempt) {
      char name[64];
      std::snprintf(name, sizeof(name), "%016llx.%d.~ak", static_cast<unsigned long long>(id.nFile), attempt);
      if (held.MoveTo({&pending, name})) {
        const std::string path = pendingA + name;
        if (DeleteOnReboot(path.c_str(), 1)) {
          SetNeedReboot();
          return kCodeRestart;
        }
        m_view.ShowNotRemoved(path.c_str());
        return kCodeNotRemoved;
      }
      if (!pf::IsExistsError(pf::LastError()))
        break;
    }
  }
  m_view.ShowError(fullA, EEntryError::kOpenFile, pf::LastError());
  m_view.ShowNotRemoved(fullA);
  return kCodeNotRemoved;
}

int32_t CScanRun::CleanByReplacement(const char* pathA) {
  if (!pathA)
    return kCodeNotRemoved;
  return CleanByReplacementPlace({nullptr, pathA}, pathA);
}

int32_t CScanRun::CleanByReplacementPlace(const pf::CPlace& place, const char* fullA) {
  // The copy goes beside the file; a name too short for that takes its folder's path.
  const bool bBeside = place.pFolder && !ReplacementName(place.name, 0).empty();
  const std::string base = bBeside ? std::string(place.name) : std::string(fullA);
  std::string replacement;
  bool bCopied = false;
  for (int attempt = 0; attempt < kFreeNameAttempts && !bCopied; ++attempt) {
    replacement = ReplacementName(base, attempt);
    if (replacement.empty())
      break;
    const pf::CPlace to = bBeside ? Beside(place, replacement) : pf::CPlace{nullptr, replacement.c_str()};
    // Never onto an existing file: a taken name is passed over.
    if (pf::CopyFileAt(place, to, true)) {
      bCopied = true;
    } else if (!pf::IsExistsError(pf::LastError())) {
      break;
    }
  }

  if (bCopied) {
    const pf::CPlace copy = bBeside ? Beside(place, replacement) : pf::CPlace{nullptr, replacement.c_str()};
    std::string copyFull = replacement;
    if (bBeside) {
      const std::string full = fullA;
      copyFull = full.substr(0, full.size() - base.size()) + replacement;
    }
    pf::SetFileAttributesAt(copy, pf::kAttrNormal); // our own copy: a read-only bit would keep it whole
    if (m_pfnAfterCopy)
      m_pfnAfterCopy(copyFull.c_str());
    CCheckOutcome outcome;
    if (CheckPlace(copy, copyFull.c_str(), 1, outcome) <= 0) {
      // A stop, or a file that no longer matches: the copy is our own and may be as
      // infected as the file; it is not left behind.
      if (pf::EntryKindAt(copy) == pf::EEntryKind::kFile && !pf::DeleteFileAt(copy) &&
          !DeleteOnReboot(copyFull.c_str(), 1))
        m_view.ShowNotRemoved(copyFull.c_str());
      return kCodeNotRemoved;
    }
    if (pf::EntryKindAt(copy) == pf::EEntryKind::kFile) {
      // The copy matched and is still a file: its neutralisation failed, so it is as
      // infected as the original. Putting it in the original's place would restore the
      // infection. It is our own file, made just now: it goes at once, or else at the
      // next restart, and the original is deleted at the restart.
      if (!pf::DeleteFileAt(copy) && !DeleteOnReboot(copyFull.c_str(), 1))
        m_view.ShowNotRemoved(copyFull.c_str());
    }
  }
  // Without a copy the file is still removed at the next restart where that can be had.
  if (DeleteOnReboot(fullA, 1)) {
    SetNeedReboot();
    return kCodeRestart;
  }
  m_view.ShowNotRemoved(fullA);
  return kCodeNotRemoved;
}

bool CScanRun::DeleteOnReboot(const char* pathA, int32_t bDelete, const char* replacementA) {
  return g_bWin9x == 1 ? DeleteOnRebootWin9x(pathA, bDelete, replacementA)
                       : DeleteOnRebootNT(pathA, bDelete, replacementA);
}

bool CScanRun::DeleteOnRebootNT(const char* pathA, int32_t bDelete, const char* replacementA) {
  if (bDelete)
    return pf::MoveFileDelayUntilRebootA(pathA, nullptr);
  const std::string replacement = replacementA ? std::string(replacementA) : ReplacementName(pathA, 0);
  return !replacement.empty() && pf::MoveFileDelayUntilRebootA(replacement.c_str(), pathA);
}

bool CScanRun::DeleteOnRebootWin9x(const char* pathA, int32_t bDelete, const char* replacementA) {
  // An 8-bit list cannot name a path that only the wide calls reach.
  if (pf::ReachedWide(pathA) || (replacementA && pf::ReachedWide(replacementA)))
    return false;
  char list[520];
  const unsigned n = pf::GetWindowsDirectoryA(list, sizeof(list));
  static constexpr char kName[] = "\\wininit.ini";
  if (n == 0 || n + sizeof(kName) > sizeof(list))
    return false;
  std::memcpy(list + n, kName, sizeof(kName));

  std::string line;
  if (bDelete) {
    line.append("NUL=").append(pathA);
  } else {
    const std::string replacement = replacementA ? std::string(replacementA) : ReplacementName(pathA, 0);
    if (replacement.empty())
      return false;
    line.append(pathA).append("=").append(replacement);
  }
  line.append("\r\n");

  pf::CStream file;
  if (!file.Open(list, pf::CStream::EMode::kWriteExisting)) {
    if (!file.Open(list, pf::CStream::EMode::kWriteCreate))
      return false;
    if (!file.Write("[rename]\r\n", 10))
      return false;
  }
  if (!file.SeekToEnd())
    return false;
  return file.Write(line.data(), line.size());
}

} // namespace sk
