#include <windows.h>

#include <string>

#include "cli/file_list.h"
#include "cli/text_codec.h"
#include "platform/win32/code_page.h"
#include "platform/win32/scoped.h"

namespace sk::cli {

namespace {

std::wstring WideName(const std::string& utf8) { return pf::ToWide(CP_UTF8, utf8); }

// Sequential reads to the end; a pipe whose writer closed ends the list.
bool ReadAll(HANDLE handle, std::string& bytes, std::string& error) {
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(handle, buffer, sizeof(buffer), &got, nullptr)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF)
        return true;
      error = "cannot read the file list: " + SystemErrorText(static_cast<int32_t>(code));
      return false;
    }
    if (got == 0)
      return true;
    if (got > kMaxFileListBytes - bytes.size()) {
      bytes.clear();
      error = FileListTooLong();
      return false;
    }
    bytes.append(buffer, got);
  }
}

} // namespace

bool ReadFileList(const std::string& nameUtf8, std::string& bytes, std::string& error) {
  if (nameUtf8 == "-")
    return ReadAll(::GetStdHandle(STD_INPUT_HANDLE), bytes, error);
  const std::wstring name = WideName(nameUtf8);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = "the file list is a folder, not a file";
    return false;
  }
  pf::ScopedFile file(::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
  const DWORD openError = file ? ERROR_SUCCESS : ::GetLastError();
  if (!file) {
    error = "cannot open the file list: " + SystemErrorText(static_cast<int32_t>(openError));
    return false;
  }
  return ReadAll(file.get(), bytes, error);
}

} // namespace sk::cli
