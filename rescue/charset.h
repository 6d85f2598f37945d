// The character conversions libhivex asks iconv for (UTF-16LE and LATIN1 to UTF-8 and
// back), with iconv's interface and results, so that the static scanner needs no gconv
// module from the system it runs on. rescue/charset_iconv.cpp gives them iconv's names in
// the static build; the dynamic build keeps the C library's.
#pragma once

#include <cstddef>

namespace sk::charset {

class CConverter;

// nullptr with errno EINVAL for a pair this does not convert. Names are matched as iconv
// matches them: case, '-' and '_' ignored, a trailing "//" allowed ("ISO-8859-1", "utf8").
CConverter* Open(const char* to, const char* from);

// iconv(3): converts whole characters from *in to *out, advancing both; 0 when all input
// was converted, else (size_t)-1 with errno E2BIG (no room for the next character), EILSEQ
// (an invalid sequence, or a character the target cannot hold) or EINVAL (the input ends
// inside a character); *in then points at that character. A null in (or *in) resets.
std::size_t Convert(CConverter*, char** in, std::size_t* inLeft, char** out, std::size_t* outLeft);

int Close(CConverter*);

} // namespace sk::charset
