#include "service/strings/xstring.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <cctype>

// ---- CTextBuffer

template <class C> void CTextBuffer<C>::Free() {
  std::free(m_p);
  m_p = nullptr;
  m_n = 0;
  m_cap = 0;
}

template <class C> static C* AllocText(size_t cap) {
  if (cap > (static_cast<size_t>(-1) / sizeof(C)) - 1)
    return nullptr;
  return static_cast<C*>(std::malloc((cap + 1) * sizeof(C)));
}

template <class C> static size_t GrowCapacity(size_t old, size_t need) {
  size_t cap = old * 2;
  if (cap < need)
    cap = need;
  if (cap < 15)
    cap = 15;
  return cap;
}

template <class C> bool CTextBuffer<C>::Reserve(size_t n) {
  if (m_p && n <= m_cap)
    return true;
  const size_t cap = GrowCapacity<C>(m_cap, n);
  C* p = AllocText<C>(cap);
  if (!p)
    return false;
  if (m_p) {
    std::memcpy(p, m_p, (m_n + 1) * sizeof(C));
  } else {
    p[0] = 0;
    m_n = 0;
  }
  std::free(m_p);
  m_p = p;
  m_cap = cap;
  return true;
}

// The source may lie inside this buffer: a new block is filled before the old one is freed.
// A block that cannot be had leaves the buffer absent, so the text reads as empty rather
// than as the one it was to replace.
template <class C> bool CTextBuffer<C>::Assign(const C* s, size_t n) {
  if (!m_p || n > m_cap) {
    const size_t cap = GrowCapacity<C>(m_cap, n);
    C* p = AllocText<C>(cap);
    if (!p) {
      Free();
      return false;
    }
    if (n)
      std::memcpy(p, s, n * sizeof(C));
    std::free(m_p);
    m_p = p;
    m_cap = cap;
  } else if (n) {
    std::memmove(m_p, s, n * sizeof(C));
  }
  m_n = n;
  m_p[n] = 0;
  return true;
}

template <class C> bool CTextBuffer<C>::Append(const C* s, size_t n) {
  const size_t total = m_n + n;
  if (!m_p || total > m_cap) {
    const size_t cap = GrowCapacity<C>(m_cap, total);
    C* p = AllocText<C>(cap);
    if (!p)
      return false;
    if (m_n)
      std::memcpy(p, m_p, m_n * sizeof(C));
    if (n)
      std::memcpy(p + m_n, s, n * sizeof(C));
    std::free(m_p);
    m_p = p;
    m_cap = cap;
  } else if (n) {
    std::memmove(m_p + m_n, s, n * sizeof(C));
  }
  m_n = total;
  m_p[total] = 0;
  return true;
}

template <class C> void CTextBuffer<C>::Erase(size_t pos, size_t n) {
  if (!m_p || pos >= m_n || n == 0)
    return;
  if (n > m_n - pos)
    n = m_n - pos;
  std::memmove(m_p + pos, m_p + pos + n, (m_n - pos - n) * sizeof(C));
  m_n -= n;
  m_p[m_n] = 0;
}

template <class C> void CTextBuffer<C>::Swap(CTextBuffer& o) {
  C* p = m_p;
  m_p = o.m_p;
  o.m_p = p;
  size_t t = m_n;
  m_n = o.m_n;
  o.m_n = t;
  t = m_cap;
  m_cap = o.m_cap;
  o.m_cap = t;
}

template class CTextBuffer<char>;
template class CTextBuffer<WCHAR>;

