#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "odbc/CatalogTable.h"

namespace vel {

class TVelOdbcConnection;

// A name argument of a catalog function: absent (a null pointer) or a text.
using TVelName = std::optional<std::string>;

// Catalog search patterns: "%" matches any run of characters, "_" any one,
// "\" makes the next character stand for itself; letters match in any case
// (names are found without case). Texts are UTF-8.
bool MatchPattern(std::string_view text, std::string_view pattern);

// The catalog functions. Each answers from the connection's open database
// (a qualifier naming another database gives no rows: a catalog call never
// opens or creates one) with a new catalog table in ODBC's column layout.
// Table and column names are patterns where ODBC says so; the table name
// of SQLStatistics, SQLSpecialColumns and SQLPrimaryKeys is a name (S1009
// when absent). Raise EOdbcError or engine errors.
std::unique_ptr<TVelCatalogTable> CatalogTables(const TVelOdbcConnection& connection,
                                                const TVelName& qualifier, const TVelName& owner,
                                                const TVelName& table, const TVelName& types);
std::unique_ptr<TVelCatalogTable> CatalogColumns(const TVelOdbcConnection& connection,
                                                 const TVelName& qualifier, const TVelName& owner,
                                                 const TVelName& table, const TVelName& column);
std::unique_ptr<TVelCatalogTable> CatalogStatistics(const TVelOdbcConnection& connection,
                                                    const TVelName& qualifier,
                                                    const TVelName& owner, const TVelName& table,
                                                    uint16_t unique);
std::unique_ptr<TVelCatalogTable> CatalogSpecialColumns(
    const TVelOdbcConnection& connection, uint16_t column_type, const TVelName& qualifier,
    const TVelName& owner, const TVelName& table, uint16_t scope, uint16_t nullable);
std::unique_ptr<TVelCatalogTable> CatalogPrimaryKeys(const TVelOdbcConnection& connection,
                                                     const TVelName& qualifier,
                                                     const TVelName& owner, const TVelName& table);
// The data types, all (SQL_ALL_TYPES) or those of one SQL type; ODBC 3
// date and time codes and the fixed-length character types are answered
// with the types that serve them. S1004 for a number that is no SQL type.
std::unique_ptr<TVelCatalogTable> CatalogTypeInfo(int16_t sql_type);

}  // namespace vel
