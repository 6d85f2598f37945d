// The two-representation string: conversions through the ANSI code page, the representation
// rules and the operations, with the edge cases as one table.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "service/strings/xstring.h"

namespace {

const char kLanXiA[] = "\xc0\xbd\xcf\xab"; // 澜汐 in code page 936
const wchar_t kLanXiW[] = L"澜汐";

TEST(StringEnvironment, AnsiCodePageIs936) {
  ASSERT_EQ(::GetACP(), 936u) << "the suites expect a code page 936 environment (LANG=zh_CN.UTF-8)";
}

TEST(StringRepresentation, DefaultIsEmptyAndWide) {
  CxString s;
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_TRUE(s.IsWide());
  EXPECT_FALSE(s.HasNarrowBuffer());
  EXPECT_FALSE(s.HasWideBuffer());
  EXPECT_STREQ(s.GetW(), L"");
  EXPECT_STREQ(s.GetA(), "");
  EXPECT_EQ(s.GetLength(), 0);
}

TEST(StringRepresentation, NarrowTextTurnsWideOnceReadAsUtf16) {
  CxString s;
  s.AssignA("abc");
  EXPECT_EQ(s.GetLength(), 3);
  EXPECT_FALSE(s.IsWide());
  EXPECT_FALSE(s.HasWideBuffer());
  EXPECT_STREQ(s.GetW(), L"abc");
  EXPECT_TRUE(s.IsWide());
  EXPECT_STREQ(s.GetA(), "abc");
  EXPECT_EQ(s.GetLengthA(), 3);
  EXPECT_EQ(s.GetLengthW(), 3);
}

TEST(StringConversion, ChineseTextRoundTripsThroughTheCodePage) {
  CxString w(kLanXiW);
  EXPECT_STREQ(w.GetA(), kLanXiA);
  EXPECT_EQ(w.GetLengthA(), 4);
  EXPECT_EQ(w.GetLengthW(), 2);
  CxString a;
  a.AssignA(kLanXiA);
  EXPECT_EQ(a.GetByteLength(), 4);
  EXPECT_STREQ(a.GetW(), kLanXiW);
  EXPECT_EQ(a.GetByteLength(), 4) << "wide now: twice two characters";
  EXPECT_TRUE(a.EqualsW(kLanXiW));
  EXPECT_TRUE(a.EqualsA(kLanXiA));
}

TEST(StringConversion, ServiceDescriptionConvertsExactly) {
  CxString s(L"澜汐(Wanna)勒索病毒免疫服务.");
  EXPECT_STREQ(s.GetA(), "\xc0\xbd\xcf\xab(Wanna)\xc0\xd5\xcb\xf7\xb2\xa1\xb6\xbe\xc3\xe2\xd2\xdf\xb7\xfe\xce\xf1.");
}

// One row per case: the string's start (narrow when startA is set), the operation, then the
// expected result value, representation and text (read after the representation is checked).
struct Case {
  const char* name;
  const wchar_t* startW;
  const char* startA;
  std::function<int(CxString&)> op;
  int result;
  int wide;
  const wchar_t* textW;
};

CxString Start(const Case& c) {
  CxString s;
  if (c.startA)
    s.AssignA(c.startA);
  else if (c.startW)
    s.AssignW(c.startW);
  return s;
}

const Case kCases[] = {
    {"AppendA to UTF-16-only text converts into the UTF-16 buffer", L"ab", nullptr,
     [](CxString& s) {
       s.AppendA("cd");
       return s.HasNarrowBuffer() ? s.GetLengthA() : 0;
     },
     0, 1, L"abcd"},
    {"AppendA to an empty string makes it narrow", nullptr, nullptr,
     [](CxString& s) {
       s.AppendA("xy");
       return s.GetLengthA();
     },
     2, 0, L"xy"},
    {"AppendW to narrow-only text converts into the narrow buffer", nullptr, "ab",
     [](CxString& s) {
       s.AppendW(kLanXiW);
       return s.GetLengthA();
     },
     6, 0, L"ab澜汐"},
    {"AppendW after a cached read makes it UTF-16", nullptr, "ab",
     [](CxString& s) {
       s.GetW();
       s.AppendW(L"c");
       return s.GetLengthA();
     },
     0, 1, L"abc"},
    {"AppendCharA on narrow text appends the byte", nullptr, "a",
     [](CxString& s) {
       s.AppendCharA('b');
       return s.GetLengthA();
     },
     2, 0, L"ab"},
    {"AppendCharW of a CJK character on narrow text converts it", nullptr, "a",
     [](CxString& s) {
       s.AppendCharW(L'澜');
       return s.GetLengthA();
     },
     3, 0, L"a澜"},
    {"AppendCharA on an empty string widens the character", nullptr, nullptr,
     [](CxString& s) {
       s.AppendCharA('q');
       return s.GetLengthW();
     },
     1, 1, L"q"},
    {"AppendCountedW keeps an embedded null", L"x", nullptr,
     [](CxString& s) {
       s.AppendCountedW(L"a\0b", 3);
       return s.GetLengthW();
     },
     4, 1, L"xa"},
    {"Append of itself doubles the text", L"ab", nullptr,
     [](CxString& s) {
       s.Append(s);
       return s.GetLength();
     },
     4, 1, L"abab"},
    {"FindW of an empty text beyond the end returns 0", L"abc", nullptr, [](CxString& s) { return s.FindW(L"", 10); },
     0, 1, L"abc"},
    {"FindW of an empty text at a position returns that position", L"abc", nullptr,
     [](CxString& s) { return s.FindW(L"", 2); }, 2, 1, L"abc"},
    {"FindW not found returns -1", L"abc", nullptr, [](CxString& s) { return s.FindW(L"x"); }, -1, 1, L"abc"},
    {"FindW from a start skips an earlier match", L"abab", nullptr, [](CxString& s) { return s.FindW(L"ab", 1); }, 2, 1,
     L"abab"},
    {"FindA on narrow text counts bytes", nullptr,
     "\xc0\xbd"
     "ab",
     [](CxString& s) { return s.FindA("ab"); }, 2, 0, L"澜ab"},
    {"FindCharW of a CJK character in narrow text", nullptr, "x\xcf\xab",
     [](CxString& s) { return s.FindCharW(L'汐'); }, 1, 0, L"x汐"},
    {"ReverseFindW of an empty text returns GetLengthW", L"abc", nullptr,
     [](CxString& s) { return s.ReverseFindW(L""); }, 3, 1, L"abc"},
    {"ReverseFindW finds the last occurrence", L"abcabc", nullptr, [](CxString& s) { return s.ReverseFindW(L"bc"); }, 4,
     1, L"abcabc"},
    {"ReverseFindW before a start", L"abcabc", nullptr, [](CxString& s) { return s.ReverseFindW(L"bc", 3); }, 1, 1,
     L"abcabc"},
    {"ReverseFindCharW of an absent character", L"abc", nullptr, [](CxString& s) { return s.ReverseFindCharW(L'z'); },
     -1, 1, L"abc"},
    {"ReplaceW of a letter by the letter doubled doubles each once", L"abca", nullptr,
     [](CxString& s) {
       s.ReplaceW(L"a", L"aa");
       return s.GetLength();
     },
     6, 1, L"aabcaa"},
    {"ReplaceW of an empty search text changes nothing", L"abc", nullptr,
     [](CxString& s) {
       s.ReplaceW(L"", L"x");
       return s.GetLength();
     },
     3, 1, L"abc"},
    {"ReplaceW on narrow text works on bytes", nullptr, "a-b-c",
     [](CxString& s) {
       s.ReplaceW(L"-", L"澜");
       return s.GetLengthA();
     },
     7, 0, L"a澜b澜c"},
    {"ReplaceCharW swaps every occurrence", L"a.b.c", nullptr,
     [](CxString& s) {
       s.ReplaceCharW(L'.', L'\\');
       return 0;
     },
     0, 1, L"a\\b\\c"},
    {"TrimLeftW of two letters leaves the extra letter", L"ababc", nullptr,
     [](CxString& s) {
       s.TrimLeftW(L"ab");
       return s.GetLength();
     },
     1, 1, L"c"},
    {"TrimLeftW with a count uses the first letters only", L"aab", nullptr,
     [](CxString& s) {
       s.TrimLeftW(L"ax", 1);
       return s.GetLength();
     },
     1, 1, L"b"},
    {"TrimRightCharW of the only character leaves it empty", L"xxx", nullptr,
     [](CxString& s) {
       s.TrimRightCharW(L'x');
       return s.IsEmpty();
     },
     1, 1, L""},
    {"TrimRightW of a text longer than the string removes nothing", L"ab", nullptr,
     [](CxString& s) {
       s.TrimRightW(L"xab");
       return s.GetLength();
     },
     2, 1, L"ab"},
    {"TrimRightA on narrow text", nullptr, "path\\\\",
     [](CxString& s) {
       s.TrimRightCharA('\\');
       return s.GetLengthA();
     },
     4, 0, L"path"},
    {"Mid beyond the end gives an empty text", L"abc", nullptr,
     [](CxString& s) {
       CxString out(L"old");
       s.Mid(out, 5, 2);
       return out.GetLength();
     },
     0, 1, L"abc"},
    {"Mid with a count past the end is cut", L"abcdef", nullptr,
     [](CxString& s) {
       CxString out;
       s.Mid(out, 4, 10);
       return out.EqualsW(L"ef");
     },
     1, 1, L"abcdef"},
    {"Mid of narrow text assigns narrow text", nullptr, "abcdef",
     [](CxString& s) {
       CxString out;
       s.Mid(out, 1, 2);
       return out.IsWide() ? -1 : out.EqualsA("bc");
     },
     1, 0, L"abcdef"},
    {"Delete beyond the end changes nothing", L"abc", nullptr,
     [](CxString& s) {
       s.Delete(3, 2);
       return s.GetLength();
     },
     3, 1, L"abc"},
    {"Delete past the end is cut", L"abcdef", nullptr,
     [](CxString& s) {
       s.Delete(2, 100);
       return s.GetLength();
     },
     2, 1, L"ab"},
    {"MakeUpper of narrow text leaves a double-byte trail byte alone", nullptr, "a\x81\x61z",
     [](CxString& s) {
       s.MakeUpper();
       return static_cast<unsigned char>(s.GetA()[2]);
     },
     0x61, 0, L"A乤Z"},
    {"MakeLower of UTF-16 text", L"AbC", nullptr,
     [](CxString& s) {
       s.MakeLower();
       return 0;
     },
     0, 1, L"abc"},
    {"FormatW measures and formats", nullptr, "old",
     [](CxString& s) {
       s.FormatW(L"%s-%d", L"ab", 5);
       return s.GetLengthW();
     },
     4, 1, L"ab-5"},
    {"FormatA makes narrow text", nullptr, nullptr,
     [](CxString& s) {
       s.FormatA("%s:%03d", "x", 7);
       return s.GetLengthA();
     },
     5, 0, L"x:007"},
    {"FormatW of its own text reads it before it changes", L"ab", nullptr,
     [](CxString& s) {
       s.FormatW(L"[%s]", s.GetW());
       return s.GetLength();
     },
     4, 1, L"[ab]"},
    {"Format with an empty result is empty", L"abc", nullptr,
     [](CxString& s) {
       s.FormatW(L"");
       return s.IsEmpty();
     },
     1, 1, L""},
    {"Mid after an empty FormatW result assigns the empty text", nullptr, nullptr,
     [](CxString& s) {
       s.FormatW(L"");
       CxString out(L"old");
       s.Mid(out, 0, 1);
       return out.GetLength();
     },
     0, 1, L""},
    {"Mid after an empty FormatA result assigns the empty text", nullptr, "abc",
     [](CxString& s) {
       s.FormatA("%s", "");
       CxString out(L"old");
       s.Mid(out, 0, 1);
       return out.GetLength();
     },
     0, 1, L""},
    {"Mid after AssignA of an empty text assigns the empty text, as after FormatA", nullptr, nullptr,
     [](CxString& s) {
       s.AssignA("");
       CxString out(L"old");
       s.Mid(out, 0, 1);
       return out.GetLength();
     },
     0, 1, L""},
    {"Mid after AssignA of an empty text over narrow text assigns the empty text", nullptr, "abc",
     [](CxString& s) {
       s.AssignA("");
       CxString out(L"old");
       s.Mid(out, 0, 1);
       return out.GetLength();
     },
     0, 1, L""},
    {"Mid after an empty Format result through a narrow format object", nullptr, nullptr,
     [](CxString& s) {
       CxString f;
       f.AssignA("%s");
       s.Format(&f, "");
       CxString out(L"old");
       s.Mid(out, 0, 1);
       return out.GetLength();
     },
     0, 1, L""},
    {"Format through a narrow format object is narrow", L"abc", nullptr,
     [](CxString& s) {
       CxString f;
       f.AssignA("%d");
       s.Format(&f, 42);
       return s.GetLengthA();
     },
     2, 0, L"42"},
    {"Equals across representations", L"abc", nullptr,
     [](CxString& s) {
       CxString n;
       n.AssignA("abc");
       return s.Equals(n) && n.Equals(s) && !s.NotEquals(n);
     },
     1, 1, L"abc"},
    {"Equals with different text", L"abc", nullptr,
     [](CxString& s) {
       CxString n;
       n.AssignA("abd");
       return s.Equals(n);
     },
     0, 1, L"abc"},
    {"AssignW of null empties the narrow buffer and keeps the UTF-16 text", nullptr, "ab",
     [](CxString& s) {
       s.GetW();
       s.AssignW(nullptr);
       return s.GetLengthA();
     },
     0, 1, L"ab"},
    {"Assign from a narrow string object takes narrow text", L"zz", nullptr,
     [](CxString& s) {
       CxString n;
       n.AssignA("ab");
       s.Assign(n);
       return s.GetLengthW();
     },
     0, 0, L"ab"},
    {"Concat of a path and the service switch", L"C:\\x y\\PelmoraSvc.exe", nullptr,
     [](CxString& s) {
       s.CopyFrom(CxString::Concat(s, L"\" -service"));
       return s.GetLength();
     },
     31, 1, L"C:\\x y\\PelmoraSvc.exe\" -service"},
    {"Concat of a narrow path keeps it narrow", nullptr, "C:\\\xc0\xbd.exe",
     [](CxString& s) {
       s.CopyFrom(CxString::Concat(s, L" -u"));
       return s.GetLengthA();
     },
     12, 0, L"C:\\澜.exe -u"},
};

TEST(StringCases, EdgeCasesTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CxString s = Start(c);
    EXPECT_EQ(c.op(s), c.result);
    EXPECT_EQ(s.IsWide(), c.wide);
    EXPECT_STREQ(s.GetW(), c.textW);
  }
}

