#ifdef __linux__
#include <sched.h>
#endif
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "cli/text_codec.h"

namespace sk::cli {

std::size_t Utf8Length(const unsigned char* p, std::size_t left) {
  if (left == 0)
    return 0;
  const unsigned char c = p[0];
  std::size_t n;
  uint32_t min;
  if (c < 0x80)
    return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (left < n)
    return 0;
  uint32_t cp = c & (0xFF >> (n + 1));
  for (std::size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80)
      return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

std::string Utf16ToUtf8(const char16_t* text) {
  std::string out;
  for (const char16_t* p = text; *p; ++p) {
    uint32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

bool IsBidiControl(uint32_t cp) {
  return cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

} // namespace

namespace {
// Whether the bytes after a backslash are those of an escape Printable writes: "x" and two
// hexadecimal digits, or "u" and four.
bool ReadsAsEscape(const unsigned char* p, std::size_t left) {
  const std::size_t digits = left > 0 && p[0] == 'x' ? 2 : left > 0 && p[0] == 'u' ? 4 : 0;
  if (digits == 0 || left < 1 + digits)
    return false;
  for (std::size_t k = 1; k <= digits; ++k) {
    const unsigned char c = p[k];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
      return false;
  }
  return true;
}
} // namespace

std::string Printable(const std::string& utf8) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  for (std::size_t i = 0, n = utf8.size(); i < n;) {
    const std::size_t len = Utf8Length(p + i, n - i);
    // A backslash that would read as the start of an escape is one itself: no name prints
    // as another (Windows separators, followed by anything else, stay as they are).
    const bool bEscapeLike = p[i] == '\\' && ReadsAsEscape(p + i + 1, n - i - 1);
    if (len == 0 || (len == 1 && (p[i] < 0x20 || p[i] == 0x7F)) || bEscapeLike) {
      out += "\\x";
      out += kHex[p[i] >> 4];
      out += kHex[p[i] & 15];
      ++i;
      continue;
    }
    uint32_t cp = len == 1 ? p[i] : (p[i] & (0xFF >> (len + 1)));
    for (std::size_t k = 1; k < len; ++k)
      cp = (cp << 6) | (p[i + k] & 0x3F);
    if ((cp >= 0x80 && cp <= 0x9F) || IsBidiControl(cp)) {
      char escape[8];
      std::snprintf(escape, sizeof(escape), "\\u%04X", static_cast<unsigned>(cp));
      out += escape;
    } else {
      out.append(utf8, i, len);
    }
    i += len;
  }
  return out;
}

bool LocaleIsChinese() {
  // The first of these that is set and not empty decides, as for any program's messages.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value)
      return value[0] == 'z' && value[1] == 'h';
  }
  return UserInterfaceIsChinese();
}

unsigned OnlineCores() {
#ifdef __linux__
  // The cores this process may run on (taskset, a container's share), not all the machine's.
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0)
      return static_cast<unsigned>(n);
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

} // namespace sk::cli
