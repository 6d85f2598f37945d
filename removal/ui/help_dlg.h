// The help window: the families the tool handles, the maker's sites and support numbers,
// and the two sites as links.
#pragma once

#include <windows.h>

#include "removal/ui/link_static.h"

namespace sk::ui {

// The maker's two sites: label (the domain in capitals) and address.
inline constexpr char kFirstSiteLabelA[] = "EXAMPLE.COM";
inline constexpr char kFirstSiteUrlA[] = "http://example.com/";
inline constexpr char kSecondSiteLabelA[] = "EXAMPLE.ORG";
inline constexpr char kSecondSiteUrlA[] = "http://example.org/";

class CHelpDlg {
 public:
  CHelpDlg() = default;
  CHelpDlg(const CHelpDlg&) = delete;
  CHelpDlg& operator=(const CHelpDlg&) = delete;

  // Runs the dialog modally. Owned by the main window while it runs, as a modal window is.
  INT_PTR DoModal(HWND hOwner);

 private:
  static INT_PTR CALLBACK DialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);
  BOOL OnInitDialog();

  HWND m_hWnd = nullptr;
  CLinkStatic m_linkFirst;
  CLinkStatic m_linkSecond;
};

} // namespace sk::ui
