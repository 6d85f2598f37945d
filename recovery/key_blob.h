// The key files the encryptor leaves: its public key as a CryptoAPI PUBLICKEYBLOB
// (00000000.pky) and a private key as a PRIVATEKEYBLOB (00000000.dky). Both are read through
// length checks only, never by casting a structure over the bytes; every number is
// little-endian as CryptoAPI writes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sk::recovery {

inline constexpr std::size_t kModulusBytes = 256; // RSA-2048
inline constexpr std::size_t kPrimeBytes = 128;
inline constexpr std::size_t kPublicKeyBlobBytes = 276;   // 8 header + 12 RSAPUBKEY + modulus
inline constexpr std::size_t kPrivateKeyBlobBytes = 1172; // + prime1, prime2, exponent1, exponent2, coefficient, d
inline constexpr uint8_t kPublicKeyBlobType = 6;
inline constexpr uint8_t kPrivateKeyBlobType = 7;
inline constexpr uint8_t kBlobVersion = 2;
inline constexpr uint32_t kAlgRsaKeyExchange = 0xA400; // CALG_RSA_KEYX
inline constexpr uint32_t kMagicRsa1 = 0x31415352;     // "RSA1"
inline constexpr uint32_t kMagicRsa2 = 0x32415352;     // "RSA2"

struct CRsaPublicKey {
  std::array<uint8_t, kModulusBytes> modulusLE{};
  uint32_t exponent = 0;
  friend bool operator==(const CRsaPublicKey&, const CRsaPublicKey&) = default;
};

struct CRsaPrivateKey {
  CRsaPublicKey pub;
  std::array<uint8_t, kPrimeBytes> prime1{}, prime2{}, exponent1{}, exponent2{}, coefficient{};
  std::array<uint8_t, kModulusBytes> privateExponent{};
};

// 1: a 2048-bit CALG_RSA_KEYX PUBLICKEYBLOB of exactly 276 bytes (odd modulus with its top bit
// set, an odd exponent above 1); 0: anything else. Reads nothing outside [p, p + n).
int ParsePublicKeyBlob(const uint8_t* p, std::size_t n, CRsaPublicKey* out);
// 1: a 2048-bit CALG_RSA_KEYX PRIVATEKEYBLOB of exactly 1172 bytes; 0: anything else. Its parts
// are taken as written (the crypto backend decides whether they work).
int ParsePrivateKeyBlob(const uint8_t* p, std::size_t n, CRsaPrivateKey* out);

// Whether a private key's numbers make a key of its modulus: prime1 * prime2 is the modulus
// and e * d is 1 modulo prime1 - 1 and prime2 - 1 (so it opens what its public key wrapped,
// whichever of the usual ways d was made).
bool PrivateKeyWorks(const CRsaPrivateKey& key);

// The private key whose modulus is pub's and one of whose primes is primeLE (128 bytes,
// little-endian): prime1 is the larger of p and q, as CryptoAPI's own keys have it. 1: done;
// 0: primeLE is no 1024-bit factor of the modulus leaving a 1024-bit cofactor, or the exponent
// has no inverse.
int DerivePrivateKey(const CRsaPublicKey& pub, const uint8_t* primeLE, CRsaPrivateKey* out);
// The 276-byte PUBLICKEYBLOB of a key.
std::vector<uint8_t> PublicKeyBlob(const CRsaPublicKey& key);
// The 1172-byte PRIVATEKEYBLOB of a key.
std::vector<uint8_t> PrivateKeyBlob(const CRsaPrivateKey& key);
// DerivePrivateKey and PrivateKeyBlob in one: 1 with the blob written, 0 as DerivePrivateKey.
int BuildPrivateKeyBlob(const CRsaPublicKey& pub, const uint8_t* primeLE, std::vector<uint8_t>* blob);

} // namespace sk::recovery
