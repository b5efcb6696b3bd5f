/*
 * Builds the result sets of the ODBC catalog calls (tables, columns, statistics, special columns,
 * primary keys, type info) as in-memory TVelCatalogTable objects whose column lists are fixed per
 * call. Each call first checks the qualifier and owner arguments against the connection's single
 * database and its lack of owners, then walks the sorted table list from TableNames or one table
 * found by FindTable. Field and index details come from a read-only TVelTable opened through
 * OpenDefinition, with DescribeField supplying the SQL type of each field. Name arguments that are
 * patterns go through MatchPattern, which ignores case by comparing upper-cased code points.
 */
#include "odbc/CatalogFunctions.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <vector>

#include "engine/components/VelDatabase.h"
#include "engine/components/VelSession.h"
#include "engine/dataset/VelTable.h"
#include "engine/platform/Field.h"
#include "engine/platform/FieldDefs.h"
#include "engine/platform/TextConvert.h"
#include "engine/platform/UnicodeCase.h"
#include "odbc/ColumnDescription.h"
#include "odbc/OdbcConnection.h"
#include "odbc/OdbcError.h"
#include "odbc/OdbcTypes.h"

namespace vel {
namespace {

using F = TFieldType;
using TCell = TVelCatalogTable::TCell;
using TColumns = std::vector<TVelCatalogTable::TColumn>;

// Declared size of every owner, name, type and remark text column in these result sets.
constexpr int32_t kName = 253;

// Cells are variants: monostate is an SQL NULL, an int64_t a number and a std::string a text.
TCell Null() { return std::monostate{}; }
TCell Number(int64_t n) { return n; }
TCell Text(std::string s) { return s; }
TCell TextOrNull(const char* s) { return s == nullptr ? Null() : Text(s); }

// Upper-cases text code point by code point, so that sorting and pattern matching ignore case
// beyond ASCII.
std::u32string UpperCodePoints(std::string_view s) {
  std::u32string out;
  size_t pos = 0;
  char32_t cp = 0;
  while (pos < s.size()) {
    // An undecodable sequence becomes 0xDC00 plus the byte before pos, so different bad bytes
    // still give different code points instead of all mapping to one value.
    if (!NextUtf8(s, pos, cp)) cp = 0xDC00 + static_cast<unsigned char>(s[pos - 1]);
    out += UpperCodePoint(cp);
  }
  return out;
}

// A null pointer and an empty string are treated alike here; CatalogTables separates them with
// given_empty.
bool Empty(const TVelName& name) { return !name || name->empty(); }

// An absent or empty pattern matches everything.
bool Matches(const std::string& text, const TVelName& pattern) {
  return Empty(pattern) || MatchPattern(text, *pattern);
}

// The connection's database, unless the qualifier names another one.
bool OwnDatabase(const TVelOdbcConnection& connection, const TVelName& qualifier) {
  // A qualifier of "%" also counts as this database, since there is only one.
  if (Empty(qualifier) || *qualifier == "%") return true;
  return *qualifier == connection.DatabasePath();
}

// Owners do not exist: only a pattern that matches the empty owner finds rows.
bool NoOwner(const TVelName& owner) { return Empty(owner) || MatchPattern("", *owner); }

// The database's tables, in name order (the driver's own in-memory tables
// and the engine's scratch tables are not the application's).
std::vector<std::string> TableNames(const TVelOdbcConnection& connection) {
  // The returned names are copies; no table stays open.
  std::vector<std::string> names;
  connection.Database()->GetTableNames(names);
  // Empty names and names starting with '@' are dropped before sorting.
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& n) { return n.empty() || n[0] == '@'; }),
              names.end());
  // The comparison ignores case, so "abc" sorts before "ABD"; names differing only in case keep no
  // fixed order because std::sort is not stable.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return UpperCodePoints(a) < UpperCodePoints(b);
  });
  return names;
}

