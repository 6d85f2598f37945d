#include <algorithm>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/walk_thread.h"
#include "platform/win32/proc_lookup.h"
#include "platform/win32/scoped.h"
#include "recovery/win32/live_key_search.h"
#include "removal/scan/run_state.h"
#include "removal/scan/scan_run.h"
#include "removal/system/system.h"

namespace sk {

namespace {

constexpr const char* kSystemImages[] = {"\\CSRSS.EXE", "\\SERVICE.EXE", "\\SMSS.EXE", "\\WINLOGON.EXE", "\\LSASS.EXE"};

bool Contains(const char* haystack, const char* needle) { return std::strstr(haystack, needle) != nullptr; }

// The row code of an image cleaned with ScanFile(path, 1) after it matched. A clean that
// no longer finds it readable gives the code of the walk for a file that matched and then
// could not be opened to clean it; one that no longer finds it matching (0) removed
// nothing, and says so, not that the file is in use.
int32_t CleanImage(CScanRun& run, const char* pathA) {
  const int32_t code = run.ScanFile(pf::PathFromAnsi(pathA).c_str(), 1);
  if (code == 0)
    return kCodeNotRemoved;
  return code > 0 ? code : kCodeLocked;
}

// The two process-status functions that RunsImage needs: Windows 7 and later have them in
// kernel32 (K32...), older systems only in PSAPI.DLL, which is loaded for one question and
// released with the object.
struct CModuleQuery {
  using PfnEnumModules = BOOL(WINAPI*)(HANDLE, HMODULE*, DWORD, DWORD*);
  using PfnModuleFileName = DWORD(WINAPI*)(HANDLE, HMODULE, LPSTR, DWORD);
  pf::ScopedLibrary psapi;
  PfnEnumModules pfnEnumModules = nullptr;
  PfnModuleFileName pfnFileName = nullptr;

  CModuleQuery() {
    const HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    pfnEnumModules = pf::LookupProc<PfnEnumModules>(kernel, "K32EnumProcessModules");
    pfnFileName = pf::LookupProc<PfnModuleFileName>(kernel, "K32GetModuleFileNameExA");
    if (pfnEnumModules && pfnFileName)
      return;
    psapi.reset(::LoadLibraryA("PSAPI.DLL"));
    pfnEnumModules = pf::LookupProc<PfnEnumModules>(psapi.get(), "EnumProcessModules");
    pfnFileName = pf::LookupProc<PfnModuleFileName>(psapi.get(), "GetModuleFileNameExA");
  }
};

// Whether the process behind the handle still runs the image that was examined: an id
// may have been given to another process since the table was built. Without the
// process-status functions that cannot be known, and the answer is no.
bool RunsImage(HANDLE process, const char* imagePathA) {
  const CModuleQuery query;
  if (!query.pfnEnumModules || !query.pfnFileName)
    return false;
  HMODULE first = nullptr;
  DWORD cbNeeded = 0;
  if (!query.pfnEnumModules(process, &first, sizeof(first), &cbNeeded) || cbNeeded < sizeof(first))
    return false;
  char path[260] = {};
  if (query.pfnFileName(process, first, path, sizeof(path)) == 0)
    return false;
  return ::lstrcmpiA(path, imagePathA) == 0;
}

// Where the last backslash of an ANSI text is: a trail byte of a double-byte character
// that has the backslash's value is none. npos when there is none.
std::size_t LastSeparatorA(const std::string& textA) {
  std::size_t last = std::string::npos;
  for (std::size_t i = 0; i < textA.size(); ++i) {
    if (::IsDBCSLeadByte(static_cast<BYTE>(textA[i]))) {
      ++i;
      continue;
    }
    if (textA[i] == '\\' || textA[i] == '/')
      last = i;
  }
  return last;
}

bool EqualNoCaseA(const std::string& a, const std::string& b) { return ::lstrcmpiA(a.c_str(), b.c_str()) == 0; }

// A program's own name as the shell value may give it: a plain name ending in ".exe",
// nothing that the system would take as a drive, a stream, a pattern or a folder step.
bool IsPlainProgramNameA(const std::string& nameA) {
  if (nameA.size() <= 4 || nameA.find_first_of(":*?\"<>|") != std::string::npos)
    return false;
  if (LastSeparatorA(nameA) != std::string::npos)
    return false;
  return EqualNoCaseA(nameA.substr(nameA.size() - 4), ".exe") && nameA.find_first_not_of('.') != std::string::npos;
}

std::string UpperCopyA(std::string textA) {
  UpperAsciiA(textA.data());
  return textA;
}

std::string BaseNameA(const std::string& pathA) {
  const std::size_t cut = LastSeparatorA(pathA);
  return cut == std::string::npos ? pathA : pathA.substr(cut + 1);
}

} // namespace

std::string SystemShellPathA(const char* shellValueA, const char* windowsDirA) {
  std::string folder = windowsDirA ? windowsDirA : "";
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
    folder.pop_back();
  if (folder.empty())
    return std::string();
  // The program is the value's first word, or its quoted start.
  std::string value = shellValueA ? shellValueA : "";
  const std::size_t begin = value.find_first_not_of(" \t");
  std::string program;
  if (begin != std::string::npos) {
    if (value[begin] == '"') {
      const std::size_t end = value.find('"', begin + 1);
      program = end == std::string::npos ? std::string() : value.substr(begin + 1, end - begin - 1);
    } else {
      program = value.substr(begin, value.find_first_of(" \t,", begin) - begin);
    }
  }
  std::string name = "explorer.exe";
  const std::size_t cut = LastSeparatorA(program);
  if (cut == std::string::npos) {
    if (IsPlainProgramNameA(program))
      name = program;
  } else if (EqualNoCaseA(program.substr(0, cut), folder) && IsPlainProgramNameA(program.substr(cut + 1))) {
    name = program.substr(cut + 1);
  }
  return folder + "\\" + name;
}

std::string SystemShellPathA() {
  char windows[MAX_PATH + 1] = {};
  const UINT n = ::GetSystemWindowsDirectoryA(windows, sizeof(windows));
  if (n == 0 || n >= sizeof(windows))
    return std::string();
  char value[MAX_PATH + 1] = {};
  pf::ScopedKey key;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put()) == ERROR_SUCCESS) {
    DWORD type = 0, cb = sizeof(value) - 1;
    if (::RegQueryValueExA(key.get(), "Shell", nullptr, &type, reinterpret_cast<BYTE*>(value), &cb) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
      value[0] = '\0';
  }
  return SystemShellPathA(value, windows);
}

