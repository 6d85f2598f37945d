#include "removal/app/main_dlg.h"

#include <commctrl.h>

#include <cstring>
#include <iterator>
#include <string_view>
#include <type_traits>

#include "platform/win32/code_page.h"
#include "platform/win32/nt_files.h"
#include "platform/win32/scoped.h"
#include "removal/res/resource.h"
#include "removal/scan/run_state.h"
#include "removal/scan/texts.h"
#include "removal/ui/dialog_look.h"
#include "removal/ui/folder_browser.h"
#include "removal/ui/help_dlg.h"
#include "removal/ui/ui_text.h"

namespace sk {

namespace {

constexpr UINT kMsgViewCall = WM_APP + 1; // wParam: thunk, lParam: its argument
constexpr DWORD kExitPauseMs = 500;
// How long the window waits for "PelmoraSvc.exe -i" to tell its result before it goes on.
constexpr DWORD kServiceInstallLimitMs = 30000;
// How long closing waits for a walk to notice the stop request. A walk that is still in
// one long file check after that ends with the process.
constexpr DWORD kCloseWaitMs = 5000;

const wchar_t* W(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
std::u16string U16(const std::wstring& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.data()), text.size());
}

// A text of the string table with its "%1" and "%2" replaced, each once.
std::wstring WithArguments(std::wstring text, const std::wstring& first, const std::wstring& second = {}) {
  const std::wstring* arguments[] = {&first, &second};
  for (int i = 0; i < 2; ++i) {
    const wchar_t mark[] = {L'%', static_cast<wchar_t>(L'1' + i), 0};
    const std::size_t at = text.find(mark);
    if (at != std::wstring::npos)
      text.replace(at, 2, *arguments[i]);
  }
  return text;
}

using ui::LoadText;

std::wstring FromUtf8(const char* text) { return pf::ToWide(CP_UTF8, text); }
std::string ToUtf8(const std::wstring& text) { return pf::FromWide(CP_UTF8, text); }
std::wstring FromAnsi(const std::string& textA) { return pf::ToWide(CP_ACP, textA); }

std::string ToAnsi(const std::wstring& textW) { return pf::FromWide(CP_ACP, textW); }

// A path of the walk as the user reads it: ANSI, or an entry beyond the 8-bit calls in
// the long form, shown without its prefix.
std::wstring PathTextW(const char* pathA) {
  if (!pf::ReachedWide(pathA))
    return FromAnsi(pathA);
  const std::wstring longW = FromUtf8(pathA);
  if (longW.rfind(L"\\\\?\\UNC\\", 0) == 0)
    return L"\\\\" + longW.substr(8);
  return longW.substr(4);
}

// The path a run walks, from what the combo box holds: the ANSI text where the code page
// carries it exactly and the 8-bit calls take it, else the long form of its full path. A
// folder whose ANSI name has the bytes of the all-drives choice (in a code page other than
// 936) is never taken for that choice.
std::string RunPathFromText(const std::wstring& textW) {
  const bool bLong = textW.rfind(L"\\\\?\\", 0) == 0;
  std::string ansi;
  if (!bLong && pf::FromWideExact(CP_ACP, textW, ansi) && FromAnsi(ansi) == textW && ansi.size() <= pf::kMaxPathChars &&
      ansi != kAllDrivesA)
    return ansi;
  if (bLong)
    return ToUtf8(textW);
  const DWORD need = ::GetFullPathNameW(textW.c_str(), 0, nullptr, nullptr);
  std::wstring full(need, L'\0');
  const DWORD got = need ? ::GetFullPathNameW(textW.c_str(), need, full.data(), nullptr) : 0;
  full.resize(got > 0 && got < need ? got : 0);
  if (full.empty())
    full = textW;
  if (full.rfind(L"\\\\", 0) == 0)
    return ToUtf8(L"\\\\?\\UNC\\" + full.substr(2));
  return ToUtf8(L"\\\\?\\" + full);
}

std::wstring AllDrivesW() {
  const std::wstring textW = LoadText(IDS_ALL_DRIVES);
  return textW.empty() ? std::wstring(W(kAllDrivesW)) : textW;
}

std::wstring WindowTextW(HWND hWnd) {
  const int length = ::GetWindowTextLengthW(hWnd);
  std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
  const int got = ::GetWindowTextW(hWnd, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  return text;
}

// Waits while carrying out the messages that other threads send to this one, so that a
// worker waiting on the window is never held up by the wait.
// Elapsed times are differences of GetTickCount, which stay right across its wrap.
void WaitDispatchingSent(DWORD ms) {
  const DWORD start = ::GetTickCount();
  for (;;) {
    MSG msg;
    ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    const DWORD elapsed = ::GetTickCount() - start;
    if (elapsed >= ms)
      return;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - elapsed, QS_SENDMESSAGE);
  }
}

// Starts a program by full path with a hidden window and does not wait for it.
void StartHidden(const std::wstring& applicationW, std::wstring commandLineW) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(applicationW.c_str(), commandLineW.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info))
    return;
  pf::ScopedHandle process(info.hProcess);
  pf::ScopedHandle thread(info.hThread);
}

