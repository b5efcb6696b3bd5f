/*
 * Pairs a kind tag with a std::variant payload: the tag says what the value means, and the payload
 * says how it is stored. Make accepts any pairing of the two. Each As accessor reads one storage
 * alternative and throws std::bad_variant_access when the payload holds another.
 */
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace vel {

// The platform's variant: a tagged value of one of the kinds below, or null.
class TVariant {
 public:
  enum class Kind : uint8_t {
    Null,
    SmallInt,
    Integer,
    Word,
    LargeInt,
    Boolean,
    Double,
    Currency,
    Date,  // a date-time number
    String,
    WideString,
  };

  TVariant() = default;
  static TVariant Make(
      Kind kind,
      std::variant<std::monostate, int64_t, double, bool, std::string, std::u16string> value) {
    TVariant v;
    v.kind_ = kind;
    v.value_ = std::move(value);
    return v;
  }

  Kind GetKind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }
  int64_t AsInt64() const { return std::get<int64_t>(value_); }
  double AsDouble() const { return std::get<double>(value_); }
  bool AsBool() const { return std::get<bool>(value_); }
  const std::string& AsString() const { return std::get<std::string>(value_); }
  const std::u16string& AsWideString() const { return std::get<std::u16string>(value_); }

 private:
  // Null by default with a monostate payload, so a default-constructed TVariant is the null value.
  Kind kind_ = Kind::Null;
  std::variant<std::monostate, int64_t, double, bool, std::string, std::u16string> value_;
};

}  // namespace vel