// The table of that name (found without case), or "" when there is none.
std::string FindTable(const TVelOdbcConnection& connection, const TVelName& qualifier,
                      const TVelName& owner, const TVelName& table) {
  // Unlike the other name arguments, the table is required here and is matched exactly (ignoring
  // case), not as a pattern.
  if (!table) throw EOdbcError("S1009", "Invalid use of null pointer: a table name is required");
  // A foreign qualifier or a real owner name gives "" so callers return an empty result set rather
  // than an error.
  if (!OwnDatabase(connection, qualifier) || !NoOwner(owner)) return "";
  // The stored spelling is returned, so "orders" given for a table named "Orders" yields "Orders".
  for (const std::string& name : TableNames(connection)) {
    if (SameText(name, *table)) return name;
  }
  return "";
}

// The table opened read-only in the connection's session, for its fields
// and indexes.
std::unique_ptr<TVelTable> OpenDefinition(const TVelOdbcConnection& connection,
                                          const std::string& name) {
  // The caller owns the table; the field and index pointers taken from it stay valid only while it
  // is alive.
  auto t = std::make_unique<TVelTable>();
  t->SetSessionName(connection.Session()->SessionName());
  t->SetDatabaseName(connection.Database()->DatabaseName());
  t->SetTableName(name);
  // The connection's password is passed so that protected tables can be opened.
  t->SetPassword(connection.Secret());
  t->SetReadOnly(true);
  t->SetNoProgressWindow(true);
  t->Open();
  return t;
}

// Linear search ignoring case; nullptr when no field has the name.
TField* FieldNamed(TVelTable& t, const std::string& name) {
  for (TField* f : t.Fields()) {
    if (SameText(f->FieldName(), name)) return f;
  }
  return nullptr;
}

// The indexes whose key fields are all visible fields, with those fields.
struct TIndexInfo {
  // Points into the opened table's IndexDefs, so it must not outlive that table.
  const TIndexDef* Def;
  std::vector<TField*> Fields;
};
std::vector<TIndexInfo> Indexes(TVelTable& t) {
  std::vector<TIndexInfo> out;
  for (const TIndexDef& d : t.IndexDefs()) {
    // Unnamed index definitions are never reported.
    if (d.Name.empty()) continue;
    TIndexInfo info{&d, {}};
    for (const std::string& name : SplitFieldNames(d.Fields)) {
      TField* f = FieldNamed(t, name);
      // One key field not among the table's fields drops the whole index: its list is cleared so
      // the check after the loop skips it.
      if (f == nullptr) {
        info.Fields.clear();
        break;
      }
      info.Fields.push_back(f);
    }
    // An index whose field list splits into no names is also skipped, because its Fields stay
    // empty.
    if (!info.Fields.empty()) out.push_back(info);
  }
  return out;
}

// Whether name appears, ignoring case, in a field list as split by SplitFieldNames.
bool InList(const std::string& list, const std::string& name) {
  for (const std::string& n : SplitFieldNames(list)) {
    if (SameText(n, name)) return true;
  }
  return false;
}

int32_t QualifierSize(const TVelOdbcConnection& connection) {
  // At least 260, widened when the database path is longer so that the qualifier column always
  // holds it.
  return std::max<int32_t>(260, static_cast<int32_t>(connection.DatabasePath().size()));
}

// The table types of a type list such as "'TABLE','VIEW'": every table is
// a TABLE, so the rows are wanted when the list is empty, names TABLE or
// holds a pattern that matches it.
bool TablesWanted(const TVelName& types) {
  // An absent or empty type list asks for every table type.
  if (Empty(types)) return true;
  bool any = false;
  size_t start = 0;
  // Using <= lets the last item, which has no comma after it, be read: end becomes size and start
  // moves past the end to stop the loop.
  while (start <= types->size()) {
    size_t end = types->find(',', start);
    if (end == std::string::npos) end = types->size();
    std::string item = types->substr(start, end - start);
    const auto first = item.find_first_not_of(" \t");
    const auto last = item.find_last_not_of(" \t");
    // Blanks and tabs around an item are trimmed; an item of only blanks becomes empty.
    item = first == std::string::npos ? "" : item.substr(first, last - first + 1);
    // One pair of surrounding single quotes is removed, so " 'TABLE' " becomes TABLE.
    if (item.size() >= 2 && item.front() == '\'' && item.back() == '\'') {
      item = item.substr(1, item.size() - 2);
    }
    if (!item.empty()) {
      any = true;
      // The item is a pattern, so "T%" or "table" both ask for tables.
      if (MatchPattern("TABLE", item)) return true;
    }
    start = end + 1;
  }
  // A list holding only empty items (", ,") counts as empty and wants tables; a list naming only
  // other types, such as "'VIEW'", wants none.
  return !any;
}

}  // namespace

