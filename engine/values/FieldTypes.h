#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "engine/platform/FieldType.h"

namespace vel {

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
