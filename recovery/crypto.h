// The cryptography of decryption, from the system's library: libcrypto on Linux, CryptoAPI on
// Windows (recovery/win32). Our code only frames it: the wrapped AES key is RSA-decrypted and
// its PKCS#1 v1.5 padding checked, then the data is AES-128-CBC decrypted with a zero IV and no
// padding of its own (the original size says where the data ends).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recovery/key_blob.h"

namespace sk::recovery {

inline constexpr std::size_t kAesKeyBytes = 16;
inline constexpr std::size_t kAesBlockBytes = 16;

// A private key imported into the backend, to unwrap the AES keys of encrypted files; Unwrap
// may be called from many threads at once.
class IKeyUnwrapper {
 public:
  virtual ~IKeyUnwrapper() = default;
  // wrappedLE: the 256 bytes of an encrypted file's key, in CryptoAPI's little-endian order.
  // 1: the AES key, under valid PKCS#1 v1.5 type-2 padding of exactly 16 bytes; 0: not this
  // key's (the padding is not valid); -1: the backend failed.
  virtual int Unwrap(const uint8_t* wrappedLE, std::size_t n, uint8_t aesKey[kAesKeyBytes]) = 0;
};

// AES-128-CBC decryption from a zero IV, chained across calls.
class IAesCbc {
 public:
  virtual ~IAesCbc() = default;
  // n a multiple of 16; in and out may be the same. false: the backend failed.
  virtual bool Decrypt(const uint8_t* in, std::size_t n, uint8_t* out) = 0;
};

// SHA-256, for the records of decrypted files.
class ISha256 {
 public:
  virtual ~ISha256() = default;
  virtual void Update(const uint8_t* data, std::size_t n) = 0;
  // Lower-case hex of the digest; empty when the backend failed. Ends the hash.
  virtual std::string FinalHex() = 0;
};

// 1: imported; 0: the blob is no 2048-bit private key blob the backend takes; -1: the backend
// failed (error says how).
int OpenKeyUnwrapper(const std::vector<uint8_t>& privateBlob, std::unique_ptr<IKeyUnwrapper>* out,
                     std::string* error = nullptr);
// 1: ready; -1: the backend failed.
int OpenAesCbc(const uint8_t key[kAesKeyBytes], std::unique_ptr<IAesCbc>* out, std::string* error = nullptr);

// Null when the backend failed.
std::unique_ptr<ISha256> OpenSha256();

// The message of a PKCS#1 v1.5 type-2 block (big-endian, as RSA gives it): true with its
// 16-byte message when the block is 00 02, at least 8 nonzero bytes, 00, then exactly 16 bytes.
bool TakePkcs1Key(const uint8_t* block, std::size_t n, uint8_t aesKey[kAesKeyBytes]);
// Lower-case hex of bytes.
std::string HexOf(const uint8_t* p, std::size_t n);

} // namespace sk::recovery
