/*
 * Holds the parsing and table setup that the table and index statements share. Parse loads the
 * first token, lets the subclass's ParseStatement read the statement into the public fields and
 * then rejects any token left over. Each helper here starts on a given token and leaves a known
 * one current. Type names resolve first through kCommonTypeNames and then through the SQL type
 * table, which also decides how a size is read. Execute methods build a fresh table component with
 * MakeTable and do their work inside RunAsUnit.
 */
#include "engine/sql/VelDDLTableManipulation.h"

#include <algorithm>
#include <climits>
#include <string_view>

#include "engine/components/VelDatabaseManager.h"
#include "engine/dataset/VelTable.h"
#include "engine/files/TableFileProvider.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/sql/VelSQLWords.h"
#include "engine/values/FieldTypes.h"
#include "engine/values/VlmException.h"
#include "engine/values/VlmValue.h"

namespace vel {

using namespace sqlwords;

namespace {

// How a type name takes its size.
enum class TSizeRule : uint8_t {
  srNone,       // no size
  srSize,       // "(" n ")" required: n is the size
  srUnits,      // "(" n ")" required: n UTF-16 units, the size is 2n bytes
  srPrecision,  // optional "(" p ["," s] ")", not kept
};

// One dialect type name with the engine type it stands for and the way its size is written.
struct TTypeName {
  std::string_view name;
  TFieldType type;
  TSizeRule rule;
};

// Type names of other SQL dialects, mapped onto the engine's types; the
// engine's own names come from the SQL type table.
constexpr TTypeName kCommonTypeNames[] = {
    {"INT", TFieldType::ftInteger, TSizeRule::srNone},
    {"BIGINT", TFieldType::ftLargeint, TSizeRule::srNone},
    {"TINYINT", TFieldType::ftSmallint, TSizeRule::srNone},
    {"TEXT", TFieldType::ftMemo, TSizeRule::srNone},
    {"CLOB", TFieldType::ftMemo, TSizeRule::srNone},
    {"DOUBLE", TFieldType::ftFloat, TSizeRule::srNone},
    {"REAL", TFieldType::ftFloat, TSizeRule::srNone},
    {"NUMERIC", TFieldType::ftFloat, TSizeRule::srPrecision},
    {"DECIMAL", TFieldType::ftFloat, TSizeRule::srPrecision},
    {"TIMESTAMP", TFieldType::ftDateTime, TSizeRule::srNone},
    {"BOOL", TFieldType::ftBoolean, TSizeRule::srNone},
    {"NVARCHAR", TFieldType::ftWideString, TSizeRule::srUnits},
    {"NCHAR", TFieldType::ftWideString, TSizeRule::srUnits},
    {"BINARY", TFieldType::ftBytes, TSizeRule::srSize},
    {"VARBINARY", TFieldType::ftBytes, TSizeRule::srSize},
};

// Dialect names are searched first, so they take precedence over the SQL type table for the same
// name.
TTypeName LookUpType(std::string_view name) {
  for (const TTypeName& t : kCommonTypeNames) {
    if (SameText(t.name, name)) return t;
  }
  const TFieldType type = SQLTypeToFieldType(name);
  // Engine string, wide string and byte types take a required size in bytes; NVARCHAR(10) from the
  // dialect table instead gives 20 bytes.
  const bool sized = type == TFieldType::ftString || type == TFieldType::ftWideString ||
                     type == TFieldType::ftBytes;
  return {name, type, sized ? TSizeRule::srSize : TSizeRule::srNone};
}

// A word's position here is the TCompressionLevel value CompressionLevel returns for it, so this
// order must follow that enum.
constexpr std::string_view kLevelWords[] = {"NONE", "FASTEST", "DEFAULT", "MAX"};

bool IsLevelWord(std::string_view word) {
  return std::any_of(std::begin(kLevelWords), std::end(kLevelWords),
                     [&](std::string_view w) { return SameText(w, word); });
}

bool IsKind(const TToken& t, TTokenKind kind) { return t.Kind == kind; }

}  // namespace

bool IsDDLTypeName(std::string_view name) { return LookUpType(name).type != TFieldType::ftUnknown; }

void TVelDDLTableManipulation::Parse() {
  CurrentToken();
  ParseStatement();
  // Past the command's last token the lexer reports tktNone, so any other kind here is a token
  // after the statement's end.
  if (token_.Kind != K::tktNone) RaiseAtToken(EndOfStatementCode());
}

int64_t TVelDDLTableManipulation::IntegerAt(int32_t code, int64_t max) const {
  int64_t v = 0;
  for (char c : token_.Text) {
    if (c < '0' || c > '9') RaiseAtToken(code);
    v = v * 10 + (c - '0');
    // max is at most INT32_MAX and v is checked after each digit, so v * 10 + 9 never leaves
    // int64; with max INT32_MAX the text 2147483648 raises at its last digit. An empty text gives
    // 0.
    if (v > max) RaiseAtToken(code);
  }
  return v;
}

void TVelDDLTableManipulation::ParseTableName() {
  if (!InSet(token_, kTypeName)) RaiseAtToken(2003);
  // MEMORY here is always read as the in-memory prefix and a name must follow it, so MEMORY alone
  // is no table name.
  if (IsWord(token_, "MEMORY")) {
    memory_ = true;
    Expect(kNameOrReserved, 2152, true);
  }
  TableName = token_.Text;
  NextToken();
}

bool TVelDDLTableManipulation::ParseIfExists(bool with_not) {
  if (!IsKind(token_, K::tktString) || !SameText(token_.Text, "IF")) return false;
  const int32_t start = Position();
  // The clause counts only when a token follows it; DROP TABLE IF EXISTS with nothing after
  // restores to IF so that IF is parsed as the table name.
  const bool words = (!with_not || (NextToken() && IsWord(token_, "NOT"))) && NextToken() &&
                     IsWord(token_, "EXISTS") && NextToken();
  if (!words) {
    // A table named IF.
    Restore(start);
    return false;
  }
  IfExistsClause = true;
  return true;
}

bool TVelDDLTableManipulation::ParseTableOption() {
  if (IsWord(token_, "PASSWORD")) {
    Expect(kQuoted, 2016, true);
    Password = token_.Text;
    Expect(kCloseOrComma, 2017, true);
    return true;
  }
  if (IsWord(token_, "BLOBCOMPRESSIONLEVEL")) {
    Expect(kWordOrReserved, 2019, true);
    // The level must be NONE, FASTEST, DEFAULT or MAX in any letter case; it is kept upper-cased.
    if (!IsLevelWord(token_.Text)) RaiseAtToken(2020);
    CompressionChoice = UpperCase(token_.Text);
    Expect(kCloseOrComma, 2021, true);
    return true;
  }
  if (IsWord(token_, "BLOBBLOCKSIZE")) {
    Expect(kInteger, 2023, true);
    // Any decimal from 0 to INT32_MAX is taken; with 0 the create statement leaves the table's own
    // block size.
    BLOBBlockSize = static_cast<int32_t>(IntegerAt(2023, INT32_MAX));
    Expect(kCloseOrComma, 2024, true);
    return true;
  }
  if (IsWord(token_, "LASTAUTOINC")) {
    Expect(kInteger, 2026, true);
    // The next identifier must still be a valid one.
    LastAutoInc = static_cast<uint32_t>(IntegerAt(2026, INT32_MAX - 1));
    LastAutoIncGiven = true;
    Expect(kCloseOrComma, 2027, true);
    return true;
  }
  if (IsWord(token_, "AUTOINDEXES") || IsWord(token_, "NOAUTOINDEXES")) {
    // The last of AUTOINDEXES and NOAUTOINDEXES written decides; without either the flag stays
    // false.
    AutoIndexes = IsWord(token_, "AUTOINDEXES");
    // The next token separates the element whatever it is.
    RequireNext(1008);
    return true;
  }
  if (!IsWord(token_, "PRIMARY")) return false;
  TToken next;
  if (!lexer_->PeekToken(next) || !IsWord(next, "KEY")) return false;  // a column named PRIMARY
  NextToken();
  if (!lexer_->PeekToken(next) || next.Kind != K::tktLeftParenthesis) {
    // PRIMARY KEY followed by a column definition: that column is the key.
    PrimaryKeyColumns.emplace_back();
    pending_primary_ = true;
    RequireNext(1008);
    // Returning false hands the column name now current to ParseColumnDefinition, whose
    // TakePendingPrimaryKey fills the empty placeholder: PRIMARY KEY id INT makes "id" a key
    // column.
    return false;
  }
  NextToken();
  // PRIMARY KEY (a, b) adds a and b in that order, after any key columns found in earlier
  // elements.
  do {
    Expect(kNameOrReserved, 2119, true);
    PrimaryKeyColumns.push_back(token_.Text);
    Expect(kCloseOrComma, 2120, true);
  } while (token_.Kind != K::tktRightParenthesis);
  NextToken();
  return true;
}

void TVelDDLTableManipulation::TakePendingPrimaryKey(const std::string& column) {
  if (!pending_primary_) return;
  pending_primary_ = false;
  // The placeholder is the last entry, since ParseColumnDefinition calls this before reading
  // anything else of the column.
  PrimaryKeyColumns.back() = column;
}

void TVelDDLTableManipulation::ParseType(TVlmColumnDef& def) {
  const TTypeName type = LookUpType(token_.Text);
  if (type.type == TFieldType::ftUnknown) RaiseAtToken(2007);
  def.DataType = type.type;
  def.Size = 0;
  switch (type.rule) {
    case TSizeRule::srNone:
      return;
    case TSizeRule::srSize:
    case TSizeRule::srUnits: {
      Expect(kOpen, 2008, true);
      Expect(kInteger, 2009, true);
      const bool units = type.rule == TSizeRule::srUnits;
      // For units the limit is INT32_MAX / 2 so that doubling stays within int32:
      // NVARCHAR(1073741823) gives 2147483646 bytes.
      def.Size = static_cast<int32_t>(IntegerAt(2009, units ? INT32_MAX / 2 : INT32_MAX));
      if (units) def.Size *= 2;
      Expect(kClose, 2010, true);
      return;
    }
    case TSizeRule::srPrecision: {
      TToken next;
      // NUMERIC and DECIMAL may stand alone; precision and scale are checked as integers and
      // dropped, so DECIMAL(10,2) is ftFloat with size 0.
      if (!lexer_->PeekToken(next) || next.Kind != K::tktLeftParenthesis) return;
      NextToken();
      Expect(kInteger, 2009, true);
      if (lexer_->PeekToken(next) && next.Kind == K::tktComma) {
        NextToken();
        Expect(kInteger, 2009, true);
      }
      Expect(kClose, 2010, true);
      return;
    }
  }
}

bool TVelDDLTableManipulation::ParseColumnConstraint(TVlmColumnDef& def) {
  if (IsWord(token_, "NOT")) {
    // NOT takes the next token, which must be the reserved word NULL, else 2012 or 2011 is raised.
    Expect(kReserved, 2012, true);
    if (!IsWord(token_, "NULL")) RaiseAtToken(2011);
    def.Nullability = 0;
    return true;
  }
  if (IsWord(token_, "NULL")) {
    def.Nullability = 1;
    return true;
  }
  TToken next;
  // Column-level keys add up: two columns marked PRIMARY KEY form one key of both. The position
  // moves onto KEY, and the caller's next read goes past it.
  if (IsWord(token_, "PRIMARY") && lexer_->PeekToken(next) && IsWord(next, "KEY")) {
    NextToken();
    PrimaryKeyColumns.push_back(def.Name);
    return true;
  }
  // Any other word is left as it is; the create statement ignores it.
  return false;
}

std::unique_ptr<TVelTable> TVelDDLTableManipulation::MakeTable(
    TVlmStatementContext& context) const {
  auto table = std::make_unique<TVelTable>();
  table->SetDatabaseName(context.DatabaseName());
  const std::string file = context.DatabaseFileName();
  if (!file.empty()) table->SetDatabaseFileName(file);
  table->SetSessionName(context.SessionName());
  table->SetTableName(TableName);
  // MEMORY in the statement or an in-memory running component both make the table in-memory, and
  // the database name set above is replaced.
  if (memory_ || context.InMemory()) {
    table->SetInMemory(true);
    table->SetDatabaseName("memory");
  }
  return table;
}

void TVelDDLTableManipulation::RunAsUnit(TVelTable& table, const std::function<void()>& work) {
  table.SetDatabaseUse(kUseStatement, true);
  try {
    // The unit lives only while work runs and ends before the catch below.
    TvlUnit unit(table.DatabaseManager());
    work();
  } catch (...) {
    try {
      // After a failed step the table is closed and the statement use cleared before the error
      // goes on.
      table.Close();
      table.SetDatabaseUse(kUseStatement, false);
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
  table.SetDatabaseUse(kUseStatement, false);
}

void TVelDDLTableManipulation::AddPrimaryIndex(TVelTable& table) const {
  TIndexDef d;
  auto taken = [&](const std::string& name) {
    return std::any_of(table.IndexDefs().begin(), table.IndexDefs().end(),
                       [&](const TIndexDef& x) { return SameText(x.Name, name); });
  };
  // Each candidate comes from MakeUniqueName on PK_ plus the first key column and is retried while
  // an index already has that name, ignoring case.
  do {
    d.Name = MakeUniqueName("PK_" + PrimaryKeyColumns.front());
  } while (taken(d.Name));
  // Key columns are joined with commas in order: a and b give "a,b".
  for (const std::string& column : PrimaryKeyColumns) {
    if (!d.Fields.empty()) d.Fields += ",";
    d.Fields += column;
  }
  d.Options = ixPrimary;
  table.IndexDefs().push_back(d);
  table.TargetIndexDefs().push_back(d);
}

TCompressionLevel TVelDDLTableManipulation::CompressionLevel() const {
  // Finds CompressionChoice's position in kLevelWords, ignoring case; an empty or unknown choice
  // gives clNone.
  for (size_t i = 0; i < std::size(kLevelWords); ++i) {
    if (SameText(kLevelWords[i], CompressionChoice)) return static_cast<TCompressionLevel>(i);
  }
  return TCompressionLevel::clNone;
}

}  // namespace vel
