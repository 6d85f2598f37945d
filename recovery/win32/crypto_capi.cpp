// The Windows backend: CryptoAPI's RSA and AES. The AES provider exists from XP SP3 on, where
// its name still carries "(Prototype)". The key's rebuilding uses our own big numbers, as
// CryptoAPI has none.
#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <mutex>

#include "platform/win32/scoped.h"
#include "recovery/crypto.h"
#include "recovery/derive.h"

namespace sk::recovery {

namespace {

struct ProviderTraits {
  using Type = HCRYPTPROV;
  static Type Invalid() noexcept { return 0; }
  static void Close(Type h) noexcept { ::CryptReleaseContext(h, 0); }
};
struct CryptKeyTraits {
  using Type = HCRYPTKEY;
  static Type Invalid() noexcept { return 0; }
  static void Close(Type h) noexcept { ::CryptDestroyKey(h); }
};
using ScopedProvider = pf::ScopedResource<ProviderTraits>;
using ScopedCryptKey = pf::ScopedResource<CryptKeyTraits>;

std::string ErrorText(const char* what, DWORD error) {
  return std::string(what) + " (error " + std::to_string(error) + ")";
}

bool AcquireAesProvider(ScopedProvider& provider, DWORD* error) {
  static const wchar_t* const kNames[] = {L"Microsoft Enhanced RSA and AES Cryptographic Provider",
                                          L"Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)"};
  for (const wchar_t* name : kNames) {
    if (::CryptAcquireContextW(provider.put(), nullptr, name, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
      return true;
    *error = ::GetLastError();
  }
  return false;
}

class CCapiUnwrapper final : public IKeyUnwrapper {
 public:
  CCapiUnwrapper(ScopedProvider provider, ScopedCryptKey key)
      : m_provider(std::move(provider)), m_key(std::move(key)) {}
  int Unwrap(const uint8_t* wrappedLE, std::size_t n, uint8_t aesKey[kAesKeyBytes]) override {
    if (n != kModulusBytes)
      return 0;
    BYTE buffer[kModulusBytes];
    std::memcpy(buffer, wrappedLE, n);
    DWORD length = static_cast<DWORD>(n);
    // One key handle, one call at a time: the system does not promise more for it.
    std::lock_guard<std::mutex> hold(m_lock);
    if (!::CryptDecrypt(m_key.get(), 0, TRUE, 0, buffer, &length)) {
      const DWORD error = ::GetLastError();
      SecureZeroMemory(buffer, sizeof(buffer));
      return error == static_cast<DWORD>(NTE_BAD_DATA) || error == static_cast<DWORD>(NTE_BAD_LEN) ? 0 : -1;
    }
    const int result = length == kAesKeyBytes ? 1 : 0;
    if (result)
      std::memcpy(aesKey, buffer, kAesKeyBytes);
    SecureZeroMemory(buffer, sizeof(buffer));
    return result;
  }

 private:
  ScopedProvider m_provider;
  ScopedCryptKey m_key;
  std::mutex m_lock;
};

class CCapiAes final : public IAesCbc {
 public:
  CCapiAes(ScopedProvider provider, ScopedCryptKey key) : m_provider(std::move(provider)), m_key(std::move(key)) {}
  bool Decrypt(const uint8_t* in, std::size_t n, uint8_t* out) override {
    if (n % kAesBlockBytes)
      return false;
    if (in != out)
      std::memmove(out, in, n);
    while (n) {
      // Never the final call: the data has no padding of its own to take off.
      DWORD chunk = static_cast<DWORD>(n < (1u << 30) ? n : (1u << 30));
      DWORD length = chunk;
      if (!::CryptDecrypt(m_key.get(), 0, FALSE, 0, out, &length) || length != chunk)
        return false;
      out += chunk;
      n -= chunk;
    }
    return true;
  }

 private:
  ScopedProvider m_provider;
  ScopedCryptKey m_key;
};

// CALG_SHA_256: the headers name it only for Windows Server 2003 and later, but the AES
// provider of XP SP3 has it.
constexpr ALG_ID kAlgSha256 = 0x800C;

struct HashTraits {
  using Type = HCRYPTHASH;
  static Type Invalid() noexcept { return 0; }
  static void Close(Type h) noexcept { ::CryptDestroyHash(h); }
};
using ScopedHash = pf::ScopedResource<HashTraits>;

class CCapiSha256 final : public ISha256 {
 public:
  CCapiSha256(ScopedProvider provider, ScopedHash hash) : m_provider(std::move(provider)), m_hash(std::move(hash)) {}
  void Update(const uint8_t* data, std::size_t n) override {
    while (m_bOk && n) {
      const DWORD chunk = static_cast<DWORD>(n < (1u << 30) ? n : (1u << 30));
      if (!::CryptHashData(m_hash.get(), data, chunk, 0))
        m_bOk = false;
      data += chunk;
      n -= chunk;
    }
  }
  std::string FinalHex() override {
    BYTE digest[32];
    DWORD n = sizeof(digest);
    if (!m_bOk || !::CryptGetHashParam(m_hash.get(), HP_HASHVAL, digest, &n, 0) || n != sizeof(digest))
      return {};
    return HexOf(digest, n);
  }

 private:
  ScopedProvider m_provider;
  ScopedHash m_hash;
  bool m_bOk = true;
};

} // namespace

std::unique_ptr<ISha256> OpenSha256() {
  ScopedProvider provider;
  DWORD code = 0;
  ScopedHash hash;
  if (!AcquireAesProvider(provider, &code) || !::CryptCreateHash(provider.get(), kAlgSha256, 0, 0, hash.put()))
    return nullptr;
  return std::make_unique<CCapiSha256>(std::move(provider), std::move(hash));
}

int OpenKeyUnwrapper(const std::vector<uint8_t>& privateBlob, std::unique_ptr<IKeyUnwrapper>* out, std::string* error) {
  if (!ParsePrivateKeyBlob(privateBlob.data(), privateBlob.size(), nullptr))
    return 0;
  ScopedProvider provider;
  DWORD code = 0;
  if (!AcquireAesProvider(provider, &code)) {
    if (error)
      *error = ErrorText("CryptAcquireContext", code);
    return -1;
  }
  ScopedCryptKey key;
  if (!::CryptImportKey(provider.get(), privateBlob.data(), static_cast<DWORD>(privateBlob.size()), 0, 0, key.put())) {
    code = ::GetLastError();
    if (error)
      *error = ErrorText("CryptImportKey", code);
    return code == static_cast<DWORD>(NTE_BAD_DATA) ? 0 : -1;
  }
  *out = std::make_unique<CCapiUnwrapper>(std::move(provider), std::move(key));
  return 1;
}

int OpenAesCbc(const uint8_t key[kAesKeyBytes], std::unique_ptr<IAesCbc>* out, std::string* error) {
  ScopedProvider provider;
  DWORD code = 0;
  if (!AcquireAesProvider(provider, &code)) {
    if (error)
      *error = ErrorText("CryptAcquireContext", code);
    return -1;
  }
  // PLAINTEXTKEYBLOB: the blob header, the key's length, the key.
  BYTE blob[8 + 4 + kAesKeyBytes] = {};
  blob[0] = PLAINTEXTKEYBLOB;
  blob[1] = CUR_BLOB_VERSION;
  const DWORD alg = CALG_AES_128, length = kAesKeyBytes;
  std::memcpy(blob + 4, &alg, 4);
  std::memcpy(blob + 8, &length, 4);
  std::memcpy(blob + 12, key, kAesKeyBytes);
  ScopedCryptKey aes;
  const BOOL imported = ::CryptImportKey(provider.get(), blob, sizeof(blob), 0, 0, aes.put());
  code = ::GetLastError();
  SecureZeroMemory(blob, sizeof(blob));
  if (!imported) {
    if (error)
      *error = ErrorText("CryptImportKey", code);
    return -1;
  }
  const DWORD mode = CRYPT_MODE_CBC;
  BYTE iv[kAesBlockBytes] = {};
  if (!::CryptSetKeyParam(aes.get(), KP_MODE, reinterpret_cast<const BYTE*>(&mode), 0) ||
      !::CryptSetKeyParam(aes.get(), KP_IV, iv, 0)) {
    if (error)
      *error = ErrorText("CryptSetKeyParam", ::GetLastError());
    return -1;
  }
  *out = std::make_unique<CCapiAes>(std::move(provider), std::move(aes));
  return 1;
}

int DerivePrivateKey(const CRsaPublicKey& pub, const uint8_t* primeLE, CRsaPrivateKey* out) {
  return DerivePrivateKeyOwn(pub, primeLE, out);
}

} // namespace sk::recovery
