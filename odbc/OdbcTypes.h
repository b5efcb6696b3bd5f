#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/platform/FieldType.h"

namespace vel {

// How a C type is handed over: fixed C types have the size of their C
// form, the others (text, wide text, bytes) are of variable length and may
// be cut and continued.
enum class TVelCTypeClass : unsigned char {
  ccUnknown,  // not a C type the driver knows
  ccFixed,
  ccChar,    // SQL_C_CHAR: bytes and a NUL
  ccWChar,   // SQL_C_WCHAR: UTF-16 units and a NUL unit; lengths in bytes
  ccBinary,  // SQL_C_BINARY: bytes, no terminator
  ccDefault,
};

TVelCTypeClass CTypeClass(SQLSMALLINT c_type);
// The size of a fixed C type's C form; 0 for the others.
size_t FixedCTypeSize(SQLSMALLINT c_type);
// True for the SQL types a parameter may be declared with.
bool IsKnownSqlType(SQLSMALLINT sql_type);

// One data type the driver offers, and how columns of its field type are
// described. The rows are constant: SQLGetTypeInfo lists them and every
// column description reads the row of its field type, so both always agree.
// Sizes follow ODBC's definitions: the column size in characters (digits for
// numbers), the octet length in bytes of the value's C form.
struct TVelTypeRow {
  TFieldType FieldType;
  const char* TypeName;  // the type's name in data definition statements
  SQLSMALLINT SqlType;
  bool Sized;                 // column size, octet length and display size from the field's size
  int32_t Precision;          // column size (the largest one for a sized type)
  int32_t OctetLength;        // fixed types: the C form's size
  int32_t DisplaySize;        // fixed types
  int16_t DecimalDigits;      // -1: not applicable (NULL in catalog results)
  int16_t Radix;              // 0: not applicable
  const char* LiteralPrefix;  // null: none
  const char* LiteralSuffix;
  const char* CreateParams;
  bool CaseSensitive;
  SQLSMALLINT Searchable;
  int8_t Unsigned;  // -1: not a number
  bool Money;
  bool AutoIncrement;
  int16_t MinimumScale;  // -1: NULL
  int16_t MaximumScale;
};

// The types SQLGetTypeInfo lists, ordered by SQL type.
const std::vector<const TVelTypeRow*>& TypeRows();
// The row of a field type; field types without a table type get a row of
// SQL type 0 named "UNKNOWN".
const TVelTypeRow& TypeRowOf(TFieldType field_type);

// A column of `field_type` with the declared `size`: ODBC's column size,
// octet length and display size.
int64_t ColumnSizeOf(const TVelTypeRow& row, int32_t size);
int64_t OctetLengthOf(const TVelTypeRow& row, int32_t size);
int64_t DisplaySizeOf(const TVelTypeRow& row, int32_t size);

// The SQL type a result column of a field type is described with, and
// whether its integers are unsigned.
struct TVelColumnType {
  SQLSMALLINT SqlType = SQL_UNKNOWN_TYPE;
  bool Unsigned = false;
};
TVelColumnType ColumnTypeOf(TFieldType field_type);

// The C type SQL_C_DEFAULT stands for with an SQL type (ODBC's default C
// types; integers signed or unsigned by the column).
SQLSMALLINT DefaultCType(SQLSMALLINT sql_type, bool is_unsigned);

}  // namespace vel
