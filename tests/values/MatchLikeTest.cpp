/*
 * Tests the LIKE matcher in two ways, on UTF-8 text and again after conversion to UTF-16. The
 * first test checks a fixed table of text, pattern and case-folding flag against the expected
 * result. The second compares the matcher with a small recursive definition on every short text
 * and pattern. The recursive definition works byte by byte, so that comparison uses only ASCII
 * letters.
 */
#include "engine/values/MatchLike.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/platform/TextConvert.h"

namespace vel {
namespace {

// The recursive definition, used as the reference for exhaustive checks.
bool Reference(std::string_view t, std::string_view p) {
  if (p == "%") return true;
  if (t.empty()) return p.empty();
  if (p.empty()) return false;
  // The loop tries substr(i) for i from 0 to size-1, so this % consumes 0 to size-1 bytes. It
  // never consumes the whole text, and the rest of the pattern must match at least one byte unless
  // it is a lone "%".
  if (p[0] == '%') {
    for (size_t i = 0; i < t.size(); ++i) {
      if (Reference(t.substr(i), p.substr(1))) return true;
    }
    return false;
  }
  // Both _ and a literal consume exactly one byte here. That is why this definition is only valid
  // for ASCII input.
  if (p[0] == '_' || p[0] == t[0]) return Reference(t.substr(1), p.substr(1));
  return false;
}

// Each case is checked twice, on the UTF-8 bytes and on the UTF-16 conversion, so both overloads
// must agree.
TEST(MatchLikeTest, Cases) {
  struct Case {
    const char* text;
    const char* pattern;
    bool ci;
    bool expected;
  };
  const Case cases[] = {
      {"abc", "a%", false, true},
      {"abc", "%c", false, true},
      {"abc", "_b_", false, true},
      {"abc", "%", false, true},
      {"", "", false, true},
      {"", "%", false, true},
      {"", "_", false, false},
      {"", "%%", false, false},
      {"ab", "ab%%", false, false},
      {"abc", "ab%%", false, true},
      {"abc", "ABC", false, false},
      // Plain ASCII patterns: compared as bytes.
      {"abc", "abc", false, true},
      {"abcd", "abc", false, false},
      {"ab", "abc%", false, false},
      {"ab", "ab%", false, true},
      {"ab\xC3\xA9", "ab%", false, true},
      {"\xC3\xA9", "\xC3%", false, false},
      {"abc", "ABC", true, true},
      {"abc", "a_", false, false},
      {"a%c", "a%c", false, true},
      {"caf\xC3\xA9", "caf_", false, true},        // _ is one character, not one byte
      {"CAF\xC3\x89", "caf\xC3\xA9", true, true},  // É / é without case
      {"CAF\xC3\x89", "caf\xC3\xA9", false, false},
      {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxy",
       "%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%z", false, false},
  };
  // The final case has a z that never occurs, so every way of spreading the x's over the % signs
  // is a failing candidate and the matcher must still return false.
  for (const Case& c : cases) {
    EXPECT_EQ(MatchLike(c.text, c.pattern, c.ci), c.expected)
        << "'" << c.text << "' LIKE '" << c.pattern << "'";
    EXPECT_EQ(MatchLike(Utf8ToUtf16(c.text), Utf8ToUtf16(c.pattern), c.ci), c.expected)
        << "wide '" << c.text << "' LIKE '" << c.pattern << "'";
  }
}

TEST(MatchLikeTest, AgreesWithTheRecursiveDefinitionOnAllShortInputs) {
  const std::string alphabet = "ab";
  const std::string pattern_alphabet = "ab%_";
  // Builds every string over the letters up to max_len, breadth first. Each string shorter than
  // max_len appends one child per letter. Two letters up to length 4 give 1+2+4+8+16=31 texts, and
  // four pattern letters give 1+4+16+64+256=341 patterns.
  auto all = [](const std::string& letters, size_t max_len) {
    std::vector<std::string> out = {""};
    // An index is used rather than a range-for because push_back inside the loop can reallocate
    // the vector.
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i].size() == max_len) continue;
      for (char c : letters) out.push_back(out[i] + c);
    }
    return out;
  };
  for (const std::string& t : all(alphabet, 4)) {
    for (const std::string& p : all(pattern_alphabet, 4)) {
      ASSERT_EQ(MatchLike(t, p, false), Reference(t, p)) << "'" << t << "' LIKE '" << p << "'";
    }
  }
}

}  // namespace
}  // namespace vel
