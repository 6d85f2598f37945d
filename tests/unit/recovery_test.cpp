// The recovery core: key blobs, the big numbers against libcrypto, the factor search, the
// encrypted-file layout and decryption on real files.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/rand.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "recovery/big_number.h"
#include "recovery/decrypt.h"
#include "recovery/derive.h"
#include "recovery/key_blob.h"
#include "recovery/key_search.h"
#include "tests/common/test_support.h"
#include "tools/recovery_fixture/fixture.h"

using namespace sk;
using namespace sk::recovery;
using fixture::Bytes;

namespace {

// One key pair for the whole suite (a 2048-bit key takes a moment to make), and a second one
// that is not the victim's.
const CRsaPrivateKey& VictimKey() {
  static CRsaPrivateKey key = [] {
    CRsaPrivateKey k;
    EXPECT_TRUE(fixture::MakeVictimKey(&k));
    return k;
  }();
  return key;
}
const CRsaPrivateKey& OtherKey() {
  static CRsaPrivateKey key = [] {
    CRsaPrivateKey k;
    EXPECT_TRUE(fixture::MakeVictimKey(&k));
    return k;
  }();
  return key;
}

struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
using CBn = std::unique_ptr<BIGNUM, BnFree>;
CBn ToBn(const big::CNumber& a) {
  std::vector<uint8_t> le(a.size() * big::kLimbBytes + 1);
  big::ToBytes(a, le.data(), le.size());
  return CBn(BN_lebin2bn(le.data(), static_cast<int>(le.size()), nullptr));
}
big::CNumber RandomNumber(std::size_t bytes) {
  std::vector<uint8_t> le(bytes);
  RAND_bytes(le.data(), static_cast<int>(le.size()));
  if (bytes > 1 && (le[0] & 1))
    le[bytes - 1] &= 0x7F; // some without their top bit, to reach the normalisation
  return big::FromBytes(le.data(), le.size());
}

} // namespace

TEST(RecoveryBigNumber, DivisionProductAndPowerAgreeWithLibcrypto) {
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  const std::size_t sizes[][2] = {{256, 128}, {256, 127}, {200, 9}, {64, 8}, {128, 4}, {33, 17}, {256, 1}, {16, 24}};
  for (int round = 0; round < 300; ++round) {
    for (const auto& s : sizes) {
      big::CNumber a = RandomNumber(s[0]), b = RandomNumber(s[1]);
      if (b.empty())
        continue;
      big::CNumber q, r;
      ASSERT_TRUE(big::DivMod(a, b, &q, &r));
      CBn bq(BN_new()), br(BN_new()), bm(BN_new());
      ASSERT_TRUE(BN_div(bq.get(), br.get(), ToBn(a).get(), ToBn(b).get(), ctx.get()));
      EXPECT_EQ(BN_cmp(bq.get(), ToBn(q).get()), 0) << s[0] << "/" << s[1];
      EXPECT_EQ(BN_cmp(br.get(), ToBn(r).get()), 0) << s[0] << "/" << s[1];
      ASSERT_TRUE(BN_mul(bm.get(), ToBn(a).get(), ToBn(b).get(), ctx.get()));
      EXPECT_EQ(BN_cmp(bm.get(), ToBn(big::Mul(a, b)).get()), 0);
      EXPECT_EQ(BN_mod_word(ToBn(a).get(), 65537), big::ModSmall(a, 65537));
    }
  }
  for (int round = 0; round < 5; ++round) {
    big::CNumber base = RandomNumber(128), exponent = RandomNumber(128), modulus = RandomNumber(128);
    modulus[0] |= 1;
    CBn out(BN_new());
    ASSERT_TRUE(BN_mod_exp(out.get(), ToBn(base).get(), ToBn(exponent).get(), ToBn(modulus).get(), ctx.get()));
    EXPECT_EQ(BN_cmp(out.get(), ToBn(big::ModExp(base, exponent, modulus)).get()), 0);
  }
}

