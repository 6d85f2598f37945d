// The static scanner's built-in conversions against the C library's iconv, which the
// dynamic build hands libhivex: the same bytes out, the same input consumed, the same
// failure for every input libhivex can meet in a hive's names and values.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <random>
#include <string>

#include "rescue/charset.h"

namespace {

namespace cs = sk::charset;

struct COutcome {
  std::string out;
  size_t consumed = 0;
  bool bOk = false;
  int err = 0;
  bool operator==(const COutcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const COutcome& o) {
  os << (o.bOk ? "ok" : "failed") << " errno " << o.err << " consumed " << o.consumed << " out";
  for (unsigned char c : o.out)
    os << ' ' << std::hex << static_cast<int>(c) << std::dec;
  return os;
}

template <class F> COutcome Run(F convert, const std::string& input, size_t room) {
  COutcome o;
  std::string in = input;
  std::string out(room, '\0');
  char* inp = in.data();
  char* outp = out.data();
  size_t inLeft = in.size(), outLeft = room;
  errno = 0;
  const size_t r = convert(&inp, &inLeft, &outp, &outLeft);
  o.bOk = r != static_cast<size_t>(-1);
  o.err = o.bOk ? 0 : errno;
  o.consumed = in.size() - inLeft;
  o.out = out.substr(0, room - outLeft);
  return o;
}

COutcome Ours(const char* to, const char* from, const std::string& input, size_t room) {
  cs::CConverter* c = cs::Open(to, from);
  EXPECT_NE(c, nullptr) << to << " from " << from;
  const COutcome o =
      Run([&](char** i, size_t* il, char** op, size_t* ol) { return cs::Convert(c, i, il, op, ol); }, input, room);
  EXPECT_EQ(cs::Close(c), 0);
  return o;
}

COutcome Theirs(const char* to, const char* from, const std::string& input, size_t room) {
  iconv_t c = ::iconv_open(to, from);
  EXPECT_NE(c, reinterpret_cast<iconv_t>(-1)) << to << " from " << from;
  const COutcome o =
      Run([&](char** i, size_t* il, char** op, size_t* ol) { return ::iconv(c, i, il, op, ol); }, input, room);
  ::iconv_close(c);
  return o;
}

// With room for any output, the outcome is the C library's. The C library says EINVAL for
// some sequences cut by the end of the input that could never be completed (a surrogate's
// first two bytes), where this says EILSEQ; either fails libhivex the same way.
// With little room, the C library's steps through its internal form make it stop earlier
// than need be; libhivex then starts again with a buffer twice the size. What is checked
// there is iconv's promise: what was written is the start of the full output, and the run
// stops only where the output is full or where the full conversion stops.
void ExpectSame(const char* to, const char* from, const std::string& input, size_t room) {
  const size_t ample = input.size() * 4 + 4;
  COutcome full = Ours(to, from, input, ample);
  const COutcome theirs = Theirs(to, from, input, ample);
  if (!full.bOk && !theirs.bOk && full.consumed == theirs.consumed && (theirs.err == EINVAL || theirs.err == EILSEQ))
    full.err = theirs.err;
  EXPECT_EQ(full, theirs) << to << " from " << from;
  if (room >= ample)
    return;
  full = Ours(to, from, input, ample);
  const COutcome tight = Ours(to, from, input, room);
  EXPECT_EQ(full.out.compare(0, tight.out.size(), tight.out), 0) << tight << " of " << full;
  EXPECT_LE(tight.consumed, full.consumed);
  if (tight.bOk)
    EXPECT_EQ(tight, full);
  else if (tight.err == E2BIG)
    EXPECT_TRUE(!full.bOk || tight.consumed < full.consumed) << tight << " of " << full;
  else
    EXPECT_EQ(tight, full);
}

const char* const kPairs[][2] = {
    {"UTF-8", "UTF-16LE"}, {"UTF-8", "LATIN1"}, {"UTF-16LE", "UTF-8"}, {"LATIN1", "UTF-8"}};

TEST(Charset, EdgeCasesConvertAsTheCLibraryDoes) {
  const std::string kCases[] = {
      "",
      std::string("A\0B", 3),
      "Caf\xC3\xA9",      // é
      "QQ\xE9\x9F\xB3",   // a CJK character
      "\xF0\x9F\x98\x80", // outside the BMP: a surrogate pair in UTF-16
      "\xC3",             // cut
      "\xE9\x9F",         // cut
      "\xC0\x80",         // overlong
      "\xE0\x80\xAF",     // overlong
      "\xED\xA0\x80",     // a surrogate in UTF-8
      "\xF4\x90\x80\x80", // past U+10FFFF
      "\xFF\xFE",         // never in UTF-8
      "a\x80",            // a lone continuation byte
      "\x3D\xD8\x00\xDE", // UTF-16LE: a pair
      "\x3D\xD8\x41\x00", // UTF-16LE: a high surrogate before a plain unit
      "\x00\xDC",         // UTF-16LE: a lone low surrogate
      "\x3D\xD8",         // UTF-16LE: cut after the high surrogate
      "A",                // UTF-16LE: half a unit
      "\xFF\xFE\x41\x00", // UTF-16LE: a byte-order mark is a character
      "\xE9t\xE9",        // Latin-1 bytes
  };
  for (const auto& pair : kPairs)
    for (const std::string& input : kCases)
      for (size_t room : {0, 1, 2, 3, 64})
        ExpectSame(pair[0], pair[1], input, room);
}

TEST(Charset, RandomInputsConvertAsTheCLibraryDoes) {
  std::mt19937 random(29);
  // Bytes drawn mostly from the interesting ranges, so that valid sequences occur often.
  const unsigned char kBytes[] = {0x00, 0x41, 0x7F, 0x80, 0xA0, 0xBF, 0xC2, 0xC3, 0xDF, 0xE0, 0xE9,
                                  0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xD8, 0xDB, 0xDC, 0xDF, 0xFF, 0x9F};
  for (int i = 0; i < 20000; ++i) {
    std::string input(random() % 9, '\0');
    for (char& c : input)
      c = static_cast<char>(random() % 3 == 0 ? random() % 256 : kBytes[random() % sizeof(kBytes)]);
    const auto& pair = kPairs[random() % 4];
    ExpectSame(pair[0], pair[1], input, random() % 2 ? 64 : random() % 8);
  }
}

TEST(Charset, NamesAndHandles) {
  for (const char* name : {"UTF-8", "utf8", "UTF8//", "ISO-8859-1", "iso_8859-1", "LATIN1", "UTF-16LE", "utf16le"}) {
    cs::CConverter* c = cs::Open(name, "UTF-8");
    EXPECT_NE(c, nullptr) << name;
    cs::Close(c);
  }
  for (const char* name : {"UTF-16", "UTF-16BE", "CP936", "UTF-8//TRANSLIT", "UTF-8//IGNORE", ""}) {
    errno = 0;
    EXPECT_EQ(cs::Open(name, "UTF-8"), nullptr) << name;
    EXPECT_EQ(errno, EINVAL) << name;
  }
  // What libhivex does with a cached handle before each use: a reset, which writes nothing.
  cs::CConverter* c = cs::Open("UTF-8", "UTF-16LE");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(cs::Convert(c, nullptr, nullptr, nullptr, nullptr), 0u);
  cs::Close(c);
  errno = 0;
  EXPECT_EQ(cs::Convert(nullptr, nullptr, nullptr, nullptr, nullptr), static_cast<size_t>(-1));
  EXPECT_EQ(errno, EBADF);
}

} // namespace
