// The view of a run on a console: each finding, note, error and system change as a text
// line or one JSON object the moment it is known, progress on a terminal, and the
// closing summary. Every line is flushed as it is written, so a second interrupt loses
// nothing already found.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/event_log.h"
#include "platform/platform.h"
#include "removal/scan/run_view.h"

namespace sk::exposure {
struct CExposure;
}

namespace sk::cli {

// One value the hardening changed (or, in a dry run, would change).
struct CHardeningChange {
  std::string hive;         // the hive file below the disk's root; "" on the live system
  std::string key;          // "HKLM\SYSTEM\CurrentControlSet\..." live, the key below the hive offline
  std::string value;        // "SMB1" or "SmbDeviceEnabled"
  bool bOldPresent = false; // a REG_DWORD was there: nOld
  uint32_t nOld = 0;
  // A value of another type was there: its type ("REG_SZ") and its data as text.
  std::string oldType, oldText;
  uint32_t nNew = 0;
  bool bDryRun = false;
};

// A hive file below a disk's root as a text line names it: with Windows' separator, so that
// the key below it continues the same path.
std::string HiveText(const std::string& hive);

struct CTotals {
  int64_t nTargets = 0;
  int64_t nFiles = 0;
  int64_t nFound = 0; // matched files and infected processes
  int64_t nCleaned = 0;
  int64_t nRestart = 0;
  int64_t nNotRemoved = 0; // not removed, including files in use
  int64_t nLocked = 0;     // of those, files in use
  int64_t nNotes = 0;
  int64_t nErrors = 0;
  int64_t nSkipped = 0;
  int64_t nExcluded = 0;
  int64_t nRegistry = 0;
  int64_t nRegistryWould = 0; // with --dry-run: the changes a run would make
  int64_t nPassedOver = 0;    // what the offline rescue did not examine (a profile, a hive)
  int64_t nChanged = 0;       // findings of a clean left alone: no longer the file that matched
};

struct CViewOptions {
  bool bJson = false;
  bool bQuiet = false;
  bool bVerbose = false;
  bool bChinese = false;
  bool bProgress = false; // progress line on standard error
  bool bOffline = false;  // a disk's registry is part of the run
  // Offline, the disk's own computer name (the start record's host; this machine is then
  // scanned_from); empty when the disk does not say.
  std::string diskHost;
  std::string logPath; // walk encoding; empty: no log
  // A clean: once the report cannot be written, the run is stopped (g_bStop) before its
  // next change, and every change made since is kept for UnreportedChanges.
  bool bStopWhenReportFails = false;
};

// A matched file as the scan saw it, before anything was changed.
struct CFinding {
  std::string path; // walk encoding
  std::string family;
  bool bHashed = false;
  uint64_t nSize = 0;
  std::string sha256;
  std::string quarantineId; // the kept copy, when the clean quarantined it first
  std::string change;       // kCodeChanged: how the entry had changed ("not_the_same_file", ...)
  // kCodeNotRemoved, kCodeLocked: why ("no_free_name", "cannot_move", ...), with the
  // system's error where one was met.
  std::string notRemoved;
  int32_t nSysError = 0;
  uint32_t nLinks = 0; // names the file had when it was checked: above 1, the others still hold its bytes
  const char* pszHashSkipped = nullptr; // why no hash was taken of a file that could be read (nSize holds its size)
};

class CMatchStore;

class CConsoleView final : public IRunView {
 public:
  explicit CConsoleView(const CViewOptions& options);
  ~CConsoleView();
  CConsoleView(const CConsoleView&) = delete;
  CConsoleView& operator=(const CConsoleView&) = delete;

  // False when the log file could not be opened.
  bool LogOpen() const { return m_bLogOpen; }
  // Why it could not.
  const std::string& LogError() const { return m_logError; }

  void ShowStatus(const char* pathA) override;
  void ShowCount(ECounter counter, int32_t value) override;
  bool ShowsProgress() const override { return m_options.bProgress; }
  void DeleteAllRows() override {}
  bool ShowResult(const CResult& result) override;
  void ShowClosingMessage(const char16_t* text) override;
  void ShowNotRemoved(const char* pathA) override;
  void ShowRansomNote(const char* pathA, ENoteAction action, int32_t sysError) override;
  void ShowError(const char* pathA, EEntryError what, int32_t sysError) override;
  void ShowSkipped(const char* pathA, ESkipReason reason) override;
  void ShowExcluded(const char* pathA, bool bFolder) override;
  void ShowSystemAction(ESystemAction action, const char* whereA, const char* nameA, bool bDone,
                        int32_t sysError) override;

