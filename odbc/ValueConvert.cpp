/*
 * Converts a field's value into the C types ODBC applications bind. Each field type is first
 * grouped into a kind. WriteFixedValue turns a field into a fixed C type by way of a number or of
 * date-time parts. VariableValue wraps a field's character, wide or binary form in a value source,
 * and WritePiece and WriteBytesPiece copy a slice of such bytes into the caller's buffer with
 * terminator, length cap and truncation flag. WriteStoredDateTime and StoredDateTimeText read
 * date-time values from a record image instead of the field object; failures raise EOdbcError with
 * the ODBC state of the case.
 */
#include "odbc/ValueConvert.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "engine/platform/Bytes.h"
#include "engine/platform/DataSet.h"
#include "engine/platform/DateTime.h"
#include "engine/platform/Exception.h"
#include "engine/platform/Field.h"
#include "engine/platform/NumberText.h"
#include "engine/platform/TextConvert.h"
#include "odbc/OdbcError.h"
#include "odbc/OdbcTypes.h"

namespace vel {
namespace {

using F = TFieldType;

// Groups field types by how their values are read; the conversions switch on the kind, not on the
// field type.
enum class TKind : uint8_t {
  Text,
  Wide,
  Memo,
  Integer,
  Boolean,
  Float,
  Date,
  Time,
  DateTime,
  Bytes,
  Blob,
  Other
};

TKind KindOf(TFieldType t) {
  switch (t) {
    case F::ftString:
    case F::ftFixedChar:
      return TKind::Text;
    case F::ftWideString:
      return TKind::Wide;
    case F::ftMemo:
    case F::ftFmtMemo:
      return TKind::Memo;
    case F::ftSmallint:
    case F::ftInteger:
    case F::ftWord:
    case F::ftAutoInc:
    case F::ftLargeint:
      return TKind::Integer;
    case F::ftBoolean:
      return TKind::Boolean;
    case F::ftFloat:
    case F::ftCurrency:
    case F::ftBCD:
      return TKind::Float;
    case F::ftDate:
      return TKind::Date;
    case F::ftTime:
      return TKind::Time;
    case F::ftDateTime:
      return TKind::DateTime;
    case F::ftBytes:
    case F::ftVarBytes:
      return TKind::Bytes;
    case F::ftBlob:
    case F::ftGraphic:
    case F::ftParadoxOle:
    case F::ftDBaseOle:
    case F::ftTypedBinary:
      return TKind::Blob;
    // Unlisted field types fall into Other, which each conversion below refuses with 07006.
    default:
      return TKind::Other;
  }
}

class TStringSource : public TVelValueSource {
 public:
  // Read has no bounds check; PlacePiece only asks for ranges inside Size.
  explicit TStringSource(std::string bytes) : bytes_(std::move(bytes)) {}
  int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }
  void Read(int64_t offset, void* out, int64_t count) override {
    std::memcpy(out, bytes_.data() + offset, static_cast<size_t>(count));
  }

 private:
  std::string bytes_;
};

// A BLOB or memo value read through the dataset's stream.
class TStreamSource : public TVelValueSource {
 public:
  explicit TStreamSource(std::unique_ptr<TStream> stream) : stream_(std::move(stream)) {}
  int64_t Size() override { return stream_->Size(); }
  void Read(int64_t offset, void* out, int64_t count) override {
    // Seeks on every call so that pieces can be read at any offset; a short Read is repeated until
    // count bytes arrive, and a stream that ends early raises S1000.
    stream_->Seek(offset, TSeekOrigin::soBeginning);
    auto* p = static_cast<uint8_t*>(out);
    while (count > 0) {
      const int64_t n = stream_->Read(p, count);
      if (n <= 0) throw EOdbcError("S1000", "A BLOB value ended before its size");
      p += n;
      count -= n;
    }
  }

