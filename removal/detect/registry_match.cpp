#include "removal/detect/registry_match.h"

#include <utility>

namespace sk {

namespace {

constexpr uint32_t kInvalidByte = 0x200000; // + the byte: no character of any script
constexpr uint32_t kDoubleByte = 0x10000;   // + lead << 8 | trail

// Simple upper case of the letters of the Latin-1, Latin Extended-A, Greek and Cyrillic
// blocks and of the full-width Latin letters, as the system's upper-case table maps them.
uint32_t UpperCodePoint(uint32_t c) {
  if (c < 0x80)
    return c >= 'a' && c <= 'z' ? c - 0x20 : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
    return c - 0x20;
  if (c == 0xFF)
    return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
      return c % 2 == 0 ? c - 1 : c;
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F)
      return c;
    return c % 2 == 1 ? c - 1 : c;
  }
  if (c == 0x3C2)
    return 0x3A3;
  if (c >= 0x3B1 && c <= 0x3CB)
    return c - 0x20;
  if (c >= 0x430 && c <= 0x44F)
    return c - 0x20;
  if (c >= 0x450 && c <= 0x45F)
    return c - 0x50;
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF))
    return c % 2 == 1 ? c - 1 : c;
  if (c >= 0xFF41 && c <= 0xFF5A)
    return c - 0x20;
  return c;
}

bool IsBlank(uint32_t c) { return c == ' ' || c == '\t'; }
bool IsSeparator(uint32_t c) { return c == '\\' || c == '/'; }

// The last characters seen while walking the data, newest first.
struct CRecent {
  uint32_t chars[5] = {};
  std::size_t nSeen = 0;
  void Push(uint32_t c) {
    for (std::size_t k = 4; k > 0; --k)
      chars[k] = chars[k - 1];
    chars[0] = c;
    ++nSeen;
  }
  // chars[0..3] (newest last) spell a \??\ or \\?\ prefix.
  bool EndsWithPrefix() const {
    return nSeen >= 4 && chars[0] == '\\' && chars[1] == '?' && (chars[2] == '?' || chars[2] == '\\') &&
           chars[3] == '\\';
  }
};

// Whether the blank at byte `at` lies inside a path written without quotes: the text
// after the blanks, up to the next blank or quote, holds a '\' (C:\Program Files\x.exe).
bool PathGoesOn(const CTextForm& form, std::string_view data, std::size_t at) {
  std::size_t i = at, length = 0;
  while (i < data.size() && IsBlank(form.Next(data, i, length)))
    i += length;
  for (; i < data.size(); i += length) {
    const uint32_t c = form.Next(data, i, length);
    if (IsBlank(c) || c == '"')
      return false;
    if (c == '\\')
      return true;
  }
  return false;
}

} // namespace

uint32_t CTextForm::Next(std::string_view data, std::size_t i, std::size_t& length) const {
  const auto byte = [&](std::size_t k) { return static_cast<uint8_t>(data[k]); };
  const uint8_t b = byte(i);
  length = 1;
  if (b < 0x80)
    return b >= 'a' && b <= 'z' ? b - 0x20u : b;
  if (!m_bUtf8) {
    if (m_lead[b] && i + 1 < data.size()) {
      length = 2;
      return kDoubleByte | uint32_t(b) << 8 | byte(i + 1);
    }
    return b;
  }
  std::size_t n = 0;
  uint32_t c = 0, min = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2, c = b & 0x1Fu, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, c = b & 0x0Fu, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, c = b & 0x07u, min = 0x10000;
  } else {
    return kInvalidByte | b;
  }
  if (data.size() - i < n)
    return kInvalidByte | b;
  for (std::size_t k = 1; k < n; ++k) {
    const uint8_t d = byte(i + k);
    if ((d & 0xC0) != 0x80)
      return kInvalidByte | b;
    c = c << 6 | (d & 0x3Fu);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
    return kInvalidByte | b;
  length = n;
  return UpperCodePoint(c);
}

CRegistryMatch::CPathChars CRegistryMatch::Fold(std::string_view path) const {
  CPathChars folded;
  // A long-path or kernel prefix names the same file as the plain path that data holds.
  if (path.substr(0, 8) == "\\\\?\\UNC\\") {
    folded.chars = {'\\', '\\'};
    path.remove_prefix(8);
  } else if (path.substr(0, 4) == "\\\\?\\" || path.substr(0, 4) == "\\??\\") {
    path.remove_prefix(4);
  }
  std::size_t dot = std::string_view::npos;
  folded.nNameStart = folded.chars.size();
  for (std::size_t i = 0, length = 0; i < path.size(); i += length) {
    const uint32_t c = m_form.Next(path, i, length);
    if (IsSeparator(c)) {
      folded.nNameStart = folded.chars.size() + 1;
      dot = std::string_view::npos;
    } else if (c == '.') {
      dot = folded.chars.size();
    }
    folded.chars.push_back(c);
  }
  folded.bHasExtension = dot != std::string_view::npos;
  folded.nStemEnd = folded.bHasExtension ? dot : folded.chars.size();
  return folded;
}

