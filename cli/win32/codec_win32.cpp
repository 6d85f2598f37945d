#include <windows.h>
// After windows.h, whose types they use.
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/text_codec.h"
#include "platform/platform.h"
#include "platform/win32/code_page.h"

namespace sk::cli {

namespace {

bool g_bUtf8Paths = false;
bool g_bOutputFailed = false;

using pf::FromWide;
using pf::ToWide;

void Write(DWORD which, FILE* stream, const std::string& text) {
  HANDLE h = ::GetStdHandle(which);
  DWORD mode = 0;
  if (h != INVALID_HANDLE_VALUE && h && ::GetConsoleMode(h, &mode)) {
    std::fflush(stream);
    std::wstring wide = ToWide(CP_UTF8, text);
    DWORD written = 0;
    if (!::WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) &&
        which == STD_OUTPUT_HANDLE)
      g_bOutputFailed = true;
    return;
  }
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() && stream == stdout)
    g_bOutputFailed = true;
}

} // namespace

std::string PathToUtf8(const char* pathA) {
  if (g_bUtf8Paths)
    return pathA;
  return FromWide(CP_UTF8, ToWide(CP_ACP, pathA));
}

std::string TargetPath(const std::string& walkPath) {
  if (!g_bUtf8Paths || walkPath.empty() || walkPath.compare(0, 2, "\\\\") == 0)
    return walkPath;
  const std::wstring wide = ToWide(CP_UTF8, walkPath);
  const DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0)
    return walkPath;
  std::wstring full(n, L'\0');
  const DWORD got = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n)
    return walkPath;
  full.resize(got);
  return FromWide(CP_UTF8, full);
}

std::string AnsiToUtf8(const char* textA) { return FromWide(CP_UTF8, ToWide(CP_ACP, textA)); }

std::string ArgumentToPath(const std::string& utf8) {
  // Windows takes '/' too, but not behind the long-path prefix: one separator throughout.
  std::string path = utf8;
  for (char& c : path)
    if (c == '/')
      c = '\\';
  // "D:" alone means the current folder of D:, which a console started anywhere does not
  // know: the drive is meant.
  if (path.size() == 2 && path[1] == ':')
    path += '\\';
  if (g_bUtf8Paths)
    return path;
  return FromWide(CP_ACP, ToWide(CP_UTF8, path));
}

void EnableWidePaths() {
  pf::UseUtf8WidePaths();
  g_bUtf8Paths = true;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  std::vector<std::string> out;
  int n = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (!wide) {
    for (int i = 1; i < argc; ++i)
      out.push_back(FromWide(CP_UTF8, ToWide(CP_ACP, argv[i])));
    return out;
  }
  for (int i = 1; i < n; ++i)
    out.push_back(FromWide(CP_UTF8, wide[i]));
  ::LocalFree(wide);
  return out;
}

void WriteOut(const std::string& text) { Write(STD_OUTPUT_HANDLE, stdout, text); }
void WriteErr(const std::string& text) {
  Write(STD_ERROR_HANDLE, stderr, text);
  std::fflush(stderr);
}
bool FlushOut() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    g_bOutputFailed = true;
  return !g_bOutputFailed;
}
bool OutputFailed() { return g_bOutputFailed; }
bool IsTerminal(int fd) {
  // A console, not merely a character device (NUL is one too).
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode);
}

std::string SystemErrorText(int32_t code) {
  wchar_t* text = nullptr;
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::wstring wide = n && text ? std::wstring(text, n) : std::wstring();
  if (text)
    ::LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ' || wide.back() == L'.'))
    wide.pop_back();
  return wide.empty() ? "error " + std::to_string(code) : FromWide(CP_UTF8, wide);
}

std::string HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
  if (!::GetComputerNameW(name, &n))
    return {};
  return FromWide(CP_UTF8, std::wstring(name, n));
}

bool UserInterfaceIsChinese() { return PRIMARYLANGID(::GetUserDefaultUILanguage()) == LANG_CHINESE; }

void PrepareWalkProcess() {}
std::size_t KeptFolderLimit(int) { return 1024; }

} // namespace sk::cli
