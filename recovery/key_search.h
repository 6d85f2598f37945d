// The search of memory for a prime of a victim's key: every byte offset of the bytes given is
// taken as the start of a 128-byte little-endian number p, and p is a hit when it divides the
// modulus of one of the public keys and leaves a 1024-bit cofactor (then p is prime1 or prime2
// of that key). Cheap exact filters decide for nearly every offset (p odd, its top bit set, p
// above modulus / 2^1024, no small prime factor); only what passes them is divided.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "recovery/big_number.h"
#include "recovery/key_blob.h"

namespace sk::recovery {

struct SFactorHit {
  std::size_t nKey = 0; // index into the search's keys
  uint64_t nOffset = 0; // where p starts: baseOffset + its offset in the bytes searched
  std::array<uint8_t, kPrimeBytes> primeLE{};
};

// The bytes that consecutive pieces of one stream must share so that every offset is tested.
inline constexpr std::size_t kSearchOverlap = kPrimeBytes - 1;

class CFactorSearch {
 public:
  explicit CFactorSearch(std::vector<CRsaPublicKey> keys);
  const std::vector<CRsaPublicKey>& Keys() const { return m_keys; }
  // Tests every offset o with o + 128 <= size; a hit's offset is baseOffset + o. Returns the
  // number of hits appended. Const, and safe to call from many threads at once.
  std::size_t Search(const uint8_t* data, std::size_t size, uint64_t baseOffset, std::vector<SFactorHit>* hits) const;

 private:
  struct CKey {
    static constexpr std::size_t kLimbs = kModulusBytes / big::kLimbBytes;
    big::Limb modulus[kLimbs];
    big::Limb lowerTop; // p's top limb must be at least the top limb of modulus >> 1024
    uint8_t nLowerTopByte;
  };
  std::vector<CRsaPublicKey> m_keys;
  std::vector<CKey> m_prepared;
  uint8_t m_nMinTopByte = 0x80; // the least top byte any key takes
  bool TestCandidate(const CKey& key, const uint8_t* p) const;
};

// Feeds one stream to a search in pieces of any size, in order, keeping the last 127 bytes of
// each piece so that a prime that straddles two pieces is found, and no offset is tested twice.
class CStreamSearch {
 public:
  CStreamSearch(const CFactorSearch& search, std::vector<SFactorHit>* hits, uint64_t baseOffset = 0)
      : m_search(search), m_hits(hits), m_nNext(baseOffset) {}
  void Feed(const uint8_t* data, std::size_t n);
  // The stream's bytes fed so far.
  uint64_t Fed() const { return m_nFed; }

 private:
  const CFactorSearch& m_search;
  std::vector<SFactorHit>* m_hits;
  uint64_t m_nNext; // the stream offset of m_tail[0]
  uint64_t m_nFed = 0;
  uint8_t m_tail[2 * kSearchOverlap];
  std::size_t m_nTail = 0;
};

// A reader of one image, used by one thread at a time.
class IImageReader {
 public:
  virtual ~IImageReader() = default;
  // Up to n bytes at offset; fewer only at the end or on an error (then failed() is true).
  virtual std::size_t ReadAt(uint64_t offset, uint8_t* buffer, std::size_t n) = 0;
  virtual bool Failed() const = 0;
};

struct CImageSearch {
  uint64_t nBytesSearched = 0;
  bool bReadFailed = false;
  std::vector<SFactorHit> hits; // ordered by offset
};

// Searches an image of `size` bytes on `threads` threads (at least 1), each with a reader of
// its own (openReader is called once per thread, from that thread), in pieces of `chunk`
// bytes: the memory taken is threads * (chunk + 127), whatever the image's size. Stops early
// once *stop is set.
void SearchImage(const CFactorSearch& search, const std::function<std::unique_ptr<IImageReader>()>& openReader,
                 uint64_t size, unsigned threads, CImageSearch* out, const std::atomic<bool>* stop = nullptr,
                 std::size_t chunk = 4u << 20);

} // namespace sk::recovery
