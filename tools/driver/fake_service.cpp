// Stands in for the immunization service program in the tool's tests: appends its own
// path and command line, in UTF-8, to the file that SK_FAKE_SERVICE_LOG names, then ends.
// With SK_FAKE_SERVICE_FAIL set it says so on its standard output and ends with code 1, as
// a failed installation does.
#include <windows.h>

#include <cstdio>
#include <string>

static std::string Utf8(const std::wstring& text) {
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), length, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

int wmain() {
  wchar_t logPath[MAX_PATH] = {};
  if (!::GetEnvironmentVariableW(L"SK_FAKE_SERVICE_LOG", logPath, MAX_PATH))
    return 1;
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::FILE* log = ::_wfopen(logPath, L"ab");
  if (!log)
    return 1;
  const std::string line = Utf8(self) + "|" + Utf8(::GetCommandLineW()) + "\n";
  std::fwrite(line.data(), 1, line.size(), log);
  std::fclose(log);
  wchar_t fail[8] = {};
  if (::GetEnvironmentVariableW(L"SK_FAKE_SERVICE_FAIL", fail, 8)) {
    std::printf("PelmoraSvc: the service could not be installed (staged)\n");
    std::fflush(stdout);
    return 1;
  }
  return 0;
}
