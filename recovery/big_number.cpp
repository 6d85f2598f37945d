#include "recovery/big_number.h"

#include <algorithm>

namespace sk::recovery::big {

namespace {

// (hi:lo) / d with hi < d: the quotient fits one limb.
inline Limb Div2By1(Limb hi, Limb lo, Limb d, Limb* rem) {
#if defined(__x86_64__) && defined(__GNUC__)
  Limb q, r;
  __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d));
  *rem = r;
  return q;
#else
  Wide num = (static_cast<Wide>(hi) << kLimbBits) | lo;
  Limb q = static_cast<Limb>(num / d);
  *rem = static_cast<Limb>(num - static_cast<Wide>(q) * d);
  return q;
#endif
}

// Knuth's algorithm D over u (m + n + 1 limbs) and v (n >= 2 limbs, top bit set): leaves the
// remainder in u[0..n-1] and writes the m + 1 quotient limbs to q when q is not null.
void DivideNormalized(Limb* u, const Limb* v, std::size_t n, std::size_t m, Limb* q) {
  const Limb vTop = v[n - 1], vNext = v[n - 2];
  for (std::size_t j = m + 1; j-- > 0;) {
    Limb hi = u[j + n], lo = u[j + n - 1];
    Limb qhat, rhat;
    bool bRhatFits = true;
    if (hi >= vTop) {
      // The estimate is the largest limb; its remainder (hi:lo) - qhat * vTop may not fit one.
      qhat = ~static_cast<Limb>(0);
      Wide r = ((static_cast<Wide>(hi) << kLimbBits) | lo) - static_cast<Wide>(qhat) * vTop;
      bRhatFits = (r >> kLimbBits) == 0;
      rhat = static_cast<Limb>(r);
    } else {
      qhat = Div2By1(hi, lo, vTop, &rhat);
    }
    while (bRhatFits && static_cast<Wide>(qhat) * vNext > ((static_cast<Wide>(rhat) << kLimbBits) | u[j + n - 2])) {
      --qhat;
      Limb before = rhat;
      rhat += vTop;
      bRhatFits = rhat >= before;
    }
    Limb borrow = 0, carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
      Wide p = static_cast<Wide>(qhat) * v[i] + carry;
      carry = static_cast<Limb>(p >> kLimbBits);
      Limb pl = static_cast<Limb>(p);
      Limb x = u[i + j];
      Limb t = x - pl;
      Limb b1 = x < pl;
      u[i + j] = t - borrow;
      borrow = b1 + (t < borrow);
    }
    Limb x = u[j + n];
    Limb t = x - carry;
    Limb b1 = x < carry;
    u[j + n] = t - borrow;
    if (b1 | (t < borrow)) {
      --qhat;
      Limb c = 0;
      for (std::size_t i = 0; i < n; ++i) {
        Wide s = static_cast<Wide>(u[i + j]) + v[i] + c;
        u[i + j] = static_cast<Limb>(s);
        c = static_cast<Limb>(s >> kLimbBits);
      }
      u[j + n] += c;
    }
    if (q)
      q[j] = qhat;
  }
}

unsigned LeadingZeros(Limb x) {
  unsigned n = 0;
  for (Limb bit = static_cast<Limb>(1) << (kLimbBits - 1); bit && !(x & bit); bit >>= 1)
    ++n;
  return n;
}

} // namespace

void FromBytes(const uint8_t* le, std::size_t nBytes, Limb* out, std::size_t nLimbs) {
  for (std::size_t i = 0; i < nLimbs; ++i) {
    Limb v = 0;
    for (std::size_t b = 0; b < kLimbBytes; ++b) {
      std::size_t at = i * kLimbBytes + b;
      if (at < nBytes)
        v |= static_cast<Limb>(le[at]) << (8 * b);
    }
    out[i] = v;
  }
}

void ToBytes(const Limb* in, std::size_t nLimbs, uint8_t* le, std::size_t nBytes) {
  for (std::size_t at = 0; at < nBytes; ++at) {
    std::size_t i = at / kLimbBytes;
    le[at] = i < nLimbs ? static_cast<uint8_t>(in[i] >> (8 * (at % kLimbBytes))) : 0;
  }
}

void Trim(CNumber& a) {
  while (!a.empty() && a.back() == 0)
    a.pop_back();
}

CNumber FromBytes(const uint8_t* le, std::size_t nBytes) {
  CNumber a((nBytes + kLimbBytes - 1) / kLimbBytes);
  FromBytes(le, nBytes, a.data(), a.size());
  Trim(a);
  return a;
}

bool ToBytes(const CNumber& a, uint8_t* le, std::size_t nBytes) {
  CNumber t = a;
  Trim(t);
  if (t.size() * kLimbBytes > nBytes) {
    // The top limb may still fit when its high bytes are zero.
    for (std::size_t at = nBytes; at < t.size() * kLimbBytes; ++at)
      if (static_cast<uint8_t>(t[at / kLimbBytes] >> (8 * (at % kLimbBytes))) != 0)
        return false;
  }
  ToBytes(t.data(), t.size(), le, nBytes);
  return true;
}

