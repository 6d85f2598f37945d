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

} // namespace sk::samples

namespace sk::samples {

// One file of a generated tree: where it goes (relative, '/' separated) and its bytes.
struct NamedSample {
  std::string relativePath;
  Bytes bytes;
};

// Malformed headers around a valid row-2 image: short files, e_lfanew past the end,
// 0 and 65535 sections, the entry point outside every section, and so on.
std::vector<NamedSample> MalformedSamples();

// The demo tree: every row, near-misses, a "ZM" image, malformed headers, a ransom note,
// names the walk skips, a dot folder, and ordinary files.
std::vector<NamedSample> DemoTree();

// Writes a tree of samples under `root` (folders are made as needed).
bool WriteTree(const std::string& root, const std::vector<NamedSample>& files);

} // namespace sk::samples
