#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>
#include <variant>

namespace vel {

class TField;
struct TVelTypeRow;

// How a result column is described: its name, the row of its field type
// and the sizes ODBC defines for it.
struct TVelColumnDescription {
  std::string Name;
  const TVelTypeRow* Type = nullptr;
  SQLSMALLINT SqlType = SQL_UNKNOWN_TYPE;
  int64_t ColumnSize = 0;
  int16_t DecimalDigits = 0;  // 0 where not applicable
  int64_t OctetLength = 0;
  int64_t DisplaySize = 0;
  SQLSMALLINT Nullable = SQL_NULLABLE;
  bool AutoIncrement = false;
  bool ReadOnly = false;
};

TVelColumnDescription DescribeField(const TField& field);

// An attribute answer: a number or a text.
using TVelAttribute = std::variant<SQLLEN, std::string>;

// The attribute `id` (SQL_COLUMN_* and the SQL_DESC_* identifiers an ODBC 3
// application may pass through) of a column; `column_count` answers
// SQL_COLUMN_COUNT, `qualifier` SQL_COLUMN_QUALIFIER_NAME. Raises EOdbcError
// S1091 for an identifier the driver does not know.
TVelAttribute ColumnAttribute(const TVelColumnDescription& column, uint16_t id,
                              int32_t column_count, const std::string& qualifier);

}  // namespace vel