TEST(RecoveryBigNumber, TheSearchDivisionTellsFactorsFromNearMisses) {
  // Products of random 1024-bit numbers with their top bits set, and the same plus one.
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  for (int round = 0; round < 2000; ++round) {
    uint8_t p[128], q[128];
    RAND_bytes(p, sizeof(p));
    RAND_bytes(q, sizeof(q));
    p[127] |= 0x80;
    q[127] |= 0x80;
    big::CNumber n = big::Mul(big::FromBytes(p, 128), big::FromBytes(q, 128));
    if (round % 2)
      n = big::Add(n, big::FromSmall(1 + round % 7));
    big::Limb u[2048 / big::kLimbBits] = {}, v[1024 / big::kLimbBits];
    std::copy(n.begin(), n.end(), u);
    big::FromBytes(p, 128, v, 1024 / big::kLimbBits);
    CBn r(BN_new());
    BN_mod(r.get(), ToBn(n).get(), ToBn(big::FromBytes(p, 128)).get(), ctx.get());
    EXPECT_EQ(big::DividesNormalized(u, v, 1024 / big::kLimbBits), BN_is_zero(r.get()) == 1) << round;
  }
}

TEST(RecoveryKeyBlob, PublicAndPrivateBlobsRoundTripAndRefuseOtherBlobs) {
  const CRsaPrivateKey& key = VictimKey();
  Bytes pub = PublicKeyBlob(key.pub), priv = PrivateKeyBlob(key);
  ASSERT_EQ(pub.size(), 276u);
  ASSERT_EQ(priv.size(), 1172u);
  EXPECT_EQ(std::vector<uint8_t>(pub.begin(), pub.begin() + 20),
            (std::vector<uint8_t>{6, 2, 0, 0, 0, 0xA4, 0, 0, 'R', 'S', 'A', '1', 0, 8, 0, 0, 1, 0, 1, 0}));
  EXPECT_EQ(std::vector<uint8_t>(priv.begin(), priv.begin() + 12),
            (std::vector<uint8_t>{7, 2, 0, 0, 0, 0xA4, 0, 0, 'R', 'S', 'A', '2'}));
  CRsaPublicKey readPub;
  ASSERT_EQ(ParsePublicKeyBlob(pub.data(), pub.size(), &readPub), 1);
  EXPECT_EQ(readPub, key.pub);
  CRsaPrivateKey readPriv;
  ASSERT_EQ(ParsePrivateKeyBlob(priv.data(), priv.size(), &readPriv), 1);
  EXPECT_EQ(PrivateKeyBlob(readPriv), priv);

  struct Case {
    const char* what;
    std::size_t at;
    uint8_t value;
  } cases[] = {{"type", 0, 7},
               {"version", 1, 1},
               {"reserved", 2, 1},
               {"algorithm (signature key)", 5, 0x24},
               {"magic", 11, '2'},
               {"bit length", 13, 4},
               {"even exponent", 16, 2},
               {"even modulus", 20, 0},
               {"modulus top bit", 275, 0x7F}};
  for (const Case& c : cases) {
    Bytes bad = pub;
    bad[c.at] = c.value;
    EXPECT_EQ(ParsePublicKeyBlob(bad.data(), bad.size(), nullptr), 0) << c.what;
  }
  // Every length but the right one, the bytes around it readable only up to that length.
  for (std::size_t n = 0; n < 300; ++n) {
    if (n == 276)
      continue;
    std::unique_ptr<uint8_t[]> exact(new uint8_t[n ? n : 1]);
    std::memcpy(exact.get(), pub.data(), std::min<std::size_t>(n, pub.size()));
    EXPECT_EQ(ParsePublicKeyBlob(exact.get(), n, nullptr), 0) << n;
  }
  EXPECT_EQ(ParsePublicKeyBlob(priv.data(), priv.size(), nullptr), 0);
  EXPECT_EQ(ParsePrivateKeyBlob(pub.data(), pub.size(), nullptr), 0);
  EXPECT_EQ(ParsePrivateKeyBlob(priv.data(), priv.size() - 1, nullptr), 0);
}

