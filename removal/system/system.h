// Process and system cleanup of the removal tool: the process views of both families, the
// memory check with its terminations, the auto-start cleanup of the machine's Run key,
// the removal of the worm services, and the registry scan that a clean-mode match sets
// off. Everything here runs on the window's thread except ScanRegistryForFile, which runs
// on the thread of the check that matched.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/scoped.h"
#include "removal/detect/registry_match.h"
#include "removal/scan/run_view.h"

namespace sk {

class CScanRun;
namespace recovery {
class CLiveKeySearch;
}

// Upper-cases the ASCII letters of a text in the ANSI code page, in place. Both bytes of a
// double-byte character stay as they are (full-width, Greek and Cyrillic letters as well as
// a trail byte that falls in the ASCII letter ranges), as the registry matching folds them.
void UpperAsciiA(char* textA);

// The process list box (1017): text only, entries in the order appended.
class IProcessListView {
 public:
  virtual void ClearProcesses() = 0;
  virtual void AppendProcess(const char* textA) = 0;

 protected:
  ~IProcessListView() = default;
};

// The system calls through which the views link at run time, learn the platform family,
// wait and start programs. The real ones are RealSystemCalls(); tests replace what Wine
// cannot stage (a 95-family snapshot, more than 1024 processes) behind this seam.
class ISystemCalls {
 public:
  virtual HMODULE Load(const char* nameA) = 0;                    // LoadLibraryA
  virtual void Free(HMODULE module) = 0;                          // FreeLibrary
  virtual FARPROC Resolve(HMODULE module, const char* nameA) = 0; // GetProcAddress
  virtual int PlatformId() = 0;                                   // GetVersionExA: 1 95 family, 2 NT family
  virtual void Wait(DWORD ms) = 0;                                // Sleep
  // Starts exactly the image at pathA, its window shown; false when it cannot be started.
  // The memory check starts nothing but the system's shell (SystemShellPathA) with it.
  virtual bool StartProgram(const char* pathA) = 0;

 protected:
  ~ISystemCalls() = default;
};
ISystemCalls& RealSystemCalls();

// The shell that the memory check starts again after it ended an infected one: the program
// of the Winlogon Shell value (`shellValueA`, as read), always inside the Windows folder
// `windowsDirA`. A bare program name ("explorer.exe", the usual value) is taken from that
// folder; a full path only when its folder is that folder itself. Anything else (another
// folder, a relative part, no program, no ".exe") gives the folder's explorer.exe, so no value
// can make the tool start a program from a place a user may write. Empty when the Windows
// folder is unknown.
std::string SystemShellPathA(const char* shellValueA, const char* windowsDirA);
// The same from the machine's Winlogon key and the system's Windows folder.
std::string SystemShellPathA();

// A library loaded through ISystemCalls, released when the holder goes.
class CLinkedLibrary {
 public:
  CLinkedLibrary(ISystemCalls& calls, const char* nameA) : m_calls(calls), m_hModule(calls.Load(nameA)) {}
  ~CLinkedLibrary() {
    if (m_hModule)
      m_calls.Free(m_hModule);
  }
  CLinkedLibrary(const CLinkedLibrary&) = delete;
  CLinkedLibrary& operator=(const CLinkedLibrary&) = delete;
  HMODULE get() const { return m_hModule; }
  explicit operator bool() const { return m_hModule != nullptr; }
  template <typename Fn> Fn Get(const char* nameA) const {
    return m_hModule ? reinterpret_cast<Fn>(reinterpret_cast<void*>(m_calls.Resolve(m_hModule, nameA))) : nullptr;
  }

 private:
  ISystemCalls& m_calls;
  HMODULE m_hModule;
};

// One process of the NT family's table.
struct CProcessInfo {
  CProcessInfo() = default;
  virtual ~CProcessInfo() = default;
  DWORD m_dwProcessId = 0;
  void* m_hWnd = nullptr;       // the main window when known (HWND); nothing here fills it
  char m_szBaseName[260] = {};  // base name of the first module, or its path
  char m_szImagePath[260] = {}; // full path of the first module
};

using CProcessArray = std::vector<std::unique_ptr<CProcessInfo>>;

// The process table (m_arrProcesses of the application): entries of the last enumeration.
class CProcessTable {
 public:
  void ClearProcessTable() { m_arrProcesses.clear(); }
  CProcessArray& GetProcessTable() { return m_arrProcesses; }

