#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/win32/scoped.h"
#include "removal/scan/run_state.h"
#include "removal/system/system.h"

namespace sk {

namespace {

class CRealSystemCalls final : public ISystemCalls {
 public:
  HMODULE Load(const char* nameA) override { return ::LoadLibraryA(nameA); }
  void Free(HMODULE module) override { ::FreeLibrary(module); }
  FARPROC Resolve(HMODULE module, const char* nameA) override { return ::GetProcAddress(module, nameA); }
  int PlatformId() override { return pf::GetPlatformId(); }
  void Wait(DWORD ms) override { ::Sleep(ms); }
  bool StartProgram(const char* pathA) override {
    // The image is named on its own and quoted on the command line, so a path with a
    // space in it can never start a different program. The program gets none of the tool's
    // handles, standard ones included (a console's output pipe would stay open in it), no
    // console, and its own folder as the current one.
    std::string commandLine = std::string("\"") + pathA + "\"";
    std::string folder = pathA;
    const std::size_t cut = folder.find_last_of('\\');
    folder = cut == std::string::npos ? std::string() : folder.substr(0, cut + 1);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessA(pathA, commandLine.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                          folder.empty() ? nullptr : folder.c_str(), &startup, &started))
      return false;
    pf::ScopedHandle process(started.hProcess);
    pf::ScopedHandle thread(started.hThread);
    return true;
  }
};

} // namespace

ISystemCalls& RealSystemCalls() {
  static CRealSystemCalls s_calls;
  return s_calls;
}

bool EnablePrivilege(const char* nameA, bool bEnable) {
  pf::ScopedHandle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put()))
    return false;
  LUID luid{};
  if (!::LookupPrivilegeValueA(nullptr, nameA, &luid))
    return false;
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Luid = luid;
  privileges.Privileges[0].Attributes = bEnable ? SE_PRIVILEGE_ENABLED : 0;
  ::SetLastError(0);
  const BOOL adjusted = ::AdjustTokenPrivileges(token.get(), FALSE, &privileges, sizeof(privileges), nullptr, nullptr);
  const DWORD error = ::GetLastError();
  // ERROR_NOT_ALL_ASSIGNED comes with a TRUE result: only the last error tells.
  return error == 0 && adjusted != FALSE;
}

CRowLockPump::CRowLockPump() {
  while (!g_rowLock.try_lock()) {
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_SENDMESSAGE);
    MSG msg;
    // Peeking carries out the messages that other threads have sent to this one.
    ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

CRowLockPump::~CRowLockPump() { g_rowLock.unlock(); }

} // namespace sk
