#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>

namespace vel {

class TParams;

// A parameter as SQLBindParameter describes it. The addresses are kept at
// full width exactly as given and are read only when the statement runs:
// clients bind buffers before they fill them, and may free them after the
// execution.
struct TVelParamBinding {
  SQLSMALLINT ParamType = SQL_PARAM_INPUT;
  SQLSMALLINT CType = SQL_C_DEFAULT;
  SQLSMALLINT SqlType = SQL_UNKNOWN_TYPE;
  SQLULEN ColumnSize = 0;
  SQLSMALLINT DecimalDigits = 0;
  SQLPOINTER Value = nullptr;
  SQLLEN BufferLength = 0;
  SQLLEN* Indicator = nullptr;  // length or indicator; null: not NULL, text NUL-terminated
};

// Raises EOdbcError when a binding can never be read: S1003 for an unknown
// C type, S1004 for an unknown SQL type, S1105 for an unknown parameter
// kind, S1C00 for output parameters.
void CheckParamBinding(const TVelParamBinding& binding);

// Reads parameter `number`'s value now and gives the text that stands for
// it in a statement: NULL, or a literal of its SQL type (quoted text, a
// number, TRUE or FALSE, TODATE(...) for dates and times). Binary data
// becomes a BLOB parameter added to `blobs` and the text names it
// (":" and the parameter's name). Raises EOdbcError: S1009 for a value
// buffer that is null without SQL_NULL_DATA, S1090 for a bad length, S1C00
// for data at execution, 22018 for a text that is not of the SQL type,
// 22003 for a number that has no literal (NaN, infinity), 22008 for a date
// or time that does not exist, 07006 for a C type that does not convert to
// the SQL type.
std::string ParamLiteral(const TVelParamBinding& binding, int32_t number, TParams& blobs);

// The name of the BLOB parameter of parameter `number`.
std::string BlobParamName(int32_t number);

}  // namespace vel