 private:
  CProcessArray m_arrProcesses;
};

// Appends one entry per process whose image path could be read, in enumeration order.
// PSAPI.DLL and VDMDBG.DLL are loaded and released inside; a failure appends nothing.
void BuildProcessTable(CProcessArray& table, ISystemCalls& calls = RealSystemCalls());

// The 95 family's snapshot entry points, looked up in kernel32.dll at run time.
class CToolhelpView {
 public:
  using PfnCreateSnapshot = HANDLE(WINAPI*)(DWORD, DWORD);
  using PfnProcessWalk = BOOL(WINAPI*)(HANDLE, PROCESSENTRY32*);

  explicit CToolhelpView(ISystemCalls& calls = RealSystemCalls()) : m_calls(calls) {}
  ~CToolhelpView() { FreeToolhelp(); }
  CToolhelpView(const CToolhelpView&) = delete;
  CToolhelpView& operator=(const CToolhelpView&) = delete;

  void LoadToolhelp();
  // Releases the library; the resolved entry points keep their values.
  void FreeToolhelp();

  // Forwarders: null handle or FALSE when the entry point was not resolved.
  HANDLE CreateSnapshot(DWORD dwFlags, DWORD dwProcessId) const;
  BOOL ProcessFirst(HANDLE hSnapshot, PROCESSENTRY32* pEntry) const;
  BOOL ProcessNext(HANDLE hSnapshot, PROCESSENTRY32* pEntry) const;

  HMODULE Module() const { return m_hKernel; }
  PfnCreateSnapshot m_pfnCreateSnapshot = nullptr;
  PfnProcessWalk m_pfnProcess32First = nullptr;
  PfnProcessWalk m_pfnProcess32Next = nullptr;

 private:
  ISystemCalls& m_calls;
  HMODULE m_hKernel = nullptr;
};

// Enables or disables a privilege in the current process's token; true only when the
// adjustment was made in full.
bool EnablePrivilege(const char* nameA, bool bEnable);

// Takes g_rowLock on the window's thread. The worker makes its rows through the view,
// which sends messages to the window's thread while it holds the lock, so waiting here
// keeps dispatching sent messages instead of blocking them.
class CRowLockPump {
 public:
  CRowLockPump();
  ~CRowLockPump();
  CRowLockPump(const CRowLockPump&) = delete;
  CRowLockPump& operator=(const CRowLockPump&) = delete;
};

// Stops the named service when it runs and deletes it; progress lines go to `out`.
// 1 when the service was deleted, 0 otherwise. A stop that stays pending is given up
// after dwStopLimitMs and treated as a failed stop. With a view, the stop (when it was
// asked for) and the deletion (when the service exists) are shown as system actions.
int32_t StopAndDeleteService(const char* nameA, std::FILE* out = stdout, DWORD dwStopLimitMs = 30000,
                             IRunView* pView = nullptr);

// True where the registry has a 64-bit and a 32-bit view: 64-bit Windows, whichever
// build runs on it.
bool HasTwoRegistryViews();

// A key as one registry view shows it.
struct CViewKey {
  REGSAM samView = 0; // KEY_WOW64_64KEY, KEY_WOW64_32KEY, or 0 where there is one view
  pf::ScopedKey key;
  std::string whereA; // its location, for reports: HKLM\SOFTWARE\Wow6432Node\...
};
// Opens root\subKeyA with `access` in each view of the machine (one on 32-bit Windows,
// the 64-bit and then the 32-bit view on 64-bit Windows). A key the two views share is
// returned once; a view in which the key cannot be opened is left out.
std::vector<CViewKey> OpenKeyInEachView(HKEY root, const char* subKeyA, REGSAM access);

// The registry entries that start a matched file: the nine auto-start keys, in each
// registry view, and the services whose image path names it.
class CRegistryCleaner final : public IRegistryCleaner {
 public:
  explicit CRegistryCleaner(ISystemCalls& calls = RealSystemCalls()) : m_calls(calls) {}
  void ScanRegistryForFile(const char* pathA) override;
  // Where each deletion is shown as a system action; none by default. The view is called
  // on the thread of the check that matched.
  void SetView(IRunView* pView) { m_pView = pView; }

