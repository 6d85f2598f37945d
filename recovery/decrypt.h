// Decryption of one encrypted file into its original's name, beside it: the output is created
// exclusively (never over a file, never through a link) and written whole before anything
// else happens; a file that cannot be decrypted whole leaves no output at all.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "recovery/crypto.h"
#include "recovery/encrypted_file.h"

namespace sk::recovery {

// The private keys at hand, each imported once; shared by the threads of a run.
class CKeyRing {
 public:
  // 1: added; 0: no private key blob, a key whose numbers do not work (error says so), or the
  // key of one already held; -1: the backend failed.
  int Add(const std::vector<uint8_t>& blob, const std::string& source, std::string* error = nullptr);
  std::size_t Size() const { return m_keys.size(); }
  const std::string& Source(std::size_t i) const { return m_sources[i]; }
  const CRsaPublicKey& PublicKey(std::size_t i) const { return m_pubs[i]; }
  // The index of the first key that unwraps the file's AES key (aesKey then holds it), or -1.
  // Called from many threads at once: the backends' keys take that.
  int Unwrap(const CEncryptedHeader& header, uint8_t aesKey[kAesKeyBytes]) const;

 private:
  std::vector<std::unique_ptr<IKeyUnwrapper>> m_keys;
  std::vector<std::string> m_sources;
  std::vector<CRsaPublicKey> m_pubs;
};

enum class EDecrypt {
  kDecrypted,
  kNotEncrypted,  // no "WANACRY!" at its start: nothing to do
  kNoMatchingKey, // no key at hand unwraps it
  kDemo,          // a free demo file (.WNCYR) that no key at hand unwraps: the ransom window decrypts it
  kTruncated,
  kNameTaken,
  kNotSupported,
  kReadError,
  kWriteError,
};
// The record's reason: "no_matching_key", "truncated", ...
const char* DecryptReason(EDecrypt e);

struct CDecryptResult {
  EDecrypt eResult = EDecrypt::kNotEncrypted;
  std::string to;             // the output's name in the same folder
  uint64_t nOriginalSize = 0; // from the header, where it was read
  uint32_t nType = 0;         // the header's type field
  int nKey = -1;              // the key ring's index that unwrapped it
  bool bRemovedEncrypted = false;
  std::string error; // the system's words, for read and write errors and a failed removal
};

// The name a decrypted file takes: NAME for NAME.WNCRY, NAME.WNCRYT and NAME.WNCYR; any other
// name (a file that starts with "WANACRY!" whatever it is called) gets ".decrypted" appended.
std::string DecryptedName(const std::string& name);

struct CDecryptOptions {
  bool bRemoveEncrypted = false; // after the output is written whole and synced
  // The decrypted bytes, in order (for the record's SHA-256).
  std::function<void(const uint8_t*, std::size_t)> onOutput;
};

// Decrypts the file `name` in `folder`, which is opened without following a link.
CDecryptResult DecryptFileAt(const pf::CFolder& folder, const std::string& name, const CKeyRing& keys,
                             const CDecryptOptions& options);

// The encrypted header of a file (for the damage report): its layout, and the header when
// one was read. false: the file did not open or did not start with "WANACRY!".
bool ReadEncryptedFileHeader(const pf::CPlace& place, ELayout* layout, CEncryptedHeader* header);

} // namespace sk::recovery