void UpperAsciiA(char* textA) {
  for (char* p = textA; *p != '\0'; ++p) {
    if (::IsDBCSLeadByte(static_cast<BYTE>(*p))) {
      if (p[1] == '\0')
        break; // a lead byte cut off at the end stays as it is
      ++p;     // the trail byte may lie in the letter ranges
    } else if (*p >= 'a' && *p <= 'z') {
      *p = static_cast<char>(*p - 'a' + 'A');
    }
  }
}

CSystemCleaner::CSystemCleaner(CScanRun& run, IProcessListView& processList, ISystemCalls& calls)
    : m_run(run), m_processList(processList), m_calls(calls), m_toolhelp(calls),
      m_pKeySearch(std::make_unique<recovery::CLiveKeySearch>()) {}

CSystemCleaner::~CSystemCleaner() = default;

void CSystemCleaner::CheckProcesses() {
  switch (m_calls.PlatformId()) {
  case 1:
    m_toolhelp.LoadToolhelp();
    CheckProcessesWin9x();
    m_toolhelp.FreeToolhelp();
    break;
  case 2: CheckProcessesNT(); break;
  default: ::MessageBoxW(nullptr, L"Error", L"此程序必须工作在Win32模式下.", MB_OK | MB_ICONINFORMATION); break;
  }
}

