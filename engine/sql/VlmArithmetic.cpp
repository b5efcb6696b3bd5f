/*
 * Reads the numbers held in expression values for the evaluator's arithmetic. A fixed-width scalar
 * is copied out of the value's bytes, and integer types are widened to 64 bits. Values of any
 * other type are converted on a copy, so the caller's value is left as it was. Date values are
 * written through the setter that matches their type, and a double is narrowed to 64 bits only
 * after a range check.
 */
#include "engine/sql/VlmArithmetic.h"

#include <cmath>
#include <cstring>

#include "engine/values/FieldTypes.h"
#include "engine/values/VlmException.h"

namespace vel {

using enum TFieldType;

namespace {

// Copies the first sizeof(T) bytes with memcpy, so the data needs no alignment for T. A value with
// no data, or with fewer bytes than T, reads as zero.
template <typename T>
T Scalar(const TVlmValue& v) {
  T x{};
  if (v.Data() != nullptr && v.Size() >= sizeof(T)) std::memcpy(&x, v.Data(), sizeof(T));
  return x;
}

}  // namespace

int64_t IntegerValueOf(const TVlmValue& v) {
  switch (v.DataType()) {
    case ftSmallint:
      return Scalar<int16_t>(v);
    case ftWord:
      return Scalar<uint16_t>(v);
    case ftInteger:
    case ftAutoInc:
      return Scalar<int32_t>(v);
    case ftLargeint:
      return Scalar<int64_t>(v);
    case ftBoolean:
      // Any nonzero byte counts as true and gives 1.
      return Scalar<uint8_t>(v) != 0 ? 1 : 0;
    // Types that are not integers give 0 instead of raising; IntegerIn and FloatIn convert such
    // values before they read them.
    default:
      return 0;
  }
}

int64_t IntegerIn(const TVlmValue& v, TFieldType type) {
  // Integer and Boolean values are read as they are, not converted to `type`, so a LargeInt passed
  // with type Integer keeps its full 64-bit number.
  if (IsIntegerType(v.DataType()) || v.DataType() == ftBoolean) return IntegerValueOf(v);
  TVlmValue c;
  c.CopyFrom(v);
  ConvertValue(c, type);
  return IntegerValueOf(c);
}

double FloatIn(const TVlmValue& v) {
  const TFieldType t = v.DataType();
  // Float and Currency are both held as a double and read directly.
  if (t == ftFloat || t == ftCurrency) return Scalar<double>(v);
  if (IsIntegerType(t)) return static_cast<double>(IntegerValueOf(v));
  if (IsDateTimeType(t)) return v.AsDateTime();
  TVlmValue c;
  c.CopyFrom(v);
  ConvertValue(c, ftFloat);
  // A conversion that ends in NULL reads as 0.0.
  return c.IsNull() ? 0.0 : Scalar<double>(c);
}

void SetDateKindValue(TVlmValue& v, TFieldType type, double number) {
  if (type == ftDate) {
    v.SetDate(number);
  } else if (type == ftTime) {
    v.SetTime(number);
  } else {
    v.SetDateTime(number);
  }
}

int64_t CheckedInt64(double v, TFieldType to) {
  // The negated test also rejects NaN, because every comparison with NaN is false. The upper bound
  // is exclusive: 2^63 is not an int64_t, while -2^63 is. For example, 9.3e18 raises 2093.
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) {
    throw VlmException(2093, "", {FieldTypeName(ftFloat), FieldTypeName(to)});
  }
  return static_cast<int64_t>(v);
}

}  // namespace vel
