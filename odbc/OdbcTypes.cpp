#include "odbc/OdbcTypes.h"

namespace vel {

TVelCTypeClass CTypeClass(SQLSMALLINT c_type) {
  switch (c_type) {
    case SQL_C_CHAR:
      return TVelCTypeClass::ccChar;
    case SQL_C_WCHAR:
      return TVelCTypeClass::ccWChar;
    case SQL_C_BINARY:
      return TVelCTypeClass::ccBinary;
    case SQL_C_DEFAULT:
      return TVelCTypeClass::ccDefault;
    default:
      return FixedCTypeSize(c_type) > 0 ? TVelCTypeClass::ccFixed : TVelCTypeClass::ccUnknown;
  }
}

size_t FixedCTypeSize(SQLSMALLINT c_type) {
  switch (c_type) {
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
      return 1;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
      return sizeof(SQLSMALLINT);
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
      return sizeof(SQLINTEGER);
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
      return sizeof(SQLBIGINT);
    case SQL_C_FLOAT:
      return sizeof(SQLREAL);
    case SQL_C_DOUBLE:
      return sizeof(SQLDOUBLE);
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE:
      return sizeof(DATE_STRUCT);
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME:
      return sizeof(TIME_STRUCT);
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
      return sizeof(TIMESTAMP_STRUCT);
    default:
      return 0;
  }
}

bool IsKnownSqlType(SQLSMALLINT sql_type) {
  switch (sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
    case SQL_BIT:
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return true;
    default:
      return false;
  }
}

TVelColumnType ColumnTypeOf(TFieldType field_type) {
  using F = TFieldType;
  switch (field_type) {
    case F::ftString:
    case F::ftFixedChar:
      return {SQL_VARCHAR, false};
    case F::ftWideString:
      return {SQL_WVARCHAR, false};
    case F::ftMemo:
    case F::ftFmtMemo:
      return {SQL_LONGVARCHAR, false};
    case F::ftSmallint:
      return {SQL_SMALLINT, false};
    case F::ftWord:
      return {SQL_SMALLINT, true};
    case F::ftInteger:
      return {SQL_INTEGER, false};
    case F::ftAutoInc:
      return {SQL_INTEGER, true};
    case F::ftLargeint:
      return {SQL_BIGINT, false};
    case F::ftBoolean:
      return {SQL_BIT, false};
    case F::ftFloat:
    case F::ftCurrency:
    case F::ftBCD:
      return {SQL_DOUBLE, false};
    case F::ftDate:
      return {SQL_DATE, false};
    case F::ftTime:
      return {SQL_TIME, false};
    case F::ftDateTime:
      return {SQL_TIMESTAMP, false};
    case F::ftBytes:
      return {SQL_BINARY, false};
    case F::ftVarBytes:
      return {SQL_VARBINARY, false};
    case F::ftBlob:
    case F::ftGraphic:
    case F::ftParadoxOle:
    case F::ftDBaseOle:
    case F::ftTypedBinary:
      return {SQL_LONGVARBINARY, false};
    default:
      return {SQL_UNKNOWN_TYPE, false};
  }
}

SQLSMALLINT DefaultCType(SQLSMALLINT sql_type, bool is_unsigned) {
  switch (sql_type) {
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return SQL_C_WCHAR;
    case SQL_BIT:
      return SQL_C_BIT;
    case SQL_TINYINT:
      return is_unsigned ? SQL_C_UTINYINT : SQL_C_STINYINT;
    case SQL_SMALLINT:
      return is_unsigned ? SQL_C_USHORT : SQL_C_SSHORT;
    case SQL_INTEGER:
      return is_unsigned ? SQL_C_ULONG : SQL_C_SLONG;
    case SQL_BIGINT:
      return is_unsigned ? SQL_C_UBIGINT : SQL_C_SBIGINT;
    case SQL_REAL:
      return SQL_C_FLOAT;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return SQL_C_DOUBLE;
    case SQL_DATE:
    case SQL_TYPE_DATE:
      return SQL_C_DATE;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      return SQL_C_TIME;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return SQL_C_TIMESTAMP;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return SQL_C_BINARY;
    default:  // the character types, NUMERIC and DECIMAL
      return SQL_C_CHAR;
  }
}

}  // namespace vel
