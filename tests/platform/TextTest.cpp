/*
 * Exercises UTF-8 and UTF-16 conversion, Unicode simple case mapping and the replaceable
 * system-info source behind GetTickCount. Valid text must round-trip, damaged input becomes
 * U+FFFD, and case mapping leaves bytes it cannot decode untouched.
 */
#include <gtest/gtest.h>

#include "engine/platform/Clock.h"
#include "engine/platform/TextConvert.h"
#include "engine/platform/UnicodeCase.h"

namespace vel {
namespace {

TEST(TextConvertTest, WideningAndNarrowingRoundTrip) {
  const std::string texts[] = {"", "plain", "caf\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87",
                               "\xF0\x9F\x98\x80 emoji"};
  for (const std::string& s : texts) EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s);
  // A code point above U+FFFF becomes a surrogate pair: U+1F600 splits into high D83D and low
  // DE00.
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), std::u16string(u"\xD83D\xDE00"));
}

TEST(TextConvertTest, DamagedSequencesBecomeReplacementCharacters) {
  EXPECT_EQ(Utf8ToUtf16("a\xFF"
                        "b"),
            u"a\uFFFDb");
  EXPECT_EQ(Utf8ToUtf16("\xC3"), u"\uFFFD");                      // cut short
  // Each byte of an overlong or surrogate-encoding sequence is rejected on its own, so the count
  // of replacement characters equals the byte count.
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");            // overlong
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // surrogate
  // An unpaired UTF-16 surrogate becomes the three-byte UTF-8 form of U+FFFD.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(UnicodeCaseTest, SimpleCaseMapping) {
  EXPECT_EQ(UpperCase("abc xyz 123"), "ABC XYZ 123");
  EXPECT_EQ(UpperCase("caf\xC3\xA9"), "CAF\xC3\x89");  // é -> É
  EXPECT_EQ(UpperCase("stra\xC3\x9F"
                      "e"),
            "STRA\xC3\x9F"
            "E");  // ß has no simple upper
  EXPECT_EQ(LowerCase("\xD0\x9F\xD0\xA0\xD0\x98"), "\xD0\xBF\xD1\x80\xD0\xB8");  // ПРИ -> при
  EXPECT_EQ(LowerCase("\xC4\xB0"), "i");                                         // İ -> i
  EXPECT_EQ(UpperCodePoint(0x1F80), 0x1F88u);
  EXPECT_EQ(UpperCase("a\xFF"
                      "b"),
            "A\xFF"
            "B");  // bad byte kept
  EXPECT_EQ(UpperCaseWide(u"\u03B1\u03B2"), u"\u0391\u0392");
  EXPECT_EQ(LowerCaseWide(u"ABC"), u"abc");
}

class FakeSystemInfo : public TvlSystemInfo {
 public:
  uint64_t TickCount() const override { return 42; }
};

TEST(SystemInfoTest, SeamCanBeReplaced) {
  uint64_t a = GetTickCount();
  uint64_t b = GetTickCount();
  EXPECT_LE(a, b);
  EXPECT_GT(SystemInfo().AvailablePhysicalMemory(), 0u);
  FakeSystemInfo fake;
  // Installing the fake routes GetTickCount to it; passing nullptr restores the built-in source,
  // so the count no longer reads 42.
  SetSystemInfo(&fake);
  EXPECT_EQ(GetTickCount(), 42u);
  SetSystemInfo(nullptr);
  EXPECT_NE(GetTickCount(), 42u);
}

}  // namespace
}  // namespace vel
