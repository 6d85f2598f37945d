// The removal tool's window under the test driver: a copy of sweepkit.exe in a folder of
// its own (no service program beside it unless a test puts one there), started, found by
// its title, and ended by the fixture.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "removal/res/resource.h"
#include "tools/driver/driver.h"

namespace sk::e2e {

inline constexpr wchar_t kMainTitle[] = L"澜汐蠕虫勒索病毒专杀免疫工具";
inline constexpr wchar_t kMainTitleEn[] = L"Lanxi Worm Ransomware Removal and Immunization Tool";
inline constexpr wchar_t kAllDrives[] = L"所有本机硬盘驱动器";
inline constexpr wchar_t kAppTitle[] = L"sweepkit";
inline constexpr wchar_t kDialogClass[] = L"#32770";

// Bounds of the waits: generous, because a loaded machine runs Wine slowly.
inline constexpr DWORD kStartMs = 60000;
inline constexpr DWORD kWalkMs = 120000;
inline constexpr DWORD kBoxMs = 20000;

class CTool {
 public:
  ~CTool();
  bool Start(const std::wstring& exe, const std::wstring& folder = L"");
  // Started with an English locale: Wine takes the user's interface language from it.
  bool StartInEnglish(const std::wstring& exe);
  HWND Dialog() const { return m_hDlg; }
  HWND Item(int nId) const { return ::GetDlgItem(m_hDlg, nId); }
  DWORD Pid() const { return m_app.Pid(); }
  driver::CApp& App() { return m_app; }

  int Counter(int nId) const;
  std::wstring Status() const { return driver::ItemText(m_hDlg, IDC_STATUS); }
  std::vector<driver::ResultRow> Rows() const { return driver::ReadResultRows(Item(IDC_RESULTS)); }
  std::vector<std::wstring> Processes() const { return driver::ListBoxItems(Item(IDC_PROCESSES)); }
  bool SetPath(const std::wstring& path) { return driver::SetItemText(m_hDlg, IDC_PATH, path); }
  bool Click(int nId) { return driver::Click(m_hDlg, nId); }

  // A message box of the tool (any caption when caption is null), waited for.
  HWND WaitForBox(const wchar_t* caption, DWORD timeoutMs = kBoxMs) const;
  std::vector<HWND> Boxes() const;
  // Waits for the closing message of a walk, checks its text and dismisses it.
  ::testing::AssertionResult FinishWalk(const wchar_t* expectedText = L"查杀完毕！");
  // Ends the tool through the Escape key and waits for it.
  bool Close();

 private:
  driver::CApp m_app;
  HWND m_hDlg = nullptr;
};

// Folders and programs shared by the suite.
struct SuitePaths {
  std::wstring bin;         // the test program's folder: the built programs
  std::wstring work;        // a fresh folder for this run, under the temp folder
  std::wstring appFolder;   // sweepkit.exe alone
  std::wstring tool;        // appFolder + sweepkit.exe
  std::wstring screenshots; // the build tree's screenshots folder
};
const SuitePaths& Paths();

// Makes a fresh folder under the run's work folder.
std::wstring NewFolder(const std::wstring& name);
// Writes the files of a tree (relative '/' paths) under a folder.
bool WriteSamples(const std::wstring& root, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files);
bool SaveScreenshot(HWND hWnd, const std::wstring& name);
bool IsFolder(const std::wstring& path);
bool Exists(const std::wstring& path);

} // namespace sk::e2e
