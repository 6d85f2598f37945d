#include "cli/sha256.h"

#include <cstring>

#ifndef _WIN32
#include <openssl/crypto.h>
#include <openssl/evp.h>
#endif

namespace sk::cli {

#ifndef _WIN32

namespace {

// The fingerprints do not depend on the system the scanner runs on: libcrypto would read
// that system's configuration file (OPENSSL_CONF, or the one of the static scanner's
// build), which may load other providers or fail to, and a digest then yields zeros.
bool InitCrypto() {
  static const bool bOk = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
  return bOk;
}

} // namespace

// A context that could not be made, or a digest call that failed, hashes nothing (Ok()
// says so).
CSha256::CSha256() : m_pContext(InitCrypto() ? EVP_MD_CTX_new() : nullptr) { Reset(); }

CSha256::~CSha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_pContext)); }

bool CSha256::Ok() const { return m_bOk; }

void CSha256::Reset() {
  m_bOk = m_pContext && EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_pContext), EVP_sha256(), nullptr) == 1;
}

void CSha256::Update(const void* data, std::size_t n) {
  if (m_bOk)
    m_bOk = EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_pContext), data, n) == 1;
}

void CSha256::Final(uint8_t (&digest)[32]) {
  unsigned n = 0;
  if (m_bOk)
    m_bOk = EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_pContext), digest, &n) == 1 && n == sizeof(digest);
  if (!m_bOk)
    std::memset(digest, 0, sizeof(digest));
}

#else

namespace {

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

} // namespace

CSha256::CSha256() { Reset(); }
CSha256::~CSha256() = default;
bool CSha256::Ok() const { return true; }

void CSha256::Reset() {
  static constexpr uint32_t kStart[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(m_state, kStart, sizeof(m_state));
  m_nBytes = 0;
  m_nBuffered = 0;
}

void CSha256::Block(const uint8_t* p) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t{p[4 * i]} << 24) | (uint32_t{p[4 * i + 1]} << 16) | (uint32_t{p[4 * i + 2]} << 8) | p[4 * i + 3];
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
  uint32_t e = m_state[4], f = m_state[5], g = m_state[6], h = m_state[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  m_state[0] += a;
  m_state[1] += b;
  m_state[2] += c;
  m_state[3] += d;
  m_state[4] += e;
  m_state[5] += f;
  m_state[6] += g;
  m_state[7] += h;
}

void CSha256::Update(const void* data, std::size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  m_nBytes += n;
  if (m_nBuffered) {
    const std::size_t take = n < 64 - m_nBuffered ? n : 64 - m_nBuffered;
    std::memcpy(m_buffer + m_nBuffered, p, take);
    m_nBuffered += take;
    p += take;
    n -= take;
    if (m_nBuffered < 64)
      return;
    Block(m_buffer);
    m_nBuffered = 0;
  }
  for (; n >= 64; p += 64, n -= 64)
    Block(p);
  std::memcpy(m_buffer, p, n);
  m_nBuffered = n;
}

void CSha256::Final(uint8_t (&digest)[32]) {
  const uint64_t bits = m_nBytes * 8;
  static const uint8_t kPad[64] = {0x80};
  Update(kPad, m_nBuffered < 56 ? 56 - m_nBuffered : 120 - m_nBuffered);
  uint8_t length[8];
  for (int i = 0; i < 8; ++i)
    length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Update(length, 8);
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 4; ++k)
      digest[4 * i + k] = static_cast<uint8_t>(m_state[i] >> (24 - 8 * k));
}

#endif

std::string CSha256::FinalHex() {
  uint8_t digest[32];
  Final(digest);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string Sha256Hex(const void* data, std::size_t n) {
  CSha256 hash;
  hash.Update(data, n);
  return hash.FinalHex();
}

} // namespace sk::cli
