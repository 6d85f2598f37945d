#include "cli/file_list.h"

#include <cstdint>
#include <string_view>

#include "cli/text_codec.h"

namespace sk::cli {

std::string FileListTooLong() { return "the file list is longer than 256 MiB; it is not read"; }

namespace {

// UTF-16 after its mark as UTF-8; U+0000 stays a NUL byte, for the line check to refuse.
bool DecodeUtf16(const std::string& bytes, bool bBigEndian, std::string& out, std::string& error) {
  if (bytes.size() % 2 != 0) {
    error = "the file list is UTF-16 by its byte-order mark but ends in half a character";
    return false;
  }
  const auto unit = [&](std::size_t i) -> uint32_t {
    const auto b0 = static_cast<unsigned char>(bytes[i]), b1 = static_cast<unsigned char>(bytes[i + 1]);
    return bBigEndian ? (uint32_t(b0) << 8 | b1) : (uint32_t(b1) << 8 | b0);
  };
  for (std::size_t i = 2; i < bytes.size(); i += 2) {
    uint32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      error = "the file list is UTF-16 by its byte-order mark but holds a lone surrogate at byte " + std::to_string(i);
      return false;
    }
    AppendUtf8(out, c);
  }
  return true;
}

} // namespace

bool ParseFileList(const std::string& bytes, std::vector<std::string>& paths, std::vector<std::string>& lineErrors,
                   std::string& error) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::string content;
  if (bytes.size() >= 2 && ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF))) {
    // A list written by a Windows shell's redirection: UTF-16 with its byte-order mark.
    if (!DecodeUtf16(bytes, at(0) == 0xFE, content, error))
      return false;
  } else {
    const std::size_t from = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = from; i < bytes.size();) {
      const std::size_t n = Utf8Length(p + i, bytes.size() - i);
      if (n == 0) {
        error = "the file list is not UTF-8 (byte " + std::to_string(i) +
                " starts no UTF-8 character) and has no UTF-16 byte-order mark; write it as UTF-8, or as "
                "UTF-16 with its mark";
        return false;
      }
      i += n;
    }
    content.assign(bytes, from, std::string::npos);
  }
  std::size_t from = 0, line = 0;
  while (from < content.size()) {
    ++line;
    std::size_t end = content.find('\n', from);
    if (end == std::string::npos)
      end = content.size();
    std::size_t stop = end;
    if (stop > from && content[stop - 1] == '\r')
      --stop;
    const std::string_view text(content.data() + from, stop - from);
    if (text.find('\0') != std::string_view::npos) {
      lineErrors.push_back("line " + std::to_string(line) +
                           " holds a NUL character (UTF-16 needs its byte-order mark); nothing of it is scanned");
    } else if (!text.empty()) {
      paths.emplace_back(text);
    }
    from = end + 1;
  }
  return true;
}

} // namespace sk::cli
