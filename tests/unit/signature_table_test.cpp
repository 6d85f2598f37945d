// The signature table pinned by its literal values: the sample generator builds its images
// from the table itself, so a wrong value there would pass every matching test.
#include <gtest/gtest.h>

#include <cstring>

#include "removal/detect/signatures.h"

namespace sk {
namespace {

TEST(SignatureTable, FourRowsWithTheirLiteralValuesThenEmptySlots) {
  const struct {
    uint32_t entryOffset, section0Offset, section1Offset;
    uint32_t entryValue, section0Value, section1Value;
  } kRows[] = {
      {38, 158930, 131332, 0x5D89DB33, 0xFFFFFDF5, 0xA3A4F5E9},
      {38, 12365, 10444, 0x5D89DB33, 0xE4000003, 0x474E4944},
      {38, 2106313, 2785356, 0x5D89DB33, 0x640BAA5F, 0x05708895},
      {38, 12365, 10444, 0x5D89DB33, 0xE4000003, 0x44415058},
  };
  static_assert(kVirusTableSlots == 80);
  for (std::size_t slot = 0; slot < std::size(kRows); ++slot) {
    SCOPED_TRACE(slot + 1);
    const VirusSignature& row = VirusTable[slot];
    EXPECT_EQ(row.nEntryOffset, kRows[slot].entryOffset);
    EXPECT_EQ(row.nSection0Offset, kRows[slot].section0Offset);
    EXPECT_EQ(row.nSection1Offset, kRows[slot].section1Offset);
    EXPECT_STREQ(row.szName, "ransom.wanacry.a");
    EXPECT_EQ(row.dwEntryValue, kRows[slot].entryValue);
    EXPECT_EQ(row.dwSection0Value, kRows[slot].section0Value);
    EXPECT_EQ(row.dwSection1Value, kRows[slot].section1Value);
  }
  const VirusSignature empty{};
  for (int slot = static_cast<int>(std::size(kRows)); slot < kVirusTableSlots; ++slot) {
    SCOPED_TRACE(slot + 1);
    EXPECT_EQ(std::memcmp(&VirusTable[slot], &empty, sizeof(empty)), 0) << "an empty slot is all zeros";
  }
}

} // namespace
} // namespace sk
