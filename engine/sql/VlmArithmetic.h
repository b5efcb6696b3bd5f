#pragma once

#include <cstdint>

#include "engine/values/VlmValue.h"

namespace vel {

// Value arithmetic of the expression evaluator. Integer results wrap in the
// width of their type (16 bits for SmallInt and Word, 32 for Integer and
// AutoInc, 64 for LargeInt); the sums and products are computed on unsigned
// numbers, so no step overflows a signed type.

// Wrapping 64-bit operations.
inline int64_t WrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t WrapMul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
inline int64_t WrapNeg(int64_t a) { return static_cast<int64_t>(0 - static_cast<uint64_t>(a)); }

// The number of an integer-typed value (SmallInt, Word, Integer, AutoInc,
// LargeInt), read from its data.
int64_t IntegerValueOf(const TVlmValue& v);
// The number of a value converted to the integer type `type` (a copy is
// converted when the value is of another type).
int64_t IntegerIn(const TVlmValue& v, TFieldType type);
// The number of a numeric or date value as a double (date types give their
// date-time number); others are converted to Float.
double FloatIn(const TVlmValue& v);
// A value of a date type from a date-time number (2093 outside the calendar).
void SetDateKindValue(TVlmValue& v, TFieldType type, double number);
// Checked conversion of a double to a 64-bit integer after rounding by the
// caller: NaN or a value outside the range raises 2093 (Float to `to`).
int64_t CheckedInt64(double v, TFieldType to);

}  // namespace vel
