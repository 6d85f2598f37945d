// What is done to a matched file in clean mode: neutralised at once when it can be moved,
// otherwise replaced or deleted at the next restart.
#include <cstring>

#include "platform/platform.h"
#include "removal/scan/run_state.h"
#include "removal/scan/scan_run.h"

namespace sk {

bool MakeAsideName(const char* pathA, char (&out)[pf::kMaxPathChars + 6]) {
  const std::size_t length = std::strlen(pathA);
  if (length > pf::kMaxPathChars) return false;
  std::memcpy(out, pathA, length);
  std::memcpy(out + length, ".~ak", 5);
  return true;
}

bool MakeReplacementName(const char* pathA, char (&out)[pf::kMaxPathChars + 1]) {
  const std::size_t length = std::strlen(pathA);
  if (length <= 3 || length > pf::kMaxPathChars) return false;
  std::memcpy(out, pathA, length - 3);
  std::memcpy(out + length - 3, "ZOQ", 4);
  return true;
}

void CScanRun::NeutraliseFile(const char* pathA, pf::CStream& file) {
  char aside[pf::kMaxPathChars + 6];
  if (!MakeAsideName(pathA, aside)) return;
  pf::SetFileAttributesA(pathA, pf::kAttrNormal);
  file.Close();
  pf::MoveFileA(pathA, aside);
  pf::CreateDirectoryA(pathA);
  pf::DeleteFileA(aside);
}

void CScanRun::CleanByReplacement(const char* pathA) {
  char replacement[pf::kMaxPathChars + 1];
  if (!MakeReplacementName(pathA, replacement)) return;
  if (!pf::CopyFileA(pathA, replacement, false)) return;
  if (CheckFile(replacement, 1) <= 0) return;

  pf::CStream copy;
  const bool copyStillAFile = copy.Open(replacement, pf::CStream::EMode::kRead);
  copy.Close();
  if (copyStillAFile) {
    // The copy matched and is still a file: its neutralisation failed, so it is as
    // infected as the original. Putting it in the original's place would restore the
    // infection; both go at the next restart instead.
    if (!DeleteOnReboot(replacement, 1)) m_view.ShowNotRemoved(replacement);
  }
  if (DeleteOnReboot(pathA, 1)) {
    g_bNeedReboot = 1;
  } else {
    m_view.ShowNotRemoved(pathA);
  }
}

bool CScanRun::DeleteOnReboot(const char* pathA, int32_t bDelete) {
  return g_bWin9x == 1 ? DeleteOnRebootWin9x(pathA, bDelete) : DeleteOnRebootNT(pathA, bDelete);
}

bool CScanRun::DeleteOnRebootNT(const char* pathA, int32_t bDelete) {
  if (bDelete) return pf::MoveFileDelayUntilRebootA(pathA, nullptr);
  char replacement[pf::kMaxPathChars + 1];
  return MakeReplacementName(pathA, replacement) && pf::MoveFileDelayUntilRebootA(replacement, pathA);
}

bool CScanRun::DeleteOnRebootWin9x(const char* pathA, int32_t bDelete) {
  char list[520];
  const unsigned n = pf::GetWindowsDirectoryA(list, sizeof(list));
  static constexpr char kName[] = "\\wininit.ini";
  if (n == 0 || n + sizeof(kName) > sizeof(list)) return false;
  std::memcpy(list + n, kName, sizeof(kName));

  pf::CStream file;
  if (!file.Open(list, pf::CStream::EMode::kWriteExisting)) {
    if (!file.Open(list, pf::CStream::EMode::kWriteCreate)) return false;
    if (!file.Write("[rename]\r\n", 10)) return false;
  }
  if (!file.SeekToEnd()) return false;

  std::string line;
  if (bDelete) {
    line.append("NUL=").append(pathA);
  } else {
    char replacement[pf::kMaxPathChars + 1];
    if (!MakeReplacementName(pathA, replacement)) return false;
    line.append(pathA).append("=").append(replacement);
  }
  line.append("\r\n");
  return file.Write(line.data(), line.size());
}

}  // namespace sk
