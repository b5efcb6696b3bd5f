/*
 * Holds one typed database value as raw bytes, with a type code and a null flag. The bytes live in
 * an inline buffer when small, in an owned heap buffer when large, or in caller memory when
 * borrowed. Setters go through Allocate and SetScalar. Typed getters check the type and throw a
 * numbered VlmException on a mismatch. ConvertValue rewrites a value in place into another type,
 * and ConvertValueForStore first range-checks narrowing integer stores. CompareValues finds a
 * common type with the kCommon table, converts copies and returns a three-way result that also
 * reports nulls. Narrow and wide texts are stored with a terminating zero, and empty text becomes
 * null.
 */
#include "engine/values/VlmValue.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/platform/Collation.h"
#include "engine/platform/Exception.h"
#include "engine/platform/NumberText.h"
#include "engine/platform/Random.h"
#include "engine/platform/TextConvert.h"
#include "engine/values/NativeErrors.h"
#include "engine/values/VlmException.h"

namespace vel {

using enum TFieldType;

namespace {

// A double, so the day and millisecond arithmetic below is done in floating point without integer
// division or overflow.
constexpr double kMSecsPerDayF = static_cast<double>(kMSecsPerDay);

// Folds only ASCII 'A'-'Z' (+32 gives the lowercase letter). Every other byte, including UTF-8
// bytes, must be equal. Texts of different lengths never match.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Throws with the two type names as the template's two %s and no component prefix. Both 2092 and
// 2093 map to template 177, "Can't convert data type from '%s' to '%s'".
[[noreturn]] void ConversionError(int32_t code, TFieldType from, TFieldType to) {
  throw VlmException(code, "", {FieldTypeName(from), FieldTypeName(to)});
}

// The date-time number of a stored DateTime (milliseconds since 0001-01-01
// counted from day 1); plain double arithmetic, defined for any input.
TDateTime MSecsToDateTime(double msecs) {
  // floor keeps the millisecond part in [0, one day) even for negative input, so time is always a
  // non-negative offset within the day.
  double day = std::floor(msecs / kMSecsPerDayF);
  double time = msecs - day * kMSecsPerDayF;
  double days = day - kDateDelta;
  double frac = time / kMSecsPerDayF;
  // Before the epoch the fraction is subtracted, so the time of day adds magnitude: day -1 at
  // 06:00 gives -1.25, not -0.75.
  return days < 0 ? days - frac : days + frac;
}

// The two types are used only to name the conversion in the 2093 message when the number is
// outside the calendar.
TTimeStamp ToTimeStamp(TDateTime v, TFieldType from, TFieldType to) {
  TTimeStamp ts;
  if (!TryDateTimeToTimeStamp(v, ts)) ConversionError(2093, from, to);
  return ts;
}

// Rounds to nearest, ties to even; fails outside the 64-bit range.
int64_t RoundToInt64(double v, TFieldType from, TFieldType to) {
  // Ties go to even under the default rounding mode, so 2.5 gives 2 and 3.5 gives 4. The upper
  // bound is exclusive because 2^63 does not fit in int64_t. NaN fails both comparisons and also
  // raises 2093.
  double r = std::nearbyint(v);
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) {
    ConversionError(2093, from, to);
  }
  return static_cast<int64_t>(r);
}

// A rounded float or date number in an integer type: outside the target's
// range raises 2093 (from -> to) rather than keeping arbitrary low bits.
int64_t InTargetRange(int64_t n, TFieldType from, TFieldType to) {
  // LargeInt and every other target keep the full int64 range. Integer 40000 raises for ftSmallint
  // but passes for ftWord.
  int64_t lo = INT64_MIN, hi = INT64_MAX;
  switch (to) {
    case ftSmallint:
      lo = INT16_MIN, hi = INT16_MAX;
      break;
    case ftWord:
      lo = 0, hi = UINT16_MAX;
      break;
    case ftInteger:
    case ftAutoInc:
      lo = INT32_MIN, hi = INT32_MAX;
      break;
    default:
      break;
  }
  if (n < lo || n > hi) ConversionError(2093, from, to);
  return n;
}

// Widens any integer type to int64. Every non-integer type falls into AsLargeInt, which throws 62,
// "Not a large integer data type".
int64_t IntegralOf(const TVlmValue& v) {
  switch (v.DataType()) {
    case ftSmallint:
      return v.AsSmallInt();
    case ftWord:
      return v.AsWord();
    case ftInteger:
    case ftAutoInc:
      return v.AsInteger();
    default:
      return v.AsLargeInt();
  }
}

// Sets a date-type value from a date-time number, raising 2093 (from -> to)
// when it is outside the calendar.
void SetDateKind(TVlmValue& v, TFieldType target, TDateTime dt, TFieldType from) {
  // Checked here so that the 2093 message names the real source type. The setters check again, but
  // they name ftFloat as the source.
  TTimeStamp ts;
  if (!TryDateTimeToTimeStamp(dt, ts)) ConversionError(2093, from, target);
  if (target == ftDate) {
    v.SetDate(dt);
  } else if (target == ftTime) {
    v.SetTime(dt);
  } else {
    v.SetDateTime(dt);
  }
}

// Serves the Float, Currency and DateTime comparisons; -0.0 and 0.0 compare equal.
int Sign(double a, double b) {
  // NaN sorts after every number and equals itself, keeping the order total.
  bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

int SignInt(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// A scalar of a converted value; zero when the data is shorter.
template <typename T>
T ScalarOf(const TVlmValue& v) {
  // The same read as ReadScalar, but through the public Data and Size: data shorter than T reads
  // as zero instead of reading past the buffer.
  T x{};
  if (v.Data() && v.Size() >= sizeof(T)) std::memcpy(&x, v.Data(), sizeof(T));
  return x;
}

}  // namespace

// Delegates to move assignment, so both paths share the same inline-buffer handling.
TVlmValue::TVlmValue(TVlmValue&& other) noexcept { *this = std::move(other); }

TVlmValue& TVlmValue::operator=(TVlmValue&& other) noexcept {
  if (this != &other) {
    data_type_ = other.data_type_;
    size_ = other.size_;
    is_null_ = other.is_null_;
    borrowed_ = other.borrowed_;
    owned_ = std::move(other.owned_);
    // A pointer into the other value's inline buffer would still point at the other value, so the
    // bytes are copied and data_ is aimed at this value's own inline_. A heap pointer goes with
    // the moved owned_, and a borrowed pointer is taken as it is.
    if (other.data_ == other.inline_) {
      std::memcpy(inline_, other.inline_, kInlineSize);
      data_ = inline_;
    } else {
      data_ = other.data_;
    }
    // Leaves the source as a null ftUnknown value with no data, the same state that Clear gives.
    other.data_type_ = ftUnknown;
    other.size_ = 0;
    other.is_null_ = true;
    other.borrowed_ = false;
    other.data_ = nullptr;
  }
  return *this;
}

// Frees only an owned heap buffer; borrowed bytes are left alone.
void TVlmValue::Clear() {
  owned_.reset();
  data_ = nullptr;
  data_type_ = ftUnknown;
  size_ = 0;
  is_null_ = true;
  borrowed_ = false;
}

// A heap buffer from make_unique is zero-filled, but the inline buffer keeps whatever bytes it
// held before, so callers write all size bytes. Size 0 still gives a non-null value whose data_
// points at inline_.
void TVlmValue::Allocate(TFieldType type, uint32_t size) {
  Clear();
  if (size <= kInlineSize) {
    data_ = inline_;
  } else {
    owned_ = std::make_unique<uint8_t[]>(size);
    data_ = owned_.get();
  }
  data_type_ = type;
  size_ = size;
  is_null_ = false;
}

void TVlmValue::CopyFrom(const TVlmValue& source) {
  if (&source == this) {
    // Copying an owning value onto itself changes nothing. A borrowed value copies through a
    // temporary first, because Allocate's Clear would drop the source pointer before the bytes are
    // read; afterwards the value owns its bytes.
    if (!borrowed_) return;
    TVlmValue copy;
    copy.CopyFrom(source);
    *this = std::move(copy);
    return;
  }
  if (source.is_null_) {
    // A null copy keeps the source's type code.
    SetNull(source.data_type_);
    return;
  }
  Allocate(source.data_type_, source.size_);
  if (source.size_) std::memmove(Writable(), source.data_, source.size_);
}

// The type code is kept, so a null value still takes part in CommonType and ConvertValue.
void TVlmValue::SetNull(TFieldType type) {
  Clear();
  data_type_ = type;
}

template <typename T>
void TVlmValue::SetScalar(TFieldType type, T v) {
  Allocate(type, sizeof(T));
  std::memcpy(Writable(), &v, sizeof(T));
}

template <typename T>
T TVlmValue::ReadScalar() const {
  T v{};
  if (data_ && size_ >= sizeof(T)) std::memcpy(&v, data_, sizeof(T));
  return v;
}

// Empty text becomes a null ftString. Otherwise one zero byte is added, so "ab" takes 3 bytes.
// TextView stops at the first zero byte, so text with an embedded zero reads back cut short.
void TVlmValue::SetString(std::string_view text) {
  if (text.empty()) {
    SetNull(ftString);
    return;
  }
  Allocate(ftString, static_cast<uint32_t>(text.size() + 1));
  std::memcpy(Writable(), text.data(), text.size());
  Writable()[text.size()] = 0;
}

// Each UTF-16 unit is stored low byte first, followed by two zero bytes, so "ab" takes 6 bytes.
void TVlmValue::SetWideString(std::u16string_view text) {
  if (text.empty()) {
    SetNull(ftWideString);
    return;
  }
  uint32_t size = static_cast<uint32_t>(2 * (text.size() + 1));
  Allocate(ftWideString, size);
  for (size_t i = 0; i < text.size(); ++i) {
    Writable()[2 * i] = static_cast<uint8_t>(text[i]);
    Writable()[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
  Writable()[size - 2] = 0;
  Writable()[size - 1] = 0;
}

void TVlmValue::SetSmallInt(int16_t v) { SetScalar(ftSmallint, v); }
void TVlmValue::SetInteger(int32_t v) { SetScalar(ftInteger, v); }
void TVlmValue::SetAutoInc(int32_t v) { SetScalar(ftAutoInc, v); }
void TVlmValue::SetWord(uint16_t v) { SetScalar(ftWord, v); }
// Stored as a single byte, 1 or 0.
void TVlmValue::SetBoolean(bool v) { SetScalar<uint8_t>(ftBoolean, v ? 1 : 0); }
void TVlmValue::SetFloat(double v) { SetScalar(ftFloat, v); }
void TVlmValue::SetCurrency(double v) { SetScalar(ftCurrency, v); }
void TVlmValue::SetLargeInt(int64_t v) { SetScalar(ftLargeint, v); }

// Keeps only the day number of the timestamp; an out-of-calendar value raises 2093 naming ftFloat
// as the source.
void TVlmValue::SetDate(TDateTime v) {
  SetScalar<int32_t>(ftDate, ToTimeStamp(v, ftFloat, ftDate).Date);
}

void TVlmValue::SetTime(TDateTime v) {
  SetScalar<int32_t>(ftTime, ToTimeStamp(v, ftFloat, ftTime).Time);
}

// Stores milliseconds as one double, day number times the milliseconds per day plus the time;
// AsDateTime reverses this through MSecsToDateTime.
void TVlmValue::SetDateTime(TDateTime v) {
  TTimeStamp ts = ToTimeStamp(v, ftFloat, ftDateTime);
  SetScalar<double>(ftDateTime, static_cast<double>(ts.Date) * kMSecsPerDayF + ts.Time);
}

void TVlmValue::SetData(TFieldType type, const void* data, uint32_t size) {
  // Zero bytes of a string type become null, as in SetString. Any other type with size 0 becomes a
  // non-null value with no bytes.
  if (size == 0 && IsStringType(type)) {
    SetNull(type);
    return;
  }
  Allocate(type, size);
  if (size) std::memcpy(Writable(), data, size);
}

// Null data gives a null value of the type. Otherwise the value points at the caller's bytes
// without copying them, so they must outlive this value and any value it is moved into; CopyFrom
// makes an owning copy.
void TVlmValue::SetBorrowed(TFieldType type, const uint8_t* data, uint32_t size) {
  Clear();
  data_type_ = type;
  if (data == nullptr) return;
  data_ = data;
  size_ = size;
  is_null_ = false;
  borrowed_ = true;
}

void TVlmValue::WrongType(int32_t native_error) const {
  // 2092 becomes a conversion message from the current type to ftString. Every other code used by
  // the getters has a template with no specifiers, so it is thrown unformatted.
  if (native_error == 2092) ConversionError(2092, data_type_, ftString);
  throw VlmException(native_error, "");
}

int32_t TVlmValue::AsInteger() const {
  // A null value or another type throws 2107, "Not Integer data type"; AutoInc shares Integer's
  // 32-bit storage.
  if (is_null_ || (data_type_ != ftInteger && data_type_ != ftAutoInc)) WrongType(2107);
  return ReadScalar<int32_t>();
}

double TVlmValue::AsFloat() const {
  // Currency shares Float's double storage.
  if (is_null_ || (data_type_ != ftFloat && data_type_ != ftCurrency)) WrongType(60);
  return ReadScalar<double>();
}

int16_t TVlmValue::AsSmallInt() const {
  if (is_null_ || data_type_ != ftSmallint) WrongType(61);
  return ReadScalar<int16_t>();
}

uint16_t TVlmValue::AsWord() const {
  if (is_null_ || data_type_ != ftWord) WrongType(63);
  return ReadScalar<uint16_t>();
}

int64_t TVlmValue::AsLargeInt() const {
  if (is_null_ || data_type_ != ftLargeint) WrongType(62);
  return ReadScalar<int64_t>();
}

bool TVlmValue::AsBoolean() const {
  if (is_null_ || data_type_ != ftBoolean) WrongType(2113);
  return ReadScalar<uint8_t>() != 0;
}

TDateTime TVlmValue::AsDateTime() const {
  if (is_null_ || !IsDateTimeType(data_type_)) WrongType(2140);
  switch (data_type_) {
    case ftDate:
      // A Date has no time part, so its time is 0. A Time is placed on day kDateDelta, which makes
      // the result a pure fraction of a day.
      return TimeStampToDateTime({0, ReadScalar<int32_t>()});
    case ftTime:
      return TimeStampToDateTime({ReadScalar<int32_t>(), kDateDelta});
    default:
      return MSecsToDateTime(ReadScalar<double>());
  }
}

// Returns the text up to the first zero byte, or all size_ bytes when there is none, as borrowed
// data may lack a terminator. A null value or a non-narrow-text type gives an empty view.
std::string_view TVlmValue::TextView() const {
  if (is_null_ || !data_ ||
      (data_type_ != ftString && data_type_ != ftMemo && data_type_ != ftFmtMemo)) {
    return {};
  }
  const char* p = reinterpret_cast<const char*>(data_);
  const void* nul = std::memchr(p, 0, size_);
  return std::string_view(p, nul ? static_cast<const char*>(nul) - p : size_);
}

std::u16string TVlmValue::AsWideText() const {
  std::u16string out;
  if (is_null_ || !data_ || data_type_ != ftWideString) return out;
  // Stops at the first zero unit; a trailing odd byte is ignored.
  for (uint32_t i = 0; i + 1 < size_; i += 2) {
    char16_t u = static_cast<char16_t>(data_[i] | (data_[i + 1] << 8));
    if (u == 0) break;
    out += u;
  }
  return out;
}

std::string TVlmValue::AsString() const {
  // Strict: only ftString is accepted, so a Memo throws here while AsText accepts it.
  if (is_null_ || data_type_ != ftString) WrongType(2092);
  return std::string(TextView());
}

std::u16string TVlmValue::AsWideString() const {
  if (is_null_ || data_type_ != ftWideString) {
    ConversionError(2092, data_type_, ftWideString);
  }
  return AsWideText();
}

// Lenient: a null value gives "", and only narrow text, Integer and Float produce text. Every
// other type, SmallInt and Boolean included, gives "".
std::string TVlmValue::AsText() const {
  if (is_null_) return {};
  switch (data_type_) {
    case ftString:
    case ftMemo:
    case ftFmtMemo:
      return std::string(TextView());
    case ftInteger:
      return std::to_string(ReadScalar<int32_t>());
    case ftFloat:
      return FloatToStr(ReadScalar<double>());
    default:
      return {};
  }
}

// Every integer kind is widened to int64 with a kind tag, and AutoInc becomes Integer. Types not
// listed give an empty variant, the same as null.
TVariant TVlmValue::AsVariant() const {
  using K = TVariant::Kind;
  if (is_null_) return TVariant();
  switch (data_type_) {
    case ftSmallint:
      return TVariant::Make(K::SmallInt, static_cast<int64_t>(ReadScalar<int16_t>()));
    case ftInteger:
    case ftAutoInc:
      return TVariant::Make(K::Integer, static_cast<int64_t>(ReadScalar<int32_t>()));
    case ftWord:
      return TVariant::Make(K::Word, static_cast<int64_t>(ReadScalar<uint16_t>()));
    case ftLargeint:
      return TVariant::Make(K::LargeInt, ReadScalar<int64_t>());
    case ftBoolean:
      return TVariant::Make(K::Boolean, ReadScalar<uint8_t>() != 0);
    case ftFloat:
      return TVariant::Make(K::Double, ReadScalar<double>());
    case ftCurrency:
      return TVariant::Make(K::Currency, ReadScalar<double>());
    case ftDate:
    case ftTime:
    case ftDateTime:
      return TVariant::Make(K::Date, AsDateTime());
    case ftString:
    case ftMemo:
    case ftFmtMemo:
      return TVariant::Make(K::String, std::string(TextView()));
    case ftWideString:
      return TVariant::Make(K::WideString, AsWideText());
    default:
      return TVariant();
  }
}

// Conversion rules, by source type:
//  String, WideString (narrowed first): to the integer types parsed as a
//    decimal integer (32-bit, then stored in the target width; LargeInt reads
//    64 bits); Boolean true exactly for "true" in any case; Float, Currency
//    parsed with the decimal separator; the date types parsed with the date
//    and time settings; String to Memo, FmtMemo changes the type code alone;
//    String <-> WideString widens or narrows.
//  Integer types: decimal text; other integer widths keep the low bits;
//    Boolean non-zero; Float, Currency the number; date types read the number
//    as a date-time number.
//  Boolean: "true"/"false"; 1/0 for integers and Float; Currency and the
//    date types fail.
//  Float, Currency: shortest float text; integers rounded half to even;
//    Boolean non-zero; each other's number; Float to the date types as a
//    date-time number, Currency to them fails.
//  Date, DateTime: date-time text (date alone at midnight); integers rounded;
//    Boolean non-zero; Float, Currency the number; other date types re-encoded.
//  Time: time text; integers 0; Boolean non-zero; Float, Currency and the
//    date types the date-time number (a fraction of day 0).
//  Memo, FmtMemo: String adds the terminating zero; Memo, FmtMemo keep the
//    text; WideString widens.
void ConvertValueForStore(TVlmValue& v, TFieldType target) {
  // Only narrowing stores into SmallInt, Word, Integer or AutoInc are checked here, because
  // ConvertValue would wrap them. For example, Integer 70000 stored into ftSmallint would become
  // 4464, and here it raises 2093. The same holds for the text "70000", which is parsed as 64
  // bits. Float and date sources are already range-checked inside ConvertValue.
  if (!v.IsNull() && v.DataType() != target && IsIntegerType(target) && target != ftLargeint) {
    const TFieldType src = v.DataType();
    if (IsIntegerType(src)) {
      InTargetRange(IntegralOf(v), src, target);
    } else if (src == ftString) {
      const auto n = TryStrToInt64(std::string(v.TextView()));
      if (!n) ConversionError(2093, src, target);
      InTargetRange(*n, src, target);
    }
  }
  ConvertValue(v, target);
}

void ConvertValue(TVlmValue& v, TFieldType target) {
  if (v.IsNull()) {
    // A null value changes only its type code.
    v.data_type_ = target;
    return;
  }
  const TFieldType src = v.DataType();
  if (src == target) return;
  const bool to_text = IsStringType(target);
  const bool to_integer = IsIntegerType(target);
  const bool to_date = IsDateTimeType(target);
  auto set_text = [&](const std::string& text) {
    // Only an ftString target gets narrow text; every other text target is given wide text.
    target == ftString ? v.SetString(text) : v.SetWideString(Utf8ToUtf16(text));
  };

  switch (src) {
    case ftString:
    case ftWideString: {
      // Wide text is narrowed to UTF-8 first, so all parsing below works on narrow text.
      std::string text = src == ftString ? std::string(v.TextView()) : Utf16ToUtf8(v.AsWideText());
      if (to_text) return set_text(text);
      if (target == ftLargeint) {
        auto n = TryStrToInt64(text);
        if (!n) ConversionError(2093, src, target);
        return v.SetLargeInt(*n);
      }
      if (to_integer) {
        // Parsed as 32 bits, then wrapped to the target width: "70000" to ftSmallint gives 4464.
        auto n = TryStrToInt(text);
        if (!n) ConversionError(2093, src, target);
        return SetWrapped(v, target, *n);
      }
      if (to_date) {
        TDateTime dt = 0;
        try {
          dt = StrToDateTime(text);
        } catch (const EConvertError&) {
          // A date-time parse failure is reported as 2093 instead of letting EConvertError escape.
          ConversionError(2093, src, target);
        }
        return SetDateKind(v, target, dt, src);
      }
      switch (target) {
        case ftBoolean:
          // Any text other than "true" in some case, "1" and "yes" included, becomes false rather
          // than raising.
          return v.SetBoolean(EqualsNoCase(text, "true"));
        case ftFloat:
        case ftCurrency: {
          auto d = TryStrToFloat(text);
          if (!d) ConversionError(2093, src, target);
          return target == ftFloat ? v.SetFloat(*d) : v.SetCurrency(*d);
        }
        case ftMemo:
        case ftFmtMemo:
          // String to Memo only retags the value, as both keep the same zero-terminated bytes. A
          // wide source raises 2092.
          if (src != ftString) ConversionError(2092, src, target);
          v.data_type_ = target;
          return;
        default:
          ConversionError(2092, src, target);
      }
    }
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftWord:
    case ftLargeint: {
      int64_t n = IntegralOf(v);
      if (to_text) return set_text(std::to_string(n));
      if (to_integer) return SetWrapped(v, target, n);
      // The integer is taken as a whole-day date-time number, so the time is midnight.
      if (to_date) return SetDateKind(v, target, static_cast<double>(n), src);
      switch (target) {
        case ftBoolean:
          return v.SetBoolean(n != 0);
        case ftFloat:
          return v.SetFloat(static_cast<double>(n));
        case ftCurrency:
          return v.SetCurrency(static_cast<double>(n));
        default:
          ConversionError(2092, src, target);
      }
    }
    case ftBoolean: {
      bool b = v.AsBoolean();
      if (to_text) return set_text(b ? "true" : "false");
      if (to_integer) return SetWrapped(v, target, b ? 1 : 0);
      if (target == ftFloat) return v.SetFloat(b ? 1.0 : 0.0);
      // Currency and date targets raise 2093; every other non-text target raises 2092.
      ConversionError(target == ftCurrency || to_date ? 2093 : 2092, src, target);
    }
    case ftFloat:
    case ftCurrency: {
      double d = v.AsFloat();
      if (to_text) return set_text(FloatToStr(d));
      if (to_integer) {
        // Rounded, then range-checked before wrapping, so a float never wraps. 32767.5 rounds to
        // 32768, which is too large for ftSmallint and raises 2093.
        return SetWrapped(v, target, InTargetRange(RoundToInt64(d, src, target), src, target));
      }
      if (to_date) {
        // Currency never becomes a date type, even though Float does.
        if (src == ftCurrency) ConversionError(2093, src, target);
        return SetDateKind(v, target, d, src);
      }
      switch (target) {
        case ftBoolean:
          return v.SetBoolean(d != 0);
        case ftFloat:
          return v.SetFloat(d);
        case ftCurrency:
          return v.SetCurrency(d);
        default:
          ConversionError(2092, src, target);
      }
    }
    case ftDate:
    case ftDateTime:
    case ftTime: {
      TDateTime dt = v.AsDateTime();
      if (to_text) {
        std::string text;
        try {
          // A Time source gives time text alone; Date and DateTime give date-time text.
          text = src == ftTime ? TimeToStr(dt) : DateTimeToStr(dt);
        } catch (const EConvertError&) {
          ConversionError(2093, src, target);
        }
        return set_text(text);
      }
      if (to_integer) {
        return SetWrapped(
            v, target,
            src == ftTime ? 0 : InTargetRange(RoundToInt64(dt, src, target), src, target));
      }
      if (to_date) return SetDateKind(v, target, dt, src);
      switch (target) {
        case ftBoolean:
          // The Boolean is true for any non-zero date-time number, so only the epoch at midnight
          // gives false.
          return v.SetBoolean(dt != 0);
        case ftFloat:
          return v.SetFloat(dt);
        case ftCurrency:
          return v.SetCurrency(dt);
        default:
          ConversionError(2092, src, target);
      }
    }
    case ftMemo:
    case ftFmtMemo: {
      std::string text(v.TextView());
      // SetString adds the terminator back for an ftString target.
      if (to_text) return set_text(text);
      if (target == ftMemo || target == ftFmtMemo) {
        v.data_type_ = target;
        return;
      }
      ConversionError(2092, src, target);
    }
    default:
      ConversionError(2092, src, target);
  }
}

namespace {

// CommonType's table: rows are the left type, columns the right type, both in
// the order of kTypeOrder; 0 is no common type.
constexpr uint8_t kTypeOrder[15] = {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 14, 16, 18, 24, 25};
// The result is the type code in the left type's row and the right type's column. Not every cell
// is mirrored, so CommonType(a, b) and CommonType(b, a) can differ.
constexpr uint8_t kCommon[15][15] = {
    /*  1 */ {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 24, 1},
    /*  2 */ {1, 2, 3, 3, 2, 6, 7, 11, 11, 11, 3, 0, 0, 24, 25},
    /*  3 */ {1, 3, 3, 3, 3, 6, 7, 11, 11, 11, 3, 0, 0, 24, 25},
    /*  4 */ {1, 3, 3, 4, 4, 6, 7, 11, 11, 11, 3, 0, 0, 24, 25},
    /*  5 */ {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 3, 0, 0, 24, 25},
    /*  6 */ {1, 6, 6, 6, 6, 6, 7, 11, 11, 11, 6, 0, 0, 24, 6},
    /*  7 */ {1, 7, 7, 7, 7, 7, 7, 0, 0, 0, 7, 0, 0, 24, 7},
    /*  9 */ {1, 11, 11, 11, 11, 11, 0, 9, 11, 11, 11, 0, 0, 24, 11},
    /* 10 */ {1, 11, 11, 11, 11, 11, 0, 11, 10, 11, 11, 0, 0, 24, 11},
    /* 11 */ {1, 11, 11, 11, 11, 11, 0, 11, 11, 11, 11, 0, 0, 24, 11},
    /* 14 */ {1, 3, 3, 3, 3, 6, 7, 11, 11, 11, 3, 0, 0, 24, 25},
    /* 16 */ {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 24, 0},
    /* 18 */ {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 24, 0},
    /* 24 */ {24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24},
    /* 25 */ {1, 25, 25, 25, 25, 6, 7, 11, 11, 11, 25, 0, 0, 24, 25},
};

// A linear search of kTypeOrder; a type not listed gives -1.
int TypeIndex(TFieldType t) {
  for (int i = 0; i < 15; ++i) {
    if (kTypeOrder[i] == static_cast<uint8_t>(t)) return i;
  }
  return -1;
}

}  // namespace

TFieldType CommonType(TFieldType left, TFieldType right) {
  int l = TypeIndex(left);
  int r = TypeIndex(right);
  // A type outside kTypeOrder on either side gives ftUnknown. A 0 cell is returned as the type
  // with code 0.
  if (l < 0 || r < 0) return ftUnknown;
  return static_cast<TFieldType>(kCommon[l][r]);
}

int CompareValues(const TVlmValue& left, const TVlmValue& right, bool case_insensitive,
                  bool prefix) {
  // Nulls are decided before any type check, so two nulls of unrelated types still compare as both
  // null.
  if (left.IsNull() && right.IsNull()) return crBothNull;
  if (left.IsNull()) return crLeftNull;
  if (right.IsNull()) return crRightNull;

  const TFieldType lt = left.DataType();
  const TFieldType rt = right.DataType();
  TFieldType common;
  // Text against a date type bypasses the table: the text is parsed as that date type.
  if (lt == ftString && IsDateTimeType(rt)) {
    common = rt;
  } else if (rt == ftString && IsDateTimeType(lt)) {
    common = lt;
  } else {
    common = CommonType(lt, rt);
  }
  // Raises 25, "Invalid type cast.", with no component prefix.
  if (common == ftUnknown) throw VlmException(vlm_error::kInvalidTypeCast, "");

  // Convert copies, never the operands.
  TVlmValue lc, rc;
  const TVlmValue* l = &left;
  const TVlmValue* r = &right;
  // Conversion errors 2092 and 2093 from ConvertValue propagate to the caller.
  if (lt != common) {
    lc.CopyFrom(left);
    ConvertValue(lc, common);
    l = &lc;
  }
  if (rt != common) {
    rc.CopyFrom(right);
    ConvertValue(rc, common);
    r = &rc;
  }
  if (l->IsNull() || r->IsNull()) {
    // A conversion can only produce NULL from an empty text.
    return l->IsNull() && r->IsNull() ? crBothNull : (l->IsNull() ? crLeftNull : crRightNull);
  }

  const TvlCollation& coll = TvlCollation::Instance();
  int c;
  switch (common) {
    case ftString: {
      std::string_view a = l->TextView();
      std::string_view b = r->TextView();
      // Only the left side is cut to the right's length, so "abcdef" matches "abc", while "abc"
      // against "abcdef" still compares as less.
      if (prefix && a.size() > b.size()) a = a.substr(0, b.size());
      c = coll.Compare(a, b, case_insensitive);
      break;
    }
    case ftWideString: {
      std::u16string a = l->AsWideText();
      std::u16string b = r->AsWideText();
      if (prefix && a.size() > b.size()) a.resize(b.size());
      c = coll.CompareWide(a, b, case_insensitive);
      break;
    }
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftWord:
    case ftLargeint:
      // Every integer width compares as int64, so no wrapping can occur.
      c = SignInt(IntegralOf(*l), IntegralOf(*r));
      break;
    case ftBoolean:
      c = SignInt(l->AsBoolean(), r->AsBoolean());
      break;
    case ftFloat:
    case ftCurrency:
      c = Sign(l->AsFloat(), r->AsFloat());
      break;
    case ftDate: {
      int32_t a = ScalarOf<int32_t>(*l);
      int32_t b = ScalarOf<int32_t>(*r);
      // Day numbers below 1 count as 1, so 0 and negative dates compare equal to day 1.
      c = SignInt(a < 1 ? 1 : a, b < 1 ? 1 : b);
      break;
    }
    case ftTime: {
      // Both times are compared by their stored milliseconds within the day.
      c = SignInt(ScalarOf<int32_t>(*l), ScalarOf<int32_t>(*r));
      break;
    }
    case ftDateTime: {
      c = Sign(ScalarOf<double>(*l), ScalarOf<double>(*r));
      break;
    }
    default:
      throw VlmException(vlm_error::kCompareNotSupported, "");
  }
  // Folds the sign of c into the three result constants.
  return c < 0 ? crLess : (c > 0 ? crGreater : crEqual);
}

std::string MakeUniqueName(std::string_view prefix) {
  // Appends the decimal text of RandomInt(2147483647); nothing here checks the name against names
  // already in use.
  return std::string(prefix) + std::to_string(RandomInt(2147483647u));
}

// Keeps the target's low bits in two's complement: 70000 as ftSmallint gives 4464, and -1 as
// ftWord gives 65535. Other types return n unchanged.
int64_t WrappedInteger(TFieldType type, int64_t n) {
  const auto u = static_cast<uint64_t>(n);
  switch (type) {
    case ftSmallint:
      return static_cast<int16_t>(static_cast<uint16_t>(u));
    case ftWord:
      return static_cast<uint16_t>(u);
    case ftInteger:
    case ftAutoInc:
      return static_cast<int32_t>(static_cast<uint32_t>(u));
    default:
      return n;
  }
}

// LargeInt and every non-integer target store n itself as a LargeInt.
void SetWrapped(TVlmValue& v, TFieldType target, int64_t n) {
  const int64_t w = WrappedInteger(target, n);
  switch (target) {
    case ftSmallint:
      v.SetSmallInt(static_cast<int16_t>(w));
      break;
    case ftWord:
      v.SetWord(static_cast<uint16_t>(w));
      break;
    case ftInteger:
      v.SetInteger(static_cast<int32_t>(w));
      break;
    case ftAutoInc:
      v.SetAutoInc(static_cast<int32_t>(w));
      break;
    default:
      v.SetLargeInt(n);
  }
}

}  // namespace vel