TEST(RecoveryKeyBlob, EitherPrimeRebuildsTheSameKeyAsLibcryptoDoes) {
  const CRsaPrivateKey& key = VictimKey();
  std::vector<uint8_t> fromP, fromQ;
  ASSERT_EQ(BuildPrivateKeyBlob(key.pub, key.prime1.data(), &fromP), 1);
  ASSERT_EQ(BuildPrivateKeyBlob(key.pub, key.prime2.data(), &fromQ), 1);
  EXPECT_EQ(fromP, fromQ);
  EXPECT_EQ(fromP, PrivateKeyBlob(key));
  CRsaPrivateKey own;
  ASSERT_EQ(DerivePrivateKeyOwn(key.pub, key.prime2.data(), &own), 1);
  EXPECT_EQ(PrivateKeyBlob(own), fromP) << "our big numbers against libcrypto's";

  // Not a factor, a factor's neighbour, the other key's prime, a number without its top bit.
  std::array<uint8_t, 128> plusTwo = key.prime1, other = OtherKey().prime1, low = key.prime1;
  plusTwo[0] = static_cast<uint8_t>(plusTwo[0] + 2);
  low[127] &= 0x7F;
  for (const auto* bad : {&plusTwo, &other, &low}) {
    EXPECT_EQ(BuildPrivateKeyBlob(key.pub, bad->data(), nullptr), 0);
    EXPECT_EQ(DerivePrivateKeyOwn(key.pub, bad->data(), nullptr), 0);
  }
}

TEST(RecoveryKeyBlob, AKeyWorksOnlyWhenItsNumbersFitItsModulus) {
  const CRsaPrivateKey& key = VictimKey();
  EXPECT_TRUE(PrivateKeyWorks(key));
  // d made with lambda (the least common multiple of p - 1 and q - 1), as other libraries make
  // it, works too.
  CRsaPrivateKey lambda = key;
  {
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    CBn p(BN_lebin2bn(key.prime1.data(), 128, nullptr)), q(BN_lebin2bn(key.prime2.data(), 128, nullptr));
    CBn p1(BN_dup(p.get())), q1(BN_dup(q.get())), g(BN_new()), l(BN_new()), e(BN_new()), d(BN_new());
    BN_sub_word(p1.get(), 1);
    BN_sub_word(q1.get(), 1);
    BN_gcd(g.get(), p1.get(), q1.get(), ctx.get());
    BN_mul(l.get(), p1.get(), q1.get(), ctx.get());
    BN_div(l.get(), nullptr, l.get(), g.get(), ctx.get());
    BN_set_word(e.get(), key.pub.exponent);
    ASSERT_TRUE(BN_mod_inverse(d.get(), e.get(), l.get(), ctx.get()));
    // Where that is the same number, d + lambda (still below phi) is another that works.
    CBn dPhi(BN_lebin2bn(key.privateExponent.data(), 256, nullptr));
    if (BN_cmp(d.get(), dPhi.get()) == 0)
      BN_add(d.get(), d.get(), l.get());
    ASSERT_EQ(BN_bn2lebinpad(d.get(), lambda.privateExponent.data(), 256), 256);
  }
  EXPECT_NE(lambda.privateExponent, key.privateExponent);
  EXPECT_TRUE(PrivateKeyWorks(lambda));
  CRsaPrivateKey wrongD = key, wrongPrime = key;
  wrongD.privateExponent[0] ^= 2;
  wrongPrime.prime2 = OtherKey().prime2;
  EXPECT_FALSE(PrivateKeyWorks(wrongD));
  EXPECT_FALSE(PrivateKeyWorks(wrongPrime));
}

