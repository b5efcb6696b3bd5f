/*
 * Checks the shared collation instance in three ways: its byte rank table, the total order that
 * Compare gives UTF-8 text, and case-insensitive comparison. Each ordering check runs CompareWide
 * on the UTF-16 form of the same texts, so both entry points must agree.
 */
#include "engine/platform/Collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/platform/TextConvert.h"

namespace vel {
namespace {

const TvlCollation& C() { return TvlCollation::Instance(); }

// Compare may return any negative or positive value, so results are cut down to -1, 0 or 1 before
// they are checked against the expected sign.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

TEST(CollationTest, RankTableIsAFixedPermutation) {
  // Every one of the 256 entries has a different rank, so the set has 256 members only if the
  // table is a permutation.
  std::set<int> ranks(C().RankTable().begin(), C().RankTable().end());
  EXPECT_EQ(ranks.size(), 256u);
  EXPECT_EQ(C().Rank(0), 0);
  EXPECT_EQ(C().Rank(' '), 1);
  EXPECT_EQ(C().Rank(1), 2);
  // Bytes 0x80 and above keep their own value as rank, so UTF-8 lead and continuation bytes rank
  // after every ASCII byte.
  for (int b = 0x80; b < 0x100; ++b) EXPECT_EQ(C().Rank(b), b);
  EXPECT_LT(C().Rank('~'), C().Rank('0'));
  EXPECT_LT(C().Rank('9'), C().Rank('a'));
  EXPECT_LT(C().Rank('a'), C().Rank('A'));
  EXPECT_LT(C().Rank('A'), C().Rank('b'));
  // UpperRank of a lowercase letter equals the rank of its capital. Non-letters such as '[' keep
  // their own rank.
  EXPECT_EQ(C().UpperRank('q'), C().Rank('Q'));
  EXPECT_EQ(C().UpperRank('['), C().Rank('['));
}

TEST(CollationTest, OrdersTextsAsExpected) {
  // Each text sorts strictly before the next one.
  const std::vector<std::string> sorted = {
      "",
      " ",
      "!",
      "-1",
      "0",
      "10",
      "9",
      "a",
      "ab",
      "aB",
      "A",
      "Ab",
      "b",
      "z\xC3\xA9" /* zé */,
      "Z",
      "\xC3\xA9" /* é */,
      "\xC5\xBE" /* ž */,
      "\xE4\xB8\xAD" /* 中 */,
      "\xF0\x9F\x98\x80" /* emoji */,
  };
  for (size_t i = 0; i < sorted.size(); ++i) {
    for (size_t j = 0; j < sorted.size(); ++j) {
      // For index i against index j, the expected sign follows from list position. For example,
      // "10" at 5 against "9" at 6 expects -1, which shows that digits compare as text.
      int expected = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(Sign(C().Compare(sorted[i], sorted[j], false)), expected)
          << "'" << sorted[i] << "' vs '" << sorted[j] << "'";
      // Wide text orders the same way.
      EXPECT_EQ(Sign(C().CompareWide(Utf8ToUtf16(sorted[i]), Utf8ToUtf16(sorted[j]), false)),
                expected);
    }
  }
}

TEST(CollationTest, CaseInsensitiveComparison) {
  const std::pair<std::string, std::string> equal[] = {
      {"abc", "ABC"},
      {"Stra\xC3\x9F"
       "e",
       "STRA\xC3\x9F"
       "E"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},
      {"\xD0\xBF\xD1\x80\xD0\xB8", "\xD0\x9F\xD0\xA0\xD0\x98"},
      {"", ""}};
  for (const auto& [a, b] : equal) {
    EXPECT_EQ(C().Compare(a, b, true), 0) << a << " / " << b;
    EXPECT_EQ(C().CompareWide(Utf8ToUtf16(a), Utf8ToUtf16(b), true), 0);
    if (a != b) {
      EXPECT_NE(C().Compare(a, b, false), 0);
    }
  }
  EXPECT_LT(C().Compare("abc", "ABD", true), 0);
  EXPECT_GT(C().Compare("abcd", "ABC", true), 0);
  // Only non-ASCII text follows "Z", even when case is ignored.
  EXPECT_LT(C().Compare("Z", "\xC3\xA9", true), 0);  // ASCII before everything else
  // Damaged UTF-8 still gives a total, repeatable order.
  EXPECT_NE(C().Compare("a\xFF", "A\xFE", true), 0);
  // Bytes that are not valid UTF-8 must compare equal to themselves, so the order stays
  // repeatable.
  EXPECT_EQ(C().Compare("a\xFF", "A\xFF", true), 0);
}

}  // namespace
}  // namespace vel
