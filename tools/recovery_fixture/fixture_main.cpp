// sk-recovery-fixture: writes the recovery tests' and benches' fixtures.
//   keypair DIR                         DIR/00000000.pky and DIR/victim.private (the key's blob)
//   encrypt PRIVATE IN OUT [AESKEYHEX]  OUT: IN encrypted for the key's public half (under that AES key)
//   image PRIVATE OUT SIZE OFFSET|none  OUT: SIZE pseudo-random bytes, prime2 at OFFSET
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "recovery/key_blob.h"
#include "tools/recovery_fixture/fixture.h"

using namespace sk;

namespace {

bool LoadKey(const char* path, recovery::CRsaPrivateKey* key) {
  fixture::Bytes blob;
  return fixture::ReadFile(path, &blob) && recovery::ParsePrivateKeyBlob(blob.data(), blob.size(), key) > 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: sk-recovery-fixture keypair DIR | encrypt PRIVATE IN OUT [AESKEYHEX] | image PRIVATE OUT SIZE "
               "OFFSET|none\n");
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3)
    return Usage();
  const std::string command = argv[1];
  if (command == "keypair" && argc == 3) {
    recovery::CRsaPrivateKey key;
    if (!fixture::MakeVictimKey(&key))
      return 1;
    const std::string dir = argv[2];
    return fixture::WriteFile(dir + "/00000000.pky", recovery::PublicKeyBlob(key.pub)) &&
                   fixture::WriteFile(dir + "/victim.private", recovery::PrivateKeyBlob(key))
               ? 0
               : 1;
  }
  if (command == "encrypt" && (argc == 5 || argc == 6)) {
    recovery::CRsaPrivateKey key;
    fixture::Bytes plain;
    if (!LoadKey(argv[2], &key) || !fixture::ReadFile(argv[3], &plain))
      return 1;
    uint8_t aes[16];
    if (argc == 6) {
      if (std::strlen(argv[5]) != 32)
        return Usage();
      for (int i = 0; i < 16; ++i)
        aes[i] = static_cast<uint8_t>(std::strtoul(std::string(argv[5] + 2 * i, 2).c_str(), nullptr, 16));
    }
    fixture::Bytes out = fixture::EncryptLikeTheWorm(key.pub, plain, argc == 6 ? aes : nullptr);
    return !out.empty() && fixture::WriteFile(argv[4], out) ? 0 : 1;
  }
  if (command == "image" && argc == 6) {
    recovery::CRsaPrivateKey key;
    if (!LoadKey(argv[2], &key))
      return 1;
    const uint64_t size = std::strtoull(argv[4], nullptr, 0);
    std::FILE* f = std::fopen(argv[3], "wb");
    if (!f)
      return 1;
    const bool bPlace = std::strcmp(argv[5], "none") != 0;
    const uint64_t at = bPlace ? std::strtoull(argv[5], nullptr, 0) : 0;
    if (bPlace && (at > size || size - at < recovery::kPrimeBytes)) {
      std::fclose(f);
      return Usage();
    }
    const std::size_t kPiece = 1u << 20;
    bool ok = true;
    for (uint64_t done = 0; done < size && ok;) {
      std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(kPiece, size - done));
      fixture::Bytes piece = fixture::PseudoRandom(n, static_cast<uint32_t>(done / kPiece) + 7);
      if (bPlace)
        for (std::size_t i = 0; i < recovery::kPrimeBytes; ++i)
          if (at + i >= done && at + i < done + n)
            piece[at + i - done] = key.prime2[i];
      ok = std::fwrite(piece.data(), 1, n, f) == n;
      done += n;
    }
    return std::fclose(f) == 0 && ok ? 0 : 1;
  }
  return Usage();
}
