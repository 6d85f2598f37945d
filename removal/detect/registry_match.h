// Whether registry data (a Run value, a service's image path) names a matched file. Shared
// by the live registry scan and the offline clean of a disk's hives; portable.
//
// The data is matched to the file by whole names on boundaries, never by a piece of a
// string: a file at C:\W is not named by C:\Windows\..., nor one called d by
// C:\Windows\System32\drivers\disk.sys. Letters compare without regard to case, as Windows
// compares file names.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace sk {

// How bytes form characters in the path and the data.
class CTextForm {
 public:
  // UTF-8 (the offline clean). Letters of the Latin, Greek and Cyrillic scripts fold to
  // upper case; a byte that starts no valid sequence is a character of its own.
  static CTextForm Utf8() { return CTextForm(true); }
  // An 8-bit code page (the live scan's ANSI texts); `leadBytes` marks the first bytes of
  // double-byte characters, whose second byte is never a separator, quote or letter. Only
  // ASCII letters fold.
  static CTextForm Ansi(const std::array<bool, 256>& leadBytes) {
    CTextForm form(false);
    form.m_lead = leadBytes;
    return form;
  }

  // The character at data[i] (case folded) and its length in bytes; i < data.size().
  uint32_t Next(std::string_view data, std::size_t i, std::size_t& length) const;

 private:
  explicit CTextForm(bool bUtf8) : m_bUtf8(bUtf8) {}
  bool m_bUtf8;
  std::array<bool, 256> m_lead{};
};

// One matched file's Windows path (C:\data\sample.exe; a leading \\?\ or \??\ is dropped),
// against any number of registry texts in the same form. Nothing is allocated per text.
class CRegistryMatch {
 public:
  CRegistryMatch(std::string_view path, const CTextForm& form);

  // Another name of the same file (its 8.3 short form, C:\PROGRA~1\LONG~KK5.EXE), in the
  // same form: the path rules accept it as they accept the path. The name rule keeps to
  // the long name, since a short name (LONG~1) is shared by files of many folders.
  void AddOtherPath(std::string_view path);

  // The start-with rule of the auto-start keys: the data begins with the whole path,
  // possibly inside a quote and after a \??\ or \\?\ prefix, and the path ends there (see
  // NamesPath for where a path ends).
  bool StartsWithPath(std::string_view data) const;
  // The service rule: the path stands somewhere in the data as a whole path. Before it: the
  // start, a quote, a blank, or a \??\ or \\?\ prefix after one of those. After it: the end,
  // a quote, a comma, or a blank where the data's text does not go on as the same path;
  // never a further name character or '\'. Inside quotes the path must be the whole quoted
  // text.
  bool NamesPath(std::string_view data) const;
  // The name rule: the file's base name (its last component without the extension) is the
  // whole stem of a file name in the data: after the start, '\', '/', a quote or a blank,
  // and followed by the end, a quote, a comma, a blank that ends the name, or an extension
  // that ends it. C:\data\sample.exe is named by "sample.dll /x", never by
  // "sample-viewer.exe", "samples.txt" or "C:\sample.d\x.exe".
  bool NamesFileStem(std::string_view data) const;

  bool HasStem() const { return !m_stem.empty(); }

 private:
  enum class ERule { kStart, kAnywhere };
  struct CPathChars {
    std::vector<uint32_t> chars; // folded characters
    bool bHasExtension = false;
    std::size_t nNameStart = 0; // where its last component begins
    std::size_t nStemEnd = 0;   // and where that component's extension begins
  };
  CPathChars Fold(std::string_view path) const;
  bool MatchPath(std::string_view data, ERule rule) const;
  bool MatchOnePath(std::string_view data, ERule rule, const CPathChars& path) const;
  // Compares `chars` with the data from byte `at`; the byte after the match in `end`.
  bool MatchAt(std::string_view data, std::size_t at, const std::vector<uint32_t>& chars, std::size_t& end) const;
  // The path or name that ended at byte `end` of the data ends a name there.
  bool EndsName(std::string_view data, std::size_t end, bool bQuoted, bool bHasExtension) const;
  bool StemEnds(std::string_view data, std::size_t end, bool bQuoted) const;

  CTextForm m_form;
  std::vector<CPathChars> m_paths; // the path first, then its other names
  std::vector<uint32_t> m_stem;
};

} // namespace sk
