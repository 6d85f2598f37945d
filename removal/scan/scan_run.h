// The operations of one scan or clean run: the walk, the per-file check with its cleaning,
// and the result rows. One object per process; the window (or the console) owns it and
// gives it the view that shows the run.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "removal/scan/run_view.h"

namespace sk {

class CScanRun {
 public:
  explicit CScanRun(IRunView& view, IRegistryCleaner* pRegistry = nullptr);
  ~CScanRun();
  CScanRun(const CScanRun&) = delete;
  CScanRun& operator=(const CScanRun&) = delete;

  IRunView& View() { return m_view; }
  void SetRegistryCleaner(IRegistryCleaner* pRegistry) { m_pRegistry = pRegistry; }

  // The folder to walk, or kAllDrivesA. Read once by the worker at its start, under
  // g_rowLock; whoever changes it holds that lock too.
  std::string m_strPath;

  // The worker's procedure: walks m_strPath of g_pMainDlg and shows the closing message.
  static unsigned ScanWorker(void* pParam);
  // Starts ScanWorker on a new thread that nobody waits for; false when none could start.
  static bool StartWorker();

  void ScanDirectory(std::string path, int32_t mode);
  void AddResult(const char* pathA, int32_t code);

  // 1: the file matches a family (g_szVirusName holds it), 0: nothing, -1: cannot open.
  int32_t ScanFile(const char* pathA, int32_t mode);
  int32_t CheckFile(const char* pathA, int32_t mode);

  void NeutraliseFile(const char* pathA, pf::CStream& file);
  void CleanByReplacement(const char* pathA);
  // True when the removal was scheduled.
  bool DeleteOnReboot(const char* pathA, int32_t bDelete);
  static bool DeleteOnRebootNT(const char* pathA, int32_t bDelete);
  static bool DeleteOnRebootWin9x(const char* pathA, int32_t bDelete);

 private:
  IRunView& m_view;
  IRegistryCleaner* m_pRegistry;
};

// Aside name (path + ".~ak") and replacement name (last three characters -> "ZOQ").
// False when the name would not fit a path.
bool MakeAsideName(const char* pathA, char (&out)[pf::kMaxPathChars + 6]);
bool MakeReplacementName(const char* pathA, char (&out)[pf::kMaxPathChars + 1]);

}  // namespace sk
