// Test fixture: registry hive files in the real on-disk format. An empty hive is written
// from the documented layout (base block, one bin, the root key and its security cell);
// keys and values are then added through libhivex itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sk::hivefix {

// Writes a hive that holds only its root key, named `rootName`, in format 1.`minorVersion`
// (3: every value's data in one cell; 5: what current Windows writes). False on an I/O
// failure.
bool WriteEmptyHive(const std::string& path, const std::string& rootName = "ROOT", uint32_t minorVersion = 3);

// Registry value types, as stored in the hive.
enum EType : uint32_t { kNone = 0, kSz = 1, kExpandSz = 2, kBinary = 3, kDword = 4, kMultiSz = 7 };

struct CValue {
  std::string name; // "" is the key's default value
  uint32_t type = kSz;
  std::vector<uint8_t> data;
};

// UTF-16LE text with its terminating null, as the registry stores REG_SZ and REG_EXPAND_SZ.
std::vector<uint8_t> Utf16z(const std::string& utf8);
std::vector<uint8_t> Dword(uint32_t value);
CValue Sz(const std::string& name, const std::string& text);
CValue ExpandSz(const std::string& name, const std::string& text);
CValue DwordValue(const std::string& name, uint32_t value);

// One key to make (its '\' separated path below the root, parents made as needed) and the
// values it receives.
struct CKey {
  std::string path;
  std::vector<CValue> values;
};

// Opens `path` for writing with libhivex, adds the keys and values, commits in place.
// False (with `error` set) when libhivex refuses any step.
bool AddKeys(const std::string& path, const std::vector<CKey>& keys, std::string& error);

// Makes `depth` keys named "n" below `parentPath` (made as needed), each the only subkey of
// the one before: a tree deeper than any the system makes.
bool AddNestedKeys(const std::string& path, const std::string& parentPath, size_t depth, std::string& error);

// Hostile hives are made by patching the bytes of a fixture hive. The offset in `bytes` of
// the cell of the first key (ASCII name) or value (either storage) named `name`; 0 when none.
size_t FindKeyCell(const std::vector<uint8_t>& bytes, const std::string& name);
size_t FindValueCell(const std::vector<uint8_t>& bytes, const std::string& name);
// Fields of those cells, from the cell's start; offsets in them count from the first bin.
constexpr size_t kKeySubkeyListField = 32; // an lf/lh list: "lh", count, then (offset, hash) pairs
constexpr size_t kKeySecurityField = 48;   // the key's security cell ("sk")
constexpr size_t kKeyClassNameField = 52;
// Fields of a security cell: the chain of the hive's security cells, and how many keys use it.
constexpr size_t kSecurityNextField = 8, kSecurityPrevField = 12, kSecurityRefCountField = 16;
constexpr size_t kValueDataOffsetField = 12;
constexpr size_t kValueNameField = 24;
uint32_t Get32At(const std::vector<uint8_t>& bytes, size_t at);
void Put32At(std::vector<uint8_t>& bytes, size_t at, uint32_t value);

} // namespace sk::hivefix
