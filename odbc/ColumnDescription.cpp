/*
 * Turns a field into the ODBC description of a result column and answers column attribute queries
 * from that description. DescribeField looks up the type row of the field's data type and derives
 * the sizes from the row and the field size. ColumnAttribute then maps each SQL_COLUMN_* or
 * SQL_DESC_* identifier onto one member of the description or of its type row. The description
 * must come from DescribeField, because ColumnAttribute dereferences Type without a check.
 */
#include "odbc/ColumnDescription.h"

#include "engine/platform/Field.h"
#include "odbc/OdbcError.h"
#include "odbc/OdbcTypes.h"

namespace vel {

TVelColumnDescription DescribeField(const TField& field) {
  TVelColumnDescription d;
  const TVelTypeRow& row = TypeRowOf(field.DataType());
  d.Name = field.FieldName();
  d.Type = &row;
  d.SqlType = row.SqlType;
  d.ColumnSize = ColumnSizeOf(row, field.Size());
  // A negative decimal digit count in the type row means not applicable and is reported as 0.
  d.DecimalDigits = row.DecimalDigits < 0 ? 0 : row.DecimalDigits;
  d.OctetLength = OctetLengthOf(row, field.Size());
  d.DisplaySize = DisplaySizeOf(row, field.Size());
  d.AutoIncrement = row.AutoIncrement;
  // A record identifier always has a value.
  d.Nullable = field.Required() || row.AutoIncrement ? SQL_NO_NULLS : SQL_NULLABLE;
  // Auto-increment columns are reported read-only as well as never null.
  d.ReadOnly = field.ReadOnly() || row.AutoIncrement;
  return d;
}

TVelAttribute ColumnAttribute(const TVelColumnDescription& column, uint16_t id,
                              int32_t column_count, const std::string& qualifier) {
  const TVelTypeRow& type = *column.Type;
  // A null text pointer in the type row answers as an empty string.
  auto text = [](const char* s) { return std::string(s == nullptr ? "" : s); };
  switch (id) {
    case SQL_COLUMN_COUNT:
    case SQL_DESC_COUNT:
      return SQLLEN{column_count};
    case SQL_COLUMN_NAME:
    case SQL_DESC_NAME:
    case SQL_COLUMN_LABEL:
    case SQL_DESC_BASE_COLUMN_NAME:
      return column.Name;
    case SQL_DESC_UNNAMED:
      return SQLLEN{column.Name.empty() ? SQL_UNNAMED : SQL_NAMED};
    case SQL_COLUMN_TYPE:
      return SQLLEN{column.SqlType};
    case SQL_DESC_TYPE:
      // The verbose type: date and time types are SQL_DATETIME with a subcode.
      switch (column.SqlType) {
        case SQL_DATE:
        case SQL_TIME:
        case SQL_TIMESTAMP:
          return SQLLEN{SQL_DATETIME};
        default:
          return SQLLEN{column.SqlType};
      }
    case SQL_DESC_DATETIME_INTERVAL_CODE:
      switch (column.SqlType) {
        case SQL_DATE:
          return SQLLEN{SQL_CODE_DATE};
        case SQL_TIME:
          return SQLLEN{SQL_CODE_TIME};
        case SQL_TIMESTAMP:
          return SQLLEN{SQL_CODE_TIMESTAMP};
        default:
          // Types other than date, time and timestamp have no datetime subcode and answer 0.
          return SQLLEN{0};
      }
    case SQL_COLUMN_LENGTH:
    case SQL_DESC_OCTET_LENGTH:
      return SQLLEN{column.OctetLength};
    case SQL_COLUMN_PRECISION:
    case SQL_DESC_LENGTH:
      return SQLLEN{column.ColumnSize};
    case SQL_DESC_PRECISION:
      // ODBC 3: digits of a number, fraction digits of a time stamp.
      return SQLLEN{type.Radix != 0 ? column.ColumnSize : column.DecimalDigits};
    case SQL_COLUMN_SCALE:
    case SQL_DESC_SCALE:
      return SQLLEN{column.DecimalDigits};
    case SQL_COLUMN_DISPLAY_SIZE:
      return SQLLEN{column.DisplaySize};
    case SQL_COLUMN_NULLABLE:
    case SQL_DESC_NULLABLE:
      return SQLLEN{column.Nullable};
    case SQL_COLUMN_UNSIGNED:
      // ODBC: true for every type that is not a signed number.
      return SQLLEN{type.Unsigned != 0 ? SQL_TRUE : SQL_FALSE};
    case SQL_COLUMN_MONEY:
      return SQLLEN{type.Money ? SQL_TRUE : SQL_FALSE};
    case SQL_COLUMN_UPDATABLE:
      // A writable column is reported as SQL_ATTR_READWRITE_UNKNOWN, never as plainly writable.
      return SQLLEN{column.ReadOnly ? SQL_ATTR_READONLY : SQL_ATTR_READWRITE_UNKNOWN};
    case SQL_COLUMN_AUTO_INCREMENT:
      return SQLLEN{column.AutoIncrement ? SQL_TRUE : SQL_FALSE};
    case SQL_COLUMN_CASE_SENSITIVE:
      return SQLLEN{type.CaseSensitive ? SQL_TRUE : SQL_FALSE};
    case SQL_COLUMN_SEARCHABLE:
      return SQLLEN{type.Searchable};
    case SQL_COLUMN_TYPE_NAME:
      return text(type.TypeName);
    case SQL_DESC_LOCAL_TYPE_NAME:
      return text(type.TypeName);
    case SQL_COLUMN_TABLE_NAME:
    case SQL_COLUMN_OWNER_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
      // These names answer empty; only the qualifier comes from the caller.
      return std::string();
    case SQL_COLUMN_QUALIFIER_NAME:
      return qualifier;
    case SQL_DESC_LITERAL_PREFIX:
      return text(type.LiteralPrefix);
    case SQL_DESC_LITERAL_SUFFIX:
      return text(type.LiteralSuffix);
    case SQL_DESC_NUM_PREC_RADIX:
      return SQLLEN{type.Radix};
    default:
      // Any identifier not listed here, whether ODBC 2 or ODBC 3, raises S1091 rather than getting
      // a default answer.
      throw EOdbcError("S1091", "Descriptor type out of range: " + std::to_string(id));
  }
}

}  // namespace vel
