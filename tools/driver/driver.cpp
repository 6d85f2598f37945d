#include "tools/driver/driver.h"

#include <commctrl.h>

#include <cstring>
#include <cwchar>

namespace sk::driver {

namespace {
constexpr DWORD kMessageTimeoutMs = 5000;

LRESULT SendBounded(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  if (!::SendMessageTimeoutW(hWnd, message, wParam, lParam, SMTO_ABORTIFHUNG, kMessageTimeoutMs, &result))
    return 0;
  return static_cast<LRESULT>(result);
}
} // namespace

std::wstring ProgramFolderW() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length < MAX_PATH ? length : 0);
  const std::size_t slash = folder.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1);
}

std::wstring FromUtf8(const std::string& text) {
  if (text.empty())
    return {};
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

static std::string ToCodePage(UINT codePage, const std::wstring& text) {
  if (text.empty())
    return {};
  const int length =
      ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
  return out;
}
std::string ToUtf8(const std::wstring& text) { return ToCodePage(CP_UTF8, text); }
std::string ToAnsi(const std::wstring& text) { return ToCodePage(CP_ACP, text); }

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs, DWORD pollMs) {
  // A difference of GetTickCount stays right across its wrap.
  const DWORD start = ::GetTickCount();
  for (;;) {
    if (condition())
      return true;
    if (::GetTickCount() - start >= timeoutMs)
      return false;
    ::Sleep(pollMs);
  }
}

// ---- programs ----

CApp::~CApp() { Kill(); }

bool CApp::Start(const std::wstring& exe, const std::wstring& arguments, const std::wstring& folder) {
  std::wstring commandLine = L"\"" + exe + L"\"";
  if (!arguments.empty())
    commandLine += L" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &info))
    return false;
  m_process.reset(info.hProcess);
  pf::ScopedHandle thread(info.hThread);
  m_dwPid = info.dwProcessId;
  return true;
}

bool CApp::Attach(DWORD pid) {
  m_process.reset(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, pid));
  m_dwPid = m_process ? pid : 0;
  return m_process.valid();
}

bool CApp::Running() const { return m_process && ::WaitForSingleObject(m_process.get(), 0) == WAIT_TIMEOUT; }

bool CApp::WaitExit(DWORD timeoutMs, DWORD* pExitCode) {
  if (!m_process)
    return false;
  if (::WaitForSingleObject(m_process.get(), timeoutMs) != WAIT_OBJECT_0)
    return false;
  if (pExitCode)
    ::GetExitCodeProcess(m_process.get(), pExitCode);
  return true;
}

void CApp::Kill() {
  if (Running()) {
    ::TerminateProcess(m_process.get(), 9);
    ::WaitForSingleObject(m_process.get(), 5000);
  }
}

// ---- windows ----

