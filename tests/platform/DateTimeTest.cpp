/*
 * Checks calendar and number text conversions. One group covers date encoding and day numbers,
 * split time stamps, and date and time text under the default and changed format settings. The
 * other covers float and integer text parsing. TDateTime counts days from the 1899-12-30 epoch,
 * with the fraction as time of day. Day numbers count from 0001-01-01 as day 1. Tests that change
 * the global format settings hold a ScopedFormatSettings so later tests see the defaults again.
 */
#include "engine/platform/DateTime.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/platform/Exception.h"
#include "engine/platform/FormatSettings.h"
#include "engine/platform/NumberText.h"
#include "tests/support/TestSupport.h"

namespace vel {
namespace {

// A failed encode records a test failure and returns 0, the epoch, instead of throwing.
TDateTime Date(int y, int m, int d) {
  TDateTime v = 0;
  EXPECT_TRUE(TryEncodeDate(y, m, d, v)) << y << "-" << m << "-" << d;
  return v;
}

TEST(DateTimeTest, EpochsAndDayNumbers) {
  EXPECT_EQ(Date(1899, 12, 30), 0.0);
  EXPECT_EQ(Date(1, 1, 1), -693593.0);
  EXPECT_EQ(DateToDayNumber(1, 1, 1), 1);
  // kDateDelta is the day number of the epoch, so TDateTime 0 and day number kDateDelta name the
  // same day.
  EXPECT_EQ(DateToDayNumber(1899, 12, 30), kDateDelta);
  EXPECT_EQ(DateToDayNumber(9999, 12, 31), kMaxDayNumber);
  EXPECT_EQ(Date(2000, 3, 1) - Date(2000, 2, 28), 2.0);
  // 1900 is not a leap year, so only one day lies between February 28 and March 1. In 2000 there
  // are two.
  EXPECT_EQ(Date(1900, 3, 1) - Date(1900, 2, 28), 1.0);

  TDateTime v;
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29, v));
  EXPECT_FALSE(TryEncodeDate(0, 12, 31, v));
  EXPECT_FALSE(TryEncodeDate(10000, 1, 1, v));
  EXPECT_FALSE(TryEncodeDate(2023, 13, 1, v));
}

TEST(DateTimeTest, DayNumbersRoundTripOverTheWholeCalendar) {
  // The loop steps by 13 days below day 800000 and then checks every day up to 9999-12-31. The
  // whole range is covered without checking each early day.
  for (int32_t n = kMinDayNumber; n <= kMaxDayNumber; n += (n < 800000 ? 13 : 1)) {
    int y, m, d;
    ASSERT_TRUE(TryDayNumberToDate(n, y, m, d));
    ASSERT_EQ(DateToDayNumber(y, m, d), n) << y << "-" << m << "-" << d;
  }
  int y, m, d;
  // Day numbers start at 1, so 0 has no date.
  EXPECT_FALSE(TryDayNumberToDate(0, y, m, d));
  EXPECT_FALSE(TryDayNumberToDate(kMaxDayNumber + 1, y, m, d));
}

TEST(DateTimeTest, TimeStampsBeforeAndAfterTheEpoch) {
  TTimeStamp ts;
  // The fraction counts forward from midnight even when the value is negative. For -1.25, the date
  // part -1 is 1899-12-29, and 0.25 of a day adds 6 hours.
  ASSERT_TRUE(TryDateTimeToTimeStamp(-1.25, ts));  // 1899-12-29 06:00
  EXPECT_EQ(ts.Date, kDateDelta - 1);
  EXPECT_EQ(ts.Time, 6 * 3600 * 1000);
  EXPECT_EQ(TimeStampToDateTime(ts), -1.25);

  ASSERT_TRUE(TryDateTimeToTimeStamp(2.5, ts));
  EXPECT_EQ(ts.Date, kDateDelta + 2);
  EXPECT_EQ(ts.Time, 12 * 3600 * 1000);
  EXPECT_EQ(TimeStampToDateTime(ts), 2.5);

  // Rounding up to a whole day moves to the next day.
  ASSERT_TRUE(TryDateTimeToTimeStamp(1.0 - 1e-12, ts));
  EXPECT_EQ(ts.Date, kDateDelta + 1);
  EXPECT_EQ(ts.Time, 0);

  // NaN, infinities and values outside 0001-01-01 through 9999-12-31 must all fail.
  const double bad_values[] = {NAN, INFINITY, -INFINITY, 1e300, -693594.5, 2958466.0};
  for (double bad : bad_values) {
    EXPECT_FALSE(TryDateTimeToTimeStamp(bad, ts)) << bad;
  }
}

