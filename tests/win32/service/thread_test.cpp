// The worker thread: run, park, wake, stop, wait, terminate and destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "service/framework/thread.h"
#include "tests/win32/service/svc_test_util.h"

namespace {

// The address space reserved for the calling thread's stack: the regions of the one
// reservation that holds a local variable.
SIZE_T StackReserve() {
  MEMORY_BASIC_INFORMATION region{};
  if (::VirtualQuery(&region, &region, sizeof(region)) == 0)
    return 0;
  const PVOID base = region.AllocationBase;
  SIZE_T total = 0;
  for (const char* at = static_cast<const char*>(base);
       ::VirtualQuery(at, &region, sizeof(region)) != 0 && region.AllocationBase == base; at += region.RegionSize)
    total += region.RegionSize;
  return total;
}

// The heap blocks freed through the global delete while one is watched: a heap object's
// own deletion is seen, not inferred from its thread's end.
std::atomic<void*> g_pWatchedBlock{nullptr};
std::atomic<bool> g_bWatchedBlockFreed{false};

// The thread's delegate: counts its cycles, notes their threads and what the thread's flags
// were, can hold a cycle until released and can ask for parking.
class CWork : public CAutoImpl<CWork, CBaseImpl<IBase>> {
 public:
  CWork() {
    m_hGate = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
    m_hEntered = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  }
  ~CWork() {
    ::CloseHandle(m_hGate);
    ::CloseHandle(m_hEntered);
  }
  int Init() override {
    ++m_nInits;
    ModifyFlags(BF_INITIALIZED, 0);
    return 1;
  }
  void Execute() override {
    m_threads.push_back(::GetCurrentThreadId());
    m_stackReserves.push_back(StackReserve());
    if (m_pThread) {
      m_flagsSeen.push_back(m_pThread->GetFlags());
      if (m_bPark)
        m_pThread->ModifyFlags(BF_KEEPALIVE, 0);
    }
    ::SetEvent(m_hEntered);
    ::WaitForSingleObject(m_hGate, 10000);
    ++m_nCycles;
  }
  void Hold() { ::ResetEvent(m_hGate); }
  void Open() { ::SetEvent(m_hGate); }
  bool WaitEntered() { return ::WaitForSingleObject(m_hEntered, 10000) == WAIT_OBJECT_0; }
  int Cycles() const { return m_nCycles.load(); }

  CThread* m_pThread = nullptr;
  bool m_bPark = false;
  std::atomic<int> m_nCycles{0};
  int m_nInits = 0;
  std::vector<DWORD> m_threads, m_flagsSeen;
  std::vector<SIZE_T> m_stackReserves;
  HANDLE m_hGate, m_hEntered;
};

// A handle of our own on the worker, to see it end after the object let go of its own.
HANDLE OpenWorker(CThread& t) { return ::OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, t.GetThreadId()); }

bool WaitParked(CThread& t, CWork& w, int cycles) {
  return svctest::WaitUntil([&] { return w.Cycles() == cycles && t.HasWakeEvent() && !(t.GetFlags() & BF_RUNNING); });
}

// The threads of this process, from a snapshot.
int ThreadsOfThisProcess() {
  pf::ScopedFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  int n = 0;
  for (BOOL more = snapshot && ::Thread32First(snapshot.get(), &entry); more;
       more = ::Thread32Next(snapshot.get(), &entry))
    n += entry.th32OwnerProcessID == ::GetCurrentProcessId();
  return n;
}

TEST(Thread, NeverStartedDestroysQuietly) {
  CWork work;
  DWORD handlesBefore = 0, handlesAfter = 0;
  ASSERT_TRUE(::GetProcessHandleCount(::GetCurrentProcess(), &handlesBefore));
  const int threadsBefore = ThreadsOfThisProcess();
  ASSERT_GT(threadsBefore, 0);
  {
    CThread t;
    t.SetDelegate(&work);
    t.Wait(0);
    t.Shutdown();
    EXPECT_EQ(t.GetThreadId(), 0u);
    EXPECT_FALSE(t.HasThreadHandle());
    EXPECT_FALSE(t.HasWakeEvent());
    EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore) << "no worker was made";
  }
  ASSERT_TRUE(::GetProcessHandleCount(::GetCurrentProcess(), &handlesAfter));
  // Wine counts no handles (0 every time); Windows does.
  if (handlesBefore > 0) {
    EXPECT_EQ(handlesAfter, handlesBefore) << "no event or handle was made, none is left";
  }
  EXPECT_EQ(work.Cycles(), 0) << "the delegate was never run";
  EXPECT_EQ(work.m_nInits, 0);
}

