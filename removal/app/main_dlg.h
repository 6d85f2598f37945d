// The main window of the removal tool (template 102): the path chooser, the commands, the
// result list with its counters and status line, and the process list. It owns the run
// and shows it: the worker's updates arrive as messages sent to the window's thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "removal/app/result_rows.h"
#include "removal/app/run_events.h"
#include "removal/scan/run_view.h"
#include "removal/scan/scan_run.h"
#include "removal/system/system.h"

namespace sk {

class CMainDlg final : public IRunView, public IResultList, public IProcessListView {
 public:
  CMainDlg();
  ~CMainDlg();
  CMainDlg(const CMainDlg&) = delete;
  CMainDlg& operator=(const CMainDlg&) = delete;

  INT_PTR DoModal();

  // IRunView: called by the worker and by the window's own thread.
  void ShowStatus(const char* pathA) override;
  void ShowCount(ECounter counter, int32_t value) override;
  void DeleteAllRows() override;
  bool ShowResult(const CResult& result) override;
  void ShowClosingMessage(const char16_t* run) override;

  // IResultList: the rows a result becomes (MakeResultRow).
  void InsertRow(int32_t row) override;
  void SetCellA(int32_t row, int column, const char* textA) override;
  void SetCellW(int32_t row, int column, const char16_t* text) override;
  void SetCellPath(int32_t row, int column, const char* pathA) override;
  void SetCellText(int32_t row, int column, ERowText text) override;
  void EnsureVisible(int32_t row) override;
  // For the event log only: the rows come from the results.
  void ShowWorkerEnded(bool bStopped) override;
  void ShowRansomNote(const char* pathA, ENoteAction action, int32_t sysError) override;
  void ShowError(const char* pathA, EEntryError what, int32_t sysError) override;
  void ShowSystemAction(ESystemAction action, const char* whereA, const char* nameA, bool bDone,
                        int32_t sysError) override;

  // IProcessListView
  void ClearProcesses() override;
  void AppendProcess(const char* textA) override;

  // The commands, one per control.
  void OnScan();
  void OnClean();
  void OnStop();
  void OnClearList();
  void OnOK();
  void OnCancel();
  void OnHelp();
  void OnBrowse();
  void OnRefreshProcesses();
  void OnEndProcess();

 private:
  static INT_PTR CALLBACK DialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  BOOL OnInitDialog();
  void OnPaint();

  // Data exchange of m_strPath with the combo box: true reads the control.
  void UpdateData(bool bSaveAndValidate);
  void ResetCounters();
  void RunCommand(int32_t mode);
  void RunServiceCommands();
  // What kept the immunization service from being installed: a row, or the status line.
  void ShowServiceRow(const std::wstring& programW, const char16_t* text);
  void ShowServiceStatus(const std::u16string& text);
  void EndProcessWin9x(const std::string& selectedA, const std::wstring& confirmW);
  void EndProcessNT(const std::string& selectedA, const std::wstring& confirmW);
  int AppMessageBox(const wchar_t* textW, UINT type = MB_OK);
  // Ends the walk before the window goes: stop request, closing message dismissed,
  // bounded wait. After it the view drops what the worker still sends.
  void EndRunBeforeClose();
  void DismissWorkerMessage();

  template <typename Fn> void CallOnWindowThread(Fn&& fn);

  // Controls, bound at initialisation.
  HWND m_hWnd = nullptr;
  HWND m_lbProcesses = nullptr;  // 1017
  HWND m_btnStop = nullptr;      // 1014
  HWND m_stVirusCount = nullptr; // 1008
  HWND m_stCleanCount = nullptr; // 1010
  HWND m_stFileCount = nullptr;  // 1007
  HWND m_stStatus = nullptr;     // 1011
  HWND m_lvResults = nullptr;    // 1006
  HICON m_hIcon = nullptr;

  CRegistryCleaner m_registry;
  CRunEvents m_events; // before the run, whose worker reports to it
  CScanRun m_run;      // m_run.m_strPath is the path exchanged with combo box 1001
  CSystemCleaner m_system;

  DWORD m_dwThreadId = 0;
  std::atomic<bool> m_bWindowGone{false};
  std::atomic<DWORD> m_dwMessageThread{0}; // the thread whose closing message is open
  std::wstring m_strAppTitle;
  std::string m_strMemoryCheckA; // "检测内存" (or its English) in the ANSI code page
  std::wstring m_rowTexts[10];   // the result cell's texts, by ERowText, in the window's language
};

} // namespace sk
