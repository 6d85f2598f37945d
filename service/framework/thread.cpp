#include "service/framework/thread.h"

int CThread::Run() {
  if (GetFlags() & BF_RUNNING) return 0;
  // Marked before the thread exists, so that a second start right after this one finds the
  // cycle under way instead of creating a second thread.
  CBaseImpl<IThread>::ModifyFlags(BF_RUNNING, 0);
  if (HANDLE hEvent = m_hWakeEvent.load()) {
    if (::SetEvent(hEvent)) return 1;
    CBaseImpl<IThread>::ModifyFlags(0, BF_RUNNING);
    return 0;
  }
  const DWORD dwFlags = m_dwStackSize ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0;
  HANDLE h = ::CreateThread(nullptr, m_dwStackSize, ThreadProc, this, dwFlags, &m_dwThreadId);
  if (!h) {
    CBaseImpl<IThread>::ModifyFlags(0, BF_RUNNING);
    return 0;
  }
  m_hThread = h;
  return 1;
}

DWORD WINAPI CThread::ThreadProc(LPVOID pParam) {
  CThread* self = static_cast<CThread*>(pParam);
  for (;;) {
    self->ModifyFlags(BF_RUNNING, BF_STOP | BF_KEEPALIVE);
    if (!(self->GetFlags() & BF_INITIALIZED)) self->Init();
    self->Prepare();
    self->Execute();
    self->ModifyFlags(0, BF_RUNNING);
    const int r = self->Release();
    if ((r & RELEASE_DELETED) || !(r & RELEASE_KEPT)) return 0;  // the object may be gone

    HANDLE hEvent = self->m_hWakeEvent.load();
    if (!hEvent) {
      hEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
      self->m_hWakeEvent.store(hEvent);
    }
    // A stop that came before the event was published would otherwise never wake us.
    if (hEvent && !(self->GetFlags() & BF_STOP)) ::WaitForSingleObject(hEvent, INFINITE);
    if (self->GetFlags() & BF_STOP) return 0;
  }
}

void CThread::Execute() {
  IBase* pDelegate = GetDelegate();
  if (!pDelegate) return;
  const DWORD dwFlags = pDelegate->GetFlags();
  if (!(dwFlags & BF_INITIALIZED)) pDelegate->Init();
  pDelegate->Execute();
  if (dwFlags & BF_HEAP) pDelegate->Shutdown();
}

void CThread::Shutdown() {
  HANDLE h = m_hThread;
  if (h && (GetFlags() & BF_RUNNING)) {
    m_hThread = nullptr;
    ::TerminateThread(h, 100);
    ::CloseHandle(h);
  }
}

DWORD CThread::ModifyFlags(DWORD dwSet, DWORD dwClear) {
  const DWORD dwNew = CBaseImpl<IThread>::ModifyFlags(dwSet, dwClear);
  HANDLE hEvent = m_hWakeEvent.load();
  if ((dwNew & BF_STOP) && hEvent) return static_cast<DWORD>(::SetEvent(hEvent));
  return dwNew;
}

void CThread::Wait(DWORD dwTimeout) {
  HANDLE h = m_hThread;
  if (!h) return;
  const DWORD dwStart = ::GetTickCount();
  while (GetFlags() & BF_RUNNING) {
    if (::GetTickCount() - dwStart > dwTimeout) break;  // unsigned difference survives the wrap
    if (::WaitForSingleObject(h, 10) == WAIT_OBJECT_0) break;
  }
  m_hThread = nullptr;
  ::CloseHandle(h);
}

CThread::~CThread() {
  m_dwFlags.store(m_dwFlags.load() | BF_STOP);
  if (HANDLE hEvent = m_hWakeEvent.exchange(nullptr)) {
    ::SetEvent(hEvent);
    ::CloseHandle(hEvent);
  }
  // A parked thread has BF_RUNNING clear, so Wait alone would not wait for it; it still has
  // to leave the object before the object goes. Not when this thread is the worker itself
  // (a heap object deleted by its own cycle's Release).
  if (m_hThread && ::GetCurrentThreadId() != m_dwThreadId) ::WaitForSingleObject(m_hThread, INFINITE);
  Wait(INFINITE);
}
