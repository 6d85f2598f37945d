// SHA-256 (FIPS 180-4), for the fingerprints of findings and of quarantined files: on
// Linux OpenSSL's libcrypto; on Windows our own, which the Linux tests check against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sk::cli {

class CSha256 {
 public:
  CSha256();
  ~CSha256();
  CSha256(const CSha256&) = delete;
  CSha256& operator=(const CSha256&) = delete;
  void Update(const void* data, std::size_t n);
  // Ends the hash; Reset starts a new one.
  void Final(uint8_t (&digest)[32]);
  std::string FinalHex();
  void Reset();
  // False where no hash could be set up (out of memory) or a step of it failed: its digest
  // means nothing.
  bool Ok() const;

 private:
#ifdef _WIN32
  void Block(const uint8_t* p);
  uint32_t m_state[8];
  uint64_t m_nBytes = 0;
  uint8_t m_buffer[64] = {};
  std::size_t m_nBuffered = 0;
#else
  void* m_pContext = nullptr; // EVP_MD_CTX, owned
  bool m_bOk = false;         // every digest call since Reset succeeded
#endif
};

std::string Sha256Hex(const void* data, std::size_t n);

} // namespace sk::cli
