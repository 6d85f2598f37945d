// The system's folder browser, run modally: CFolderBrowser holds its parameters and returns
// the chosen folder; CFolderPicker offers a preset text as the initial selection and status
// line, and shows the path of each folder the user selects.
#pragma once

#include <windows.h>
// Builds on <windows.h>.
#include <shlobj.h>

#include <memory>
#include <string>

namespace sk::ui {

class CFolderBrowser {
 public:
  CFolderBrowser(HWND hOwner, LPCITEMIDLIST pidlRoot, UINT nTitleId);
  virtual ~CFolderBrowser();
  CFolderBrowser(const CFolderBrowser&) = delete;
  CFolderBrowser& operator=(const CFolderBrowser&) = delete;

  virtual void OnInitialized() {}
  virtual void OnSelChanged(LPCITEMIDLIST /*pidl*/) {}

  // Ignored while a browser runs.
  void SetOwner(HWND hOwner);
  void SetRoot(LPCITEMIDLIST pidlRoot);
  void SetFlags(UINT nFlags);
  void SetTitleW(const wchar_t* titleW);

  // True when the user confirmed a folder that has a file-system path.
  bool Browse();
  // The chosen folder, in the ANSI code page.
  const std::string& GetPath() const { return m_strPath; }

  // Messages to the running browser; nothing when none runs.
  void SetSelectionW(const wchar_t* pathW);
  void SetStatusTextW(const wchar_t* textW);

  HWND BrowserWindow() const { return m_hWnd; }

 private:
  static int CALLBACK BrowseCallback(HWND hWnd, UINT message, LPARAM lParam, LPARAM data);

  std::unique_ptr<wchar_t[]> m_pszTitle;
  BROWSEINFOW m_bi{};
  wchar_t m_szDisplayName[MAX_PATH] = {};
  std::string m_strPath;
  HWND m_hWnd = nullptr;
};

class CFolderPicker : public CFolderBrowser {
 public:
  CFolderPicker(HWND hOwner, UINT nTitleId) : CFolderBrowser(hOwner, nullptr, nTitleId) {}
  ~CFolderPicker() override = default;

  void SetPresetW(const wchar_t* textW) { m_strPreset = textW ? textW : L""; }

  void OnInitialized() override;
  void OnSelChanged(LPCITEMIDLIST pidl) override;

 private:
  std::wstring m_strPreset;
};

} // namespace sk::ui
