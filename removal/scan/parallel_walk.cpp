#include "removal/scan/parallel_walk.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/walk_thread.h"
#include "removal/scan/run_state.h"
#include "removal/scan/scan_run.h"

namespace sk {

namespace {

void AddTotals(CWalkTotals& totals, const CScanRun& worker) {
  totals.nFiles += worker.FileCount();
  totals.nFound += worker.VirusCount();
  totals.nCleaned += worker.CleanCount();
  totals.bNeedReboot = totals.bNeedReboot || worker.NeedReboot();
}

// What the workers of a parallel walk share: the caller's view behind the walker's one
// lock, and the counters as the view sees them (the sums of the workers' own counters).
struct CSharedView {
  explicit CSharedView(IRunView& view) : view(view) {}
  IRunView& view;
  std::mutex lock;
  int32_t nFiles = 0, nViruses = 0, nCleaned = 0;
};

// One worker's view. Everything it is shown reaches the shared view under the shared lock,
// in the order shown; the status line and file counter of the last few files are passed on in one
// hold of the lock, taken only when it is free (or when 128 files wait), so that a file
// that does not match never has its worker queue for it; a view that shows no progress
// gets neither, and then such a file takes no lock at all. Counters are
// passed on as the run's totals, so the view sees them rise as in a walk on one thread.
class CWorkerView final : public IRunView {
 public:
  explicit CWorkerView(CSharedView& shared) : m_shared(shared) {}

  void ShowStatus(const char* pathA) override { Keep(EKind::kStatus).text.assign(pathA ? pathA : ""); }
  void ShowCount(ECounter counter, int32_t value) override {
    CEvent& e = Keep(EKind::kCount);
    e.nColumn = static_cast<int>(counter);
    e.nValue = value;
    if (m_nPending >= kBatchEvents)
      FlushIfFree();
  }
  bool ShowsProgress() const override { return m_shared.view.ShowsProgress(); }
  void DeleteAllRows() override {
    Flush();
    std::lock_guard<std::mutex> hold(m_shared.lock);
    m_shared.view.DeleteAllRows();
  }
  bool ShowResult(const CResult& result) override {
    Flush();
    std::lock_guard<std::mutex> hold(m_shared.lock);
    return m_shared.view.ShowResult(result);
  }
  void ShowClosingMessage(const char16_t* text) override {
    Flush();
    std::lock_guard<std::mutex> hold(m_shared.lock);
    m_shared.view.ShowClosingMessage(text);
  }
  void ShowNotRemoved(const char* pathA) override {
    Flush();
    std::lock_guard<std::mutex> hold(m_shared.lock);
    m_shared.view.ShowNotRemoved(pathA);
  }
  void ShowRansomNote(const char* pathA, ENoteAction action, int32_t sysError) override {
    Flush();
    std::lock_guard<std::mutex> hold(m_shared.lock);
    m_shared.view.ShowRansomNote(pathA, action, sysError);
  }
  void ShowError(const char* pathA, EEntryError what, int32_t sysError) override {
    Flush();
    std::lock_guard<std::mutex> hold(m_shared.lock);
    m_shared.view.ShowError(pathA, what, sysError);
  }
  void ShowSkipped(const char* pathA, ESkipReason reason) override {
    Flush();
    std::lock_guard<std::mutex> hold(m_shared.lock);
    m_shared.view.ShowSkipped(pathA, reason);
  }
  void ShowExcluded(const char* pathA, bool bFolder) override {
    Flush();
    std::lock_guard<std::mutex> hold(m_shared.lock);
    m_shared.view.ShowExcluded(pathA, bFolder);
  }
  void ShowSystemAction(ESystemAction action, const char* whereA, const char* nameA, bool bDone,
                        int32_t sysError) override {
    Flush();
    std::lock_guard<std::mutex> hold(m_shared.lock);
    m_shared.view.ShowSystemAction(action, whereA, nameA, bDone, sysError);
  }

  // Passes on what is kept back.
  void Flush() {
    if (m_nPending == 0)
      return;
    std::lock_guard<std::mutex> hold(m_shared.lock);
    PassOn();
  }

 private:
  // A status line and a file count per file: the events of 16 files per hold of the lock,
  // when the lock is free then; while another worker holds it, up to 128 files are kept
  // before this worker waits for it.
  static constexpr std::size_t kBatchEvents = 32;
  static constexpr std::size_t kMaxKeptEvents = 256;

