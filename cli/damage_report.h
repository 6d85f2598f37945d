// The damage report of a scan: the encrypted files the walk meets, whether a private key found
// in the same run unwraps each, and the worm's key files. The walk's threads tell it what they
// meet; it is printed once the walk is over (a key file may come after the files it opens).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/console_view.h"
#include "recovery/encrypted_file.h"
#include "recovery/key_blob.h"
#include "removal/scan/scan_run.h"

namespace sk::cli {

class CDamageReport final : public IDamageSink {
 public:
  void OnEncrypted(const pf::CPlace& place, const char* fullA, pf::CStream& file) override;
  void OnKeyFile(const pf::CPlace& place, const char* fullA, EWormKeyFile kind) override;

  // Prints the key files and the encrypted files (each tried with the private keys found, on
  // `threads` threads) into the view's report and totals.
  void Report(CConsoleView& view, int threads);

  // A public key found on the disk that no private key found beside it (or anywhere in the run)
  // opens: for the search of the disk's memory files.
  struct CLockedKey {
    std::string path;
    std::shared_ptr<pf::CFolder> folder; // the .pky's folder, kept open
    recovery::CRsaPublicKey pub;
  };
  std::vector<CLockedKey> KeysWithoutPrivateKey() const;

  // Records kept at most; more encrypted files are counted without their record.
  static constexpr std::size_t kMaxRecords = 1000000;

 private:
  struct CEncrypted {
    std::string path;
    recovery::ELayout eLayout;
    recovery::CEncryptedHeader header;
    bool bSizeKnown = false;
    bool bKeyAtHand = false;
  };
  struct CKeyFile {
    std::string path;
    EWormKeyFile eKind;
  };
  mutable std::mutex m_lock;
  std::vector<CEncrypted> m_encrypted;
  uint64_t m_nUnrecorded = 0;
  std::vector<CKeyFile> m_keyFiles;
  std::vector<std::vector<uint8_t>> m_privateBlobs;
  std::vector<std::string> m_privatePaths;
  std::vector<CLockedKey> m_publicKeys;
};

} // namespace sk::cli
