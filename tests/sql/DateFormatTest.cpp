/*
 * Tests the date format engine: splitting a format string into word and literal tokens, formatting
 * date-times with them, parsing text back into values and working out the longest text a format
 * can produce. Tokens are matched longest word first and without regard to case, and quoted
 * sections become literals. Formatting takes month and day names from the global format settings.
 * Parse errors come back as messages, native error codes or conversion exceptions.
 */
#include "engine/sql/VlmDateFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/platform/DateTime.h"
#include "engine/platform/FormatSettings.h"
#include "engine/values/VlmException.h"
#include "tests/support/TestSupport.h"

namespace vel {
namespace {

// Tokens as "K:Text" separated by "|", K being the kind.
std::string Split(const std::string& format) {
  const TDateFormater formater(format);
  std::string out;
  for (const TDateFormatToken& t : formater.Tokens()) {
    if (!out.empty()) out += "|";
    // Each token shows as its kind number, a colon and its text, so a whole split compares as one
    // string.
    out += std::to_string(t.Kind) + ":" + t.Text;
  }
  return out;
}

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  TDateTime date = EncodeDate(y, mo, d);
  TDateTime time = EncodeTime(h, mi, s, ms);
  // For days before day zero the time fraction is subtracted, so it counts away from zero the same
  // way it does for positive days.
  return date < 0 ? date - time : date + time;
}

TEST(DateFormatTest, SplitsByLongestCaseInsensitiveWordAndQuotes) {
  struct Case {
    const char* format;
    const char* tokens;
  } cases[] = {
      {"YYYY-MM-DD", "0:YYYY|28:-|6:MM|28:-|10:DD"},
      {"DD 'of' MONTH", "10:DD|28: |28:of|28: |4:MONTH"},
      {"DD of Month", "10:DD|28: of |4:Month"},
      {"Day mon", "11:Day|28: |5:mon"},  // unquoted words are words, whatever the case
      {"hh24:nn", "16:hh24|28::|21:nn"},
      {"HH12H24H", "15:HH12|19:H24|20:H"},
      {"\"it's\" YY", "28:it's|28: |1:YY"},  // the other quote is text inside a section
      {"''DD", "28:|10:DD"},                 // an empty section gives an empty literal
      {"DD 'open", "10:DD|28: |28:open"},    // an unclosed section runs to the end
      {"DDDD", "9:DDD|14:D"},
      {"AMPMRMDWDY", "27:AMPM|8:RM|13:DW|12:DY"},
      {"", ""},
      {"x", "28:x"},
  };
  // Matching takes the longest word first, so "DDDD" splits into DDD then D and "HH12H24H" into
  // HH12, H24 and H.
  for (const Case& c : cases) EXPECT_EQ(Split(c.format), c.tokens) << c.format;
}

TEST(DateFormatTest, FormatsEveryWord) {
  const TDateTime sunday = At(2021, 3, 7, 13, 5, 9, 42);  // a Sunday
  struct Case {
    const char* format;
    TDateTime value;
    const char* text;
  } cases[] = {
      {"YYYY-MM-DD", At(2021, 3, 7), "2021-03-07"},
      {"YEAR/YY/Q/M/RM", sunday, "2021/21/1/3/III"},
      {"MONTH MON DAY DY DW", sunday, "March Mar Sunday Sun 7"},
      {"DW DAY", At(2021, 3, 8), "1 Monday"},
      {"DDD D DD", At(2020, 12, 31), "366 31 31"},
      {"DDD", At(2021, 1, 1), "1"},
      {"HH24 HH12 HH H24 H12 H", sunday, "13 01 01 13 1 1"},
      {"NN N SS S ZZZ Z", sunday, "05 5 09 9 042 42"},
      {"HH12 AMPM", At(2021, 3, 7, 12, 15), "00 PM"},
      {"HH12 AMPM", At(2021, 3, 7, 0, 15), "00 AM"},
      {"HH24:NN AMPM", At(2021, 3, 7, 11, 59), "11:59 AM"},
      {"RM RM", At(2021, 12, 1), "XII XII"},
      {"RM", At(2021, 8, 1), "VIII"},
      {"YYYY-MM-DD HH24:NN", At(1800, 1, 1, 6, 0), "1800-01-01 06:00"},
      {"DD 'of' MONTH", At(2021, 9, 1), "01 of September"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TDateFormater(c.format).FormatValue(c.value), c.text) << c.format;
  }
}

TEST(DateFormatTest, NamesComeFromTheFormatSettings) {
  // The guard puts the global settings back afterwards, so the renamed entries cannot leak into
  // other tests.
  test::ScopedFormatSettings restore;
  // The name arrays start at index 0, so index 2 is March and index 0 of the day names is Sunday.
  FormatSettings().LongMonthNames[2] = "Maerz";
  FormatSettings().ShortDayNames[0] = "So";
  EXPECT_EQ(TDateFormater("MONTH DY").FormatValue(At(2021, 3, 7)), "Maerz So");
}

TEST(DateFormatTest, ParsesDatesAndTimes) {
  struct Case {
    const char* format;
    const char* text;
    TDateTime value;
  } cases[] = {
      {"YYYY-MM-DD", "2021-03-07", At(2021, 3, 7)},
      {"YYYY-MM-DD", "2021-3-7", At(2021, 3, 7)},  // digit fields stop at the "-"
      {"DD-MM-YY", "01-02-29", At(2029, 2, 1)},
      {"DD-MM-YY", "01-02-30", At(1930, 2, 1)},
      {"DD.Q.YYYY", "01.2.2020", At(2020, 4, 1)},
      {"DD RM YYYY", "01 IX 2020", At(2020, 9, 1)},
      {"DD RM YYYY", "01 iv 2020", At(2020, 4, 1)},
      {"DD RM YYYY", "01 VIII 2020", At(2020, 8, 1)},
      {"DD RM YYYY", "01 VII 2020", At(2020, 7, 1)},
      {"DD RM YYYY", "01 XI 2020", At(2020, 11, 1)},
      {"DD RM YYYY", "01 III 2020", At(2020, 3, 1)},
      {"Q.YYYY", "2.2020", 0.0},  // no day read: the date is dropped
      {"HH:NN AMPM", "07:30 pm", At(1899, 12, 30, 19, 30)},
      {"HH:NN AMPM", "12:05 AM", At(1899, 12, 30, 0, 5)},
      {"HH:NN AMPM", "12:05 PM", At(1899, 12, 30, 12, 5)},
      {"HH24:NN:SS.ZZZ", "23:59:58.7", At(1899, 12, 30, 23, 59, 58, 7)},
      {"DD MONTH YYYY", "07 March 2021", 0.0},  // names are skipped, so no month is read
      {"DAY DD/MM/YYYY", "Mon 08/03/2021 and more", At(2021, 3, 8)},  // names skip by length
      {"YYYY-MM-DD HH24:NN", "1800-01-01 06:00", At(1800, 1, 1, 6, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(TDateFormater(c.format).ParseText(c.text), c.value)
        << c.format << " / " << c.text;
  }
}

TEST(DateFormatTest, FormattedTextParsesBack) {
  struct Case {
    const char* format;
    TDateTime value;
  } cases[] = {
      {"YYYY-MM-DD HH24:NN:SS.ZZZ", At(2021, 3, 7, 23, 59, 59, 999)},
      {"YYYY-MM-DD HH24:NN:SS.ZZZ", At(1800, 6, 1, 6, 7, 8, 9)},
      {"DD RM YYYY HH12:NN AMPM", At(1999, 12, 31, 12, 30)},
      {"DD RM YYYY HH12:NN AMPM", At(1999, 10, 31, 0, 30)},
      {"D/M/YYYY H:N:S.Z AMPM", At(2001, 4, 1, 23, 1, 2, 3)},
      {"D/M/YYYY H:N:S.Z AMPM", At(2001, 11, 9)},
  };
  for (const Case& c : cases) {
    TDateFormater fmt(c.format);
    const std::string text = fmt.FormatValue(c.value);
    // Each value must come back exactly from its own formatted text, including a pre-day-zero date
    // and the 12-hour noon and midnight cases.
    EXPECT_DOUBLE_EQ(fmt.ParseText(text), c.value) << c.format << " / " << text;
  }
}

TEST(DateFormatTest, ParseFailures) {
  struct Case {
    const char* format;
    const char* text;
    const char* message;
  } cases[] = {
      {"HH:NN AMPM", "07:30 xm", "AM/PM word expected, but 'xm' found - Native error: 02146"},
      {"HH AMPM", "07", "AM/PM word expected, but '' found - Native error: 02146"},
      {"YYYY", "20a1", "'20a1' is not a valid integer value"},
      {"DD.MM.YYYY", "01.02", "'' is not a valid integer value"},  // past the end
      {"MM/DD", "x/01", "'x' is not a valid integer value"},
      {"YYYY-MM-DD", "2021-13-01", "Invalid date: year 2021, month 13, day 1"},
      {"YYYY-MM-DD", "2021-02-30", "Invalid date: year 2021, month 2, day 30"},
      {"HH24:NN", "24:00", "Invalid time: hour 24, minute 0, second 0, millisecond 0"},
      {"HH:NN AMPM", "13:00 PM", "Invalid time: hour 25, minute 0, second 0, millisecond 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test::MessageOf([&] { TDateFormater(c.format).ParseText(c.text); }), c.message)
        << c.format << " / " << c.text;
  }
  try {
    TDateFormater("AMPM").ParseText("zz");
    FAIL();
  } catch (const VlmException& e) {
    EXPECT_EQ(e.NativeError(), 2146);
  }
  // Non-numeric digits raise EConvertError rather than a native-error exception.
  EXPECT_THROW(TDateFormater("YYYY").ParseText("x"), EConvertError);
}

TEST(DateFormatTest, MaxLengthCountsWordsAndLiterals) {
  struct Case {
    const char* format;
    int32_t length;
  } cases[] = {
      {"DD MONTH YYYY", 17}, {"RM", 4},           {"DAY", 12},          {"AMPM", 2},
      {"'of'", 2},           {"Q YY DY ZZZ", 12}, {"HH24:NN:SS.Z", 12}, {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TDateFormater(c.format).MaxLength(), c.length) << c.format;
}

}  // namespace
}  // namespace vel