// The same, with the program's standard output and error in a pipe: waits (dispatching sent
// messages) until it ends or `limitMs` pass. False when it could not be started (`error`);
// `exitCode` is STILL_ACTIVE when it had not ended.
bool RunHidden(const std::wstring& applicationW, std::wstring commandLineW, DWORD limitMs, DWORD& exitCode,
               std::string& output, DWORD& error) {
  exitCode = STILL_ACTIVE;
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 1 << 16)) {
    error = ::GetLastError();
    return false;
  }
  pf::ScopedHandle reader(readEnd), writer(writeEnd);
  ::SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.wShowWindow = SW_HIDE;
  startup.hStdOutput = writer.get();
  startup.hStdError = writer.get();
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(applicationW.c_str(), commandLineW.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &info)) {
    error = ::GetLastError();
    return false;
  }
  pf::ScopedHandle process(info.hProcess);
  pf::ScopedHandle thread(info.hThread);
  writer.reset();
  const DWORD start = ::GetTickCount();
  for (;;) {
    MSG msg;
    ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    const DWORD elapsed = ::GetTickCount() - start;
    if (elapsed >= limitMs)
      break;
    HANDLE waits[1] = {process.get()};
    if (::MsgWaitForMultipleObjects(1, waits, FALSE, limitMs - elapsed, QS_SENDMESSAGE) == WAIT_OBJECT_0)
      break;
  }
  ::GetExitCodeProcess(process.get(), &exitCode);
  // What it wrote, up to a bound; a program that still runs keeps the rest.
  DWORD available = 0;
  while (output.size() < 4096 && ::PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &available, nullptr) &&
         available > 0) {
    char chunk[1024];
    DWORD got = 0;
    if (!::ReadFile(reader.get(), chunk, sizeof(chunk) < available ? sizeof(chunk) : available, &got, nullptr) ||
        got == 0)
      break;
    output.append(chunk, got);
  }
  return true;
}

