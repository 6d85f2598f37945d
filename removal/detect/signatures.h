// The signature table: a file belongs to a family when three little-endian 32-bit words
// of its image (relative to the entry-point code, the first section's raw data and the
// second section's raw data) equal the three values of one row.
#pragma once

#include <cstdint>

namespace sk {

struct VirusSignature {
  uint32_t nEntryOffset;
  uint32_t nSection0Offset;
  uint32_t nSection1Offset;
  char szName[20]; // empty: end of the table
  uint32_t dwEntryValue;
  uint32_t dwSection0Value;
  uint32_t dwSection1Value;
};

inline constexpr int kVirusTableSlots = 80;
extern const VirusSignature VirusTable[kVirusTableSlots];

} // namespace sk
