#include "recovery/key_blob.h"

#include <cstring>

#include "recovery/big_number.h"
#include "recovery/derive.h"

namespace sk::recovery {

namespace {

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The blob header and RSAPUBKEY: bType, bVersion, reserved, aiKeyAlg, magic, bitlen, pubexp.
bool HeaderIs(const uint8_t* p, uint8_t type, uint32_t magic) {
  return p[0] == type && p[1] == kBlobVersion && p[2] == 0 && p[3] == 0 && Le32(p + 4) == kAlgRsaKeyExchange &&
         Le32(p + 8) == magic && Le32(p + 12) == kModulusBytes * 8;
}

bool KeyNumbersUsable(const CRsaPublicKey& pub) {
  return (pub.modulusLE[0] & 1) && (pub.modulusLE[kModulusBytes - 1] & 0x80) && (pub.exponent & 1) && pub.exponent > 1;
}

uint32_t InverseModSmall(uint32_t a, uint32_t m) {
  // Extended Euclid on small numbers; 0 when a has no inverse modulo m.
  int64_t t = 0, newT = 1, r = m, newR = a % m;
  while (newR) {
    int64_t q = r / newR;
    int64_t tt = t - q * newT;
    t = newT;
    newT = tt;
    int64_t rr = r - q * newR;
    r = newR;
    newR = rr;
  }
  if (r != 1)
    return 0;
  return static_cast<uint32_t>(t < 0 ? t + m : t);
}

void Put(const big::CNumber& a, uint8_t* out, std::size_t n) { big::ToBytes(a, out, n); }

} // namespace

int ParsePublicKeyBlob(const uint8_t* p, std::size_t n, CRsaPublicKey* out) {
  if (!p || n != kPublicKeyBlobBytes || !HeaderIs(p, kPublicKeyBlobType, kMagicRsa1))
    return 0;
  CRsaPublicKey key;
  key.exponent = Le32(p + 16);
  std::memcpy(key.modulusLE.data(), p + 20, kModulusBytes);
  if (!KeyNumbersUsable(key))
    return 0;
  if (out)
    *out = key;
  return 1;
}

int ParsePrivateKeyBlob(const uint8_t* p, std::size_t n, CRsaPrivateKey* out) {
  if (!p || n != kPrivateKeyBlobBytes || !HeaderIs(p, kPrivateKeyBlobType, kMagicRsa2))
    return 0;
  CRsaPrivateKey key;
  key.pub.exponent = Le32(p + 16);
  const uint8_t* at = p + 20;
  std::memcpy(key.pub.modulusLE.data(), at, kModulusBytes);
  at += kModulusBytes;
  for (auto* part : {&key.prime1, &key.prime2, &key.exponent1, &key.exponent2, &key.coefficient}) {
    std::memcpy(part->data(), at, kPrimeBytes);
    at += kPrimeBytes;
  }
  std::memcpy(key.privateExponent.data(), at, kModulusBytes);
  if (!KeyNumbersUsable(key.pub))
    return 0;
  if (out)
    *out = key;
  return 1;
}

std::vector<uint8_t> PublicKeyBlob(const CRsaPublicKey& key) {
  std::vector<uint8_t> blob(kPublicKeyBlobBytes);
  uint8_t* p = blob.data();
  p[0] = kPublicKeyBlobType;
  p[1] = kBlobVersion;
  PutLe32(p + 4, kAlgRsaKeyExchange);
  PutLe32(p + 8, kMagicRsa1);
  PutLe32(p + 12, kModulusBytes * 8);
  PutLe32(p + 16, key.exponent);
  std::memcpy(p + 20, key.modulusLE.data(), kModulusBytes);
  return blob;
}

std::vector<uint8_t> PrivateKeyBlob(const CRsaPrivateKey& key) {
  std::vector<uint8_t> blob(kPrivateKeyBlobBytes);
  uint8_t* p = blob.data();
  p[0] = kPrivateKeyBlobType;
  p[1] = kBlobVersion;
  PutLe32(p + 4, kAlgRsaKeyExchange);
  PutLe32(p + 8, kMagicRsa2);
  PutLe32(p + 12, kModulusBytes * 8);
  PutLe32(p + 16, key.pub.exponent);
  uint8_t* at = p + 20;
  std::memcpy(at, key.pub.modulusLE.data(), kModulusBytes);
  at += kModulusBytes;
  for (const auto* part : {&key.prime1, &key.prime2, &key.exponent1, &key.exponent2, &key.coefficient}) {
    std::memcpy(at, part->data(), kPrimeBytes);
    at += kPrimeBytes;
  }
  std::memcpy(at, key.privateExponent.data(), kModulusBytes);
  return blob;
}

bool PrivateKeyWorks(const CRsaPrivateKey& key) {
  const big::CNumber n = big::FromBytes(key.pub.modulusLE.data(), kModulusBytes);
  const big::CNumber p = big::FromBytes(key.prime1.data(), kPrimeBytes),
                     q = big::FromBytes(key.prime2.data(), kPrimeBytes);
  const big::CNumber one = big::FromSmall(1);
  if (big::Compare(p, one) <= 0 || big::Compare(q, one) <= 0 || big::Compare(big::Mul(p, q), n) != 0)
    return false;
  const big::CNumber ed =
      big::Mul(big::FromSmall(key.pub.exponent), big::FromBytes(key.privateExponent.data(), kModulusBytes));
  for (const big::CNumber* prime : {&p, &q}) {
    big::CNumber r;
    if (!big::DivMod(ed, big::Sub(*prime, one), nullptr, &r) || big::Compare(r, one) != 0)
      return false;
  }
  return true;
}

int BuildPrivateKeyBlob(const CRsaPublicKey& pub, const uint8_t* primeLE, std::vector<uint8_t>* blob) {
  CRsaPrivateKey key;
  if (DerivePrivateKey(pub, primeLE, &key) <= 0)
    return 0;
  if (blob)
    *blob = PrivateKeyBlob(key);
  return 1;
}

int DerivePrivateKeyOwn(const CRsaPublicKey& pub, const uint8_t* primeLE, CRsaPrivateKey* out) {
  if (!primeLE || !KeyNumbersUsable(pub) || !(primeLE[0] & 1) || !(primeLE[kPrimeBytes - 1] & 0x80))
    return 0;
  const big::CNumber n = big::FromBytes(pub.modulusLE.data(), kModulusBytes);
  big::CNumber p = big::FromBytes(primeLE, kPrimeBytes), q, r;
  if (!big::DivMod(n, p, &q, &r) || !r.empty())
    return 0;
  uint8_t qBytes[kPrimeBytes];
  if (!big::ToBytes(q, qBytes, kPrimeBytes) || !(qBytes[kPrimeBytes - 1] & 0x80))
    return 0;
  if (big::Compare(p, q) < 0)
    std::swap(p, q);
  const big::CNumber one = big::FromSmall(1);
  const big::CNumber p1 = big::Sub(p, one), q1 = big::Sub(q, one);
  const big::CNumber phi = big::Mul(p1, q1);
  const uint32_t e = pub.exponent;
  const uint32_t inv = InverseModSmall(big::ModSmall(phi, e), e);
  if (!inv)
    return 0;
  // e * d = 1 + k * phi with k * phi = -1 (mod e).
  const uint32_t k = (e - inv) % e;
  big::CNumber d, rem;
  big::DivMod(big::Add(one, big::Mul(big::FromSmall(k), phi)), big::FromSmall(e), &d, &rem);
  if (!rem.empty())
    return 0;
  big::CNumber exp1, exp2;
  big::DivMod(d, p1, nullptr, &exp1);
  big::DivMod(d, q1, nullptr, &exp2);
  // The coefficient q^-1 mod p, by Fermat: p is prime when the modulus is a product of two.
  const big::CNumber coefficient = big::ModExp(q, big::Sub(p, big::FromSmall(2)), p);
  big::CNumber check;
  big::DivMod(big::Mul(coefficient, q), p, nullptr, &check);
  if (big::Compare(check, one) != 0)
    return 0;
  CRsaPrivateKey key;
  key.pub = pub;
  Put(p, key.prime1.data(), kPrimeBytes);
  Put(q, key.prime2.data(), kPrimeBytes);
  Put(exp1, key.exponent1.data(), kPrimeBytes);
  Put(exp2, key.exponent2.data(), kPrimeBytes);
  Put(coefficient, key.coefficient.data(), kPrimeBytes);
  Put(d, key.privateExponent.data(), kModulusBytes);
  if (out)
    *out = key;
  return 1;
}

} // namespace sk::recovery
