// The Win32 test driver: starts the removal tool, finds its windows, reads and sets
// control texts, clicks by control ID, reads list-view rows from the other process,
// answers message boxes and takes screenshots. Every wait is bounded.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/scoped.h"

namespace sk::driver {

// The folder of the running program, with its closing backslash.
std::wstring ProgramFolderW();
std::wstring FromUtf8(const std::string& text);
std::string ToUtf8(const std::wstring& text);
std::string ToAnsi(const std::wstring& text);

// Polls until the condition holds or the time is up; true when it held.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs, DWORD pollMs = 20);

// A program started by the driver; ended when the object goes, if it still runs.
class CApp {
 public:
  CApp() = default;
  ~CApp();
  CApp(const CApp&) = delete;
  CApp& operator=(const CApp&) = delete;

  bool Start(const std::wstring& exe, const std::wstring& arguments = L"", const std::wstring& folder = L"");
  // Takes over a program that something else started.
  bool Attach(DWORD pid);
  DWORD Pid() const { return m_dwPid; }
  HANDLE Process() const { return m_process.get(); }
  bool Running() const;
  // True when it ended within the time; its exit code in *pExitCode.
  bool WaitExit(DWORD timeoutMs, DWORD* pExitCode = nullptr);
  void Kill();

 private:
  pf::ScopedHandle m_process;
  DWORD m_dwPid = 0;
};

// Visible top-level windows of a process (any process when pid is 0), optionally of one
// class and caption.
std::vector<HWND> TopWindows(DWORD pid, const wchar_t* className = nullptr, const wchar_t* title = nullptr);
HWND WaitForWindow(DWORD pid, const wchar_t* className, const wchar_t* title, DWORD timeoutMs);

std::wstring Text(HWND hWnd);
std::wstring ItemText(HWND hDlg, int nId);
bool SetItemText(HWND hDlg, int nId, const std::wstring& text);
std::wstring ClassName(HWND hWnd);
// Posts the click of a button (WM_COMMAND with BN_CLICKED), so a command that opens a
// modal window does not hold the driver.
bool Click(HWND hDlg, int nId);
// Child windows of a dialog in template (and tab) order.
std::vector<HWND> Children(HWND hDlg);

// Memory in another process, for messages whose arguments point at buffers.
class CRemoteMemory {
 public:
  CRemoteMemory(DWORD pid, std::size_t size);
  ~CRemoteMemory();
  CRemoteMemory(const CRemoteMemory&) = delete;
  CRemoteMemory& operator=(const CRemoteMemory&) = delete;
  bool Valid() const { return m_pAddress != nullptr; }
  void* Address() const { return m_pAddress; }
  bool Write(std::size_t offset, const void* data, std::size_t size);
  bool Read(std::size_t offset, void* data, std::size_t size) const;

 private:
  pf::ScopedHandle m_process;
  void* m_pAddress = nullptr;
};

struct ResultRow {
  std::wstring path;
  std::wstring name;
  std::wstring result;
};
int ListViewCount(HWND hList);
std::vector<ResultRow> ReadResultRows(HWND hList);
// A result-list column's header and width (pixels); false when it cannot be read.
bool ListViewColumn(HWND hList, int nColumn, std::wstring& header, int& width);
std::vector<std::wstring> ListBoxItems(HWND hList);
// Sends a message whose lParam is a UTF-16 text, copied into the target process first.
LRESULT SendRemoteTextW(HWND hWnd, UINT message, WPARAM wParam, const std::wstring& text);

// The first static text of a message box that is not its icon.
std::wstring MessageBoxText(HWND hBox);
// Presses one of a message box's buttons (IDOK, IDYES, IDNO...).
bool AnswerMessageBox(HWND hBox, int nButton);

struct CImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;           // top-down rows, three bytes a pixel
  uint32_t Pixel(int x, int y) const; // 0x00RRGGBB
  // Pixels of exactly this colour inside a rectangle given in image coordinates.
  int CountColour(const RECT& area, COLORREF colour) const;
};
// The screen under a window (frame included), as drawn now.
bool Capture(HWND hWnd, CImage& image);
bool SavePng(const CImage& image, const std::wstring& path);

} // namespace sk::driver
