// SHA-256 (FIPS 180-4), for the fingerprints of findings and of quarantined files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sk::cli {

class CSha256 {
 public:
  CSha256();
  void Update(const void* data, std::size_t n);
  // Ends the hash; the object must be reset (assigned anew) before another use.
  void Final(uint8_t (&digest)[32]);
  std::string FinalHex();

 private:
  void Block(const uint8_t* p);
  uint32_t m_state[8];
  uint64_t m_nBytes = 0;
  uint8_t m_buffer[64] = {};
  std::size_t m_nBuffered = 0;
};

std::string Sha256Hex(const void* data, std::size_t n);

} // namespace sk::cli