CRegistryMatch::CRegistryMatch(std::string_view path, const CTextForm& form) : m_form(form) {
  m_paths.push_back(Fold(path));
  const CPathChars& folded = m_paths.front();
  if (folded.nNameStart < folded.nStemEnd)
    m_stem.assign(folded.chars.begin() + static_cast<std::ptrdiff_t>(folded.nNameStart),
                  folded.chars.begin() + static_cast<std::ptrdiff_t>(folded.nStemEnd));
}

void CRegistryMatch::AddOtherPath(std::string_view path) {
  CPathChars folded = Fold(path);
  if (folded.chars.empty())
    return;
  for (const CPathChars& known : m_paths)
    if (known.chars == folded.chars)
      return;
  m_paths.push_back(std::move(folded));
}

bool CRegistryMatch::MatchAt(std::string_view data, std::size_t at, const std::vector<uint32_t>& chars,
                             std::size_t& end) const {
  std::size_t i = at, length = 0;
  for (const uint32_t want : chars) {
    if (i >= data.size() || m_form.Next(data, i, length) != want)
      return false;
    i += length;
  }
  end = i;
  return true;
}

bool CRegistryMatch::EndsName(std::string_view data, std::size_t end, bool bQuoted, bool bHasExtension) const {
  if (end >= data.size())
    return true;
  std::size_t length = 0;
  const uint32_t c = m_form.Next(data, end, length);
  // Inside quotes a blank belongs to the name: only the closing quote ends it.
  if (bQuoted)
    return c == '"';
  if (c == '"' || c == ',')
    return true;
  // Without quotes a command line names a program without an extension as NAME.exe, so a
  // blank ends such a path only when no more of a path follows it.
  if (IsBlank(c))
    return bHasExtension || !PathGoesOn(m_form, data, end);
  return false;
}

bool CRegistryMatch::StemEnds(std::string_view data, std::size_t end, bool bQuoted) const {
  if (end >= data.size())
    return true;
  std::size_t length = 0;
  const uint32_t c = m_form.Next(data, end, length);
  if (c == '"')
    return true;
  if (c == '.') {
    // The extension runs to the end of the name: a further '.', '\' or '/' makes the stem
    // part of a longer name or of a folder's name.
    for (std::size_t i = end + length; i < data.size(); i += length) {
      const uint32_t e = m_form.Next(data, i, length);
      if (e == '"' || (!bQuoted && (IsBlank(e) || e == ',')))
        return true;
      if (e == '.' || IsSeparator(e))
        return false;
    }
    return true;
  }
  if (bQuoted)
    return false;
  if (c == ',')
    return true;
  return IsBlank(c) && !PathGoesOn(m_form, data, end);
}

bool CRegistryMatch::MatchPath(std::string_view data, ERule rule) const {
  for (const CPathChars& path : m_paths)
    if (MatchOnePath(data, rule, path))
      return true;
  return false;
}

bool CRegistryMatch::MatchOnePath(std::string_view data, ERule rule, const CPathChars& path) const {
  if (path.chars.empty())
    return false;
  std::size_t end = 0;
  if (rule == ERule::kStart) {
    std::size_t at = 0;
    const bool bQuoted = !data.empty() && data[0] == '"';
    if (bQuoted)
      at = 1;
    const std::string_view rest = data.substr(at);
    if (rest.substr(0, 4) == "\\??\\" || rest.substr(0, 4) == "\\\\?\\")
      at += 4;
    return MatchAt(data, at, path.chars, end) && EndsName(data, end, bQuoted, path.bHasExtension);
  }
  CRecent recent;
  bool bInside = false; // an odd number of quotes so far
  for (std::size_t i = 0, length = 0; i < data.size(); i += length) {
    // Where the text before this character lets a path begin, and whether it is quoted.
    bool bBoundary = false;
    if (recent.nSeen == 0) {
      bBoundary = true;
    } else if (recent.chars[0] == '"' || (IsBlank(recent.chars[0]) && !bInside)) {
      bBoundary = true;
    } else if (recent.EndsWithPrefix()) {
      const uint32_t before = recent.chars[4];
      bBoundary = recent.nSeen == 4 || before == '"' || (IsBlank(before) && !bInside);
    }
    if (bBoundary && MatchAt(data, i, path.chars, end) && EndsName(data, end, bInside, path.bHasExtension))
      return true;
    const uint32_t c = m_form.Next(data, i, length);
    if (c == '"')
      bInside = !bInside;
    recent.Push(c);
  }
  return false;
}

bool CRegistryMatch::StartsWithPath(std::string_view data) const { return MatchPath(data, ERule::kStart); }

bool CRegistryMatch::NamesPath(std::string_view data) const { return MatchPath(data, ERule::kAnywhere); }

bool CRegistryMatch::NamesFileStem(std::string_view data) const {
  if (m_stem.empty())
    return false;
  uint32_t previous = 0;
  bool bInside = false;
  std::size_t end = 0;
  for (std::size_t i = 0, length = 0; i < data.size(); i += length) {
    const bool bBoundary = i == 0 || IsSeparator(previous) || previous == '"' || (IsBlank(previous) && !bInside);
    if (bBoundary && MatchAt(data, i, m_stem, end) && StemEnds(data, end, bInside))
      return true;
    previous = m_form.Next(data, i, length);
    if (previous == '"')
      bInside = !bInside;
  }
  return false;
}

} // namespace sk
