#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/platform/DateTime.h"
#include "engine/platform/Variant.h"
#include "engine/values/FieldTypes.h"

namespace vel {

// The self-describing value of expressions, aggregates, relational operators
// and DML statements. Data layouts (little-endian):
//   String      text bytes and a terminating zero; Size = length + 1
//   SmallInt    int16        Integer, AutoInc  int32      Word  uint16
//   Boolean     one byte     Float, Currency   double     LargeInt  int64
//   Date        int32 day number (0001-01-01 is day 1)
//   Time        int32 milliseconds since midnight
//   DateTime    double: day number x 86400000 + milliseconds of the day
//   Memo, FmtMemo  text bytes
//   WideString  UTF-16 units and a terminating zero unit; Size = 2 x (length + 1)
// A cleared value has type ftUnknown, Size 0 and is NULL. An empty string or
// wide string is stored as NULL: the engine does not tell them apart.
//
// A value owns its data, or borrows it (from a record buffer) when Borrowed()
// is set; borrowed data is never written or freed. Values are moved freely and
// copied only explicitly (CopyFrom). One thread at a time.
class TVlmValue {
 public:
  TVlmValue() = default;
  TVlmValue(TVlmValue&& other) noexcept;
  TVlmValue& operator=(TVlmValue&& other) noexcept;
  TVlmValue(const TVlmValue&) = delete;
  TVlmValue& operator=(const TVlmValue&) = delete;

  TFieldType DataType() const { return data_type_; }
  uint32_t Size() const { return size_; }
  bool IsNull() const { return is_null_; }
  const uint8_t* Data() const { return data_; }
  bool Borrowed() const { return borrowed_; }

  void Clear();
  // Clears this value and copies type, size, null flag and data from source
  // into an owned block.
  void CopyFrom(const TVlmValue& source);
  // Cleared, then of the given type and still NULL.
  void SetNull(TFieldType type);

  void SetString(std::string_view text);
  void SetWideString(std::u16string_view text);
  void SetSmallInt(int16_t v);
  void SetInteger(int32_t v);
  void SetAutoInc(int32_t v);
  void SetWord(uint16_t v);
  void SetBoolean(bool v);
  void SetFloat(double v);
  void SetCurrency(double v);
  // From a date-time number, stored in the type's own layout; a number outside
  // the calendar raises native error 2093.
  void SetDate(TDateTime v);
  void SetTime(TDateTime v);
  void SetDateTime(TDateTime v);
  void SetLargeInt(int64_t v);
  // An owned copy of size bytes laid out for the type (memo texts, record
  // slots); a string of size 0 is NULL.
  void SetData(TFieldType type, const void* data, uint32_t size);
  // Points at data owned by someone else (a record buffer), which must
  // outlive this value or the next Set/Clear.
  void SetBorrowed(TFieldType type, const uint8_t* data, uint32_t size);

  // Getters raise when the value is NULL or of another type.
  int32_t AsInteger() const;            // Integer, AutoInc; else native error 2107
  double AsFloat() const;               // Float, Currency; else 60
  int16_t AsSmallInt() const;           // SmallInt; else 61
  uint16_t AsWord() const;              // Word; else 63
  int64_t AsLargeInt() const;           // LargeInt; else 62
  bool AsBoolean() const;               // Boolean; else 2113
  TDateTime AsDateTime() const;         // Date, Time, DateTime; else 2140
  std::string AsString() const;         // String; else 2092
  std::u16string AsWideString() const;  // WideString; else 2092

  // The text of a String, Memo or FmtMemo, the decimal text of an Integer,
  // the float text of a Float; "" for every other type and for NULL.
  std::string AsText() const;
  TVariant AsVariant() const;

  // The bytes of a String, Memo or FmtMemo up to the first zero byte (no
  // copy); empty for other types.
  std::string_view TextView() const;
  // The units of a WideString up to the first zero unit.
  std::u16string AsWideText() const;

 private:
  void Allocate(TFieldType type, uint32_t size);
  // The data block Allocate made (owned: inline or on the heap).
  uint8_t* Writable() { return const_cast<uint8_t*>(data_); }
  template <typename T>
  void SetScalar(TFieldType type, T v);
  template <typename T>
  T ReadScalar() const;
  [[noreturn]] void WrongType(int32_t native_error) const;

  friend void ConvertValue(TVlmValue& value, TFieldType target);

  // Data of up to kInlineSize bytes (every scalar) lives in the value itself,
  // so that setting a number or a Boolean allocates nothing.
  static constexpr uint32_t kInlineSize = 16;

  TFieldType data_type_ = TFieldType::ftUnknown;
  uint32_t size_ = 0;
  bool is_null_ = true;
  bool borrowed_ = false;
  const uint8_t* data_ = nullptr;
  std::unique_ptr<uint8_t[]> owned_;
  alignas(8) uint8_t inline_[kInlineSize] = {};
};

// Changes the value in place to the target type (see the conversion rules in
// VlmValue.cpp). A NULL value only takes the new type. Raises native error
// 2093 when a conversion fails and 2092 for a pair of types that does not
// convert; the value may then be partly converted.
void ConvertValue(TVlmValue& value, TFieldType target);
// ConvertValue for a value about to be stored in a column of the target type:
// an integer (or the text of one) that does not fit an integer target raises
// 2093 instead of keeping its low bits.
void ConvertValueForStore(TVlmValue& value, TFieldType target);
// Stores n in the width of an integer type (SmallInt, Word, Integer, AutoInc;
// any other type takes LargeInt), keeping the low bits.
void SetWrapped(TVlmValue& v, TFieldType type, int64_t n);
// n in the width of an integer type: SmallInt, Word, Integer and AutoInc keep
// the low bits (SmallInt and Integer read them with sign); any other type
// takes n unchanged.
int64_t WrappedInteger(TFieldType type, int64_t n);

// The type two operands meet in, left type first (the table is not
// symmetric); ftUnknown when there is none.
TFieldType CommonType(TFieldType left, TFieldType right);

// Results of CompareValues.
enum TCompareResult : int {
  crEqual = 0,
  crGreater = 1,
  crLess = 2,
  crLeftNull = 3,
  crRightNull = 4,
  crBothNull = 5,
};

// Three-way comparison in the operands' common type (a String against a Date,
// Time or DateTime compares as that date type). With prefix, a String or
// WideString left value is cut to the length of the right one. The operands
// are not changed. Raises native error 25 when the types have no common
// type, 28 when the common type does not compare, 2093 when a conversion
// fails.
int CompareValues(const TVlmValue& left, const TVlmValue& right, bool case_insensitive,
                  bool prefix);

// prefix followed by the decimal text of a random number in 0..2147483646.
std::string MakeUniqueName(std::string_view prefix);

}  // namespace vel
