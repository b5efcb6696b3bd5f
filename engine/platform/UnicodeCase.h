#pragma once

#include <string>
#include <string_view>

namespace vel {

// Unicode simple case mapping from a built-in table: never the process locale.
char32_t UpperCodePoint(char32_t cp);
char32_t LowerCodePoint(char32_t cp);

// Whole texts, code point by code point; bytes that are not valid UTF-8 are
// kept as they are.
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
// Equal after simple case folding (names of fields, tables, sessions).
bool SameText(std::string_view a, std::string_view b);
std::u16string UpperCaseWide(std::u16string_view s);
std::u16string LowerCaseWide(std::u16string_view s);

}  // namespace vel
