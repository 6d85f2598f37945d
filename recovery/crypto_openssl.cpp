// The Linux backend: libcrypto's RSA (raw, the padding checked by TakePkcs1Key, so no
// library's implicit rejection can hand back a made-up key), AES and big numbers.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>

#include "recovery/crypto.h"

namespace sk::recovery {

namespace {

struct BnFree {
  void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
struct CtxFree {
  void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
using CBn = std::unique_ptr<BIGNUM, BnFree>;

CBn FromLe(const uint8_t* p, std::size_t n) { return CBn(BN_lebin2bn(p, static_cast<int>(n), nullptr)); }

std::string LibraryError(const char* what) {
  char text[256] = {};
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code)
    ERR_error_string_n(code, text, sizeof(text));
  return std::string(what) + (code ? std::string(": ") + text : std::string());
}

class COpensslUnwrapper final : public IKeyUnwrapper {
 public:
  explicit COpensslUnwrapper(EVP_PKEY* key) : m_key(key) {}
  int Unwrap(const uint8_t* wrappedLE, std::size_t n, uint8_t aesKey[kAesKeyBytes]) override {
    if (n != kModulusBytes)
      return 0;
    uint8_t in[kModulusBytes], out[kModulusBytes];
    std::reverse_copy(wrappedLE, wrappedLE + n, in);
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_key.get(), nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) <= 0)
      return -1;
    std::size_t outLen = sizeof(out);
    if (EVP_PKEY_decrypt(ctx.get(), out, &outLen, in, sizeof(in)) <= 0) {
      // A value not below the modulus is no ciphertext of this key.
      ERR_clear_error();
      return 0;
    }
    int result = outLen == kModulusBytes && TakePkcs1Key(out, outLen, aesKey) ? 1 : 0;
    OPENSSL_cleanse(out, sizeof(out));
    return result;
  }

 private:
  std::unique_ptr<EVP_PKEY, PkeyFree> m_key;
};

class COpensslAes final : public IAesCbc {
 public:
  explicit COpensslAes(EVP_CIPHER_CTX* ctx) : m_ctx(ctx) {}
  bool Decrypt(const uint8_t* in, std::size_t n, uint8_t* out) override {
    if (n % kAesBlockBytes)
      return false;
    while (n) {
      int chunk = static_cast<int>(std::min<std::size_t>(n, 1u << 30));
      int got = 0;
      if (EVP_DecryptUpdate(m_ctx.get(), out, &got, in, chunk) != 1 || got != chunk)
        return false;
      in += chunk;
      out += chunk;
      n -= static_cast<std::size_t>(chunk);
    }
    return true;
  }

 private:
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> m_ctx;
};

class COpensslSha256 final : public ISha256 {
 public:
  explicit COpensslSha256(EVP_MD_CTX* ctx) : m_ctx(ctx) {}
  void Update(const uint8_t* data, std::size_t n) override {
    if (m_bOk && EVP_DigestUpdate(m_ctx.get(), data, n) != 1)
      m_bOk = false;
  }
  std::string FinalHex() override {
    uint8_t digest[32];
    unsigned int n = 0;
    if (!m_bOk || EVP_DigestFinal_ex(m_ctx.get(), digest, &n) != 1 || n != sizeof(digest))
      return {};
    return HexOf(digest, n);
  }

 private:
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> m_ctx;
  bool m_bOk = true;
};

} // namespace

std::unique_ptr<ISha256> OpenSha256() {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return nullptr;
  return std::make_unique<COpensslSha256>(ctx.release());
}

