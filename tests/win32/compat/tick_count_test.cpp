#include "platform/win32/tick_count.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct TickCase {
  const char* name;
  std::vector<DWORD> ticks;
  std::vector<uint64_t> expected;
};

TEST(TickExtender, CountsAWrapForAFarDropAndKeepsTheLaterCountForANearOne) {
  const TickCase cases[] = {
      {"rising", {5, 6, 1000}, {5, 6, 1000}},
      {"repeated", {7, 7, 7}, {7, 7, 7}},
      {"wrap", {0xFFFFFFF0u, 0xFFFFFFFFu, 0x10}, {0xFFFFFFF0ull, 0xFFFFFFFFull, 0x100000010ull}},
      {"stale read after a later one", {1005, 1000, 1006}, {1005, 1005, 1006}},
      {"two wraps", {0xFFFFFF00u, 3, 0xFFFFFF00u, 2}, {0xFFFFFF00ull, 0x100000003ull, 0x1FFFFFF00ull, 0x200000002ull}},
  };
  for (const auto& c : cases) {
    pf::CTickExtender extender;
    for (std::size_t i = 0; i < c.ticks.size(); ++i)
      EXPECT_EQ(extender.Extend(c.ticks[i]), c.expected[i]) << c.name << " #" << i;
  }
}

// Calls that reach GetTickCount64 through the executable's import slot get the system's
// count: between two direct reads of the real function, never outside them.
TEST(TickCount64, ThroughTheImportSlotMatchesTheSystemCount) {
  using Pfn = ULONGLONG(WINAPI*)();
  const auto real = reinterpret_cast<Pfn>(
      reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "GetTickCount64")));
  ASSERT_NE(real, nullptr);
  const ULONGLONG before = real();
  const ULONGLONG viaSlot = ::GetTickCount64();
  const ULONGLONG direct = pf::TickCount64();
  const ULONGLONG after = real();
  EXPECT_LE(before, viaSlot);
  EXPECT_LE(viaSlot, direct);
  EXPECT_LE(direct, after);
}

} // namespace