 private:
  void Report(ESystemAction action, const char* whereA, const char* nameA, bool bDone, LONG error) const;

  ISystemCalls& m_calls;
  IRunView* m_pView = nullptr;
};
// How the ANSI code page forms characters, for matching registry data read with the 8-bit
// calls (removal/detect/registry_match.h).
CTextForm AnsiTextForm();
// RegOpenKeyExA(KEY_ALL_ACCESS, in the view samView) + RegDeleteValueA; the empty name is
// the default value. 1 when deleted, else 0; the system's error in *pError when given.
int DeleteRegValue(HKEY hRoot, const char* subKeyA, const char* valueNameA, REGSAM samView = 0, LONG* pError = nullptr);

// The memory check and the system cleanup steps of the scan and clean commands.
class CSystemCleaner {
 public:
  CSystemCleaner(CScanRun& run, IProcessListView& processList, ISystemCalls& calls = RealSystemCalls());
  ~CSystemCleaner();
  CSystemCleaner(const CSystemCleaner&) = delete;
  CSystemCleaner& operator=(const CSystemCleaner&) = delete;

  // One memory-check pass, chosen by the platform family.
  void CheckProcesses();
  void CheckProcessesNT();
  void CheckProcessesWin9x();
  // Runs SearchKeys, then `passes` passes back to back.
  void RunMemoryCheck(int passes);
  // The key search before anything ends a process (NT family): every process the memory
  // check would end (an infected image, in clean mode also an EXPLORER.EXE outside the
  // Windows folders) and every process by a 00000000.pky is searched for a prime of the
  // victim's key, in either mode; a key found is written beside its public key at once.
  // Each search is told to the run's view.
  void SearchKeys();
  recovery::CLiveKeySearch& KeySearch() { return *m_pKeySearch; }

  // True when the process was terminated, or asked to close through its window. False
  // when it cannot be terminated, or when its id no longer names the image of the entry.
  bool TerminateProcessEntry(const CProcessInfo& entry);
  bool HoldsUnsavedKey(uint32_t pid) const;

  // Both work on the machine's Run key in each registry view.
  void CleanRunKeys();
  void CheckRunKeyTargets();
  // StopAndDeleteService with the run's view told of what was done.
  int32_t StopWormService(const char* nameA);

  // What a scan (mode 0) or clean (mode 1) command runs between emptying the process list
  // box and starting the worker: 10 or 9 passes, then the mode's system cleanup.
  void RunCommandSteps(int32_t mode);

  CProcessTable& Processes() { return m_processes; }
  CToolhelpView& Toolhelp() { return m_toolhelp; }
  CScanRun& Run() { return m_run; }

 private:
  // One infected process as a pass reports it: code is kCodeFound in scan mode, else what
  // cleaning its image gave.
  struct CProcessFinding {
    DWORD pid;
    const char* imagePathA;
    const char* familyA;
    const char* listedA; // the upper-cased image on the NT family; "" on the 95 family
    int32_t code;
  };
  // Tells the view of one infected process and counts it; false when the stop flag ends
  // the pass.
  bool ReportProcess(const CProcessFinding& finding);
  // After a pass that ended an infected shell: the system's shell is started, once a run,
  // when no process of its name runs any more and it is no image this run matched.
  void RestoreShell();

  // Of the current run (RunMemoryCheck): an infected shell was ended, the system's shell was
  // started again, and the upper-cased images that matched.
  bool m_bShellEnded = false;
  bool m_bShellStarted = false;
  std::vector<std::string> m_matchedImages;
  // Processes whose key was recovered this run but could not be written: a clean leaves
  // them running.
  std::vector<uint32_t> m_unsavedKeyHolders;

  CScanRun& m_run;
  IProcessListView& m_processList;
  ISystemCalls& m_calls;
  CProcessTable m_processes;
  CToolhelpView m_toolhelp;
  std::unique_ptr<recovery::CLiveKeySearch> m_pKeySearch;
};

} // namespace sk
