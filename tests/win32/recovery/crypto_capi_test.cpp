// The recovery core under Wine: CryptoAPI takes the blobs we build and read, its byte order is
// the one the encrypted files carry, and this build's big numbers (32-bit limbs on x86) rebuild
// a CryptoAPI key from one of its primes.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "recovery/crypto.h"
#include "recovery/decrypt.h"
#include "recovery/encrypted_file.h"
#include "recovery/key_blob.h"
#include "recovery/key_search.h"
#include "tests/common/test_support.h"
#include "tests/win32/core/win32_support.h"
#include "tests/win32/recovery/fixture_bytes.h"

using namespace sk::recovery;

namespace {

std::vector<uint8_t> FixtureBlob() {
  return {std::begin(sk::test::kFixturePrivateBlob), std::end(sk::test::kFixturePrivateBlob)};
}
std::vector<uint8_t> FixtureFile() {
  return {std::begin(sk::test::kFixtureEncrypted), std::end(sk::test::kFixtureEncrypted)};
}
std::vector<uint8_t> FixturePlain() { return {std::begin(sk::test::kFixturePlain), std::end(sk::test::kFixturePlain)}; }

// Decrypts an encrypted file's bytes in memory with a key ring; empty when it does not.
std::vector<uint8_t> DecryptBytes(const CKeyRing& ring, const std::vector<uint8_t>& file) {
  CEncryptedHeader header;
  if (ReadEncryptedHeader(file.data(), file.size(), file.size(), &header) != ELayout::kDecryptable)
    return {};
  uint8_t key[kAesKeyBytes];
  if (ring.Unwrap(header, key) < 0)
    return {};
  std::unique_ptr<IAesCbc> aes;
  if (OpenAesCbc(key, &aes) <= 0)
    return {};
  std::vector<uint8_t> data(file.begin() + kEncryptedHeaderBytes, file.end());
  // In two calls, to show that the chain carries across them.
  const std::size_t half = data.size() / 32 * 16;
  if (!aes->Decrypt(data.data(), half, data.data()) ||
      !aes->Decrypt(data.data() + half, data.size() - half, data.data() + half))
    return {};
  data.resize(static_cast<std::size_t>(header.nOriginalSize));
  return data;
}

struct ProvFree {
  void operator()(HCRYPTPROV* p) const {
    if (*p)
      CryptReleaseContext(*p, 0);
    delete p;
  }
};

} // namespace

TEST(Win32Recovery, ALibcryptoFixtureDecryptsThroughCryptoApi) {
  CKeyRing ring;
  ASSERT_EQ(ring.Add(FixtureBlob(), "fixture"), 1);
  EXPECT_TRUE(DecryptBytes(ring, FixtureFile()) == FixturePlain());

  // The same key rebuilt from either prime by this build's big numbers.
  CRsaPrivateKey key;
  ASSERT_EQ(ParsePrivateKeyBlob(sk::test::kFixturePrivateBlob, sizeof(sk::test::kFixturePrivateBlob), &key), 1);
  for (const auto* prime : {&key.prime1, &key.prime2}) {
    std::vector<uint8_t> rebuilt;
    ASSERT_EQ(BuildPrivateKeyBlob(key.pub, prime->data(), &rebuilt), 1);
    EXPECT_TRUE(rebuilt == FixtureBlob());
  }
  // A wrapped key that was changed no longer unwraps: CryptoAPI checks the padding too.
  std::vector<uint8_t> changed = FixtureFile();
  changed[12 + 100] ^= 0x01;
  EXPECT_TRUE(DecryptBytes(ring, changed).empty());
}

