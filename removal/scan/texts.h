// Fixed texts of a run. Texts that the user reads are UTF-16, so that they read right on
// any code page; the all-drives choice also has its ANSI (code page 936) form, which is
// what the path of a run holds when the user picks it.
#pragma once

namespace sk {

inline constexpr char16_t kAllDrivesW[] = u"所有本机硬盘驱动器";
inline constexpr char kAllDrivesA[] = "\xCB\xF9\xD3\xD0\xB1\xBE\xBB\xFA\xD3\xB2\xC5\xCC\xC7\xFD\xB6\xAF\xC6\xF7";

inline constexpr char16_t kResultFound[] = u"发现病毒";
inline constexpr char16_t kResultCleaned[] = u"清除病毒";
inline constexpr char16_t kResultLocked[] = u"发现病毒,没有清除,文件被占用";
inline constexpr char16_t kResultRestart[] = u"发现病毒,重启后清除";
inline constexpr char16_t kResultNotRemoved[] = u"发现病毒,没有清除";
// The rows of ransom-note bitmaps, which count neither as findings nor as cleaned.
inline constexpr char16_t kNoteDeleted[] = u"勒索图片,已删除";
inline constexpr char16_t kNoteNotDeleted[] = u"勒索图片,没有删除";
// The row of a victim's key found in a process's memory and written beside its public
// key: the key file's path, then these two cells. It counts neither as a finding nor as
// cleaned.
inline constexpr char16_t kKeyRowName[] = u"解密密钥";
inline constexpr char16_t kKeyRowRecovered[] = u"已找回密钥,可解密文件";
inline constexpr char kKeyRowNameEn[] = "decryption key";
inline constexpr char kKeyRowRecoveredEn[] = "key recovered, files can be decrypted";
// A key found that no file could hold: the row names the process's image, and the process
// is not ended.
inline constexpr char16_t kKeyRowNotSaved[] = u"已找回密钥,无法保存,进程没有结束";
inline constexpr char kKeyRowNotSavedEn[] = "key recovered, not saved; the process was not ended";

// The English words for results, shared by the console's report and the window's rows.
inline constexpr char kResultFoundEn[] = "found";
inline constexpr char kResultCleanedEn[] = "cleaned";
inline constexpr char kResultLockedEn[] = "found, not removed, the file is in use";
inline constexpr char kResultRestartEn[] = "found, removed at the next restart";
inline constexpr char kResultNotRemovedEn[] = "found, not removed";
inline constexpr char kNoteDeletedEn[] = "ransom note, deleted";
inline constexpr char kNoteNotDeletedEn[] = "ransom note, not deleted";

inline constexpr char16_t kClosingDone[] = u"查杀完毕！";
inline constexpr char16_t kClosingRestart[] = u"如果要彻底清除病毒，请重新启动计算机";

// The result text of a row made with an AddResult code.
constexpr const char16_t* ResultText(int code) {
  switch (code) {
  case 0: return kResultFound;
  case 1: return kResultCleaned;
  case 2: return kResultRestart;
  case 3: return kResultNotRemoved;
  default: return kResultLocked;
  }
}

} // namespace sk