void CSystemCleaner::SearchKeys() {
  m_unsavedKeyHolders.clear();
  if (m_calls.PlatformId() != 2)
    return;
  pf::CWalkThreadScope unredirected;
  CProcessArray table;
  BuildProcessTable(table, m_calls);
  std::vector<recovery::CSearchTarget> named, all;
  for (const auto& pEntry : table) {
    if (!pEntry)
      continue;
    char path[sizeof(pEntry->m_szImagePath)] = {};
    std::memcpy(path, pEntry->m_szImagePath, sizeof(path) - 1);
    UpperAsciiA(path);
    all.push_back({pEntry->m_dwProcessId, pEntry->m_szImagePath});
    bool bEnds = false;
    {
      // The check names the family it found, which a worker's row may be reading.
      CRowLockPump hold;
      if (m_run.ScanFile(pf::PathFromAnsi(path).c_str(), 0) > 0) {
        bool bSystem = false;
        for (const char* name : kSystemImages)
          bSystem = bSystem || Contains(path, name);
        bEnds = !bSystem;
      } else {
        bEnds = g_nScanMode == 1 && Contains(path, "EXPLORER.EXE") && !Contains(path, "\\WINNT\\EXPLORER.EXE") &&
                !Contains(path, "\\WINDOWS\\EXPLORER.EXE");
      }
    }
    if (bEnds)
      named.push_back(all.back());
  }
  IRunView& view = m_run.View();
  for (CKeySearchEvent& event : m_pKeySearch->Run(named, all)) {
    const bool bRecovered = event.eResult == EKeySearchResult::kRecovered;
    // A key that no file holds lives only in that process: ending it would lose the key.
    event.bKeptRunning = bRecovered && event.privateKey.empty() && g_nScanMode == 1;
    if (event.bKeptRunning)
      m_unsavedKeyHolders.push_back(event.pid);
    view.ShowKeySearch(event);
    if (!bRecovered)
      continue;
    // The window's row of the key file (or, with none, of the process that holds the key),
    // which counts neither as a finding nor as cleaned.
    CRowLockPump hold;
    CResult result;
    result.eKind = EResultKind::kKey;
    result.pathA = event.privateKey.empty() ? event.image.c_str() : event.privateKey.c_str();
    result.eCode = event.privateKey.empty() ? kCodeNotRemoved : kCodeCleaned;
    result.nRow = g_nListRow;
    result.nPid = event.pid;
    if (view.ShowResult(result))
      ++g_nListRow;
  }
}

void CSystemCleaner::RunMemoryCheck(int passes) {
  m_bShellEnded = false;
  m_bShellStarted = false;
  m_matchedImages.clear();
  SearchKeys();
  for (int i = 0; i < passes; ++i)
    CheckProcesses();
}

void CSystemCleaner::RestoreShell() {
  if (!m_bShellEnded || m_bShellStarted)
    return;
  const std::string shell = SystemShellPathA();
  if (shell.empty())
    return;
  const std::string upper = UpperCopyA(shell);
  for (const std::string& matched : m_matchedImages)
    if (EqualNoCaseA(matched, upper))
      return; // never an image found infected, cleaned or not
  const std::string shellName = BaseNameA(shell);
  CProcessArray table;
  BuildProcessTable(table, m_calls);
  for (const auto& pEntry : table)
    if (pEntry && EqualNoCaseA(BaseNameA(pEntry->m_szImagePath), shellName))
      return; // a shell runs: none is started beside it
  m_bShellStarted = true;
  m_calls.StartProgram(shell.c_str());
}

bool CSystemCleaner::ReportProcess(const CProcessFinding& finding) {
  IRunView& view = m_run.View();
  CResult result;
  result.eKind = EResultKind::kProcess;
  result.pathA = finding.imagePathA;
  result.familyA = finding.familyA;
  result.eCode = static_cast<EResultCode>(finding.code);
  result.nRow = g_nListRow;
  result.nPid = finding.pid;
  result.listedA = finding.listedA;
  view.ShowResult(result);
  if (finding.code == kCodeCleaned)
    view.ShowCount(ECounter::kCleaned, ++g_nCleanCount);
  if (g_bStop)
    return false;
  ++g_nListRow;
  view.ShowCount(ECounter::kViruses, ++g_nVirusCount);
  return true;
}

