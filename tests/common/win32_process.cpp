#include "tests/common/win32_process.h"

#include <vector>

#include "platform/win32/scoped.h"

namespace sk::test {

std::wstring ProgramFolderW() {
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, n);
  folder.resize(folder.rfind(L'\\') + 1);
  return folder;
}

int RunPipedW(const std::wstring& commandLine, const std::string& input, std::string& out, DWORD timeoutMs) {
  out.clear();
  SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &sa, 0))
    return -1;
  pf::ScopedHandle reader(readEnd), writer(writeEnd);
  ::SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
  HANDLE inRead = nullptr, inWrite = nullptr;
  if (!::CreatePipe(&inRead, &inWrite, &sa, 0))
    return -1;
  pf::ScopedHandle inReader(inRead), inWriter(inWrite);
  ::SetHandleInformation(inWriter.get(), HANDLE_FLAG_INHERIT, 0);
  pf::ScopedFile nul(
      ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inReader.get();
  si.hStdOutput = writer.get();
  si.hStdError = nul.get();
  PROCESS_INFORMATION pi = {};
  std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back(L'\0');
  if (!::CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    return -1;
  pf::ScopedHandle process(pi.hProcess), thread(pi.hThread);
  // Only the child keeps the ends it uses, so the output ends when it does.
  writer.reset();
  inReader.reset();
  DWORD written = 0;
  if (!input.empty())
    ::WriteFile(inWriter.get(), input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  inWriter.reset();
  char chunk[4096];
  DWORD got = 0;
  while (::ReadFile(reader.get(), chunk, sizeof(chunk), &got, nullptr) && got > 0)
    out.append(chunk, got);
  if (::WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0) {
    ::TerminateProcess(process.get(), 99);
    return -1;
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  return static_cast<int>(code);
}

} // namespace sk::test