TEST(DateTimeTest, TextFormsWithTheDefaultSettings) {
  TDateTime t = 0;
  ASSERT_TRUE(TryEncodeTime(13, 5, 9, 0, t));
  TDateTime d = Date(2024, 2, 29);
  EXPECT_EQ(DateToStr(d), "2024-02-29");
  EXPECT_EQ(TimeToStr(t), "13:05:09");
  EXPECT_EQ(DateTimeToStr(d), "2024-02-29");
  EXPECT_EQ(DateTimeToStr(d + t), "2024-02-29 13:05:09");
  EXPECT_EQ(DateToStr(Date(1, 1, 1)), "0001-01-01");
  // 1899-12-29 is -1, and -1 - 0.25 = -1.25, which reads back as 06:00, the same as the time stamp
  // case above.
  EXPECT_EQ(DateTimeToStr(Date(1899, 12, 29) - 0.25), "1899-12-29 06:00:00");

  EXPECT_EQ(StrToDate("2024-02-29"), d);
  EXPECT_EQ(StrToTime("13:05:09"), t);
  EXPECT_EQ(StrToDateTime("2024-02-29 13:05:09"), d + t);
  // Surrounding spaces are ignored, and a date without a time reads as midnight.
  EXPECT_EQ(StrToDateTime(" 2024-02-29 "), d);
  EXPECT_EQ(StrToDateTime("13:05"), StrToTime("13:05:00"));
  EXPECT_EQ(StrToTime("1:05 PM"), StrToTime("13:05"));
  // "12:00:00.5" reads as half a day plus 500 milliseconds, so the seconds fraction is counted in
  // milliseconds.
  EXPECT_EQ(StrToTime("12:00:00.5"), 0.5 + 500.0 / kMSecsPerDay);
}

TEST(DateTimeTest, BadTextsRaise) {
  for (const char* bad : {"", "2024-02-30", "2024-13-01", "2024/02", "24:00:00", "12:60",
                          "2024-02-29 25:00", "2024-02-29x", "13:05:09 QM", "abc"}) {
    EXPECT_THROW(StrToDateTime(bad), EConvertError) << bad;
  }
  EXPECT_THROW(StrToDate("13:05"), EConvertError);
  EXPECT_THROW(StrToTime("2024-01-01"), EConvertError);
}

TEST(DateTimeTest, TextFollowsTheSettings) {
  test::ScopedFormatSettings restore;
  FormatSettings().ShortDateFormat = "dd/mm/yyyy";
  FormatSettings().DateSeparator = '.';
  FormatSettings().TimeSeparator = '-';
  FormatSettings().LongTimeFormat = "hh:nn:ss";
  TDateTime t = 0;
  ASSERT_TRUE(TryEncodeTime(7, 8, 9, 0, t));
  TDateTime dt = Date(2023, 1, 31) + t;
  std::string text = DateTimeToStr(dt);
  // The date follows ShortDateFormat with '.' as separator, and the time follows LongTimeFormat
  // with '-' as separator. StrToDateTime must read this text back to the same value.
  EXPECT_EQ(text, "31.01.2023 07-08-09");
  EXPECT_EQ(StrToDateTime(text), dt);
}

TEST(NumberTextTest, FloatsReadBackExactly) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},
      {2.5, "2.5"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1e20, "1E20"},
      {1.5e-7, "1.5E-7"},
      {123456.789, "123456.789"},
      {-1e-300, "-1E-300"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(FloatToStr(value), text);
    EXPECT_EQ(StrToFloat(text), value);
  }
  // These values cannot be written in a few digits, so the text must hold enough digits to read
  // back the exact double.
  const double values[] = {1.0 / 3, 2.0 / 3 * 1e100, 5e-324, 1.7976931348623157e308, M_PI};
  for (double v : values) {
    EXPECT_EQ(StrToFloat(FloatToStr(v)), v) << FloatToStr(v);
  }
  EXPECT_TRUE(std::isnan(StrToFloat(FloatToStr(NAN))));
  EXPECT_EQ(StrToFloat(FloatToStr(-INFINITY)), -INFINITY);
}

TEST(NumberTextTest, DecimalSeparatorFromTheSettings) {
  test::ScopedFormatSettings restore;
  FormatSettings().DecimalSeparator = ',';
  EXPECT_EQ(FloatToStr(2.5), "2,5");
  EXPECT_EQ(StrToFloat("2,5"), 2.5);
  // Once ',' is the decimal separator, '.' is no longer accepted.
  EXPECT_FALSE(TryStrToFloat("2.5").has_value());
}

TEST(NumberTextTest, MalformedNumbers) {
  for (const char* bad : {"", " ", "1.2.3", "1e", "e5", "--1", "1 2", "0x10", "1,5", "+-1"}) {
    EXPECT_FALSE(TryStrToFloat(bad).has_value()) << bad;
  }
  EXPECT_EQ(TryStrToInt("  42"), 42);
  EXPECT_EQ(TryStrToInt("+7"), 7);
  // INT32_MIN is accepted, while 2147483648, one past INT32_MAX, is refused below.
  EXPECT_EQ(TryStrToInt("-2147483648"), INT32_MIN);
  for (const char* bad : {"", "2147483648", "42 x", "4.2", "0x10", "+-1", "-"}) {
    EXPECT_FALSE(TryStrToInt(bad).has_value()) << bad;
  }
  EXPECT_EQ(TryStrToInt64("9223372036854775807"), INT64_MAX);
  EXPECT_FALSE(TryStrToInt64("9223372036854775808").has_value());
}

}  // namespace
}  // namespace vel
