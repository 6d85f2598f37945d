// The application object of the removal tool: sets the dialogs' look, runs the main
// dialog modally and ends the program when it closes.
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include "removal/app/main_dlg.h"
#include "removal/scan/run_state.h"
#include "removal/ui/dialog_look.h"

namespace sk {

class CMainApp {
 public:
  BOOL InitInstance();

  // The process table lives with the memory check that fills it (the main dialog's
  // system cleaner); the application object only frames the run.
};

BOOL CMainApp::InitInstance() {
  ::OleInitialize(nullptr);
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES};
  ::InitCommonControlsEx(&controls);
  ui::SetDialogBkColor(RGB(165, 206, 247), RGB(0, 0, 0));
  {
    CMainDlg dlg;
    dlg.DoModal();
    // A walk that did not end within the closing wait still uses the dialog's run:
    // the process ends here, before the dialog goes.
    if (g_bScanning) ::ExitProcess(0);
  }
  return FALSE;
}

}  // namespace sk

namespace {
sk::CMainApp theApp;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  theApp.InitInstance();
  return 0;
}
