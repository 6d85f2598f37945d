#include "removal/ui/folder_browser.h"

#include <cwchar>

#include "removal/ui/ui_text.h"

namespace sk::ui {

CFolderBrowser::CFolderBrowser(HWND hOwner, LPCITEMIDLIST pidlRoot, UINT nTitleId) {
  m_bi.hwndOwner = hOwner;
  m_bi.pidlRoot = pidlRoot;
  m_bi.pszDisplayName = m_szDisplayName;
  m_bi.lpfn = &CFolderBrowser::BrowseCallback;
  m_bi.lParam = reinterpret_cast<LPARAM>(this);
  if (nTitleId > 0) {
    const std::wstring title = LoadText(nTitleId);
    if (!title.empty())
      SetTitleW(title.c_str());
  }
}

CFolderBrowser::~CFolderBrowser() = default;

void CFolderBrowser::SetOwner(HWND hOwner) {
  if (!m_hWnd)
    m_bi.hwndOwner = hOwner;
}
void CFolderBrowser::SetRoot(LPCITEMIDLIST pidlRoot) {
  if (!m_hWnd)
    m_bi.pidlRoot = pidlRoot;
}
void CFolderBrowser::SetFlags(UINT nFlags) {
  if (!m_hWnd)
    m_bi.ulFlags = nFlags;
}

void CFolderBrowser::SetTitleW(const wchar_t* titleW) {
  const std::size_t length = std::wcslen(titleW);
  auto buffer = std::make_unique<wchar_t[]>(length + 1);
  std::wmemcpy(buffer.get(), titleW, length + 1);
  m_pszTitle = std::move(buffer);
  m_bi.lpszTitle = m_pszTitle.get();
}

int CALLBACK CFolderBrowser::BrowseCallback(HWND hWnd, UINT message, LPARAM lParam, LPARAM data) {
  auto* self = reinterpret_cast<CFolderBrowser*>(data);
  self->m_hWnd = hWnd;
  if (message == BFFM_INITIALIZED) {
    self->OnInitialized();
  } else if (message == BFFM_SELCHANGED) {
    self->OnSelChanged(reinterpret_cast<LPCITEMIDLIST>(lParam));
  }
  return 0;
}

bool CFolderBrowser::Browse() {
  bool bResult = false;
  LPITEMIDLIST pidl = ::SHBrowseForFolderW(&m_bi);
  if (pidl) {
    m_strPath.clear();
    char pathA[MAX_PATH] = {};
    if (::SHGetPathFromIDListA(pidl, pathA)) {
      m_strPath = pathA;
      bResult = true;
    }
    IMalloc* pMalloc = nullptr;
    if (SUCCEEDED(::SHGetMalloc(&pMalloc)) && pMalloc) {
      pMalloc->Free(pidl);
      pMalloc->Release();
    }
  }
  m_hWnd = nullptr;
  return bResult;
}

void CFolderBrowser::SetSelectionW(const wchar_t* pathW) {
  if (m_hWnd)
    ::SendMessageW(m_hWnd, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(pathW));
}

void CFolderBrowser::SetStatusTextW(const wchar_t* textW) {
  if (m_hWnd)
    ::SendMessageW(m_hWnd, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(textW));
}

void CFolderPicker::OnInitialized() {
  SetSelectionW(m_strPreset.c_str());
  SetStatusTextW(m_strPreset.c_str());
}

void CFolderPicker::OnSelChanged(LPCITEMIDLIST pidl) {
  wchar_t pathW[MAX_PATH] = {};
  if (!pidl || !::SHGetPathFromIDListW(pidl, pathW))
    pathW[0] = L'\0';
  SetStatusTextW(pathW);
}

} // namespace sk::ui
