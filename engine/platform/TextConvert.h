#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vel {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes one UTF-8 sequence at s[pos]; pos moves past it. An invalid or
// truncated sequence yields false and moves pos by one byte, so every byte
// of a damaged text is visited once.
bool NextUtf8(std::string_view s, size_t& pos, char32_t& cp);
// Decodes one UTF-16 code point (a surrogate pair or a single unit; a lone
// surrogate is returned as its unit value).
char32_t NextUtf16(std::u16string_view s, size_t& pos);

void AppendUtf8(std::string& out, char32_t cp);
void AppendUtf16(std::u16string& out, char32_t cp);

// Widening and narrowing of texts; damaged sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);

}  // namespace vel
