#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vel {

// The date-time number: days since 1899-12-30, the time of day as fraction.
// For days before 1899-12-30 the fraction still counts forward from midnight:
// -1.25 is 1899-12-29 06:00.
using TDateTime = double;

// The timestamp form: Date = days since 0001-01-01 plus one (0001-01-01 is
// day 1), Time = milliseconds since midnight.
struct TTimeStamp {
  int32_t Time = 0;
  int32_t Date = 0;
};

inline constexpr int32_t kDateDelta = 693594;  // Date of 1899-12-30
inline constexpr int32_t kMSecsPerDay = 86400000;
inline constexpr int32_t kMinDayNumber = 1;        // 0001-01-01
inline constexpr int32_t kMaxDayNumber = 3652059;  // 9999-12-31
inline constexpr double kMinDateTime = -693593.0;
inline constexpr double kMaxDateTime = 2958466.0;  // exclusive

bool IsLeapYear(int year);
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out);
// As the Try forms; raise EConvertError for a date or time that does not exist.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
// Raise EConvertError outside 0001-01-01 .. 9999-12-31.
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);
// 1 = Monday ... 7 = Sunday; raises EConvertError outside the calendar.
int DayOfTheWeek(TDateTime value);

// Range-checked: false for NaN, infinities and dates outside the calendar.
[[nodiscard]] bool TryDateTimeToTimeStamp(TDateTime value, TTimeStamp& out);
TDateTime TimeStampToDateTime(const TTimeStamp& ts);
// Day number (TTimeStamp::Date) <-> year, month, day. Day numbers outside
// kMinDayNumber..kMaxDayNumber fail.
[[nodiscard]] bool TryDayNumberToDate(int32_t day_number, int& year, int& month, int& day);
int32_t DateToDayNumber(int year, int month, int day);

// Formats with the tokens yyyy yy m mm d dd h hh n nn s ss z zzz, "/" and ":"
// (the settings' separators), 'quoted' and "quoted" literals.
std::string FormatDateTime(std::string_view format, TDateTime value);
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);
// The date alone when the time is exactly midnight.
std::string DateTimeToStr(TDateTime value);

// Parse with the current settings; raise EConvertError on a bad text.
TDateTime StrToDate(std::string_view text);
TDateTime StrToTime(std::string_view text);
// A date, a date followed by a time, or a time alone (on day 0).
TDateTime StrToDateTime(std::string_view text);

}  // namespace vel