  // The status lines and counts kept so far, passed on unless another worker holds the lock
  // and fewer than kMaxKeptEvents are kept.
  void FlushIfFree() {
    std::unique_lock<std::mutex> hold(m_shared.lock, std::try_to_lock);
    if (!hold.owns_lock()) {
      if (m_nPending < kMaxKeptEvents)
        return;
      hold.lock();
    }
    PassOn();
  }

  // Under the shared lock: passes on what is kept back.
  void PassOn() {
    for (std::size_t i = 0; i < m_nPending; ++i) {
      const CEvent& e = m_pending[i];
      switch (e.eKind) {
      case EKind::kStatus: m_shared.view.ShowStatus(e.text.c_str()); break;
      case EKind::kCount: PassCount(static_cast<ECounter>(e.nColumn), e.nValue); break;
      }
    }
    m_nPending = 0;
  }

  enum class EKind { kStatus, kCount };
  struct CEvent {
    EKind eKind = EKind::kStatus;
    int nColumn = 0; // the counter of a kCount
    std::string text;
    int32_t nValue = 0;
  };

  // The next slot; slots are used again, so their texts keep their buffers.
  CEvent& Keep(EKind kind) {
    if (m_nPending == m_pending.size())
      m_pending.emplace_back();
    CEvent& e = m_pending[m_nPending++];
    e.eKind = kind;
    return e;
  }

  // Under the shared lock: this worker's counter moved to `value`; the view gets the total.
  void PassCount(ECounter counter, int32_t value) {
    int32_t* own = &m_nFiles;
    int32_t* total = &m_shared.nFiles;
    if (counter == ECounter::kViruses) {
      own = &m_nViruses;
      total = &m_shared.nViruses;
    } else if (counter == ECounter::kCleaned) {
      own = &m_nCleaned;
      total = &m_shared.nCleaned;
    }
    *total += value - *own;
    *own = value;
    m_shared.view.ShowCount(counter, *total);
  }

  CSharedView& m_shared;
  std::vector<CEvent> m_pending;
  std::size_t m_nPending = 0;
  int32_t m_nFiles = 0, m_nViruses = 0, m_nCleaned = 0;
};

// The folders waiting for a worker: the roots, in order, and subfolders that workers hand
// out, already open. Only a few open folders are held (each holds a descriptor and its
// listing buffer); when that many wait, a worker walks its subfolder in place, depth
// first, as the walk on one thread does. Subfolders are taken last in, first out.
class CFolderQueue final : public IFolderQueue {
 public:
  struct CTask {
    std::string root; // a root, or empty for a handed-out folder
    std::unique_ptr<pf::CFolder> pFolder;
    std::string path; // the handed-out folder's path, closing separator included
  };

  CFolderQueue(const std::vector<std::string>& roots, std::size_t nMaxOpen) : m_nMaxOpen(nMaxOpen) {
    for (const std::string& root : roots)
      m_roots.push_back(root);
  }

  bool Offer(const pf::CFolder& parent, const char* name, const std::string& pathA) override {
    if (m_nOpen.load(std::memory_order_relaxed) >= m_nMaxOpen)
      return false;
    std::unique_ptr<pf::CFolder> child(new (std::nothrow) pf::CFolder);
    // A folder that cannot be opened here is left to the caller, which reports why.
    if (!child || !child->OpenChild(parent, name))
      return false;
    CTask task;
    task.pFolder = std::move(child);
    task.path.reserve(pathA.size() + 1);
    task.path.assign(pathA).push_back(pf::kPathSep);
    std::lock_guard<std::mutex> hold(m_lock);
    m_folders.push_back(std::move(task));
    ++m_nOpen;
    m_wake.notify_one();
    return true;
  }

  // The next task; false when the walk is over (nothing waits and no worker can hand out
  // more) or stopped.
  bool Take(CTask& task) {
    task = CTask{};
    std::unique_lock<std::mutex> hold(m_lock);
    m_wake.wait(hold, [&] { return g_bStop || !m_folders.empty() || !m_roots.empty() || m_nBusy == 0; });
    if (g_bStop || (m_folders.empty() && m_roots.empty())) {
      m_wake.notify_all();
      return false;
    }
    if (!m_folders.empty()) {
      task = std::move(m_folders.back());
      m_folders.pop_back();
      --m_nOpen;
    } else {
      task.root = std::move(m_roots.front());
      m_roots.pop_front();
    }
    ++m_nBusy;
    return true;
  }

