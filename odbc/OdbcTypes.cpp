/*
 * Maps ODBC C types to their classes and fixed sizes, names the SQL types that are known, and
 * keeps a constant table describing each engine field type as an SQL type. FindRow sends several
 * field types to a shared row, and types it does not find to an unknown row. A static index built
 * before main resolves every field type value below 32 to its row once, and keeps the rows sorted
 * by SQL type for TypeRows. Column size, octet length and display size come from the stored
 * numbers for unsized rows, and from the field's size for sized ones. DefaultCType picks the C
 * type for an SQL type and its signedness.
 */
#include "odbc/OdbcTypes.h"

#include <algorithm>
#include <array>

namespace vel {

// Character, wide, binary and default C types have their own class. Any type with a fixed size is
// fixed, and everything else is unknown, which GetData reports as S1003.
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

// The older and newer date, time and timestamp codes give the same structure sizes. 0 means the
// type has no fixed size.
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

// Only the types listed are known; every other code returns false.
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

namespace {

// The largest int32_t value, used as the precision and lengths of types whose length has no fixed
// bound.
constexpr int32_t kLongest = 2147483647;

using F = TFieldType;

// The rows in the order the types were first offered; TypeRows() sorts them.
// clang-format off
constexpr TVelTypeRow kRows[] = {
  // field type     name          SQL type            sized  prec      octet     display   dd  rx  prefix   suffix   create    cs     searchable            uns    money  auto   min max
  {F::ftString,     "STRING",     SQL_VARCHAR,        true,  kLongest, 0,        0,        -1, 0,  "'",     "'",     "length", true,  SQL_SEARCHABLE,       -1, false, false, -1, -1},
  {F::ftWideString, "WIDESTRING", SQL_WVARCHAR,       true,  kLongest, 0,        0,        -1, 0,  "'",     "'",     "length", true,  SQL_SEARCHABLE,       -1, false, false, -1, -1},
  {F::ftFloat,      "FLOAT",      SQL_DOUBLE,         false, 15,       8,        24,       -1, 10, nullptr, nullptr, nullptr,  false, SQL_ALL_EXCEPT_LIKE,  0,  false, false, -1, -1},
  {F::ftInteger,    "INTEGER",    SQL_INTEGER,        false, 10,       4,        11,       0,  10, nullptr, nullptr, nullptr,  false, SQL_ALL_EXCEPT_LIKE,  0,  false, false, 0,  0},
  {F::ftSmallint,   "SMALLINT",   SQL_SMALLINT,       false, 5,        2,        6,        0,  10, nullptr, nullptr, nullptr,  false, SQL_ALL_EXCEPT_LIKE,  0,  false, false, 0,  0},
  {F::ftWord,       "WORD",       SQL_INTEGER,        false, 10,       4,        10,       0,  10, nullptr, nullptr, nullptr,  false, SQL_ALL_EXCEPT_LIKE,  1,  false, false, 0,  0},
  {F::ftLargeint,   "LARGEINT",   SQL_BIGINT,         false, 19,       8,        20,       0,  10, nullptr, nullptr, nullptr,  false, SQL_ALL_EXCEPT_LIKE,  0,  false, false, 0,  0},
  {F::ftDate,       "DATE",       SQL_DATE,           false, 10,       6,        10,       -1, 0,  "'",     "'",     nullptr,  false, SQL_ALL_EXCEPT_LIKE,  -1, false, false, -1, -1},
  {F::ftTime,       "TIME",       SQL_TIME,           false, 8,        6,        8,        0,  0,  "'",     "'",     nullptr,  false, SQL_ALL_EXCEPT_LIKE,  -1, false, false, 0,  0},
  {F::ftDateTime,   "DATETIME",   SQL_TIMESTAMP,      false, 23,       16,       23,       3,  0,  "'",     "'",     nullptr,  false, SQL_ALL_EXCEPT_LIKE,  -1, false, false, 3,  3},
  {F::ftBytes,      "BYTES",      SQL_BINARY,         true,  kLongest, 0,        0,        -1, 0,  nullptr, nullptr, "length", false, SQL_UNSEARCHABLE,     -1, false, false, -1, -1},
  {F::ftAutoInc,    "AUTOINC",    SQL_INTEGER,        false, 10,       4,        10,       0,  10, nullptr, nullptr, nullptr,  false, SQL_ALL_EXCEPT_LIKE,  1,  false, true,  0,  0},
  {F::ftCurrency,   "CURRENCY",   SQL_DOUBLE,         false, 15,       8,        24,       -1, 10, nullptr, nullptr, nullptr,  false, SQL_ALL_EXCEPT_LIKE,  0,  true,  false, 4,  4},
  {F::ftBoolean,    "BOOLEAN",    SQL_BIT,            false, 1,        1,        1,        0,  0,  nullptr, nullptr, nullptr,  false, SQL_ALL_EXCEPT_LIKE,  -1, false, false, -1, -1},
  {F::ftMemo,       "MEMO",       SQL_LONGVARCHAR,    false, kLongest, kLongest, kLongest, -1, 0,  "'",     "'",     nullptr,  false, SQL_UNSEARCHABLE,     -1, false, false, -1, -1},
  {F::ftFmtMemo,    "FMTMEMO",    SQL_LONGVARCHAR,    false, kLongest, kLongest, kLongest, -1, 0,  "'",     "'",     nullptr,  false, SQL_UNSEARCHABLE,     -1, false, false, -1, -1},
  {F::ftGraphic,    "GRAPHIC",    SQL_LONGVARBINARY,  false, kLongest, kLongest, kLongest, -1, 0,  nullptr, nullptr, nullptr,  false, SQL_UNSEARCHABLE,     -1, false, false, -1, -1},
  {F::ftBlob,       "BLOB",       SQL_LONGVARBINARY,  false, kLongest, kLongest, kLongest, -1, 0,  nullptr, nullptr, nullptr,  false, SQL_UNSEARCHABLE,     -1, false, false, -1, -1},
  {F::ftBCD,        "BCD",        SQL_DOUBLE,         false, 15,       8,        24,       -1, 10, nullptr, nullptr, nullptr,  false, SQL_ALL_EXCEPT_LIKE,  0,  false, false, -1, -1},
};
constexpr TVelTypeRow kUnknownRow =
  {F::ftUnknown,    "UNKNOWN",    SQL_UNKNOWN_TYPE,   false, 0,        0,        0,        -1, 0,  nullptr, nullptr, nullptr,  false, SQL_UNSEARCHABLE,     -1, false, false, -1, -1};
// clang-format on

const TVelTypeRow* FindRow(F field_type) {
  // Fixed-length characters share the string row, variable bytes share the bytes row, and the OLE
  // and typed-binary types share the BLOB row. The search is linear and the first match wins. A
  // type with no row gets kUnknownRow.
  switch (field_type) {
    case F::ftFixedChar:
      field_type = F::ftString;
      break;
    case F::ftVarBytes:
      field_type = F::ftBytes;
      break;
    case F::ftParadoxOle:
    case F::ftDBaseOle:
    case F::ftTypedBinary:
      field_type = F::ftBlob;
      break;
    default:
      break;
  }
  for (const TVelTypeRow& row : kRows) {
    if (row.FieldType == field_type) return &row;
  }
  return &kUnknownRow;
}

// Built once before main (a constant table has no order of its own).
struct TRowIndex {
  // Covers field type values 0 to 31. Each slot holds FindRow's answer, so aliases and unknown
  // types are resolved once. TypeRowOf sends values from 32 up to kUnknownRow directly.
  std::array<const TVelTypeRow*, 32> by_field_type{};
  std::vector<const TVelTypeRow*> sorted;
  TRowIndex() {
    for (size_t i = 0; i < by_field_type.size(); ++i) {
      by_field_type[i] = FindRow(static_cast<F>(i));
    }
    for (const TVelTypeRow& row : kRows) sorted.push_back(&row);
    // A stable sort keeps table order among rows with the same SQL type. INTEGER, WORD and AUTOINC
    // stay in that order, and so do FLOAT, CURRENCY and BCD.
    std::stable_sort(sorted.begin(), sorted.end(), [](const TVelTypeRow* a, const TVelTypeRow* b) {
      return a->SqlType < b->SqlType;
    });
  }
};

const TRowIndex kIndex;

}  // namespace

const std::vector<const TVelTypeRow*>& TypeRows() { return kIndex.sorted; }

const TVelTypeRow& TypeRowOf(TFieldType field_type) {
  const auto i = static_cast<size_t>(field_type);
  return i < kIndex.by_field_type.size() ? *kIndex.by_field_type[i] : kUnknownRow;
}

int64_t ColumnSizeOf(const TVelTypeRow& row, int32_t size) {
  // Unsized rows report their precision. Wide strings halve the byte size, so a size of 40 gives
  // 20 characters.
  if (!row.Sized) return row.Precision;
  return row.SqlType == SQL_WVARCHAR ? size / 2 : size;
}

int64_t OctetLengthOf(const TVelTypeRow& row, int32_t size) {
  // A sized row's octet length is the field size itself.
  return row.Sized ? size : row.OctetLength;
}

int64_t DisplaySizeOf(const TVelTypeRow& row, int32_t size) {
  // Computed in 64 bits, so doubling a large binary size cannot overflow. A 16-byte BYTES field
  // displays as 32 characters, and a 40-byte wide string as 20.
  if (!row.Sized) return row.DisplaySize;
  switch (row.SqlType) {
    case SQL_WVARCHAR:
      return size / 2;
    case SQL_BINARY:
      return int64_t{size} * 2;  // two hexadecimal digits a byte
    default:
      return size;
  }
}

TVelColumnType ColumnTypeOf(TFieldType field_type) {
  const TVelTypeRow& row = TypeRowOf(field_type);
  // The unsigned flag holds -1, 0 or 1, and only 1 counts as unsigned. Among the rows, WORD and
  // AUTOINC have it, so WORD maps to SQL_C_ULONG.
  return {row.SqlType, row.Unsigned == 1};
}

// For example, SQL_INTEGER gives SQL_C_ULONG when unsigned and SQL_C_SLONG otherwise. Every SQL
// type not listed, including SQL_UNKNOWN_TYPE, falls to SQL_C_CHAR.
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
