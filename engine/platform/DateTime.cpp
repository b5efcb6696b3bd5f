/*
 * Converts between calendar parts, the TDateTime day count, the TTimeStamp
 * day-number-and-milliseconds form, and text. Encoding goes through DateToDayNumber and subtracts
 * kDateDelta. Decoding first splits a value with TryDateTimeToTimeStamp, then turns the day number
 * into a calendar date with TryDayNumberToDate. FormatDateTime decodes both parts and expands
 * format tokens. The Str* parsers read a date in the field order of ShortDateFormat and a time
 * with TimeSeparator and the AM/PM strings, so results follow whatever FormatSettings returns at
 * the time of the call.
 */
#include "engine/platform/DateTime.h"

#include <cmath>

#include "engine/platform/Exception.h"
#include "engine/platform/FormatSettings.h"

namespace vel {
namespace {

// Days before each month, row 0 for common years and row 1 for leap years; entry 12 is the length
// of the year. DaysInMonth takes a difference: February 2024 gives 60 - 31 = 29.
constexpr int kCumDays[2][13] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
                                 {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

int DaysInMonth(int year, int month) {
  int leap = IsLeapYear(year) ? 1 : 0;
  return kCumDays[leap][month] - kCumDays[leap][month - 1];
}

[[noreturn]] void BadText(std::string_view text, const char* what) {
  throw EConvertError("'" + std::string(text) + "' is not a valid " + what);
}

// Pads with leading zeros up to width but never cuts: Digits(7, 2) is "07" and Digits(2024, 2)
// stays "2024".
std::string Digits(int value, int width) {
  std::string s = std::to_string(value);
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
  return s;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Reads up to max_digits decimal digits at pos; false when there are none.
bool ReadNumber(std::string_view s, size_t& pos, int max_digits, int& out) {
  int n = 0;
  int value = 0;
  // Stops at the first non-digit or after max_digits: "123" with max_digits 2 yields 12 and leaves
  // pos on the '3', so the rest is seen as the next token.
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && n < max_digits) {
    value = value * 10 + (s[pos] - '0');
    ++pos;
    ++n;
  }
  out = value;
  return n > 0;
}

// The order in which year, month and day appear in a date format ("ymd").
std::string DateOrder(std::string_view format) {
  std::string order;
  bool quoted = false;
  char quote = 0;
  for (char c : format) {
    if (quoted) {
      if (c == quote) quoted = false;
      continue;
    }
    // Quoted literals are skipped up to the matching quote, so their letters do not count as
    // fields.
    if (c == '\'' || c == '"') {
      quoted = true;
      quote = c;
      continue;
    }
    // OR with 0x20 lowers ASCII capitals, so "DD/MM/YYYY" gives the same order as "dd/mm/yyyy",
    // namely "dmy"; only the first letter of each kind is kept.
    char l = static_cast<char>(c | 0x20);
    if ((l == 'y' || l == 'm' || l == 'd') && order.find(l) == std::string::npos) order += l;
  }
  // A format lacking any of the three fields falls back to year, month, day.
  if (order.size() != 3) order = "ymd";
  return order;
}

bool IsDateSeparator(char c) {
  // Any of these separators is accepted at either position, and the two may differ, so "2024-1/5"
  // parses under a ymd order.
  return c == FormatSettings().DateSeparator || c == '-' || c == '/' || c == '.';
}

// Parses a date at the start of s; pos is left after it.
bool ParseDate(std::string_view s, size_t& pos, TDateTime& out) {
  std::string order = DateOrder(FormatSettings().ShortDateFormat);
  int parts[3];
  int digits[3];
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos >= s.size() || !IsDateSeparator(s[pos])) return false;
      ++pos;
    }
    size_t start = pos;
    // The year slot takes up to four digits and the month and day slots two each; the digit count
    // is kept so a short year can be widened.
    if (!ReadNumber(s, pos, order[i] == 'y' ? 4 : 2, parts[i])) return false;
    digits[i] = static_cast<int>(pos - start);
  }
  int year = 0, month = 0, day = 0;
  for (int i = 0; i < 3; ++i) {
    if (order[i] == 'y') {
      year = parts[i];
      // One- or two-digit years pivot at 50: 49 becomes 2049, 50 becomes 1950 and 5 becomes 2005;
      // three- or four-digit years are taken as written.
      if (digits[i] <= 2) year += year < 50 ? 2000 : 1900;
    } else if (order[i] == 'm') {
      month = parts[i];
    } else {
      day = parts[i];
    }
  }
  // Range and month length are checked here, so 2023-02-29 fails instead of rolling over.
  return TryEncodeDate(year, month, day, out);
}

