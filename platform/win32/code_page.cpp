#include "platform/win32/code_page.h"

#include <climits>

namespace pf {

namespace {

// The system's calls take int lengths.
bool Fits(std::size_t length) { return length <= static_cast<std::size_t>(INT_MAX) / 4; }

} // namespace

std::wstring ToWide(UINT codePage, std::string_view text) {
  if (text.empty() || !Fits(text.size()))
    return {};
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
  if (n <= 0)
    return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  const int got = ::MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), n);
  wide.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return wide;
}

void FromWide(UINT codePage, std::wstring_view text, std::string& out) {
  if (text.empty() || !Fits(text.size())) {
    out.clear();
    return;
  }
  const int size = static_cast<int>(text.size());
  // A UTF-16 unit takes at most three bytes of UTF-8: one call does it. Other code pages are
  // measured first.
  int n = codePage == CP_UTF8 ? size * 3
                              : ::WideCharToMultiByte(codePage, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) {
    out.clear();
    return;
  }
  out.resize(static_cast<std::size_t>(n));
  n = ::WideCharToMultiByte(codePage, 0, text.data(), size, out.data(), n, nullptr, nullptr);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string FromWide(UINT codePage, std::wstring_view text) {
  std::string out;
  FromWide(codePage, text, out);
  return out;
}

bool FromWideExact(UINT codePage, std::wstring_view text, std::string& out) {
  out.clear();
  if (text.empty())
    return true;
  if (!Fits(text.size()))
    return false;
  const int size = static_cast<int>(text.size());
  // UTF-8 has a form for every character; there the system takes neither flag nor default.
  const bool bUtf8 = codePage == CP_UTF8;
  const DWORD flags = bUtf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL lossy = FALSE;
  const int n =
      ::WideCharToMultiByte(codePage, flags, text.data(), size, nullptr, 0, nullptr, bUtf8 ? nullptr : &lossy);
  if (n <= 0 || lossy)
    return false;
  out.assign(static_cast<std::size_t>(n), '\0');
  lossy = FALSE;
  if (::WideCharToMultiByte(codePage, flags, text.data(), size, out.data(), n, nullptr, bUtf8 ? nullptr : &lossy) !=
          n ||
      lossy) {
    out.clear();
    return false;
  }
  return true;
}

} // namespace pf