std::wstring WideFromConsole(const std::string& text) {
  const int n = ::MultiByteToWideChar(CP_OEMCP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    ::MultiByteToWideChar(CP_OEMCP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// The folder of the tool and the service program in it may become a SYSTEM service's: both
// must be changeable by administrators alone. Checked through handles held by the caller, so
// that neither can be swapped between the check and the start: the folder is not shared for
// deletion (it cannot be renamed), the program not for writing or deletion.
bool HoldServiceProgram(const std::wstring& folderW, pf::ScopedFile& folder, pf::ScopedFile& program) {
  folder.reset(::CreateFileW(folderW.c_str(), READ_CONTROL | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder)
    return false;
  program.reset(pf::OpenRelativeW(folder.get(), L"PelmoraSvc.exe", READ_CONTROL | FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ, pf::kNtFileOpen, pf::kNtNonDirectoryFile | pf::kNtOpenReparsePoint));
  BY_HANDLE_FILE_INFORMATION folderInfo{}, programInfo{};
  return program && ::GetFileInformationByHandle(folder.get(), &folderInfo) &&
         ::GetFileInformationByHandle(program.get(), &programInfo) &&
         !(folderInfo.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         !(programInfo.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
         programInfo.nNumberOfLinks == 1 && pf::OnlyAdministratorsCanChange(folder.get()) &&
         pf::OnlyAdministratorsCanChange(program.get());
}

std::wstring ModuleFolderW() {
  wchar_t pathW[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, pathW, MAX_PATH);
  if (length == 0 || length >= MAX_PATH)
    return {};
  std::wstring path(pathW, length);
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring ApplicationTitleW() {
  wchar_t pathW[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, pathW, MAX_PATH);
  std::wstring name(pathW, length < MAX_PATH ? length : 0);
  const std::size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos)
    name.erase(0, slash + 1);
  const std::size_t dot = name.find_last_of(L'.');
  if (dot != std::wstring::npos)
    name.resize(dot);
  return name;
}

} // namespace

CMainDlg::CMainDlg()
    : m_run(*this, &m_registry), m_system(m_run, *this), m_strAppTitle(ApplicationTitleW()),
      m_strMemoryCheckA(ToAnsi(LoadText(IDS_MEMORY_CHECK))) {
  m_run.m_strPath.clear();
  const UINT rowTexts[] = {IDS_RESULT_FOUND,      IDS_RESULT_CLEANED,   IDS_RESULT_RESTART,   IDS_RESULT_NOT_REMOVED,
                           IDS_RESULT_LOCKED,     IDS_NOTE_DELETED,     IDS_NOTE_NOT_DELETED, IDS_KEY_ROW_NAME,
                           IDS_KEY_ROW_RECOVERED, IDS_KEY_ROW_NOT_SAVED};
  for (std::size_t i = 0; i < std::size(rowTexts); ++i)
    m_rowTexts[i] = LoadText(rowTexts[i]);
  m_hIcon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_MAIN));
}

CMainDlg::~CMainDlg() = default;

INT_PTR CMainDlg::DoModal() {
  return ui::DialogBoxInLanguage(IDD_MAIN, nullptr, &CMainDlg::DialogProc, reinterpret_cast<LPARAM>(this));
}

template <typename Fn> void CMainDlg::CallOnWindowThread(Fn&& fn) {
  if (::GetCurrentThreadId() == m_dwThreadId) {
    fn();
    return;
  }
  if (m_bWindowGone || !m_hWnd)
    return;
  using F = std::remove_reference_t<Fn>;
  void (*thunk)(void*) = [](void* p) { (*static_cast<F*>(p))(); };
  ::SendMessageW(m_hWnd, kMsgViewCall, reinterpret_cast<WPARAM>(thunk), reinterpret_cast<LPARAM>(&fn));
}

// ---- the view of a run ----

void CMainDlg::ShowStatus(const char* pathA) {
  CallOnWindowThread([&] { ::SetWindowTextW(m_stStatus, PathTextW(pathA).c_str()); });
}

void CMainDlg::ShowCount(ECounter counter, int32_t value) {
  CallOnWindowThread([&] { ::SetDlgItemInt(m_hWnd, static_cast<int>(counter), static_cast<UINT>(value), TRUE); });
}

void CMainDlg::DeleteAllRows() {
  CallOnWindowThread([&] { ::SendMessageW(m_lvResults, LVM_DELETEALLITEMS, 0, 0); });
}

bool CMainDlg::ShowResult(const CResult& result) {
  // Written as it happened, before its row: the notes come to the log through ShowRansomNote.
  if (result.eKind == EResultKind::kFile)
    m_events.File(result.pathA, result.familyA, result.eCode);
  else if (result.eKind == EResultKind::kProcess)
    m_events.Process(result.nPid, result.pathA, result.familyA, result.eCode);
  else if (result.eKind == EResultKind::kKey)
    m_events.Key(result.pathA, result.nPid, result.eCode != kCodeNotRemoved);
  return MakeResultRow(*this, result, m_strMemoryCheckA.c_str());
}

void CMainDlg::InsertRow(int32_t row) {
  CallOnWindowThread([&] {
    wchar_t empty[1] = {};
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.pszText = empty;
    ::SendMessageW(m_lvResults, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  });
}

void CMainDlg::SetCellA(int32_t row, int column, const char* textA) {
  CallOnWindowThread([&] {
    LVITEMA item{};
    item.iSubItem = column;
    item.pszText = const_cast<char*>(textA);
    ::SendMessageA(m_lvResults, LVM_SETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  });
}

void CMainDlg::SetCellW(int32_t row, int column, const char16_t* text) {
  CallOnWindowThread([&] {
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = const_cast<wchar_t*>(W(text));
    ::SendMessageW(m_lvResults, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  });
}

void CMainDlg::SetCellPath(int32_t row, int column, const char* pathA) {
  const std::wstring textW = PathTextW(pathA);
  SetCellW(row, column, reinterpret_cast<const char16_t*>(textW.c_str()));
}

void CMainDlg::SetCellText(int32_t row, int column, ERowText text) {
  const std::wstring& textW = m_rowTexts[static_cast<std::size_t>(text)];
  SetCellW(row, column, textW.empty() ? ChineseRowText(text) : reinterpret_cast<const char16_t*>(textW.c_str()));
}

void CMainDlg::EnsureVisible(int32_t row) {
  CallOnWindowThread([&] { ::SendMessageW(m_lvResults, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), TRUE); });
}

void CMainDlg::ShowClosingMessage(const char16_t* run) {
  if (m_bWindowGone)
    return;
  // The run's closing texts, in the window's language.
  const std::u16string_view said(run);
  const std::wstring shownW = said == kClosingRestart ? LoadText(IDS_CLOSING_RESTART)
                              : said == kClosingDone  ? LoadText(IDS_CLOSING_DONE)
                                                      : std::wstring();
  const char16_t* text = shownW.empty() ? run : reinterpret_cast<const char16_t*>(shownW.c_str());
  if (::GetCurrentThreadId() == m_dwThreadId) {
    ::MessageBoxW(m_hWnd, W(text), m_strAppTitle.c_str(), MB_OK | MB_ICONWARNING);
    return;
  }
  // Recorded so that closing the window can dismiss the box instead of leaving it behind.
  m_dwMessageThread = ::GetCurrentThreadId();
  ::MessageBoxW(nullptr, W(text), m_strAppTitle.c_str(), MB_OK | MB_ICONWARNING);
  m_dwMessageThread = 0;
}

void CMainDlg::ShowWorkerEnded(bool bStopped) { m_events.End(bStopped, g_nFileCount); }

void CMainDlg::ShowRansomNote(const char* pathA, ENoteAction action, int32_t) { m_events.Note(pathA, action); }

void CMainDlg::ShowError(const char*, EEntryError, int32_t) { m_events.Error(); }

void CMainDlg::ShowSystemAction(ESystemAction action, const char* whereA, const char* nameA, bool bDone, int32_t) {
  m_events.System(action, whereA, nameA, bDone);
}

void CMainDlg::ClearProcesses() {
  CallOnWindowThread([&] { ::SendMessageW(m_lbProcesses, LB_RESETCONTENT, 0, 0); });
}

void CMainDlg::AppendProcess(const char* textA) {
  CallOnWindowThread([&] { ::SendMessageA(m_lbProcesses, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(textA)); });
}

// ---- initialisation and painting ----

BOOL CMainDlg::OnInitDialog() {
  m_dwThreadId = ::GetCurrentThreadId();
  m_lbProcesses = ::GetDlgItem(m_hWnd, IDC_PROCESSES);
  m_btnStop = ::GetDlgItem(m_hWnd, IDC_STOP);
  m_stVirusCount = ::GetDlgItem(m_hWnd, IDC_VIRUS_COUNT);
  m_stCleanCount = ::GetDlgItem(m_hWnd, IDC_CLEAN_COUNT);
  m_stFileCount = ::GetDlgItem(m_hWnd, IDC_FILE_COUNT);
  m_stStatus = ::GetDlgItem(m_hWnd, IDC_STATUS);
  m_lvResults = ::GetDlgItem(m_hWnd, IDC_RESULTS);
  // The combo box's one list entry.
  const std::wstring allDrivesW = AllDrivesW();
  ::SendDlgItemMessageW(m_hWnd, IDC_PATH, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(allDrivesW.c_str()));

  ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
  ::SetWindowTextW(m_hWnd, LoadText(IDS_TITLE).c_str());

  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof(version);
  if (::GetVersionExA(&version)) {
    if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
      g_bWin9x = 1;
    } else if (version.dwPlatformId == VER_PLATFORM_WIN32_NT) {
      g_bWin9x = 0;
    }
  }

  ::SendMessageW(m_lvResults, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FLATSB);
  struct Column {
    UINT nHeader;
    int width;
  };
  // English result texts are longer: their column takes width from the path's.
  const bool bChinese = ui::WindowIsChinese();
  const Column columns[] = {
      {IDS_COLUMN_PATH, bChinese ? 300 : 240}, {IDS_COLUMN_NAME, 120}, {IDS_COLUMN_RESULT, bChinese ? 120 : 180}};
  for (int i = 0; i < 3; ++i) {
    std::wstring header = LoadText(columns[i].nHeader);
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.fmt = LVCFMT_LEFT;
    column.cx = columns[i].width;
    column.pszText = header.data();
    column.iSubItem = i;
    ::SendMessageW(m_lvResults, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
  }

  m_run.m_strPath = kAllDrivesA;
  for (HWND hCounter : {m_stFileCount, m_stVirusCount, m_stCleanCount})
    ::SetWindowTextW(hCounter, L"0");
  EnablePrivilege("SeDebugPrivilege", true);
  m_system.RunMemoryCheck(10);
  UpdateData(false);
  return TRUE;
}

void CMainDlg::OnPaint() {
  PAINTSTRUCT paint;
  HDC hdc = ::BeginPaint(m_hWnd, &paint);
  ::SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0);
  const int cxIcon = ::GetSystemMetrics(SM_CXICON);
  const int cyIcon = ::GetSystemMetrics(SM_CYICON);
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  const int x = (client.right - client.left - cxIcon + 1) / 2;
  const int y = (client.bottom - client.top - cyIcon + 1) / 2;
  ::DrawIcon(hdc, x, y, m_hIcon);
  ::EndPaint(m_hWnd, &paint);
}

void CMainDlg::UpdateData(bool bSaveAndValidate) {
  HWND hCombo = ::GetDlgItem(m_hWnd, IDC_PATH);
  if (bSaveAndValidate) {
    // Compared as UTF-16, so the all-drives choice is recognised on any code page, in
    // either language.
    const std::wstring textW = WindowTextW(hCombo);
    std::string pathA =
        textW == AllDrivesW() || textW == W(kAllDrivesW) ? std::string(kAllDrivesA) : RunPathFromText(textW);
    // A starting worker reads the path under the row lock.
    CRowLockPump hold;
    m_run.m_strPath = std::move(pathA);
    return;
  }
  const std::wstring textW = m_run.m_strPath == kAllDrivesA ? AllDrivesW() : PathTextW(m_run.m_strPath.c_str());
  const LRESULT index =
      ::SendMessageW(hCombo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(textW.c_str()));
  if (index != CB_ERR) {
    ::SendMessageW(hCombo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  } else {
    ::SetWindowTextW(hCombo, textW.c_str());
  }
}

// ---- commands ----

void CMainDlg::ResetCounters() {
  g_nFileCount = 0;
  g_nVirusCount = 0;
  g_nCleanCount = 0;
  for (HWND hCounter : {m_stFileCount, m_stVirusCount, m_stCleanCount})
    ::SetWindowTextW(hCounter, L"0");
}

void CMainDlg::RunCommand(int32_t mode) {
  {
    // A walk may be making a row right now: the list and its counters are reset between rows.
    CRowLockPump hold;
    g_bNeedReboot = 0;
    DeleteAllRows();
    g_nListRow = 0;
    UpdateData(true);
    ResetCounters();
  }
  UpdateData(false);
  m_events.Begin(mode, m_run.m_strPath);
  ClearProcesses();
  g_bStop = 0;
  g_bCheckRunValues = 0;
  g_nScanMode = mode;
  m_system.RunCommandSteps(mode);
  CScanRun::StartWorker();
  RunServiceCommands();
}

void CMainDlg::RunServiceCommands() {
  // By full path: the service program beside the tool, never one found in the current
  // folder or on the search path; net.exe from the system folder.
  const std::wstring folderW = ModuleFolderW();
  const std::wstring serviceW = folderW + L"PelmoraSvc.exe";
  pf::ScopedFile folder, program;
  if (!HoldServiceProgram(folderW, folder, program)) {
    const DWORD error = ::GetLastError();
    if (folder && program) {
      // Whoever may change the folder or the program would choose what runs as SYSTEM.
      ShowServiceRow(serviceW, U16(LoadText(IDS_SERVICE_NOT_PRIVATE)).c_str());
    } else {
      ShowServiceStatus(U16(WithArguments(LoadText(IDS_SERVICE_NOT_FOUND), std::to_wstring(error))));
    }
    return;
  }
  DWORD exitCode = STILL_ACTIVE, error = 0;
  std::string output;
  if (!RunHidden(serviceW, L"\"" + serviceW + L"\" -i", kServiceInstallLimitMs, exitCode, output, error)) {
    ShowServiceStatus(U16(WithArguments(LoadText(IDS_SERVICE_NOT_STARTED), std::to_wstring(error))));
    return;
  }
  program.reset();
  folder.reset();
  if (exitCode != 0 && exitCode != STILL_ACTIVE) {
    // Its own first line says why.
    std::wstring reasonW = WideFromConsole(output.substr(0, output.find_first_of("\r\n")));
    if (reasonW.empty())
      reasonW = L"PelmoraSvc.exe -i";
    const std::wstring textW = WithArguments(LoadText(IDS_SERVICE_FAILED), std::to_wstring(exitCode), reasonW);
    ShowServiceRow(serviceW, U16(textW).c_str());
  }
  wchar_t systemW[MAX_PATH] = {};
  const UINT length = ::GetSystemDirectoryW(systemW, MAX_PATH);
  if (length == 0 || length >= MAX_PATH)
    return;
  const std::wstring netW = std::wstring(systemW, length) + L"\\net.exe";
  StartHidden(netW, L"\"" + netW + L"\" start PelmoraSvc");
}

void CMainDlg::ShowServiceRow(const std::wstring& programW, const char16_t* text) {
  CRowLockPump hold;
  const int32_t row = g_nListRow;
  InsertRow(row);
  SetCellW(row, 0, reinterpret_cast<const char16_t*>(programW.c_str()));
  SetCellW(row, 2, text);
  EnsureVisible(row);
  ++g_nListRow;
}

void CMainDlg::ShowServiceStatus(const std::u16string& text) {
  CallOnWindowThread([&] { ::SetWindowTextW(m_stStatus, W(text.c_str())); });
}

void CMainDlg::OnScan() { RunCommand(0); }
void CMainDlg::OnClean() { RunCommand(1); }
void CMainDlg::OnStop() { g_bStop = 1; }

void CMainDlg::OnClearList() {
  CRowLockPump hold;
  DeleteAllRows();
  g_nListRow = 0;
}

void CMainDlg::DismissWorkerMessage() {
  const DWORD dwThread = m_dwMessageThread;
  if (!dwThread)
    return;
  ::EnumThreadWindows(
      dwThread,
      [](HWND hWnd, LPARAM) CALLBACK -> BOOL {
        wchar_t className[16] = {};
        ::GetClassNameW(hWnd, className, 16);
        if (std::wcscmp(className, L"#32770") == 0)
          ::PostMessageW(hWnd, WM_COMMAND, IDOK, 0);
        return TRUE;
      },
      0);
}

void CMainDlg::EndRunBeforeClose() {
  g_bStop = 1;
  const DWORD start = ::GetTickCount();
  while (g_bScanning && ::GetTickCount() - start < kCloseWaitMs) {
    DismissWorkerMessage();
    WaitDispatchingSent(20);
  }
  m_bWindowGone = true;
}

void CMainDlg::OnOK() {
  g_bStop = 1;
  WaitDispatchingSent(kExitPauseMs);
  UpdateData(true);
  EndRunBeforeClose();
  ::EndDialog(m_hWnd, IDOK);
}

void CMainDlg::OnCancel() {
  EndRunBeforeClose();
  ::EndDialog(m_hWnd, IDCANCEL);
}

void CMainDlg::OnHelp() {
  ui::CHelpDlg help;
  help.DoModal(m_hWnd);
}

void CMainDlg::OnBrowse() {
  UpdateData(true);
  ui::CFolderPicker picker(m_hWnd, IDS_PICKER_TITLE);
  picker.SetFlags(BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT);
  picker.SetPresetW(LoadText(IDS_PICKER_PRESET).c_str());
  if (picker.Browse()) {
    {
      CRowLockPump hold;
      m_run.m_strPath = picker.GetPath();
    }
    UpdateData(false);
  }
}

void CMainDlg::OnRefreshProcesses() {
  ClearProcesses();
  m_system.RunMemoryCheck(10);
}

int CMainDlg::AppMessageBox(const wchar_t* textW, UINT type) {
  return ::MessageBoxW(m_hWnd, textW, m_strAppTitle.c_str(), type | MB_ICONEXCLAMATION);
}

void CMainDlg::OnEndProcess() {
  const LRESULT selection = ::SendMessageW(m_lbProcesses, LB_GETCURSEL, 0, 0);
  std::wstring selectedW;
  if (selection != LB_ERR) {
    const LRESULT length = ::SendMessageW(m_lbProcesses, LB_GETTEXTLEN, static_cast<WPARAM>(selection), 0);
    if (length > 0) {
      selectedW.assign(static_cast<std::size_t>(length) + 1, L'\0');
      const LRESULT got = ::SendMessageW(m_lbProcesses, LB_GETTEXT, static_cast<WPARAM>(selection),
                                         reinterpret_cast<LPARAM>(selectedW.data()));
      selectedW.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
  }
  if (selectedW.empty()) {
    AppMessageBox(LoadText(IDS_SELECT_PROCESS).c_str());
    return;
  }
  const std::string selectedA = ToAnsi(selectedW);
  const std::wstring confirmW = LoadText(IDS_CONFIRM_END_BEFORE) + selectedW + LoadText(IDS_CONFIRM_END_AFTER);
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof(version);
  const bool bWin9x = ::GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
  if (bWin9x) {
    EndProcessWin9x(selectedA, confirmW);
  } else {
    EndProcessNT(selectedA, confirmW);
  }
}

void CMainDlg::EndProcessWin9x(const std::string& selectedA, const std::wstring& confirmW) {
  CToolhelpView& toolhelp = m_system.Toolhelp();
  const HANDLE hSnapshot = toolhelp.CreateSnapshot(TH32CS_SNAPPROCESS, 0);
  if (hSnapshot == nullptr || hSnapshot == INVALID_HANDLE_VALUE)
    return;
  pf::ScopedFile snapshot(hSnapshot);
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  if (!toolhelp.ProcessFirst(snapshot.get(), &entry))
    return;
  do {
    entry.szExeFile[sizeof(entry.szExeFile) - 1] = '\0';
    if (!std::strstr(entry.szExeFile, selectedA.c_str()))
      continue;
    if (::MessageBoxW(m_hWnd, confirmW.c_str(), LoadText(IDS_WARNING).c_str(), MB_YESNO) != IDYES)
      continue;
    // Access rights mean nothing on the 95 family; asking for termination also works
    // where that family is only emulated.
    pf::ScopedHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID));
    if (!process || !::TerminateProcess(process.get(), 0)) {
      AppMessageBox(LoadText(IDS_END_FAILED).c_str());
      return;
    }
    process.reset();
    AppMessageBox(LoadText(IDS_END_DONE).c_str());
    ClearProcesses();
    m_system.RunMemoryCheck(10);
  } while (toolhelp.ProcessNext(snapshot.get(), &entry));
}

void CMainDlg::EndProcessNT(const std::string& selectedA, const std::wstring& confirmW) {
  CProcessTable& processes = m_system.Processes();
  processes.ClearProcessTable();
  BuildProcessTable(processes.GetProcessTable());
  for (std::size_t position = 0; position < processes.GetProcessTable().size(); ++position) {
    const auto& pEntry = processes.GetProcessTable()[position];
    if (!pEntry)
      continue;
    char upperA[sizeof(pEntry->m_szImagePath)] = {};
    std::memcpy(upperA, pEntry->m_szImagePath, sizeof(upperA) - 1);
    UpperAsciiA(upperA); // as the memory check wrote it into the list
    // An entry without a path would match every selection.
    if (upperA[0] == '\0' || !std::strstr(selectedA.c_str(), upperA))
      continue;
    if (::MessageBoxW(m_hWnd, confirmW.c_str(), LoadText(IDS_WARNING).c_str(), MB_YESNO) != IDYES)
      continue;
    // The passes after a termination rebuild the table: the entry is kept apart first.
    const CProcessInfo target = *pEntry;
    // Ending it may take the only copy of the victim's key with it.
    m_system.SearchKeys();
    if (!m_system.TerminateProcessEntry(target)) {
      AppMessageBox(LoadText(IDS_END_FAILED).c_str());
      return;
    }
    AppMessageBox(LoadText(IDS_END_DONE).c_str());
    ClearProcesses();
    m_system.RunMemoryCheck(10);
  }
}

// ---- messages ----

INT_PTR CALLBACK CMainDlg::DialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<CMainDlg*>(lParam);
    ::SetWindowLongPtrW(hDlg, DWLP_USER, lParam);
    self->m_hWnd = hDlg;
    return self->OnInitDialog();
  }
  auto* self = reinterpret_cast<CMainDlg*>(::GetWindowLongPtrW(hDlg, DWLP_USER));
  return self ? self->OnMessage(message, wParam, lParam) : FALSE;
}

INT_PTR CMainDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
  case kMsgViewCall: reinterpret_cast<void (*)(void*)>(wParam)(reinterpret_cast<void*>(lParam)); return TRUE;
  case WM_CTLCOLORDLG:
  case WM_CTLCOLORSTATIC:
  case WM_CTLCOLORBTN: return ui::DialogCtlColor(message, reinterpret_cast<HDC>(wParam));
  case WM_PAINT:
    if (!::IsIconic(m_hWnd))
      return FALSE;
    OnPaint();
    return TRUE;
  case WM_QUERYDRAGICON: return reinterpret_cast<INT_PTR>(m_hIcon);
  case WM_COMMAND: {
    const int nId = LOWORD(wParam);
    if (nId == IDOK) {
      OnOK();
      return TRUE;
    }
    if (nId == IDCANCEL) {
      OnCancel();
      return TRUE;
    }
    if (HIWORD(wParam) != BN_CLICKED)
      return FALSE;
    switch (nId) {
    case IDC_HELP_BUTTON: OnHelp(); return TRUE;
    case IDC_BROWSE: OnBrowse(); return TRUE;
    case IDC_SCAN: OnScan(); return TRUE;
    case IDC_CLEAN: OnClean(); return TRUE;
    case IDC_STOP: OnStop(); return TRUE;
    case IDC_CLEAR_LIST: OnClearList(); return TRUE;
    case IDC_REFRESH: OnRefreshProcesses(); return TRUE;
    case IDC_END_PROCESS: OnEndProcess(); return TRUE;
    default: return FALSE;
    }
  }
  default: return FALSE;
  }
}

} // namespace sk