bool MatchWord(std::string_view s, size_t pos, std::string_view word) {
  // An empty word never matches, so empty AM/PM strings disable the suffix; letters compare
  // case-insensitively through the same 0x20 folding.
  if (word.empty() || s.size() - pos < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if ((s[pos + i] | 0x20) != (word[i] | 0x20)) return false;
  }
  return true;
}

// Parses h:n[:s[.z]] [AM|PM] at pos up to the end of s.
bool ParseTime(std::string_view s, size_t& pos, TDateTime& out) {
  const char sep = FormatSettings().TimeSeparator;
  int hour = 0, min = 0, sec = 0, msec = 0;
  // Hours and minutes are required; seconds and the fraction are optional.
  if (!ReadNumber(s, pos, 2, hour)) return false;
  if (pos >= s.size() || s[pos] != sep) return false;
  ++pos;
  if (!ReadNumber(s, pos, 2, min)) return false;
  if (pos < s.size() && s[pos] == sep) {
    ++pos;
    if (!ReadNumber(s, pos, 2, sec)) return false;
    if (pos < s.size() && (s[pos] == '.' || s[pos] == FormatSettings().DecimalSeparator)) {
      ++pos;
      size_t start = pos;
      if (!ReadNumber(s, pos, 3, msec)) return false;
      // The fraction is scaled to milliseconds by its digit count: ".5" reads 5 and becomes 500,
      // ".05" becomes 50, ".123" stays 123.
      for (size_t n = pos - start; n < 3; ++n) msec *= 10;
    }
  }
  while (pos < s.size() && IsBlank(s[pos])) ++pos;
  const std::string& am = FormatSettings().TimeAMString;
  const std::string& pm = FormatSettings().TimePMString;
  // When both strings match at pos, one being a prefix of the other, the PM string wins.
  if (MatchWord(s, pos, am) || MatchWord(s, pos, pm)) {
    bool is_pm = MatchWord(s, pos, pm);
    pos += (is_pm ? pm : am).size();
    if (hour < 1 || hour > 12) return false;
    // With a suffix the hour must be 1..12; 12 AM maps to 0, 12 PM to 12 and 1 PM to 13.
    hour = hour % 12 + (is_pm ? 12 : 0);
  }
  return TryEncodeTime(hour, min, sec, msec, out);
}

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0); }

int32_t DateToDayNumber(int year, int month, int day) {
  int i = year - 1;
  // Days in all whole years before year under the Gregorian rule, then days before the month, then
  // the day; 0001-01-01 gives 1 and 1899-12-30 gives 1898*365 + 474 - 18 + 4 + 334 + 30 = 693594,
  // which is kDateDelta.
  return i * 365 + i / 4 - i / 100 + i / 400 + kCumDays[IsLeapYear(year) ? 1 : 0][month - 1] + day;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    return false;
  }
  // Subtracting kDateDelta makes 1899-12-30 zero, so earlier dates are negative.
  out = static_cast<double>(DateToDayNumber(year, month, day) - kDateDelta);
  return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 ||
      msec > 999) {
    return false;
  }
  // A fraction of the day: 12:00:00.000 is 43200000 / 86400000 = 0.5.
  out = (((hour * 60 + min) * 60 + sec) * 1000 + msec) / static_cast<double>(kMSecsPerDay);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime out = 0;
  if (!TryEncodeDate(year, month, day, out)) {
    throw EConvertError("Invalid date: year " + std::to_string(year) + ", month " +
                        std::to_string(month) + ", day " + std::to_string(day));
  }
  return out;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime out = 0;
  if (!TryEncodeTime(hour, min, sec, msec, out)) {
    throw EConvertError("Invalid time: hour " + std::to_string(hour) + ", minute " +
                        std::to_string(min) + ", second " + std::to_string(sec) + ", millisecond " +
                        std::to_string(msec));
  }
  return out;
}