namespace {

const char g_szEmptyA[1] = {0};
const WCHAR g_szEmptyW[2] = {0, 0};

// Two passes through the ANSI code page: measure, size exactly, convert. A count of 0 or a
// target that cannot be sized leaves the result empty.
void Widen(const char* s, size_t n, CTextBuffer<WCHAR>& out) {
  out.Clear();
  if (!s || n == 0 || n > 0x7fffffff)
    return;
  const int cnt = ::MultiByteToWideChar(CP_ACP, 0, s, static_cast<int>(n), nullptr, 0);
  if (cnt <= 0 || !out.Reserve(static_cast<size_t>(cnt)))
    return;
  const int got = ::MultiByteToWideChar(CP_ACP, 0, s, static_cast<int>(n), out.Data(), cnt);
  out.SetLength(got > 0 ? static_cast<size_t>(got) : 0);
}

void Narrow(const WCHAR* s, size_t n, CTextBuffer<char>& out) {
  out.Clear();
  if (!s || n == 0 || n > 0x7fffffff)
    return;
  const int cnt = ::WideCharToMultiByte(CP_ACP, 0, s, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  if (cnt <= 0 || !out.Reserve(static_cast<size_t>(cnt)))
    return;
  const int got = ::WideCharToMultiByte(CP_ACP, 0, s, static_cast<int>(n), out.Data(), cnt, nullptr, nullptr);
  out.SetLength(got > 0 ? static_cast<size_t>(got) : 0);
}

size_t Length(const char* s) { return s ? std::strlen(s) : 0; }
size_t Length(const WCHAR* s) { return s ? std::wcslen(s) : 0; }

template <class C> const C* TextOr(const CTextBuffer<C>& b);
template <> const char* TextOr(const CTextBuffer<char>& b) { return b.Exists() ? b.Text() : g_szEmptyA; }
template <> const WCHAR* TextOr(const CTextBuffer<WCHAR>& b) { return b.Exists() ? b.Text() : g_szEmptyW; }

template <class C> bool SameUnits(const C* a, const C* b, size_t n) { return std::memcmp(a, b, n * sizeof(C)) == 0; }

// Position of the first occurrence at or after start; an empty needle occurs at any position
// up to the end. -1 when absent.
template <class C> int FindIn(const C* hay, size_t hn, const C* needle, size_t nn, int nStart) {
  if (nStart < 0)
    nStart = 0;
  const size_t start = static_cast<size_t>(nStart);
  if (start > hn || nn > hn - start)
    return -1;
  for (size_t i = start; i + nn <= hn; ++i)
    if (SameUnits(hay + i, needle, nn))
      return static_cast<int>(i);
  return -1;
}

// Last occurrence that begins at or before start (-1: the end).
template <class C> int ReverseFindIn(const C* hay, size_t hn, const C* needle, size_t nn, int nStart) {
  if (nStart < -1 || nn > hn)
    return -1;
  size_t last = hn - nn;
  if (nStart != -1 && static_cast<size_t>(nStart) < last)
    last = static_cast<size_t>(nStart);
  for (size_t i = last + 1; i-- > 0;)
    if (SameUnits(hay + i, needle, nn))
      return static_cast<int>(i);
  return -1;
}

template <class C> void TrimIn(CTextBuffer<C>& b, const C* needle, size_t nn, bool bLeft) {
  if (!b.Exists() || nn == 0)
    return;
  const C* p = b.Text();
  const size_t n = b.Len();
  if (bLeft) {
    size_t pos = 0;
    while (n - pos >= nn && SameUnits(p + pos, needle, nn))
      pos += nn;
    b.Erase(0, pos);
  } else {
    size_t end = n;
    while (end >= nn && SameUnits(p + end - nn, needle, nn))
      end -= nn;
    b.SetLength(end);
  }
}

// The search goes on after each inserted replacement, so a replacement that contains the
// search text is not replaced again. On an allocation failure the text stays as it was.
template <class C> void ReplaceIn(CTextBuffer<C>& b, const C* s, size_t sn, const C* r, size_t rn) {
  if (!b.Exists() || sn == 0)
    return;
  const C* p = b.Text();
  const size_t n = b.Len();
  CTextBuffer<C> out;
  bool bOk = out.Reserve(n);
  bool bAny = false;
  size_t last = 0, i = 0;
  while (bOk && i + sn <= n) {
    if (SameUnits(p + i, s, sn)) {
      bOk = out.Append(p + last, i - last) && out.Append(r, rn);
      i += sn;
      last = i;
      bAny = true;
    } else {
      ++i;
    }
  }
  if (!bOk || !bAny || !out.Append(p + last, n - last))
    return;
  b.Swap(out);
}

// A narrow character below 0x80 is the same character in UTF-16. Other bytes are taken
// through the code page; a lone lead byte that converts to nothing matches nothing.
void WidenChar(char ch, CTextBuffer<WCHAR>& out) {
  if (static_cast<unsigned char>(ch) < 0x80) {
    const WCHAR w = static_cast<unsigned char>(ch);
    out.Assign(&w, 1);
  } else {
    Widen(&ch, 1, out);
  }
}

void NarrowChar(WCHAR ch, CTextBuffer<char>& out) {
  if (ch < 0x80) {
    const char c = static_cast<char>(ch);
    out.Assign(&c, 1);
  } else {
    Narrow(&ch, 1, out);
  }
}

} // namespace

// ---- construction and assignment

CxString::CxString(LPCWSTR psz) {
  if (psz)
    m_w.Assign(psz, Length(psz));
}

CxString::CxString(const CxString& other) : IString() {
  if (other.m_a.Exists())
    m_a.Assign(other.m_a.Text(), Length(other.m_a.Text()));
  if (other.m_w.Exists())
    m_w.Assign(other.m_w.Text(), Length(other.m_w.Text()));
}

CxString CxString::Concat(const IString& str, LPCWSTR psz) {
  CxString result;
  result.Assign(str);
  const CxString tail(psz);
  result.Append(tail);
  return result;
}

void CxString::CopyFrom(const CxString& other) {
  if (&other == this)
    return;
  if (other.m_a.Exists())
    m_a.Assign(other.m_a.Text(), other.m_a.Len());
  else
    m_a.Clear();
  if (other.m_w.Exists())
    m_w.Assign(other.m_w.Text(), other.m_w.Len());
  else
    m_w.Clear();
}

void CxString::CopyFrom(const CxString* pOther) {
  if (pOther)
    CopyFrom(*pOther);
}

IString& CxString::Assign(const IString& other) {
  if (&other == this)
    return *this;
  if (other.IsWide())
    return AssignW(other.GetW());
  return AssignA(other.GetA());
}

IString& CxString::Assign(const IString* pOther) { return pOther ? Assign(*pOther) : *this; }

IString& CxString::AssignW(LPCWSTR psz) {
  m_a.Clear();
  if (psz)
    m_w.Assign(psz, Length(psz));
  return *this;
}

IString& CxString::AssignA(LPCSTR psz) {
  m_w.Clear();
  // An empty text reads as UTF-16 (IsWide): that buffer is then the one operations use, as
  // after FormatA of an empty text.
  if (psz && m_a.Assign(psz, Length(psz)) && m_a.Len() == 0)
    m_w.Reserve(0);
  return *this;
}

// ---- representation

int CxString::IsWide() const { return m_w.Len() > 0 || m_a.Len() == 0; }

int CxString::IsEmpty() const { return m_w.Len() == 0 && m_a.Len() == 0; }

IString& CxString::Empty() {
  m_a.Clear();
  m_w.Clear();
  return *this;
}

LPCWSTR CxString::ReadW() const {
  if (m_w.Len() == 0 && m_a.Len() > 0) {
    CTextBuffer<WCHAR> t;
    Widen(m_a.Text(), m_a.Len(), t);
    if (t.Len())
      m_w.Swap(t);
    else
      m_w.Reserve(0);
  }
  return TextOr(m_w);
}

LPCSTR CxString::ReadA() const {
  if (m_a.Len() == 0 && m_w.Len() > 0) {
    CTextBuffer<char> t;
    Narrow(m_w.Text(), m_w.Len(), t);
    if (t.Len())
      m_a.Swap(t);
    else
      m_a.Reserve(0);
  }
  return TextOr(m_a);
}

// ---- comparisons

int CxString::Equals(const IString& other) const {
  const bool bWide = IsWide(), bOtherWide = other.IsWide();
  bool bNarrowCompare = !bWide && !bOtherWide;
  if (bWide != bOtherWide)
    bNarrowCompare = GetLength() < other.GetLength();
  if (bNarrowCompare)
    return std::strcmp(GetA(), other.GetA()) == 0;
  return std::wcscmp(GetW(), other.GetW()) == 0;
}

int CxString::Equals(const IString* pOther) const { return pOther ? Equals(*pOther) : 0; }

int CxString::EqualsW(LPCWSTR psz) const { return std::wcscmp(GetW(), psz ? psz : g_szEmptyW) == 0; }

int CxString::EqualsA(LPCSTR psz) const { return std::strcmp(GetA(), psz ? psz : g_szEmptyA) == 0; }

// ---- appending: the argument's representation wins unless the string holds text only in
// the other one

void CxString::AppendWideCounted(LPCWSTR psz, size_t n) {
  if (NarrowOnly()) {
    CTextBuffer<char> t;
    Narrow(psz, n, t);
    m_w.Clear();
    m_a.Append(TextOr(t), t.Len());
  } else {
    m_a.Clear();
    m_w.Append(psz, n);
  }
}

void CxString::AppendNarrowCounted(LPCSTR psz, size_t n) {
  if (WideOnly()) {
    CTextBuffer<WCHAR> t;
    Widen(psz, n, t);
    m_a.Clear();
    m_w.Append(TextOr(t), t.Len());
  } else {
    m_w.Clear();
    m_a.Append(psz, n);
  }
}

IString& CxString::Append(const IString& other) {
  if (other.IsWide())
    return AppendW(other.GetW());
  return AppendA(other.GetA());
}

IString& CxString::Append(const IString* pOther) { return pOther ? Append(*pOther) : *this; }

IString& CxString::AppendW(LPCWSTR psz) {
  if (psz)
    AppendWideCounted(psz, Length(psz));
  return *this;
}

IString& CxString::AppendA(LPCSTR psz) {
  if (psz)
    AppendNarrowCounted(psz, Length(psz));
  return *this;
}

IString& CxString::AppendCharW(WCHAR ch) {
  if (NarrowOnly() && ch < 0x80) {
    const char c = static_cast<char>(ch);
    AppendNarrowCounted(&c, 1);
  } else {
    AppendWideCounted(&ch, 1);
  }
  return *this;
}

IString& CxString::AppendCharA(char ch) {
  if (NarrowOnly()) {
    AppendNarrowCounted(&ch, 1);
  } else {
    CTextBuffer<WCHAR> w;
    WidenChar(ch, w);
    if (w.Len())
      AppendWideCounted(w.Text(), w.Len());
  }
  return *this;
}

IString& CxString::AppendCounted(const IString& other) {
  if (other.IsWide())
    return AppendCountedW(other.GetW(), other.GetLengthW());
  return AppendCountedA(other.GetA(), other.GetLengthA());
}

IString& CxString::AppendCounted(const IString* pOther) { return pOther ? AppendCounted(*pOther) : *this; }

IString& CxString::AppendCountedW(LPCWSTR psz, int nCount) {
  if (psz && nCount > 0)
    AppendWideCounted(psz, static_cast<size_t>(nCount));
  return *this;
}

IString& CxString::AppendCountedA(LPCSTR psz, int nCount) {
  if (psz && nCount > 0)
    AppendNarrowCounted(psz, static_cast<size_t>(nCount));
  return *this;
}

// ---- formatting: measure, size exactly, format. The text is built aside, so an argument
// that points into this string stays valid while it is read.

namespace {

void FormatInto(CTextBuffer<WCHAR>& out, LPCWSTR pszFormat, va_list ap) {
  va_list ap2;
  va_copy(ap2, ap);
  const int n = pszFormat ? ::_vscwprintf(pszFormat, ap) : -1;
  out.Clear();
  if (n > 0 && out.Reserve(static_cast<size_t>(n))) {
    const int got = ::_vsnwprintf(out.Data(), static_cast<size_t>(n) + 1, pszFormat, ap2);
    out.SetLength(got == n ? static_cast<size_t>(n) : 0);
  }
  va_end(ap2);
}

void FormatInto(CTextBuffer<char>& out, LPCSTR pszFormat, va_list ap) {
  va_list ap2;
  va_copy(ap2, ap);
  const int n = pszFormat ? ::_vscprintf(pszFormat, ap) : -1;
  out.Clear();
  if (n > 0 && out.Reserve(static_cast<size_t>(n))) {
    const int got = ::_vsnprintf(out.Data(), static_cast<size_t>(n) + 1, pszFormat, ap2);
    out.SetLength(got == n ? static_cast<size_t>(n) : 0);
  }
  va_end(ap2);
}

// The formatted text becomes the buffer's. An empty result (which formats nothing and so
// leaves `formatted` without a block) still leaves the buffer in place.
template <class C> bool TakeFormatted(CTextBuffer<C>& into, CTextBuffer<C>& formatted) {
  if (!into.Reserve(0))
    return false;
  if (formatted.Exists())
    into.Swap(formatted);
  else
    into.Clear();
  return true;
}

} // namespace

IString& CxString::Format(const IString* pFormat, ...) {
  if (!pFormat)
    return *this;
  va_list ap;
  va_start(ap, pFormat);
  if (pFormat->IsWide()) {
    CTextBuffer<WCHAR> t;
    FormatInto(t, pFormat->GetW(), ap);
    TakeFormattedW(t);
  } else {
    CTextBuffer<char> t;
    FormatInto(t, pFormat->GetA(), ap);
    TakeFormattedA(t);
  }
  va_end(ap);
  return *this;
}

IString& CxString::FormatW(LPCWSTR pszFormat, ...) {
  va_list ap;
  va_start(ap, pszFormat);
  CTextBuffer<WCHAR> t;
  FormatInto(t, pszFormat, ap);
  va_end(ap);
  TakeFormattedW(t);
  return *this;
}

IString& CxString::FormatA(LPCSTR pszFormat, ...) {
  va_list ap;
  va_start(ap, pszFormat);
  CTextBuffer<char> t;
  FormatInto(t, pszFormat, ap);
  va_end(ap);
  TakeFormattedA(t);
  return *this;
}

void CxString::TakeFormattedW(CTextBuffer<WCHAR>& formatted) {
  m_a.Clear();
  TakeFormatted(m_w, formatted);
}

void CxString::TakeFormattedA(CTextBuffer<char>& formatted) {
  m_w.Clear();
  // An empty text reads as UTF-16 (IsWide): that buffer is then the one operations use.
  if (TakeFormatted(m_a, formatted) && m_a.Len() == 0)
    m_w.Reserve(0);
}

// ---- trimming, case, replacing, deleting: decided by IsWide, the argument converted to the
// string's representation

IString& CxString::TrimW(LPCWSTR psz, int nCount, bool bLeft) {
  if (!psz)
    return *this;
  const size_t n = nCount > 0 ? static_cast<size_t>(nCount) : Length(psz);
  if (IsWide()) {
    m_a.Clear();
    TrimIn(m_w, psz, n, bLeft);
  } else {
    m_w.Clear();
    CTextBuffer<char> t;
    Narrow(psz, n, t);
    TrimIn(m_a, TextOr(t), t.Len(), bLeft);
  }
  return *this;
}

IString& CxString::TrimA(LPCSTR psz, int nCount, bool bLeft) {
  if (!psz)
    return *this;
  const size_t n = nCount > 0 ? static_cast<size_t>(nCount) : Length(psz);
  if (IsWide()) {
    m_a.Clear();
    CTextBuffer<WCHAR> t;
    Widen(psz, n, t);
    TrimIn(m_w, TextOr(t), t.Len(), bLeft);
  } else {
    m_w.Clear();
    TrimIn(m_a, psz, n, bLeft);
  }
  return *this;
}

IString& CxString::TrimLeft(const IString& other) {
  if (IsWide())
    return TrimW(other.GetW(), 0, true);
  return TrimA(other.GetA(), 0, true);
}
IString& CxString::TrimLeft(const IString* pOther) { return pOther ? TrimLeft(*pOther) : *this; }
IString& CxString::TrimLeftW(LPCWSTR psz, int nCount) { return TrimW(psz, nCount, true); }
IString& CxString::TrimLeftA(LPCSTR psz, int nCount) { return TrimA(psz, nCount, true); }
IString& CxString::TrimLeftCharW(WCHAR ch) { return TrimW(&ch, 1, true); }
IString& CxString::TrimLeftCharA(char ch) {
  if (!IsWide())
    return TrimA(&ch, 1, true);
  CTextBuffer<WCHAR> w;
  WidenChar(ch, w);
  m_a.Clear();
  TrimIn(m_w, TextOr(w), w.Len(), true);
  return *this;
}

IString& CxString::TrimRight(const IString& other) {
  if (IsWide())
    return TrimW(other.GetW(), 0, false);
  return TrimA(other.GetA(), 0, false);
}
IString& CxString::TrimRight(const IString* pOther) { return pOther ? TrimRight(*pOther) : *this; }
IString& CxString::TrimRightW(LPCWSTR psz, int nCount) { return TrimW(psz, nCount, false); }
IString& CxString::TrimRightA(LPCSTR psz, int nCount) { return TrimA(psz, nCount, false); }
IString& CxString::TrimRightCharW(WCHAR ch) { return TrimW(&ch, 1, false); }
IString& CxString::TrimRightCharA(char ch) {
  if (!IsWide())
    return TrimA(&ch, 1, false);
  CTextBuffer<WCHAR> w;
  WidenChar(ch, w);
  m_a.Clear();
  TrimIn(m_w, TextOr(w), w.Len(), false);
  return *this;
}

namespace {

// Narrow text is walked by characters of the code page, so the trail byte of a double-byte
// character (which may lie in the ASCII letter range) is never case-mapped.
template <typename Text> void MapCase(Text& wide, CTextBuffer<char>& narrow, bool bWide, bool bUpper) {
  if (bWide) {
    narrow.Clear();
    for (size_t i = 0; i < wide.Len(); ++i) {
      WCHAR c = wide.Data()[i];
      wide.Data()[i] = static_cast<WCHAR>(bUpper ? std::towupper(c) : std::towlower(c));
    }
    return;
  }
  wide.Clear();
  char* p = narrow.Data();
  for (size_t i = 0; i < narrow.Len(); ++i) {
    if (::IsDBCSLeadByte(static_cast<BYTE>(p[i])) && i + 1 < narrow.Len()) {
      ++i;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(p[i]);
    p[i] = static_cast<char>(bUpper ? std::toupper(c) : std::tolower(c));
  }
}

} // namespace

IString& CxString::MakeUpper() {
  MapCase(m_w, m_a, IsWide(), true);
  return *this;
}

IString& CxString::MakeLower() {
  MapCase(m_w, m_a, IsWide(), false);
  return *this;
}

IString& CxString::Replace(const IString& search, const IString& with) {
  if (IsWide())
    return ReplaceW(search.GetW(), with.GetW());
  return ReplaceA(search.GetA(), with.GetA());
}

IString& CxString::Replace(const IString* pSearch, const IString* pWith) {
  return pSearch && pWith ? Replace(*pSearch, *pWith) : *this;
}

IString& CxString::ReplaceW(LPCWSTR pszSearch, LPCWSTR pszWith) {
  if (!pszSearch)
    return *this;
  if (!pszWith)
    pszWith = g_szEmptyW;
  if (IsWide()) {
    m_a.Clear();
    ReplaceIn(m_w, pszSearch, Length(pszSearch), pszWith, Length(pszWith));
  } else {
    m_w.Clear();
    CTextBuffer<char> s, r;
    Narrow(pszSearch, Length(pszSearch), s);
    Narrow(pszWith, Length(pszWith), r);
    ReplaceIn(m_a, TextOr(s), s.Len(), TextOr(r), r.Len());
  }
  return *this;
}

IString& CxString::ReplaceA(LPCSTR pszSearch, LPCSTR pszWith) {
  if (!pszSearch)
    return *this;
  if (!pszWith)
    pszWith = g_szEmptyA;
  if (IsWide()) {
    m_a.Clear();
    CTextBuffer<WCHAR> s, r;
    Widen(pszSearch, Length(pszSearch), s);
    Widen(pszWith, Length(pszWith), r);
    ReplaceIn(m_w, TextOr(s), s.Len(), TextOr(r), r.Len());
  } else {
    m_w.Clear();
    ReplaceIn(m_a, pszSearch, Length(pszSearch), pszWith, Length(pszWith));
  }
  return *this;
}

IString& CxString::ReplaceCharW(WCHAR chSearch, WCHAR chWith) {
  if (IsWide()) {
    m_a.Clear();
    for (size_t i = 0; i < m_w.Len(); ++i)
      if (m_w.Data()[i] == chSearch)
        m_w.Data()[i] = chWith;
  } else {
    m_w.Clear();
    CTextBuffer<char> s, r;
    NarrowChar(chSearch, s);
    NarrowChar(chWith, r);
    ReplaceIn(m_a, TextOr(s), s.Len(), TextOr(r), r.Len());
  }
  return *this;
}

IString& CxString::ReplaceCharA(char chSearch, char chWith) {
  if (IsWide()) {
    m_a.Clear();
    CTextBuffer<WCHAR> s, r;
    WidenChar(chSearch, s);
    WidenChar(chWith, r);
    if (r.Len())
      ReplaceIn(m_w, TextOr(s), s.Len(), TextOr(r), r.Len());
  } else {
    m_w.Clear();
    for (size_t i = 0; i < m_a.Len(); ++i)
      if (m_a.Data()[i] == chSearch)
        m_a.Data()[i] = chWith;
  }
  return *this;
}

IString& CxString::Delete(int nStart, int nCount) {
  if (nStart < 0)
    nStart = 0;
  if (nCount <= 0)
    return *this;
  if (IsWide()) {
    m_a.Clear();
    m_w.Erase(static_cast<size_t>(nStart), static_cast<size_t>(nCount));
  } else {
    m_w.Clear();
    m_a.Erase(static_cast<size_t>(nStart), static_cast<size_t>(nCount));
  }
  return *this;
}

// ---- searching, in the string's representation

int CxString::Find(const IString& other, int nStart) const {
  if (IsWide())
    return FindW(other.GetW(), nStart);
  return FindA(other.GetA(), nStart);
}
int CxString::Find(const IString* pOther, int nStart) const { return pOther ? Find(*pOther, nStart) : -1; }

int CxString::FindW(LPCWSTR psz, int nStart) const {
  if (!psz)
    psz = g_szEmptyW;
  int r;
  size_t nn;
  if (IsWide()) {
    nn = Length(psz);
    r = FindIn(TextOr(m_w), m_w.Len(), psz, nn, nStart);
  } else {
    CTextBuffer<char> t;
    Narrow(psz, Length(psz), t);
    nn = t.Len();
    r = FindIn(TextOr(m_a), m_a.Len(), TextOr(t), nn, nStart);
  }
  return r < 0 && nn == 0 ? 0 : r;
}

int CxString::FindA(LPCSTR psz, int nStart) const {
  if (!psz)
    psz = g_szEmptyA;
  int r;
  size_t nn;
  if (IsWide()) {
    CTextBuffer<WCHAR> t;
    Widen(psz, Length(psz), t);
    nn = t.Len();
    r = FindIn(TextOr(m_w), m_w.Len(), TextOr(t), nn, nStart);
  } else {
    nn = Length(psz);
    r = FindIn(TextOr(m_a), m_a.Len(), psz, nn, nStart);
  }
  return r < 0 && nn == 0 ? 0 : r;
}

int CxString::FindCharW(WCHAR ch, int nStart) const {
  if (IsWide())
    return FindIn(TextOr(m_w), m_w.Len(), &ch, 1, nStart);
  CTextBuffer<char> t;
  NarrowChar(ch, t);
  return t.Len() ? FindIn(TextOr(m_a), m_a.Len(), TextOr(t), t.Len(), nStart) : -1;
}

int CxString::FindCharA(char ch, int nStart) const {
  if (!IsWide())
    return FindIn(TextOr(m_a), m_a.Len(), &ch, 1, nStart);
  CTextBuffer<WCHAR> t;
  WidenChar(ch, t);
  return t.Len() ? FindIn(TextOr(m_w), m_w.Len(), TextOr(t), t.Len(), nStart) : -1;
}

int CxString::ReverseFind(const IString& other, int nStart) const {
  if (IsWide())
    return ReverseFindW(other.GetW(), nStart);
  return ReverseFindA(other.GetA(), nStart);
}
int CxString::ReverseFind(const IString* pOther, int nStart) const {
  return pOther ? ReverseFind(*pOther, nStart) : -1;
}

int CxString::ReverseFindW(LPCWSTR psz, int nStart) const {
  if (!psz)
    psz = g_szEmptyW;
  if (IsWide()) {
    const size_t nn = Length(psz);
    const int r = ReverseFindIn(TextOr(m_w), m_w.Len(), psz, nn, nStart);
    return r < 0 && nn == 0 ? GetLengthW() : r;
  }
  CTextBuffer<char> t;
  Narrow(psz, Length(psz), t);
  const int r = ReverseFindIn(TextOr(m_a), m_a.Len(), TextOr(t), t.Len(), nStart);
  return r < 0 && t.Len() == 0 ? GetLengthW() : r;
}

int CxString::ReverseFindA(LPCSTR psz, int nStart) const {
  if (!psz)
    psz = g_szEmptyA;
  if (IsWide()) {
    CTextBuffer<WCHAR> t;
    Widen(psz, Length(psz), t);
    const int r = ReverseFindIn(TextOr(m_w), m_w.Len(), TextOr(t), t.Len(), nStart);
    return r < 0 && t.Len() == 0 ? GetLengthA() : r;
  }
  const size_t nn = Length(psz);
  const int r = ReverseFindIn(TextOr(m_a), m_a.Len(), psz, nn, nStart);
  return r < 0 && nn == 0 ? GetLengthA() : r;
}

int CxString::ReverseFindCharW(WCHAR ch, int nStart) const {
  if (IsWide())
    return ReverseFindIn(TextOr(m_w), m_w.Len(), &ch, 1, nStart);
  CTextBuffer<char> t;
  NarrowChar(ch, t);
  return t.Len() ? ReverseFindIn(TextOr(m_a), m_a.Len(), TextOr(t), t.Len(), nStart) : -1;
}

int CxString::ReverseFindCharA(char ch, int nStart) const {
  if (!IsWide())
    return ReverseFindIn(TextOr(m_a), m_a.Len(), &ch, 1, nStart);
  CTextBuffer<WCHAR> t;
  WidenChar(ch, t);
  return t.Len() ? ReverseFindIn(TextOr(m_w), m_w.Len(), TextOr(t), t.Len(), nStart) : -1;
}

IString& CxString::Mid(IString& out, int nStart, int nCount) const {
  if (nStart < 0)
    nStart = 0;
  if (nCount < 0)
    nCount = 0;
  if (IsWide()) {
    if (!m_w.Exists())
      return out;
    CTextBuffer<WCHAR> t;
    const size_t n = m_w.Len(), start = static_cast<size_t>(nStart);
    size_t cnt = start > n ? 0 : n - start;
    if (cnt > static_cast<size_t>(nCount))
      cnt = static_cast<size_t>(nCount);
    t.Assign(m_w.Text() + (start > n ? n : start), cnt);
    return out.AssignW(TextOr(t));
  }
  if (!m_a.Exists())
    return out;
  CTextBuffer<char> t;
  const size_t n = m_a.Len(), start = static_cast<size_t>(nStart);
  size_t cnt = start > n ? 0 : n - start;
  if (cnt > static_cast<size_t>(nCount))
    cnt = static_cast<size_t>(nCount);
  t.Assign(m_a.Text() + (start > n ? n : start), cnt);
  return out.AssignA(TextOr(t));
}
