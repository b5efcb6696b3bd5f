/*
 * Reads column values straight from a stored record image into ODBC application buffers, bypassing
 * the field objects. ColumnSlotOf locates a stored field in the image once: its byte offset, size,
 * null bit and slot kind. SlotWriterFor picks a writer for that kind and a requested C type, or
 * nullptr when no direct conversion exists. Each writer loads the value little-endian,
 * range-checks numbers, then either stores a fixed-size value or hands text bytes to
 * WriteBytesPiece with the offset and maximum length of a piecewise read. Writers never test the
 * null bit; SlotIsNull does that.
 */
#include "odbc/DirectRead.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/dataset/VelDataset.h"
#include "engine/platform/Bytes.h"
#include "engine/platform/Field.h"
#include "engine/platform/TextConvert.h"
#include "engine/tables/VelDataManager.h"
#include "odbc/OdbcError.h"

namespace vel {
namespace {

using K = TVelSlotKind;

// Raises SQLSTATE 22003, naming the value, the field and the numeric code of the C type.
[[noreturn]] void OutOfRange(const TVelColumnSlot& slot, const std::string& value,
                             SQLSMALLINT c_type) {
  throw EOdbcError("22003", "Numeric value out of range: " + value + " of column '" +
                                slot.Field->FieldName() + "' does not fit C type " +
                                std::to_string(c_type));
}

// The slot's value as a number: integers exactly, the rest as doubles.
template <K Kind>
auto Load(const TVelColumnSlot& slot, const uint8_t* image) {
  // Offsets are relative to the start of the record image; unsigned widths widen to int64_t
  // without loss.
  const uint8_t* p = image + slot.Offset;
  if constexpr (Kind == K::skInt16) return int64_t{LoadLe<int16_t>(p)};
  if constexpr (Kind == K::skUInt16) return int64_t{LoadLe<uint16_t>(p)};
  if constexpr (Kind == K::skInt32) return int64_t{LoadLe<int32_t>(p)};
  if constexpr (Kind == K::skUInt32) return int64_t{LoadLe<uint32_t>(p)};
  if constexpr (Kind == K::skInt64) return LoadLe<int64_t>(p);
  if constexpr (Kind == K::skBoolean) return int64_t{p[0] != 0 ? 1 : 0};
  if constexpr (Kind == K::skDouble) return LoadLe<double>(p);
}

// std::to_chars gives decimal integers and, for doubles, the shortest text that reads back to the
// same value; 64 bytes hold either form.
template <class V>
std::string NumberText(V v) {
  char buf[64];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

template <class T>
void Put(void* out, T v) {
  std::memcpy(out, &v, sizeof v);
}

// Fixed-size C types are written whole in one call, so both counts equal the type's size.
TVelPiece Fixed(size_t size) {
  TVelPiece p;
  p.Remaining = p.Written = static_cast<int64_t>(size);
  return p;
}

// An integer C type: integers range-checked, doubles truncated toward zero
// and range-checked.
template <K Kind, class T, SQLSMALLINT CType>
TVelPiece WriteInteger(const TVelColumnSlot& slot, const uint8_t* image, void* out, SQLLEN, int64_t,
                       int64_t) {
  using L = std::numeric_limits<T>;
  const auto v = Load<Kind>(slot, image);
  if constexpr (std::is_same_v<decltype(v), const double>) {
    // Truncation comes first, so 2.9 into SQL_C_STINYINT stores 2 and -0.5 stores 0.
    const double t = std::trunc(v);
    // The bound is computed as (max/2+1)*2 to get max+1 as an exact power of two. For int8_t that
    // is 127/2+1 = 64, times 2 = 128, so t must be below 128. NaN fails both comparisons and
    // raises 22003.
    const double upper = static_cast<double>(L::max() / 2 + 1) * 2.0;
    if (!(t >= static_cast<double>(L::min()) && t < upper)) OutOfRange(slot, NumberText(v), CType);
    Put<T>(out, static_cast<T>(t));
  } else {
    bool fits;
    if constexpr (std::is_signed_v<T>) {
      fits = v >= static_cast<int64_t>(L::min()) && v <= static_cast<int64_t>(L::max());
    } else {
      // Testing v >= 0 first keeps the cast to uint64_t from wrapping a negative value into range.
      fits = v >= 0 && static_cast<uint64_t>(v) <= L::max();
    }
    if (!fits) OutOfRange(slot, NumberText(v), CType);
    Put<T>(out, static_cast<T>(v));
  }
  return Fixed(sizeof(T));
}

template <K Kind>
TVelPiece WriteBit(const TVelColumnSlot& slot, const uint8_t* image, void* out, SQLLEN, int64_t,
                   int64_t) {
  const auto n = Load<Kind>(slot, image);
  const double v = static_cast<double>(n);
  // Values from 0 up to below 2 are accepted. Zero writes 0 and anything else writes 1, so 1.5
  // writes 1, while 2 or -1 raise 22003.
  if (!(v >= 0 && v < 2)) OutOfRange(slot, NumberText(n), SQL_C_BIT);
  Put<uint8_t>(out, v == 0 ? 0 : 1);
  return Fixed(1);
}

template <K Kind>
TVelPiece WriteFloat(const TVelColumnSlot& slot, const uint8_t* image, void* out, SQLLEN, int64_t,
                     int64_t) {
  const auto n = Load<Kind>(slot, image);
  const double v = static_cast<double>(n);
  // Only finite values beyond the float range fail; infinities and NaN pass through the cast.
  if (std::isfinite(v) && std::fabs(v) > FLT_MAX) OutOfRange(slot, NumberText(n), SQL_C_FLOAT);
  Put<float>(out, static_cast<float>(v));
  return Fixed(sizeof(float));
}

template <K Kind>
TVelPiece WriteDouble(const TVelColumnSlot& slot, const uint8_t* image, void* out, SQLLEN, int64_t,
                      int64_t) {
  // There is no range check here: every kind converts to double, and 64-bit integers may round.
  Put<double>(out, static_cast<double>(Load<Kind>(slot, image)));
  return Fixed(sizeof(double));
}

// Numbers as text: decimal digits, doubles in the shortest form that reads
// back; booleans 1 and 0.
template <K Kind>
TVelPiece WriteNumberText(const TVelColumnSlot& slot, const uint8_t* image, void* out,
                          SQLLEN buffer_length, int64_t offset, int64_t max_length) {
  char buf[64];
  // Booleans were loaded as int64_t 0 or 1, so they print as "1" and "0".
  const char* end = std::to_chars(buf, buf + sizeof buf, Load<Kind>(slot, image)).ptr;
  return WriteBytesPiece(buf, end - buf, SQL_C_CHAR, offset, max_length, out, buffer_length);
}

TVelPiece WriteText(const TVelColumnSlot& slot, const uint8_t* image, void* out,
                    SQLLEN buffer_length, int64_t offset, int64_t max_length) {
  const auto* p = reinterpret_cast<const char*>(image + slot.Offset);
  // The slot need not end in a zero byte, so the length is bounded by the slot size: a full
  // 10-byte slot with no zero gives 10.
  const size_t n = strnlen(p, static_cast<size_t>(slot.Size));
  return WriteBytesPiece(p, static_cast<int64_t>(n), SQL_C_CHAR, offset, max_length, out,
                         buffer_length);
}

// Text as UTF-16: converted into a buffer of the thread, kept for the
// next value.
TVelPiece WriteTextWide(const TVelColumnSlot& slot, const uint8_t* image, void* out,
                        SQLLEN buffer_length, int64_t offset, int64_t max_length) {
  thread_local std::u16string wide;
  const auto* p = reinterpret_cast<const char*>(image + slot.Offset);
  wide = Utf8ToUtf16(std::string_view(p, strnlen(p, static_cast<size_t>(slot.Size))));
  // The byte count is twice the unit count, since each UTF-16 unit is two bytes.
  return WriteBytesPiece(reinterpret_cast<const char*>(wide.data()),
                         static_cast<int64_t>(wide.size() * 2), SQL_C_WCHAR, offset, max_length,
                         out, buffer_length);
}

// The bytes of a wide text slot up to its first zero unit.
int64_t WideBytes(const TVelColumnSlot& slot, const uint8_t* image) {
  const uint8_t* p = image + slot.Offset;
  int64_t units = 0;
  while (units * 2 + 1 < slot.Size && (p[units * 2] | p[units * 2 + 1]) != 0) ++units;
  return units * 2;
}

TVelPiece WriteWide(const TVelColumnSlot& slot, const uint8_t* image, void* out,
                    SQLLEN buffer_length, int64_t offset, int64_t max_length) {
  return WriteBytesPiece(reinterpret_cast<const char*>(image + slot.Offset), WideBytes(slot, image),
                         SQL_C_WCHAR, offset, max_length, out, buffer_length);
}

TVelPiece WriteWideText(const TVelColumnSlot& slot, const uint8_t* image, void* out,
                        SQLLEN buffer_length, int64_t offset, int64_t max_length) {
  thread_local std::u16string wide;
  thread_local std::string text;
  wide.resize(static_cast<size_t>(WideBytes(slot, image) / 2));
  // memcpy copies the units into the char16_t buffer whatever the alignment of the image bytes.
  std::memcpy(wide.data(), image + slot.Offset, wide.size() * 2);
  text = Utf16ToUtf8(wide);
  return WriteBytesPiece(text.data(), static_cast<int64_t>(text.size()), SQL_C_CHAR, offset,
                         max_length, out, buffer_length);
}

constexpr TVelDateForm DateFormOf(K kind) {
  // Any kind other than a date or a time is read as a date and time.
  return kind == K::skDate   ? TVelDateForm::dfDate
         : kind == K::skTime ? TVelDateForm::dfTime
                             : TVelDateForm::dfDateTime;
}

template <K Kind, SQLSMALLINT CType>
TVelPiece WriteDateStruct(const TVelColumnSlot& slot, const uint8_t* image, void* out, SQLLEN,
                          int64_t, int64_t) {
  WriteStoredDateTime(image + slot.Offset, DateFormOf(Kind), *slot.Field, CType, out);
  return Fixed(CType == SQL_C_TYPE_DATE   ? sizeof(DATE_STRUCT)
               : CType == SQL_C_TYPE_TIME ? sizeof(TIME_STRUCT)
                                          : sizeof(TIMESTAMP_STRUCT));
}

// Dates and times as text: ASCII, so the wide form widens each byte.
template <K Kind, SQLSMALLINT CType>
TVelPiece WriteDateText(const TVelColumnSlot& slot, const uint8_t* image, void* out,
                        SQLLEN buffer_length, int64_t offset, int64_t max_length) {
  const std::string text = StoredDateTimeText(image + slot.Offset, DateFormOf(Kind), *slot.Field);
  if constexpr (CType == SQL_C_CHAR) {
    return WriteBytesPiece(text.data(), static_cast<int64_t>(text.size()), SQL_C_CHAR, offset,
                           max_length, out, buffer_length);
  } else {
    char16_t wide[32];
    // Each ASCII byte becomes one UTF-16 unit, and at most 32 units fit the local array.
    const size_t n = std::min(text.size(), std::size(wide));
    for (size_t i = 0; i < n; ++i) wide[i] = static_cast<char16_t>(text[i]);
    return WriteBytesPiece(reinterpret_cast<const char*>(wide), static_cast<int64_t>(n * 2),
                           SQL_C_WCHAR, offset, max_length, out, buffer_length);
  }
}

template <K Kind>
TVelSlotWriter DateWriter(SQLSMALLINT c_type) {
  // ODBC 2 date codes share the writers of their ODBC 3 counterparts, which write the ODBC 3
  // structs. Other C types have no direct path and get nullptr.
  switch (c_type) {
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE:
      return &WriteDateStruct<Kind, SQL_C_TYPE_DATE>;
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME:
      return &WriteDateStruct<Kind, SQL_C_TYPE_TIME>;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
      return &WriteDateStruct<Kind, SQL_C_TYPE_TIMESTAMP>;
    case SQL_C_CHAR:
      return &WriteDateText<Kind, SQL_C_CHAR>;
    case SQL_C_WCHAR:
      return &WriteDateText<Kind, SQL_C_WCHAR>;
    default:
      return nullptr;
  }
}

template <K Kind>
TVelSlotWriter NumberWriter(SQLSMALLINT c_type) {
  // SQL_C_TINYINT, SQL_C_SHORT and SQL_C_LONG are handled as their signed forms. Numbers are
  // written as text only for SQL_C_CHAR, so a wide request gets nullptr.
  switch (c_type) {
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
      return &WriteInteger<Kind, int8_t, SQL_C_STINYINT>;
    case SQL_C_UTINYINT:
      return &WriteInteger<Kind, uint8_t, SQL_C_UTINYINT>;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
      return &WriteInteger<Kind, int16_t, SQL_C_SSHORT>;
    case SQL_C_USHORT:
      return &WriteInteger<Kind, uint16_t, SQL_C_USHORT>;
    case SQL_C_LONG:
    case SQL_C_SLONG:
      return &WriteInteger<Kind, int32_t, SQL_C_SLONG>;
    case SQL_C_ULONG:
      return &WriteInteger<Kind, uint32_t, SQL_C_ULONG>;
    case SQL_C_SBIGINT:
      return &WriteInteger<Kind, int64_t, SQL_C_SBIGINT>;
    case SQL_C_UBIGINT:
      return &WriteInteger<Kind, uint64_t, SQL_C_UBIGINT>;
    case SQL_C_BIT:
      return &WriteBit<Kind>;
    case SQL_C_FLOAT:
      return &WriteFloat<Kind>;
    case SQL_C_DOUBLE:
      return &WriteDouble<Kind>;
    case SQL_C_CHAR:
      return &WriteNumberText<Kind>;
    default:
      return nullptr;
  }
}

}  // namespace

bool SlotIsNull(const TVelColumnSlot& slot, const uint8_t* image) {
  // A set null bit always means null. Otherwise only dates and date-times have a stored value that
  // also counts as null.
  if ((image[slot.NullByte] & slot.NullMask) != 0) return true;
  switch (slot.Kind) {
    case K::skDate:
      // A day number of zero or below counts as null.
      return LoadLe<int32_t>(image + slot.Offset) <= 0;
    case K::skDateTime:
      // The value holds milliseconds, and a day part that floors to 0 counts as null. So 43200000,
      // half a day, is null, while 86400000 is not.
      return std::floor(LoadLe<double>(image + slot.Offset) / 86400000.0) == 0.0;
    default:
      return false;
  }
}

TVelColumnSlot ColumnSlotOf(TVelDataset& dataset, const TField& field) {
  TVelColumnSlot slot;
  slot.Field = &field;
  TVelDataManager* manager = dataset.DataManager();
  // Without a data manager, or for a calculated field, the slot keeps only Field, and its other
  // members stay at their defaults.
  if (manager == nullptr || field.Calculated()) return slot;
  const int32_t i = dataset.StoredFieldIndex(&field);
  if (i < 0 || i >= manager->FieldCount()) return slot;
  const TvlFieldHeader& h = manager->FieldHeaders()[static_cast<size_t>(i)];
  // A header whose stored type differs from the field's type is not read directly.
  if (h.DataType != field.DataType()) return slot;
  // Null bits run in stored-field order, eight to a byte: field 10 uses byte NullOffset()+1 with
  // mask 0x04.
  slot.NullByte = manager->Geometry().NullOffset() + i / 8;
  slot.NullMask = static_cast<uint8_t>(1u << (i % 8));
  slot.Offset = h.Offset;
  slot.Size = h.Size;
  // Only slots of the width their field object reads.
  const auto kind = [&](TVelSlotKind k, int32_t width) {
    // A slot narrower than the width keeps its default kind, as for an ftInteger stored in 2
    // bytes.
    if (h.Size >= width) slot.Kind = k;
  };
  switch (h.DataType) {
    case TFieldType::ftSmallint:
      kind(K::skInt16, 2);
      break;
    case TFieldType::ftWord:
      kind(K::skUInt16, 2);
      break;
    case TFieldType::ftInteger:
      kind(K::skInt32, 4);
      break;
    case TFieldType::ftAutoInc:
      kind(K::skUInt32, 4);
      break;
    case TFieldType::ftLargeint:
      kind(K::skInt64, 8);
      break;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
      kind(K::skDouble, 8);
      break;
    case TFieldType::ftBoolean:
      kind(K::skBoolean, 1);
      break;
    case TFieldType::ftString:
      kind(K::skText, 1);
      break;
    case TFieldType::ftWideString:
      kind(K::skWide, 2);
      break;
    case TFieldType::ftDate:
      kind(K::skDate, 4);
      break;
    case TFieldType::ftTime:
      kind(K::skTime, 4);
      break;
    case TFieldType::ftDateTime:
      kind(K::skDateTime, 8);
      break;
    default:
      break;
  }
  return slot;
}

TVelSlotWriter SlotWriterFor(TVelSlotKind kind, SQLSMALLINT c_type) {
  switch (kind) {
    case K::skInt16:
      return NumberWriter<K::skInt16>(c_type);
    case K::skUInt16:
      return NumberWriter<K::skUInt16>(c_type);
    case K::skInt32:
      return NumberWriter<K::skInt32>(c_type);
    case K::skUInt32:
      return NumberWriter<K::skUInt32>(c_type);
    case K::skInt64:
      return NumberWriter<K::skInt64>(c_type);
    case K::skDouble:
      return NumberWriter<K::skDouble>(c_type);
    case K::skBoolean:
      return NumberWriter<K::skBoolean>(c_type);
    case K::skText:
      // Stored UTF-8 text is written as is for SQL_C_CHAR and converted for SQL_C_WCHAR; any other
      // C type gets nullptr.
      return c_type == SQL_C_CHAR ? &WriteText : c_type == SQL_C_WCHAR ? &WriteTextWide : nullptr;
    case K::skWide:
      // Stored UTF-16 text is written as is for SQL_C_WCHAR and converted to UTF-8 for SQL_C_CHAR.
      return c_type == SQL_C_WCHAR ? &WriteWide : c_type == SQL_C_CHAR ? &WriteWideText : nullptr;
    case K::skDate:
      return DateWriter<K::skDate>(c_type);
    case K::skTime:
      return DateWriter<K::skTime>(c_type);
    case K::skDateTime:
      return DateWriter<K::skDateTime>(c_type);
    default:
      return nullptr;
  }
}

}  // namespace vel
