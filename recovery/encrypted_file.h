// The encrypted file's layout: "WANACRY!", the wrapped key's length (uint32, 256), the AES key
// RSA-encrypted with the victim's public key (256 bytes, little-endian), a type (uint32), the
// original size (uint64), then the data in AES-128-CBC from a zero IV, padded to 16 bytes.
// A file is taken as decryptable only when every field fits that layout exactly: its data is
// the original size rounded up to 16, nothing more, nothing less.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "recovery/key_blob.h"

namespace sk::recovery {

inline constexpr char kEncryptedMagic[8] = {'W', 'A', 'N', 'A', 'C', 'R', 'Y', '!'};
inline constexpr std::size_t kEncryptedMagicBytes = 8;
inline constexpr std::size_t kEncryptedHeaderBytes = 8 + 4 + kModulusBytes + 4 + 8; // 280

enum class ELayout {
  kDecryptable,  // the layout above, whole
  kNotEncrypted, // no "WANACRY!" at the start
  kTruncated,    // the file ends before its header or its data does
  kNotSupported, // another key length, or more data than the original size takes
};

struct CEncryptedHeader {
  uint32_t nWrappedLength = 0;
  std::array<uint8_t, kModulusBytes> wrappedKeyLE{};
  uint32_t nType = 0; // as the file says; reported, never relied on
  uint64_t nOriginalSize = 0;
  uint64_t nDataBytes = 0; // the original size rounded up to 16
};

bool StartsEncrypted(const uint8_t* head, std::size_t n);
// The layout of a file of fileSize bytes whose first n bytes are head (n at least
// kEncryptedHeaderBytes, or all of a shorter file). Fills out as far as the header reaches.
ELayout ReadEncryptedHeader(const uint8_t* head, std::size_t n, uint64_t fileSize, CEncryptedHeader* out);

// The file names the worm gives: NAME.WNCRY (encrypted), NAME.WNCRYT (being written, or an
// original moved aside), NAME.WNCYR (a free demo file, under a key of the worm's own).
enum class EWormName { kNone, kEncrypted, kTemporary, kDemo };
EWormName WormNameKind(const std::string& name);
// NAME without the worm's extension (any case); empty for other names or an empty NAME.
std::string OriginalName(const std::string& name);

// The public key, encrypted private key and private key files' names.
inline constexpr const char* kPublicKeyName = "00000000.pky";
inline constexpr const char* kEncryptedKeyName = "00000000.eky";
inline constexpr const char* kPrivateKeyName = "00000000.dky";
inline constexpr const char* kReadMeName = "@Please_Read_Me@.txt";
inline constexpr const char* kPrivateKeyNameBase = "00000000";

} // namespace sk::recovery