  void Done() {
    std::lock_guard<std::mutex> hold(m_lock);
    --m_nBusy;
    if (m_nBusy == 0 || g_bStop)
      m_wake.notify_all();
  }

 private:
  const std::size_t m_nMaxOpen;
  std::atomic<std::size_t> m_nOpen{0};
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<std::string> m_roots;
  std::vector<CTask> m_folders;
  int m_nBusy = 0;
};

struct CWorkerSetup {
  CSharedView* pShared;
  CFolderQueue* pQueue;
  IRegistryCleaner* pRegistry;
  CRunOptions options;
  int32_t mode;
  std::mutex* pTotalsLock;
  CWalkTotals* pTotals;
};

void RunWorker(const CWorkerSetup& setup) {
  pf::CWalkThreadScope walkThread;
  CWorkerView view(*setup.pShared);
  CScanRun run(view, setup.pRegistry, setup.options);
  CFolderQueue::CTask task;
  while (setup.pQueue->Take(task)) {
    if (task.pFolder) {
      run.WalkOpenedFolder(*task.pFolder, task.path, setup.mode);
      task.pFolder.reset();
    } else {
      run.ScanRoot(task.root, setup.mode);
    }
    view.Flush();
    setup.pQueue->Done();
  }
  view.Flush();
  std::lock_guard<std::mutex> hold(*setup.pTotalsLock);
  AddTotals(*setup.pTotals, run);
}

CWalkTotals WalkInParallel(const std::vector<std::string>& roots, int32_t mode, int nThreads, IRunView& view,
                           IRegistryCleaner* pRegistry, const CRunOptions& options) {
  CWalkTotals totals;
  std::mutex totalsLock, disposalLock;
  CSharedView shared(view);
  CFolderQueue queue(roots, 2 * static_cast<std::size_t>(nThreads) + 2);
  CWorkerSetup setup{&shared, &queue, pRegistry, options, mode, &totalsLock, &totals};
  setup.options.bOwnState = true;
  setup.options.pFolderQueue = &queue;
  setup.options.pDisposalLock = &disposalLock;

  // Every worker is a thread of its own and the calling thread only waits for them, so
  // that the system places each new thread on an idle processor: a calling thread that
  // walked too would keep the processor its first helper is started on busy, and on a
  // machine of few processors that helper can wait there for tens of milliseconds. A
  // thread that cannot be started leaves its share to the others; when none can, the
  // calling thread walks alone.
  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(nThreads));
  for (int i = 0; i < nThreads; ++i) {
    try {
      workers.emplace_back(RunWorker, std::cref(setup));
    } catch (...) {
      break;
    }
  }
  if (workers.empty())
    RunWorker(setup);
  for (std::thread& worker : workers)
    worker.join();
  return totals;
}

} // namespace

CWalkTotals WalkRoots(const std::vector<std::string>& roots, int32_t mode, int nThreads, IRunView& view,
                      IRegistryCleaner* pRegistry, const IWalkFilter* pFilter, bool bDeleteNotesInScan) {
  CRunOptions options;
  options.bDeleteNotesInScan = bDeleteNotesInScan;
  options.pFilter = pFilter;
  return WalkRoots(roots, mode, nThreads, view, pRegistry, options);
}

CWalkTotals WalkRoots(const std::vector<std::string>& roots, int32_t mode, int nThreads, IRunView& view,
                      IRegistryCleaner* pRegistry, const CRunOptions& given) {
  if (nThreads > 1)
    return WalkInParallel(roots, mode, nThreads, view, pRegistry, given);
  pf::CWalkThreadScope walkThread;
  CWalkTotals totals;
  CRunOptions options = given;
  options.bOwnState = true;
  options.pFolderQueue = nullptr;
  options.pDisposalLock = nullptr;
  // One thread makes every call into the view, one at a time: no lock is needed for that.
  CScanRun worker(view, pRegistry, options);
  for (const std::string& root : roots) {
    if (g_bStop)
      break;
    worker.ScanRoot(root, mode);
  }
  AddTotals(totals, worker);
  return totals;
}

} // namespace sk
