#include "removal/ui/link_static.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cstring>
#include <cwchar>

#include "platform/win32/scoped.h"
#include "removal/res/resource.h"
#include "removal/ui/ui_text.h"

namespace sk::ui {

namespace {
constexpr UINT_PTR kSubclassId = 1;
constexpr UINT_PTR kToolId = 1;
constexpr std::size_t kCommandBytes = 520;
constexpr DWORD kRegValueBytes = 260;
constexpr WORD kHelpViewerHandCursor = 106;
} // namespace

CLinkStatic::CLinkStatic()
    : m_crLinkColour(RGB(0, 0, 238)), m_crVisitedColour(RGB(85, 26, 139)),
      m_crHoverColour(::GetSysColor(COLOR_HIGHLIGHT)) {}

CLinkStatic::~CLinkStatic() {
  if (m_hToolTip)
    ::DestroyWindow(m_hToolTip);
  if (m_hWnd)
    ::RemoveWindowSubclass(m_hWnd, &CLinkStatic::SubclassProc, kSubclassId);
  if (m_hFont)
    ::DeleteObject(m_hFont);
  if (m_hLinkCursor)
    ::DestroyCursor(m_hLinkCursor);
}

bool CLinkStatic::SubclassDlgItem(int nId, HWND hParent) {
  HWND hWnd = ::GetDlgItem(hParent, nId);
  if (!hWnd || !::SetWindowSubclass(hWnd, &CLinkStatic::SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this)))
    return false;
  m_hWnd = hWnd;
  SetUp();
  return true;
}

void CLinkStatic::SetUp() {
  ::SetWindowLongW(m_hWnd, GWL_STYLE, ::GetWindowLongW(m_hWnd, GWL_STYLE) | SS_NOTIFY);

  char textA[kRegValueBytes] = {};
  ::GetWindowTextA(m_hWnd, textA, sizeof(textA));
  if (m_strUrl.empty())
    m_strUrl = textA;
  if (textA[0] == '\0')
    ::SetWindowTextA(m_hWnd, m_strUrl.c_str());

  ApplyFont();
  LoadHandCursor();

  m_hToolTip = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd, nullptr, nullptr, nullptr);
  if (m_hToolTip) {
    TOOLINFOA tool{};
    tool.cbSize = sizeof(tool);
    tool.hwnd = m_hWnd;
    tool.uId = kToolId;
    ::GetClientRect(m_hWnd, &tool.rect);
    tool.lpszText = const_cast<char*>(m_strUrl.c_str());
    ::SendMessageA(m_hToolTip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

void CLinkStatic::ApplyFont() {
  HFONT hCurrent = reinterpret_cast<HFONT>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0));
  if (!hCurrent)
    hCurrent = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  LOGFONTW font{};
  if (!::GetObjectW(hCurrent, sizeof(font), &font))
    return;
  font.lfUnderline = m_bUnderline ? TRUE : FALSE;
  HFONT hNew = ::CreateFontIndirectW(&font);
  if (!hNew)
    return;
  ::SendMessageW(m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(hNew), TRUE);
  // The control keeps using the font it was given, so the old one goes only now.
  if (m_hFont)
    ::DeleteObject(m_hFont);
  m_hFont = hNew;
}

