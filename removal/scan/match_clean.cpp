// The console's clean of what its first pass matched: each match is reached again through
// the folder that pass opened, checked to be the same file, examined again from that open
// file, and only then cleaned, with the same check before every later step.
#include <cstring>

#include "platform/platform.h"
#include "removal/detect/image_check.h"
#include "removal/scan/run_state.h"
#include "removal/scan/scan_run.h"

namespace sk {

EChange CScanRun::CheckEntry(const CMatchRef& ref, const pf::CStream* pOpened) {
  pf::CFileId entry;
  bool bLink = false;
  if (!pf::EntryIdAt({ref.pFolder, ref.name}, entry, bLink))
    return EChange::kGone;
  if (!pf::SameFile(entry, ref.entryId) || bLink != ref.bLink)
    return EChange::kNotTheSame;
  pf::CFileId opened;
  if (pOpened && (!pOpened->Identity(opened) || !pf::SameFile(opened, ref.fileId)))
    return EChange::kNotTheSame;
  return EChange::kNone;
}

int32_t CScanRun::ReopenMatch(const CMatchRef& ref, const char* fullA, pf::CStream& file, EChange& why,
                              int32_t& sysError) {
  (void)fullA;
  why = EChange::kNone;
  sysError = 0;
  const pf::CPlace place{ref.pFolder, ref.name};
  if ((why = CheckEntry(ref, nullptr)) != EChange::kNone)
    return 0;
  // A link is read through (its target's bytes matched); anything else only as itself.
  const bool bOpened =
      ref.bLink ? file.OpenAt(place, pf::CStream::EMode::kRead) : file.OpenNoFollowAt(place, pf::CStream::EMode::kRead);
  if (!bOpened) {
    sysError = pf::LastError();
    if ((why = CheckEntry(ref, nullptr)) != EChange::kNone)
      return 0;
    return -1;
  }
  if ((why = CheckEntry(ref, &file)) != EChange::kNone) {
    file.Close();
    return 0;
  }
  CCheckScratch scratch;
  const CImageVerdict verdict = InspectImage(file, scratch);
  if (verdict.eVerdict != EVerdict::kMatch) {
    sysError = file.ReadError();
    if (sysError != 0)
      return -1; // left open: the caller tells a failed read from a failed opening
    file.Close();
    why = EChange::kNoLongerMatch;
    return 0;
  }
  const VirusSignature& row = VirusTable[verdict.nSlot];
  std::memcpy(m_pszVirusName, row.szName, sizeof(row.szName));
  m_pszVirusName[sizeof(row.szName)] = '\0';
  return 1;
}

// The identities are checked after every opening and once more right before the match is
// moved aside; what is left is the moment between that check and the move itself, in
// which only someone who may change the folder could put another entry under the name.
int32_t CScanRun::CleanMatch(const CMatchRef& ref, const char* fullA, EChange& why, CNotRemoved& failure) {
  struct CExpect {
    const CMatchRef*& slot;
    ~CExpect() { slot = nullptr; }
  } expect{m_pExpected = &ref};
  why = EChange::kNone;
  CCheckOutcome outcome;
  const int32_t code = ScanPlace({ref.pFolder, ref.name}, fullA, 1, outcome);
  failure = outcome.failure;
  if (outcome.eChange != EChange::kNone) {
    why = outcome.eChange;
    return kCodeChanged;
  }
  if (code == 0) {
    why = EChange::kNoLongerMatch;
    return kCodeChanged;
  }
  return code < 0 ? kCodeLocked : code;
}

} // namespace sk
