/*
 * Implements typed field objects that read and write one column of the current record through
 * their dataset. Every access funnels through GetData and SetData, which pass a raw buffer to the
 * dataset's GetFieldData and SetFieldData. Each subclass decides the buffer layout (little-endian
 * integers and doubles, padded text, a UTF-16 pointer, a day number or milliseconds) and which As*
 * conversions it supports, while the base accessors raise ConversionError. Setters call
 * CheckWritable before writing, and the integer, float, boolean and date-time setters turn an
 * empty text into Clear. CreateFieldOfType picks the subclass for a TFieldType.
 */
#include "engine/platform/Field.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/platform/Bytes.h"
#include "engine/platform/DataSet.h"
#include "engine/platform/NumberText.h"
#include "engine/platform/TextConvert.h"
#include "engine/platform/UnicodeCase.h"

namespace vel {

// ---------------------------------------------------------------- TField

TField::TField(TComponent* owner, TFieldType type, int32_t size)
    : TComponent(owner), data_type_(type), size_(size) {}

// Detaches from the dataset so it no longer lists this field once it is destroyed.
TField::~TField() {
  BeginDestroy();
  if (dataset_ != nullptr) dataset_->RemoveField(this);
}

// Setting the same dataset again is a no-op, so the field is never added twice; the old dataset
// drops it before the new one adds it, and the pointer changes last.
void TField::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  if (dataset_ != nullptr) dataset_->RemoveField(this);
  if (dataset != nullptr) dataset->AddField(this);
  dataset_ = dataset;
}

// The base size is zero; subclasses report the bytes their buffer needs.
int32_t TField::DataSize() const { return 0; }

// The typed readers treat a false result as no value and return an empty or zero result. The cast
// is needed because the dataset call takes a non-const field.
bool TField::GetData(void* buffer) const {
  if (dataset_ == nullptr) throw EDatabaseError("Field '" + DisplayName() + "' has no dataset");
  return dataset_->GetFieldData(const_cast<TField*>(this), buffer);
}

void TField::SetData(const void* buffer) {
  if (dataset_ == nullptr) throw EDatabaseError("Field '" + DisplayName() + "' has no dataset");
  dataset_->SetFieldData(this, buffer);
}

