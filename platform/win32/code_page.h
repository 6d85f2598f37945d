// Conversions between UTF-16 and the 8-bit code pages (CP_ACP for the window's paths, CP_UTF8
// for the console's): the one place that calls MultiByteToWideChar and WideCharToMultiByte.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace pf {

// `text` in `codePage` as UTF-16; bytes the code page does not define become U+FFFD. Empty
// for empty text or when the system refuses the code page.
std::wstring ToWide(UINT codePage, std::string_view text);

// `text` in `codePage`; a character the code page lacks becomes its default character. The
// second form reuses the storage of `out` (the listing converts every name it reads).
std::string FromWide(UINT codePage, std::wstring_view text);
void FromWide(UINT codePage, std::wstring_view text, std::string& out);

// `text` in `codePage` only when every character has a form of its own there: false (and
// `out` empty) where the system would put a look-alike ("À" as "A") or the default character,
// which would name another file.
bool FromWideExact(UINT codePage, std::wstring_view text, std::string& out);

} // namespace pf