TEST(Win32Recovery, AKeyMadeByCryptoApiIsFoundAndRebuiltFromOnePrime) {
  std::unique_ptr<HCRYPTPROV, ProvFree> prov(new HCRYPTPROV(0));
  ASSERT_TRUE(CryptAcquireContextW(prov.get(), nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
  HCRYPTKEY rsa = 0;
  ASSERT_TRUE(CryptGenKey(*prov, CALG_RSA_KEYX, (2048u << 16) | CRYPT_EXPORTABLE, &rsa));
  DWORD pubLen = 0, privLen = 0;
  ASSERT_TRUE(CryptExportKey(rsa, 0, PUBLICKEYBLOB, 0, nullptr, &pubLen));
  ASSERT_TRUE(CryptExportKey(rsa, 0, PRIVATEKEYBLOB, 0, nullptr, &privLen));
  std::vector<uint8_t> pub(pubLen), priv(privLen);
  ASSERT_TRUE(CryptExportKey(rsa, 0, PUBLICKEYBLOB, 0, pub.data(), &pubLen));
  ASSERT_TRUE(CryptExportKey(rsa, 0, PRIVATEKEYBLOB, 0, priv.data(), &privLen));
  // The AES key wrapped as the worm wraps it: CryptEncrypt with the public key, PKCS#1 v1.5.
  uint8_t aes[256] = {};
  for (int i = 0; i < 16; ++i)
    aes[i] = static_cast<uint8_t>(0xA0 + i);
  DWORD length = 16;
  ASSERT_TRUE(CryptEncrypt(rsa, 0, TRUE, 0, aes, &length, sizeof(aes)));
  ASSERT_EQ(length, 256u);
  CryptDestroyKey(rsa);

  ASSERT_EQ(pub.size(), kPublicKeyBlobBytes);
  ASSERT_EQ(priv.size(), kPrivateKeyBlobBytes);
  CRsaPublicKey pubKey;
  CRsaPrivateKey privKey;
  ASSERT_EQ(ParsePublicKeyBlob(pub.data(), pub.size(), &pubKey), 1);
  ASSERT_EQ(ParsePrivateKeyBlob(priv.data(), priv.size(), &privKey), 1);
  EXPECT_EQ(privKey.pub, pubKey);

  // prime2 at an odd offset of a memory image, as the freed key leaves it.
  std::vector<uint8_t> image(64 * 1024 + 3);
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  std::memcpy(image.data() + 40001, privKey.prime2.data(), kPrimeBytes);
  CFactorSearch search({pubKey});
  std::vector<SFactorHit> hits;
  ASSERT_EQ(search.Search(image.data(), image.size(), 0, &hits), 1u);
  EXPECT_EQ(hits[0].nOffset, 40001u);

  std::vector<uint8_t> rebuilt;
  ASSERT_EQ(BuildPrivateKeyBlob(pubKey, hits[0].primeLE.data(), &rebuilt), 1);
  CKeyRing ring;
  ASSERT_EQ(ring.Add(rebuilt, "rebuilt"), 1);
  CEncryptedHeader header;
  header.nWrappedLength = 256;
  std::memcpy(header.wrappedKeyLE.data(), aes, 256);
  uint8_t unwrapped[16];
  ASSERT_EQ(ring.Unwrap(header, unwrapped), 0);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(unwrapped[i], 0xA0 + i);
}

TEST(Win32Recovery, AFileOnDiskDecryptsBesideItselfAndATakenNameIsKept) {
  sk::test::CTempDir dir;
  dir.Write("a.txt.WNCRY", FixtureFile());
  dir.Write("b.txt.WNCRY", FixtureFile());
  dir.Write("b.txt", {'m', 'i', 'n', 'e'});
  pf::CFolder folder;
  ASSERT_TRUE(folder.Open(dir.Path().c_str()));
  CKeyRing ring;
  ASSERT_EQ(ring.Add(FixtureBlob(), "fixture"), 1);
  CDecryptOptions options;
  options.bRemoveEncrypted = true;
  CDecryptResult a = DecryptFileAt(folder, "a.txt.WNCRY", ring, options);
  ASSERT_EQ(a.eResult, EDecrypt::kDecrypted) << a.error;
  EXPECT_TRUE(a.bRemovedEncrypted);
  sk::samples::Bytes back;
  ASSERT_TRUE(sk::test::ReadAll(dir.Sub("a.txt"), back));
  EXPECT_TRUE(back == FixturePlain());
  EXPECT_FALSE(sk::test::IsFile(dir.Sub("a.txt.WNCRY")));
  CDecryptResult b = DecryptFileAt(folder, "b.txt.WNCRY", ring, options);
  EXPECT_EQ(b.eResult, EDecrypt::kNameTaken);
  ASSERT_TRUE(sk::test::ReadAll(dir.Sub("b.txt"), back));
  EXPECT_EQ(back, (sk::samples::Bytes{'m', 'i', 'n', 'e'}));
  EXPECT_TRUE(sk::test::IsFile(dir.Sub("b.txt.WNCRY")));
}

TEST(Win32Recovery, TheConsoleFindsTheKeyInAnImageAndDecryptsWithIt) {
  CRsaPrivateKey key;
  ASSERT_EQ(ParsePrivateKeyBlob(sk::test::kFixturePrivateBlob, sizeof(sk::test::kFixturePrivateBlob), &key), 1);
  sk::test::CTempDir dir;
  dir.Write("disk/ProgramData/w/00000000.pky", PublicKeyBlob(key.pub));
  dir.Write("disk/Users/u/report.doc.WNCRY", FixtureFile());
  std::vector<uint8_t> image(1 << 20, 0x5A);
  std::memcpy(image.data() + image.size() - kPrimeBytes, key.prime1.data(), kPrimeBytes);
  const std::string imagePath = dir.Write("pagefile.sys", image);
  const std::string scan = "\"" + sk::test::ProgramFolder() + "sweepkit-scan.exe\" ";
  std::string out;
  // A scan counts the encrypted file and the public key, and finds nothing.
  ASSERT_EQ(sk::test::RunCapture(scan + "--json \"" + dir.Sub("disk") + "\"", out), 0) << out;
  EXPECT_NE(out.find("\"encrypted\": 1, \"decryptable\": 0, \"key_files\": 1"), std::string::npos) << out;
  ASSERT_EQ(sk::test::RunCapture(scan + "--find-key \"" + imagePath + "\" \"" + dir.Sub("disk") + "\"", out), 0) << out;
  sk::samples::Bytes written;
  ASSERT_TRUE(sk::test::ReadAll(dir.Sub("disk/ProgramData/w/00000000.dky"), written));
  EXPECT_TRUE(written == FixtureBlob());
  ASSERT_EQ(sk::test::RunCapture(scan + "--json --decrypt \"" + dir.Sub("disk") + "\"", out), 0) << out;
  EXPECT_NE(out.find(std::string("\"sha256\": \"") + sk::test::kFixturePlainSha256 + "\""), std::string::npos) << out;
  sk::samples::Bytes back;
  ASSERT_TRUE(sk::test::ReadAll(dir.Sub("disk/Users/u/report.doc"), back));
  EXPECT_TRUE(back == FixturePlain());
}