void TField::Validate(const void* buffer) {
  if (OnValidate) OnValidate(*this, buffer);
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

// The message names the field and the requested type, so a caller sees which conversion the field
// lacks.
void TField::ConversionError(const char* type_name) const {
  throw EDatabaseError("'" + DisplayName() + "' is not a " + type_name + " field");
}

void TField::CheckWritable() {
  if (read_only_) throw EDatabaseError("Field '" + DisplayName() + "' cannot be modified");
}

// The base text is empty instead of an error; the other base accessors raise through
// ConversionError, so only an overriding subclass supports a conversion.
std::string TField::AsString() const { return {}; }
void TField::SetAsString(const std::string&) { ConversionError("string"); }
int32_t TField::AsInteger() const { ConversionError("integer"); }
void TField::SetAsInteger(int32_t) { ConversionError("integer"); }
// Widens AsInteger, so a subclass with only integer support also serves 64-bit reads.
int64_t TField::AsLargeInt() const { return AsInteger(); }
void TField::SetAsLargeInt(int64_t v) {
  // A 64-bit value outside the 32-bit range is refused before the narrowing SetAsInteger.
  if (v < INT32_MIN || v > INT32_MAX) ConversionError("large integer");
  SetAsInteger(static_cast<int32_t>(v));
}
double TField::AsFloat() const { ConversionError("float"); }
void TField::SetAsFloat(double) { ConversionError("float"); }
TDateTime TField::AsDateTime() const { ConversionError("date-time"); }
void TField::SetAsDateTime(TDateTime) { ConversionError("date-time"); }
bool TField::AsBoolean() const { ConversionError("boolean"); }
void TField::SetAsBoolean(bool) { ConversionError("boolean"); }

// String.
std::string TStringField::AsString() const {
  // One byte beyond DataSize, all zero, gives a terminator even when the stored text fills the
  // buffer; the string then ends at the first zero byte.
  std::vector<char> buf(static_cast<size_t>(DataSize()) + 1, 0);
  if (!GetData(buf.data())) return {};
  return std::string(buf.data());
}

void TStringField::SetAsString(const std::string& v) {
  CheckWritable();
  std::vector<char> buf(static_cast<size_t>(DataSize()), 0);
  // Cut at a character boundary when the text is longer than the field.
  size_t n = std::min(v.size(), static_cast<size_t>(Size()));
  // When cut, n backs off continuation bytes (10xxxxxx) so no UTF-8 sequence is split: with Size
  // 3, "abé" (61 62 C3 A9) stops at n = 3 on A9 and backs to 2, storing "ab"; the rest of the
  // buffer stays zero.
  if (n < v.size()) {
    while (n > 0 && (static_cast<uint8_t>(v[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(buf.data(), v.data(), n);
  SetData(buf.data());
}

int32_t TStringField::AsInteger() const {
  std::string s = AsString();
  // An empty text reads as 0 instead of failing the parse.
  return s.empty() ? 0 : StrToInt(s);
}
int64_t TStringField::AsLargeInt() const {
  std::string s = AsString();
  if (s.empty()) return 0;
  auto v = TryStrToInt64(s);
  // Unlike AsInteger, this raises its own message for a text that is not a 64-bit integer.
  if (!v) throw EConvertError("'" + s + "' is not a valid integer value");
  return *v;
}
double TStringField::AsFloat() const {
  std::string s = AsString();
  return s.empty() ? 0.0 : StrToFloat(s);
}
void TStringField::SetAsFloat(double v) { SetAsString(FloatToStr(v)); }
TDateTime TStringField::AsDateTime() const {
  std::string s = AsString();
  return s.empty() ? 0.0 : StrToDateTime(s);
}
void TStringField::SetAsDateTime(TDateTime v) { SetAsString(DateTimeToStr(v)); }
bool TStringField::AsBoolean() const {
  // Folded to lower case, then only true, t, yes, y or 1 count as true; any other text, including
  // empty, is false.
  std::string s = LowerCase(AsString());
  return s == "true" || s == "t" || s == "yes" || s == "y" || s == "1";
}

// Wide string.
std::u16string TWideStringField::AsWideString() const {
  const char16_t* p = nullptr;
  // The dataset exchanges a pointer to a zero-terminated UTF-16 buffer, not the characters; a null
  // pointer or no data reads as an empty string.
  if (!GetData(&p) || p == nullptr) return {};
  return std::u16string(p);
}
void TWideStringField::SetAsWideString(const std::u16string& v) {
  CheckWritable();
  // The pointer refers to v's own storage, which is valid only while SetData runs.
  const char16_t* p = v.c_str();
  SetData(&p);
}
// Text crosses to UTF-8 and back, so the numeric readers below parse the UTF-8 form.
std::string TWideStringField::AsString() const { return Utf16ToUtf8(AsWideString()); }
void TWideStringField::SetAsString(const std::string& v) { SetAsWideString(Utf8ToUtf16(v)); }
int32_t TWideStringField::AsInteger() const {
  std::string s = AsString();
  return s.empty() ? 0 : StrToInt(s);
}
double TWideStringField::AsFloat() const {
  std::string s = AsString();
  return s.empty() ? 0.0 : StrToFloat(s);
}
void TWideStringField::SetAsFloat(double v) { SetAsString(FloatToStr(v)); }

// Integers.
int32_t TIntegerField::DataSize() const {
  // Smallint and word use two bytes; integer, autoinc and any other type use four.
  switch (DataType()) {
    case TFieldType::ftSmallint:
    case TFieldType::ftWord:
      return 2;
    default:
      return 4;
  }
}

int64_t TIntegerField::AsLargeInt() const {
  uint8_t b[4] = {};
  if (!GetData(b)) return 0;
  switch (DataType()) {
    case TFieldType::ftSmallint:
      return LoadLe<int16_t>(b);
    case TFieldType::ftWord:
      return LoadLe<uint16_t>(b);
    case TFieldType::ftAutoInc:
      return LoadLe<uint32_t>(b);
    default:
      return LoadLe<int32_t>(b);
  }
}

int32_t TIntegerField::AsInteger() const { return static_cast<int32_t>(AsLargeInt()); }

// Shared by the integer fields: a null field reads as empty text instead of 0.
std::string TField::IntegerText() const {
  if (IsNull()) return {};
  return std::to_string(AsLargeInt());
}

// An empty text clears the field to null after the write check; other text goes through the
// virtual SetAsLargeInt, so each subclass applies its own range.
void TField::SetIntegerText(const std::string& v) {
  if (v.empty()) {
    CheckWritable();
    Clear();
    return;
  }
  auto n = TryStrToInt64(v);
  if (!n) throw EConvertError("'" + v + "' is not a valid integer value");
  SetAsLargeInt(*n);
}

std::string TIntegerField::AsString() const { return IntegerText(); }

void TIntegerField::SetAsString(const std::string& v) { SetIntegerText(v); }

void TIntegerField::SetAsInteger(int32_t v) { SetAsLargeInt(v); }

void TIntegerField::SetAsLargeInt(int64_t v) {
  CheckWritable();
  // Ranges per type: smallint -32768..32767, word 0..65535, autoinc 0..4294967295, others the
  // 32-bit signed range; 70000 into a word field raises EDatabaseError naming the allowed range.
  int64_t lo = INT32_MIN, hi = INT32_MAX;
  if (DataType() == TFieldType::ftSmallint) lo = INT16_MIN, hi = INT16_MAX;
  if (DataType() == TFieldType::ftWord) lo = 0, hi = UINT16_MAX;
  if (DataType() == TFieldType::ftAutoInc) lo = 0, hi = UINT32_MAX;
  if (v < lo || v > hi) {
    throw EDatabaseError(std::to_string(v) + " is not a valid value for field '" + DisplayName() +
                         "'. The allowed range is " + std::to_string(lo) + " to " +
                         std::to_string(hi));
  }
  // Two-byte types store the low 16 bits, others the low 32 bits, little-endian; the range check
  // above makes the cast exact.
  uint8_t b[4] = {};
  if (DataSize() == 2) {
    StoreLe<uint16_t>(b, static_cast<uint16_t>(v));
  } else {
    StoreLe<uint32_t>(b, static_cast<uint32_t>(v));
  }
  SetData(b);
}

void TIntegerField::SetAsFloat(double v) {
  if (!std::isfinite(v)) throw EConvertError("invalid integer value");
  // llround rounds halves away from zero: 2.5 stores 3 and -2.5 stores -3; the result then passes
  // the same range check.
  SetAsLargeInt(static_cast<int64_t>(std::llround(v)));
}

// Large integers.
int64_t TLargeintField::AsLargeInt() const {
  uint8_t b[8] = {};
  if (!GetData(b)) return 0;
  return LoadLe<int64_t>(b);
}
int32_t TLargeintField::AsInteger() const { return static_cast<int32_t>(AsLargeInt()); }
std::string TLargeintField::AsString() const { return IntegerText(); }
void TLargeintField::SetAsString(const std::string& v) { SetIntegerText(v); }
void TLargeintField::SetAsLargeInt(int64_t v) {
  CheckWritable();
  uint8_t b[8];
  StoreLe<int64_t>(b, v);
  SetData(b);
}
void TLargeintField::SetAsFloat(double v) {
  // 9.2e18 stays below the 64-bit maximum of about 9.22e18, so llround cannot overflow.
  if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) throw EConvertError("invalid integer value");
  SetAsLargeInt(static_cast<int64_t>(std::llround(v)));
}

// Floats.
double TFloatField::AsFloat() const {
  uint8_t b[8] = {};
  if (!GetData(b)) return 0.0;
  return LoadLe<double>(b);
}
int32_t TFloatField::AsInteger() const {
  double v = std::round(AsFloat());
  // Written as a negated test so NaN, which fails every comparison, also raises.
  if (!(v >= INT32_MIN && v <= INT32_MAX)) throw EConvertError("integer overflow");
  return static_cast<int32_t>(v);
}
int64_t TFloatField::AsLargeInt() const {
  double v = std::round(AsFloat());
  if (!(std::fabs(v) < 9.2e18)) throw EConvertError("integer overflow");
  return static_cast<int64_t>(v);
}
std::string TFloatField::AsString() const {
  // Null reads as empty text; otherwise FloatToStr gives the text.
  if (IsNull()) return {};
  return FloatToStr(AsFloat());
}
void TFloatField::SetAsString(const std::string& v) {
  if (v.empty()) {
    CheckWritable();
    Clear();
    return;
  }
  SetAsFloat(StrToFloat(v));
}
void TFloatField::SetAsFloat(double v) {
  CheckWritable();
  uint8_t b[8];
  StoreLe<double>(b, v);
  SetData(b);
}

// Booleans.
bool TBooleanField::AsBoolean() const {
  // Two bytes are read; only the first decides, any non-zero value meaning true.
  uint8_t b[2] = {};
  if (!GetData(b)) return false;
  return b[0] != 0;
}
void TBooleanField::SetAsBoolean(bool v) {
  CheckWritable();
  // Stores 1 or 0 in the first byte with a zero second byte.
  uint8_t b[2] = {static_cast<uint8_t>(v ? 1 : 0), 0};
  SetData(b);
}
std::string TBooleanField::AsString() const {
  if (IsNull()) return {};
  return AsBoolean() ? "True" : "False";
}
void TBooleanField::SetAsString(const std::string& v) {
  if (v.empty()) {
    CheckWritable();
    Clear();
    return;
  }
  std::string s = LowerCase(v);
  // Accepts the same case-insensitive words as TStringField::AsBoolean plus their false
  // counterparts; anything else raises with the original text.
  if (s == "true" || s == "t" || s == "yes" || s == "y" || s == "1") {
    SetAsBoolean(true);
  } else if (s == "false" || s == "f" || s == "no" || s == "n" || s == "0") {
    SetAsBoolean(false);
  } else {
    throw EConvertError("'" + v + "' is not a valid boolean value for field '" + DisplayName() +
                        "'");
  }
}

// Dates and times.
TDateTime TDateTimeField::AsDateTime() const {
  uint8_t b[8] = {};
  if (!GetData(b)) return 0.0;
  TTimeStamp ts;
  // ftDate stores a timestamp day number; ftTime stores milliseconds since midnight, placed on day
  // kDateDelta so the result is the bare fraction; other types store a double of milliseconds
  // since the timestamp origin.
  switch (DataType()) {
    case TFieldType::ftDate:
      ts.Date = LoadLe<int32_t>(b);
      ts.Time = 0;
      break;
    case TFieldType::ftTime:
      ts.Date = kDateDelta;
      ts.Time = LoadLe<int32_t>(b);
      break;
    default: {
      const double ms = LoadLe<double>(b);
      // floor splits the milliseconds: 693594 * 86400000 + 43200000 gives Date 693594 and Time
      // 43200000, which TimeStampToDateTime turns into 0.5.
      ts.Date = static_cast<int32_t>(std::floor(ms / kMSecsPerDay));
      ts.Time = static_cast<int32_t>(ms - static_cast<double>(ts.Date) * kMSecsPerDay);
      break;
    }
  }
  return TimeStampToDateTime(ts);
}

void TDateTimeField::SetAsDateTime(TDateTime v) {
  CheckWritable();
  TTimeStamp ts;
  // Values outside the calendar are refused before any byte is written.
  if (!TryDateTimeToTimeStamp(v, ts)) {
    throw EConvertError("invalid date-time value for field '" + DisplayName() + "'");
  }
  uint8_t b[8] = {};
  // Each type keeps only its part: ftDate drops the time and ftTime the date, so a time read back
  // lies on day 0.
  switch (DataType()) {
    case TFieldType::ftDate:
      StoreLe<int32_t>(b, ts.Date);
      break;
    case TFieldType::ftTime:
      StoreLe<int32_t>(b, ts.Time);
      break;
    default:
      StoreLe<double>(b, static_cast<double>(ts.Date) * kMSecsPerDay + ts.Time);
      break;
  }
  SetData(b);
}

std::string TDateTimeField::AsString() const {
  if (IsNull()) return {};
  const TDateTime v = AsDateTime();
  // The text form follows the column type, so a date column prints no time.
  switch (DataType()) {
    case TFieldType::ftDate:
      return DateToStr(v);
    case TFieldType::ftTime:
      return TimeToStr(v);
    default:
      return DateTimeToStr(v);
  }
}

void TDateTimeField::SetAsString(const std::string& v) {
  if (v.empty()) {
    CheckWritable();
    Clear();
    return;
  }
  // Parsing follows the type too, so a time text given to an ftDate field fails in StrToDate.
  switch (DataType()) {
    case TFieldType::ftDate:
      SetAsDateTime(StrToDate(v));
      break;
    case TFieldType::ftTime:
      SetAsDateTime(StrToTime(v));
      break;
    default:
      SetAsDateTime(StrToDateTime(v));
      break;
  }
}

// Bytes.
std::string TBytesField::AsString() const {
  // Exactly Size bytes are returned, zero bytes included, whenever data is read.
  std::string buf(static_cast<size_t>(Size()), '\0');
  if (!GetData(buf.data())) return {};
  return buf;
}
void TBytesField::SetAsString(const std::string& v) {
  CheckWritable();
  // Shorter input is padded with zero bytes and longer input is cut at Size.
  std::string buf(static_cast<size_t>(Size()), '\0');
  std::memcpy(buf.data(), v.data(), std::min(v.size(), buf.size()));
  SetData(buf.data());
}

std::string TBlobField::AsString() const {
  // Without a dataset the text is empty; otherwise the whole blob is read through a read-mode
  // stream.
  if (DataSet() == nullptr) return {};
  auto stream = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), TBlobStreamMode::bmRead);
  const std::vector<uint8_t> bytes = stream->ReadRest();
  return std::string(bytes.begin(), bytes.end());
}

void TBlobField::SetAsString(const std::string& v) {
  CheckWritable();
  if (DataSet() == nullptr) throw EDatabaseError("Field '" + DisplayName() + "' has no dataset");
  // The text is written through a write-mode stream from the dataset.
  auto stream = DataSet()->CreateBlobStream(this, TBlobStreamMode::bmWrite);
  stream->Write(v.data(), static_cast<int64_t>(v.size()));
}

// Each type maps to one class; the text and byte types pass size on, the others are built from the
// type alone. Any type not listed raises EDatabaseError with its numeric value.
TField* CreateFieldOfType(TComponent* owner, TFieldType type, int32_t size) {
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
      return new TStringField(owner, size);
    case TFieldType::ftWideString:
      return new TWideStringField(owner, size);
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc:
      return new TIntegerField(owner, type);
    case TFieldType::ftLargeint:
      return new TLargeintField(owner);
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
      return new TFloatField(owner, type);
    case TFieldType::ftBoolean:
      return new TBooleanField(owner);
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
      return new TDateTimeField(owner, type);
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
      return new TBytesField(owner, size);
    case TFieldType::ftBlob:
    case TFieldType::ftMemo:
    case TFieldType::ftGraphic:
    case TFieldType::ftFmtMemo:
    case TFieldType::ftParadoxOle:
    case TFieldType::ftDBaseOle:
    case TFieldType::ftTypedBinary:
      return new TBlobField(owner, type);
    default:
      throw EDatabaseError("Field type " + std::to_string(static_cast<int>(type)) +
                           " is not supported");
  }
}

}  // namespace vel