TEST(RecoveryKeySearch, FindsEitherPrimeAtAnyOffsetAndNothingElse) {
  const CRsaPrivateKey& key = VictimKey();
  CFactorSearch search({OtherKey().pub, key.pub});
  struct Case {
    std::size_t size, at;
    const std::array<uint8_t, 128>* prime;
  } cases[] = {{4096, 1, &key.prime1}, {4096, 1001, &key.prime2}, {4096, 4096 - 128, &key.prime2},
               {128, 0, &key.prime1},  {129, 1, &key.prime2},     {70000, 65535, &key.prime1}};
  for (const Case& c : cases) {
    Bytes image = fixture::PseudoRandom(c.size, static_cast<uint32_t>(c.at));
    std::memcpy(image.data() + c.at, c.prime->data(), 128);
    std::vector<SFactorHit> hits;
    ASSERT_EQ(search.Search(image.data(), image.size(), 5000, &hits), 1u) << c.at;
    EXPECT_EQ(hits[0].nKey, 1u);
    EXPECT_EQ(hits[0].nOffset, 5000 + c.at);
    EXPECT_EQ(hits[0].primeLE, *c.prime);
    // One byte short of holding it: nothing.
    EXPECT_EQ(search.Search(image.data(), c.at + 127, 0, nullptr), 0u);
  }
  // Random bytes, and bytes that pass every cheap filter (odd, top bit set, no small factor).
  Bytes noise = fixture::PseudoRandom(1 << 20, 99);
  EXPECT_EQ(search.Search(noise.data(), noise.size(), 0, nullptr), 0u);
  Bytes ones(4096, 0xFF);
  EXPECT_EQ(search.Search(ones.data(), ones.size(), 0, nullptr), 0u);
  // The cofactor of a prime is the other prime; the modulus's own bytes are no hit.
  Bytes modulus(key.pub.modulusLE.begin(), key.pub.modulusLE.end());
  EXPECT_EQ(search.Search(modulus.data(), modulus.size(), 0, nullptr), 0u);
}

TEST(RecoveryKeySearch, PiecesOfAnySizeFindAPrimeAcrossTheirJoins) {
  const CRsaPrivateKey& key = VictimKey();
  CFactorSearch search({key.pub});
  Bytes image = fixture::PseudoRandom(20000, 3);
  std::memcpy(image.data() + 9999, key.prime1.data(), 128);
  std::memcpy(image.data() + 20000 - 128, key.prime2.data(), 128);
  for (std::size_t piece : {1u, 7u, 126u, 127u, 128u, 200u, 10000u, 10050u, 20000u}) {
    std::vector<SFactorHit> hits;
    CStreamSearch stream(search, &hits, 100);
    for (std::size_t at = 0; at < image.size(); at += piece)
      stream.Feed(image.data() + at, std::min(piece, image.size() - at));
    ASSERT_EQ(hits.size(), 2u) << piece;
    EXPECT_EQ(hits[0].nOffset, 100 + 9999u) << piece;
    EXPECT_EQ(hits[1].nOffset, 100 + 20000u - 128) << piece;
    EXPECT_EQ(stream.Fed(), image.size());
  }
}

namespace {

class CMemoryReader final : public IImageReader {
 public:
  explicit CMemoryReader(const Bytes& bytes) : m_bytes(bytes) {}
  std::size_t ReadAt(uint64_t offset, uint8_t* buffer, std::size_t n) override {
    if (offset >= m_bytes.size())
      return 0;
    n = std::min<std::size_t>(n, m_bytes.size() - offset);
    std::memcpy(buffer, m_bytes.data() + offset, n);
    return n;
  }
  bool Failed() const override { return false; }

 private:
  const Bytes& m_bytes;
};

} // namespace

TEST(RecoveryKeySearch, AnImageOnManyThreadsIsSearchedWholeOnceInPieces) {
  const CRsaPrivateKey& key = VictimKey();
  CFactorSearch search({key.pub});
  Bytes image = fixture::PseudoRandom(3 * 4096 + 1000, 5);
  const std::size_t places[] = {4096 - 1, 2 * 4096 - 64, image.size() - 128};
  for (std::size_t at : places)
    std::memcpy(image.data() + at, key.prime2.data(), 128);
  for (unsigned threads : {1u, 3u, 8u}) {
    CImageSearch result;
    SearchImage(
        search, [&] { return std::make_unique<CMemoryReader>(image); }, image.size(), threads, &result, nullptr, 4096);
    ASSERT_EQ(result.hits.size(), 3u) << threads;
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_EQ(result.hits[i].nOffset, places[i]);
    EXPECT_EQ(result.nBytesSearched, image.size());
    EXPECT_FALSE(result.bReadFailed);
  }
}