TEST(StringCopies, CopyConstructionAndCopyFromKeepBothBuffers) {
  CxString src;
  src.AssignA("abc");
  src.GetW(); // both buffers hold text
  CxString copy(src);
  EXPECT_TRUE(copy.HasNarrowBuffer());
  EXPECT_TRUE(copy.HasWideBuffer());
  EXPECT_EQ(copy.GetLengthA(), 3);
  EXPECT_EQ(copy.GetLengthW(), 3);

  CxString narrowOnly;
  narrowOnly.AssignA("xy");
  CxString target(L"wide");
  target.CopyFrom(narrowOnly);
  EXPECT_EQ(target.GetLengthW(), 0) << "a buffer the source lacks is emptied";
  EXPECT_FALSE(target.IsWide());
  EXPECT_STREQ(target.GetA(), "xy");
  target.CopyFrom(static_cast<const CxString*>(nullptr));
  EXPECT_STREQ(target.GetA(), "xy");
}

// Counts its destructions: Destroy has to end the object it is called on.
class CCountedString : public CxString {
 public:
  explicit CCountedString(int* pnDestroyed) : CxString(L"abc"), m_pnDestroyed(pnDestroyed) {}
  ~CCountedString() override { ++*m_pnDestroyed; }

 private:
  int* m_pnDestroyed;
};

TEST(StringCopies, HeapStringEndsThroughDestroy) {
  int nDestroyed = 0;
  IString* p = new CCountedString(&nDestroyed);
  EXPECT_EQ(p->Self(), p);
  p->Destroy();
  EXPECT_EQ(nDestroyed, 1);
}

// A block that cannot be had: the buffer is then absent and reads as empty, never as the
// text it was to replace.
TEST(StringBuffer, AssignThatCannotGrowLeavesTheBufferAbsent) {
  CTextBuffer<WCHAR> w;
  ASSERT_TRUE(w.Assign(L"old text", 8));
  EXPECT_FALSE(w.Assign(L"x", static_cast<size_t>(-1) / 2));
  EXPECT_FALSE(w.Exists());
  EXPECT_EQ(w.Len(), 0u);
  CTextBuffer<char> a;
  ASSERT_TRUE(a.Assign("old text", 8));
  EXPECT_FALSE(a.Assign("x", static_cast<size_t>(-1) - 1));
  EXPECT_FALSE(a.Exists());
  EXPECT_EQ(a.Len(), 0u);
  EXPECT_TRUE(a.Assign("new", 3)) << "usable again afterwards";
  EXPECT_STREQ(a.Text(), "new");
}

} // namespace