bool TryDayNumberToDate(int32_t day_number, int& year, int& month, int& day) {
  if (day_number < kMinDayNumber || day_number > kMaxDayNumber) return false;
  // Peels off 400-year cycles of 146097 days, centuries of 36524, 4-year groups of 1461 and years
  // of 365, leaving t as the zero-based day of the year.
  int t = day_number - 1;
  int y400 = t / 146097;
  t %= 146097;
  int y100 = t / 36524;
  // The last day of a 400-year cycle gives four centuries, and the last day of a 4-year group
  // gives four years; both are clamped to 3 so the leap day lands in the final year. Day 146097
  // thus decodes as 0400-12-31 with t = 365.
  if (y100 == 4) y100 = 3;
  t -= y100 * 36524;
  int y4 = t / 1461;
  t %= 1461;
  int y1 = t / 365;
  if (y1 == 4) y1 = 3;
  t -= y1 * 365;
  year = y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1;
  const int* cum = kCumDays[IsLeapYear(year) ? 1 : 0];
  // Month becomes the first whose cumulative total exceeds t; day is the remainder plus one.
  month = 1;
  while (t >= cum[month]) ++month;
  day = t - cum[month - 1] + 1;
  return true;
}

bool TryDateTimeToTimeStamp(TDateTime value, TTimeStamp& out) {
  // Values whose whole days lie outside the range are rejected before any arithmetic; the day
  // number is checked again after rounding.
  if (!std::isfinite(value) || value <= kMinDateTime - 1.0 || value >= kMaxDateTime) {
    return false;
  }
  double days = std::trunc(value);
  // The day part truncates toward zero and the time is the magnitude of the fraction, matching the
  // TDateTime sign rule: -1.25 gives days -1, 21600000 ms (06:00) and date 693593, which is
  // 1899-12-29.
  double ms = std::round(std::fabs(value - days) * kMSecsPerDay);
  // A fraction that rounds up to a full day carries into the next day away from zero, so
  // 0.9999999999 becomes day 1 at 00:00.
  if (ms >= kMSecsPerDay) {
    ms = 0;
    days += value < 0 ? -1 : 1;
  }
  double date = days + kDateDelta;
  if (date < kMinDayNumber || date > kMaxDayNumber) return false;
  out.Date = static_cast<int32_t>(date);
  out.Time = static_cast<int32_t>(ms);
  return true;
}

TDateTime TimeStampToDateTime(const TTimeStamp& ts) {
  double days = static_cast<double>(ts.Date) - kDateDelta;
  double frac = ts.Time / static_cast<double>(kMSecsPerDay);
  // Inverse of the split: for negative days the time is subtracted so the fraction still counts
  // forward from midnight.
  return days < 0 ? days - frac : days + frac;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  TTimeStamp ts;
  if (!TryDateTimeToTimeStamp(value, ts) || !TryDayNumberToDate(ts.Date, year, month, day)) {
    throw EConvertError("Invalid date value");
  }
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) {
  TTimeStamp ts;
  if (!TryDateTimeToTimeStamp(value, ts)) throw EConvertError("Invalid time value");
  int t = ts.Time;
  msec = t % 1000;
  t /= 1000;
  sec = t % 60;
  t /= 60;
  min = t % 60;
  hour = t / 60;
}

int DayOfTheWeek(TDateTime value) {
  // Day number 693594 (1899-12-30) gives 693593 % 7 + 1 = 6, a Saturday.
  TTimeStamp ts;
  if (!TryDateTimeToTimeStamp(value, ts)) throw EConvertError("Invalid date value");
  // Day number 1, 0001-01-01, was a Monday.
  return (ts.Date - 1) % 7 + 1;
}

