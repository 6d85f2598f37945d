#include "recovery/encrypted_file.h"

#include <cstring>

namespace sk::recovery {

namespace {

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Le64(const uint8_t* p) { return static_cast<uint64_t>(Le32(p)) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

bool EndsWithNoCase(const std::string& s, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  if (s.size() <= n)
    return false;
  for (std::size_t i = 0; i < n; ++i) {
    char a = s[s.size() - n + i], b = suffix[i];
    if (a >= 'a' && a <= 'z')
      a = static_cast<char>(a - 'a' + 'A');
    if (a != b)
      return false;
  }
  return true;
}

} // namespace

bool StartsEncrypted(const uint8_t* head, std::size_t n) {
  return n >= kEncryptedMagicBytes && std::memcmp(head, kEncryptedMagic, kEncryptedMagicBytes) == 0;
}

ELayout ReadEncryptedHeader(const uint8_t* head, std::size_t n, uint64_t fileSize, CEncryptedHeader* out) {
  if (!StartsEncrypted(head, n))
    return ELayout::kNotEncrypted;
  if (fileSize < kEncryptedHeaderBytes || n < kEncryptedHeaderBytes)
    return ELayout::kTruncated;
  CEncryptedHeader h;
  h.nWrappedLength = Le32(head + 8);
  if (h.nWrappedLength != kModulusBytes) {
    if (out)
      *out = h;
    return ELayout::kNotSupported;
  }
  std::memcpy(h.wrappedKeyLE.data(), head + 12, kModulusBytes);
  h.nType = Le32(head + 12 + kModulusBytes);
  h.nOriginalSize = Le64(head + 16 + kModulusBytes);
  if (out)
    *out = h;
  if (h.nOriginalSize > UINT64_MAX - 15)
    return ELayout::kNotSupported;
  h.nDataBytes = (h.nOriginalSize + 15) / 16 * 16;
  if (out)
    *out = h;
  const uint64_t data = fileSize - kEncryptedHeaderBytes;
  if (data < h.nDataBytes)
    return ELayout::kTruncated;
  if (data > h.nDataBytes)
    return ELayout::kNotSupported;
  return ELayout::kDecryptable;
}

EWormName WormNameKind(const std::string& name) {
  if (EndsWithNoCase(name, ".WNCRY"))
    return EWormName::kEncrypted;
  if (EndsWithNoCase(name, ".WNCRYT"))
    return EWormName::kTemporary;
  if (EndsWithNoCase(name, ".WNCYR"))
    return EWormName::kDemo;
  return EWormName::kNone;
}

std::string OriginalName(const std::string& name) {
  switch (WormNameKind(name)) {
  case EWormName::kEncrypted:
  case EWormName::kDemo: return name.substr(0, name.size() - 6);
  case EWormName::kTemporary: return name.substr(0, name.size() - 7);
  case EWormName::kNone: break;
  }
  return {};
}

} // namespace sk::recovery
