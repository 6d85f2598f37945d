// Calls newer than the oldest system a build runs on (XP SP3 for the x86 build) are looked up
// at run time, so that the program still loads where they are absent and takes its fallback.
#pragma once

#include <windows.h>

namespace pf {

// The function `nameA` of `module` as the caller's function pointer type; null when the module
// is null or has no such function (GetLastError then says why).
template <typename Fn> Fn LookupProc(HMODULE module, const char* nameA) noexcept {
  // GetProcAddress gives a generic function pointer; going through void(*)() says the cast is meant.
  return module ? reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, nameA))) : nullptr;
}

// The same in a module the process has loaded already (kernel32.dll, ntdll.dll, advapi32.dll).
template <typename Fn> Fn LookupProc(const char* moduleA, const char* nameA) noexcept {
  return LookupProc<Fn>(::GetModuleHandleA(moduleA), nameA);
}

} // namespace pf
