#pragma once

#include <string_view>

namespace vel {

// LIKE matching: "%" matches any run of characters, "_" any one character,
// every other pattern character one equal character (by the collation,
// ignoring case when asked). There is no escape character. A remaining
// pattern of exactly "%" matches whatever text is left, and an exhausted
// text matches only an exhausted pattern: so "ab" does not match "ab%%",
// and "" matches "" and "%" but not "_".
//
// Narrow texts are UTF-8: a character is a code point (a byte that is not
// valid UTF-8 is a character of its own). Time O(text x pattern), memory
// O(text).
bool MatchLike(std::string_view text, std::string_view pattern, bool case_insensitive);
bool MatchLike(std::u16string_view text, std::u16string_view pattern, bool case_insensitive);

}  // namespace vel
