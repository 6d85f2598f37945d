// The few big-number operations that the key search and the private key's rebuilding need,
// on little-endian arrays of limbs: 64-bit limbs where the compiler has a 128-bit type, 32-bit
// ones otherwise (the i686 build). The search's candidate test runs for every byte offset that
// passes its filters, so it is ours; the native tests check every operation against libcrypto.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sk::recovery::big {

#if defined(__SIZEOF_INT128__)
using Limb = uint64_t;
using Wide = unsigned __int128;
#else
using Limb = uint32_t;
using Wide = uint64_t;
#endif
inline constexpr unsigned kLimbBits = sizeof(Limb) * 8;
inline constexpr std::size_t kLimbBytes = sizeof(Limb);

// Limbs from little-endian bytes; nBytes need not be a multiple of the limb size (missing
// bytes are zero), the limbs past nBytes are zero.
void FromBytes(const uint8_t* le, std::size_t nBytes, Limb* out, std::size_t nLimbs);
void ToBytes(const Limb* in, std::size_t nLimbs, uint8_t* le, std::size_t nBytes);

// A number of any length, most significant zero limbs trimmed.
using CNumber = std::vector<Limb>;
CNumber FromBytes(const uint8_t* le, std::size_t nBytes);
// Exactly nBytes little-endian bytes; false when the number does not fit.
bool ToBytes(const CNumber& a, uint8_t* le, std::size_t nBytes);
void Trim(CNumber& a);
int Compare(const CNumber& a, const CNumber& b);
CNumber Add(const CNumber& a, const CNumber& b);
CNumber Sub(const CNumber& a, const CNumber& b); // a >= b
CNumber Mul(const CNumber& a, const CNumber& b);
// quotient and remainder; false for a zero divisor.
bool DivMod(const CNumber& a, const CNumber& b, CNumber* quotient, CNumber* remainder);
CNumber ModExp(const CNumber& base, const CNumber& exponent, const CNumber& modulus);
CNumber FromSmall(uint64_t v);
// a mod m for a small m (nonzero).
uint32_t ModSmall(const CNumber& a, uint32_t m);

// The remainder of u (2n limbs) divided by v (n limbs, its top bit set) is zero: the
// search's exact test, without allocation.
bool DividesNormalized(const Limb* u, const Limb* v, std::size_t n);

} // namespace sk::recovery::big
