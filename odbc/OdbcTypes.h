#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>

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
