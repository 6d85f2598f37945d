// The framework's worker thread: runs its delegate's work, one cycle per start, and can park
// between cycles on a wake event so that the next start reuses the thread.
#pragma once

#include "service/framework/base.h"

class IThread : public IBase {
 public:
  virtual void Wait(DWORD dwTimeout) = 0;           // 25
  virtual DWORD GetThreadId() = 0;                  // 26
  virtual void SetStackSize(DWORD dwBytes) = 0;     // 27
  virtual DWORD GetStackSize() = 0;                 // 28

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

  DWORD m_dwStackSize = 0;
  DWORD m_dwThreadId = 0;
  std::atomic<HANDLE> m_hWakeEvent{nullptr};
  HANDLE m_hThread = nullptr;
};
