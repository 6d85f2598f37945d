#include "tools/recovery_fixture/fixture.h"

#include "recovery/encrypted_file.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace sk::fixture {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

bool TakeLe(EVP_PKEY* key, const char* name, uint8_t* out, std::size_t n) {
  BIGNUM* raw = nullptr;
  if (!EVP_PKEY_get_bn_param(key, name, &raw))
    return false;
  std::unique_ptr<BIGNUM, BnFree> bn(raw);
  return BN_bn2lebinpad(bn.get(), out, static_cast<int>(n)) == static_cast<int>(n);
}

std::unique_ptr<EVP_PKEY, PkeyFree> PublicKeyOf(const recovery::CRsaPublicKey& pub) {
  uint8_t be[recovery::kModulusBytes];
  std::reverse_copy(pub.modulusLE.begin(), pub.modulusLE.end(), be);
  std::unique_ptr<BIGNUM, BnFree> n(BN_bin2bn(be, sizeof(be), nullptr)), e(BN_new());
  BN_set_word(e.get(), pub.exponent);
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  OSSL_PARAM params[3];
  std::vector<uint8_t> nBuf(BN_num_bytes(n.get())), eBuf(BN_num_bytes(e.get()));
  BN_bn2nativepad(n.get(), nBuf.data(), static_cast<int>(nBuf.size()));
  BN_bn2nativepad(e.get(), eBuf.data(), static_cast<int>(eBuf.size()));
  params[0] = OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_N, nBuf.data(), nBuf.size());
  params[1] = OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_E, eBuf.data(), eBuf.size());
  params[2] = OSSL_PARAM_construct_end();
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) <= 0)
    return nullptr;
  return std::unique_ptr<EVP_PKEY, PkeyFree>(key);
}

} // namespace

bool MakeVictimKey(recovery::CRsaPrivateKey* out) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_RSA_gen(2048));
  if (!key)
    return false;
  recovery::CRsaPrivateKey k;
  k.pub.exponent = 65537;
  if (!TakeLe(key.get(), OSSL_PKEY_PARAM_RSA_N, k.pub.modulusLE.data(), recovery::kModulusBytes) ||
      !TakeLe(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, k.prime1.data(), recovery::kPrimeBytes) ||
      !TakeLe(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, k.prime2.data(), recovery::kPrimeBytes))
    return false;
  // The rest as the worm's CryptoAPI key has it, rebuilt from prime1 (the larger goes first).
  if (recovery::DerivePrivateKey(k.pub, k.prime1.data(), &k) <= 0)
    return false;
  *out = k;
  return true;
}

Bytes EncryptLikeTheWorm(const recovery::CRsaPublicKey& pub, const Bytes& plain, const uint8_t* aesKey) {
  uint8_t key[16];
  if (aesKey)
    std::memcpy(key, aesKey, 16);
  else
    RAND_bytes(key, sizeof(key));
  auto pkey = PublicKeyOf(pub);
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
  uint8_t wrapped[recovery::kModulusBytes];
  std::size_t wrappedLen = sizeof(wrapped);
  if (!pkey || !ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_encrypt(ctx.get(), wrapped, &wrappedLen, key, sizeof(key)) <= 0 || wrappedLen != sizeof(wrapped))
    return {};
  Bytes out(recovery::kEncryptedHeaderBytes);
  std::memcpy(out.data(), recovery::kEncryptedMagic, 8);
  out[8] = 0x00;
  out[9] = 0x01; // 256, little-endian
  std::reverse_copy(wrapped, wrapped + sizeof(wrapped), out.begin() + 12);
  out[12 + 256] = 4;
  const uint64_t size = plain.size();
  for (int i = 0; i < 8; ++i)
    out[16 + 256 + i] = static_cast<uint8_t>(size >> (8 * i));
  Bytes padded = plain;
  padded.resize((plain.size() + 15) / 16 * 16, 0);
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> cipher(EVP_CIPHER_CTX_new());
  const uint8_t iv[16] = {};
  Bytes data(padded.size() + 16);
  int got = 0;
  if (!cipher || EVP_EncryptInit_ex(cipher.get(), EVP_aes_128_cbc(), nullptr, key, iv) != 1 ||
      EVP_CIPHER_CTX_set_padding(cipher.get(), 0) != 1 ||
      (!padded.empty() &&
       EVP_EncryptUpdate(cipher.get(), data.data(), &got, padded.data(), static_cast<int>(padded.size())) != 1))
    return {};
  out.insert(out.end(), data.begin(), data.begin() + got);
  return out;
}

Bytes PseudoRandom(std::size_t n, uint32_t seed) {
  Bytes out(n);
  uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f)
    return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

bool ReadFile(const std::string& path, Bytes* bytes) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f)
    return false;
  bytes->clear();
  uint8_t buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
    bytes->insert(bytes->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

} // namespace sk::fixture