bool MatchPattern(std::string_view text, std::string_view pattern) {
  // The pattern as items: 0 any run, 1 any one, else a character + 2.
  std::vector<char32_t> items;
  // Pattern and text are both upper-cased, so matching ignores case.
  const std::u32string p = UpperCodePoints(pattern);
  for (size_t i = 0; i < p.size(); ++i) {
    // A backslash makes the next character literal; a backslash at the end of the pattern is
    // itself a literal character.
    if (p[i] == U'\\' && i + 1 < p.size()) {
      items.push_back(p[++i] + 2);
    } else if (p[i] == U'%') {
      items.push_back(0);
    } else if (p[i] == U'_') {
      items.push_back(1);
    } else {
      items.push_back(p[i] + 2);
    }
  }
  const std::u32string t = UpperCodePoints(text);
  // Greedy matching that returns to the last run when a character fails.
  size_t ti = 0, pi = 0, star = std::string::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < items.size() && (items[pi] == 1 || (items[pi] >= 2 && items[pi] - 2 == t[ti]))) {
      ++ti;
      ++pi;
    } else if (pi < items.size() && items[pi] == 0) {
      star = pi++;
      mark = ti;
    } else if (star != std::string::npos) {
      // On a mismatch after a %, that run takes one more character and matching resumes just after
      // the %.
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < items.size() && items[pi] == 0) ++pi;
  return pi == items.size();
}

std::unique_ptr<TVelCatalogTable> CatalogTables(const TVelOdbcConnection& connection,
                                                const TVelName& qualifier, const TVelName& owner,
                                                const TVelName& table, const TVelName& types) {
  auto result = std::make_unique<TVelCatalogTable>(TColumns{
      {"TABLE_QUALIFIER", F::ftString, QualifierSize(connection), false},
      {"TABLE_OWNER", F::ftString, kName, false},
      {"TABLE_NAME", F::ftString, kName, false},
      {"TABLE_TYPE", F::ftString, kName, false},
      {"REMARKS", F::ftString, kName, false},
  });
  // True only for a name that was given but is empty; an absent name does not count.
  auto given_empty = [](const TVelName& n) { return n && n->empty(); };
  // The enumerations ODBC defines: qualifiers, owners, table types.
  if (qualifier && *qualifier == "%" && given_empty(owner) && given_empty(table)) {
    // Qualifier enumeration: "%" with empty owner and table yields one row holding only the
    // database path.
    result->AddRow({Text(connection.DatabasePath()), Null(), Null(), Null(), Null()});
    return result;
  }
  // Owner enumeration: there are no owners, so the result has no rows.
  if (owner && *owner == "%" && given_empty(qualifier) && given_empty(table)) return result;
  if (types && *types == "%" && given_empty(qualifier) && given_empty(owner) &&
      given_empty(table)) {
    // Table type enumeration: one row naming the only type, TABLE.
    result->AddRow({Null(), Null(), Null(), Text("TABLE"), Null()});
    return result;
  }
  // A foreign qualifier, a real owner or a type list without TABLE gives no rows but keeps the
  // column layout.
  if (!OwnDatabase(connection, qualifier) || !NoOwner(owner) || !TablesWanted(types)) {
    return result;
  }
  for (const std::string& name : TableNames(connection)) {
    // An absent or empty table pattern lists every table.
    if (!Matches(name, table)) continue;
    result->AddRow({Text(connection.DatabasePath()), Null(), Text(name), Text("TABLE"), Null()});
  }
  return result;
}

