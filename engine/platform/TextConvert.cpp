/*
 * Converts between UTF-8 and UTF-16 through code points: the two decoders read one code point
 * each, the two appenders encode one, and the whole-text converters feed a decoder into an
 * encoder. Damaged input never stops a conversion. A bad UTF-8 sequence becomes U+FFFD, and a lone
 * UTF-16 surrogate passes through NextUtf16 and is replaced by U+FFFD in AppendUtf8.
 */
#include "engine/platform/TextConvert.h"

namespace vel {

bool NextUtf8(std::string_view s, size_t& pos, char32_t& cp) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    cp = b0;
    ++pos;
    return true;
  }
  // The lead byte fixes the number of continuation bytes and the smallest code point that length
  // may carry; for C3 A9, extra is 1, cp starts at 3, and (3 << 6) | 0x29 gives U+00E9.
  int extra;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    cp = b0;
    ++pos;
    return false;
  }
  // Fewer than extra + 1 bytes left means a truncated sequence; it is rejected before any
  // continuation byte is read past the end.
  if (s.size() - pos <= static_cast<size_t>(extra)) {
    cp = b0;
    ++pos;
    return false;
  }
  for (int i = 1; i <= extra; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      cp = b0;
      ++pos;
      return false;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below min 0x80), values above U+10FFFF and encoded
  // surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    cp = b0;
    ++pos;
    return false;
  }
  pos += extra + 1;
  return true;
}

char32_t NextUtf16(std::u16string_view s, size_t& pos) {
  char16_t u = s[pos++];
  if (u >= 0xD800 && u <= 0xDBFF && pos < s.size()) {
    char16_t v = s[pos];
    if (v >= 0xDC00 && v <= 0xDFFF) {
      ++pos;
      // For D83D DE00: (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
      return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00);
    }
  }
  return u;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp;
    if (!NextUtf8(s, pos, cp)) cp = kReplacementChar;
    AppendUtf16(out, cp);
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) AppendUtf8(out, NextUtf16(s, pos));
  return out;
}

}  // namespace vel