  // While collecting, the walk's matched files are kept by the match store (with their
  // size and SHA-256) instead of printed: the clean then quarantines and cleans them one by one.
  void SetCollecting(bool bCollecting) { m_bCollecting = bCollecting; }
  // While the steps before the walk run (the memory check, the auto-start check), the paths
  // of their results are ANSI texts, not the walk's encoding.
  void SetMemoryCheck(bool bMemoryCheck) { m_bMemoryCheck = bMemoryCheck; }
  // Where the walk's matches are kept (scan mode: with their hashes, for their rows).
  void SetMatchStore(CMatchStore* pMatches) { m_pMatches = pMatches; }
  // The text lines of the changes made that the report could not carry.
  const std::vector<std::string>& UnreportedChanges() const { return m_unreported; }
  // A finding whose clean was not attempted or was refused (code: kCodeFound or
  // kCodeNotRemoved), with the reason as an error line when there is one.
  void PrintFinding(const CFinding& finding, int32_t code);

  // Records of the run beyond the walk's events.
  void PrintStart(const std::vector<std::string>& targets, bool bClean, const std::string& optionsJson,
                  const std::string& startUtc);
  void PrintError(const std::string& pathA, const std::string& what, const std::string& message);
  void PrintQuarantined(const std::string& pathA, const std::string& id, const std::string& dir);
  void PrintRegistryChange(const std::string& hive, const std::string& key, const std::string& value,
                           const std::string& action);
  // A note of the offline rescue: something to know, or (bPassedOver) something it did not
  // examine although it may hold what the clean removes.
  void PrintOfflineNote(const std::string& pathA, const std::string& message, bool bPassedOver);
  // The exposure of the system (live, or the disk's): its record now, its line in the
  // summary block. Defined in exposure_view.cpp.
  // `pBefore`: offline, the disk as it was before the run's changes; `exposure` is the disk
  // as the run leaves it, and `bRebootRequired` says that its Windows must start for the
  // settings written to take effect.
  // Offline: the disk could not be written, and the closing line says that nothing was changed.
  void SetReadOnlyDisk() { m_bReadOnlyDisk = true; }
  void PrintExposure(const exposure::CExposure& exposure, const exposure::CExposure* pBefore = nullptr,
                     bool bRebootRequired = false);
  void PrintHardening(const CHardeningChange& change);
  // Prints the summary.
  void Finish(double elapsedSeconds, bool bStopped, bool bRebootRequired);
  // The run's one summary event in the system's log, once its exit status is known.
  void WriteRunEvent(const std::vector<std::string>& targets, bool bClean, int exitStatus);

  CTotals& Totals() { return m_totals; }
  const std::vector<std::string>& MatchedPaths() const { return m_matched; }

 private:
  void ShowFile(const CResult& result);
  // Reports the files told not removed that are not `rowPath` (all of them when null).
  void FlushNotRemoved(const std::string* rowPath);
  void CountFinding(int32_t code);
  void EmitFinding(const CFinding& finding, int32_t code);
  void EmitProcess(const char* pidJson, const std::string& pidText, const std::string& image, const std::string& family,
                   int32_t code);
  // Writes a line to standard output (or standard error) and to the log.
  void Out(const std::string& jsonLine, const std::string& textLine, bool bShownWhenQuiet);
  void Err(const std::string& jsonLine, const std::string& textLine);
  void Log(const std::string& textLine);
  void ClearProgress();
  // After a record of a change was written: whether the report still takes it.
  void CheckReported(const std::string& textLine);
  const char* Word(int index) const;

  CViewOptions m_options;
  CTotals m_totals;
  bool m_bCollecting = false;
  bool m_bMemoryCheck = false;
  std::map<std::thread::id, std::vector<std::string>> m_notRemoved;
  std::set<std::pair<uint32_t, std::string>> m_processes;
  std::vector<std::string> m_matched;
  std::u16string m_closing;
  pf::CStream m_log;
  bool m_bLogOpen = false;
  std::string m_logError;
  bool OpenLog();
  std::string m_status;
  std::chrono::steady_clock::time_point m_lastDraw{};
  bool m_bProgressShown = false;
  std::string m_exposureLine; // the summary's exposure line, "" before PrintExposure
  bool m_bReadOnlyDisk = false;
  CMatchStore* m_pMatches = nullptr;
  std::vector<std::string> m_unreported;
  pf::CEventLog m_events; // each finding and change, beside the report
};

} // namespace sk::cli