 private:
  std::unique_ptr<TStream> stream_;
};

std::unique_ptr<TStream> ReadStream(TField& field) {
  return field.DataSet()->CreateBlobStream(&field, TBlobStreamMode::bmRead);
}

std::string StreamBytes(TField& field) {
  const std::vector<uint8_t> bytes = ReadStream(field)->ReadRest();
  return std::string(bytes.begin(), bytes.end());
}

// Two uppercase digits per byte, high nibble first: byte 0x3A gives "3A".
std::string Hex(const std::string& bytes) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string Utf16Bytes(const std::u16string& text) {
  // Copies the UTF-16 units in the machine's byte order, two bytes each.
  std::string out(text.size() * 2, '\0');
  std::memcpy(out.data(), text.data(), out.size());
  return out;
}

[[noreturn]] void Restricted(const TField& field, SQLSMALLINT c_type) {
  throw EOdbcError("07006", "Restricted data type attribute violation: column '" +
                                field.FieldName() + "' does not convert to C type " +
                                std::to_string(c_type));
}

[[noreturn]] void OutOfRange(const TField& field, const std::string& value, SQLSMALLINT c_type) {
  throw EOdbcError("22003", "Numeric value out of range: " + value + " of column '" +
                                field.FieldName() + "' does not fit C type " +
                                std::to_string(c_type));
}

// A date-time split into its parts.
struct TParts {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  bool has_date = false;  // false for a time of day alone
};

TParts PartsOf(const TTimeStamp& ts, bool has_date) {
  TParts p;
  p.has_date = has_date;
  if (!TryDayNumberToDate(ts.Date, p.year, p.month, p.day)) {
    throw EOdbcError("22008", "Datetime field overflow: day number " + std::to_string(ts.Date));
  }
  // The milliseconds of the day are split by division: 45296789 gives 12 h, 34 min, 56 s and 789
  // ms.
  int32_t ms = ts.Time;
  p.hour = ms / 3600000;
  ms %= 3600000;
  p.minute = ms / 60000;
  ms %= 60000;
  p.second = ms / 1000;
  p.msec = ms % 1000;
  return p;
}

// The date and time of stored date-time bytes: a day number, milliseconds
// of the day, or milliseconds as a double (exact).
TParts StoredParts(const uint8_t* b, TVelDateForm form, const TField& field) {
  TTimeStamp ts;
  switch (form) {
    case TVelDateForm::dfDate:
      ts.Date = LoadLe<int32_t>(b);
      return PartsOf(ts, true);
    case TVelDateForm::dfTime:
      // A time carries no day, so the date is set to kDateDelta for PartsOf; has_date false keeps
      // PutDateTime from writing it as a date.
      ts.Date = kDateDelta;
      ts.Time = LoadLe<int32_t>(b);
      return PartsOf(ts, false);
    case TVelDateForm::dfDateTime:
      break;
  }
  // The double is rounded to whole milliseconds, and floor keeps the time of day non-negative
  // before day 0: -1 ms gives day -1 and 86399999 ms.
  const double ms = std::round(LoadLe<double>(b));
  const double days = std::floor(ms / kMSecsPerDay);
  // Written with ! so that a NaN fails the check too.
  if (!(days >= kMinDayNumber && days <= kMaxDayNumber)) {
    throw EOdbcError("22008", "Datetime field overflow in column '" + field.FieldName() + "'");
  }
  ts.Date = static_cast<int32_t>(days);
  ts.Time = static_cast<int32_t>(ms - days * kMSecsPerDay);
  return PartsOf(ts, true);
}

TVelDateForm DateFormOf(TKind kind) {
  return kind == TKind::Date   ? TVelDateForm::dfDate
         : kind == TKind::Time ? TVelDateForm::dfTime
                               : TVelDateForm::dfDateTime;
}

// The date and time of a date, time or date-time field, read from its
// native form, or of a text.
TParts DateTimeParts(TField& field, SQLSMALLINT c_type) {
  // Eight bytes, the size of the double StoredParts reads for a date-time.
  uint8_t b[8] = {};
  TTimeStamp ts;
  switch (KindOf(field.DataType())) {
    case TKind::Date:
    case TKind::Time:
    case TKind::DateTime:
      field.GetData(b);
      return StoredParts(b, DateFormOf(KindOf(field.DataType())), field);
    case TKind::Text:
    case TKind::Wide:
    case TKind::Memo: {
      const std::string text = field.AsString();
      try {
        // A text that parses but gives no valid time stamp becomes the same conversion error, so
        // both cases report 22018.
        if (!TryDateTimeToTimeStamp(StrToDateTime(text), ts)) throw EConvertError(text);
      } catch (const EConvertError&) {
        throw EOdbcError("22018", "Invalid character value for cast specification: '" + text +
                                      "' is not a date or time");
      }
      // has_date is true for text, so SQL_C_DATE is allowed whatever the text held.
      return PartsOf(ts, true);
    }
    default:
      Restricted(field, c_type);
  }
}

// Writes date-time parts as a date, time or timestamp C type; `kind` is the
// column's: a date has no time of day, a time no date.
void PutDateTime(const TParts& p, TKind kind, const TField& field, SQLSMALLINT c_type, void* out) {
  switch (c_type) {
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE: {
      // A time column has no date, so it cannot fill a date structure.
      if (!p.has_date) Restricted(field, c_type);
      DATE_STRUCT s{};
      s.year = static_cast<SQLSMALLINT>(p.year);
      s.month = static_cast<SQLUSMALLINT>(p.month);
      s.day = static_cast<SQLUSMALLINT>(p.day);
      std::memcpy(out, &s, sizeof s);
      return;
    }
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME: {
      // A date column has no time of day; text columns pass.
      if (kind == TKind::Date) Restricted(field, c_type);
      TIME_STRUCT s{};
      s.hour = static_cast<SQLUSMALLINT>(p.hour);
      s.minute = static_cast<SQLUSMALLINT>(p.minute);
      s.second = static_cast<SQLUSMALLINT>(p.second);
      std::memcpy(out, &s, sizeof s);
      return;
    }
    // Every other C type gets a timestamp, and its fraction is in nanoseconds: 789 ms become
    // 789000000.
    default: {
      TIMESTAMP_STRUCT s{};
      s.year = static_cast<SQLSMALLINT>(p.year);
      s.month = static_cast<SQLUSMALLINT>(p.month);
      s.day = static_cast<SQLUSMALLINT>(p.day);
      s.hour = static_cast<SQLUSMALLINT>(p.hour);
      s.minute = static_cast<SQLUSMALLINT>(p.minute);
      s.second = static_cast<SQLUSMALLINT>(p.second);
      s.fraction = static_cast<SQLUINTEGER>(p.msec) * 1000000u;
      std::memcpy(out, &s, sizeof s);
      return;
    }
  }
}

std::string Digits(int v, size_t width) {
  std::string s = std::to_string(v);
  while (s.size() < width) s.insert(s.begin(), '0');
  return s;
}

// The text of date-time parts of a column of `kind`.
std::string DateTimeText(const TParts& p, TKind kind) {
  const std::string date = Digits(p.year, 4) + "-" + Digits(p.month, 2) + "-" + Digits(p.day, 2);
  const std::string time =
      Digits(p.hour, 2) + ":" + Digits(p.minute, 2) + ":" + Digits(p.second, 2);
  if (kind == TKind::Date) return date;
  if (kind == TKind::Time) return time;
  // Milliseconds are added only when non-zero, as three digits: 5 ms become ".005".
  return date + " " + time + (p.msec != 0 ? "." + Digits(p.msec, 3) : "");
}

// A number of a field: an integer or a float.
struct TNumber {
  // is_integer tells which of i and d holds the value.
  bool is_integer = true;
  int64_t i = 0;
  double d = 0;
  std::string Text() const {
    if (is_integer) return std::to_string(i);
    char buf[64];
    // to_chars without a format gives the shortest text that reads back as the same double.
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);
  }
};

