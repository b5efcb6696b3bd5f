/*
 * Turns each bound statement parameter into the text that stands for it in the statement at
 * execution time. ReadValue copies the caller's buffer, chosen by the C type, into a TParamValue;
 * ParamLiteral then picks a literal maker by the SQL type. The makers are TextOf with Quoted for
 * character columns, NumberLiteral, BitLiteral, DateTimeLiteral and BinaryLiteral. Binary data is
 * not written inline but added as a BLOB to the caller's TParams and named by a ":" marker. Every
 * failure is an EOdbcError whose message begins with Prefix.
 */
#include "odbc/OdbcParameter.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/platform/DateTime.h"
#include "engine/platform/Params.h"
#include "engine/platform/TextConvert.h"
#include "odbc/OdbcError.h"
#include "odbc/OdbcTypes.h"

namespace vel {
namespace {

// A parameter's value as read from the caller's buffer, before it becomes
// a literal.
struct TParamValue {
  // Kind says which field holds the value: i for Signed, u for Unsigned, d for Double, bytes for
  // Text and Bytes, and the date and time fields for Date, Time and Timestamp. Null uses none of
  // them.
  enum class Kind : uint8_t { Null, Signed, Unsigned, Double, Text, Bytes, Date, Time, Timestamp };
  Kind kind = Kind::Null;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  std::string bytes;  // Text: UTF-8; Bytes: raw
  // Date keeps only year, month and day, and Time keeps only hour, minute and second; Timestamp
  // uses them all plus fraction.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t fraction = 0;  // nanoseconds
};

using Kind = TParamValue::Kind;

// For example, Prefix(3) gives "Parameter 3: ", so every error names the parameter it concerns.
std::string Prefix(int32_t number) { return "Parameter " + std::to_string(number) + ": "; }

// The value is copied byte by byte with memcpy rather than read through a cast pointer, so a
// caller's buffer or indicator at any alignment reads correctly.
template <class T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The bytes of a text or binary value: the indicator's length, or up to the
// terminating NUL (never past a positive buffer length).
std::string ReadBytes(const TVelParamBinding& b, int32_t number) {
  const auto* p = static_cast<const char*>(b.Value);
  // With no indicator, or one set to SQL_NTS, the text is NUL-terminated in the caller's buffer.
  if (b.Indicator == nullptr || Load<SQLLEN>(b.Indicator) == SQL_NTS) {
    // A zero or negative BufferLength sets no bound, so the scan then relies on the NUL alone.
    const size_t limit = b.BufferLength > 0 ? static_cast<size_t>(b.BufferLength) : SIZE_MAX;
    size_t n = 0;
    while (n < limit && p[n] != '\0') ++n;
    return std::string(p, n);
  }
  // SQL_NULL_DATA and data-at-execution lengths were already handled by ReadValue, so any other
  // negative length is refused here.
  if (Load<SQLLEN>(b.Indicator) < 0) {
    throw EOdbcError("S1090", Prefix(number) + "invalid string or buffer length " +
                                  std::to_string(Load<SQLLEN>(b.Indicator)));
  }
  // An explicit length is taken as given, so embedded NULs are kept; binary data depends on this.
  return std::string(p, static_cast<size_t>(Load<SQLLEN>(b.Indicator)));
}

// UTF-16 text: the indicator's length in bytes, or up to a NUL unit.
std::string ReadWide(const TVelParamBinding& b, int32_t number) {
  // Bytes are read singly, so a UTF-16 buffer at an odd address still reads correctly.
  const auto* p = static_cast<const unsigned char*>(b.Value);
  size_t units = 0;
  if (b.Indicator == nullptr || Load<SQLLEN>(b.Indicator) == SQL_NTS) {
    // BufferLength counts bytes, so the bound is half of it in units; for example, 10 bytes allow
    // at most 5 units.
    const size_t limit = b.BufferLength > 0 ? static_cast<size_t>(b.BufferLength) / 2 : SIZE_MAX;
    while (units < limit && (p[2 * units] != 0 || p[2 * units + 1] != 0)) ++units;
  } else {
    // A length in bytes must cover whole 16-bit units: 6 gives 3 units, while 7 is refused.
    if (Load<SQLLEN>(b.Indicator) < 0 || Load<SQLLEN>(b.Indicator) % 2 != 0) {
      throw EOdbcError("S1090", Prefix(number) + "invalid length " +
                                    std::to_string(Load<SQLLEN>(b.Indicator)) + " of a wide text");
    }
    units = static_cast<size_t>(Load<SQLLEN>(b.Indicator)) / 2;
  }
  // The units are copied into a u16string in their stored byte order before being converted to
  // UTF-8.
  std::u16string text(units, u'\0');
  std::memcpy(text.data(), p, units * 2);
  return Utf16ToUtf8(text);
}

// The indicator is checked before the value buffer. This lets a NULL be bound with no buffer at
// all.
TParamValue ReadValue(const TVelParamBinding& b, int32_t number) {
  TParamValue v;
  if (b.Indicator != nullptr) {
    const SQLLEN ind = Load<SQLLEN>(b.Indicator);
    if (ind == SQL_NULL_DATA) return v;
    // The check catches SQL_DATA_AT_EXEC and every length made by SQL_LEN_DATA_AT_EXEC, since
    // those all lie at or below the offset.
    if (ind == SQL_DATA_AT_EXEC || ind <= SQL_LEN_DATA_AT_EXEC_OFFSET) {
      throw EOdbcError("S1C00", Prefix(number) + "data at execution is not supported");
    }
  }
  // A null buffer is refused only here, after SQL_NULL_DATA has had its chance.
  if (b.Value == nullptr) {
    throw EOdbcError("S1009", Prefix(number) +
                                  "invalid use of null pointer: no value buffer and no "
                                  "SQL_NULL_DATA indicator");
  }
  SQLSMALLINT c_type = b.CType;
  // For SQL_C_DEFAULT, the C type is the one DefaultCType gives for the SQL type, and all reading
  // below follows that type.
  if (c_type == SQL_C_DEFAULT) c_type = DefaultCType(b.SqlType, false);
  const void* p = b.Value;
  switch (c_type) {
    case SQL_C_CHAR:
      v.kind = Kind::Text;
      v.bytes = ReadBytes(b, number);
      return v;
    case SQL_C_WCHAR:
      v.kind = Kind::Text;
      v.bytes = ReadWide(b, number);
      return v;
    case SQL_C_BINARY:
      v.kind = Kind::Bytes;
      v.bytes = ReadBytes(b, number);
      return v;
    case SQL_C_BIT:
      v.kind = Kind::Signed;
      v.i = Load<uint8_t>(p) != 0 ? 1 : 0;
      return v;
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
      v.kind = Kind::Signed;
      v.i = Load<int8_t>(p);
      return v;
    // Unsigned types narrower than 64 bits fit in int64_t, so they are stored as Signed; only
    // SQL_C_UBIGINT needs Unsigned.
    case SQL_C_UTINYINT:
      v.kind = Kind::Signed;
      v.i = Load<uint8_t>(p);
      return v;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
      v.kind = Kind::Signed;
      v.i = Load<int16_t>(p);
      return v;
    case SQL_C_USHORT:
      v.kind = Kind::Signed;
      v.i = Load<uint16_t>(p);
      return v;
    case SQL_C_LONG:
    case SQL_C_SLONG:
      v.kind = Kind::Signed;
      v.i = Load<int32_t>(p);
      return v;
    case SQL_C_ULONG:
      v.kind = Kind::Signed;
      v.i = Load<uint32_t>(p);
      return v;
    case SQL_C_SBIGINT:
      v.kind = Kind::Signed;
      v.i = Load<int64_t>(p);
      return v;
    case SQL_C_UBIGINT:
      v.kind = Kind::Unsigned;
      v.u = Load<uint64_t>(p);
      return v;
    case SQL_C_FLOAT:
      v.kind = Kind::Double;
      v.d = Load<float>(p);
      return v;
    case SQL_C_DOUBLE:
      v.kind = Kind::Double;
      v.d = Load<double>(p);
      return v;
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE: {
      const auto s = Load<DATE_STRUCT>(p);
      v.kind = Kind::Date;
      v.year = s.year;
      v.month = s.month;
      v.day = s.day;
      return v;
    }
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME: {
      const auto s = Load<TIME_STRUCT>(p);
      v.kind = Kind::Time;
      v.hour = s.hour;
      v.minute = s.minute;
      v.second = s.second;
      return v;
    }
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: {
      const auto s = Load<TIMESTAMP_STRUCT>(p);
      v.kind = Kind::Timestamp;
      v.year = s.year;
      v.month = s.month;
      v.day = s.day;
      v.hour = s.hour;
      v.minute = s.minute;
      v.second = s.second;
      v.fraction = s.fraction;
      return v;
    }
    // The message shows b.CType as bound, even when SQL_C_DEFAULT was resolved to something else.
    default:
      throw EOdbcError("S1003",
                       Prefix(number) + "program type out of range: " + std::to_string(b.CType));
  }
}

// Each quote is doubled: it's becomes 'it''s'.
std::string Quoted(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

// A number's literal. A negative one starts with a space, so that it never
// forms "--" (a comment) with a minus sign written before the marker.
std::string SignedLiteral(int64_t v) {
  // The lexer reads the digits as a positive number: the smallest value
  // has no literal of its own.
  if (v == std::numeric_limits<int64_t>::min()) return " (-9223372036854775807-1)";
  // For example, -5 becomes " -5", so a minus written just before the marker gives "- -5" and not
  // "--5".
  return v < 0 ? " " + std::to_string(v) : std::to_string(v);
}

// 17 significant digits and "." whatever the locale: the value reads back
// exactly.
std::string DoubleText(double v, int32_t number) {
  if (!std::isfinite(v)) {
    throw EOdbcError("22003", Prefix(number) + "numeric value out of range (" +
                                  (std::isnan(v) ? "NaN" : "infinity") + ")");
  }
  char buf[64];
  // The "general" format with 17 significant digits writes 0.1 as 0.10000000000000001, which
  // parses back to the same double.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
  return std::string(buf, r.ptr);
}

std::string DoubleLiteral(double v, int32_t number) {
  const std::string text = DoubleText(v, number);
  // The leading space has the same purpose as in SignedLiteral.
  return text[0] == '-' ? " " + text : text;
}

// Digits2(7) gives "07", while Digits(7, 4) gives "0007".
std::string Digits2(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

std::string Digits(int v, size_t width) {
  std::string s = std::to_string(v);
  while (s.size() < width) s.insert(s.begin(), '0');
  return s;
}

void CheckDate(const TParamValue& v, int32_t number) {
  TDateTime unused;
  // Years before 1 are refused here, before TryEncodeDate is asked about the date.
  if (v.year < 1 || !TryEncodeDate(v.year, v.month, v.day, unused)) {
    throw EOdbcError("22008", Prefix(number) + "the date " + std::to_string(v.year) + "-" +
                                  std::to_string(v.month) + "-" + std::to_string(v.day) +
                                  " does not exist");
  }
}

void CheckTime(const TParamValue& v, int32_t number) {
  // Only upper bounds are checked; the fields come from unsigned members of the ODBC structs. The
  // fraction may not exceed 999999999 nanoseconds.
  if (v.hour > 23 || v.minute > 59 || v.second > 59 || v.fraction > 999999999) {
    throw EOdbcError("22008", Prefix(number) + "the time " + std::to_string(v.hour) + ":" +
                                  std::to_string(v.minute) + ":" + std::to_string(v.second) +
                                  " does not exist");
  }
}

std::string DateText(const TParamValue& v) {
  return Digits(v.year, 4) + "-" + Digits2(v.month) + "-" + Digits2(v.day);
}

std::string TimeText(const TParamValue& v) {
  return Digits2(v.hour) + ":" + Digits2(v.minute) + ":" + Digits2(v.second);
}

// Milliseconds are what the engine keeps of the fraction.
std::string MillisecondText(const TParamValue& v) { return Digits(v.fraction / 1000000, 3); }

// The text of a value for a character column.
std::string TextOf(const TParamValue& v, int32_t number) {
  switch (v.kind) {
    case Kind::Signed:
      return std::to_string(v.i);
    case Kind::Unsigned:
      return std::to_string(v.u);
    case Kind::Double: {
      // The shortest text that reads back to the value.
      if (!std::isfinite(v.d)) DoubleText(v.d, number);
      char buf[64];
      // Without a precision, to_chars writes the shortest text that reads back to the value, for
      // example "0.1" and not the 17-digit form.
      const auto r = std::to_chars(buf, buf + sizeof buf, v.d);
      return std::string(buf, r.ptr);
    }
    case Kind::Date:
      CheckDate(v, number);
      return DateText(v);
    case Kind::Time:
      CheckTime(v, number);
      return TimeText(v);
    case Kind::Timestamp: {
      CheckDate(v, number);
      CheckTime(v, number);
      std::string s = DateText(v) + " " + TimeText(v);
      // A fraction under one millisecond is dropped altogether: 500000 ns adds nothing, while
      // 123456789 ns adds ".123".
      if (v.fraction / 1000000 != 0) s += "." + MillisecondText(v);
      return s;
    }
    default:  // Text, Bytes: as they are
      return v.bytes;
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A numeric literal: optional sign, digits with an optional decimal point,
// optional exponent; blanks around it are dropped. Empty when the text is
// not one.
std::string NumericText(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const size_t e = text.find_last_not_of(" \t\r\n") + 1;
  const std::string s = text.substr(b, e - b);
  size_t i = 0;
  // An all-blank text returned earlier, so s has at least one character here.
  const bool negative = s[0] == '-';
  if (s[0] == '+' || s[0] == '-') ++i;
  const size_t digits_start = i;
  size_t digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  }
  // At least one digit is needed before or after the point: "." and "-" are refused, while "5."
  // and ".5" are accepted.
  if (digits == 0) return {};
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exponent_digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++exponent_digits;
    // An "e" with no digits after it is refused: "1e" and "1e+" give an empty result.
    if (exponent_digits == 0) return {};
  }
  // Anything left over makes the whole text invalid, so "12abc" gives an empty result instead of
  // "12".
  if (i != s.size()) return {};
  // A leading "+" is dropped; a "-" gets a space before it (SignedLiteral).
  return negative ? " " + s : s.substr(digits_start);
}

// NumberLiteral checks these types to decide whether a whole double can be written as an integer.
bool IsIntegerSqlType(SQLSMALLINT t) {
  return t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_TINYINT || t == SQL_BIGINT;
}

[[noreturn]] void Restricted(const TVelParamBinding& b, int32_t number) {
  throw EOdbcError("07006", Prefix(number) + "restricted data type attribute violation: C type " +
                                std::to_string(b.CType) + " does not convert to SQL type " +
                                std::to_string(b.SqlType));
}

[[noreturn]] void NotOfType(const std::string& text, const char* what, int32_t number) {
  throw EOdbcError("22018", Prefix(number) + "invalid character value for cast specification: '" +
                                text + "' is not " + what);
}

std::string NumberLiteral(const TVelParamBinding& b, const TParamValue& v, int32_t number) {
  switch (v.kind) {
    case Kind::Signed:
      return SignedLiteral(v.i);
    case Kind::Unsigned:
      return std::to_string(v.u);
    case Kind::Double:
      // A whole double bound to an integer column is written without a fraction, so 3.0 becomes
      // "3" and -2.0 becomes " -2". The 9.2e18 bound keeps the cast inside int64_t, whose limit is
      // about 9.22e18.
      if (IsIntegerSqlType(b.SqlType) && std::isfinite(v.d) && std::trunc(v.d) == v.d &&
          std::fabs(v.d) < 9.2e18) {
        return SignedLiteral(static_cast<int64_t>(v.d));
      }
      return DoubleLiteral(v.d, number);
    case Kind::Text: {
      std::string s = NumericText(v.bytes);
      // Text is not quoted here: NumericText gives "  +12.5e3 " as 12.5e3, and text that is not a
      // number fails with 22018.
      if (s.empty()) NotOfType(v.bytes, "a number", number);
      return s;
    }
    default:
      Restricted(b, number);
  }
}

std::string BitLiteral(const TVelParamBinding& b, const TParamValue& v, int32_t number) {
  bool on = false;
  switch (v.kind) {
    case Kind::Signed:
      on = v.i != 0;
      break;
    case Kind::Unsigned:
      on = v.u != 0;
      break;
    case Kind::Double:
      DoubleText(v.d, number);  // NaN and infinity are refused
      on = v.d != 0;
      break;
    case Kind::Text: {
      const std::string s = NumericText(v.bytes);
      std::string lower;
      // Only ASCII letters are lowered, and the whole untrimmed text is compared, so "TRUE" and
      // "False" match but " true" does not.
      for (char c : v.bytes) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      if (lower == "true") {
        on = true;
      } else if (lower == "false") {
        on = false;
      } else if (!s.empty()) {
        // Any other text must be a number: "0.0" gives FALSE, and " 2 " gives TRUE.
        on = std::strtod(s.c_str(), nullptr) != 0;
      } else {
        NotOfType(v.bytes, "a bit value", number);
      }
      break;
    }
    default:
      Restricted(b, number);
  }
  return on ? "TRUE" : "FALSE";
}

// Dates and times go through TODATE with an explicit format, so that no
// date setting of the engine is involved.
std::string DateTimeLiteral(const TVelParamBinding& b, const TParamValue& v, int32_t number) {
  // Text goes through quoted as given, without TODATE, and is not checked as a date.
  if (v.kind == Kind::Text) return Quoted(v.bytes);
  const SQLSMALLINT t = b.SqlType;
  const bool want_date = t == SQL_DATE || t == SQL_TYPE_DATE;
  const bool want_time = t == SQL_TIME || t == SQL_TYPE_TIME;
  TParamValue x = v;
  switch (v.kind) {
    case Kind::Date:
      if (want_time) Restricted(b, number);
      // A date bound to a timestamp column becomes midnight of that day.
      x.hour = x.minute = x.second = 0;
      x.fraction = 0;
      break;
    case Kind::Time:
      if (want_date) Restricted(b, number);
      // A TIME_STRUCT has no fraction, so it is cleared to keep the copied value's fraction out of
      // the checks.
      x.fraction = 0;
      break;
    case Kind::Timestamp:
      break;
    default:
      Restricted(b, number);
  }
  if (want_date) {
    CheckDate(x, number);
    return "TODATE('" + DateText(x) + "','YYYY-MM-DD')";
  }
  // A Time value always takes this branch, even for a timestamp column. For example, 9:5:7 gives
  // TODATE('09:05:07','HH24:NN:SS').
  if (want_time || v.kind == Kind::Time) {
    CheckTime(x, number);
    return "TODATE('" + TimeText(x) + "','HH24:NN:SS')";
  }
  // Only timestamp columns reach this point. They always get three millisecond digits, for example
  // ".000".
  CheckDate(x, number);
  CheckTime(x, number);
  return "TODATE('" + DateText(x) + " " + TimeText(x) + "." + MillisecondText(x) +
         "','YYYY-MM-DD HH24:NN:SS.ZZZ')";
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string BinaryLiteral(const TVelParamBinding& b, const TParamValue& v, int32_t number,
                          TParams& blobs) {
  std::string bytes;
  if (v.kind == Kind::Bytes) {
    bytes = v.bytes;
  } else if (v.kind == Kind::Text) {
    // Text for a binary column is hexadecimal, two digits a byte.
    if (v.bytes.size() % 2 != 0) NotOfType(v.bytes, "hexadecimal digits", number);
    // The loop starts only once the length is known to be even, so bytes[i + 1] always exists.
    // "0aFF" gives two bytes, 10 and 255.
    for (size_t i = 0; i < v.bytes.size(); i += 2) {
      const int hi = HexDigit(v.bytes[i]), lo = HexDigit(v.bytes[i + 1]);
      if (hi < 0 || lo < 0) NotOfType(v.bytes, "hexadecimal digits", number);
      bytes += static_cast<char>(hi * 16 + lo);
    }
  } else {
    Restricted(b, number);
  }
  // For parameter 3, the BLOB is named odbc_param_3 and the text returned is ":odbc_param_3".
  const std::string name = BlobParamName(number);
  blobs.CreateParam(TFieldType::ftBlob, name).SetAsBlob(bytes);
  return ":" + name;
}

}  // namespace

// BinaryLiteral uses this name, so callers can find the BLOB that parameter `number` added.
std::string BlobParamName(int32_t number) { return "odbc_param_" + std::to_string(number); }

void CheckParamBinding(const TVelParamBinding& b) {
  switch (b.ParamType) {
    case SQL_PARAM_INPUT:
    case SQL_PARAM_INPUT_OUTPUT:  // what SQLSetParam binds; nothing is ever written back
      break;
    case SQL_PARAM_OUTPUT:
      throw EOdbcError("S1C00", "Output parameters are not supported");
    default:
      throw EOdbcError("S1105", "Invalid parameter type " + std::to_string(b.ParamType));
  }
  // Only the C type's class is checked here. A C type that does not suit the SQL type is found
  // later, when ParamLiteral raises 07006.
  if (CTypeClass(b.CType) == TVelCTypeClass::ccUnknown) {
    throw EOdbcError("S1003", "Program type out of range: " + std::to_string(b.CType));
  }
  if (!IsKnownSqlType(b.SqlType)) {
    throw EOdbcError("S1004", "SQL data type out of range: " + std::to_string(b.SqlType));
  }
}

// The value is read at the moment of the call, so the caller's buffer must hold the parameter's
// data by then.
std::string ParamLiteral(const TVelParamBinding& b, int32_t number, TParams& blobs) {
  const TParamValue v = ReadValue(b, number);
  // NULL is returned before the SQL type is looked at, so a NULL suits any column type.
  if (v.kind == Kind::Null) return "NULL";
  switch (b.SqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return Quoted(TextOf(v, number));
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return NumberLiteral(b, v, number);
    case SQL_BIT:
      return BitLiteral(b, v, number);
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
      return DateTimeLiteral(b, v, number);
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return BinaryLiteral(b, v, number, blobs);
    default:
      throw EOdbcError("S1004",
                       Prefix(number) + "SQL data type out of range: " + std::to_string(b.SqlType));
  }
}

}  // namespace vel