CNumber FromSmall(uint64_t v) {
  CNumber a;
  while (v) {
    a.push_back(static_cast<Limb>(v));
    v = kLimbBits >= 64 ? 0 : v >> (kLimbBits % 64);
  }
  return a;
}

int Compare(const CNumber& aIn, const CNumber& bIn) {
  CNumber a = aIn, b = bIn;
  Trim(a);
  Trim(b);
  if (a.size() != b.size())
    return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i])
      return a[i] < b[i] ? -1 : 1;
  return 0;
}

CNumber Add(const CNumber& a, const CNumber& b) {
  CNumber r(std::max(a.size(), b.size()) + 1);
  Limb c = 0;
  for (std::size_t i = 0; i + 1 < r.size(); ++i) {
    Wide s = static_cast<Wide>(i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0) + c;
    r[i] = static_cast<Limb>(s);
    c = static_cast<Limb>(s >> kLimbBits);
  }
  r.back() = c;
  Trim(r);
  return r;
}

CNumber Sub(const CNumber& a, const CNumber& b) {
  CNumber r(a.size());
  Limb borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    Limb y = i < b.size() ? b[i] : 0;
    Limb t = a[i] - y;
    Limb b1 = a[i] < y;
    r[i] = t - borrow;
    borrow = b1 + (t < borrow);
  }
  Trim(r);
  return r;
}

CNumber Mul(const CNumber& a, const CNumber& b) {
  if (a.empty() || b.empty())
    return {};
  CNumber r(a.size() + b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    Limb c = 0;
    for (std::size_t j = 0; j < b.size(); ++j) {
      Wide p = static_cast<Wide>(a[i]) * b[j] + r[i + j] + c;
      r[i + j] = static_cast<Limb>(p);
      c = static_cast<Limb>(p >> kLimbBits);
    }
    r[i + b.size()] = c;
  }
  Trim(r);
  return r;
}

bool DivMod(const CNumber& aIn, const CNumber& bIn, CNumber* quotient, CNumber* remainder) {
  CNumber a = aIn, b = bIn;
  Trim(a);
  Trim(b);
  if (b.empty())
    return false;
  if (Compare(a, b) < 0) {
    if (quotient)
      quotient->clear();
    if (remainder)
      *remainder = a;
    return true;
  }
  const std::size_t n = b.size();
  if (n == 1) {
    CNumber q(a.size());
    Limb r = 0;
    for (std::size_t i = a.size(); i-- > 0;)
      q[i] = Div2By1(r, a[i], b[0], &r);
    Trim(q);
    if (quotient)
      *quotient = q;
    if (remainder)
      *remainder = FromSmall(r);
    return true;
  }
  const unsigned s = LeadingZeros(b.back());
  CNumber v(n), u(a.size() + 1);
  for (std::size_t i = n; i-- > 0;)
    v[i] = (b[i] << s) | (s && i ? b[i - 1] >> (kLimbBits - s) : 0);
  u[a.size()] = s ? a.back() >> (kLimbBits - s) : 0;
  for (std::size_t i = a.size(); i-- > 0;)
    u[i] = (a[i] << s) | (s && i ? a[i - 1] >> (kLimbBits - s) : 0);
  const std::size_t m = a.size() - n;
  CNumber q(m + 1);
  DivideNormalized(u.data(), v.data(), n, m, q.data());
  if (quotient) {
    Trim(q);
    *quotient = q;
  }
  if (remainder) {
    CNumber r(n);
    for (std::size_t i = 0; i < n; ++i)
      r[i] = (u[i] >> s) | (s && i + 1 < n ? u[i + 1] << (kLimbBits - s) : 0);
    Trim(r);
    *remainder = r;
  }
  return true;
}

CNumber ModExp(const CNumber& base, const CNumber& exponent, const CNumber& modulus) {
  CNumber result = FromSmall(1), b;
  DivMod(base, modulus, nullptr, &b);
  DivMod(result, modulus, nullptr, &result);
  CNumber e = exponent;
  Trim(e);
  for (std::size_t i = e.size(); i-- > 0;) {
    for (unsigned bit = kLimbBits; bit-- > 0;) {
      DivMod(Mul(result, result), modulus, nullptr, &result);
      if ((e[i] >> bit) & 1)
        DivMod(Mul(result, b), modulus, nullptr, &result);
    }
  }
  return result;
}

uint32_t ModSmall(const CNumber& a, uint32_t m) {
  uint64_t r = 0;
  for (std::size_t i = a.size(); i-- > 0;) {
    for (unsigned shift = kLimbBits; shift > 0;) {
      shift -= 32;
      r = ((r << 32) | static_cast<uint32_t>(a[i] >> shift)) % m;
    }
  }
  return static_cast<uint32_t>(r);
}

bool DividesNormalized(const Limb* u, const Limb* v, std::size_t n) {
  Limb work[2 * 2048 / kLimbBits + 1];
  if (2 * n + 1 > sizeof(work) / sizeof(work[0]) || n < 2)
    return false;
  std::copy(u, u + 2 * n, work);
  work[2 * n] = 0;
  DivideNormalized(work, v, n, n, nullptr);
  for (std::size_t i = 0; i < n; ++i)
    if (work[i])
      return false;
  return true;
}

} // namespace sk::recovery::big
