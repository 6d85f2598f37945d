#include "recovery/key_search.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

namespace sk::recovery {

namespace {

using big::Limb;
constexpr std::size_t kPrimeLimbs = kPrimeBytes / big::kLimbBytes;

void LoadLimbs(const uint8_t* p, Limb* out, std::size_t nLimbs) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(out, p, nLimbs * big::kLimbBytes);
#else
  big::FromBytes(p, nLimbs * big::kLimbBytes, out, nLimbs);
#endif
}

// Products of the odd primes up to 23 and from 29 to 43, with each limb position's weight
// modulo them (2^(limb bits * i) mod M), for a remainder made by multiply-adds alone.
struct CSieveModulus {
  uint32_t m;
  uint32_t weight[kPrimeLimbs];
  uint32_t wideWeight; // 2^64 mod m
};

CSieveModulus MakeModulus(uint32_t m) {
  CSieveModulus s{};
  s.m = m;
  uint64_t w = 1 % m;
  for (std::size_t i = 0; i < kPrimeLimbs; ++i) {
    s.weight[i] = static_cast<uint32_t>(w);
    for (unsigned b = 0; b < big::kLimbBits; ++b)
      w = (w * 2) % m;
  }
  uint64_t ww = 1 % m;
  for (int b = 0; b < 64; ++b)
    ww = (ww * 2) % m;
  s.wideWeight = static_cast<uint32_t>(ww);
  return s;
}

const CSieveModulus kSieve1 = MakeModulus(3u * 5 * 7 * 11 * 13 * 17 * 19 * 23);
const CSieveModulus kSieve2 = MakeModulus(29u * 31 * 37 * 41 * 43);

uint32_t Residue(const CSieveModulus& s, const Limb* limbs) {
  // Each term is below 2^(limb bits + 32); the sum of 16 (or 32) of them fits 128 (or 64 + 6) bits.
#if defined(__SIZEOF_INT128__)
  unsigned __int128 acc = 0;
  for (std::size_t i = 0; i < kPrimeLimbs; ++i)
    acc += static_cast<unsigned __int128>(limbs[i]) * s.weight[i];
  uint64_t hi = static_cast<uint64_t>(acc >> 64), lo = static_cast<uint64_t>(acc);
  return static_cast<uint32_t>(((hi % s.m) * s.wideWeight + lo % s.m) % s.m);
#else
  uint64_t acc = 0;
  for (std::size_t i = 0; i < kPrimeLimbs; ++i) {
    acc += static_cast<uint64_t>(limbs[i]) * s.weight[i];
    acc = (acc >> 32) * (static_cast<uint64_t>(1) << 32) % s.m + (acc & 0xFFFFFFFFu);
  }
  return static_cast<uint32_t>(acc % s.m);
#endif
}

bool SmallFactor1(uint32_t r) {
  return r % 3 == 0 || r % 5 == 0 || r % 7 == 0 || r % 11 == 0 || r % 13 == 0 || r % 17 == 0 || r % 19 == 0 ||
         r % 23 == 0;
}
bool SmallFactor2(uint32_t r) { return r % 29 == 0 || r % 31 == 0 || r % 37 == 0 || r % 41 == 0 || r % 43 == 0; }

} // namespace

CFactorSearch::CFactorSearch(std::vector<CRsaPublicKey> keys) : m_keys(std::move(keys)) {
  m_nMinTopByte = 0xFF;
  for (const CRsaPublicKey& pub : m_keys) {
    CKey key{};
    big::FromBytes(pub.modulusLE.data(), kModulusBytes, key.modulus, CKey::kLimbs);
    key.lowerTop = key.modulus[CKey::kLimbs - 1];
    key.nLowerTopByte = std::max<uint8_t>(0x80, pub.modulusLE[kModulusBytes - 1]);
    m_nMinTopByte = std::min(m_nMinTopByte, key.nLowerTopByte);
    m_prepared.push_back(key);
  }
}

bool CFactorSearch::TestCandidate(const CKey& key, const uint8_t* p) const {
  if (p[kPrimeBytes - 1] < key.nLowerTopByte)
    return false;
  Limb limbs[kPrimeLimbs];
  LoadLimbs(p, limbs, kPrimeLimbs);
  // q = N / p below 2^1024 needs p > N / 2^1024, whose top limb is the modulus's top limb.
  if (limbs[kPrimeLimbs - 1] < key.lowerTop)
    return false;
  if (SmallFactor1(Residue(kSieve1, limbs)) || SmallFactor2(Residue(kSieve2, limbs)))
    return false;
  return big::DividesNormalized(key.modulus, limbs, kPrimeLimbs);
}

