// The look that every dialog of the removal tool shares: its background and text colour.
#pragma once

#include <windows.h>

namespace sk::ui {

void SetDialogBkColor(COLORREF background, COLORREF text);

// For WM_CTLCOLORDLG, WM_CTLCOLORSTATIC, WM_CTLCOLORBTN and WM_CTLCOLORMSGBOX: the brush
// a dialog procedure returns, or 0 when the message is not one of them or no colour is set.
INT_PTR DialogCtlColor(UINT message, HDC hdc);

} // namespace sk::ui
