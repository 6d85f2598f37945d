#include "tests/win32/system/system_test_util.h"

#include <psapi.h>

#include <algorithm>

namespace sk::systest {

std::string UniqueToken(const char* prefix) {
  static LONG s_nNext = 0;
  return std::string(prefix) + std::to_string(::GetCurrentProcessId()) + "x" +
         std::to_string(::InterlockedIncrement(&s_nNext));
}

std::string ProgramFolder() {
  char sz[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, sz, MAX_PATH);
  std::string s(sz);
  return s.substr(0, s.find_last_of('\\') + 1);
}

bool PlaceDummy(const std::string& path, bool bInfected) {
  for (std::size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1))
    ::CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
  const std::string source = ProgramFolder() + (bInfected ? "sk-dummy.exe" : "sk-dummy-clean.exe");
  return ::CopyFileA(source.c_str(), path.c_str(), FALSE) != FALSE;
}

CDummyProcess::CDummyProcess(const std::string& path) {
  std::string commandLine = "\"" + path + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessA(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started))
    return;
  m_process.reset(started.hProcess);
  pf::ScopedHandle thread(started.hThread);
  m_dwId = started.dwProcessId;
  // The image's modules are listed once the loader has run.
  for (int i = 0; i < 100; ++i) {
    HMODULE first = nullptr;
    DWORD cb = 0;
    if (::K32EnumProcessModules(started.hProcess, &first, sizeof(first), &cb) && cb >= sizeof(first))
      break;
    ::Sleep(20);
  }
}

CDummyProcess::~CDummyProcess() {
  if (Running()) {
    ::TerminateProcess(m_process.get(), 99);
    ::WaitForSingleObject(m_process.get(), 5000);
  }
}

bool CDummyProcess::Running() const {
  return m_process.valid() && ::WaitForSingleObject(m_process.get(), 0) == WAIT_TIMEOUT;
}

DWORD CDummyProcess::WaitExitCode(DWORD timeoutMs) const {
  if (!m_process.valid())
    return STILL_ACTIVE;
  ::WaitForSingleObject(m_process.get(), timeoutMs);
  DWORD code = STILL_ACTIVE;
  ::GetExitCodeProcess(m_process.get(), &code);
  return code;
}

std::size_t CRecordingProcessList::Count(const std::string& text) const {
  return static_cast<std::size_t>(std::count(entries.begin(), entries.end(), text));
}

HMODULE CRecordingCalls::Load(const char* nameA) {
  for (const auto& name : refuseLoad)
    if (::lstrcmpiA(name.c_str(), nameA) == 0)
      return nullptr;
  HMODULE module = RealSystemCalls().Load(nameA);
  if (module) {
    ++nLoads;
    loaded.emplace_back(nameA);
  }
  return module;
}

void CRecordingCalls::Free(HMODULE module) {
  ++nFrees;
  RealSystemCalls().Free(module);
}

FARPROC CRecordingCalls::Resolve(HMODULE module, const char* nameA) {
  auto it = replacements.find(nameA);
  if (it != replacements.end())
    return it->second;
  return RealSystemCalls().Resolve(module, nameA);
}

void CRecordingCalls::Wait(DWORD ms) {
  waits.push_back(ms);
  RealSystemCalls().Wait(ms);
}

bool CRecordingCalls::StartProgram(const char* pathA) {
  // Recorded only: the system's shell is never started for real by a test.
  started.emplace_back(pathA);
  return true;
}

CStagedValues::~CStagedValues() {
  for (const CValue& v : m_values) {
    pf::ScopedKey key;
    if (::RegOpenKeyExA(v.root, v.subKey.c_str(), 0, KEY_SET_VALUE | v.samView, key.put()) == ERROR_SUCCESS)
      ::RegDeleteValueA(key.get(), v.name.c_str());
  }
}

bool CStagedValues::Set(HKEY root, const std::string& subKey, const std::string& name, const std::string& data,
                        DWORD type, REGSAM samView) {
  pf::ScopedKey key;
  if (::RegCreateKeyExA(root, subKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE | samView, nullptr, key.put(), nullptr) !=
      ERROR_SUCCESS)
    return false;
  m_values.push_back({root, subKey, name, samView});
  return ::RegSetValueExA(key.get(), name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>(data.size() + 1)) == ERROR_SUCCESS;
}

bool CStagedValues::Exists(HKEY root, const std::string& subKey, const std::string& name, REGSAM samView) {
  pf::ScopedKey key;
  if (::RegOpenKeyExA(root, subKey.c_str(), 0, KEY_QUERY_VALUE | samView, key.put()) != ERROR_SUCCESS)
    return false;
  return ::RegQueryValueExA(key.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

bool CStagedValues::Deleted(size_t i) const {
  return i < m_values.size() && !Exists(m_values[i].root, m_values[i].subKey, m_values[i].name, m_values[i].samView);
}

std::string MemoryCheckTextA() {
  char buffer[64] = {};
  ::WideCharToMultiByte(CP_ACP, 0, L"检测内存", -1, buffer, sizeof(buffer), nullptr, nullptr);
  return buffer;
}

int RunReg(const std::string& arguments) {
  char system[MAX_PATH] = {};
  const UINT n = ::GetSystemDirectoryA(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH)
    return -1;
  std::string line = "\"" + std::string(system) + "\\reg.exe\" " + arguments;
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    return -1;
  pf::ScopedHandle process(pi.hProcess), thread(pi.hThread);
  if (::WaitForSingleObject(process.get(), 60000) != WAIT_OBJECT_0)
    return -1;
  DWORD code = 0;
  return ::GetExitCodeProcess(process.get(), &code) ? static_cast<int>(code) : -1;
}

std::string UpperA(std::string text) {
  ::CharUpperBuffA(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

} // namespace sk::systest
