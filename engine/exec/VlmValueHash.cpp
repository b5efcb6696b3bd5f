/*
 * Hashes single values so that values the comparison finds equal share a hash. Integers hash
 * through their integer value, floats and date-times through their bits after signed zero and NaN
 * are normalised, and strings byte by byte.
 */
#include "engine/exec/VlmValueHash.h"

#include <cmath>
#include <cstring>

#include "engine/sql/VlmArithmetic.h"

namespace vel {

using enum TFieldType;

namespace {

uint64_t HashBits(uint64_t v) {
  // One xor-shift and multiply spreads the bits. An input of 0 still hashes to 0.
  v ^= v >> 33;
  v *= 0xff51afd7ed558ccdULL;
  v ^= v >> 33;
  return v;
}

uint64_t HashDouble(double d) {
  if (d == 0) d = 0;  // -0 and 0 compare equal
  // Every NaN gets the same constant, whatever its payload bits.
  if (std::isnan(d)) return 0x7ff8;
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return HashBits(bits);
}

}  // namespace

bool HashableType(TFieldType type) {
  switch (type) {
    case ftString:
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime:
      return true;
    default:
      return false;
  }
}

uint64_t HashValue(const TVlmValue& v) {
  if (v.IsNull()) return 0x5bd1e995;
  switch (v.DataType()) {
    case ftString: {
      const std::string_view s = v.TextView();
      uint64_t h = 1469598103934665603ULL;
      // This is FNV-1a over the raw bytes, so text differing only in case hashes differently.
      for (const char c : s) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ULL;
      return HashBits(h);
    }
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
      // Every integer width goes through IntegerValueOf, so 5 stored as a Smallint and as a
      // Largeint hash alike.
      return HashBits(static_cast<uint64_t>(IntegerValueOf(v)));
    case ftBoolean:
      return v.AsBoolean() ? 1 : 2;
    case ftFloat:
    case ftCurrency:
      return HashDouble(v.AsFloat());
    case ftDate: {
      int32_t d = 0;
      if (v.Data() != nullptr && v.Size() >= 4) std::memcpy(&d, v.Data(), 4);
      return HashBits(static_cast<uint64_t>(d < 1 ? 1 : d));  // days before 1 compare as 1
    }
    case ftTime: {
      int32_t t = 0;
      if (v.Data() != nullptr && v.Size() >= 4) std::memcpy(&t, v.Data(), 4);
      // Times are widened as unsigned 32-bit values, so a negative time is not sign-extended.
      return HashBits(static_cast<uint64_t>(static_cast<uint32_t>(t)));
    }
    case ftDateTime: {
      double d = 0;
      if (v.Data() != nullptr && v.Size() >= 8) std::memcpy(&d, v.Data(), 8);
      return HashDouble(d);
    }
    default:
      return 0;  // not hashed by value: every such value collides
  }
}

}  // namespace vel
