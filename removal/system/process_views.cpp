#include <algorithm>
#include <cstring>

#include "platform/win32/scoped.h"
#include "removal/system/system.h"

namespace sk {

namespace {

using PfnEnumProcesses = BOOL(WINAPI*)(DWORD*, DWORD, DWORD*);
using PfnEnumProcessModules = BOOL(WINAPI*)(HANDLE, HMODULE*, DWORD, DWORD*);
using PfnModuleText = DWORD(WINAPI*)(HANDLE, HMODULE, LPSTR, DWORD);

constexpr DWORD kMaxProcessIds = 1024;
constexpr DWORD kMaxModules = 1024;

} // namespace

void BuildProcessTable(CProcessArray& table, ISystemCalls& calls) {
  CLinkedLibrary psapi(calls, "PSAPI.DLL");
  if (!psapi)
    return;
  CLinkedLibrary vdmdbg(calls, "VDMDBG.DLL");
  if (!vdmdbg)
    return;
  // Never called: its presence is the sign of a complete process-status installation.
  const FARPROC pfnVdmEnum = vdmdbg.Get<FARPROC>("VDMEnumTaskWOWEx");
  const auto pfnEnumProcesses = psapi.Get<PfnEnumProcesses>("EnumProcesses");
  const auto pfnFileName = psapi.Get<PfnModuleText>("GetModuleFileNameExA");
  const auto pfnBaseName = psapi.Get<PfnModuleText>("GetModuleBaseNameA");
  const auto pfnEnumModules = psapi.Get<PfnEnumProcessModules>("EnumProcessModules");
  if (!pfnVdmEnum || !pfnEnumProcesses || !pfnFileName || !pfnBaseName || !pfnEnumModules)
    return;

  DWORD ids[kMaxProcessIds] = {};
  DWORD cbIds = 0;
  if (!pfnEnumProcesses(ids, sizeof(ids), &cbIds))
    return;
  const DWORD count = std::min<DWORD>(cbIds / sizeof(DWORD), kMaxProcessIds);

  for (DWORD i = 0; i < count; ++i) {
    pf::ScopedHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]));
    if (!process)
      continue;
    HMODULE modules[kMaxModules] = {};
    DWORD cbModules = 0;
    if (!pfnEnumModules(process.get(), modules, sizeof(modules), &cbModules) || cbModules < sizeof(HMODULE))
      continue;
    char path[260] = {};
    if (pfnFileName(process.get(), modules[0], path, sizeof(path)) == 0)
      continue;
    auto entry = std::make_unique<CProcessInfo>();
    entry->m_dwProcessId = ids[i];
    std::memcpy(entry->m_szImagePath, path, sizeof(path));
    entry->m_szImagePath[sizeof(entry->m_szImagePath) - 1] = '\0';
    if (pfnBaseName(process.get(), modules[0], entry->m_szBaseName, sizeof(entry->m_szBaseName)) == 0)
      std::memcpy(entry->m_szBaseName, entry->m_szImagePath, sizeof(entry->m_szBaseName));
    entry->m_szBaseName[sizeof(entry->m_szBaseName) - 1] = '\0';
    table.push_back(std::move(entry));
  }
}

void CToolhelpView::LoadToolhelp() {
  if (m_hKernel)
    return;
  m_hKernel = m_calls.Load("kernel32.dll");
  if (!m_hKernel)
    return;
  m_pfnCreateSnapshot = reinterpret_cast<PfnCreateSnapshot>(
      reinterpret_cast<void*>(m_calls.Resolve(m_hKernel, "CreateToolhelp32Snapshot")));
  m_pfnProcess32First =
      reinterpret_cast<PfnProcessWalk>(reinterpret_cast<void*>(m_calls.Resolve(m_hKernel, "Process32First")));
  m_pfnProcess32Next =
      reinterpret_cast<PfnProcessWalk>(reinterpret_cast<void*>(m_calls.Resolve(m_hKernel, "Process32Next")));
}

void CToolhelpView::FreeToolhelp() {
  if (!m_hKernel)
    return;
  m_calls.Free(m_hKernel);
  m_hKernel = nullptr;
}

HANDLE CToolhelpView::CreateSnapshot(DWORD dwFlags, DWORD dwProcessId) const {
  return m_pfnCreateSnapshot ? m_pfnCreateSnapshot(dwFlags, dwProcessId) : nullptr;
}

BOOL CToolhelpView::ProcessFirst(HANDLE hSnapshot, PROCESSENTRY32* pEntry) const {
  return m_pfnProcess32First ? m_pfnProcess32First(hSnapshot, pEntry) : FALSE;
}

BOOL CToolhelpView::ProcessNext(HANDLE hSnapshot, PROCESSENTRY32* pEntry) const {
  return m_pfnProcess32Next ? m_pfnProcess32Next(hSnapshot, pEntry) : FALSE;
}

} // namespace sk