std::vector<HWND> TopWindows(DWORD pid, const wchar_t* className, const wchar_t* title) {
  struct Query {
    DWORD pid;
    const wchar_t* className;
    const wchar_t* title;
    std::vector<HWND> found;
  } query{pid, className, title, {}};
  ::EnumWindows(
      [](HWND hWnd, LPARAM param) CALLBACK -> BOOL {
        auto& q = *reinterpret_cast<Query*>(param);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(hWnd, &owner);
        if ((q.pid != 0 && owner != q.pid) || !::IsWindowVisible(hWnd))
          return TRUE;
        if (q.className && ClassName(hWnd) != q.className)
          return TRUE;
        if (q.title && Text(hWnd) != q.title)
          return TRUE;
        q.found.push_back(hWnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&query));
  return query.found;
}

HWND WaitForWindow(DWORD pid, const wchar_t* className, const wchar_t* title, DWORD timeoutMs) {
  HWND hFound = nullptr;
  WaitUntil(
      [&] {
        const auto windows = TopWindows(pid, className, title);
        hFound = windows.empty() ? nullptr : windows.front();
        return hFound != nullptr;
      },
      timeoutMs);
  return hFound;
}

std::wstring Text(HWND hWnd) {
  const LRESULT length = SendBounded(hWnd, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const LRESULT got = SendBounded(hWnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(got));
  return text;
}

std::wstring ItemText(HWND hDlg, int nId) { return Text(::GetDlgItem(hDlg, nId)); }

bool SetItemText(HWND hDlg, int nId, const std::wstring& text) {
  HWND hItem = ::GetDlgItem(hDlg, nId);
  return hItem && SendBounded(hItem, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())) != 0;
}

std::wstring ClassName(HWND hWnd) {
  wchar_t name[64] = {};
  ::GetClassNameW(hWnd, name, 64);
  return name;
}

bool Click(HWND hDlg, int nId) {
  return ::PostMessageW(hDlg, WM_COMMAND, MAKEWPARAM(nId, BN_CLICKED),
                        reinterpret_cast<LPARAM>(::GetDlgItem(hDlg, nId))) != FALSE;
}

std::vector<HWND> Children(HWND hDlg) {
  std::vector<HWND> children;
  for (HWND hChild = ::GetWindow(hDlg, GW_CHILD); hChild; hChild = ::GetWindow(hChild, GW_HWNDNEXT))
    children.push_back(hChild);
  return children;
}

// ---- other processes' memory ----

CRemoteMemory::CRemoteMemory(DWORD pid, std::size_t size)
    : m_process(::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid)) {
  if (m_process)
    m_pAddress = ::VirtualAllocEx(m_process.get(), nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

CRemoteMemory::~CRemoteMemory() {
  if (m_pAddress)
    ::VirtualFreeEx(m_process.get(), m_pAddress, 0, MEM_RELEASE);
}

bool CRemoteMemory::Write(std::size_t offset, const void* data, std::size_t size) {
  SIZE_T done = 0;
  return m_pAddress &&
         ::WriteProcessMemory(m_process.get(), static_cast<char*>(m_pAddress) + offset, data, size, &done) &&
         done == size;
}

bool CRemoteMemory::Read(std::size_t offset, void* data, std::size_t size) const {
  SIZE_T done = 0;
  return m_pAddress &&
         ::ReadProcessMemory(m_process.get(), static_cast<char*>(m_pAddress) + offset, data, size, &done) &&
         done == size;
}

static DWORD WindowProcess(HWND hWnd) {
  DWORD pid = 0;
  ::GetWindowThreadProcessId(hWnd, &pid);
  return pid;
}

int ListViewCount(HWND hList) { return static_cast<int>(SendBounded(hList, LVM_GETITEMCOUNT, 0, 0)); }

std::vector<ResultRow> ReadResultRows(HWND hList) {
  std::vector<ResultRow> rows;
  constexpr std::size_t kTextChars = 1024;
  CRemoteMemory remote(WindowProcess(hList), sizeof(LVITEMW) + kTextChars * sizeof(wchar_t));
  if (!remote.Valid())
    return rows;
  auto* pText = reinterpret_cast<wchar_t*>(static_cast<char*>(remote.Address()) + sizeof(LVITEMW));
  const int count = ListViewCount(hList);
  for (int row = 0; row < count; ++row) {
    std::wstring cells[3];
    for (int column = 0; column < 3; ++column) {
      LVITEMW item{};
      item.iSubItem = column;
      item.pszText = pText;
      item.cchTextMax = kTextChars;
      remote.Write(0, &item, sizeof(item));
      const LRESULT length =
          SendBounded(hList, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote.Address()));
      std::wstring text(kTextChars, L'\0');
      if (length > 0 && remote.Read(sizeof(LVITEMW), text.data(), kTextChars * sizeof(wchar_t))) {
        text.resize(static_cast<std::size_t>(length));
      } else {
        text.clear();
      }
      cells[column] = std::move(text);
    }
    rows.push_back({cells[0], cells[1], cells[2]});
  }
  return rows;
}

bool ListViewColumn(HWND hList, int nColumn, std::wstring& header, int& width) {
  constexpr std::size_t kTextChars = 256;
  CRemoteMemory remote(WindowProcess(hList), sizeof(LVCOLUMNW) + kTextChars * sizeof(wchar_t));
  if (!remote.Valid())
    return false;
  LVCOLUMNW column{};
  column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
  column.pszText = reinterpret_cast<wchar_t*>(static_cast<char*>(remote.Address()) + sizeof(LVCOLUMNW));
  column.cchTextMax = kTextChars;
  if (!remote.Write(0, &column, sizeof(column)))
    return false;
  if (!SendBounded(hList, LVM_GETCOLUMNW, static_cast<WPARAM>(nColumn), reinterpret_cast<LPARAM>(remote.Address())))
    return false;
  std::wstring text(kTextChars, L'\0');
  if (!remote.Read(0, &column, sizeof(column)) ||
      !remote.Read(sizeof(LVCOLUMNW), text.data(), kTextChars * sizeof(wchar_t)))
    return false;
  text.resize(std::wcslen(text.c_str()));
  header = std::move(text);
  width = column.cx;
  return true;
}

std::vector<std::wstring> ListBoxItems(HWND hList) {
  std::vector<std::wstring> items;
  const LRESULT count = SendBounded(hList, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    const LRESULT length = SendBounded(hList, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
    const LRESULT got = SendBounded(hList, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    items.push_back(std::move(text));
  }
  return items;
}

LRESULT SendRemoteTextW(HWND hWnd, UINT message, WPARAM wParam, const std::wstring& text) {
  CRemoteMemory remote(WindowProcess(hWnd), (text.size() + 1) * sizeof(wchar_t));
  if (!remote.Write(0, text.c_str(), (text.size() + 1) * sizeof(wchar_t)))
    return 0;
  return SendBounded(hWnd, message, wParam, reinterpret_cast<LPARAM>(remote.Address()));
}

// ---- message boxes ----

std::wstring MessageBoxText(HWND hBox) {
  for (HWND hChild : Children(hBox)) {
    if (ClassName(hChild) != L"Static")
      continue;
    if ((::GetWindowLongW(hChild, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
      continue;
    std::wstring text = Text(hChild);
    if (!text.empty())
      return text;
  }
  return {};
}

bool AnswerMessageBox(HWND hBox, int nButton) {
  HWND hButton = ::GetDlgItem(hBox, nButton);
  if (!hButton)
    return false;
  return ::PostMessageW(hBox, WM_COMMAND, MAKEWPARAM(nButton, BN_CLICKED), reinterpret_cast<LPARAM>(hButton)) != FALSE;
}

} // namespace sk::driver
