/*
 * Splits a TOSTRING/TODATE date format into tokens once, then formats or reads date-time values by
 * those tokens. The constructor scans the format from left to right. At each position it takes the
 * longest format word found in kWords; all other characters, and quoted sections, are gathered
 * into literal tokens. FormatValue decodes the value once and appends the text of each token.
 * ParseText walks the same tokens with a TDateTextReader, which moves one position forward through
 * the input, and then encodes the fields it read. MaxLength adds up the width of each word from
 * kWords and the length of each literal.
 */
#include "engine/sql/VlmDateFormat.h"

#include <algorithm>
#include <string_view>

#include "engine/platform/FormatSettings.h"
#include "engine/platform/NumberText.h"
#include "engine/values/VlmException.h"

namespace vel {
namespace {

// The order must match the rows of kWords, because a token's Kind indexes that table directly. The
// count, 28, equals kDateFormatLiteral, so the literal kind lies past every word.
enum TDateWord : uint8_t {
  dwYYYY,
  dwYY,
  dwYEAR,
  dwQ,
  dwMONTH,
  dwMON,
  dwMM,
  dwM,
  dwRM,
  dwDDD,
  dwDD,
  dwDAY,
  dwDY,
  dwDW,
  dwD,
  dwHH12,
  dwHH24,
  dwHH,
  dwH12,
  dwH24,
  dwH,
  dwNN,
  dwN,
  dwSS,
  dwS,
  dwZZZ,
  dwZ,
  dwAMPM,
};

struct TDateWordInfo {
  const char* word;
  int32_t max_length;  // what MaxLength counts for the word
};

// Indexed by TDateWord (the token's Kind).
constexpr TDateWordInfo kWords[] = {
    {"YYYY", 4}, {"YY", 2},   {"YEAR", 4}, {"Q", 1},  {"MONTH", 9}, {"MON", 3}, {"MM", 2},
    {"M", 2},    {"RM", 4},   {"DDD", 3},  {"DD", 2}, {"DAY", 12},  {"DY", 3},  {"DW", 2},
    {"D", 2},    {"HH12", 2}, {"HH24", 2}, {"HH", 2}, {"H12", 2},   {"H24", 2}, {"H", 2},
    {"NN", 2},   {"N", 2},    {"SS", 2},   {"S", 2},  {"ZZZ", 3},   {"Z", 3},   {"AMPM", 2}};
// Keeps the table and the enum the same length, so kWords[t.Kind] is in range for every word
// token.
static_assert(std::size(kWords) == kDateFormatLiteral);

// The length of the longest word ("MONTH").
constexpr size_t MaxTokenLength() {
  size_t n = 0;
  for (const TDateWordInfo& w : kWords) n = std::max(n, std::string_view(w.word).size());
  return n;
}
// The constructor tries lengths from this value downwards, so it bounds the longest-match search.
static_assert(MaxTokenLength() == 5);

// Indexed by month - 1.
constexpr const char* kRomanMonths[] = {"I",   "II",   "III", "IV", "V",  "VI",
                                        "VII", "VIII", "IX",  "X",  "XI", "XII"};

// ASCII only: bytes outside a-z, including those of multibyte characters, are left unchanged.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The word whose upper-case form `text` is, or -1.
int WordOf(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(), UpperAscii);
  // A linear scan of 28 words, run for each candidate length at each position of the format, and
  // only while the format is split.
  for (size_t i = 0; i < std::size(kWords); ++i) {
    if (upper == kWords[i].word) return static_cast<int>(i);
  }
  return -1;
}

// Pads with leading zeros up to `width` and never cuts digits off. For example, (7, 2) gives "07",
// and (12345, 4) gives "12345".
std::string Digits(int value, int width) {
  std::string s = std::to_string(value);
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
  return s;
}

// Reads the text of one token at `pos`; a read past the end gives "".
class TDateTextReader {
 public:
  // Holds a reference to the text, so the text must outlive the reader.
  explicit TDateTextReader(const std::string& text) : text_(text) {}

  // Exactly n characters (fewer at the end), as an integer.
  int32_t Fixed(size_t n) { return StrToInt(Take(n)); }

  // The character at the position, then up to n - 1 further decimal digits.
  int32_t DigitField(size_t n) {
    // The first character is taken whatever it is; only the characters after it must be digits.
    // With n = 2, "7/12" reads "7" and "12:30" reads "12".
    size_t len = pos_ < text_.size() ? 1 : 0;
    while (len > 0 && len < n && pos_ + len < text_.size() && IsDigit(text_[pos_ + len])) ++len;
    return StrToInt(Take(len));
  }

