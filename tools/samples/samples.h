// Synthetic samples: byte images that merely carry the signature values of the table, and
// the malformed and near-miss shapes around them. No real malware is ever involved.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sk::samples {

using Bytes = std::vector<uint8_t>;

struct ImageShape {
  char dos[2] = {'M', 'Z'};
  uint32_t e_lfanew = 0x80;
  uint16_t numberOfSections = 2;
  uint32_t entryRva = 0x1000;
  // Two sections by default: .text (VA 0x1000) and .data; raw data offsets are chosen by
  // the generator unless set here (0 = choose).
  uint32_t section0Raw = 0;
  uint32_t section1Raw = 0;
};

// A PE image that carries row `row` (1..4) of the table. `skipValue` 0..2 leaves out one
// of the three values (a near-miss), -1 keeps all three. `zm` starts it with "ZM".
Bytes MakeSignatureImage(int row, int skipValue = -1, bool zm = false);
// A well-formed PE image that carries no signature.
Bytes MakeCleanImage();
// The shape of MakeSignatureImage, written out for test tables.
Bytes MakeImage(const ImageShape& shape, int row, int skipValue);

// Writes bytes to a file; false on failure.
bool WriteBytes(const std::string& path, const Bytes& bytes);

}  // namespace sk::samples