TEST(Thread, OneCycleRunsTheDelegateOnItsOwnThreadAndEnds) {
  CWork work;
  CThread t;
  t.SetDelegate(&work);
  ASSERT_EQ(t.Run(), 1);
  pf::ScopedHandle worker(OpenWorker(t));
  ASSERT_TRUE(worker.valid());
  EXPECT_EQ(::WaitForSingleObject(worker.get(), 10000), WAIT_OBJECT_0) << "no parking asked: the thread ends";
  EXPECT_EQ(work.Cycles(), 1);
  EXPECT_EQ(work.m_nInits, 1) << "an uninitialised delegate is initialised first";
  ASSERT_EQ(work.m_threads.size(), 1u);
  EXPECT_EQ(work.m_threads[0], t.GetThreadId());
  EXPECT_NE(work.m_threads[0], ::GetCurrentThreadId());
  EXPECT_EQ(t.GetDelegate(), nullptr) << "the cycle's Release let go of the delegate";
  EXPECT_FALSE(t.GetFlags() & BF_RUNNING);
}

TEST(Thread, RunDuringACycleStartsNothing) {
  CWork work;
  work.Hold();
  CThread t;
  t.SetDelegate(&work);
  ASSERT_EQ(t.Run(), 1);
  EXPECT_EQ(t.Run(), 0) << "right after the start";
  ASSERT_TRUE(work.WaitEntered());
  EXPECT_EQ(t.Run(), 0) << "inside the cycle";
  const DWORD id = t.GetThreadId();
  work.Open();
  t.Wait(INFINITE);
  EXPECT_EQ(work.Cycles(), 1);
  EXPECT_EQ(t.GetThreadId(), id);
}

TEST(Thread, ParkedThreadRunsTheNextCycleOnTheSameThread) {
  CWork work;
  work.m_bPark = true;
  CThread t;
  work.m_pThread = &t;
  t.SetDelegate(&work);
  t.ModifyFlags(BF_KEEPALIVE, 0);
  ASSERT_EQ(t.Run(), 1);
  ASSERT_TRUE(WaitParked(t, work, 1));
  // The first cycle's Release took the delegate; hand it back for the next one.
  t.SetDelegate(&work);
  EXPECT_EQ(t.Run(), 1);
  ASSERT_TRUE(WaitParked(t, work, 2));
  ASSERT_EQ(work.m_threads.size(), 2u);
  EXPECT_EQ(work.m_threads[0], work.m_threads[1]);
  for (DWORD flags : work.m_flagsSeen) {
    EXPECT_TRUE(flags & BF_RUNNING);
    EXPECT_FALSE(flags & BF_KEEPALIVE) << "each cycle starts without the keep-alive request";
  }
}

TEST(Thread, DestroyingAParkedThreadWakesItAndWaitsForItsEnd) {
  CWork work;
  work.m_bPark = true;
  pf::ScopedHandle worker;
  {
    CThread t;
    work.m_pThread = &t;
    t.SetDelegate(&work);
    ASSERT_EQ(t.Run(), 1);
    worker.reset(OpenWorker(t));
    ASSERT_TRUE(WaitParked(t, work, 1));
    work.m_pThread = nullptr;
  }
  ASSERT_TRUE(worker.valid());
  EXPECT_EQ(::WaitForSingleObject(worker.get(), 0), WAIT_OBJECT_0) << "ended before the destructor returned";
  EXPECT_EQ(work.Cycles(), 1);
}

TEST(Thread, StopFlagWakesAParkedThreadWhichEnds) {
  CWork work;
  work.m_bPark = true;
  CThread t;
  work.m_pThread = &t;
  t.SetDelegate(&work);
  ASSERT_EQ(t.Run(), 1);
  pf::ScopedHandle worker(OpenWorker(t));
  ASSERT_TRUE(WaitParked(t, work, 1));
  EXPECT_NE(t.ModifyFlags(BF_STOP, 0), 0u);
  EXPECT_EQ(::WaitForSingleObject(worker.get(), 10000), WAIT_OBJECT_0);
  EXPECT_EQ(work.Cycles(), 1);
}

TEST(Thread, ParentKeepAliveParksTheThread) {
  struct CParent : CAutoImpl<CParent, CBaseImpl<IBase>> {
    int KeepAlive(IBase*) override { return 1; }
  } parent;
  CWork work;
  CThread t;
  t.SetParent(&parent);
  t.SetDelegate(&work);
  ASSERT_EQ(t.Run(), 1);
  ASSERT_TRUE(WaitParked(t, work, 1));
}

