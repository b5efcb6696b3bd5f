#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vel {

// Field data types, numbered by their ordinals; the numbers are stored in
// table headers.
enum class TFieldType : uint8_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
};

// The name used in messages ("String", "SmallInt", ...; "unknown" for the
// types values do not hold).
std::string_view FieldTypeName(TFieldType type);

bool IsNumericType(TFieldType type);   // 2, 3, 4, 6, 7, 14, 25
bool IsIntegerType(TFieldType type);   // 2, 3, 4, 14, 25
bool IsStringType(TFieldType type);    // 1, 24
bool IsDateTimeType(TFieldType type);  // 9, 10, 11

// The data types tables can hold, in order, with their DDL keywords.
struct TSQLTypeEntry {
  TFieldType type;
  std::string_view name;
};
extern const std::array<TSQLTypeEntry, 19> SQLTypeTable;

// Looks a DDL type name up (case-insensitive; BOOLEAN means LOGICAL, CHAR,
// VARCHAR and VARCHAR2 mean STRING); ftUnknown when there is no such type.
TFieldType SQLTypeToFieldType(std::string_view name);
// Whether tables can hold fields of this type.
bool IsSupportedFieldType(TFieldType type);

}  // namespace vel
