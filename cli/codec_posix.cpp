#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cli/text_codec.h"

namespace sk::cli {

namespace {

// Length of the well-formed UTF-8 sequence at p, or 0.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t left) {
  unsigned char c = p[0];
  std::size_t n;
  uint32_t min;
  if (c < 0x80) return 1;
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
  if (left < n) return 0;
  uint32_t cp = c & (0xFF >> (n + 1));
  for (std::size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

void WriteAll(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

std::string PathToUtf8(const char* pathA) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(pathA);
  std::size_t left = std::strlen(pathA);
  while (left > 0) {
    std::size_t n = Utf8SequenceLength(p, left);
    if (n == 1 && *p == '\\') {
      out += "\\\\";  // so that an escaped byte and a name's own backslash never read alike
    } else if (n == 0) {
      char escape[5];
      std::snprintf(escape, sizeof(escape), "\\x%02X", *p);
      out += escape;
      n = 1;
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
    }
    p += n;
    left -= n;
  }
  return out;
}

std::string ArgumentToPath(const char* argument) { return argument; }

void WriteOut(const std::string& text) { WriteAll(stdout, text); }
void WriteErr(const std::string& text) {
  WriteAll(stderr, text);
  std::fflush(stderr);
}
bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

}  // namespace sk::cli