std::size_t CFactorSearch::Search(const uint8_t* data, std::size_t size, uint64_t baseOffset,
                                  std::vector<SFactorHit>* hits) const {
  if (size < kPrimeBytes || m_prepared.empty())
    return 0;
  std::size_t found = 0;
  const std::size_t last = size - kPrimeBytes;
  const uint8_t minTop = m_nMinTopByte;
  for (std::size_t o = 0; o <= last; ++o) {
    const uint8_t* p = data + o;
    if (!(p[0] & 1) || p[kPrimeBytes - 1] < minTop)
      continue;
    for (std::size_t k = 0; k < m_prepared.size(); ++k) {
      if (!TestCandidate(m_prepared[k], p))
        continue;
      if (hits) {
        SFactorHit hit;
        hit.nKey = k;
        hit.nOffset = baseOffset + o;
        std::memcpy(hit.primeLE.data(), p, kPrimeBytes);
        hits->push_back(hit);
      }
      ++found;
    }
  }
  return found;
}

void CStreamSearch::Feed(const uint8_t* data, std::size_t n) {
  if (!n)
    return;
  m_nFed += n;
  // The offsets that start in the kept tail, whose numbers reach into the new bytes.
  const std::size_t take = std::min(n, kSearchOverlap);
  std::memcpy(m_tail + m_nTail, data, take);
  const std::size_t joined = m_nTail + take;
  m_search.Search(m_tail, joined, m_nNext, m_hits);
  if (n >= kSearchOverlap) {
    const uint64_t dataStart = m_nNext + m_nTail;
    m_search.Search(data, n, dataStart, m_hits);
    std::memcpy(m_tail, data + n - kSearchOverlap, kSearchOverlap);
    m_nTail = kSearchOverlap;
    m_nNext = dataStart + n - kSearchOverlap;
  } else {
    // Fewer new bytes than the overlap: keep the last 127 of what is joined.
    const std::size_t keep = std::min(joined, kSearchOverlap);
    std::memmove(m_tail, m_tail + joined - keep, keep);
    m_nNext += joined - keep;
    m_nTail = keep;
  }
}

void SearchImage(const CFactorSearch& search, const std::function<std::unique_ptr<IImageReader>()>& openReader,
                 uint64_t size, unsigned threads, CImageSearch* out, const std::atomic<bool>* stop, std::size_t chunk) {
  threads = std::max(1u, threads);
  chunk = std::max<std::size_t>(chunk, 4096);
  const uint64_t pieces = (size + chunk - 1) / chunk;
  if (pieces < threads)
    threads = static_cast<unsigned>(std::max<uint64_t>(1, pieces));
  std::atomic<uint64_t> next{0}, searched{0};
  std::atomic<bool> failed{false};
  std::mutex lock;
  std::vector<SFactorHit> all;
  auto work = [&]() {
    std::unique_ptr<IImageReader> reader = openReader();
    if (!reader) {
      failed = true;
      return;
    }
    std::vector<uint8_t> buffer(chunk + kSearchOverlap);
    std::vector<SFactorHit> mine;
    for (;;) {
      if (stop && stop->load())
        return;
      const uint64_t piece = next.fetch_add(1);
      if (piece >= pieces)
        break;
      const uint64_t at = piece * chunk;
      const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(chunk + kSearchOverlap, size - at));
      const std::size_t got = reader->ReadAt(at, buffer.data(), want);
      if (got < want && reader->Failed())
        failed = true;
      search.Search(buffer.data(), got, at, &mine);
      searched += std::min<uint64_t>(got, chunk);
    }
    std::lock_guard<std::mutex> hold(lock);
    all.insert(all.end(), mine.begin(), mine.end());
  };
  if (threads == 1) {
    work();
  } else {
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i)
      pool.emplace_back(work);
    for (std::thread& t : pool)
      t.join();
  }
  std::sort(all.begin(), all.end(), [](const SFactorHit& a, const SFactorHit& b) {
    return a.nOffset != b.nOffset ? a.nOffset < b.nOffset : a.nKey < b.nKey;
  });
  out->hits = std::move(all);
  out->nBytesSearched = searched.load();
  out->bReadFailed = failed.load();
}

} // namespace sk::recovery
