// A 64-bit millisecond tick count on every Windows: GetTickCount64 where kernel32 has it
// (Vista and later), otherwise GetTickCount extended past its 49.7-day wrap.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

namespace pf {

// Extends a series of 32-bit tick counts to 64 bits. A count far below the one before
// (more than half the range) counts one wrap; one a little below it was read by a thread
// that lost a race and gets the later count. Calls must come at least once per half wrap
// period (24 days; the waits that use it are far shorter). Safe to call from any thread.
class CTickExtender {
 public:
  uint64_t Extend(DWORD dwNow);

 private:
  // Wraps seen in the high half, the last count in the low half.
  std::atomic<uint64_t> m_state{0};
};

ULONGLONG TickCount64();

} // namespace pf
