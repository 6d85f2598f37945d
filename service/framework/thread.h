// The framework's worker thread: runs its delegate's work, one cycle per start, and can park
// between cycles on a wake event so that the next start reuses the thread.
#pragma once

#include "platform/win32/scoped.h"
#include "service/framework/base.h"

class IThread : public IBase {
 public:
  virtual void Wait(DWORD dwTimeout) = 0;       // 25
  virtual DWORD GetThreadId() = 0;              // 26
  virtual void SetStackSize(DWORD dwBytes) = 0; // 27
  virtual DWORD GetStackSize() = 0;             // 28

 protected:
  ~IThread() = default;
};

class CThread : public CAutoImpl<CThread, CBaseImpl<IThread>> {
 public:
  CThread() = default;
  ~CThread();

  int Run() override;
  void Execute() override;
  void Shutdown() override;
  DWORD ModifyFlags(DWORD dwSet, DWORD dwClear) override;

  void Wait(DWORD dwTimeout) override;
  DWORD GetThreadId() override { return m_dwThreadId; }
  void SetStackSize(DWORD dwBytes) override { m_dwStackSize = dwBytes; }
  DWORD GetStackSize() override { return m_dwStackSize; }

  bool HasThreadHandle() const { return m_hThread != nullptr; }
  bool HasWakeEvent() const { return m_hWakeEvent.load() != nullptr; }

 private:
  static DWORD WINAPI ThreadProc(LPVOID pParam);
  // After a cycle: true when the worker runs another one (a start was handed to it, or it
  // cannot park), false when it ends; it then no longer touches the object.
  bool AwaitNextCycle(bool bPark);

  // m_nWorker bits. The worker and the starts agree through them who runs the next cycle:
  // a start finds a live worker and hands the cycle to it, or finds none and creates one.
  enum : int {
    kWorkerAlive = 0x1,  // a worker exists and has not decided to end
    kStartPending = 0x2, // a start handed to that worker, not yet taken
    kQuit = 0x4,         // the object is going: the worker ends
  };

  DWORD m_dwStackSize = 0;
  DWORD m_dwThreadId = 0;
  std::atomic<HANDLE> m_hWakeEvent{nullptr};
  HANDLE m_hThread = nullptr;
  std::atomic<int> m_nWorker{0};
  // The last worker, for the destructor: Wait closes m_hThread as soon as a cycle ends,
  // while the worker may still be leaving the object.
  pf::ScopedHandle m_lastWorker;
};
