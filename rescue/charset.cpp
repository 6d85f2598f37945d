#include "rescue/charset.h"

#include <cerrno>
#include <cstdint>
#include <new>
#include <string>

namespace sk::charset {

enum class ECharset { kUtf8, kLatin1, kUtf16Le };

class CConverter {
 public:
  ECharset from, to;
};

namespace {

bool Named(const char* name, ECharset& charset) {
  std::string key;
  for (const char* p = name; *p; ++p) {
    if (p[0] == '/' && p[1] == '/') {
      if (p[2] != '\0')
        return false; // //TRANSLIT and //IGNORE are not offered
      break;
    }
    const char c = *p;
    if (c == '-' || c == '_')
      continue;
    key += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (key == "UTF8") {
    charset = ECharset::kUtf8;
  } else if (key == "LATIN1" || key == "ISO88591" || key == "L1") {
    charset = ECharset::kLatin1;
  } else if (key == "UTF16LE") {
    charset = ECharset::kUtf16Le;
  } else {
    return false;
  }
  return true;
}

enum class EDecode { kOk, kIncomplete, kInvalid };

// One character from p (n bytes left): its code point and length.
EDecode Decode(ECharset charset, const unsigned char* p, std::size_t n, uint32_t& cp, std::size_t& length) {
  switch (charset) {
  case ECharset::kLatin1:
    cp = p[0];
    length = 1;
    return EDecode::kOk;
  case ECharset::kUtf16Le: {
    if (n < 2)
      return EDecode::kIncomplete;
    const uint32_t unit = p[0] | static_cast<uint32_t>(p[1]) << 8;
    if (unit >= 0xDC00 && unit <= 0xDFFF)
      return EDecode::kInvalid;
    if (unit < 0xD800 || unit > 0xDBFF) {
      cp = unit;
      length = 2;
      return EDecode::kOk;
    }
    if (n < 4)
      return EDecode::kIncomplete;
    const uint32_t low = p[2] | static_cast<uint32_t>(p[3]) << 8;
    if (low < 0xDC00 || low > 0xDFFF)
      return EDecode::kInvalid;
    cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    length = 4;
    return EDecode::kOk;
  }
  case ECharset::kUtf8: break;
  }
  const unsigned char lead = p[0];
  if (lead < 0x80) {
    cp = lead;
    length = 1;
    return EDecode::kOk;
  }
  uint32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return EDecode::kInvalid;
  }
  // Each continuation byte is checked as it arrives, so that a sequence cut by the end of
  // the input is told apart from one that could never be completed.
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= n)
      return EDecode::kIncomplete;
    if ((p[i] & 0xC0) != 0x80)
      return EDecode::kInvalid;
    cp = cp << 6 | (p[i] & 0x3F);
    if (i == 1) {
      // What the second byte already rules out: overlong forms, surrogates, past U+10FFFF.
      const uint32_t top = cp << 6 * (length - 2);
      const uint32_t span = (1u << 6 * (length - 2)) - 1;
      if (top + span < min || (top >= 0xD800 && top <= 0xDFFF) || top > 0x10FFFF)
        return EDecode::kInvalid;
    }
  }
  return EDecode::kOk;
}

// The code point's bytes in `charset` into out; 0 when it cannot be held there.
std::size_t Encode(ECharset charset, uint32_t cp, unsigned char* out) {
  switch (charset) {
  case ECharset::kLatin1:
    if (cp > 0xFF)
      return 0;
    out[0] = static_cast<unsigned char>(cp);
    return 1;
  case ECharset::kUtf16Le:
    if (cp < 0x10000) {
      out[0] = static_cast<unsigned char>(cp), out[1] = static_cast<unsigned char>(cp >> 8);
      return 2;
    } else {
      const uint32_t high = 0xD800 + ((cp - 0x10000) >> 10), low = 0xDC00 + ((cp - 0x10000) & 0x3FF);
      out[0] = static_cast<unsigned char>(high), out[1] = static_cast<unsigned char>(high >> 8);
      out[2] = static_cast<unsigned char>(low), out[3] = static_cast<unsigned char>(low >> 8);
      return 4;
    }
  case ECharset::kUtf8: break;
  }
  if (cp < 0x80) {
    out[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | cp >> 6);
    out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | cp >> 12);
    out[1] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | cp >> 18);
  out[1] = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  return 4;
}

} // namespace

CConverter* Open(const char* to, const char* from) {
  ECharset t, f;
  if (!to || !from || !Named(to, t) || !Named(from, f)) {
    errno = EINVAL;
    return nullptr;
  }
  CConverter* converter = new (std::nothrow) CConverter{f, t};
  if (!converter)
    errno = ENOMEM;
  return converter;
}

std::size_t Convert(CConverter* converter, char** in, std::size_t* inLeft, char** out, std::size_t* outLeft) {
  if (!converter) {
    errno = EBADF;
    return static_cast<std::size_t>(-1);
  }
  if (!in || !*in)
    return 0; // no shift state to reset or write out
  const unsigned char* p = reinterpret_cast<const unsigned char*>(*in);
  std::size_t n = *inLeft;
  std::size_t result = 0;
  int err = 0;
  while (n > 0) {
    uint32_t cp = 0;
    std::size_t length = 0;
    const EDecode decoded = Decode(converter->from, p, n, cp, length);
    if (decoded != EDecode::kOk) {
      err = decoded == EDecode::kIncomplete ? EINVAL : EILSEQ;
      break;
    }
    unsigned char bytes[4];
    const std::size_t size = Encode(converter->to, cp, bytes);
    if (size == 0) {
      err = EILSEQ;
      break;
    }
    if (!out || !*out || *outLeft < size) {
      err = E2BIG;
      break;
    }
    for (std::size_t i = 0; i < size; ++i)
      (*out)[i] = static_cast<char>(bytes[i]);
    *out += size;
    *outLeft -= size;
    p += length;
    n -= length;
  }
  *in = reinterpret_cast<char*>(const_cast<unsigned char*>(p));
  *inLeft = n;
  if (err != 0) {
    errno = err;
    result = static_cast<std::size_t>(-1);
  }
  return result;
}

int Close(CConverter* converter) {
  if (!converter) {
    errno = EBADF;
    return -1;
  }
  delete converter;
  return 0;
}

} // namespace sk::charset
