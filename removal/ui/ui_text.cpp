#include "removal/ui/ui_text.h"

namespace sk::ui {

namespace {

constexpr LANGID kChinese = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
constexpr LANGID kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// A resource of exactly this language: the loader's own choice follows the thread's
// language on some systems and the user's on others.
const void* FindInLanguage(LPCWSTR type, LPCWSTR name, LANGID language, DWORD& size) {
  const HMODULE module = ::GetModuleHandleW(nullptr);
  const HRSRC found = ::FindResourceExW(module, type, name, language);
  if (!found)
    return nullptr;
  const HGLOBAL loaded = ::LoadResource(module, found);
  size = ::SizeofResource(module, found);
  return loaded ? ::LockResource(loaded) : nullptr;
}

// A string table block holds 16 strings, each a length in UTF-16 units and its text.
bool TextOfBlock(UINT nId, LANGID language, std::wstring& text) {
  DWORD size = 0;
  const auto* p = static_cast<const WCHAR*>(
      FindInLanguage(reinterpret_cast<LPCWSTR>(RT_STRING), MAKEINTRESOURCEW(nId / 16 + 1), language, size));
  if (!p)
    return false;
  const WCHAR* end = p + size / sizeof(WCHAR);
  for (UINT i = 0; i < nId % 16; ++i) {
    if (p >= end)
      return false;
    p += 1 + *p;
  }
  if (p >= end || *p == 0 || static_cast<std::size_t>(end - p - 1) < *p)
    return false;
  text.assign(p + 1, *p);
  return true;
}

} // namespace

LANGID WindowLanguage() { return PRIMARYLANGID(::GetUserDefaultUILanguage()) == LANG_CHINESE ? kChinese : kEnglish; }

bool WindowIsChinese() { return WindowLanguage() == kChinese; }

std::wstring LoadText(UINT nId) {
  std::wstring text;
  if (!TextOfBlock(nId, WindowLanguage(), text))
    TextOfBlock(nId, kChinese, text);
  return text;
}

INT_PTR DialogBoxInLanguage(UINT nId, HWND hOwner, DLGPROC pfnProc, LPARAM lParam) {
  DWORD size = 0;
  const void* pTemplate =
      FindInLanguage(reinterpret_cast<LPCWSTR>(RT_DIALOG), MAKEINTRESOURCEW(nId), WindowLanguage(), size);
  if (!pTemplate)
    pTemplate = FindInLanguage(reinterpret_cast<LPCWSTR>(RT_DIALOG), MAKEINTRESOURCEW(nId), kChinese, size);
  if (!pTemplate)
    return -1;
  return ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), static_cast<LPCDLGTEMPLATEW>(pTemplate), hOwner,
                                   pfnProc, lParam);
}

} // namespace sk::ui
