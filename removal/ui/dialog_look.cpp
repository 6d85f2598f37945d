#include "removal/ui/dialog_look.h"

namespace sk::ui {

namespace {
HBRUSH g_hDialogBrush = nullptr; // lives as long as the process
COLORREF g_clrDialogBk = 0;
COLORREF g_clrDialogText = 0;
} // namespace

void SetDialogBkColor(COLORREF background, COLORREF text) {
  if (g_hDialogBrush)
    ::DeleteObject(g_hDialogBrush);
  g_hDialogBrush = ::CreateSolidBrush(background);
  g_clrDialogBk = background;
  g_clrDialogText = text;
}

INT_PTR DialogCtlColor(UINT message, HDC hdc) {
  if (!g_hDialogBrush)
    return 0;
  switch (message) {
  case WM_CTLCOLORDLG:
  case WM_CTLCOLORSTATIC:
  case WM_CTLCOLORBTN:
  case WM_CTLCOLORMSGBOX:
    ::SetTextColor(hdc, g_clrDialogText);
    ::SetBkColor(hdc, g_clrDialogBk);
    return reinterpret_cast<INT_PTR>(g_hDialogBrush);
  default: return 0;
  }
}

} // namespace sk::ui