TEST(Thread, WaitTimesOutClosesTheHandleAndLeavesTheThreadRunning) {
  CWork work;
  work.Hold();
  CThread t;
  t.SetDelegate(&work);
  ASSERT_EQ(t.Run(), 1);
  pf::ScopedHandle worker(OpenWorker(t));
  ASSERT_TRUE(work.WaitEntered());
  t.Wait(50);
  EXPECT_FALSE(t.HasThreadHandle());
  EXPECT_EQ(::WaitForSingleObject(worker.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "still running";
  work.Open();
  EXPECT_EQ(::WaitForSingleObject(worker.get(), 10000), WAIT_OBJECT_0);
}

TEST(Thread, ShutdownTerminatesARunningCycleWithCode100) {
  CWork work;
  work.Hold();
  CThread t;
  t.SetDelegate(&work);
  ASSERT_EQ(t.Run(), 1);
  pf::ScopedHandle worker(OpenWorker(t));
  ASSERT_TRUE(work.WaitEntered());
  t.Shutdown();
  EXPECT_FALSE(t.HasThreadHandle());
  ASSERT_EQ(::WaitForSingleObject(worker.get(), 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(::GetExitCodeThread(worker.get(), &code));
  EXPECT_EQ(code, 100u);
  work.Open();
}

TEST(Thread, StackSizeIsUsedForTheNextThread) {
  CWork work;
  CThread t;
  t.SetDelegate(&work);
  ASSERT_EQ(t.Run(), 1);
  t.Wait(INFINITE);
  constexpr DWORD kReserve = 5 * 1024 * 1024;
  t.SetStackSize(kReserve);
  EXPECT_EQ(t.GetStackSize(), kReserve);
  t.SetDelegate(&work);
  ASSERT_EQ(t.Run(), 1);
  t.Wait(INFINITE);
  ASSERT_EQ(work.Cycles(), 2);
  ASSERT_EQ(work.m_stackReserves.size(), 2u);
  EXPECT_NE(work.m_stackReserves[0], kReserve) << "the default is another size";
  EXPECT_EQ(work.m_stackReserves[1], kReserve);
}

TEST(Thread, HeapThreadDeletesItselfAfterItsCycle) {
  CWork work;
  CThread factory;
  auto* t = static_cast<CThread*>(factory.CreateInstance());
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->GetFlags() & BF_HEAP);
  g_bWatchedBlockFreed = false;
  g_pWatchedBlock = t;
  work.Hold(); // the cycle would delete the object before its thread's id is read
  t->SetDelegate(&work);
  ASSERT_EQ(t->Run(), 1);
  pf::ScopedHandle worker(OpenWorker(*t));
  work.Open();
  ASSERT_TRUE(worker.valid());
  EXPECT_EQ(::WaitForSingleObject(worker.get(), 10000), WAIT_OBJECT_0);
  g_pWatchedBlock = nullptr;
  EXPECT_TRUE(g_bWatchedBlockFreed) << "the object was deleted by its own cycle";
  EXPECT_EQ(work.Cycles(), 1);
}

// Creates a thread object, starts a cycle that will park and destroys the object at once,
// on a thread of its own so that a destruction that never returns fails the test instead
// of hanging the suite. A destruction that never returns leaves its objects behind.
struct CDestroyAtOnce {
  CWork work;
  bool bStarted = false;
  static DWORD WINAPI Body(LPVOID p) {
    auto* self = static_cast<CDestroyAtOnce*>(p);
    self->work.m_bPark = true;
    CThread t;
    self->work.m_pThread = &t;
    t.SetDelegate(&self->work);
    self->bStarted = t.Run() == 1;
    return 0;
  }
};

TEST(Thread, DestroyingRightAfterRunWhenTheCycleWillParkEndsTheThread) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    auto* pCase = new CDestroyAtOnce;
    pf::ScopedHandle destroyer(::CreateThread(nullptr, 0, &CDestroyAtOnce::Body, pCase, 0, nullptr));
    ASSERT_TRUE(destroyer.valid());
    if (::WaitForSingleObject(destroyer.get(), 10000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "the destruction waits for a thread that parked and never wakes";
      return;
    }
    EXPECT_TRUE(pCase->bStarted);
    EXPECT_EQ(pCase->work.Cycles(), 1) << "the started cycle ran to its end before the object went";
    delete pCase;
  }
}

TEST(Thread, RunAfterAStopStartsTheNextCycle) {
  CWork work;
  work.m_bPark = true;
  CThread t;
  work.m_pThread = &t;
  t.SetDelegate(&work);
  ASSERT_EQ(t.Run(), 1);
  ASSERT_TRUE(WaitParked(t, work, 1));
  pf::ScopedHandle first(OpenWorker(t));
  t.ModifyFlags(BF_STOP, 0);
  ASSERT_EQ(::WaitForSingleObject(first.get(), 10000), WAIT_OBJECT_0) << "the stop ended the parked thread";

  // A start after the stopped thread has ended.
  t.SetDelegate(&work);
  EXPECT_EQ(t.Run(), 1);
  EXPECT_TRUE(WaitParked(t, work, 2)) << "flags " << t.GetFlags() << ", cycles " << work.Cycles();

  // A start right after the stop, before the parked thread has seen it.
  t.ModifyFlags(BF_STOP, 0);
  t.SetDelegate(&work);
  EXPECT_EQ(t.Run(), 1);
  EXPECT_TRUE(WaitParked(t, work, 3)) << "flags " << t.GetFlags() << ", cycles " << work.Cycles();
}

} // namespace

void* operator new(std::size_t n) {
  if (void* p = std::malloc(n ? n : 1))
    return p;
  std::abort(); // the suite cannot go on without memory
}
namespace {
void FreeBlock(void* p) {
  if (p && p == g_pWatchedBlock.load())
    g_bWatchedBlockFreed = true;
  std::free(p);
}
} // namespace
void operator delete(void* p) noexcept { FreeBlock(p); }
void operator delete(void* p, std::size_t) noexcept { FreeBlock(p); }
