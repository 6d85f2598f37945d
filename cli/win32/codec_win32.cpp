#include <windows.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "cli/text_codec.h"

namespace sk::cli {

namespace {

std::wstring AnsiToWide(const char* textA) {
  int n = ::MultiByteToWideChar(CP_ACP, 0, textA, -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, textA, -1, wide.data(), n);
  wide.resize(static_cast<std::size_t>(n - 1));
  return wide;
}

std::string WideToUtf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring Utf8ToWide(const std::string& text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

void Write(DWORD which, FILE* stream, const std::string& text) {
  HANDLE h = ::GetStdHandle(which);
  DWORD mode = 0;
  if (h != INVALID_HANDLE_VALUE && h && ::GetConsoleMode(h, &mode)) {
    std::fflush(stream);
    std::wstring wide = Utf8ToWide(text);
    DWORD written = 0;
    ::WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

std::string PathToUtf8(const char* pathA) { return WideToUtf8(AnsiToWide(pathA)); }

std::string ArgumentToPath(const char* argument) { return argument; }

void WriteOut(const std::string& text) { Write(STD_OUTPUT_HANDLE, stdout, text); }
void WriteErr(const std::string& text) {
  Write(STD_ERROR_HANDLE, stderr, text);
  std::fflush(stderr);
}
bool IsTerminal(int fd) {
  // A console, not merely a character device (NUL is one too).
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode);
}

}  // namespace sk::cli
