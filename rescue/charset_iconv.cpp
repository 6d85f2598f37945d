// iconv's three functions over the built-in conversions, linked only into the static
// scanner: the C library's iconv would look for gconv modules on the system it runs on.
#include <iconv.h>

#include "rescue/charset.h"

extern "C" {

iconv_t iconv_open(const char* to, const char* from) {
  sk::charset::CConverter* converter = sk::charset::Open(to, from);
  return converter ? static_cast<iconv_t>(converter) : reinterpret_cast<iconv_t>(-1);
}

size_t iconv(iconv_t cd, char** __restrict in, size_t* __restrict inLeft, char** __restrict out,
             size_t* __restrict outLeft) {
  if (cd == reinterpret_cast<iconv_t>(-1))
    return sk::charset::Convert(nullptr, in, inLeft, out, outLeft);
  return sk::charset::Convert(static_cast<sk::charset::CConverter*>(cd), in, inLeft, out, outLeft);
}

int iconv_close(iconv_t cd) {
  if (cd == reinterpret_cast<iconv_t>(-1))
    return sk::charset::Close(nullptr);
  return sk::charset::Close(static_cast<sk::charset::CConverter*>(cd));
}

} // extern "C"
