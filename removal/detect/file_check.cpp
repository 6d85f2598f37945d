// CheckFile, ScanFile: one examination of one file, and the cleaning passes around it.
#include <cstring>

#include "platform/platform.h"
#include "removal/detect/image_check.h"
#include "removal/scan/run_state.h"
#include "removal/scan/scan_run.h"

namespace sk {

namespace {

constexpr int kCleaningPasses = 1000;

bool ContainsRansomNote(const char* pathA, std::size_t length) {
  static constexpr char kNote[] = "@wanadecryptor@.bmp";
  constexpr std::size_t kNoteLength = sizeof(kNote) - 1;
  if (length < kNoteLength) return false;
  for (std::size_t i = 0; i + kNoteLength <= length; ++i) {
    std::size_t k = 0;
    for (; k < kNoteLength; ++k) {
      char c = pathA[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != kNote[k]) break;
    }
    if (k == kNoteLength) return true;
  }
  return false;
}

}  // namespace

int32_t CScanRun::CheckFile(const char* pathA, int32_t mode) {
  const std::size_t length = std::strlen(pathA);
  // A path the system's 8-bit calls cannot take is never cut down to another file's.
  if (length > pf::kMaxPathChars) return -1;
  if (ContainsRansomNote(pathA, length)) {
    pf::DeleteFileA(pathA);
    return 0;
  }
  if (g_bStop) return 0;

  uint32_t keptAttributes = pf::kInvalidAttributes;
  if (mode != 0) {
    keptAttributes = pf::GetFileAttributesA(pathA);
    pf::SetFileAttributesA(pathA, pf::kAttrNormal);
  }
  auto restoreAttributes = [&] {
    if (keptAttributes != pf::kInvalidAttributes) pf::SetFileAttributesA(pathA, keptAttributes);
  };

  pf::CStream file;
  if (!file.Open(pathA, mode == 0 ? pf::CStream::EMode::kRead : pf::CStream::EMode::kReadWrite)) {
    restoreAttributes();
    return -1;
  }
  CCheckScratch scratch;
  const CImageVerdict verdict = InspectImage(file, scratch);
  if (verdict.eVerdict != EVerdict::kMatch) {
    file.Close();
    restoreAttributes();
    return 0;
  }
  const VirusSignature& row = VirusTable[verdict.nSlot];
  std::memcpy(g_szVirusName, row.szName, sizeof(row.szName));
  g_szVirusName[sizeof(row.szName)] = '\0';
  if (mode != 1) return 1;  // the stream closes on the way out

  if (m_pRegistry) m_pRegistry->ScanRegistryForFile(pathA);
  if (std::strstr(row.szName, "ransom.wanacry")) NeutraliseFile(pathA, file);
  return 1;
}

int32_t CScanRun::ScanFile(const char* pathA, int32_t mode) {
  if (!pathA || !*pathA) return 0;
  if (mode == 0) return CheckFile(pathA, 0);
  const int32_t first = CheckFile(pathA, 0);
  if (first == 0) return 0;
  for (int pass = 0; pass < kCleaningPasses; ++pass) {
    const int32_t result = CheckFile(pathA, mode);
    if (!pf::EntryExists(pathA) || result == 0) return first;
  }
  CleanByReplacement(pathA);
  return first;
}

}  // namespace sk