TNumber NumberOf(TField& field, SQLSMALLINT c_type) {
  TNumber n;
  switch (KindOf(field.DataType())) {
    case TKind::Integer:
      n.i = field.AsLargeInt();
      return n;
    case TKind::Boolean:
      n.i = field.AsBoolean() ? 1 : 0;
      return n;
    case TKind::Float:
      n.is_integer = false;
      n.d = field.AsFloat();
      return n;
    case TKind::Text:
    case TKind::Wide:
    case TKind::Memo: {
      const std::string text = field.AsString();
      // A text that reads as a 64-bit integer stays exact; any other text goes through a double.
      if (auto i = TryStrToInt64(text)) {
        n.i = *i;
        return n;
      }
      // Spaces around the number are ignored, while anything else around it, or an empty text,
      // gives 22018: " 42.5 " reads as 42.5 and "42.5x" fails.
      const size_t b = text.find_first_not_of(' ');
      double d = 0;
      const char* first = text.data() + (b == std::string::npos ? text.size() : b);
      const char* last = text.data() + text.size();
      while (last > first && last[-1] == ' ') --last;
      const auto r = std::from_chars(first, last, d);
      if (first == last || r.ec != std::errc() || r.ptr != last) {
        throw EOdbcError("22018", "Invalid character value for cast specification: '" + text +
                                      "' of column '" + field.FieldName() + "' is not a number");
      }
      n.is_integer = false;
      n.d = d;
      return n;
    }
    default:
      Restricted(field, c_type);
  }
}

