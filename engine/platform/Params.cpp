/*
 * TParam pairs a declared field type with a TVariant value, and each SetAs... call replaces both.
 * The As... getters convert from whatever kind is stored, and the integer, float and boolean
 * getters raise EConvertError on text they cannot read. TParams holds its parameters on the heap
 * and finds them by name with SameText.
 */
#include "engine/platform/Params.h"

#include <cmath>

#include "engine/platform/DataSet.h"
#include "engine/platform/Format.h"
#include "engine/platform/NumberText.h"
#include "engine/platform/TextConvert.h"
#include "engine/platform/UnicodeCase.h"

namespace vel {

using Kind = TVariant::Kind;

void TParam::Set(TFieldType data_type, TVariant value) {
  data_type_ = data_type;
  value_ = std::move(value);
}

void TParam::SetAsString(std::string_view value) {
  Set(TFieldType::ftString, TVariant::Make(Kind::String, std::string(value)));
}
void TParam::SetAsWideString(std::u16string_view value) {
  Set(TFieldType::ftWideString, TVariant::Make(Kind::WideString, std::u16string(value)));
}
// Memo and blob bytes share the String kind with plain strings; only the field type tells them
// apart.
void TParam::SetAsMemo(std::string_view value) {
  Set(TFieldType::ftMemo, TVariant::Make(Kind::String, std::string(value)));
}
void TParam::SetAsBlob(std::string_view bytes) {
  Set(TFieldType::ftBlob, TVariant::Make(Kind::String, std::string(bytes)));
}
void TParam::SetAsSmallInt(int16_t value) {
  Set(TFieldType::ftSmallint, TVariant::Make(Kind::SmallInt, int64_t{value}));
}
void TParam::SetAsInteger(int32_t value) {
  Set(TFieldType::ftInteger, TVariant::Make(Kind::Integer, int64_t{value}));
}
void TParam::SetAsWord(uint16_t value) {
  Set(TFieldType::ftWord, TVariant::Make(Kind::Word, int64_t{value}));
}
void TParam::SetAsLargeInt(int64_t value) {
  Set(TFieldType::ftLargeint, TVariant::Make(Kind::LargeInt, value));
}
void TParam::SetAsBoolean(bool value) {
  Set(TFieldType::ftBoolean, TVariant::Make(Kind::Boolean, value));
}
void TParam::SetAsFloat(double value) {
  Set(TFieldType::ftFloat, TVariant::Make(Kind::Double, value));
}
void TParam::SetAsCurrency(double value) {
  Set(TFieldType::ftCurrency, TVariant::Make(Kind::Currency, value));
}
// Date, time and date-time values all use the Date kind and differ only in the field type.
void TParam::SetAsDate(TDateTime value) {
  Set(TFieldType::ftDate, TVariant::Make(Kind::Date, value));
}
void TParam::SetAsTime(TDateTime value) {
  Set(TFieldType::ftTime, TVariant::Make(Kind::Date, value));
}
void TParam::SetAsDateTime(TDateTime value) {
  Set(TFieldType::ftDateTime, TVariant::Make(Kind::Date, value));
}

// Null gives empty text; floats take the settings' decimal separator through FloatToStr, and wide
// text is converted to UTF-8.
std::string TParam::AsString() const {
  switch (value_.GetKind()) {
    case Kind::Null:
      return "";
    case Kind::SmallInt:
    case Kind::Integer:
    case Kind::Word:
    case Kind::LargeInt:
      return std::to_string(value_.AsInt64());
    case Kind::Boolean:
      return value_.AsBool() ? "True" : "False";
    case Kind::Double:
    case Kind::Currency:
      return FloatToStr(value_.AsDouble());
    case Kind::Date:
      return DateTimeToStr(value_.AsDouble());
    case Kind::String:
      return value_.AsString();
    case Kind::WideString:
      return Utf16ToUtf8(value_.AsWideString());
  }
  return "";
}

// Stored UTF-16 is returned as is, skipping the UTF-8 round trip that the other kinds take.
std::u16string TParam::AsWideString() const {
  if (value_.GetKind() == Kind::WideString) return value_.AsWideString();
  return Utf8ToUtf16(AsString());
}

int64_t TParam::AsLargeInt() const {
  switch (value_.GetKind()) {
    case Kind::Null:
      return 0;
    case Kind::SmallInt:
    case Kind::Integer:
    case Kind::Word:
    case Kind::LargeInt:
      return value_.AsInt64();
    case Kind::Boolean:
      return value_.AsBool() ? 1 : 0;
    case Kind::Double:
    case Kind::Currency:
    case Kind::Date: {
      // Rounded to nearest, ties to even; numbers outside 64 bits do not read.
      const double r = std::nearbyint(value_.AsDouble());
      // The negated test also throws for NaN, since every comparison with it is false. The upper
      // bound is exclusive because 2^63 does not fit, so 1e19 throws, 2.5 gives 2 and 3.5 gives 4.
      if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
        throw EConvertError(Format("'%s' is not a valid integer value", {AsString()}));
      return static_cast<int64_t>(r);
    }
    case Kind::String:
    case Kind::WideString: {
      // The text must be a plain decimal integer; "12.0" or "1e3" throws.
      const std::string text = AsString();
      if (auto v = TryStrToInt64(text)) return *v;
      throw EConvertError(Format("'%s' is not a valid integer value", {text}));
    }
  }
  return 0;
}

double TParam::AsFloat() const {
  switch (value_.GetKind()) {
    case Kind::Null:
      return 0;
    case Kind::SmallInt:
    case Kind::Integer:
    case Kind::Word:
    case Kind::LargeInt:
      return static_cast<double>(value_.AsInt64());
    case Kind::Boolean:
      return value_.AsBool() ? 1 : 0;
    case Kind::Double:
    case Kind::Currency:
    case Kind::Date:
      return value_.AsDouble();
    case Kind::String:
    case Kind::WideString:
      // Text goes through StrToFloat, which throws EConvertError for anything it cannot read.
      return StrToFloat(AsString());
  }
  return 0;
}

bool TParam::AsBoolean() const {
  switch (value_.GetKind()) {
    case Kind::Null:
      return false;
    case Kind::Boolean:
      return value_.AsBool();
    // The text must equal "true" or "false" under SameText; "1" or "yes" throws.
    case Kind::String:
    case Kind::WideString: {
      const std::string text = AsString();
      if (SameText(text, "true")) return true;
      if (SameText(text, "false")) return false;
      throw EConvertError(Format("'%s' is not a valid boolean value", {text}));
    }
    // Numeric and date kinds are true when nonzero, so 0.4 counts as true.
    default:
      return AsFloat() != 0;
  }
}

TDateTime TParam::AsDateTime() const {
  switch (value_.GetKind()) {
    case Kind::String:
    case Kind::WideString:
      // Only text is parsed as a date; every other kind is read as its float value, so Null gives
      // 0 and true gives 1.
      return StrToDateTime(AsString());
    default:
      return AsFloat();
  }
}

// Names are not checked for duplicates. The returned reference stays valid as the vector grows,
// because each parameter lives in its own heap allocation.
TParam& TParams::CreateParam(TFieldType data_type, std::string_view name) {
  items_.push_back(std::make_unique<TParam>(std::string(name), data_type));
  return *items_.back();
}

// Returns the first match, so a later parameter with a duplicate name is never found; returns null
// when nothing matches.
TParam* TParams::FindParam(std::string_view name) const {
  for (const auto& p : items_) {
    if (SameText(p->Name(), name)) return p.get();
  }
  return nullptr;
}

TParam& TParams::ParamByName(std::string_view name) const {
  TParam* p = FindParam(name);
  if (p == nullptr) throw EDatabaseError(Format("Parameter '%s' not found", {name}));
  return *p;
}

}  // namespace vel
