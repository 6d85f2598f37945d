#include "platform/win32/tick_count.h"

#include "platform/win32/proc_lookup.h"

namespace pf {

uint64_t CTickExtender::Extend(DWORD dwNow) {
  uint64_t state = m_state.load();
  for (;;) {
    const DWORD dwLast = static_cast<DWORD>(state);
    // A count a little below the last one was read before another thread's later one, not
    // after a wrap: the later count stands.
    if (dwNow < dwLast && dwLast - dwNow < 0x80000000u)
      return state;
    uint64_t wraps = state >> 32;
    if (dwNow < dwLast)
      ++wraps;
    const uint64_t next = (wraps << 32) | dwNow;
    // Another thread may have stored a later count meanwhile: then decide again.
    if (next == state || m_state.compare_exchange_weak(state, next))
      return next;
  }
}

namespace {

using PfnTickCount64 = ULONGLONG(WINAPI*)();

// Constant-initialised and without guarded statics: the thread runtime itself may call in
// here while it waits, so nothing on this path may wait on a lock of that runtime.
CTickExtender g_extender;
std::atomic<PfnTickCount64> g_pfnTickCount64{nullptr};

ULONGLONG WINAPI ExtendedTickCount() { return g_extender.Extend(::GetTickCount()); }

PfnTickCount64 ResolveTickCount64() {
  const auto found = pf::LookupProc<PfnTickCount64>("kernel32.dll", "GetTickCount64");
  return found ? found : ExtendedTickCount;
}

} // namespace

ULONGLONG TickCount64() {
  PfnTickCount64 pfn = g_pfnTickCount64.load(std::memory_order_acquire);
  if (!pfn) {
    // Two threads may both look it up; they find the same function.
    pfn = ResolveTickCount64();
    g_pfnTickCount64.store(pfn, std::memory_order_release);
  }
  return pfn();
}

} // namespace pf

#if defined(__i386__)
// The static thread runtime calls GetTickCount64 through its import slot, which would make
// the executable refuse to load on XP. Linked ahead of kernel32's import library, this
// slot takes its place and leads to TickCount64 instead.
namespace {
ULONGLONG WINAPI TickCount64Slot() { return pf::TickCount64(); }
} // namespace
extern "C" {
extern ULONGLONG(WINAPI* const g_pfnTickCount64Slot)() __asm__("__imp__GetTickCount64@0");
ULONGLONG(WINAPI* const g_pfnTickCount64Slot)() = TickCount64Slot;
}
#endif
