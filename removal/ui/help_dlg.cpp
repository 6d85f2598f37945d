#include "removal/ui/help_dlg.h"

#include "removal/res/resource.h"
#include "removal/ui/dialog_look.h"
#include "removal/ui/ui_text.h"

namespace sk::ui {

INT_PTR CHelpDlg::DoModal(HWND hOwner) {
  return DialogBoxInLanguage(IDD_HELP, hOwner, &CHelpDlg::DialogProc, reinterpret_cast<LPARAM>(this));
}

BOOL CHelpDlg::OnInitDialog() {
  struct Site {
    CLinkStatic& link;
    int nId;
    const char* labelA;
    const char* urlA;
  };
  const Site sites[] = {{m_linkFirst, IDC_LINK_FIRST, kFirstSiteLabelA, kFirstSiteUrlA},
                        {m_linkSecond, IDC_LINK_SECOND, kSecondSiteLabelA, kSecondSiteUrlA}};
  for (const Site& site : sites) {
    site.link.SubclassDlgItem(site.nId, m_hWnd);
    ::SetDlgItemTextA(m_hWnd, site.nId, site.labelA);
    site.link.SetUnderlined(FALSE);
    site.link.SetFitToText(FALSE);
    site.link.SetUrl(site.urlA);
  }
  return TRUE;
}

INT_PTR CALLBACK CHelpDlg::DialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<CHelpDlg*>(lParam);
    ::SetWindowLongPtrW(hDlg, DWLP_USER, lParam);
    self->m_hWnd = hDlg;
    return self->OnInitDialog();
  }
  auto* self = reinterpret_cast<CHelpDlg*>(::GetWindowLongPtrW(hDlg, DWLP_USER));
  if (!self)
    return FALSE;
  switch (message) {
  case WM_CTLCOLORSTATIC: {
    const HWND hCtl = reinterpret_cast<HWND>(lParam);
    for (CLinkStatic* link : {&self->m_linkFirst, &self->m_linkSecond}) {
      if (hCtl == link->GetSafeHwnd())
        return reinterpret_cast<INT_PTR>(link->CtlColor(reinterpret_cast<HDC>(wParam)));
    }
    return DialogCtlColor(message, reinterpret_cast<HDC>(wParam));
  }
  case WM_CTLCOLORDLG:
  case WM_CTLCOLORBTN: return DialogCtlColor(message, reinterpret_cast<HDC>(wParam));
  case WM_COMMAND: {
    const int nId = LOWORD(wParam);
    if (HIWORD(wParam) == STN_CLICKED && (nId == IDC_LINK_FIRST || nId == IDC_LINK_SECOND)) {
      (nId == IDC_LINK_FIRST ? self->m_linkFirst : self->m_linkSecond).OnClicked();
      return TRUE;
    }
    if (nId == IDOK || nId == IDCANCEL) {
      ::EndDialog(hDlg, nId);
      return TRUE;
    }
    return FALSE;
  }
  case WM_DESTROY: self->m_hWnd = nullptr; return FALSE;
  default: return FALSE;
  }
}

} // namespace sk::ui
