#include "cli/console_view.h"

#include <cinttypes>
#include <cstdio>

#include "cli/json.h"
#include "cli/match_store.h"
#include "cli/quarantine.h"
#include "cli/text_codec.h"
#include "cli/version.h"
#include "removal/scan/run_state.h"
#include "removal/scan/texts.h"

namespace sk::cli {

namespace {

// The words of the text report, English and Chinese. The JSON keys never change.
enum EWord {
  kWFound,
  kWCleaned,
  kWRestart,
  kWNotRemoved,
  kWLocked,
  kWChanged,
  kWNote,
  kWNoteFound,
  kWNoteDeleted,
  kWNoteNotDeleted,
  kWSkipped,
  kWTilde,
  kWDotFolder,
  kWNotAFile,
  kWOtherFileSystem,
  kWExcluded,
  kWFile,
  kWFolder,
  kWMemory,
  kWRunValueDeleted,
  kWServiceStopped,
  kWServiceDeleted,
  kWDone,
  kWFailed,
  kWOpenFile,
  kWReadFile,
  kWListFolder,
  kWPathTooLong,
  kWQuarantined,
  kWRegistry,
  kWSummary,
  kWVersion,
  kWTargets,
  kWFiles,
  kWFoundTotal,
  kWCleanedTotal,
  kWRestartTotal,
  kWNotRemovedTotal,
  kWNotes,
  kWErrors,
  kWSkippedTotal,
  kWExcludedTotal,
  kWRegistryTotal,
  kWChangedTotal,
  kWElapsed,
  kWStopped,
  kWDoneMessage,
  kWRestartMessage,
  kWOfflineNote,
  kWPassedOver,
  kWRegistryWouldTotal,
  kWPassedOverTotal,
  kWBootDiskMessage,
  kWReadOnlyMessage,
  kWEncryptedTotal,
  kWDecryptableTotal,
  kWKeyFilesTotal,
  kWEncrypted,
  kWKeyFile,
  kWKeySearch,
  kWKeyRecovered,
  kWKeyNotFound,
  kWKeyNoAccess,
  kWKeyNoPublicKey,
  kWKeyNotWritten,
  kWKeyKeptRunning,
  kWKeyUnwraps,
  kWKeyDoesNotUnwrap,
  kWPublicKey,
  kWKeysRecoveredTotal,
  kWordCount
};

struct WordPair {
  const char* en;
  const char16_t* zh;
};

constexpr WordPair kWords[kWordCount] = {
    {kResultFoundEn, kResultFound},
    {kResultCleanedEn, kResultCleaned},
    {kResultRestartEn, kResultRestart},
    {kResultNotRemovedEn, kResultNotRemoved},
    {kResultLockedEn, kResultLocked},
    {"found, changed since it was examined, left alone", u"发现病毒,文件已改变,没有清除"},
    {"ransom note", u"勒索图片"},
    {"found", u"发现"},
    {"deleted", u"已删除"},
    {"not deleted", u"没有删除"},
    {"skipped", u"跳过"},
    {"third-last character of the name is ~", u"文件名倒数第三个字符是~"},
    {"folder name starts with a dot", u"文件夹名以点开头"},
    {"not a regular file", u"不是普通文件"},
    {"another file system", u"其他文件系统"},
    {"excluded", u"排除"},
    {"file", u"文件"},
    {"folder", u"文件夹"},
    {"memory", u"检测内存"},
    {"run value deleted", u"删除启动项"},
    {"service stopped", u"停止服务"},
    {"service deleted", u"删除服务"},
    {"done", u"完成"},
    {"failed", u"失败"},
    {"cannot open the file", u"无法打开文件"},
    {"cannot read the file", u"无法读取文件"},
    {"cannot list the folder", u"无法列出文件夹"},
    {"path too long", u"路径太长"},
    {"quarantined", u"已隔离"},
    {"registry", u"注册表"},
    {"----------- SCAN SUMMARY -----------", u"----------- 查杀摘要 -----------"},
    {"Version", u"版本"},
    {"Targets", u"目标"},
    {"Files examined", u"检查文件数"},
    {"Found", u"病毒数"},
    {"Cleaned", u"清除数"},
    {"Pending restart", u"重启后清除"},
    {"Not removed", u"没有清除"},
    {"Ransom notes", u"勒索图片"},
    {"Errors", u"错误"},
    {"Skipped", u"跳过"},
    {"Excluded", u"排除"},
    {"Registry changes", u"注册表更改"},
    {"Changed, left alone", u"已改变,没有清除"},
    {"Elapsed time", u"用时"},
    {"stopped before the walk ended", u"查杀未完成，已停止"},
    {"done", kClosingDone},
    {"restart the computer to finish the removal", kClosingRestart},
    {"note", u"说明"},
    {"passed over", u"未检查"},
    {"Registry changes a run would make (dry run)", u"注册表更改（演练，未执行）"},
    {"Passed over", u"未检查"},
    {"done; start the disk's Windows for its new settings to take effect",
     u"完成；启动该磁盘上的 Windows 后新设置生效"},
    {"nothing was changed: the disk is read-only", u"未做任何更改：磁盘为只读"},
    {"Encrypted files", u"被加密文件"},
    {"Encrypted files a key at hand decrypts", u"现有密钥可解密的文件"},
    {"Key files of the worm", u"病毒的密钥文件"},
    {"encrypted", u"已被加密"},
    {"key file", u"密钥文件"},
    {"key search", u"查找密钥"},
    {"key recovered", u"已找回密钥"},
    {"no key found", u"没有找到密钥"},
    {"cannot read the process", u"无法读取进程"},
    {"no public key to search for", u"没有公钥"},
    {"the key could not be written", u"密钥无法保存"},
    {"the process is left running, so that the key in its memory is not lost", u"进程没有结束，以免内存中的密钥丢失"},
    {"it unwraps the key of", u"可解开文件密钥"},
    {"it does not unwrap the key of", u"无法解开文件密钥"},
    {"public key", u"公钥"},
    {"Keys recovered", u"找回密钥"},
};

int ResultWord(int32_t code) {
  switch (code) {
  case kCodeFound: return kWFound;
  case kCodeCleaned: return kWCleaned;
  case kCodeRestart: return kWRestart;
  case kCodeNotRemoved: return kWNotRemoved;
  case kCodeChanged: return kWChanged;
  default: return kWLocked;
  }
}

std::string Num(int64_t n) { return std::to_string(n); }

} // namespace

CConsoleView::CConsoleView(const CViewOptions& options) : m_options(options) {
  if (!m_options.logPath.empty())
    m_bLogOpen = OpenLog();
}

// The log is appended to where it is a regular file already, and otherwise made anew, owner
// only; a link in its place is never followed, nor is a file with a second name written (an
// administrator's log is no way for whoever may plant a name there to have another file written).
bool CConsoleView::OpenLog() {
  const pf::CPlace place{nullptr, m_options.logPath.c_str()};
  for (int attempt = 0; attempt < 2; ++attempt) {
    pf::CFileId id;
    bool bLink = false;
    if (pf::EntryIdAt(place, id, bLink)) {
      if (bLink) {
        m_logError = "it is a symbolic link, which is not followed";
        return false;
      }
      if (m_log.OpenNoFollowAt(place, pf::CStream::EMode::kWriteExisting)) {
        // A second name makes the log another file's: whoever made the name chose that file.
        pf::CFileId opened;
        if (m_log.Identity(opened) && opened.nLinks > 1) {
          m_log.Close();
          m_logError = "the file has more than one name";
          return false;
        }
        if (m_log.SeekToEnd())
          return true;
      }
    } else if (m_log.OpenNoFollowAt(place, pf::CStream::EMode::kCreateNew)) {
      return true;
    } else if (pf::IsExistsError(pf::LastError())) {
      continue; // made by someone else meanwhile: asked again
    }
    const int32_t error = pf::LastError();
    m_log.Close();
    m_logError = SystemErrorText(error);
    return false;
  }
  m_logError = "it keeps changing";
  return false;
}

CConsoleView::~CConsoleView() = default;

const char* CConsoleView::Word(int index) const {
  // Converted once per word and language; the table is small and fixed.
  static std::string s_zh[kWordCount];
  if (!m_options.bChinese)
    return kWords[index].en;
  if (s_zh[index].empty())
    s_zh[index] = Utf16ToUtf8(kWords[index].zh);
  return s_zh[index].c_str();
}

void CConsoleView::Log(const std::string& textLine) {
  if (!m_log.IsOpen())
    return;
  if (!m_log.Write(textLine.data(), textLine.size())) {
    const int32_t sysError = pf::LastError();
    m_log.Close();
    ++m_totals.nErrors;
    // Said once, where the rest of the report goes; the log is not written again.
    const std::string path = PathToUtf8(m_options.logPath.c_str());
    const std::string message = sysError != 0 ? SystemErrorText(sysError) : std::string("the write failed");
    WriteErr("sweepkit-scan: cannot write the log " + Printable(path) + ": " + Printable(message) + "\n");
    if (m_options.bJson) {
      WriteOut("{\"record\": \"error\", " + JsonPath("path", path) + ", \"error\": \"log\"" +
               (sysError != 0 ? ", \"sys_error\": " + std::to_string(sysError) : std::string()) +
               ", \"message\": " + JsonString("cannot write the log: " + message) + "}\n");
      FlushOut();
    }
  }
}

void CConsoleView::Out(const std::string& jsonLine, const std::string& textLine, bool bShownWhenQuiet) {
  if (m_options.bQuiet && !bShownWhenQuiet)
    return;
  ClearProgress();
  WriteOut(m_options.bJson ? jsonLine : textLine);
  FlushOut();
  Log(textLine);
}

void CConsoleView::Err(const std::string& jsonLine, const std::string& textLine) {
  ClearProgress();
  WriteErr("sweepkit-scan: " + textLine);
  if (m_options.bJson) {
    WriteOut(jsonLine);
    FlushOut();
  }
  Log(textLine);
}

void CConsoleView::ShowStatus(const char* pathA) {
  if (m_options.bProgress)
    m_status = PathToUtf8(pathA);
}

void CConsoleView::ShowCount(ECounter counter, int32_t value) {
  if (counter != ECounter::kFiles || !m_options.bProgress)
    return;
  const auto now = std::chrono::steady_clock::now();
  if (now - m_lastDraw < std::chrono::milliseconds(250))
    return;
  m_lastDraw = now;
  std::string line = "\r\x1b[K" + std::to_string(value) + "  ";
  // Keep the line short enough not to wrap on an ordinary terminal.
  std::size_t cut = m_status.size() > 90 ? m_status.size() - 87 : 0;
  while (cut > 0 && cut < m_status.size() && (static_cast<unsigned char>(m_status[cut]) & 0xC0) == 0x80)
    ++cut;
  line += Printable(cut ? "..." + m_status.substr(cut) : m_status);
  WriteErr(line);
  m_bProgressShown = true;
}

void CConsoleView::ClearProgress() {
  if (m_bProgressShown)
    WriteErr("\r\x1b[K");
  m_bProgressShown = false;
}

bool CConsoleView::ShowResult(const CResult& result) {
  switch (result.eKind) {
  case EResultKind::kNote: break; // reported as ShowRansomNote told it
  case EResultKind::kKey: break;  // reported as ShowKeySearch told it
  case EResultKind::kProcess:
    // The memory check runs several passes: each process is reported once per run.
    if (m_processes.insert({result.nPid, result.pathA}).second)
      EmitProcess(std::to_string(result.nPid).c_str(), std::to_string(result.nPid), AnsiToUtf8(result.pathA),
                  result.familyA, result.eCode);
    break;
  case EResultKind::kFile: ShowFile(result); break;
  }
  return true;
}

void CConsoleView::ShowFile(const CResult& result) {
  // The walk's matches are kept by the store for the clean, which hashes what it removes.
  if (m_bCollecting && m_pMatches)
    return;
  CFinding finding;
  // The programs that auto-start values name are ANSI texts; the walk's paths are in its
  // encoding (UTF-8 on Windows's wide walk).
  finding.path = m_bMemoryCheck ? AnsiToUtf8(result.pathA) : std::string(result.pathA);
  finding.family = result.familyA;
  // Hashed by the worker from the file that matched; results of other steps here, while
  // the file is as the walk found it (a scan changes nothing).
  if (m_pMatches && m_pMatches->TakeRow(finding.path, finding))
    finding.family = result.familyA;
  else
    finding.bHashed = HashFile(finding.path.c_str(), finding.nSize, finding.sha256);
  EmitFinding(finding, result.eCode);
}

void CConsoleView::PrintFinding(const CFinding& finding, int32_t code) { EmitFinding(finding, code); }

// A file or process finding in the totals: found, and the outcome of its clean.
void CConsoleView::CountFinding(int32_t code) {
  ++m_totals.nFound;
  if (code == kCodeCleaned)
    ++m_totals.nCleaned;
  if (code == kCodeRestart)
    ++m_totals.nRestart;
  if (code == kCodeNotRemoved || code == kCodeLocked)
    ++m_totals.nNotRemoved;
  if (code == kCodeLocked)
    ++m_totals.nLocked;
  if (code == kCodeChanged)
    ++m_totals.nChanged;
}

void CConsoleView::CheckReported(const std::string& textLine) {
  if (!OutputFailed())
    return;
  m_unreported.push_back(textLine);
  if (m_options.bStopWhenReportFails)
    g_bStop = 1;
}

void CConsoleView::EmitFinding(const CFinding& finding, int32_t code) {
  FlushNotRemoved(&finding.path);
  CountFinding(code);
  // A match that changed before its clean is no file the disk's registry is cleaned for.
  if (code != kCodeChanged)
    m_matched.push_back(finding.path);
  std::string json = "{\"record\": \"finding\", " + JsonPath("path", PathToUtf8(finding.path.c_str())) +
                     ", \"name\": " + JsonString(finding.family) + ", \"result\": \"" + ResultKey(code) +
                     "\", \"code\": " + std::to_string(code);
  std::string why;
  if (finding.bHashed) {
    json += ", \"size\": " + std::to_string(finding.nSize) + ", \"sha256\": \"" + finding.sha256 + "\"";
  } else if (finding.pszHashSkipped) {
    json += ", \"size\": " + std::to_string(finding.nSize) + ", \"sha256\": null, \"hash_skipped\": \"" +
            finding.pszHashSkipped + "\"";
    why = " (no hash taken: " + std::string(finding.pszHashSkipped) + ")";
  } else {
    json += ", \"size\": null, \"sha256\": null";
  }
  if (!finding.quarantineId.empty())
    json += ", \"quarantine_id\": \"" + finding.quarantineId + "\"";
  if (code == kCodeChanged) {
    json += ", \"reason\": " + JsonString(finding.change);
    why += " (" + finding.change + ")";
  } else if ((code == kCodeNotRemoved || code == kCodeLocked) && !finding.notRemoved.empty()) {
    json += ", \"reason\": " + JsonString(finding.notRemoved);
    why += " (" + finding.notRemoved;
    if (finding.nSysError != 0) {
      json += ", \"sys_error\": " + std::to_string(finding.nSysError) +
              ", \"message\": " + JsonString(SystemErrorText(finding.nSysError));
      why += ": " + SystemErrorText(finding.nSysError);
    }
    why += ")";
  }
  if (finding.nLinks > 1) {
    // Removing one name leaves the bytes to the others.
    json += ", \"links\": " + std::to_string(finding.nLinks);
    why += " (" + std::to_string(finding.nLinks - 1) + " other names hold the same bytes)";
  }
  json += "}\n";
  const std::string text = Printable(PathToUtf8(finding.path.c_str())) + "\t" + Printable(finding.family) + "\t" +
                           Word(ResultWord(code)) + Printable(why) + "\n";
  Out(json, text, true);
  if (code == kCodeCleaned || code == kCodeRestart)
    CheckReported(text);
  const pf::EEvent event = code == kCodeFound                             ? pf::EEvent::kFileFound
                           : code == kCodeCleaned || code == kCodeRestart ? pf::EEvent::kFileCleaned
                                                                          : pf::EEvent::kFileNotRemoved;
  const std::string& reason = code == kCodeChanged ? finding.change : finding.notRemoved;
  m_events.WriteUtf8(event, {PathToUtf8(finding.path.c_str()), finding.family,
                             std::string(ResultKey(code)) + (reason.empty() ? "" : ": " + reason)});
}

void CConsoleView::ShowClosingMessage(const char16_t* text) { m_closing = text; }

void CConsoleView::ShowNotRemoved(const char* pathA) {
  // Told before the row of its finding: the finding's own file is said by that row
  // (not_removed); any other (the copy of a failed neutralisation) is an error of its own.
  m_notRemoved[std::this_thread::get_id()].push_back(pathA);
}

void CConsoleView::FlushNotRemoved(const std::string* rowPath) {
  std::vector<std::string> paths;
  if (rowPath) {
    auto it = m_notRemoved.find(std::this_thread::get_id());
    if (it == m_notRemoved.end())
      return;
    paths = std::move(it->second);
    m_notRemoved.erase(it);
  } else {
    for (auto& [thread, list] : m_notRemoved)
      paths.insert(paths.end(), list.begin(), list.end());
    m_notRemoved.clear();
  }
  for (const std::string& pathA : paths) {
    if (rowPath && pathA == *rowPath)
      continue;
    const std::string path = PathToUtf8(pathA.c_str());
    ++m_totals.nErrors;
    Err("{\"record\": \"error\", " + JsonPath("path", path) + ", \"error\": \"not_removed\"}\n",
        Printable(path) + ": " + Word(kWNotRemoved) + "\n");
  }
}

void CConsoleView::ShowRansomNote(const char* pathA, ENoteAction action, int32_t sysError) {
  const std::string path = PathToUtf8(pathA);
  ++m_totals.nNotes;
  const char* key = action == ENoteAction::kFound     ? "note_found"
                    : action == ENoteAction::kDeleted ? "note_deleted"
                                                      : "note_not_deleted";
  const int word = action == ENoteAction::kFound     ? kWNoteFound
                   : action == ENoteAction::kDeleted ? kWNoteDeleted
                                                     : kWNoteNotDeleted;
  std::string json = "{\"record\": \"note\", " + JsonPath("path", path) + ", \"result\": \"" + key + "\"";
  std::string text = Printable(path) + "\t" + Word(kWNote) + "\t" + Word(word);
  if (action == ENoteAction::kNotDeleted) {
    ++m_totals.nErrors;
    json += ", \"sys_error\": " + std::to_string(sysError) + ", \"message\": " + JsonString(SystemErrorText(sysError));
    text += ": " + SystemErrorText(sysError);
  }
  Out(json + "}\n", text + "\n", true);
  if (action == ENoteAction::kDeleted)
    CheckReported(text + "\n");
  m_events.WriteUtf8(pf::EEvent::kRansomNote, {path, key});
}

void CConsoleView::ShowError(const char* pathA, EEntryError what, int32_t sysError) {
  const std::string path = PathToUtf8(pathA);
  ++m_totals.nErrors;
  const char* key = "open";
  int word = kWOpenFile;
  switch (what) {
  case EEntryError::kOpenFile: break;
  case EEntryError::kReadFile: key = "read", word = kWReadFile; break;
  case EEntryError::kListFolder: key = "list", word = kWListFolder; break;
  case EEntryError::kPathTooLong: key = "path_too_long", word = kWPathTooLong; break;
  }
  std::string json = "{\"record\": \"error\", " + JsonPath("path", path) + ", \"error\": \"" + key + "\"";
  std::string text = Printable(path) + ": " + Word(word);
  if (sysError != 0) {
    json += ", \"sys_error\": " + std::to_string(sysError) + ", \"message\": " + JsonString(SystemErrorText(sysError));
    text += ": " + SystemErrorText(sysError);
  }
  Err(json + "}\n", text + "\n");
}

void CConsoleView::ShowSkipped(const char* pathA, ESkipReason reason) {
  ++m_totals.nSkipped;
  if (!m_options.bVerbose)
    return;
  const std::string path = PathToUtf8(pathA);
  const char* key = reason == ESkipReason::kTildeName         ? "tilde_name"
                    : reason == ESkipReason::kDotFolder       ? "dot_folder"
                    : reason == ESkipReason::kOtherFileSystem ? "other_file_system"
                                                              : "not_a_file";
  const int word = reason == ESkipReason::kTildeName         ? kWTilde
                   : reason == ESkipReason::kDotFolder       ? kWDotFolder
                   : reason == ESkipReason::kOtherFileSystem ? kWOtherFileSystem
                                                             : kWNotAFile;
  Out("{\"record\": \"skipped\", " + JsonPath("path", path) + ", \"reason\": \"" + key + "\"}\n",
      Printable(path) + "\t" + Word(kWSkipped) + "\t" + Word(word) + "\n", false);
}

void CConsoleView::ShowExcluded(const char* pathA, bool bFolder) {
  ++m_totals.nExcluded;
  if (!m_options.bVerbose)
    return;
  const std::string path = PathToUtf8(pathA);
  Out("{\"record\": \"excluded\", " + JsonPath("path", path) + ", \"folder\": " + (bFolder ? "true" : "false") + "}\n",
      Printable(path) + "\t" + Word(kWExcluded) + "\t" + Word(bFolder ? kWFolder : kWFile) + "\n", false);
}

void CConsoleView::EmitProcess(const char* pidJson, const std::string& pidText, const std::string& image,
                               const std::string& family, int32_t code) {
  CountFinding(code);
  Out("{\"record\": \"process\", \"pid\": " + std::string(pidJson) + ", " + JsonPath("image", image) + ", \"name\": " +
          JsonString(family) + ", \"result\": \"" + ResultKey(code) + "\", \"code\": " + std::to_string(code) + "}\n",
      std::string(Word(kWMemory)) + (pidText.empty() ? std::string() : " [pid " + pidText + "]") + " " +
          Printable(image) + "\t" + Printable(family) + "\t" + Word(ResultWord(code)) + "\n",
      true);
  m_events.WriteUtf8(pf::EEvent::kProcess,
                     {(pidText.empty() ? std::string() : pidText + " ") + image, family, ResultKey(code)});
}

void CConsoleView::ShowSystemAction(ESystemAction action, const char* whereA, const char* nameA, bool bDone,
                                    int32_t sysError) {
  const std::string where = AnsiToUtf8(whereA ? whereA : ""), name = AnsiToUtf8(nameA ? nameA : "");
  const char* key = action == ESystemAction::kRunValueDeleted  ? "run_value_deleted"
                    : action == ESystemAction::kServiceStopped ? "service_stopped"
                                                               : "service_deleted";
  const int word = action == ESystemAction::kRunValueDeleted  ? kWRunValueDeleted
                   : action == ESystemAction::kServiceStopped ? kWServiceStopped
                                                              : kWServiceDeleted;
  if (!bDone)
    ++m_totals.nErrors;
  // A deleted Run value or service key is a registry change, as the offline clean counts one.
  else if (action != ESystemAction::kServiceStopped)
    ++m_totals.nRegistry;
  std::string json = "{\"record\": \"system\", \"action\": \"" + std::string(key) +
                     "\", \"where\": " + JsonString(where) + ", \"name\": " + JsonString(name) +
                     ", \"done\": " + (bDone ? "true" : "false");
  std::string text = (where.empty() ? std::string() : Printable(where) + " ") + Printable(name) + "\t" + Word(word) +
                     "\t" + Word(bDone ? kWDone : kWFailed);
  if (!bDone) {
    json += ", \"sys_error\": " + std::to_string(sysError) + ", \"message\": " + JsonString(SystemErrorText(sysError));
    text += ": " + SystemErrorText(sysError);
  }
  Out(json + "}\n", text + "\n", !bDone);
  if (bDone) {
    CheckReported(text + "\n");
    if (action == ESystemAction::kRunValueDeleted)
      m_events.WriteUtf8(pf::EEvent::kRegistryChanged, {where, name, "deleted"});
    else
      m_events.WriteUtf8(pf::EEvent::kServiceRemoved,
                         {name, action == ESystemAction::kServiceStopped ? "stopped" : "deleted"});
  }
}

void CConsoleView::ShowKeySearch(const CKeySearchEvent& event) {
  const std::string image = PathToUtf8(event.image.c_str()), publicKey = PathToUtf8(event.publicKey.c_str()),
                    privateKey = PathToUtf8(event.privateKey.c_str()), checked = PathToUtf8(event.checkedFile.c_str());
  const bool bRecovered = event.eResult == EKeySearchResult::kRecovered;
  const char* key = "not_found";
  int word = kWKeyNotFound;
  switch (event.eResult) {
  case EKeySearchResult::kRecovered: key = "recovered", word = kWKeyRecovered; break;
  case EKeySearchResult::kNotFound: break;
  case EKeySearchResult::kNoAccess: key = "no_access", word = kWKeyNoAccess; break;
  case EKeySearchResult::kNoPublicKey: key = "no_public_key", word = kWKeyNoPublicKey; break;
  }
  if (bRecovered) {
    ++m_totals.nKeysRecovered;
    m_events.WriteUtf8(pf::EEvent::kKeyRecovered, {privateKey.empty() ? publicKey : privateKey,
                                                   "from the memory of process " + std::to_string(event.pid) + " " +
                                                       image + (privateKey.empty() ? ", not written" : "") +
                                                       (event.bKeptRunning ? "; the process is left running" : "")});
  }
  const bool bError = (bRecovered && privateKey.empty()) || event.eResult == EKeySearchResult::kNoAccess;
  if (bError)
    ++m_totals.nErrors;
  char seconds[32];
  std::snprintf(seconds, sizeof(seconds), "%.3f", event.seconds);
  std::string json = "{\"record\": \"key_search\", \"pid\": " + std::to_string(event.pid) + ", " +
                     JsonPath("image", image) + ", " +
                     (publicKey.empty() ? std::string("\"public_key\": null") : JsonPath("public_key", publicKey)) +
                     ", \"result\": \"" + key + "\", " +
                     (privateKey.empty() ? std::string("\"private_key\": null") : JsonPath("private_key", privateKey)) +
                     ", \"bytes_searched\": " + std::to_string(event.nBytesSearched) + ", \"seconds\": " + seconds;
  std::string text = std::string(Word(kWKeySearch)) + " [pid " + std::to_string(event.pid) + "] " + Printable(image) +
                     "\t" + Word(word);
  if (bRecovered) {
    const char* check = event.eCheck == EKeyCheck::kUnwrapped      ? "unwrapped"
                        : event.eCheck == EKeyCheck::kNotUnwrapped ? "not_unwrapped"
                                                                   : "no_encrypted_file";
    json += std::string(", \"key_check\": \"") + check + "\"";
    if (!checked.empty())
      json += ", " + JsonPath("checked_file", checked);
    text += privateKey.empty() ? ": " + std::string(Word(kWKeyNotWritten)) : ": " + Printable(privateKey);
    if (event.bKeptRunning) {
      json += ", \"kept_running\": true";
      text += std::string("; ") + Word(kWKeyKeptRunning);
    }
    if (event.eCheck != EKeyCheck::kNoEncryptedFile)
      text += std::string("; ") + Word(event.eCheck == EKeyCheck::kUnwrapped ? kWKeyUnwraps : kWKeyDoesNotUnwrap) +
              " " + Printable(checked);
  }
  if (event.sysError != 0) {
    json += ", \"sys_error\": " + std::to_string(event.sysError) +
            ", \"message\": " + JsonString(SystemErrorText(event.sysError));
    text += ": " + SystemErrorText(event.sysError);
  }
  if (!publicKey.empty())
    text += std::string(" (") + Word(kWPublicKey) + " " + Printable(publicKey) + ")";
  text += "\t" + std::to_string(event.nBytesSearched) + " B, " + seconds + " s";
  Out(json + "}\n", text + "\n", bRecovered || bError);
  if (bRecovered && !privateKey.empty())
    CheckReported(text + "\n");
}

void CConsoleView::PrintStart(const std::vector<std::string>& targets, bool bClean, const std::string& optionsJson,
                              const std::string& startUtc) {
  std::vector<std::string> utf8Targets;
  for (const std::string& target : targets)
    utf8Targets.push_back(PathToUtf8(target.c_str()));
  // Offline the report is the disk's: central reports file it under the disk's machine.
  const std::string host = !m_options.bOffline
                               ? JsonString(HostName())
                               : (m_options.diskHost.empty() ? std::string("null") : JsonString(m_options.diskHost)) +
                                     ", \"scanned_from\": " + JsonString(HostName());
  const std::string json = "{\"record\": \"start\", \"tool\": \"sweepkit-scan\", \"version\": \"" +
                           std::string(kVersion) + "\", \"host\": " + host + ", \"start\": \"" + startUtc + "\", " +
                           JsonPathList("targets", utf8Targets) + ", \"mode\": \"" + (bClean ? "clean" : "scan") +
                           "\", \"options\": " + optionsJson + "}\n";
  // The text report starts with its findings; the log marks where each run begins.
  if (!m_options.bQuiet && m_options.bJson) {
    WriteOut(json);
    FlushOut();
  }
  Log("# sweepkit-scan " + std::string(kVersion) + " " + startUtc + " " + (bClean ? "clean" : "scan") + "\n");
}

void CConsoleView::PrintError(const std::string& pathA, const std::string& what, const std::string& message) {
  const std::string path = PathToUtf8(pathA.c_str());
  ++m_totals.nErrors;
  Err("{\"record\": \"error\", " + JsonPath("path", path) + ", \"error\": \"" + what +
          "\", \"message\": " + JsonString(message) + "}\n",
      Printable(path) + ": " + Printable(message) + "\n");
}

void CConsoleView::PrintQuarantined(const std::string& pathA, const std::string& id, const std::string& dir) {
  const std::string path = PathToUtf8(pathA.c_str());
  Out("{\"record\": \"quarantine\", " + JsonPath("path", path) + ", \"id\": \"" + id + "\", " +
          JsonPath("quarantine", PathToUtf8(dir.c_str())) + "}\n",
      Printable(path) + "\t" + Word(kWQuarantined) + "\t" + id + "\n", false);
  CheckReported(Printable(path) + "\t" + Word(kWQuarantined) + "\t" + id + "\n");
}

void CConsoleView::PrintRegistryChange(const std::string& hive, const std::string& key, const std::string& value,
                                       const std::string& action) {
  ++(action.rfind("would_", 0) == 0 ? m_totals.nRegistryWould : m_totals.nRegistry);
  // One separator in the text: the hive file as Windows names its path, then the key below
  // it; a copied file (no hive) is named by its Windows path alone, and a change of a whole
  // key or file has no value column.
  const std::string where = hive.empty() ? key : HiveText(hive) + "\\" + key;
  const std::string text = std::string(Word(kWRegistry)) + " " + Printable(where) +
                           (value.empty() ? std::string() : "\t" + Printable(value)) + "\t" + Printable(action) + "\n";
  Out("{\"record\": \"registry\", \"hive\": " + JsonString(hive) + ", \"key\": " + JsonString(key) +
          ", \"value\": " + JsonString(value) + ", \"action\": " + JsonString(action) + "}\n",
      text, false);
  if (action.compare(0, 6, "would_") != 0) {
    CheckReported(text);
    m_events.WriteUtf8(pf::EEvent::kRegistryChanged, {where, value, action});
  }
}

namespace {
// The registry changes of the summary, followed by the offline rescue's other counts.
std::string Offline(const CTotals& t) {
  return Num(t.nRegistry) + ", \"registry_would_change\": " + Num(t.nRegistryWould) +
         ", \"passed_over\": " + Num(t.nPassedOver);
}
} // namespace

void CConsoleView::PrintOfflineNote(const std::string& pathA, const std::string& message, bool bPassedOver) {
  const std::string path = PathToUtf8(pathA.c_str());
  if (bPassedOver)
    ++m_totals.nPassedOver;
  Out(std::string("{\"record\": \"") + (bPassedOver ? "passed_over" : "offline_note") + "\", " +
          JsonPath("path", path) + ", \"message\": " + JsonString(message) + "}\n",
      std::string(Word(bPassedOver ? kWPassedOver : kWOfflineNote)) + "\t" + Printable(path) + "\t" +
          Printable(message) + "\n",
      false);
}

void CConsoleView::PrintEncrypted(const std::string& pathA, const std::string& layout, uint64_t nOriginalSize,
                                  bool bSizeKnown, uint32_t nType, bool bKeyAtHand) {
  const std::string path = PathToUtf8(pathA.c_str());
  ++m_totals.nEncrypted;
  if (bKeyAtHand)
    ++m_totals.nDecryptable;
  const std::string size = bSizeKnown ? std::to_string(nOriginalSize) : std::string("null");
  // Not a finding: the text report lists them only when asked to be verbose.
  if (!m_options.bJson && !m_options.bVerbose)
    return;
  Out("{\"record\": \"encrypted\", " + JsonPath("path", path) + ", \"original_size\": " + size +
          ", \"type\": " + std::to_string(nType) + ", \"layout\": \"" + layout +
          "\", \"key_at_hand\": " + (bKeyAtHand ? "true" : "false") + "}\n",
      Printable(path) + "\t" + Word(kWEncrypted) + "\t" + layout + (bKeyAtHand ? "\tdecryptable" : "") + "\n", false);
}

void CConsoleView::PrintKeyFile(const std::string& pathA, const char* kind) {
  const std::string path = PathToUtf8(pathA.c_str());
  ++m_totals.nKeyFiles;
  Out("{\"record\": \"key_file\", " + JsonPath("path", path) + ", \"kind\": \"" + kind + "\"}\n",
      Printable(path) + "\t" + Word(kWKeyFile) + "\t" + kind + "\n", false);
}

void CConsoleView::PrintKeySearch(const std::string& jsonLine, const std::string& textLine) {
  Out(jsonLine, textLine, true);
}

std::string HiveText(const std::string& hive) {
  std::string text = hive;
  for (char& c : text)
    if (c == '/')
      c = '\\';
  return text;
}

void CConsoleView::WriteRunEvent(const std::vector<std::string>& targets, bool bClean, int exitStatus) {
  const CTotals& t = m_totals;
  std::string list;
  for (const std::string& target : targets)
    list += (list.empty() ? "" : ", ") + PathToUtf8(target.c_str());
  const char* outcome = exitStatus == 0   ? "Exit status 0: nothing found."
                        : exitStatus == 1 ? "Exit status 1: something found."
                                          : "Exit status 2: the run failed or did not look at everything.";
  m_events.WriteUtf8(exitStatus == 2 ? pf::EEvent::kRunFailed : pf::EEvent::kRunFinished,
                     {"sweepkit-scan", bClean ? "clean" : "scan", list.empty() ? "-" : list, Num(t.nFiles),
                      Num(t.nFound), Num(t.nCleaned), Num(t.nRestart), Num(t.nNotRemoved), Num(t.nErrors),
                      Num(t.nRegistry), outcome});
}

void CConsoleView::Finish(double elapsedSeconds, bool bStopped, bool bRebootRequired) {
  FlushNotRemoved(nullptr);
  ClearProgress();
  const CTotals& t = m_totals;
  char elapsed[32];
  std::snprintf(elapsed, sizeof(elapsed), "%.3f", elapsedSeconds);
  // Offline nothing waits for a restart of this computer: the disk's Windows takes the
  // settings written to it when it starts.
  const bool bBootDisk = m_options.bOffline && t.nRestart == 0;
  const std::string message = bStopped          ? Word(kWStopped)
                              : m_bReadOnlyDisk ? Word(kWReadOnlyMessage)
                              : bRebootRequired ? Word(bBootDisk ? kWBootDiskMessage : kWRestartMessage)
                                                : Word(kWDoneMessage);
  const std::string json =
      "{\"record\": \"summary\", \"version\": \"" + std::string(kVersion) + "\", \"targets\": " + Num(t.nTargets) +
      ", \"files\": " + Num(t.nFiles) + ", \"found\": " + Num(t.nFound) + ", \"cleaned\": " + Num(t.nCleaned) +
      ", \"restart\": " + Num(t.nRestart) + ", \"not_removed\": " + Num(t.nNotRemoved) +
      ", \"locked\": " + Num(t.nLocked) + ", \"notes\": " + Num(t.nNotes) + ", \"errors\": " + Num(t.nErrors) +
      ", \"skipped\": " + Num(t.nSkipped) + ", \"excluded\": " + Num(t.nExcluded) +
      ", \"registry_changes\": " + Offline(t) + ", \"elapsed_seconds\": " + elapsed +
      ", \"stopped\": " + (bStopped ? "true" : "false") +
      ", \"reboot_required\": " + (bRebootRequired ? "true" : "false") + ", \"message\": " + JsonString(message) +
      ", \"changed\": " + Num(t.nChanged) + ", \"encrypted\": " + Num(t.nEncrypted) +
      ", \"decryptable\": " + Num(t.nDecryptable) + ", \"key_files\": " + Num(t.nKeyFiles) +
      ", \"keys_recovered\": " + Num(t.nKeysRecovered) + "}\n";
  std::string text = "\n" + std::string(Word(kWSummary)) + "\n";
  auto line = [&](int word, const std::string& value) { text += std::string(Word(word)) + ": " + value + "\n"; };
  line(kWVersion, kVersion);
  line(kWTargets, Num(t.nTargets));
  line(kWFiles, Num(t.nFiles));
  line(kWFoundTotal, Num(t.nFound));
  line(kWCleanedTotal, Num(t.nCleaned));
  line(kWRestartTotal, Num(t.nRestart));
  line(kWNotRemovedTotal, Num(t.nNotRemoved));
  line(kWNotes, Num(t.nNotes));
  line(kWErrors, Num(t.nErrors));
  line(kWSkippedTotal, Num(t.nSkipped));
  line(kWExcludedTotal, Num(t.nExcluded));
  if (t.nChanged > 0)
    line(kWChangedTotal, Num(t.nChanged));
  line(kWEncryptedTotal, Num(t.nEncrypted));
  if (t.nEncrypted > 0)
    line(kWDecryptableTotal, Num(t.nDecryptable));
  if (t.nKeyFiles > 0)
    line(kWKeyFilesTotal, Num(t.nKeyFiles));
  if (t.nKeysRecovered > 0)
    line(kWKeysRecoveredTotal, Num(t.nKeysRecovered));
  if (m_options.bOffline || m_options.bLiveRegistry)
    line(kWRegistryTotal, Num(t.nRegistry));
  if (m_options.bOffline) {
    if (t.nRegistryWould > 0)
      line(kWRegistryWouldTotal, Num(t.nRegistryWould));
    line(kWPassedOverTotal, Num(t.nPassedOver));
  }
  if (!m_exposureLine.empty())
    text += m_exposureLine + "\n";
  line(kWElapsed, std::string(elapsed) + " s");
  text += message + "\n";
  Out(json, text, false);
  FlushOut();
}

} // namespace sk::cli
