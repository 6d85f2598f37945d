// The application object of the removal tool: sets the dialogs' look, runs the main
// dialog modally and ends the program when it closes.
#include <windows.h>
// The headers below build on <windows.h>.
#include <commctrl.h>
#include <ole2.h>

#include "removal/app/main_dlg.h"
#include "removal/scan/run_state.h"
#include "removal/ui/dialog_look.h"

namespace sk {

constexpr UINT kExitWalkStillRunning = 3;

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
    // the process ends here, before the dialog goes, and says so in its exit code.
    if (g_bScanning)
      ::ExitProcess(kExitWalkStillRunning);
  }
  return FALSE;
}

} // namespace sk

namespace {
sk::CMainApp theApp;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  theApp.InitInstance();
  return 0;
}