template <class T>
void Put(void* out, T v) {
  std::memcpy(out, &v, sizeof v);
}

// An integer C type: the value truncated toward zero, range-checked.
template <class T>
void PutInteger(TField& field, const TNumber& n, SQLSMALLINT c_type, void* out) {
  using L = std::numeric_limits<T>;
  // Integers are compared in 64 bits; for unsigned targets a negative value fails before the cast
  // to uint64_t.
  if (n.is_integer) {
    bool fits;
    if constexpr (std::is_signed_v<T>) {
      fits = n.i >= static_cast<int64_t>(L::min()) && n.i <= static_cast<int64_t>(L::max());
    } else {
      fits = n.i >= 0 && static_cast<uint64_t>(n.i) <= L::max();
    }
    if (!fits) OutOfRange(field, n.Text(), c_type);
    Put<T>(out, static_cast<T>(n.i));
    return;
  }
  const double t = std::trunc(n.d);
  // L::max() + 1 is a power of two, exact as a double.
  const double upper = static_cast<double>(L::max() / 2 + 1) * 2.0;
  // The bound is t < 2^bits, not t <= max, because max may round up as a double, as the int64_t
  // maximum rounds to 2^63. For uint8_t the bound is 256, so 300.7 truncates to 300 and fails.
  if (!(t >= static_cast<double>(L::min()) && t < upper)) OutOfRange(field, n.Text(), c_type);
  Put<T>(out, static_cast<T>(t));
}

}  // namespace

SQLSMALLINT ResolveCType(SQLSMALLINT c_type, const TField& field) {
  if (c_type != SQL_C_DEFAULT) return c_type;
  const TVelColumnType t = ColumnTypeOf(field.DataType());
  // SQL_C_DEFAULT follows the SQL type the column is described with and its signedness.
  return DefaultCType(t.SqlType, t.Unsigned);
}

void WriteFixedValue(TField& field, SQLSMALLINT c_type, void* out) {
  switch (c_type) {
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
      return PutInteger<int8_t>(field, NumberOf(field, c_type), c_type, out);
    case SQL_C_UTINYINT:
      return PutInteger<uint8_t>(field, NumberOf(field, c_type), c_type, out);
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
      return PutInteger<int16_t>(field, NumberOf(field, c_type), c_type, out);
    case SQL_C_USHORT:
      return PutInteger<uint16_t>(field, NumberOf(field, c_type), c_type, out);
    case SQL_C_LONG:
    case SQL_C_SLONG:
      return PutInteger<int32_t>(field, NumberOf(field, c_type), c_type, out);
    case SQL_C_ULONG:
      return PutInteger<uint32_t>(field, NumberOf(field, c_type), c_type, out);
    case SQL_C_SBIGINT:
      return PutInteger<int64_t>(field, NumberOf(field, c_type), c_type, out);
    case SQL_C_UBIGINT:
      return PutInteger<uint64_t>(field, NumberOf(field, c_type), c_type, out);
    case SQL_C_BIT: {
      // 0 and 1; a fraction between them and 2 is cut to 1.
      const TNumber n = NumberOf(field, c_type);
      const double v = n.is_integer ? static_cast<double>(n.i) : n.d;
      // Negative values, values from 2 up, and NaN give 22003; 0.5 gives 1.
      if (!(v >= 0 && v < 2)) OutOfRange(field, n.Text(), c_type);
      Put<uint8_t>(out, v == 0 ? 0 : 1);
      return;
    }
    case SQL_C_FLOAT: {
      const TNumber n = NumberOf(field, c_type);
      const double v = n.is_integer ? static_cast<double>(n.i) : n.d;
      // Infinity and NaN pass; only finite values beyond float's range fail, so 1e39 gives 22003.
      if (std::isfinite(v) && std::fabs(v) > FLT_MAX) OutOfRange(field, n.Text(), c_type);
      Put<float>(out, static_cast<float>(v));
      return;
    }
    case SQL_C_DOUBLE: {
      const TNumber n = NumberOf(field, c_type);
      Put<double>(out, n.is_integer ? static_cast<double>(n.i) : n.d);
      return;
    }
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE:
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME:
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: {
      const TKind kind = KindOf(field.DataType());
      // Checked before DateTimeParts, so a date column asked for a time fails without its value
      // being read.
      if (kind == TKind::Date && (c_type == SQL_C_TIME || c_type == SQL_C_TYPE_TIME)) {
        Restricted(field, c_type);
      }
      return PutDateTime(DateTimeParts(field, c_type), kind, field, c_type, out);
    }
    default:
      throw EOdbcError("S1003", "Program type out of range: " + std::to_string(c_type));
  }
}