void CLinkStatic::SetUrl(const std::string& urlA) {
  m_strUrl = urlA;
  if (m_hWnd && m_hToolTip) {
    TOOLINFOA tool{};
    tool.cbSize = sizeof(tool);
    tool.hwnd = m_hWnd;
    tool.uId = kToolId;
    tool.lpszText = const_cast<char*>(m_strUrl.c_str());
    ::SendMessageA(m_hToolTip, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

void CLinkStatic::SetUnderlined(BOOL bUnderline) {
  m_bUnderline = bUnderline;
  if (m_hWnd) {
    ApplyFont();
    ::InvalidateRect(m_hWnd, nullptr, FALSE);
  }
}

void CLinkStatic::MarkVisited(BOOL bVisited) {
  m_bVisited = bVisited;
  if (m_hWnd)
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CLinkStatic::LoadHandCursor() {
  if (m_hLinkCursor)
    return;
  char windowsA[MAX_PATH] = {};
  const UINT length = ::GetWindowsDirectoryA(windowsA, MAX_PATH);
  if (length == 0 || length >= MAX_PATH)
    return;
  std::string viewerA = std::string(windowsA) + "\\winhlp32.exe";
  // Only its resources are wanted: it is mapped as data, so none of its code runs.
  pf::ScopedLibrary viewer(::LoadLibraryExA(viewerA.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  if (!viewer)
    return;
  HCURSOR hCursor = ::LoadCursorA(viewer.get(), MAKEINTRESOURCEA(kHelpViewerHandCursor));
  if (hCursor)
    m_hLinkCursor = static_cast<HCURSOR>(::CopyIcon(hCursor));
}

void CLinkStatic::RedrawNow() { ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW); }

void CLinkStatic::OnMouseMove(POINT point) {
  if (!m_bOverControl) {
    m_bOverControl = TRUE;
    RedrawNow();
    ::SetCapture(m_hWnd);
    return;
  }
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  if (::PtInRect(&client, point))
    return;
  m_bOverControl = FALSE;
  ::ReleaseCapture();
  RedrawNow();
}

HBRUSH CLinkStatic::CtlColor(HDC hdc) {
  ::SetTextColor(hdc, m_bOverControl ? m_crHoverColour : (m_bVisited ? m_crVisitedColour : m_crLinkColour));
  ::SetBkMode(hdc, TRANSPARENT);
  return static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
}

void CLinkStatic::OnClicked() {
  const HINSTANCE hResult = OpenUrl(m_strUrl.c_str(), SW_SHOW);
  const INT_PTR nResult = reinterpret_cast<INT_PTR>(hResult);
  m_bVisited = nResult > 32;
  if (m_bVisited) {
    MarkVisited(TRUE);
  } else {
    ::MessageBeep(MB_ICONEXCLAMATION);
    ShowOpenError(static_cast<int>(nResult));
  }
}

LRESULT CALLBACK CLinkStatic::SubclassProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                           DWORD_PTR refData) {
  auto* self = reinterpret_cast<CLinkStatic*>(refData);
  if (!self || self->m_hWnd != hWnd)
    return ::DefSubclassProc(hWnd, message, wParam, lParam);
  return self->OnMessage(message, wParam, lParam);
}

LRESULT CLinkStatic::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_hToolTip && message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) {
    MSG msg{m_hWnd, message, wParam, lParam, static_cast<DWORD>(::GetMessageTime()), {}};
    const DWORD pos = ::GetMessagePos();
    msg.pt = {static_cast<short>(LOWORD(pos)), static_cast<short>(HIWORD(pos))};
    ::SendMessageW(m_hToolTip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
  }
  switch (message) {
  case WM_SETCURSOR:
    if (m_hLinkCursor) {
      ::SetCursor(m_hLinkCursor);
      return TRUE;
    }
    break;
  case WM_MOUSEMOVE: {
    const LRESULT result = ::DefSubclassProc(m_hWnd, message, wParam, lParam);
    OnMouseMove({static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
    return result;
  }
  case WM_CAPTURECHANGED:
    // Capture taken away (a message box, another window): the pointer is no longer ours.
    if (m_bOverControl && reinterpret_cast<HWND>(lParam) != m_hWnd) {
      m_bOverControl = FALSE;
      ::InvalidateRect(m_hWnd, nullptr, TRUE);
    }
    break;
  case WM_NCDESTROY: {
    if (m_hToolTip)
      ::DestroyWindow(m_hToolTip);
    m_hToolTip = nullptr;
    HWND hWnd = m_hWnd;
    ::RemoveWindowSubclass(hWnd, &CLinkStatic::SubclassProc, kSubclassId);
    m_hWnd = nullptr;
    return ::DefSubclassProc(hWnd, message, wParam, lParam);
  }
  default: break;
  }
  return ::DefSubclassProc(m_hWnd, message, wParam, lParam);
}

LONG CLinkStatic::ReadDefaultRegValue(HKEY hRoot, const char* subKeyA, char* outA) {
  pf::ScopedKey key;
  const LONG opened = ::RegOpenKeyExA(hRoot, subKeyA, 0, KEY_QUERY_VALUE, key.put());
  if (opened != ERROR_SUCCESS)
    return opened;
  char valueA[kRegValueBytes] = {};
  LONG size = sizeof(valueA);
  const LONG read = ::RegQueryValueA(key.get(), nullptr, valueA, &size);
  if (read != ERROR_SUCCESS)
    return read;
  valueA[sizeof(valueA) - 1] = '\0';
  std::memcpy(outA, valueA, std::strlen(valueA) + 1);
  return ERROR_SUCCESS;
}

bool ComposeBrowserCommandA(const char* commandA, const char* urlA, std::string& outA) {
  std::string command = commandA;
  std::size_t cut = command.find("\"%1\"");
  if (cut == std::string::npos)
    cut = command.find("%1");
  if (cut != std::string::npos)
    command.resize(cut);
  command += ' ';
  command += urlA;
  if (command.size() >= kCommandBytes)
    return false;
  outA = std::move(command);
  return true;
}

HINSTANCE CLinkStatic::OpenUrl(const char* urlA, int nShowCmd) {
  const HINSTANCE hShell = ::ShellExecuteA(nullptr, "open", urlA, nullptr, nullptr, nShowCmd);
  if (reinterpret_cast<INT_PTR>(hShell) > 32)
    return hShell;

  char classA[kRegValueBytes] = {};
  if (ReadDefaultRegValue(HKEY_CLASSES_ROOT, ".htm", classA) != ERROR_SUCCESS)
    return hShell;
  const std::string keyA = std::string(classA) + "\\shell\\open\\command";
  char commandA[kRegValueBytes] = {};
  if (ReadDefaultRegValue(HKEY_CLASSES_ROOT, keyA.c_str(), commandA) != ERROR_SUCCESS)
    return hShell;
  std::string lineA;
  if (!ComposeBrowserCommandA(commandA, urlA, lineA))
    return hShell;
  return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(::WinExec(lineA.c_str(), nShowCmd)));
}

std::wstring OpenErrorTextW(int nError) {
  const wchar_t* reason = nullptr;
  switch (nError) {
  case 0: reason = L"The operating system is out\nof memory or resources."; break;
  case SE_ERR_FNF: reason = L"The specified file was not found."; break;
  case SE_ERR_PNF: reason = L"The specified path was not found."; break;
  case SE_ERR_ACCESSDENIED: reason = L"The operating system denied\naccess to the specified file."; break;
  case SE_ERR_OOM: reason = L"There was not enough memory to complete the operation."; break;
  case ERROR_BAD_FORMAT: reason = L"The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image)."; break;
  case SE_ERR_SHARE: reason = L"A sharing violation occurred. "; break;
  case SE_ERR_ASSOCINCOMPLETE: reason = L"The filename association is\nincomplete or invalid."; break;
  case SE_ERR_DDETIMEOUT: reason = L"The DDE transaction could not\nbe completed because the request timed out."; break;
  case SE_ERR_DDEFAIL: reason = L"The DDE transaction failed."; break;
  case SE_ERR_DDEBUSY:
    reason = L"The DDE transaction could not\nbe completed because other DDE transactions\nwere being processed.";
    break;
  case SE_ERR_NOASSOC: reason = L"There is no application associated\nwith the given filename extension."; break;
  case SE_ERR_DLLNOTFOUND: reason = L"The specified dynamic-link library was not found."; break;
  default: break;
  }
  std::wstring text = L"Unable to open hyperlink:\n\n";
  if (reason) {
    text += reason;
  } else {
    wchar_t unknown[64];
    std::swprintf(unknown, 64, L"Unknown Error (%d) occurred.", nError);
    text += unknown;
  }
  return text;
}

void CLinkStatic::ShowOpenError(int nError) {
  const std::wstring caption = LoadText(IDS_LINK_ERROR_CAPTION);
  ::MessageBoxW(m_hWnd, OpenErrorTextW(nError).c_str(), caption.empty() ? L"提示" : caption.c_str(),
                MB_OK | MB_ICONEXCLAMATION);
}

} // namespace sk::ui
