/*
 * Works out where each value sits in a table file for a given table version, and what each field
 * type costs in a record. It also compares two field slots to give an index its key order.
 * ForVersion turns a version number into the offsets of the table header and of each field header.
 * FieldSlotSize, MinimumSlotSize and TvlRecordGeometry::Compute give the record layout that the
 * data manager builds from its field headers. vlCompareFieldSlots reads two slots of one type,
 * stored little-endian, and returns -1, 0 or 1.
 */
#include "engine/tables/TableFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/platform/Bytes.h"
#include "engine/platform/Collation.h"
#include "engine/platform/Exception.h"

namespace vel {

using enum TFieldType;

// Every offset is built from the one before it. Example: a version 3.0 table takes the short
// layout with the spare bytes, so FieldCount is at 28, RecordCount at 32, Version at 40,
// IDFieldKind at 48, ChangeCount at 52, and HeaderSize is 56. A version 4.49 table drops the spare
// bytes, so Version moves to 36 and HeaderSize is 52.
TvlTableLayout TvlTableLayout::ForVersion(double version) {
  TvlTableLayout l{};
  // The same 4.499 boundary decides the short index name size in TableFormat.h, so the header and
  // the index file switch layout together.
  const bool is_long = version > 4.499;
  l.IdNameSize = is_long ? 256 : 24;
  l.FieldCountOffset = 4 + l.IdNameSize;
  l.RecordCountOffset = l.FieldCountOffset + 4;
  // Only tables older than 4.49 carry the 4 spare bytes after RecordCount.
  l.VersionOffset = l.RecordCountOffset + 4 + (version < 4.49 ? 4 : 0);
  l.IdKindOffset = l.VersionOffset + 8;
  l.CompressionOffset = l.IdKindOffset + 1;
  l.EncryptedOffset = l.IdKindOffset + 2;
  l.ChangeCopyOffset = l.IdKindOffset + 3;
  l.ChangeCountOffset = l.IdKindOffset + 4;
  l.HeaderSize = l.ChangeCountOffset + 4;
  l.FieldNameSize = is_long ? 256 : 21;
  // The field header is the name slot followed by a type byte at FieldNameSize, the slot size at
  // +3, and Required at +7; for the long layout that is 256, 259 and 263, and 267 bytes in all.
  l.FieldTypeOffset = l.FieldNameSize;
  l.FieldSizeOffset = l.FieldNameSize + 3;
  l.FieldRequiredOffset = l.FieldNameSize + 7;
  l.FieldHeaderSize = l.FieldNameSize + 11;
  return l;
}

// BLOB types take no bytes in the record. Any type not listed returns -1, which CreateTable turns
// into "Unsupported DB type".
int32_t FieldSlotSize(TFieldType type, int32_t declared_size) {
  switch (type) {
    case ftString:
      return declared_size + 1;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
      return 2;
    case ftInteger:
      return 4;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftLargeint:
      return 8;
    case ftBytes:
      return declared_size;
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
      return 0;
    case ftWideString:
      return declared_size + 2;
    default:
      return -1;
  }
}

// This is the lower bound that ReadHeaders accepts for a stored slot. A slot may be larger than
// this, for example a string with a declared size.
int32_t MinimumSlotSize(TFieldType type) {
  switch (type) {
    case ftString:
    case ftBoolean:
    case ftBytes:
      return 1;
    case ftSmallint:
    case ftWord:
    case ftWideString:
      return 2;
    case ftInteger:
    case ftDate:
    case ftTime:
      return 4;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDateTime:
    case ftLargeint:
      return 8;
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
      return 0;
    default:
      return -1;
  }
}

bool IsBlobType(TFieldType type) {
  return type == ftBlob || type == ftMemo || type == ftGraphic || type == ftFmtMemo;
}

bool IsIndexableType(TFieldType type) {
  auto code = static_cast<int>(type);
  // This checks the numeric type code, so it relies on the order of TFieldType: codes 1 through
  // 11, plus the two named types.
  return (code >= 1 && code <= 11) || type == ftWideString || type == ftLargeint;
}

TvlRecordGeometry TvlRecordGeometry::Compute(int32_t data_size, int32_t field_count,
                                             double version) {
  TvlRecordGeometry g;
  g.DataSize = data_size;
  // Tables before 1.24 always reserve 8 null-bitmap bytes. Later tables use one bit per field,
  // rounded up: 20 fields need 3 bytes.
  g.NullBytes = version < 1.24 ? 8 : (field_count + 7) / 8;
  // The 17 covers the 4-byte record ID and the 13-byte checksum string. With 3 null bytes that
  // gives 20, so the trailer is raised to the 32-byte minimum; with 200 fields there are 25 null
  // bytes, giving a 42-byte trailer.
  g.TrailerSize = std::max(g.NullBytes + 17, 32);
  g.RecordSize = g.DataSize + g.TrailerSize;
  return g;
}

namespace {

template <typename T>
int Cmp(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// A NaN sorts after every number, and two NaNs compare equal. This keeps the order total, so
// sorting and unique checks stay consistent.
int CmpDouble(double a, double b) {
  bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  return Cmp(a, b);
}

}  // namespace

// Compares two field slots of the same type (neither empty).
int vlCompareFieldSlots(TFieldType type, int32_t size, bool ci, const uint8_t* a,
                        const uint8_t* b) {
  switch (type) {
    case ftString: {
      // The text ends at the first zero byte, or after all `size` bytes when the slot holds none.
      auto text = [size](const uint8_t* p) {
        const void* nul = std::memchr(p, 0, static_cast<size_t>(size));
        size_t n = nul ? static_cast<const uint8_t*>(nul) - p : static_cast<size_t>(size);
        return std::string_view(reinterpret_cast<const char*>(p), n);
      };
      int r = TvlCollation::Instance().Compare(text(a), text(b), ci);
      return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    case ftWideString: {
      // Reads little-endian UTF-16 units up to the first zero unit. When `size` is odd, the final
      // single byte is ignored.
      auto text = [size](const uint8_t* p) {
        std::u16string s;
        for (int32_t i = 0; i + 1 < size; i += 2) {
          char16_t u = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
          if (u == 0) break;
          s += u;
        }
        return s;
      };
      int r = TvlCollation::Instance().CompareWide(text(a), text(b), ci);
      return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    case ftSmallint:
      return Cmp(LoadLe<int16_t>(a), LoadLe<int16_t>(b));
    case ftInteger:
      return Cmp(LoadLe<int32_t>(a), LoadLe<int32_t>(b));
    case ftWord:
    case ftBoolean:
      return Cmp(LoadLe<uint16_t>(a), LoadLe<uint16_t>(b));
    case ftLargeint:
      return Cmp(LoadLe<int64_t>(a), LoadLe<int64_t>(b));
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return CmpDouble(LoadLe<double>(a), LoadLe<double>(b));
    case ftDate: {
      // Any day number below 1 is treated as 1, so all such dates compare equal to each other and
      // to day 1.
      int32_t x = std::max(LoadLe<int32_t>(a), 1), y = std::max(LoadLe<int32_t>(b), 1);
      return Cmp(x, y);
    }
    case ftTime:
      return Cmp(LoadLe<int32_t>(a), LoadLe<int32_t>(b));
    case ftDateTime: {
      // The stored value is rounded to whole milliseconds and then divided by the number of
      // milliseconds in a day. Two values 1 ms apart differ by about 1.16e-8 day, which is above
      // the 1e-8 tolerance, so they still compare unequal; a gap below half a millisecond rounds
      // away.
      double x = std::round(LoadLe<double>(a)) / 86400000.0;
      double y = std::round(LoadLe<double>(b)) / 86400000.0;
      if (std::fabs(x - y) < 1e-8) return 0;
      return CmpDouble(x, y);
    }
    case ftBytes:
      // The raw bytes are compared over the whole slot, zeros included.
      return Cmp(std::memcmp(a, b, static_cast<size_t>(size)), 0);
    default:
      // Never "equal" for a type without an order: that would match anything.
      throw Exception(
          "TVelDataManager.CompareFieldValues - values of this type cannot be compared.");
  }
}

}  // namespace vel
