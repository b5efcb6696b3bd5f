#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/platform/DateTime.h"

namespace vel {

// One piece of a date format: a format word (Kind 0..27, the index of the word
// in the word table of VlmDateFormat.cpp) or literal text (Kind 28).
struct TDateFormatToken {
  uint8_t Kind = 0;
  // The word exactly as written in the format, or the literal text.
  std::string Text;
};

inline constexpr uint8_t kDateFormatLiteral = 28;

// Converts between date-time values and text by the format of the SQL
// functions TOSTRING and TODATE: case-insensitive words (YYYY, MM, DD, HH24,
// ...) found by longest match, literal text between them, and 'quoted' or
// "quoted" literal sections. The format is split once; the formatter then
// serves every row. Month and day names come from FormatSettings(), never
// from the process locale.
class TDateFormater {
 public:
  explicit TDateFormater(const std::string& format);

  // The tokens, in format order; never changed after construction.
  const std::vector<TDateFormatToken>& Tokens() const { return tokens_; }

  // Each token's text for `value`, concatenated. Raises EConvertError for a
  // value outside the calendar.
  std::string FormatValue(TDateTime value) const;

  // Reads `text` as the tokens describe. Literal tokens are skipped by their
  // length, not compared, and text left over is ignored. When no year, month
  // or day is read the date is 1899-12-30. "12 AM" is hour 0 and "12 PM" hour
  // 12. Raises VlmException 2146 for an AM/PM word that is neither, and
  // EConvertError for a field that is not an integer or a date or time that
  // does not exist.
  TDateTime ParseText(const std::string& text) const;

  // The longest text FormatValue can give (with the default names): the
  // declared size of TOSTRING's result.
  int32_t MaxLength() const;

 private:
  std::vector<TDateFormatToken> tokens_;
};

}  // namespace vel
