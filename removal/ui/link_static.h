// A static text control shown as a web link: link colours, a hand cursor, a tooltip with
// its address, and a click that opens the address in the user's browser.
#pragma once

#include <windows.h>

#include <string>

namespace sk::ui {

class CLinkStatic {
 public:
  CLinkStatic();
  ~CLinkStatic();
  CLinkStatic(const CLinkStatic&) = delete;
  CLinkStatic& operator=(const CLinkStatic&) = delete;

  // Subclasses the static control nId of hParent and sets it up as a link.
  bool SubclassDlgItem(int nId, HWND hParent);
  HWND GetSafeHwnd() const { return m_hWnd; }

  void SetUrl(const std::string& urlA);
  const std::string& GetUrl() const { return m_strUrl; }
  void SetUnderlined(BOOL bUnderline);
  void SetFitToText(BOOL bFit) { m_bFitToText = bFit; }
  void MarkVisited(BOOL bVisited);

  // The parent forwards these two: its WM_COMMAND with STN_CLICKED from the control, and
  // its WM_CTLCOLORSTATIC for the control (returns the brush).
  void OnClicked();
  HBRUSH CtlColor(HDC hdc);

  static HINSTANCE OpenUrl(const char* urlA, int nShowCmd);
  void ShowOpenError(int nError);
  static LONG ReadDefaultRegValue(HKEY hRoot, const char* subKeyA, char* outA);
  void LoadHandCursor();

  COLORREF m_crLinkColour;
  COLORREF m_crVisitedColour;
  COLORREF m_crHoverColour;
  BOOL m_bOverControl = 0;
  BOOL m_bVisited = 0;
  BOOL m_bUnderline = 1;
  BOOL m_bFitToText = 1;

 private:
  static LRESULT CALLBACK SubclassProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR uId,
                                       DWORD_PTR refData);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void SetUp();
  void ApplyFont();
  void OnMouseMove(POINT point);
  void RedrawNow();

  std::string m_strUrl;
  HFONT m_hFont = nullptr;
  HCURSOR m_hLinkCursor = nullptr;
  HWND m_hToolTip = nullptr;
  HWND m_hWnd = nullptr;
};

// The reason shown when an address cannot be opened, by the shell's result code.
std::wstring OpenErrorTextW(int nError);

// The fallback command line: the ".htm" open command cut before its "%1" placeholder (the
// quoted one first), a space and the address. False when it would not fit 520 bytes.
bool ComposeBrowserCommandA(const char* commandA, const char* urlA, std::string& outA);

} // namespace sk::ui
