#include "cli/glob.h"

#include <cstdint>
#include <vector>

namespace sk::cli {

namespace {

// A byte that is not part of a well-formed sequence is kept as 0x110000 + byte, so that it
// matches only itself.
std::vector<uint32_t> Decode(const std::string& text) {
  std::vector<uint32_t> out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0, n = text.size();
  while (i < n) {
    const unsigned char c = p[i];
    std::size_t len = c < 0x80                   ? 1
                      : (c >= 0xC2 && c <= 0xDF) ? 2
                      : (c >= 0xE0 && c <= 0xEF) ? 3
                      : (c >= 0xF0 && c <= 0xF4) ? 4
                                                 : 0;
    uint32_t cp = len == 1 ? c : (c & (0xFF >> (len + 1)));
    bool ok = len > 0 && n - i >= len;
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80)
        ok = false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (!ok) {
      out.push_back(0x110000 + c);
      ++i;
    } else {
      out.push_back(cp);
      i += len;
    }
  }
  return out;
}

uint32_t Fold(uint32_t c) {
#ifdef _WIN32
  if (c >= 'A' && c <= 'Z')
    return c - 'A' + 'a';
  if (c == '/')
    return '\\';
#endif
  return c;
}

#ifdef _WIN32
constexpr bool kEscapes = false;
#else
constexpr bool kEscapes = true;
#endif

// Matches a bracket expression at p[i] (just past '['). Sets `end` past its ']'. False
// when the bracket is not closed (it is then a literal '[').
bool MatchBracket(const std::vector<uint32_t>& p, std::size_t i, uint32_t c, bool& matched, std::size_t& end) {
  bool negate = false;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
    negate = true;
    ++i;
  }
  bool hit = false;
  bool first = true;
  while (i < p.size() && (first || p[i] != ']')) {
    first = false;
    uint32_t lo = p[i];
    if (kEscapes && lo == '\\' && i + 1 < p.size())
      lo = p[++i];
    ++i;
    uint32_t hi = lo;
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      hi = p[i + 1];
      if (kEscapes && hi == '\\' && i + 2 < p.size())
        hi = p[++i + 1];
      i += 2;
    }
    if (Fold(lo) <= Fold(c) && Fold(c) <= Fold(hi))
      hit = true;
    if (lo <= c && c <= hi)
      hit = true;
  }
  if (i >= p.size())
    return false;
  end = i + 1;
  matched = hit != negate;
  return true;
}

} // namespace

bool GlobMatch(const std::string& pattern, const std::string& text) {
  const std::vector<uint32_t> p = Decode(pattern), t = Decode(text);
  // Iterative matching with one backtrack point: the most recent '*'.
  std::size_t pi = 0, ti = 0, starP = std::string::npos, starT = 0;
  while (ti < t.size()) {
    if (pi < p.size()) {
      const uint32_t pc = p[pi];
      if (pc == '*') {
        starP = ++pi;
        starT = ti;
        continue;
      }
      if (pc == '?') {
        ++pi;
        ++ti;
        continue;
      }
      if (pc == '[') {
        bool matched = false;
        std::size_t end = 0;
        if (MatchBracket(p, pi + 1, t[ti], matched, end)) {
          if (matched) {
            pi = end;
            ++ti;
            continue;
          }
        } else if (Fold(t[ti]) == '[') {
          ++pi;
          ++ti;
          continue;
        }
      } else {
        uint32_t literal = pc;
        std::size_t next = pi + 1;
        if (kEscapes && pc == '\\' && pi + 1 < p.size()) {
          literal = p[pi + 1];
          next = pi + 2;
        }
        if (Fold(literal) == Fold(t[ti])) {
          pi = next;
          ++ti;
          continue;
        }
      }
    }
    if (starP == std::string::npos)
      return false;
    pi = starP;
    ti = ++starT;
  }
  while (pi < p.size() && p[pi] == '*')
    ++pi;
  return pi == p.size();
}

} // namespace sk::cli