std::unique_ptr<TVelCatalogTable> CatalogColumns(const TVelOdbcConnection& connection,
                                                 const TVelName& qualifier, const TVelName& owner,
                                                 const TVelName& table, const TVelName& column) {
  auto result = std::make_unique<TVelCatalogTable>(TColumns{
      {"TABLE_QUALIFIER", F::ftString, QualifierSize(connection), false},
      {"TABLE_OWNER", F::ftString, kName, false},
      {"TABLE_NAME", F::ftString, kName, true},
      {"COLUMN_NAME", F::ftString, kName, true},
      {"DATA_TYPE", F::ftSmallint, 0, true},
      {"TYPE_NAME", F::ftString, 25, true},
      {"PRECISION", F::ftInteger, 0, false},
      {"LENGTH", F::ftInteger, 0, false},
      {"SCALE", F::ftSmallint, 0, false},
      {"RADIX", F::ftSmallint, 0, false},
      {"NULLABLE", F::ftSmallint, 0, true},
      {"REMARKS", F::ftString, kName, false},
      {"COLUMN_DEF", F::ftString, kName, false},
      {"SQL_DATA_TYPE", F::ftSmallint, 0, true},
      {"SQL_DATETIME_SUB", F::ftSmallint, 0, false},
      {"CHAR_OCTET_LENGTH", F::ftInteger, 0, false},
      {"ORDINAL_POSITION", F::ftInteger, 0, true},
      {"IS_NULLABLE", F::ftString, 3, false},
  });
  // Each matching table is opened for its fields, so the cost grows with the number of tables the
  // pattern matches.
  if (!OwnDatabase(connection, qualifier) || !NoOwner(owner)) return result;
  for (const std::string& name : TableNames(connection)) {
    if (!Matches(name, table)) continue;
    // The fields come from the table component itself: no name is ever
    // written into a statement.
    std::unique_ptr<TVelTable> t = OpenDefinition(connection, name);
    int64_t position = 0;
    for (TField* f : t->Fields()) {
      // Counted before the column filter, so ORDINAL_POSITION is the field's place in the table,
      // not in this result.
      ++position;
      if (!Matches(f->FieldName(), column)) continue;
      const TVelColumnDescription d = DescribeField(*f);
      const TVelTypeRow& type = *d.Type;
      const bool datetime =
          d.SqlType == SQL_DATE || d.SqlType == SQL_TIME || d.SqlType == SQL_TIMESTAMP;
      // CHAR_OCTET_LENGTH is filled only for these character and binary types; it is NULL for the
      // others.
      const bool text = d.SqlType == SQL_VARCHAR || d.SqlType == SQL_WVARCHAR ||
                        d.SqlType == SQL_LONGVARCHAR || d.SqlType == SQL_BINARY ||
                        d.SqlType == SQL_LONGVARBINARY;
      // Date and time columns report SQL_DATETIME as SQL_DATA_TYPE with a subcode: SQL_DATE maps
      // to SQL_CODE_DATE, SQL_TIME to SQL_CODE_TIME, SQL_TIMESTAMP to SQL_CODE_TIMESTAMP.
      result->AddRow({
          Text(connection.DatabasePath()),
          Null(),
          Text(name),
          Text(f->FieldName()),
          Number(d.SqlType),
          Text(type.TypeName),
          Number(d.ColumnSize),
          Number(d.OctetLength),
          type.DecimalDigits < 0 ? Null() : Number(type.DecimalDigits),
          type.Radix == 0 ? Null() : Number(type.Radix),
          Number(d.Nullable),
          Null(),
          Null(),
          Number(datetime ? SQL_DATETIME : d.SqlType),
          datetime ? Number(d.SqlType - SQL_DATE + SQL_CODE_DATE) : Null(),
          text ? Number(d.OctetLength) : Null(),
          Number(position),
          Text(d.Nullable == SQL_NO_NULLS ? "NO" : "YES"),
      });
    }
  }
  return result;
}