std::string FormatDateTime(std::string_view format, TDateTime value) {
  int year, month, day, hour, min, sec, msec;
  // Decoding raises EConvertError for values outside the calendar, so no text is produced for
  // them.
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, min, sec, msec);
  const TFormatSettings& fs = FormatSettings();
  std::string out;
  size_t i = 0;
  // Counts the run of the same letter from i, ignoring case; the whole run is consumed even when
  // longer than any token, so "mmmm" prints a two-digit month.
  auto run = [&](char c) {
    size_t n = 0;
    while (i + n < format.size() && (format[i + n] | 0x20) == c) ++n;
    return n;
  };
  while (i < format.size()) {
    char c = format[i];
    char l = static_cast<char>(c | 0x20);
    size_t n;
    // A quoted literal is copied without its quotes; an unterminated one copies the rest of the
    // format.
    if (c == '\'' || c == '"') {
      size_t end = format.find(c, i + 1);
      if (end == std::string_view::npos) end = format.size();
      out.append(format.substr(i + 1, end - i - 1));
      i = end < format.size() ? end + 1 : end;
      continue;
    }
    switch (l) {
      case 'y':
        n = run('y');
        // One or two y give year % 100 in two digits, three or more give four digits: 2024 prints
        // as "24" or "2024".
        out += n <= 2 ? Digits(year % 100, 2) : Digits(year, 4);
        break;
      case 'm':
        n = run('m');
        // m is always the month; minutes use n.
        out += Digits(month, n >= 2 ? 2 : 1);
        break;
      case 'd':
        n = run('d');
        out += Digits(day, n >= 2 ? 2 : 1);
        break;
      case 'h':
        n = run('h');
        out += Digits(hour, n >= 2 ? 2 : 1);
        break;
      case 'n':
        n = run('n');
        out += Digits(min, n >= 2 ? 2 : 1);
        break;
      case 's':
        n = run('s');
        out += Digits(sec, n >= 2 ? 2 : 1);
        break;
      case 'z':
        n = run('z');
        // z prints milliseconds unpadded, zzz or longer pads to three: 5 ms is "5" or "005".
        out += Digits(msec, n >= 3 ? 3 : 1);
        break;
      default:
        n = 1;
        // Only '/' and ':' are replaced by the settings' separators; every other character is
        // copied once.
        if (c == '/') {
          out += fs.DateSeparator;
        } else if (c == ':') {
          out += fs.TimeSeparator;
        } else {
          out += c;
        }
    }
    i += n;
  }
  return out;
}

std::string DateToStr(TDateTime value) {
  return FormatDateTime(FormatSettings().ShortDateFormat, value);
}

std::string TimeToStr(TDateTime value) {
  return FormatDateTime(FormatSettings().LongTimeFormat, value);
}

std::string DateTimeToStr(TDateTime value) {
  TTimeStamp ts;
  if (!TryDateTimeToTimeStamp(value, ts)) throw EConvertError("Invalid date value");
  // Midnight is tested on the rounded milliseconds, so a value within half a millisecond of
  // midnight also prints as a date alone.
  if (ts.Time == 0) return DateToStr(value);
  return DateToStr(value) + " " + TimeToStr(value);
}

TDateTime StrToDate(std::string_view text) {
  std::string_view s = Trim(text);
  size_t pos = 0;
  TDateTime d;
  // The whole trimmed text must be consumed; the error quotes the untrimmed input.
  if (!ParseDate(s, pos, d) || pos != s.size()) BadText(text, "date");
  return d;
}

TDateTime StrToTime(std::string_view text) {
  std::string_view s = Trim(text);
  size_t pos = 0;
  TDateTime t;
  if (!ParseTime(s, pos, t) || pos != s.size()) BadText(text, "time");
  return t;
}

TDateTime StrToDateTime(std::string_view text) {
  std::string_view s = Trim(text);
  size_t pos = 0;
  TDateTime d;
  if (ParseDate(s, pos, d)) {
    if (pos == s.size()) return d;
    // The time must be separated from the date by at least one blank or tab.
    if (!IsBlank(s[pos])) BadText(text, "date and time");
    while (pos < s.size() && IsBlank(s[pos])) ++pos;
    TDateTime t;
    if (!ParseTime(s, pos, t) || pos != s.size()) BadText(text, "date and time");
    // Combines as TimeStampToDateTime does, subtracting the time for a negative day.
    return d < 0 ? d - t : d + t;
  }
  // Any failure of the date parse restarts from the beginning as a time alone, which yields a
  // value on day 0.
  pos = 0;
  TDateTime t;
  if (!ParseTime(s, pos, t) || pos != s.size()) BadText(text, "date and time");
  return t;
}

}  // namespace vel