  // The character at the position, then up to three of "I", "V", "X".
  int32_t RomanMonth() {
    // As in DigitField, the first character is taken whatever it is, so the field holds at most
    // four characters.
    size_t len = pos_ < text_.size() ? 1 : 0;
    while (len > 0 && len < 4 && pos_ + len < text_.size()) {
      char c = UpperAscii(text_[pos_ + len]);
      if (c != 'I' && c != 'V' && c != 'X') break;
      ++len;
    }
    std::string roman = Take(len);
    std::transform(roman.begin(), roman.end(), roman.begin(), UpperAscii);
    const int32_t n = static_cast<int32_t>(roman.size());
    if (n == 4) return 8;
    if (roman == "IV") return 4;
    if (roman == "IX") return 9;
    if (roman.empty() || roman[0] == 'I') return n;
    if (roman[0] == 'V') return 4 + n;
    return 9 + n;
  }

  std::string Take(size_t n) {
    // At or past the end the result is "" and the position does not move. substr stops at the end
    // of the text, so the position only moves by what was actually read.
    if (pos_ >= text_.size()) return "";
    std::string out = text_.substr(pos_, n);
    pos_ += out.size();
    return out;
  }

  // Skip can move the position past the end; every later read then gives "".
  void Skip(size_t n) { pos_ += n; }

 private:
  const std::string& text_;
  size_t pos_ = 0;
};

}  // namespace

// A quote character always closes its section; nothing inside a section escapes it. Letters
// outside quotes are matched even inside ordinary words: in "Today" the "day" is read as DAY, so
// literal words have to be quoted.
TDateFormater::TDateFormater(const std::string& format) {
  size_t pending = 0;  // start of the pending literal text
  char quote = 0;      // the quote of the open section, 0 outside
  // Emits the literal text from `pending` to `end`. even_empty is set only when a quoted section
  // closes, so '' still yields an empty literal token (0 in MaxLength, 0 characters skipped by
  // ParseText).
  auto flush = [&](size_t end, bool even_empty) {
    if (end > pending || even_empty) {
      tokens_.push_back({kDateFormatLiteral, format.substr(pending, end - pending)});
    }
  };
  size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (quote != 0) {
      if (c == quote) {
        flush(i, true);
        quote = 0;
        pending = i + 1;
      }
      ++i;
      continue;
    }
    // Either quote opens a section, and only the same character closes it. A section left open
    // runs to the end and is flushed as a literal after the loop.
    if (c == '\'' || c == '"') {
      flush(i, false);
      quote = c;
      pending = ++i;
      continue;
    }
    int word = -1;
    // Tries the longest candidate first, at most 5 characters. "HH24" is therefore one word rather
    // than HH followed by the literal "24", and "MONTH" wins over "MON".
    size_t len = std::min(MaxTokenLength(), format.size() - i);
    for (; len > 0; --len) {
      word = WordOf(std::string_view(format).substr(i, len));
      if (word >= 0) break;
    }
    // A character that starts no word stays in the pending literal text.
    if (word < 0) {
      ++i;
      continue;
    }
    flush(i, false);
    // Text keeps the case as written. ParseText uses its length to skip name tokens.
    tokens_.push_back({static_cast<uint8_t>(word), format.substr(i, len)});
    i += len;
    pending = i;
  }
  flush(format.size(), false);
}

std::string TDateFormater::FormatValue(TDateTime value) const {
  int year, month, day, hour, min, sec, msec;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, min, sec, msec);
  const int week_day = DayOfTheWeek(value);  // 1 = Monday
  // The day of the year is the distance between day numbers plus 1: February 1 gives 32.
  const int day_of_year = DateToDayNumber(year, month, day) - DateToDayNumber(year, 1, 1) + 1;
  const TFormatSettings& fs = FormatSettings();
  std::string out;
  for (const TDateFormatToken& t : tokens_) {
    switch (t.Kind) {
      case dwYYYY:
      case dwYEAR:
        out += Digits(year, 4);
        break;
      case dwYY:
        // YY keeps only the last two digits of the year, so 2024 gives "24".
        out += Digits(year % 100, 2);
        break;
      case dwQ:
        // Quarter from month: May (5) gives (4 / 3) + 1 = 2.
        out += std::to_string((month - 1) / 3 + 1);
        break;
      case dwMONTH:
        out += fs.LongMonthNames[month - 1];
        break;
      case dwMON:
        out += fs.ShortMonthNames[month - 1];
        break;
      case dwMM:
        out += Digits(month, 2);
        break;
      case dwM:
        out += std::to_string(month);
        break;
      case dwRM:
        out += kRomanMonths[month - 1];
        break;
      case dwDDD:
        out += std::to_string(day_of_year);
        break;
      case dwDD:
        out += Digits(day, 2);
        break;
      case dwDAY:
        // week_day runs from 1 (Monday) to 7 (Sunday). % 7 leaves Monday to Saturday as 1..6 and
        // maps Sunday to 0, which is the first entry of the name tables.
        out += fs.LongDayNames[week_day % 7];  // names are Sunday first
        break;
      case dwDY:
        out += fs.ShortDayNames[week_day % 7];
        break;
      case dwDW:
        out += std::to_string(week_day);
        break;
      case dwD:
        out += std::to_string(day);
        break;
      case dwHH12:
      case dwHH:
        // The hour modulo 12: 13 gives "01", and both midnight and noon give "00". ParseText reads
        // "00 PM" back as hour 12.
        out += Digits(hour % 12, 2);
        break;
      case dwHH24:
        out += Digits(hour, 2);
        break;
      case dwH12:
      case dwH:
        out += std::to_string(hour % 12);
        break;
      case dwH24:
        out += std::to_string(hour);
        break;
      case dwNN:
        out += Digits(min, 2);
        break;
      case dwN:
        out += std::to_string(min);
        break;
      case dwSS:
        out += Digits(sec, 2);
        break;
      case dwS:
        out += std::to_string(sec);
        break;
      case dwZZZ:
        out += Digits(msec, 3);
        break;
      case dwZ:
        out += std::to_string(msec);
        break;
      case dwAMPM:
        // Hours 12 to 23 are PM.
        out += hour > 11 ? "PM" : "AM";
        break;
      default:
        // The default case covers literal tokens, whose text is copied as it is.
        out += t.Text;
        break;
    }
  }
  return out;
}