std::unique_ptr<TVelCatalogTable> CatalogStatistics(const TVelOdbcConnection& connection,
                                                    const TVelName& qualifier,
                                                    const TVelName& owner, const TVelName& table,
                                                    uint16_t unique) {
  // Checked before anything else, so a bad option raises even for a table that does not exist.
  if (unique != SQL_INDEX_UNIQUE && unique != SQL_INDEX_ALL) {
    throw EOdbcError("S1100", "Uniqueness option type out of range");
  }
  auto result = std::make_unique<TVelCatalogTable>(TColumns{
      {"TABLE_CAT", F::ftString, QualifierSize(connection), false},
      {"TABLE_SCHEM", F::ftString, kName, false},
      {"TABLE_NAME", F::ftString, kName, true},
      {"NON_UNIQUE", F::ftSmallint, 0, false},
      {"INDEX_QUALIFIER", F::ftString, kName, false},
      {"INDEX_NAME", F::ftString, kName, false},
      {"TYPE", F::ftSmallint, 0, true},
      {"ORDINAL_POSITION", F::ftSmallint, 0, false},
      {"COLUMN_NAME", F::ftString, kName, false},
      {"ASC_OR_DESC", F::ftString, 1, false},
      {"CARDINALITY", F::ftInteger, 0, false},
      {"PAGES", F::ftInteger, 0, false},
      {"FILTER_CONDITION", F::ftString, 4096, false},
  });
  // A table that is not found gives an empty result, not an error.
  const std::string name = FindTable(connection, qualifier, owner, table);
  if (name.empty()) return result;
  std::unique_ptr<TVelTable> t = OpenDefinition(connection, name);
  // The first row is the table's own statistics row, carrying the record count as its cardinality.
  const int64_t rows = t->RecordCount();
  const TCell cat = Text(connection.DatabasePath());
  result->AddRow({cat, Null(), Text(name), Null(), Null(), Null(), Number(SQL_TABLE_STAT), Null(),
                  Null(), Null(), Number(rows), Null(), Null()});
  // Unique indexes first, each by name, its columns in key order.
  std::vector<TIndexInfo> indexes = Indexes(*t);
  // A primary index counts as unique whether or not it also has the unique option.
  auto is_unique = [](const TIndexInfo& i) {
    return (i.Def->Options & (ixUnique | ixPrimary)) != 0;
  };
  // Unique indexes sort before non-unique ones, then by name ignoring case; stable_sort keeps
  // definition order for names equal by that test.
  std::stable_sort(indexes.begin(), indexes.end(), [&](const TIndexInfo& a, const TIndexInfo& b) {
    if (is_unique(a) != is_unique(b)) return is_unique(a);
    return UpperCodePoints(a.Def->Name) < UpperCodePoints(b.Def->Name);
  });
  for (const TIndexInfo& index : indexes) {
    const bool u = is_unique(index);
    // With SQL_INDEX_UNIQUE the non-unique indexes, which sort last, are skipped.
    if (unique == SQL_INDEX_UNIQUE && !u) continue;
    int64_t position = 0;
    for (TField* f : index.Fields) {
      // A key field is descending when the whole index is, or when it is named in the index's list
      // of descending fields.
      const bool descending =
          (index.Def->Options & ixDescending) != 0 || InList(index.Def->DescFields, f->FieldName());
      // NON_UNIQUE is SQL_FALSE for unique indexes; their cardinality is the table's row count,
      // since each key is distinct, while others leave it NULL.
      result->AddRow({cat, Null(), Text(name), Number(u ? SQL_FALSE : SQL_TRUE), Null(),
                      Text(index.Def->Name), Number(SQL_INDEX_OTHER), Number(++position),
                      Text(f->FieldName()), Text(descending ? "D" : "A"), u ? Number(rows) : Null(),
                      Null(), Null()});
    }
  }
  return result;
}

