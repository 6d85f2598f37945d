#include "service/framework/thread.h"

int CThread::Run() {
  if (GetFlags() & BF_RUNNING)
    return 0;
  // Marked before the thread exists, so that a second start right after this one finds the
  // cycle under way instead of creating a second thread.
  CBaseImpl<IThread>::ModifyFlags(BF_RUNNING, 0);
  int state = m_nWorker.load();
  for (;;) {
    if (state & kWorkerAlive) {
      // Parked, or between its cycle's end and parking: the worker takes this start.
      if (!m_nWorker.compare_exchange_weak(state, state | kStartPending))
        continue;
      HANDLE hEvent = m_hWakeEvent.load();
      if (!hEvent || ::SetEvent(hEvent))
        return 1;
      m_nWorker.fetch_and(~kStartPending);
      CBaseImpl<IThread>::ModifyFlags(0, BF_RUNNING);
      return 0;
    }
    if (m_nWorker.compare_exchange_weak(state, state | kWorkerAlive))
      break;
  }
  // Created suspended: a heap object may be deleted by its own first cycle, so everything
  // this start writes into it is written before the worker begins.
  const DWORD dwFlags = (m_dwStackSize ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0) | CREATE_SUSPENDED;
  HANDLE h = ::CreateThread(nullptr, m_dwStackSize, ThreadProc, this, dwFlags, &m_dwThreadId);
  if (!h) {
    m_nWorker.fetch_and(~kWorkerAlive);
    CBaseImpl<IThread>::ModifyFlags(0, BF_RUNNING);
    return 0;
  }
  // A previous worker has decided to end and no longer touches the object.
  if (m_hThread)
    ::CloseHandle(m_hThread);
  m_hThread = h;
  HANDLE hLast = nullptr;
  ::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &hLast, SYNCHRONIZE, FALSE, 0);
  m_lastWorker.reset(hLast);
  ::ResumeThread(h);
  return 1;
}

DWORD WINAPI CThread::ThreadProc(LPVOID pParam) {
  CThread* self = static_cast<CThread*>(pParam);
  for (;;) {
    self->ModifyFlags(BF_RUNNING, BF_STOP | BF_KEEPALIVE);
    if (!(self->GetFlags() & BF_INITIALIZED))
      self->Init();
    self->Prepare();
    self->Execute();
    self->ModifyFlags(0, BF_RUNNING);
    const int r = self->Release();
    if (r & RELEASE_DELETED)
      return 0; // the object is gone
    if (!self->AwaitNextCycle((r & RELEASE_KEPT) != 0))
      return 0;
  }
}

bool CThread::AwaitNextCycle(bool bPark) {
  HANDLE hEvent = nullptr;
  if (bPark) {
    hEvent = m_hWakeEvent.load();
    if (!hEvent) {
      hEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
      m_hWakeEvent.store(hEvent);
    }
  }
  // The event is published before the state is read, and a start or a stop changes the
  // state or the flags before it reads the event: whichever comes second sees the other.
  int state = m_nWorker.load();
  for (;;) {
    if (!(state & kQuit) && (state & kStartPending)) {
      if (m_nWorker.compare_exchange_weak(state, state & ~kStartPending))
        return true;
      continue;
    }
    if ((state & kQuit) || !bPark || (GetFlags() & BF_STOP)) {
      // Fails when a start comes in meanwhile; it is then taken.
      if (m_nWorker.compare_exchange_weak(state, state & ~(kWorkerAlive | kStartPending)))
        return false;
      continue;
    }
    if (!hEvent)
      return true; // cannot park: the next cycle follows at once
    ::WaitForSingleObject(hEvent, INFINITE);
    state = m_nWorker.load();
  }
}

void CThread::Execute() {
  IBase* pDelegate = GetDelegate();
  if (!pDelegate)
    return;
  const DWORD dwFlags = pDelegate->GetFlags();
  if (!(dwFlags & BF_INITIALIZED))
    pDelegate->Init();
  pDelegate->Execute();
  if (dwFlags & BF_HEAP)
    pDelegate->Shutdown();
}

void CThread::Shutdown() {
  HANDLE h = m_hThread;
  if (h && (GetFlags() & BF_RUNNING)) {
    m_hThread = nullptr;
    ::TerminateThread(h, 100);
    ::CloseHandle(h);
    // No worker any more: the next start creates one.
    m_nWorker.fetch_and(~(kWorkerAlive | kStartPending));
  }
}

DWORD CThread::ModifyFlags(DWORD dwSet, DWORD dwClear) {
  const DWORD dwNew = CBaseImpl<IThread>::ModifyFlags(dwSet, dwClear);
  HANDLE hEvent = m_hWakeEvent.load();
  if ((dwNew & BF_STOP) && hEvent)
    return static_cast<DWORD>(::SetEvent(hEvent));
  return dwNew;
}

void CThread::Wait(DWORD dwTimeout) {
  HANDLE h = m_hThread;
  if (!h)
    return;
  const DWORD dwStart = ::GetTickCount();
  while (GetFlags() & BF_RUNNING) {
    if (::GetTickCount() - dwStart > dwTimeout)
      break; // unsigned difference survives the wrap
    if (::WaitForSingleObject(h, 10) == WAIT_OBJECT_0)
      break;
  }
  m_hThread = nullptr;
  ::CloseHandle(h);
}

CThread::~CThread() {
  m_dwFlags.store(m_dwFlags.load() | BF_STOP);
  // The cycle's first step clears BF_STOP: a worker that had not begun yet would park and
  // never wake. The quit bit stays.
  m_nWorker.fetch_or(kQuit);
  if (HANDLE hEvent = m_hWakeEvent.load())
    ::SetEvent(hEvent);
  // The worker, running, parked or leaving, has to be gone before the object is. Not when
  // this thread is the worker itself (a heap object deleted by its own cycle's Release).
  if (m_lastWorker && ::GetCurrentThreadId() != m_dwThreadId)
    ::WaitForSingleObject(m_lastWorker.get(), INFINITE);
  Wait(INFINITE);
  if (HANDLE hEvent = m_hWakeEvent.exchange(nullptr))
    ::CloseHandle(hEvent);
}
