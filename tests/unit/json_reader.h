// A strict reader for the JSON Lines the console writes: one value a line, RFC 8259
// grammar only (no trailing commas, no bare control characters, no duplicate keys, no
// lone surrogates), so a record that any ordinary JSON tool would refuse fails the test.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sk::test {

struct JsonValue {
  enum class EType { kNull, kBool, kNumber, kString, kArray, kObject } eType = EType::kNull;
  bool b = false;
  double number = 0;
  std::string text; // strings, UTF-8; numbers also keep their text
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;

  bool Has(const std::string& key) const { return eType == EType::kObject && members.count(key) > 0; }
  const JsonValue& operator[](const std::string& key) const {
    static const JsonValue kMissing;
    auto it = members.find(key);
    return it == members.end() ? kMissing : it->second;
  }
};

class CJsonReader {
 public:
  // Parses one whole value; false (with `error`) on anything outside the grammar.
  static bool Parse(const std::string& text, JsonValue& out, std::string& error) {
    CJsonReader r(text);
    if (!r.Value(out, 0)) {
      error = r.m_error + " at byte " + std::to_string(r.m_pos);
      return false;
    }
    r.Space();
    if (r.m_pos != text.size()) {
      error = "text after the value at byte " + std::to_string(r.m_pos);
      return false;
    }
    return true;
  }

 private:
  explicit CJsonReader(const std::string& text) : m_text(text) {}

  bool Fail(const char* what) {
    m_error = what;
    return false;
  }
  void Space() {
    while (m_pos < m_text.size() &&
           (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\n' || m_text[m_pos] == '\r'))
      ++m_pos;
  }
  bool Literal(const char* word) {
    const std::string w = word;
    if (m_text.compare(m_pos, w.size(), w) != 0)
      return Fail("bad literal");
    m_pos += w.size();
    return true;
  }
  bool Value(JsonValue& out, int depth) {
    if (depth > 64)
      return Fail("too deep");
    Space();
    if (m_pos >= m_text.size())
      return Fail("value expected");
    const char c = m_text[m_pos];
    if (c == '{')
      return Object(out, depth);
    if (c == '[')
      return Array(out, depth);
    if (c == '"') {
      out.eType = JsonValue::EType::kString;
      return String(out.text);
    }
    if (c == 't' || c == 'f') {
      out.eType = JsonValue::EType::kBool;
      out.b = c == 't';
      return Literal(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      out.eType = JsonValue::EType::kNull;
      return Literal("null");
    }
    return Number(out);
  }
  bool Object(JsonValue& out, int depth) {
    out.eType = JsonValue::EType::kObject;
    ++m_pos;
    Space();
    if (m_pos < m_text.size() && m_text[m_pos] == '}') {
      ++m_pos;
      return true;
    }
    for (;;) {
      Space();
      std::string key;
      if (m_pos >= m_text.size() || m_text[m_pos] != '"' || !String(key))
        return Fail("key expected");
      Space();
      if (m_pos >= m_text.size() || m_text[m_pos] != ':')
        return Fail("':' expected");
      ++m_pos;
      JsonValue member;
      if (!Value(member, depth + 1))
        return false;
      if (!out.members.emplace(key, std::move(member)).second)
        return Fail("duplicate key");
      Space();
      if (m_pos < m_text.size() && m_text[m_pos] == ',') {
        ++m_pos;
        continue;
      }
      if (m_pos < m_text.size() && m_text[m_pos] == '}') {
        ++m_pos;
        return true;
      }
      return Fail("',' or '}' expected");
    }
  }
  bool Array(JsonValue& out, int depth) {
    out.eType = JsonValue::EType::kArray;
    ++m_pos;
    Space();
    if (m_pos < m_text.size() && m_text[m_pos] == ']') {
      ++m_pos;
      return true;
    }
    for (;;) {
      JsonValue item;
      if (!Value(item, depth + 1))
        return false;
      out.items.push_back(std::move(item));
      Space();
      if (m_pos < m_text.size() && m_text[m_pos] == ',') {
        ++m_pos;
        continue;
      }
      if (m_pos < m_text.size() && m_text[m_pos] == ']') {
        ++m_pos;
        return true;
      }
      return Fail("',' or ']' expected");
    }
  }
  bool Hex4(uint32_t& out) {
    if (m_text.size() - m_pos < 4)
      return Fail("short \\u escape");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = m_text[m_pos++];
      out <<= 4;
      if (c >= '0' && c <= '9')
        out |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        out |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        out |= static_cast<uint32_t>(c - 'A' + 10);
      else
        return Fail("bad \\u escape");
    }
    return true;
  }
  static void Append(std::string& s, uint32_t cp) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // Checks one UTF-8 sequence of the raw text and copies it.
  bool RawUtf8(std::string& out) {
    const auto c = static_cast<unsigned char>(m_text[m_pos]);
    std::size_t n = c < 0x80                   ? 1
                    : (c >= 0xC2 && c <= 0xDF) ? 2
                    : (c >= 0xE0 && c <= 0xEF) ? 3
                    : (c >= 0xF0 && c <= 0xF4) ? 4
                                               : 0;
    if (n == 0 || m_text.size() - m_pos < n)
      return Fail("not UTF-8");
    uint32_t cp = n == 1 ? c : (c & (0xFF >> (n + 1)));
    for (std::size_t i = 1; i < n; ++i) {
      const auto d = static_cast<unsigned char>(m_text[m_pos + i]);
      if ((d & 0xC0) != 0x80)
        return Fail("not UTF-8");
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return Fail("not UTF-8");
    out.append(m_text, m_pos, n);
    m_pos += n;
    return true;
  }
  bool String(std::string& out) {
    ++m_pos; // the opening quote
    for (;;) {
      if (m_pos >= m_text.size())
        return Fail("unterminated string");
      const auto c = static_cast<unsigned char>(m_text[m_pos]);
      if (c == '"') {
        ++m_pos;
        return true;
      }
      if (c < 0x20)
        return Fail("control character in a string");
      if (c != '\\') {
        if (!RawUtf8(out))
          return false;
        continue;
      }
      if (++m_pos >= m_text.size())
        return Fail("unterminated escape");
      const char e = m_text[m_pos++];
      switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        uint32_t cp;
        if (!Hex4(cp))
          return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t low;
          if (m_text.compare(m_pos, 2, "\\u") != 0)
            return Fail("lone surrogate");
          m_pos += 2;
          if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF)
            return Fail("lone surrogate");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return Fail("lone surrogate");
        }
        Append(out, cp);
        break;
      }
      default: return Fail("bad escape");
      }
    }
  }
  bool Number(JsonValue& out) {
    const std::size_t from = m_pos;
    auto digits = [&] {
      const std::size_t start = m_pos;
      while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9')
        ++m_pos;
      return m_pos > start;
    };
    if (m_pos < m_text.size() && m_text[m_pos] == '-')
      ++m_pos;
    if (m_pos < m_text.size() && m_text[m_pos] == '0') {
      ++m_pos;
    } else if (!digits()) {
      return Fail("value expected");
    }
    if (m_pos < m_text.size() && m_text[m_pos] == '.') {
      ++m_pos;
      if (!digits())
        return Fail("digits expected after '.'");
    }
    if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
      ++m_pos;
      if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-'))
        ++m_pos;
      if (!digits())
        return Fail("digits expected in the exponent");
    }
    out.eType = JsonValue::EType::kNumber;
    out.text = m_text.substr(from, m_pos - from);
    out.number = std::stod(out.text);
    return true;
  }

  const std::string& m_text;
  std::size_t m_pos = 0;
  std::string m_error;
};

} // namespace sk::test
