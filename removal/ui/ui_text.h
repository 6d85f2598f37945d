// The language of the removal tool's windows and their texts: Chinese when the user's
// interface language is any Chinese, English otherwise. Each language has its dialog
// templates and string table in the resources; the code asks for them by ID, in that
// language, the same way on every Windows from XP on.
#pragma once

#include <windows.h>

#include <string>

namespace sk::ui {

// MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED) or MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US).
LANGID WindowLanguage();
bool WindowIsChinese();
// A string of the string table in the windows' language (the Chinese one where that
// language lacks it); empty when there is none.
std::wstring LoadText(UINT nId);
// Runs the dialog of template nId in the windows' language modally.
INT_PTR DialogBoxInLanguage(UINT nId, HWND hOwner, DLGPROC pfnProc, LPARAM lParam);

} // namespace sk::ui