std::unique_ptr<TVelCatalogTable> CatalogSpecialColumns(
    const TVelOdbcConnection& connection, uint16_t column_type, const TVelName& qualifier,
    const TVelName& owner, const TVelName& table, uint16_t scope, uint16_t nullable) {
  // The three options are validated in order, so the first bad one decides which error is raised.
  if (column_type != SQL_BEST_ROWID && column_type != SQL_ROWVER) {
    throw EOdbcError("S1097", "Column type out of range");
  }
  if (scope > SQL_SCOPE_SESSION) throw EOdbcError("S1098", "Scope type out of range");
  if (nullable != SQL_NO_NULLS && nullable != SQL_NULLABLE) {
    throw EOdbcError("S1099", "Nullable type out of range");
  }
  auto result = std::make_unique<TVelCatalogTable>(TColumns{
      {"SCOPE", F::ftSmallint, 0, false},
      {"COLUMN_NAME", F::ftString, kName, true},
      {"DATA_TYPE", F::ftSmallint, 0, true},
      {"TYPE_NAME", F::ftString, 25, true},
      {"COLUMN_SIZE", F::ftInteger, 0, false},
      {"BUFFER_LENGTH", F::ftInteger, 0, false},
      {"DECIMAL_DIGITS", F::ftSmallint, 0, false},
      {"PSEUDO_COLUMN", F::ftSmallint, 0, false},
  });
  const std::string name = FindTable(connection, qualifier, owner, table);
  // No column changes by itself when a row is updated: SQL_ROWVER has none.
  if (name.empty() || column_type == SQL_ROWVER) return result;
  std::unique_ptr<TVelTable> t = OpenDefinition(connection, name);
  // The record identifier (an auto-increment field) never changes; else the
  // primary key's fields, else those of the unique index with fewest fields.
  std::vector<TField*> best;
  // The first auto-increment field alone wins over any index.
  for (TField* f : t->Fields()) {
    if (f->DataType() == F::ftAutoInc) {
      best = {f};
      break;
    }
  }
  if (best.empty()) {
    const std::vector<TIndexInfo> indexes = Indexes(*t);
    const TIndexInfo* chosen = nullptr;
    // A primary index, if any, is taken first.
    for (const TIndexInfo& i : indexes) {
      if (i.Def->Options & ixPrimary) {
        chosen = &i;
        break;
      }
    }
    for (const TIndexInfo& i : indexes) {
      // Only without a primary index does the search go on: the unique index with fewest key
      // fields wins, and the earliest one on a tie since the test is strict.
      if (chosen != nullptr && (chosen->Def->Options & ixPrimary)) break;
      if ((i.Def->Options & ixUnique) &&
          (chosen == nullptr || i.Fields.size() < chosen->Fields.size())) {
        chosen = &i;
      }
    }
    if (chosen != nullptr) best = chosen->Fields;
  }
  // When non-nullable columns are asked for and any chosen field can be NULL, the whole set is
  // rejected and no rows are returned.
  for (TField* f : best) {
    if (nullable == SQL_NO_NULLS && DescribeField(*f).Nullable != SQL_NO_NULLS) return result;
  }
  for (TField* f : best) {
    const TVelColumnDescription d = DescribeField(*f);
    // SCOPE is always SQL_SCOPE_SESSION, whatever scope was requested.
    result->AddRow({Number(SQL_SCOPE_SESSION), Text(f->FieldName()), Number(d.SqlType),
                    Text(d.Type->TypeName), Number(d.ColumnSize), Number(d.OctetLength),
                    d.Type->DecimalDigits < 0 ? Null() : Number(d.Type->DecimalDigits),
                    Number(SQL_PC_NOT_PSEUDO)});
  }
  return result;
}

std::unique_ptr<TVelCatalogTable> CatalogPrimaryKeys(const TVelOdbcConnection& connection,
                                                     const TVelName& qualifier,
                                                     const TVelName& owner, const TVelName& table) {
  auto result = std::make_unique<TVelCatalogTable>(TColumns{
      {"TABLE_QUALIFIER", F::ftString, QualifierSize(connection), false},
      {"TABLE_OWNER", F::ftString, kName, false},
      {"TABLE_NAME", F::ftString, kName, true},
      {"COLUMN_NAME", F::ftString, kName, true},
      {"KEY_SEQ", F::ftSmallint, 0, true},
      {"PK_NAME", F::ftString, kName, false},
  });
  const std::string name = FindTable(connection, qualifier, owner, table);
  if (name.empty()) return result;
  std::unique_ptr<TVelTable> t = OpenDefinition(connection, name);
  // Only the first primary index found is reported; the break stops after its fields.
  for (const TIndexInfo& i : Indexes(*t)) {
    if (!(i.Def->Options & ixPrimary)) continue;
    int64_t seq = 0;
    for (TField* f : i.Fields) {
      // KEY_SEQ counts from 1 in key order, and PK_NAME is the index name.
      result->AddRow({Text(connection.DatabasePath()), Null(), Text(name), Text(f->FieldName()),
                      Number(++seq), Text(i.Def->Name)});
    }
    break;
  }
  return result;
}

