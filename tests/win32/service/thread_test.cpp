// The worker thread: run, park, wake, stop, wait, terminate and destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "service/framework/thread.h"
#include "tests/win32/service/svc_test_util.h"

namespace {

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
    if (m_pThread) {
      m_flagsSeen.push_back(m_pThread->GetFlags());
      if (m_bPark) m_pThread->ModifyFlags(BF_KEEPALIVE, 0);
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
  HANDLE m_hGate, m_hEntered;
};

// A handle of our own on the worker, to see it end after the object let go of its own.
HANDLE OpenWorker(CThread& t) { return ::OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, t.GetThreadId()); }

bool WaitParked(CThread& t, CWork& w, int cycles) {
  return svctest::WaitUntil([&] { return w.Cycles() == cycles && t.HasWakeEvent() && !(t.GetFlags() & BF_RUNNING); });
}

TEST(Thread, NeverStartedDestroysQuietly) {
  CThread t;
  EXPECT_EQ(t.GetThreadId(), 0u);
  EXPECT_FALSE(t.HasThreadHandle());
  t.Wait(0);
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
  t.SetStackSize(256 * 1024);
  EXPECT_EQ(t.GetStackSize(), 256u * 1024u);
  t.SetDelegate(&work);
  ASSERT_EQ(t.Run(), 1);
  t.Wait(INFINITE);
  EXPECT_EQ(work.Cycles(), 1);
}

TEST(Thread, HeapThreadDeletesItselfAfterItsCycle) {
  CWork work;
  CThread factory;
  auto* t = static_cast<CThread*>(factory.CreateInstance());
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->GetFlags() & BF_HEAP);
  t->SetDelegate(&work);
  ASSERT_EQ(t->Run(), 1);
  pf::ScopedHandle worker(OpenWorker(*t));
  ASSERT_TRUE(worker.valid());
  EXPECT_EQ(::WaitForSingleObject(worker.get(), 10000), WAIT_OBJECT_0);
  EXPECT_EQ(work.Cycles(), 1);
}

}  // namespace
