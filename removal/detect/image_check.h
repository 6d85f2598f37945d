// The examination of one image against the signature table, over any reader that can
// read bytes at an absolute offset. Every read goes through ReadAt, whose short reads
// count as zero bytes: nothing outside the file is ever looked at, and a file that ends
// early, or lacks a first or second section header, simply compares against zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "removal/detect/signatures.h"

namespace sk {

inline constexpr uint32_t kMaxSectionHeaders = 1561;
inline constexpr uint32_t kDosHeaderBytes = 64;
inline constexpr uint32_t kPeHeaderBytes = 248; // signature, file header, 32-bit optional header
inline constexpr uint32_t kSectionHeaderBytes = 40;
inline constexpr uint32_t kEntryCodeBytes = 4096;

inline uint32_t Le16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }
inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The file offset to which a relative virtual address maps, through `count` section
// headers of 40 bytes at `table`. Outside every section: the last header's formula.
inline uint32_t RvaToFileOffset(const uint8_t* table, uint32_t count, uint32_t rva) {
  if (count == 0)
    return 0;
  const uint8_t* h = table;
  for (uint32_t i = 0; i < count; ++i, h += kSectionHeaderBytes) {
    uint32_t size = Le32(h + 8);
    if (size == 0)
      size = Le32(h + 16);
    uint32_t va = Le32(h + 12);
    if (va <= rva && rva - va < size)
      return Le32(h + 20) + (rva - va);
  }
  h = table + static_cast<std::size_t>(count - 1) * kSectionHeaderBytes;
  return Le32(h + 20) + (rva - Le32(h + 12));
}

enum class EVerdict {
  kNotImage, // no "MZ"/"ZM", no PE signature, or more section headers than are read
  kNoMatch,
  kMatch,
};

struct CImageVerdict {
  EVerdict eVerdict = EVerdict::kNotImage;
  int nSlot = -1; // index into VirusTable on a match
};

// Scratch for one examination; the caller owns it (on its stack), nothing outlives it.
struct CCheckScratch {
  uint8_t dos[kDosHeaderBytes];
  uint8_t pe[kPeHeaderBytes];
  uint8_t sections[kMaxSectionHeaders * kSectionHeaderBytes];
  uint8_t entry[kEntryCodeBytes];
};

template <typename Reader> inline void ReadZeroFilled(Reader& reader, uint64_t offset, uint8_t* buffer, std::size_t n) {
  std::size_t got = reader.ReadAt(offset, buffer, n);
  if (got < n)
    std::memset(buffer + got, 0, n - got);
}

template <typename Reader> inline uint32_t ReadWord(Reader& reader, uint64_t offset) {
  uint8_t word[4];
  ReadZeroFilled(reader, offset, word, sizeof(word));
  return Le32(word);
}

// The bytes of the entry-point code that the rows compare: [nBegin, nEnd) of the 4096
// (empty when no row has its word inside them).
struct CEntrySpan {
  uint32_t nBegin = 0, nEnd = 0;
};
inline CEntrySpan EntryWordsSpan() {
  CEntrySpan span{kEntryCodeBytes, 0};
  for (int slot = 0; slot < kVirusTableSlots && VirusTable[slot].szName[0] != '\0'; ++slot) {
    const uint32_t at = VirusTable[slot].nEntryOffset;
    if (at > kEntryCodeBytes - 4)
      continue;
    if (at < span.nBegin)
      span.nBegin = at;
    if (at + 4 > span.nEnd)
      span.nEnd = at + 4;
  }
  if (span.nEnd == 0)
    span.nBegin = 0;
  return span;
}

// The n bytes at `offset`: in place where the reader lends them (a ViewAt that gives a
// pointer to all n, as a stream does for what it holds), else read into `buffer`, zeros past
// the file's end.
template <typename Reader>
inline const uint8_t* BytesAt(Reader& reader, uint64_t offset, uint8_t* buffer, std::size_t n) {
  if constexpr (requires { reader.ViewAt(offset, n); }) {
    if (const uint8_t* view = reader.ViewAt(offset, n))
      return view;
  }
  ReadZeroFilled(reader, offset, buffer, n);
  return buffer;
}

// Whether a file's first bytes start as an image's do: "MZ", or "ZM".
inline bool HasImageMark(const uint8_t* dos) {
  return (dos[0] == 'M' && dos[1] == 'Z') || (dos[0] == 'Z' && dos[1] == 'M');
}

// The examination of a file whose first kDosHeaderBytes are already at `dos` (zeros past
// its end).
template <typename Reader> CImageVerdict InspectImageAfterStart(Reader& reader, CCheckScratch& s, const uint8_t* dos) {
  CImageVerdict result;
  if (!HasImageMark(dos))
    return result;
  const uint64_t peOffset = Le32(dos + 0x3C);
  const uint8_t* pe = BytesAt(reader, peOffset, s.pe, kPeHeaderBytes);
  if (std::memcmp(pe, "PE\0\0", 4) != 0)
    return result;
  const uint32_t count = Le16(pe + 6);
  if (count > kMaxSectionHeaders)
    return result;
  const uint32_t entryRva = Le32(pe + 40);
  const uint8_t* sections =
      BytesAt(reader, peOffset + kPeHeaderBytes, s.sections, std::size_t{count} * kSectionHeaderBytes);
  const uint32_t entryOffset = RvaToFileOffset(sections, count, entryRva);
  // Of the entry-point code only the bytes that hold a row's word are read: the words
  // compared are those of the whole 4096 bytes, and a file that ends inside them reads
  // as zeros past its end alike.
  static const CEntrySpan kEntryWords = EntryWordsSpan();
  if (kEntryWords.nEnd > kEntryWords.nBegin)
    ReadZeroFilled(reader, uint64_t{entryOffset} + kEntryWords.nBegin, s.entry + kEntryWords.nBegin,
                   kEntryWords.nEnd - kEntryWords.nBegin);

  result.eVerdict = EVerdict::kNoMatch;
  const uint64_t raw0 = count >= 1 ? Le32(sections + 20) : 0;
  const uint64_t raw1 = count >= 2 ? Le32(sections + kSectionHeaderBytes + 20) : 0;
  for (int slot = 0; slot < kVirusTableSlots; ++slot) {
    const VirusSignature& row = VirusTable[slot];
    if (row.szName[0] == '\0')
      break;
    uint32_t entryWord = 0;
    if (row.nEntryOffset <= kEntryCodeBytes - 4)
      entryWord = Le32(s.entry + row.nEntryOffset);
    if (entryWord != row.dwEntryValue)
      continue;
    if (ReadWord(reader, raw0 + row.nSection0Offset) != row.dwSection0Value)
      continue;
    if (ReadWord(reader, raw1 + row.nSection1Offset) != row.dwSection1Value)
      continue;
    result.eVerdict = EVerdict::kMatch;
    result.nSlot = slot;
    break;
  }
  return result;
}

template <typename Reader> CImageVerdict InspectImage(Reader& reader, CCheckScratch& s) {
  ReadZeroFilled(reader, 0, s.dos, kDosHeaderBytes);
  return InspectImageAfterStart(reader, s, s.dos);
}

} // namespace sk
