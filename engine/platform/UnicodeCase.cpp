/*
 * Maps case by code point: ASCII by arithmetic, everything else by binary search in two tables of
 * from/to pairs that must be sorted by from. MapUtf8 and MapUtf16 walk a text with the TextConvert
 * decoders, re-encode each mapped code point and copy undecodable units unchanged. A mapped code
 * point may encode in a different number of units, so the output length can differ from the input.
 * SameText compares ASCII texts in place and all others through LowerCase.
 */
#include "engine/platform/UnicodeCase.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "engine/platform/TextConvert.h"

namespace vel {
namespace {

struct TCaseMapping {
  uint32_t from;
  uint32_t to;
};

#include "engine/platform/UnicodeCaseTable.inc"

template <size_t N>
char32_t Lookup(const TCaseMapping (&table)[N], char32_t cp) {
  auto it = std::lower_bound(std::begin(table), std::end(table), static_cast<uint32_t>(cp),
                             [](const TCaseMapping& m, uint32_t v) { return m.from < v; });
  // A code point not in the table maps to itself.
  return (it != std::end(table) && it->from == cp) ? static_cast<char32_t>(it->to) : cp;
}

template <typename Map>
std::string MapUtf8(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    size_t start = pos;
    char32_t cp;
    if (NextUtf8(s, pos, cp)) {
      AppendUtf8(out, map(cp));
    } else {
      // On failure NextUtf8 advanced pos by one byte, so exactly that one byte is copied.
      out.append(s.substr(start, pos - start));
    }
  }
  return out;
}

template <typename Map>
std::u16string MapUtf16(std::u16string_view s, Map map) {
  std::u16string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp = NextUtf16(s, pos);
    // NextUtf16 yields a surrogate value only for an unpaired unit; passing it to AppendUtf16
    // would turn it into U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      out += static_cast<char16_t>(cp);  // a lone surrogate stays as it is
    } else {
      AppendUtf16(out, map(cp));
    }
  }
  return out;
}

}  // namespace

char32_t UpperCodePoint(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
  return Lookup(kUpperCaseMap, cp);
}

char32_t LowerCodePoint(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  return Lookup(kLowerCaseMap, cp);
}

std::string UpperCase(std::string_view s) { return MapUtf8(s, UpperCodePoint); }
std::string LowerCase(std::string_view s) { return MapUtf8(s, LowerCodePoint); }
std::u16string UpperCaseWide(std::u16string_view s) { return MapUtf16(s, UpperCodePoint); }
std::u16string LowerCaseWide(std::u16string_view s) { return MapUtf16(s, LowerCodePoint); }

bool SameText(std::string_view a, std::string_view b) {
  // Two ASCII texts compare in place: ASCII letters map among themselves
  // byte for byte, and a text with any other character takes the full
  // mapping (some of those lower to ASCII letters).
  auto ascii = [](std::string_view s) {
    for (const char c : s) {
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
  };
  if (ascii(a) && ascii(b)) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
      const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
      if (x != y) return false;
    }
    return true;
  }
  // Both sides are lowered in full, so texts that differ only in the case of non-ASCII letters
  // compare equal even when their byte lengths differ.
  return LowerCase(a) == LowerCase(b);
}

}  // namespace vel