void CSystemCleaner::CheckProcessesNT() {
  // Image paths are the system's as every program sees them, System32 included: the
  // checks' file calls reach them unredirected, whichever build runs.
  pf::CWalkThreadScope unredirected;
  m_processes.ClearProcessTable();
  CProcessArray& table = m_processes.GetProcessTable();
  BuildProcessTable(table, m_calls);
  for (const auto& pEntry : table) {
    if (!pEntry)
      continue;
    const CProcessInfo& entry = *pEntry;
    char path[sizeof(entry.m_szImagePath)] = {};
    std::memcpy(path, entry.m_szImagePath, sizeof(path) - 1);
    UpperAsciiA(path);
    m_processList.AppendProcess(path);

    // Held from the check to the row, so that the row carries this check's family name.
    CRowLockPump hold;
    const bool bClean = g_nScanMode == 1;
    // The image path is ANSI; the file check takes the walk's encoding (UTF-8 in the
    // console's wide mode).
    if (m_run.ScanFile(pf::PathFromAnsi(path).c_str(), 0) <= 0) {
      if (bClean && Contains(path, "EXPLORER.EXE") && !Contains(path, "\\WINNT\\EXPLORER.EXE") &&
          !Contains(path, "\\WINDOWS\\EXPLORER.EXE") && !HoldsUnsavedKey(entry.m_dwProcessId))
        TerminateProcessEntry(entry);
      continue;
    }
    g_bCheckRunValues = 1;
    int32_t code = kCodeFound;
    if (std::find(m_matchedImages.begin(), m_matchedImages.end(), path) == m_matchedImages.end())
      m_matchedImages.emplace_back(path);
    if (bClean) {
      bool bSystem = false;
      for (const char* name : kSystemImages)
        bSystem = bSystem || Contains(path, name);
      const bool bExplorer = Contains(path, "\\EXPLORER.EXE");
      if (!bSystem && !HoldsUnsavedKey(entry.m_dwProcessId) && TerminateProcessEntry(entry)) {
        m_calls.Wait(200);
        if (bExplorer) {
          m_calls.Wait(1000);
          m_bShellEnded = true;
        }
      }
      // Cleaned whether or not the process ended: a running image is scheduled for removal
      // at the next restart, and the row says which of the outcomes it was. The image
      // itself is never started again, whoever could write to its folder: the system's
      // own shell takes its place once the pass is over.
      code = CleanImage(m_run, path);
    }
    if (!ReportProcess({entry.m_dwProcessId, entry.m_szImagePath, g_szVirusName, path, code}))
      break; // the stop ends the pass; a shell it ended is still given back
  }
  RestoreShell();
}

void CSystemCleaner::CheckProcessesWin9x() {
  const HANDLE hSnapshot = m_toolhelp.CreateSnapshot(TH32CS_SNAPPROCESS, 0);
  if (hSnapshot == INVALID_HANDLE_VALUE || hSnapshot == nullptr)
    return;
  pf::ScopedFile snapshot(hSnapshot);
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  if (!m_toolhelp.ProcessFirst(snapshot.get(), &entry))
    return;
  do {
    char image[sizeof(entry.szExeFile)] = {};
    std::memcpy(image, entry.szExeFile, sizeof(image) - 1);
    m_processList.AppendProcess(image);

    CRowLockPump hold;
    if (m_run.ScanFile(pf::PathFromAnsi(image).c_str(), 0) <= 0)
      continue;
    int32_t code = kCodeFound;
    if (g_nScanMode == 1) {
      char upper[sizeof(image)];
      std::memcpy(upper, image, sizeof(image));
      UpperAsciiA(upper);
      if (Contains(upper, "\\EXPLORER.EXE"))
        continue;
      {
        pf::ScopedHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID));
        if (process)
          ::TerminateProcess(process.get(), static_cast<UINT>(-1));
      }
      // As on the NT family: a process that could not be ended still has its image cleaned
      // or scheduled, and the row says which.
      code = CleanImage(m_run, image);
    }
    if (!ReportProcess({entry.th32ProcessID, image, "win32.xorala", "", code}))
      return;
  } while (m_toolhelp.ProcessNext(snapshot.get(), &entry));
}

bool CSystemCleaner::HoldsUnsavedKey(uint32_t pid) const {
  return std::find(m_unsavedKeyHolders.begin(), m_unsavedKeyHolders.end(), pid) != m_unsavedKeyHolders.end();
}

bool CSystemCleaner::TerminateProcessEntry(const CProcessInfo& entry) {
  pf::ScopedHandle process(::OpenProcess(PROCESS_ALL_ACCESS, FALSE, entry.m_dwProcessId));
  if (!process) {
    // Without a handle only a window can be asked to close; without one nothing was done.
    if (entry.m_hWnd)
      return ::PostMessageA(static_cast<HWND>(entry.m_hWnd), WM_CLOSE, 0, 0) != FALSE;
    return false;
  }
  if (!RunsImage(process.get(), entry.m_szImagePath))
    return false;
  return ::TerminateProcess(process.get(), 1) != FALSE;
}

void CSystemCleaner::RunCommandSteps(int32_t mode) {
  RunMemoryCheck(mode == 1 ? 9 : 10);
  if (mode == 1) {
    CleanRunKeys();
    StopWormService("RpcTftpd");
    StopWormService("RpcPatch");
  } else if (g_bCheckRunValues == 1) {
    CheckRunKeyTargets();
  }
}

} // namespace sk
