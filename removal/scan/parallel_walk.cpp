#include "removal/scan/parallel_walk.h"

#include <mutex>

#include "removal/scan/run_state.h"
#include "removal/scan/scan_run.h"

namespace sk {

namespace {

// Forwards every event to the caller's view under the walker's one lock.
class CLockedView final : public IRunView {
 public:
  CLockedView(IRunView& view, std::mutex& lock) : m_view(view), m_lock(lock) {}

  void ShowStatus(const char* pathA) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_view.ShowStatus(pathA);
  }
  void ShowCount(ECounter counter, int32_t value) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_view.ShowCount(counter, value);
  }
  void DeleteAllRows() override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_view.DeleteAllRows();
  }
  void InsertRow(int32_t row) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_view.InsertRow(row);
  }
  void SetCellA(int32_t row, int column, const char* textA) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_view.SetCellA(row, column, textA);
  }
  void SetCellW(int32_t row, int column, const char16_t* text) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_view.SetCellW(row, column, text);
  }
  void EnsureVisible(int32_t row) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_view.EnsureVisible(row);
  }
  void ShowClosingMessage(const char16_t* text) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_view.ShowClosingMessage(text);
  }
  void ShowNotRemoved(const char* pathA) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_view.ShowNotRemoved(pathA);
  }
  void ShowRansomNote(const char* pathA, ENoteAction action, int32_t sysError) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_view.ShowRansomNote(pathA, action, sysError);
  }
  void ShowError(const char* pathA, EEntryError what, int32_t sysError) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_view.ShowError(pathA, what, sysError);
  }
  void ShowSkipped(const char* pathA, ESkipReason reason) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_view.ShowSkipped(pathA, reason);
  }
  void ShowExcluded(const char* pathA, bool bFolder) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_view.ShowExcluded(pathA, bFolder);
  }
  bool ShowProcessFinding(uint32_t pid, const char* imagePathA, const char* familyA, int32_t code) override {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_view.ShowProcessFinding(pid, imagePathA, familyA, code);
  }
  void ShowSystemAction(ESystemAction action, const char* whereA, const char* nameA, bool bDone,
                        int32_t sysError) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_view.ShowSystemAction(action, whereA, nameA, bDone, sysError);
  }

 private:
  IRunView& m_view;
  std::mutex& m_lock;
};

void AddTotals(CWalkTotals& totals, const CScanRun& worker) {
  totals.nFiles += worker.FileCount();
  totals.nFound += worker.VirusCount();
  totals.nCleaned += worker.CleanCount();
  totals.bNeedReboot = totals.bNeedReboot || worker.NeedReboot();
}

} // namespace

CWalkTotals WalkRoots(const std::vector<std::string>& roots, int32_t mode, int nThreads, IRunView& view,
                      IRegistryCleaner* pRegistry, const IWalkFilter* pFilter, bool bDeleteNotesInScan) {
  (void)nThreads; // one worker, on the calling thread, for now
  CWalkTotals totals;
  std::mutex lock;
  CLockedView locked(view, lock);
  CRunOptions options;
  options.bOwnState = true;
  options.bDeleteNotesInScan = bDeleteNotesInScan;
  options.pFilter = pFilter;
  CScanRun worker(locked, pRegistry, options);
  for (const std::string& root : roots) {
    if (g_bStop)
      break;
    worker.ScanRoot(root, mode);
  }
  AddTotals(totals, worker);
  return totals;
}

} // namespace sk
