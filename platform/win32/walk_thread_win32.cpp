// File-system redirection of a 32-bit build on 64-bit Windows, turned off for the file
// calls of a walking thread, one call at a time. The
// entry points are looked up at run time: the 32-bit build also runs on systems without
// them, where there is nothing to turn off.
#include "platform/walk_thread.h"
#include "platform/win32/file_calls.h"
#include "platform/win32/proc_lookup.h"

#include <windows.h>

namespace pf {

namespace {

#if !defined(_WIN64)
using PfnIsWow64Process = BOOL(WINAPI*)(HANDLE, PBOOL);
using PfnDisableRedirection = BOOL(WINAPI*)(PVOID*);
using PfnRevertRedirection = BOOL(WINAPI*)(PVOID);

struct CWow64Calls {
  bool bWow64 = false;
  PfnDisableRedirection pfnDisable = nullptr;
  PfnRevertRedirection pfnRevert = nullptr;
};

const CWow64Calls& Wow64Calls() {
  static const CWow64Calls s_calls = [] {
    CWow64Calls calls;
    const HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    if (!kernel)
      return calls;
    BOOL bWow64 = FALSE;
    const auto pfnIsWow64 = pf::LookupProc<PfnIsWow64Process>(kernel, "IsWow64Process");
    if (!pfnIsWow64 || !pfnIsWow64(::GetCurrentProcess(), &bWow64) || !bWow64)
      return calls;
    calls.pfnDisable = pf::LookupProc<PfnDisableRedirection>(kernel, "Wow64DisableWow64FsRedirection");
    calls.pfnRevert = pf::LookupProc<PfnRevertRedirection>(kernel, "Wow64RevertWow64FsRedirection");
    // Without both entry points (64-bit XP before its first update) nothing is changed.
    calls.bWow64 = true;
    if (!calls.pfnDisable || !calls.pfnRevert) {
      calls.pfnDisable = nullptr;
      calls.pfnRevert = nullptr;
    }
    return calls;
  }();
  return s_calls;
}

// The thread walks: its file calls run unredirected, each on its own.
thread_local bool t_bWalk = false;
// Redirection is off now, inside a file call.
thread_local bool t_bOff = false;
#endif

} // namespace

bool IsWow64() {
#if defined(_WIN64)
  return false;
#else
  return Wow64Calls().bWow64;
#endif
}

CWalkThreadScope::CWalkThreadScope() {
#if !defined(_WIN64)
  if (!Wow64Calls().pfnDisable || t_bWalk)
    return;
  t_bWalk = true;
  m_bActive = true;
#endif
}

CWalkThreadScope::~CWalkThreadScope() {
#if !defined(_WIN64)
  if (m_bActive)
    t_bWalk = false;
#endif
}

CSystemFilesScope::CSystemFilesScope() {
#if !defined(_WIN64)
  if (!t_bWalk)
    return;
  t_bWalk = false;
  m_bActive = true;
#endif
}

CSystemFilesScope::~CSystemFilesScope() {
#if !defined(_WIN64)
  if (m_bActive)
    t_bWalk = true;
#endif
}

CFileCallScope::CFileCallScope() {
#if !defined(_WIN64)
  if (!t_bWalk || t_bOff)
    return;
  void* pOld = nullptr;
  if (!Wow64Calls().pfnDisable(&pOld))
    return;
  m_pOldValue = pOld;
  t_bOff = true;
  m_bActive = true;
#endif
}

CFileCallScope::~CFileCallScope() {
#if !defined(_WIN64)
  if (!m_bActive)
    return;
  // The call's own error stays the thread's last error.
  const DWORD error = ::GetLastError();
  Wow64Calls().pfnRevert(m_pOldValue);
  t_bOff = false;
  ::SetLastError(error);
#endif
}

} // namespace pf
