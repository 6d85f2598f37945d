// The recovery formats over hostile bytes: key blobs, the encrypted file's header and the key
// search, whose every hit must divide the modulus. A crash, a read outside the input or a
// broken invariant fails the run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "recovery/big_number.h"
#include "recovery/encrypted_file.h"
#include "recovery/key_blob.h"
#include "recovery/key_search.h"

using namespace sk::recovery;

namespace {

// A modulus with a known 1024-bit factor: p = 2^1023 + 1155 (odd, top bit set), q likewise.
CRsaPublicKey KnownKey(std::vector<uint8_t>* pOut) {
  std::vector<uint8_t> p(kPrimeBytes, 0), q(kPrimeBytes, 0);
  p[kPrimeBytes - 1] = 0x80;
  p[0] = 0x83;
  p[1] = 0x04;
  q[kPrimeBytes - 1] = 0xC0;
  q[0] = 0x29;
  const big::CNumber n = big::Mul(big::FromBytes(p.data(), p.size()), big::FromBytes(q.data(), q.size()));
  CRsaPublicKey key;
  key.exponent = 65537;
  big::ToBytes(n, key.modulusLE.data(), kModulusBytes);
  *pOut = p;
  return key;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // Exactly the input's bytes, so that a read past them is seen.
  std::vector<uint8_t> bytes(data, data + size);
  CRsaPublicKey pub;
  CRsaPrivateKey priv;
  if (ParsePublicKeyBlob(bytes.data(), bytes.size(), &pub) && PublicKeyBlob(pub) != bytes)
    std::abort();
  if (ParsePrivateKeyBlob(bytes.data(), bytes.size(), &priv) && PrivateKeyBlob(priv) != bytes)
    std::abort();
  CEncryptedHeader header;
  const ELayout layout = ReadEncryptedHeader(bytes.data(), bytes.size(), bytes.size(), &header);
  if (layout == ELayout::kDecryptable && bytes.size() - kEncryptedHeaderBytes != header.nDataBytes)
    std::abort();

  static std::vector<uint8_t> factor;
  static const CRsaPublicKey key = KnownKey(&factor);
  static const CFactorSearch search({key});
  std::vector<SFactorHit> hits;
  search.Search(bytes.data(), bytes.size(), 0, &hits);
  const big::CNumber n = big::FromBytes(key.modulusLE.data(), kModulusBytes);
  for (const SFactorHit& hit : hits) {
    big::CNumber r;
    if (hit.nOffset + kPrimeBytes > size || std::memcmp(data + hit.nOffset, hit.primeLE.data(), kPrimeBytes) != 0 ||
        !big::DivMod(n, big::FromBytes(hit.primeLE.data(), kPrimeBytes), nullptr, &r) || !r.empty())
      std::abort();
  }
  return 0;
}
