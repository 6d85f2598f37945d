// The keys of the console's recovery runs: the victims' public keys to search for, where each
// recovered key is written, and the private keys that decryption takes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/recovery_tree.h"
#include "recovery/decrypt.h"
#include "recovery/key_blob.h"
#include "recovery/key_files.h"

namespace sk::cli {

using recovery::IsPrivateKeyName;

struct CPublicKeyFile {
  std::string path; // walk encoding
  std::shared_ptr<pf::CFolder> folder;
  recovery::CRsaPublicKey pub;
  bool bRecovered = false;
};

struct CWrittenKey {
  std::string path;
  bool bWritten = false;
};

class CPublicKeys {
 public:
  // A --public-key file; false (error says why) when it is no 2048-bit public key blob.
  bool AddGiven(const std::string& path, std::string& error);
  // A 00000000.pky found in a walk; the same key found twice is kept once.
  bool AddFound(const CTreeFile& file, std::string& error);
  std::size_t Size() const { return m_keys.size(); }
  const CPublicKeyFile& At(std::size_t i) const { return m_keys[i]; }
  bool AllRecovered() const;
  std::size_t RecoveredCount() const;
  // Rebuilds key i's private key from a prime and writes it (to keyOut, or beside the public
  // key). 1: written or present already; -1: failed (error says why).
  int Recover(std::size_t i, const uint8_t* primeLE, const std::string& keyOut, CWrittenKey& written,
              std::string& error);

 private:
  bool Add(const std::string& path, std::shared_ptr<pf::CFolder> folder, const std::string& name, std::string& error);
  std::vector<CPublicKeyFile> m_keys;
};

// Reads a private key file into the ring. 1: added; 0: the key was held already, or (error set)
// it is no private key blob; -1: it could not be read, or the backend refused it.
int AddPrivateKeyFile(const pf::CPlace& place, const std::string& path, recovery::CKeyRing& ring, std::string& error);

} // namespace sk::cli
