// Helpers shared by the service suites: unique names, registry reads, waiting with bounds,
// and a recorder of the texts a process writes to the debugger.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/scoped.h"

namespace svctest {

// Unique per process and call, so suites that run side by side never share a name.
inline std::wstring UniqueName(const wchar_t* prefix) {
  static LONG s_nNext = 0;
  return std::wstring(prefix) + std::to_wstring(::GetCurrentProcessId()) + L"_" +
         std::to_wstring(::InterlockedIncrement(&s_nNext)) + L"_" + std::to_wstring(::GetTickCount() % 100000);
}

inline std::wstring ModuleDir() {
  wchar_t sz[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, sz, MAX_PATH);
  std::wstring s(sz);
  return s.substr(0, s.find_last_of(L'\\'));
}

inline bool KeyExists(HKEY root, const std::wstring& path) {
  pf::ScopedKey key;
  return ::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// The value's data as stored, and its type and byte size; false when absent.
inline bool ReadString(HKEY root, const std::wstring& path, const wchar_t* name, std::wstring* text,
                       DWORD* type = nullptr, DWORD* bytes = nullptr) {
  pf::ScopedKey key;
  if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
    return false;
  DWORD t = 0, cb = 0;
  if (::RegQueryValueExW(key.get(), name, nullptr, &t, nullptr, &cb) != ERROR_SUCCESS)
    return false;
  std::vector<wchar_t> buf(cb / sizeof(wchar_t) + 2, 0);
  if (::RegQueryValueExW(key.get(), name, nullptr, &t, reinterpret_cast<BYTE*>(buf.data()), &cb) != ERROR_SUCCESS)
    return false;
  if (type)
    *type = t;
  if (bytes)
    *bytes = cb;
  if (text)
    *text = buf.data();
  return true;
}

template <class F> bool WaitUntil(F condition, DWORD timeoutMs = 20000) {
  const DWORD start = ::GetTickCount();
  while (!condition()) {
    if (::GetTickCount() - start > timeoutMs)
      return condition();
    ::Sleep(20);
  }
  return true;
}

inline bool MutexExists(const wchar_t* name) {
  pf::ScopedHandle h(::OpenMutexW(SYNCHRONIZE, FALSE, name));
  return h.valid();
}

// Runs a command line with its output thrown away and waits for it; the exit code, or -1
// when it did not start or end.
inline long RunAndWait(const std::wstring& commandLine, DWORD timeoutMs = 60000) {
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(0);
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  pf::ScopedFile nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                   OPEN_EXISTING, 0, nullptr));
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = nul.get();
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    return -1;
  pf::ScopedHandle process(pi.hProcess), thread(pi.hThread);
  if (::WaitForSingleObject(pi.hProcess, timeoutMs) != WAIT_OBJECT_0) {
    ::TerminateProcess(pi.hProcess, 99);
    return -1;
  }
  DWORD code = 0;
  ::GetExitCodeProcess(pi.hProcess, &code);
  return static_cast<long>(code);
}

// Records the texts this process writes with OutputDebugString: the debugger channel is an
// exception that a vectored handler sees before anyone else.
class DebugTextRecorder {
 public:
  DebugTextRecorder() {
    ::InitializeCriticalSection(&s_lock);
    s_texts.clear();
    m_handler = ::AddVectoredExceptionHandler(1, &Handler);
  }
  ~DebugTextRecorder() {
    ::RemoveVectoredExceptionHandler(m_handler);
    ::DeleteCriticalSection(&s_lock);
  }
  std::vector<std::wstring> Texts() {
    ::EnterCriticalSection(&s_lock);
    std::vector<std::wstring> copy = s_texts;
    ::LeaveCriticalSection(&s_lock);
    return copy;
  }
  bool Saw(const std::wstring& text) {
    for (const auto& t : Texts())
      if (t == text)
        return true;
    return false;
  }

 private:
  static void Add(std::wstring text) {
    ::EnterCriticalSection(&s_lock);
    // The wide form may be followed by its narrow fallback: one text, recorded once.
    if (s_texts.empty() || s_texts.back() != text || !s_bLastWide)
      s_texts.push_back(text);
    ::LeaveCriticalSection(&s_lock);
  }
  static LONG CALLBACK Handler(EXCEPTION_POINTERS* ep) {
    const EXCEPTION_RECORD* r = ep->ExceptionRecord;
    if (r->ExceptionCode == 0x4001000A /* DBG_PRINTEXCEPTION_WIDE_C */ && r->NumberParameters >= 2) {
      Add(reinterpret_cast<const wchar_t*>(r->ExceptionInformation[1]));
      s_bLastWide = true;
    } else if (r->ExceptionCode == DBG_PRINTEXCEPTION_C && r->NumberParameters >= 2) {
      const char* a = reinterpret_cast<const char*>(r->ExceptionInformation[1]);
      wchar_t w[1024] = {};
      ::MultiByteToWideChar(CP_ACP, 0, a, -1, w, 1023);
      Add(w);
      s_bLastWide = false;
    }
    return EXCEPTION_CONTINUE_SEARCH;
  }
  static inline CRITICAL_SECTION s_lock;
  static inline std::vector<std::wstring> s_texts;
  static inline bool s_bLastWide = false;
  void* m_handler = nullptr;
};

} // namespace svctest