int OpenKeyUnwrapper(const std::vector<uint8_t>& privateBlob, std::unique_ptr<IKeyUnwrapper>* out, std::string* error) {
  CRsaPrivateKey key;
  if (!ParsePrivateKeyBlob(privateBlob.data(), privateBlob.size(), &key))
    return 0;
  CBn n = FromLe(key.pub.modulusLE.data(), kModulusBytes), e(BN_new()),
      d = FromLe(key.privateExponent.data(), kModulusBytes);
  CBn p = FromLe(key.prime1.data(), kPrimeBytes), q = FromLe(key.prime2.data(), kPrimeBytes);
  CBn dp = FromLe(key.exponent1.data(), kPrimeBytes), dq = FromLe(key.exponent2.data(), kPrimeBytes);
  CBn qi = FromLe(key.coefficient.data(), kPrimeBytes);
  if (!n || !e || !d || !p || !q || !dp || !dq || !qi || !BN_set_word(e.get(), key.pub.exponent)) {
    if (error)
      *error = LibraryError("big numbers");
    return -1;
  }
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
  if (!bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qi.get())) {
    if (error)
      *error = LibraryError("key parameters");
    return -1;
  }
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* pkey = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_KEYPAIR, params.get()) <= 0 || !pkey) {
    if (error)
      *error = LibraryError("key import");
    return -1;
  }
  *out = std::make_unique<COpensslUnwrapper>(pkey);
  return 1;
}

int OpenAesCbc(const uint8_t key[kAesKeyBytes], std::unique_ptr<IAesCbc>* out, std::string* error) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  static const uint8_t kZeroIv[kAesBlockBytes] = {};
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, kZeroIv) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    if (error)
      *error = LibraryError("AES");
    return -1;
  }
  *out = std::make_unique<COpensslAes>(ctx.release());
  return 1;
}

int DerivePrivateKey(const CRsaPublicKey& pub, const uint8_t* primeLE, CRsaPrivateKey* out) {
  if (!primeLE || !(primeLE[0] & 1) || !(primeLE[kPrimeBytes - 1] & 0x80) || !(pub.modulusLE[0] & 1) ||
      !(pub.exponent & 1) || pub.exponent < 3)
    return 0;
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  CBn n = FromLe(pub.modulusLE.data(), kModulusBytes), p = FromLe(primeLE, kPrimeBytes);
  CBn q(BN_new()), r(BN_new()), e(BN_new()), p1(BN_new()), q1(BN_new()), phi(BN_new()), d(BN_new());
  CBn dp(BN_new()), dq(BN_new()), qi(BN_new());
  if (!ctx || !n || !p || !q || !r || !e || !p1 || !q1 || !phi || !d || !dp || !dq || !qi)
    return 0;
  if (!BN_div(q.get(), r.get(), n.get(), p.get(), ctx.get()) || !BN_is_zero(r.get()) || BN_num_bits(q.get()) != 1024)
    return 0;
  if (BN_cmp(p.get(), q.get()) < 0)
    std::swap(p, q);
  if (!BN_set_word(e.get(), pub.exponent) || !BN_sub(p1.get(), p.get(), BN_value_one()) ||
      !BN_sub(q1.get(), q.get(), BN_value_one()) || !BN_mul(phi.get(), p1.get(), q1.get(), ctx.get()) ||
      !BN_mod_inverse(d.get(), e.get(), phi.get(), ctx.get()) || !BN_mod(dp.get(), d.get(), p1.get(), ctx.get()) ||
      !BN_mod(dq.get(), d.get(), q1.get(), ctx.get()) || !BN_mod_inverse(qi.get(), q.get(), p.get(), ctx.get())) {
    ERR_clear_error();
    return 0;
  }
  CRsaPrivateKey key;
  key.pub = pub;
  if (BN_bn2lebinpad(p.get(), key.prime1.data(), kPrimeBytes) < 0 ||
      BN_bn2lebinpad(q.get(), key.prime2.data(), kPrimeBytes) < 0 ||
      BN_bn2lebinpad(dp.get(), key.exponent1.data(), kPrimeBytes) < 0 ||
      BN_bn2lebinpad(dq.get(), key.exponent2.data(), kPrimeBytes) < 0 ||
      BN_bn2lebinpad(qi.get(), key.coefficient.data(), kPrimeBytes) < 0 ||
      BN_bn2lebinpad(d.get(), key.privateExponent.data(), kModulusBytes) < 0)
    return 0;
  if (out)
    *out = key;
  return 1;
}

} // namespace sk::recovery