namespace {

// The text of a value that is not text already.
std::string TextOf(TField& field) {
  switch (KindOf(field.DataType())) {
    case TKind::Integer:
      return std::to_string(field.AsLargeInt());
    case TKind::Boolean:
      return field.AsBoolean() ? "1" : "0";
    case TKind::Float: {
      char buf[64];
      return std::string(buf, std::to_chars(buf, buf + sizeof buf, field.AsFloat()).ptr);
    }
    case TKind::Date:
    case TKind::Time:
    case TKind::DateTime:
      return DateTimeText(DateTimeParts(field, SQL_C_CHAR), KindOf(field.DataType()));
    case TKind::Bytes:
      // Binary values become hex text, two characters per byte.
      return Hex(field.AsString());
    case TKind::Blob:
      return Hex(StreamBytes(field));
    default:
      Restricted(field, SQL_C_CHAR);
  }
}

}  // namespace

void WriteStoredDateTime(const uint8_t* slot, TVelDateForm form, const TField& field,
                         SQLSMALLINT c_type, void* out) {
  const TKind kind = form == TVelDateForm::dfDate   ? TKind::Date
                     : form == TVelDateForm::dfTime ? TKind::Time
                                                    : TKind::DateTime;
  // The same refusal as in WriteFixedValue, for values read from a record image.
  if (kind == TKind::Date && (c_type == SQL_C_TIME || c_type == SQL_C_TYPE_TIME)) {
    Restricted(field, c_type);
  }
  PutDateTime(StoredParts(slot, form, field), kind, field, c_type, out);
}

std::string StoredDateTimeText(const uint8_t* slot, TVelDateForm form, const TField& field) {
  const TKind kind = form == TVelDateForm::dfDate   ? TKind::Date
                     : form == TVelDateForm::dfTime ? TKind::Time
                                                    : TKind::DateTime;
  return DateTimeText(StoredParts(slot, form, field), kind);
}

std::unique_ptr<TVelValueSource> VariableValue(TField& field, SQLSMALLINT c_type) {
  const TKind kind = KindOf(field.DataType());
  switch (c_type) {
    case SQL_C_CHAR:
      switch (kind) {
        case TKind::Text:
        case TKind::Wide:
          return std::make_unique<TStringSource>(field.AsString());
        case TKind::Memo:
          // A memo is streamed rather than loaded, so its pieces are read as they are asked for.
          return std::make_unique<TStreamSource>(ReadStream(field));
        default:
          return std::make_unique<TStringSource>(TextOf(field));
      }
    case SQL_C_WCHAR:
      switch (kind) {
        case TKind::Wide:
          // Lengths of these sources are in bytes, two per UTF-16 unit, as SQL_C_WCHAR counts
          // them.
          return std::make_unique<TStringSource>(
              Utf16Bytes(static_cast<TWideStringField&>(field).AsWideString()));
        case TKind::Text:
          return std::make_unique<TStringSource>(Utf16Bytes(Utf8ToUtf16(field.AsString())));
        case TKind::Memo:
          // Unlike SQL_C_CHAR, a memo for SQL_C_WCHAR is read whole and converted from UTF-8
          // before any piece is written.
          return std::make_unique<TStringSource>(Utf16Bytes(Utf8ToUtf16(StreamBytes(field))));
        default:
          return std::make_unique<TStringSource>(Utf16Bytes(Utf8ToUtf16(TextOf(field))));
      }
    case SQL_C_BINARY:
      switch (kind) {
        case TKind::Text:
        case TKind::Bytes:
          return std::make_unique<TStringSource>(field.AsString());
        case TKind::Wide:
          return std::make_unique<TStringSource>(
              Utf16Bytes(static_cast<TWideStringField&>(field).AsWideString()));
        case TKind::Memo:
        case TKind::Blob:
          return std::make_unique<TStreamSource>(ReadStream(field));
        case TKind::Other:
          // Restricted never returns, so Other does not run on into the default.
          Restricted(field, c_type);
        default: {
          // Numbers, booleans and date-times give the bytes of the value their default C type
          // would receive, FixedCTypeSize bytes long.
          const SQLSMALLINT fixed = ResolveCType(SQL_C_DEFAULT, field);
          std::string bytes(FixedCTypeSize(fixed), '\0');
          WriteFixedValue(field, fixed, bytes.data());
          return std::make_unique<TStringSource>(std::move(bytes));
        }
      }
    default:
      throw EOdbcError("S1003", "Program type out of range: " + std::to_string(c_type));
  }
}