TDateTime TDateFormater::ParseText(const std::string& text) const {
  // Every field starts at 0; a field the format does not read keeps that value.
  int32_t year = 0, month = 0, day = 0, hour = 0, min = 0, sec = 0, msec = 0;
  TDateTextReader reader(text);
  for (const TDateFormatToken& t : tokens_) {
    switch (t.Kind) {
      case dwYYYY:
      case dwYEAR:
        year = reader.Fixed(4);
        break;
      case dwYY: {
        const int32_t y = reader.Fixed(2);
        // Two-digit years pivot at 30: "29" gives 2029 and "30" gives 1930.
        year = y < 30 ? 2000 + y : 1900 + y;
        break;
      }
      case dwQ:
        // A quarter sets the first month of that quarter: "2" gives April (4).
        month = 3 * reader.Fixed(1) - 2;
        break;
      case dwMM:
      case dwM:
        // M and MM both accept one or two digits, so "3/" and "03" both read as March.
        month = reader.DigitField(2);
        break;
      case dwRM:
        month = reader.RomanMonth();
        break;
      case dwDD:
      case dwD:
        day = reader.DigitField(2);
        break;
      case dwHH12:
      case dwHH24:
      case dwHH:
      case dwH12:
      case dwH24:
      case dwH:
        hour = reader.DigitField(2);
        break;
      case dwNN:
      case dwN:
        min = reader.DigitField(2);
        break;
      case dwSS:
      case dwS:
        sec = reader.DigitField(2);
        break;
      case dwZZZ:
      case dwZ:
        // ZZZ and Z read up to three digits.
        msec = reader.DigitField(3);
        break;
      case dwAMPM: {
        // Exactly two characters are read, in any case. The correction applies to the hour read so
        // far, so the format must put its hour word before AMPM.
        const std::string word = reader.Take(2);
        std::string upper = word;
        std::transform(upper.begin(), upper.end(), upper.begin(), UpperAscii);
        // On a 12-hour clock 12 AM is midnight and 12 PM noon.
        if (upper == "PM") {
          if (hour != 12) hour += 12;
        } else if (upper == "AM") {
          if (hour == 12) hour = 0;
        } else {
          throw VlmException(2146, "", {word});
        }
        break;
      }
      default:  // names, day of year, day of week and literals are skipped
        // The skip is the token's written length, not the length of the matching input. MONTH
        // skips 5 characters and DAY skips 3, whatever name the text holds.
        reader.Skip(t.Text.size());
        break;
    }
  }
  TDateTime date = 0;
  // A date is encoded only when year, month and day are all nonzero. A format that reads only
  // YYYY, for example, keeps date 0.
  if (year != 0 && month != 0 && day != 0) date = EncodeDate(year, month, day);
  const TDateTime time = EncodeTime(hour, min, sec, msec);
  // Before 1899-12-30 the fraction still counts forward from midnight.
  return date < 0 ? date - time : date + time;
}

int32_t TDateFormater::MaxLength() const {
  int32_t total = 0;
  for (const TDateFormatToken& t : tokens_) {
    // Words count their width from the table and literals count their text. "DD-MON-YYYY" gives 2
    // + 1 + 3 + 1 + 4 = 11.
    total += t.Kind < kDateFormatLiteral ? kWords[t.Kind].max_length
                                         : static_cast<int32_t>(t.Text.size());
  }
  return total;
}

}  // namespace vel
