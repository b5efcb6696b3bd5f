#include "engine/values/MatchLike.h"

#include <cstdint>
#include <vector>

#include "engine/platform/Collation.h"
#include "engine/platform/TextConvert.h"

namespace vel {
namespace {

constexpr uint32_t kPercent = 0xFFFFFFFFu;
constexpr uint32_t kUnderscore = 0xFFFFFFFEu;

// Characters as collation keys; the pattern's wildcards as the markers above.
template <typename Text, typename Next>
std::vector<uint32_t> Keys(Text s, bool ci, bool is_pattern, Next next) {
  const TvlCollation& coll = TvlCollation::Instance();
  std::vector<uint32_t> keys;
  keys.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    uint32_t ch = next(s, pos);
    if (is_pattern && ch == '%') {
      keys.push_back(kPercent);
    } else if (is_pattern && ch == '_') {
      keys.push_back(kUnderscore);
    } else {
      keys.push_back(coll.CharKey(ch, ci));
    }
  }
  return keys;
}

// A code point, or TvlCollation::kInvalidByteBase + byte for damaged UTF-8.
uint32_t NextNarrow(std::string_view s, size_t& pos) {
  char32_t cp;
  bool valid = NextUtf8(s, pos, cp);
  return valid ? cp : TvlCollation::kInvalidByteBase + cp;
}

uint32_t NextWide(std::u16string_view s, size_t& pos) { return NextUtf16(s, pos); }

// The recursive definition, evaluated from the end of the pattern backwards:
// row[i] tells whether text[i..] matches pattern[j..]. For "%" followed by
// the rest R (pattern[j..] not exactly "%"), text[i..] matches when some
// non-empty suffix text[k..], i <= k < n, matches R.
bool Match(const std::vector<uint32_t>& text, const std::vector<uint32_t>& pattern) {
  const size_t n = text.size();
  const size_t m = pattern.size();
  std::vector<char> next(n + 1, 0);  // pattern[j+1..]
  std::vector<char> cur(n + 1, 0);   // pattern[j..]
  next[n] = 1;                       // empty text, empty pattern
  for (size_t j = m; j-- > 0;) {
    const uint32_t p = pattern[j];
    if (p == kPercent && j + 1 == m) {
      std::fill(cur.begin(), cur.end(), 1);
    } else if (p == kPercent) {
      cur[n] = 0;
      char any = 0;
      for (size_t i = n; i-- > 0;) {
        any = static_cast<char>(any | next[i]);
        cur[i] = any;
      }
    } else {
      cur[n] = 0;
      for (size_t i = 0; i < n; ++i) {
        cur[i] = (p == kUnderscore || p == text[i]) ? next[i + 1] : 0;
      }
    }
    std::swap(cur, next);
  }
  return next[0] != 0;
}

}  // namespace

bool MatchLike(std::string_view text, std::string_view pattern, bool case_insensitive) {
  // A case-sensitive ASCII pattern without "_" whose only "%" (if any) ends
  // it: an ASCII character is one whole character of any text, so the match
  // is a byte comparison (equality, or a prefix before the final "%").
  if (!case_insensitive) {
    bool plain = true;
    for (size_t i = 0; i < pattern.size() && plain; ++i) {
      const auto c = static_cast<unsigned char>(pattern[i]);
      plain = c < 0x80 && c != '_' && (c != '%' || i + 1 == pattern.size());
    }
    if (plain) {
      if (!pattern.empty() && pattern.back() == '%') {
        return text.substr(0, pattern.size() - 1) == pattern.substr(0, pattern.size() - 1);
      }
      return text == pattern;
    }
  }
  return Match(Keys(text, case_insensitive, false, NextNarrow),
               Keys(pattern, case_insensitive, true, NextNarrow));
}

bool MatchLike(std::u16string_view text, std::u16string_view pattern, bool case_insensitive) {
  return Match(Keys(text, case_insensitive, false, NextWide),
               Keys(pattern, case_insensitive, true, NextWide));
}

}  // namespace vel
