#include <cstring>

#include "recovery/crypto.h"

namespace sk::recovery {

std::string HexOf(const uint8_t* p, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

bool TakePkcs1Key(const uint8_t* block, std::size_t n, uint8_t aesKey[kAesKeyBytes]) {
  if (n < 11 + kAesKeyBytes || block[0] != 0 || block[1] != 2)
    return false;
  std::size_t zero = 2;
  while (zero < n && block[zero] != 0)
    ++zero;
  if (zero == n || zero - 2 < 8 || n - zero - 1 != kAesKeyBytes)
    return false;
  std::memcpy(aesKey, block + zero + 1, kAesKeyBytes);
  return true;
}

} // namespace sk::recovery
