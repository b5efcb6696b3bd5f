/*
 * Converts between numbers and text without using the process locale. Floats are written in their
 * shortest round-trip form with the settings' decimal separator, and integers are parsed with
 * std::from_chars under a range check. Each parser returns an empty optional on bad text, and the
 * StrTo... wrappers turn that into an EConvertError that quotes the original text.
 */
#include "engine/platform/NumberText.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "engine/platform/Exception.h"
#include "engine/platform/FormatSettings.h"

namespace vel {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Folds ASCII case by setting bit 0x20; here it is used only against INF and NAN.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  }
  return true;
}

template <typename T>
std::optional<T> ParseInteger(std::string_view text) {
  std::string_view s = text;
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  // from_chars accepts '-' but not '+', so a plus is stripped here, and "+-5" is rejected before
  // the parser could read it as -5.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  T value{};
  auto res = std::from_chars(s.data(), s.data() + s.size(), value, 10);
  // Trailing text and out-of-range values fail, so "42 " and, for int32, "2147483648" give no
  // value.
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string FloatToStr(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string raw(buf, res.ptr);
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '.') {
      out += FormatSettings().DecimalSeparator;
    } else if (c == 'e') {
      // "e+20" -> "E20", "e-05" -> "E-5"
      out += 'E';
      size_t j = i + 1;
      if (j < raw.size() && (raw[j] == '+' || raw[j] == '-')) {
        if (raw[j] == '-') out += '-';
        ++j;
      }
      while (j + 1 < raw.size() && raw[j] == '0') ++j;
      out.append(raw, j, std::string::npos);
      break;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<double> TryStrToFloat(std::string_view text) {
  std::string_view s = Trim(text);
  if (s.empty()) return std::nullopt;
  bool negative = false;
  std::string_view body = s;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (EqualsNoCase(body, "INF")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  // NaN is read only without a sign; "-NAN" and "+NAN" fall through and fail on the letters.
  if (EqualsNoCase(body, "NAN") && !negative && s.front() != '+') {
    return std::numeric_limits<double>::quiet_NaN();
  }
  // Only digits, one decimal separator and an exponent are accepted; the text
  // is rewritten with '.' for the parser.
  const char sep = FormatSettings().DecimalSeparator;
  std::string canon;
  canon.reserve(body.size());
  bool seen_digit = false;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c >= '0' && c <= '9') {
      seen_digit = true;
      canon += c;
    } else if (c == sep) {
      canon += '.';
    } else if (c == 'e' || c == 'E') {
      canon += 'e';
      // A '+' after the exponent letter is skipped, and a '-' is kept only right after it; any
      // other sign fails.
      if (i + 1 < body.size() && body[i + 1] == '+') ++i;
    } else if (c == '-' && !canon.empty() && canon.back() == 'e') {
      canon += c;
    } else {
      return std::nullopt;
    }
  }
  // seen_digit guarantees canon is not empty before front() is read; text such as "e5" is refused.
  if (!seen_digit || canon.front() == 'e') return std::nullopt;
  double value = 0;
  auto res =
      std::from_chars(canon.data(), canon.data() + canon.size(), value, std::chars_format::general);
  // A second separator or a bare trailing 'e' stops from_chars early and is refused. With ',' as
  // the separator, " -1,5E+3 " becomes "1.5e3" and returns -1500.
  if (res.ec != std::errc() || res.ptr != canon.data() + canon.size()) return std::nullopt;
  return negative ? -value : value;
}

double StrToFloat(std::string_view text) {
  auto v = TryStrToFloat(text);
  if (!v) throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
  return *v;
}

std::optional<int32_t> TryStrToInt(std::string_view text) { return ParseInteger<int32_t>(text); }

std::optional<int64_t> TryStrToInt64(std::string_view text) { return ParseInteger<int64_t>(text); }

int32_t StrToInt(std::string_view text) {
  auto v = TryStrToInt(text);
  if (!v) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return *v;
}

}  // namespace vel