// ---- the encrypted-file layout and decryption on real files ----

TEST(RecoveryLayout, HeaderFieldsDecideTheLayout) {
  const CRsaPrivateKey& key = VictimKey();
  Bytes file = fixture::EncryptLikeTheWorm(key.pub, fixture::PseudoRandom(33, 1));
  ASSERT_EQ(file.size(), 280u + 48);
  CEncryptedHeader h;
  EXPECT_EQ(ReadEncryptedHeader(file.data(), file.size(), file.size(), &h), ELayout::kDecryptable);
  EXPECT_EQ(h.nOriginalSize, 33u);
  EXPECT_EQ(h.nType, 4u);
  EXPECT_EQ(h.nDataBytes, 48u);
  EXPECT_EQ(ReadEncryptedHeader(file.data(), file.size(), file.size() - 1, nullptr), ELayout::kTruncated);
  EXPECT_EQ(ReadEncryptedHeader(file.data(), file.size(), file.size() - 16, nullptr), ELayout::kTruncated);
  EXPECT_EQ(ReadEncryptedHeader(file.data(), file.size(), file.size() + 16, nullptr), ELayout::kNotSupported);
  EXPECT_EQ(ReadEncryptedHeader(file.data(), 279, 279, nullptr), ELayout::kTruncated);
  EXPECT_EQ(ReadEncryptedHeader(file.data(), 8, 8, nullptr), ELayout::kTruncated);
  EXPECT_EQ(ReadEncryptedHeader(file.data(), 7, 7, nullptr), ELayout::kNotEncrypted);
  Bytes other = file;
  other[9] = 0x02; // a 512-byte key
  EXPECT_EQ(ReadEncryptedHeader(other.data(), other.size(), other.size(), nullptr), ELayout::kNotSupported);
  other = file;
  std::memset(other.data() + 272, 0xFF, 8); // an original size that no file can hold
  EXPECT_EQ(ReadEncryptedHeader(other.data(), other.size(), other.size(), nullptr), ELayout::kNotSupported);
  other = file;
  other[0] = 'w';
  EXPECT_EQ(ReadEncryptedHeader(other.data(), other.size(), other.size(), nullptr), ELayout::kNotEncrypted);

  EXPECT_EQ(OriginalName("report.docx.WNCRY"), "report.docx");
  EXPECT_EQ(OriginalName("report.docx.wncryt"), "report.docx");
  EXPECT_EQ(OriginalName("demo.txt.WNCYR"), "demo.txt");
  EXPECT_EQ(OriginalName(".WNCRY"), "");
  EXPECT_EQ(OriginalName("notes.txt"), "");
  EXPECT_EQ(DecryptedName("odd.bin"), "odd.bin.decrypted");
}

namespace {

class RecoveryDecrypt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_keys.Add(PrivateKeyBlob(OtherKey()), "other"), 1);
    ASSERT_EQ(m_keys.Add(PrivateKeyBlob(VictimKey()), "victim"), 1);
    ASSERT_TRUE(m_folder.Open(m_dir.Path().c_str()));
  }
  std::string Encrypt(const std::string& name, const Bytes& plain, const CRsaPublicKey& pub) {
    return m_dir.Write(name, fixture::EncryptLikeTheWorm(pub, plain));
  }
  CDecryptResult Decrypt(const std::string& name, bool bRemove = false) {
    CDecryptOptions options;
    options.bRemoveEncrypted = bRemove;
    return DecryptFileAt(m_folder, name, m_keys, options);
  }
  test::CTempDir m_dir;
  pf::CFolder m_folder;
  CKeyRing m_keys;
};

} // namespace

