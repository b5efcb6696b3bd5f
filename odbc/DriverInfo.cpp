/*
 * Answers SQLGetInfo requests from a fixed table keyed by information type, except the data source
 * name and database path, which come from the connection. Types listed in kNoneOffered all get a
 * 32-bit zero bitmask, and any other type raises S1096. FunctionSupported checks an ODBC function
 * number against the header's kSupportedFunctions list. Both lookups are linear scans over
 * constexpr arrays, so they keep no state and need no call order.
 */
#include "odbc/DriverInfo.h"

#include <algorithm>

#include "odbc/OdbcConnection.h"
#include "odbc/OdbcError.h"

namespace vel {
namespace {

using K = TVelInfoValue::TKind;

// One fixed answer. Number is used only by the two numeric kinds and Text only by ikText, so
// numeric rows carry nullptr and text rows carry 0.
struct TInfoEntry {
  uint16_t Type;
  K Kind;
  uint32_t Number;
  const char* Text;
};

// The largest signed 32-bit value, given as the row size and index size limits even though the
// fields are unsigned.
constexpr uint32_t kLargest = 2147483647;

// The fixed answers. Capabilities say what the driver does today: cursors
// are read-only, forward-only or static, and positioning is all SQLSetPos
// does; catalog patterns take the escape "\"; no escape clause of ODBC is
// translated yet, so every function bitmask is 0.
// clang-format off
constexpr TInfoEntry kInfo[] = {
    {SQL_ACTIVE_CONNECTIONS,        K::ikUInt16, 64, nullptr},
    {SQL_ACTIVE_STATEMENTS,         K::ikUInt16, 0, nullptr},  // no limit
    {SQL_DRIVER_NAME,               K::ikText, 0, "libvelodbc.so"},
    {SQL_DRIVER_VER,                K::ikText, 0, "02.00.00"},
    {SQL_FETCH_DIRECTION,           K::ikUInt32, SQL_FD_FETCH_NEXT | SQL_FD_FETCH_FIRST | SQL_FD_FETCH_LAST |
                                                 SQL_FD_FETCH_PRIOR | SQL_FD_FETCH_ABSOLUTE | SQL_FD_FETCH_RELATIVE, nullptr},
    {SQL_ODBC_API_CONFORMANCE,      K::ikUInt16, SQL_OAC_LEVEL1, nullptr},
    {SQL_ROW_UPDATES,               K::ikText, 0, "N"},
    {SQL_ODBC_SAG_CLI_CONFORMANCE,  K::ikUInt16, SQL_OSCC_COMPLIANT, nullptr},
    {SQL_SERVER_NAME,               K::ikText, 0, "VELLUM"},
    {SQL_SEARCH_PATTERN_ESCAPE,     K::ikText, 0, "\\"},
    {SQL_ODBC_SQL_CONFORMANCE,      K::ikUInt16, SQL_OSC_CORE, nullptr},
    {SQL_DBMS_NAME,                 K::ikText, 0, "Vellum"},
    {SQL_DBMS_VER,                  K::ikText, 0, "8"},
    {SQL_ACCESSIBLE_TABLES,         K::ikText, 0, "N"},
    {SQL_ACCESSIBLE_PROCEDURES,     K::ikText, 0, "N"},
    {SQL_PROCEDURES,                K::ikText, 0, "N"},
    {SQL_CONCAT_NULL_BEHAVIOR,      K::ikUInt16, SQL_CB_NON_NULL, nullptr},
    // Committing or rolling back leaves results open and statements prepared.
    {SQL_CURSOR_COMMIT_BEHAVIOR,    K::ikUInt16, SQL_CB_PRESERVE, nullptr},
    {SQL_CURSOR_ROLLBACK_BEHAVIOR,  K::ikUInt16, SQL_CB_PRESERVE, nullptr},
    {SQL_DATA_SOURCE_READ_ONLY,     K::ikText, 0, "N"},
    // A transaction's changes are seen by every reader of the database at once.
    {SQL_DEFAULT_TXN_ISOLATION,     K::ikUInt32, SQL_TXN_READ_UNCOMMITTED, nullptr},
    {SQL_EXPRESSIONS_IN_ORDERBY,    K::ikText, 0, "Y"},
    {SQL_IDENTIFIER_CASE,           K::ikUInt16, SQL_IC_MIXED, nullptr},
    {SQL_IDENTIFIER_QUOTE_CHAR,     K::ikText, 0, " "},
    {SQL_MAX_COLUMN_NAME_LEN,       K::ikUInt16, 253, nullptr},
    {SQL_MAX_CURSOR_NAME_LEN,       K::ikUInt16, 18, nullptr},
    {SQL_MAX_OWNER_NAME_LEN,        K::ikUInt16, 253, nullptr},
    {SQL_MAX_PROCEDURE_NAME_LEN,    K::ikUInt16, 0, nullptr},
    {SQL_MAX_QUALIFIER_NAME_LEN,    K::ikUInt16, 253, nullptr},
    {SQL_MAX_TABLE_NAME_LEN,        K::ikUInt16, 253, nullptr},
    {SQL_MULT_RESULT_SETS,          K::ikText, 0, "N"},
    // One transaction at a time per database file.
    {SQL_MULTIPLE_ACTIVE_TXN,       K::ikText, 0, "N"},
    {SQL_OUTER_JOINS,               K::ikText, 0, "Y"},
    {SQL_OWNER_TERM,                K::ikText, 0, ""},
    {SQL_PROCEDURE_TERM,            K::ikText, 0, "QUERY"},
    {SQL_QUALIFIER_NAME_SEPARATOR,  K::ikText, 0, " "},
    {SQL_QUALIFIER_TERM,            K::ikText, 0, "DATABASE"},
    {SQL_SCROLL_CONCURRENCY,        K::ikUInt32, SQL_SCCO_READ_ONLY, nullptr},
    {SQL_SCROLL_OPTIONS,            K::ikUInt32, SQL_SO_FORWARD_ONLY | SQL_SO_STATIC, nullptr},
    {SQL_TABLE_TERM,                K::ikText, 0, "TABLE"},
    // Changes of data and of definitions are both undone by a rollback.
    {SQL_TXN_CAPABLE,               K::ikUInt16, SQL_TC_ALL, nullptr},
    {SQL_USER_NAME,                 K::ikText, 0, "user"},
    {SQL_CONVERT_FUNCTIONS,         K::ikUInt32, 0, nullptr},
    {SQL_NUMERIC_FUNCTIONS,         K::ikUInt32, 0, nullptr},
    {SQL_STRING_FUNCTIONS,          K::ikUInt32, 0, nullptr},
    {SQL_SYSTEM_FUNCTIONS,          K::ikUInt32, 0, nullptr},
    {SQL_TIMEDATE_FUNCTIONS,        K::ikUInt32, 0, nullptr},
    {SQL_TXN_ISOLATION_OPTION,      K::ikUInt32, SQL_TXN_READ_UNCOMMITTED, nullptr},
    {SQL_ODBC_SQL_OPT_IEF,          K::ikText, 0, "N"},
    {SQL_CORRELATION_NAME,          K::ikUInt16, SQL_CN_ANY, nullptr},
    {SQL_NON_NULLABLE_COLUMNS,      K::ikUInt16, SQL_NNC_NON_NULL, nullptr},
    {SQL_DRIVER_ODBC_VER,           K::ikText, 0, "02.50"},
    {SQL_LOCK_TYPES,                K::ikUInt32, 0, nullptr},
    {SQL_POS_OPERATIONS,            K::ikUInt32, SQL_POS_POSITION | SQL_POS_REFRESH, nullptr},
    {SQL_POSITIONED_STATEMENTS,     K::ikUInt32, 0, nullptr},
    {SQL_GETDATA_EXTENSIONS,        K::ikUInt32, SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BLOCK | SQL_GD_BOUND, nullptr},
    {SQL_BOOKMARK_PERSISTENCE,      K::ikUInt32, 0, nullptr},
    {SQL_STATIC_SENSITIVITY,        K::ikUInt32, 0, nullptr},
    {SQL_FILE_USAGE,                K::ikUInt16, SQL_FILE_NOT_SUPPORTED, nullptr},
    {SQL_NULL_COLLATION,            K::ikUInt16, SQL_NC_LOW, nullptr},
    {SQL_ALTER_TABLE,               K::ikUInt32, SQL_AT_ADD_COLUMN | SQL_AT_DROP_COLUMN, nullptr},
    {SQL_COLUMN_ALIAS,              K::ikText, 0, "Y"},
    {SQL_GROUP_BY,                  K::ikUInt16, SQL_GB_GROUP_BY_CONTAINS_SELECT, nullptr},
    {SQL_KEYWORDS,                  K::ikText, 0, ""},
    {SQL_ORDER_BY_COLUMNS_IN_SELECT, K::ikText, 0, "N"},
    {SQL_OWNER_USAGE,               K::ikUInt32, 0, nullptr},
    {SQL_QUALIFIER_USAGE,           K::ikUInt32, 0, nullptr},
    {SQL_QUOTED_IDENTIFIER_CASE,    K::ikUInt16, SQL_IC_MIXED, nullptr},
    {SQL_SPECIAL_CHARACTERS,        K::ikText, 0, "~@#$%^&*_-+=\\}{\"';:?/><,.![]|"},
    {SQL_SUBQUERIES,                K::ikUInt32, 0, nullptr},
    {SQL_UNION,                     K::ikUInt32, SQL_U_UNION | SQL_U_UNION_ALL, nullptr},
    {SQL_MAX_COLUMNS_IN_GROUP_BY,   K::ikUInt16, 32767, nullptr},
    {SQL_MAX_COLUMNS_IN_INDEX,      K::ikUInt16, 32767, nullptr},
    {SQL_MAX_COLUMNS_IN_ORDER_BY,   K::ikUInt16, 32767, nullptr},
    {SQL_MAX_COLUMNS_IN_SELECT,     K::ikUInt16, 32767, nullptr},
    {SQL_MAX_COLUMNS_IN_TABLE,      K::ikUInt16, 32767, nullptr},
    {SQL_MAX_INDEX_SIZE,            K::ikUInt32, kLargest, nullptr},
    {SQL_MAX_ROW_SIZE_INCLUDES_LONG, K::ikText, 0, "N"},
    {SQL_MAX_ROW_SIZE,              K::ikUInt32, kLargest, nullptr},
    {SQL_MAX_STATEMENT_LEN,         K::ikUInt32, 0, nullptr},  // no limit
    {SQL_MAX_TABLES_IN_SELECT,      K::ikUInt16, 32767, nullptr},
    {SQL_MAX_USER_NAME_LEN,         K::ikUInt16, 0, nullptr},
    {SQL_MAX_CHAR_LITERAL_LEN,      K::ikUInt32, 0, nullptr},
    {SQL_TIMEDATE_ADD_INTERVALS,    K::ikUInt32, 0, nullptr},
    {SQL_TIMEDATE_DIFF_INTERVALS,   K::ikUInt32, 0, nullptr},
    {SQL_NEED_LONG_DATA_LEN,        K::ikText, 0, "N"},
    {SQL_MAX_BINARY_LITERAL_LEN,    K::ikUInt32, 0, nullptr},
    {SQL_LIKE_ESCAPE_CLAUSE,        K::ikText, 0, "N"},
    {SQL_QUALIFIER_LOCATION,        K::ikUInt16, SQL_QL_START, nullptr},
    {SQL_OJ_CAPABILITIES,           K::ikUInt32, 0, nullptr},  // no {oj} escape
    {SQL_PARAM_ARRAY_ROW_COUNTS,    K::ikUInt32, SQL_PARC_NO_BATCH, nullptr},
    {SQL_PARAM_ARRAY_SELECTS,       K::ikUInt32, SQL_PAS_NO_SELECT, nullptr},
    {SQL_DESCRIBE_PARAMETER,        K::ikText, 0, "N"},
    {SQL_CATALOG_NAME,              K::ikText, 0, "Y"},
    {SQL_MAX_IDENTIFIER_LEN,        K::ikUInt16, 253, nullptr},
};
// ODBC 3 conversion, create/drop, schema-view, keyset-cursor and SQL-92
// capability types: none of these is offered.
constexpr uint16_t kNoneOffered[] = {122, 125, 126, 127, 128, 129, 130, 131, 133, 134, 136, 137,
                                     138, 139, 140, 142, 143, 149, 150, 151, 156, 157, 159, 160,
                                     165};
// clang-format on

}  // namespace

// The lookup runs in a fixed order: the two per-connection answers, then the kInfo table, then the
// none-offered list, and finally the error. For example, SQL_DRIVER_NAME returns {ikText, 0,
// "libvelodbc.so"}, and SQL_MAX_ROW_SIZE returns {ikUInt32, 2147483647, ""}.
TVelInfoValue DriverInfo(const TVelOdbcConnection& connection, uint16_t info_type) {
  switch (info_type) {
    // The name the connection was opened under. It is empty for a connection string without DSN=.
    case SQL_DATA_SOURCE_NAME:
      return {K::ikText, 0, connection.Dsn()};
    case SQL_DATABASE_NAME:
      // The path or name given at connect time, such as "MEMORY", as the connection kept it.
      return {K::ikText, 0, connection.DatabasePath()};
    default:
      break;
  }
  // The first row with a matching type wins, so a type entered twice would only ever return its
  // earlier row.
  for (const TInfoEntry& e : kInfo) {
    // A null Text becomes "" because building a std::string from a null pointer is undefined
    // behaviour. Numeric answers therefore always carry an empty text.
    if (e.Type == info_type) return {e.Kind, e.Number, e.Text == nullptr ? "" : e.Text};
  }
  // These types are reached only after the table misses, so a type in both arrays is answered by
  // its table row.
  if (std::find(std::begin(kNoneOffered), std::end(kNoneOffered), info_type) !=
      std::end(kNoneOffered)) {
    // A 32-bit zero tells the caller none of the bits of that capability mask is set.
    return {K::ikUInt32, 0, ""};
  }
  // The SQLSTATE S1096 is what the header promises, and the number in the message lets the caller
  // see which type was asked for.
  throw EOdbcError("S1096", "Information type out of range: " + std::to_string(info_type));
}

// True only for function numbers found in kSupportedFunctions. Any other number is false, with no
// error.
bool FunctionSupported(uint16_t function) {
  return std::find(std::begin(kSupportedFunctions), std::end(kSupportedFunctions), function) !=
         std::end(kSupportedFunctions);
}

}  // namespace vel
