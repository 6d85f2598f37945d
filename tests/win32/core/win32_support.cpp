#include "tests/win32/core/win32_support.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace sk::test {

std::string ProgramFolder() {
  char path[MAX_PATH];
  DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, n);
  return folder.substr(0, folder.rfind('\\') + 1);
}

namespace {

// The exit code of a process this suite started, or -1 when it has not ended in time
// (it is then ended).
int WaitForExitCode(HANDLE process, DWORD timeoutMs) {
  if (::WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0) {
    ::TerminateProcess(process, 99);
    return -1;
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process, &code);
  return static_cast<int>(code);
}

} // namespace

int RunAndWait(const std::string& commandLine, DWORD timeoutMs) {
  STARTUPINFOA si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return -1;
  pf::ScopedHandle process(pi.hProcess), thread(pi.hThread);
  return WaitForExitCode(process.get(), timeoutMs);
}

int RunCapture(const std::string& commandLine, std::string& out, DWORD timeoutMs) {
  SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &sa, 0))
    return -1;
  pf::ScopedHandle reader(readEnd), writer(writeEnd);
  ::SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si = {};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writer.get();
  si.hStdError = writer.get();
  si.hStdInput = nullptr;
  PROCESS_INFORMATION pi = {};
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    return -1;
  pf::ScopedHandle process(pi.hProcess), thread(pi.hThread);
  writer.reset();
  out.clear();
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(reader.get(), buffer, sizeof(buffer), &got, nullptr) && got > 0)
    out.append(buffer, got);
  return WaitForExitCode(process.get(), timeoutMs);
}

CFileHolder::CFileHolder(const std::string& path, bool bShareRead) {
  static std::atomic<int> counter{0};
  m_name = "sk-holder-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++);
  m_ready.reset(::CreateEventA(nullptr, TRUE, FALSE, (m_name + "-ready").c_str()));
  m_exit.reset(::CreateEventA(nullptr, TRUE, FALSE, (m_name + "-exit").c_str()));
  std::string line =
      "\"" + ProgramFolder() + "sk-test-holder.exe\" \"" + path + "\" " + (bShareRead ? "read" : "none") + " " + m_name;
  STARTUPINFOA si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back('\0');
  if (!::CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return;
  m_process.reset(pi.hProcess);
  ::CloseHandle(pi.hThread);
  HANDLE waits[2] = {m_ready.get(), m_process.get()};
  m_bHolding = ::WaitForMultipleObjects(2, waits, FALSE, 20000) == WAIT_OBJECT_0;
}

void CFileHolder::Release() {
  if (!m_process)
    return;
  ::SetEvent(m_exit.get());
  if (::WaitForSingleObject(m_process.get(), 20000) != WAIT_OBJECT_0)
    ::TerminateProcess(m_process.get(), 1);
  m_process.reset();
  m_bHolding = false;
}

CFileHolder::~CFileHolder() { Release(); }

std::string RestartList() {
  pf::ScopedKey key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_QUERY_VALUE,
                      key.put()) != ERROR_SUCCESS)
    return std::string();
  DWORD cb = 0;
  if (::RegQueryValueExW(key.get(), L"PendingFileRenameOperations", nullptr, nullptr, nullptr, &cb) != ERROR_SUCCESS)
    return std::string();
  std::vector<wchar_t> data(cb / sizeof(wchar_t) + 1);
  if (::RegQueryValueExW(key.get(), L"PendingFileRenameOperations", nullptr, nullptr,
                         reinterpret_cast<BYTE*>(data.data()), &cb) != ERROR_SUCCESS)
    return std::string();
  std::wstring list(data.data(), cb / sizeof(wchar_t));
  for (wchar_t& c : list)
    c = c == L'\0' ? L'\n' : c;
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, list.data(), static_cast<int>(list.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, list.data(), static_cast<int>(list.size()), out.data(), n, nullptr, nullptr);
  return out;
}

bool RestartListNamesInside(const std::string& folder) {
  auto upper = [](std::string text) {
    for (char& c : text)
      c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return text;
  };
  // Both forms of the folder: as given, and the UTF-8 form of an ANSI path.
  std::string utf8 = folder;
  if (!pf::PathsAreUtf8()) {
    const int n = ::MultiByteToWideChar(CP_ACP, 0, folder.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, folder.c_str(), -1, wide.data(), n);
    const int m = ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    utf8.assign(static_cast<std::size_t>(m > 0 ? m : 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, utf8.data(), m, nullptr, nullptr);
    utf8.resize(std::strlen(utf8.c_str()));
  }
  return upper(RestartList()).find(upper(utf8)) != std::string::npos;
}

bool RunRestartActions() {
  char system[MAX_PATH];
  UINT n = ::GetSystemDirectoryA(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH)
    return false;
  return RunAndWait("\"" + std::string(system) + "\\wineboot.exe\" -r") == 0;
}

namespace {

std::wstring ExactPath(const std::string& path) {
  const UINT cp = pf::PathsAreUtf8() ? CP_UTF8 : CP_ACP;
  const int n = ::MultiByteToWideChar(cp, 0, path.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
  if (n > 1)
    ::MultiByteToWideChar(cp, 0, path.c_str(), -1, out.data(), n);
  return L"\\\\?\\" + out;
}

// The Linux path of a Windows path (Wine's own export), or empty.
std::string UnixPath(const std::string& path) {
  using Pfn = char*(CDECL*)(LPCWSTR);
  const auto pfn = reinterpret_cast<Pfn>(
      reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  char* unix = pfn ? pfn(ExactPath(path).c_str()) : nullptr;
  if (!unix)
    return std::string();
  std::string out = unix;
  ::HeapFree(::GetProcessHeap(), 0, unix);
  return out;
}

// Starts a Linux program through Wine (whose process handle cannot always be waited on)
// and waits until `done` holds, at most ten seconds.
template <typename Done> bool RunLinuxUntil(const std::string& commandLine, Done done) {
  STARTUPINFOA si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  // Wine reports a Linux program started without handing its handles back: what it leaves
  // in their place can be any value, a live handle of this process among them. Only handles
  // that are this process and thread are ever closed.
  pf::ScopedHandle process, thread;
  if (pi.dwProcessId != 0 && ::GetProcessId(pi.hProcess) == pi.dwProcessId)
    process = pf::ScopedHandle(pi.hProcess);
  if (pi.dwThreadId != 0 && ::GetThreadId(pi.hThread) == pi.dwThreadId)
    thread = pf::ScopedHandle(pi.hThread);
  for (int i = 0; i < 200 && !done(); ++i)
    ::Sleep(50);
  return done();
}

} // namespace

CLinuxSelfLink::CLinuxSelfLink(const std::string& folder, const std::string& name) : m_link(folder + "\\" + name) {
  const std::string unixFolder = UnixPath(folder);
  if (unixFolder.empty())
    return;
  m_unixLink = unixFolder + "/" + name;
  m_bValid = RunLinuxUntil("Z:\\bin\\ln -s \"" + unixFolder + "\" \"" + m_unixLink + "\"", [&] {
    const DWORD attributes = ::GetFileAttributesW(ExactPath(m_link).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  });
}

CLinuxSelfLink::~CLinuxSelfLink() {
  if (m_unixLink.empty())
    return;
  RunLinuxUntil("Z:\\bin\\rm -f \"" + m_unixLink + "\"",
                [&] { return ::GetFileAttributesW(ExactPath(m_link).c_str()) == INVALID_FILE_ATTRIBUTES; });
}

} // namespace sk::test
