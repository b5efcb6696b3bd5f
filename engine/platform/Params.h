#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/DateTime.h"
#include "engine/platform/FieldType.h"
#include "engine/platform/Variant.h"

namespace vel {

// One named parameter of a statement: a declared field type and a value (or
// none). The setters declare the type that goes with them; the getters read
// the value as the type they name and raise EConvertError when it does not
// read as one.
class TParam {
 public:
  TParam(std::string name, TFieldType data_type) : name_(std::move(name)), data_type_(data_type) {}

  const std::string& Name() const { return name_; }
  TFieldType DataType() const { return data_type_; }
  void SetDataType(TFieldType data_type) { data_type_ = data_type; }
  bool IsNull() const { return value_.IsNull(); }
  // Drops the value and keeps the declared type.
  void Clear() { value_ = TVariant(); }

  void SetAsString(std::string_view value);
  void SetAsWideString(std::u16string_view value);
  void SetAsMemo(std::string_view value);
  void SetAsBlob(std::string_view bytes);
  void SetAsSmallInt(int16_t value);
  void SetAsInteger(int32_t value);
  void SetAsWord(uint16_t value);
  void SetAsLargeInt(int64_t value);
  void SetAsBoolean(bool value);
  void SetAsFloat(double value);
  void SetAsCurrency(double value);
  void SetAsDate(TDateTime value);
  void SetAsTime(TDateTime value);
  void SetAsDateTime(TDateTime value);

  // "" for no value; decimal text of integers, shortest float text, "True" or
  // "False", the date-time text of dates, UTF-8 of wide text.
  std::string AsString() const;
  std::u16string AsWideString() const;
  int64_t AsLargeInt() const;
  double AsFloat() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;

 private:
  void Set(TFieldType data_type, TVariant value);

  std::string name_;
  TFieldType data_type_;
  TVariant value_;
};

// The parameter collection of a statement; owns its parameters. Names are
// compared ignoring case (SameText).
class TParams {
 public:
  TParam& CreateParam(TFieldType data_type, std::string_view name);
  // None when no parameter has that name.
  TParam* FindParam(std::string_view name) const;
  // Raises EDatabaseError "Parameter '<name>' not found" for an unknown name.
  TParam& ParamByName(std::string_view name) const;

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TParam& Items(int32_t index) const { return *items_.at(static_cast<size_t>(index)); }
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TParam>> items_;
};

}  // namespace vel