std::unique_ptr<TVelCatalogTable> CatalogTypeInfo(int16_t sql_type) {
  // The DATA_TYPE the rows must have; 0 lists all.
  int16_t wanted = sql_type;
  // Types the driver has no own row for are mapped to the nearest stored type; unknown codes raise
  // S1004.
  switch (sql_type) {
    case SQL_ALL_TYPES:
    case SQL_VARCHAR:
    case SQL_WVARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_DOUBLE:
    case SQL_BIT:
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
    case SQL_GUID:
      break;
    case SQL_CHAR:
      wanted = SQL_VARCHAR;  // strings are stored without padding
      break;
    case SQL_WCHAR:
      wanted = SQL_WVARCHAR;
      break;
    case SQL_FLOAT:
    case SQL_REAL:
      wanted = SQL_DOUBLE;
      break;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
      // ODBC 3 date codes become their ODBC 2 counterparts, for example SQL_TYPE_DATE maps to
      // SQL_DATE, SQL_TYPE_TIMESTAMP to SQL_TIMESTAMP.
      wanted = static_cast<int16_t>(sql_type - SQL_TYPE_DATE + SQL_DATE);
      break;
    default:
      // Interval codes are accepted without error; they return rows only when a type row has that
      // code.
      if (sql_type >= SQL_INTERVAL_YEAR && sql_type <= SQL_INTERVAL_MINUTE_TO_SECOND) break;
      throw EOdbcError("S1004", "SQL data type out of range: " + std::to_string(sql_type));
  }
  auto result = std::make_unique<TVelCatalogTable>(TColumns{
      {"TYPE_NAME", F::ftString, 100, true},
      {"DATA_TYPE", F::ftSmallint, 0, true},
      {"PRECISION", F::ftInteger, 0, false},
      {"LITERAL_PREFIX", F::ftString, 10, false},
      {"LITERAL_SUFFIX", F::ftString, 10, false},
      {"CREATE_PARAMS", F::ftString, 100, false},
      {"NULLABLE", F::ftSmallint, 0, true},
      {"CASE_SENSITIVE", F::ftSmallint, 0, true},
      {"SEARCHABLE", F::ftSmallint, 0, true},
      {"UNSIGNED_ATTRIBUTE", F::ftSmallint, 0, false},
      {"MONEY", F::ftSmallint, 0, true},
      {"AUTO_INCREMENT", F::ftSmallint, 0, false},
      {"LOCAL_TYPE_NAME", F::ftString, 100, false},
      {"MINIMUM_SCALE", F::ftSmallint, 0, false},
      {"MAXIMUM_SCALE", F::ftSmallint, 0, false},
      {"SQL_DATA_TYPE", F::ftSmallint, 0, true},
      {"SQL_DATETIME_SUB", F::ftSmallint, 0, false},
      {"NUM_PREC_RADIX", F::ftInteger, 0, false},
      {"INTERVAL_PRECISION", F::ftSmallint, 0, false},
  });
  for (const TVelTypeRow* row : TypeRows()) {
    if (wanted != SQL_ALL_TYPES && row->SqlType != wanted) continue;
    // A negative Unsigned marks a non-numeric type row, whose UNSIGNED_ATTRIBUTE and
    // AUTO_INCREMENT are then NULL.
    const bool number = row->Unsigned >= 0;
    const bool datetime = row->SqlType >= SQL_DATE && row->SqlType <= SQL_TIMESTAMP;
    // Every type is reported as nullable; negative scales and a zero radix come out as NULL.
    result->AddRow({
        Text(row->TypeName),
        Number(row->SqlType),
        Number(row->Precision),
        TextOrNull(row->LiteralPrefix),
        TextOrNull(row->LiteralSuffix),
        TextOrNull(row->CreateParams),
        Number(SQL_NULLABLE),
        Number(row->CaseSensitive ? SQL_TRUE : SQL_FALSE),
        Number(row->Searchable),
        number ? Number(row->Unsigned) : Null(),
        Number(row->Money ? SQL_TRUE : SQL_FALSE),
        number ? Number(row->AutoIncrement ? SQL_TRUE : SQL_FALSE) : Null(),
        Null(),
        row->MinimumScale < 0 ? Null() : Number(row->MinimumScale),
        row->MaximumScale < 0 ? Null() : Number(row->MaximumScale),
        Number(datetime ? SQL_DATETIME : row->SqlType),
        datetime ? Number(row->SqlType - SQL_DATE + SQL_CODE_DATE) : Null(),
        row->Radix == 0 ? Null() : Number(row->Radix),
        Null(),
    });
  }
  return result;
}

}  // namespace vel