TEST_F(RecoveryDecrypt, EverySizeComesBackByteForByte) {
  for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 4096u, (1u << 20) + 3, (5u << 20) + 7}) {
    const Bytes plain = fixture::PseudoRandom(size, static_cast<uint32_t>(size));
    const std::string name = "f" + std::to_string(size) + ".doc.WNCRY";
    Encrypt(name, plain, VictimKey().pub);
    CDecryptResult r = Decrypt(name);
    ASSERT_EQ(r.eResult, EDecrypt::kDecrypted) << size << " " << r.error;
    EXPECT_EQ(r.nKey, 1);
    EXPECT_EQ(r.to, "f" + std::to_string(size) + ".doc");
    Bytes back;
    ASSERT_TRUE(test::ReadAll(m_dir.Sub(r.to), back));
    EXPECT_TRUE(back == plain) << size;
    struct stat st;
    ASSERT_EQ(::stat(m_dir.Sub(r.to).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(test::IsFile(m_dir.Sub(name))) << "the encrypted file is kept";
  }
}

TEST_F(RecoveryDecrypt, FilesThatCannotBeDecryptedWholeLeaveNoOutput) {
  Bytes plain = fixture::PseudoRandom(5000, 1);
  Bytes good = fixture::EncryptLikeTheWorm(VictimKey().pub, plain);
  CRsaPrivateKey third;
  ASSERT_TRUE(fixture::MakeVictimKey(&third));
  m_dir.Write("wrong.txt.WNCRY", fixture::EncryptLikeTheWorm(third.pub, plain));
  m_dir.Write("short.txt.WNCRY", Bytes(good.begin(), good.end() - 16));
  m_dir.Write("header.txt.WNCRY", Bytes(good.begin(), good.begin() + 100));
  Bytes longer = good;
  longer.resize(good.size() + 16);
  m_dir.Write("long.txt.WNCRY", longer);
  m_dir.Write("demo.txt.WNCYR", fixture::EncryptLikeTheWorm(third.pub, plain));
  m_dir.Write("plain.txt.WNCRY", plain);
  struct Case {
    const char* name;
    EDecrypt e;
    const char* reason;
  } cases[] = {{"wrong.txt.WNCRY", EDecrypt::kNoMatchingKey, "no_matching_key"},
               {"short.txt.WNCRY", EDecrypt::kTruncated, "truncated"},
               {"header.txt.WNCRY", EDecrypt::kTruncated, "truncated"},
               {"long.txt.WNCRY", EDecrypt::kNotSupported, "not_supported"},
               {"demo.txt.WNCYR", EDecrypt::kDemo, "demo_file"},
               {"plain.txt.WNCRY", EDecrypt::kNotEncrypted, "not_encrypted"}};
  for (const Case& c : cases) {
    CDecryptResult r = Decrypt(c.name, true);
    EXPECT_EQ(r.eResult, c.e) << c.name;
    EXPECT_STREQ(DecryptReason(r.eResult), c.reason);
    EXPECT_FALSE(test::IsFile(m_dir.Sub(OriginalName(c.name)))) << c.name;
    EXPECT_TRUE(test::IsFile(m_dir.Sub(c.name))) << c.name;
  }
}

TEST_F(RecoveryDecrypt, ATakenNameOrALinkThereKeepsWhatIsThere) {
  Bytes plain = fixture::PseudoRandom(100, 2);
  Encrypt("taken.txt.WNCRY", plain, VictimKey().pub);
  m_dir.Write("taken.txt", Bytes{'m', 'i', 'n', 'e'});
  Encrypt("linked.txt.WNCRY", plain, VictimKey().pub);
  const std::string target = m_dir.Write("outside/target", Bytes{'k', 'e', 'e', 'p'});
  ASSERT_EQ(::symlink(target.c_str(), m_dir.Sub("linked.txt").c_str()), 0);
  Encrypt("dangling.txt.WNCRY", plain, VictimKey().pub);
  ASSERT_EQ(::symlink(m_dir.Sub("outside/nothing-yet").c_str(), m_dir.Sub("dangling.txt").c_str()), 0);
  for (const char* name : {"taken.txt.WNCRY", "linked.txt.WNCRY", "dangling.txt.WNCRY"}) {
    CDecryptResult r = Decrypt(name, true);
    EXPECT_EQ(r.eResult, EDecrypt::kNameTaken) << name;
    EXPECT_FALSE(r.bRemovedEncrypted);
    EXPECT_TRUE(test::IsFile(m_dir.Sub(name)));
  }
  Bytes kept;
  ASSERT_TRUE(test::ReadAll(m_dir.Sub("taken.txt"), kept));
  EXPECT_EQ(kept, (Bytes{'m', 'i', 'n', 'e'}));
  ASSERT_TRUE(test::ReadAll(target, kept));
  EXPECT_EQ(kept, (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_FALSE(test::IsFile(m_dir.Sub("outside/nothing-yet")));
}

TEST_F(RecoveryDecrypt, RemoveEncryptedTakesTheFileOnlyOnceTheOutputIsWhole) {
  Bytes plain = fixture::PseudoRandom(70000, 4);
  Encrypt("a.bin.WNCRYT", plain, VictimKey().pub);
  Bytes seen;
  CDecryptOptions options;
  options.bRemoveEncrypted = true;
  options.onOutput = [&](const uint8_t* p, std::size_t n) { seen.insert(seen.end(), p, p + n); };
  CDecryptResult r = DecryptFileAt(m_folder, "a.bin.WNCRYT", m_keys, options);
  ASSERT_EQ(r.eResult, EDecrypt::kDecrypted);
  EXPECT_TRUE(r.bRemovedEncrypted);
  EXPECT_FALSE(test::IsFile(m_dir.Sub("a.bin.WNCRYT")));
  Bytes back;
  ASSERT_TRUE(test::ReadAll(m_dir.Sub("a.bin"), back));
  EXPECT_TRUE(back == plain);
  EXPECT_TRUE(seen == plain);
}

TEST(RecoveryKeyRing, RefusesWhatIsNoPrivateKeyAndKeysHeldAlready) {
  CKeyRing keys;
  EXPECT_EQ(keys.Add(PublicKeyBlob(VictimKey().pub), "pub"), 0);
  EXPECT_EQ(keys.Add(Bytes(1172, 0), "zeros"), 0);
  EXPECT_EQ(keys.Add(PrivateKeyBlob(VictimKey()), "a"), 1);
  EXPECT_EQ(keys.Add(PrivateKeyBlob(VictimKey()), "again"), 0);
  EXPECT_EQ(keys.Size(), 1u);
  // A blob whose parts do not work unwraps nothing (the exponents of another key).
  CRsaPrivateKey broken = VictimKey();
  broken.privateExponent = OtherKey().privateExponent;
  broken.exponent1 = OtherKey().exponent1;
  broken.exponent2 = OtherKey().exponent2;
  CKeyRing brokenRing;
  ASSERT_GE(brokenRing.Add(PrivateKeyBlob(broken), "broken"), 0);
  Bytes file = fixture::EncryptLikeTheWorm(VictimKey().pub, Bytes(10, 1));
  CEncryptedHeader h;
  ASSERT_EQ(ReadEncryptedHeader(file.data(), file.size(), file.size(), &h), ELayout::kDecryptable);
  uint8_t aes[16];
  EXPECT_EQ(brokenRing.Unwrap(h, aes), -1);
  EXPECT_EQ(keys.Unwrap(h, aes), 0);
}

TEST(RecoveryPadding, OnlyAWholeType2BlockOfSixteenBytesGivesAKey) {
  auto block = [](std::size_t psLen, std::size_t msgLen) {
    Bytes b(2 + psLen + 1 + msgLen, 0x11);
    b[0] = 0;
    b[1] = 2;
    std::fill(b.begin() + 2, b.begin() + 2 + static_cast<std::ptrdiff_t>(psLen), 0x5A);
    b[2 + psLen] = 0;
    return b;
  };
  uint8_t key[16];
  Bytes good = block(256 - 3 - 16, 16);
  EXPECT_TRUE(TakePkcs1Key(good.data(), good.size(), key));
  EXPECT_EQ(key[0], 0x11);
  Bytes shortPs = block(7, 16), longMsg = block(256 - 3 - 17, 17), noZero(256, 0x5A);
  noZero[0] = 0;
  noZero[1] = 2;
  Bytes type1 = good;
  type1[1] = 1;
  for (const Bytes* bad : {&shortPs, &longMsg, &noZero, &type1})
    EXPECT_FALSE(TakePkcs1Key(bad->data(), bad->size(), key));
}