namespace {

// The bytes [offset, offset + count) of a value.
template <class TRead>
TVelPiece PlacePiece(int64_t size, TRead&& read, SQLSMALLINT c_type, int64_t offset,
                     int64_t max_length, SQLPOINTER buffer, SQLLEN buffer_length) {
  // The cap applies before the offset: a 10-byte value with max_length 4 offers bytes 0..3 only.
  int64_t total = size;
  if (max_length > 0 && total > max_length) total = max_length;
  // Wide text is cut to whole UTF-16 units, so a cap of 5 bytes offers 4.
  if (c_type == SQL_C_WCHAR) total &= ~int64_t{1};
  TVelPiece p;
  // Remaining counts from offset to the end; an offset past the end gives 0, so a repeated call
  // writes nothing.
  p.Remaining = std::max<int64_t>(0, total - offset);
  int64_t room = 0;
  int64_t terminator = 0;
  // A null buffer or a zero length writes nothing, not even a terminator, but Remaining still
  // reports the size.
  if (buffer != nullptr && buffer_length > 0) {
    switch (c_type) {
      case SQL_C_CHAR:
        room = buffer_length - 1;
        terminator = 1;
        break;
      case SQL_C_WCHAR:
        if (buffer_length >= 2) {
          // Room is whole units less one for the NUL unit: 9 bytes give (4 - 1) * 2 = 6 bytes of
          // text and 2 of terminator, and a 1-byte buffer gets nothing.
          room = (buffer_length / 2 - 1) * 2;
          terminator = 2;
        }
        break;
      default:
        // Binary and other C types get the whole buffer and no terminator.
        room = buffer_length;
        break;
    }
  }
  p.Written = std::min(p.Remaining, room);
  auto* out = static_cast<char*>(buffer);
  if (p.Written > 0) read(offset, out, p.Written);
  // The terminator follows the written bytes, even when nothing was written.
  if (terminator > 0) std::memset(out + p.Written, 0, static_cast<size_t>(terminator));
  // Set when bytes remain past this piece; the next piece starts at offset + Written.
  p.Truncated = p.Written < p.Remaining;
  return p;
}

}  // namespace

TVelPiece WritePiece(TVelValueSource& source, SQLSMALLINT c_type, int64_t offset,
                     int64_t max_length, SQLPOINTER buffer, SQLLEN buffer_length) {
  return PlacePiece(
      source.Size(), [&](int64_t at, char* out, int64_t count) { source.Read(at, out, count); },
      c_type, offset, max_length, buffer, buffer_length);
}

TVelPiece WriteBytesPiece(const char* bytes, int64_t size, SQLSMALLINT c_type, int64_t offset,
                          int64_t max_length, SQLPOINTER buffer, SQLLEN buffer_length) {
  return PlacePiece(
      size,
      [&](int64_t at, char* out, int64_t count) {
        // bytes must hold size bytes; PlacePiece copies only from within them.
        std::memcpy(out, bytes + at, static_cast<size_t>(count));
      },
      c_type, offset, max_length, buffer, buffer_length);
}

}  // namespace vel
