// CREATE/ALTER/DROP TABLE and CREATE/DROP INDEX built directly on the lexer:
// their parse errors (code and text) and what they do to the tables.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/components/VelDatabase.h"
#include "engine/components/VelEngine.h"
#include "engine/dataset/VelTable.h"
#include "engine/platform/Field.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/sql/VelDDLAlterTable.h"
#include "engine/sql/VelDDLCreateIndex.h"
#include "engine/sql/VelDDLCreateTable.h"
#include "engine/sql/VelDDLDropIndex.h"
#include "engine/sql/VelDDLDropTable.h"
#include "engine/sql/VelLexer.h"
#include "engine/sql/VlmObjectName.h"
#include "engine/values/FieldTypes.h"
#include "engine/values/VlmException.h"
#include "tests/exec/ExecTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSupport.h"

namespace vel {
namespace {

using enum TFieldType;

// The statement of a DDL text, constructed on its second word as the
// script processor does.
std::unique_ptr<TVelSQLCommand> ParseDdl(const std::string& sql) {
  // The lexer lives only for the duration of this call. All parsing happens in the statement
  // constructors: ParseError constructs a statement and does nothing else, yet it still sees every
  // parse error.
  TVelLexer lexer(sql, nullptr);
  // The lexer is moved to the first command before its tokens are read.
  lexer.NextCommand();
  TToken first, second;
  lexer.CurrentToken(first);
  // After this call the lexer stands on the second word, which is where each statement constructor
  // expects to begin.
  lexer.NextToken(second);
  // Only the pair CREATE TABLE selects the table parser. Every other CREATE falls through to the
  // index parser.
  if (SameText(first.Text, "CREATE") && SameText(second.Text, "TABLE")) {
    return std::make_unique<TVelDDLCreateTable>(&lexer);
  }
  // CREATE INDEX and CREATE UNIQUE both land here. So does CREATE UNIQUE TABLE, which is why that
  // text fails with the index parser's E2052.
  if (SameText(first.Text, "CREATE")) return std::make_unique<TVelDDLCreateIndex>(&lexer);
  // ALTER selects the alter parser whatever its second word is. The alter parser itself rejects
  // words such as RENAME or SELECT.
  if (SameText(first.Text, "ALTER")) return std::make_unique<TVelDDLAlterTable>(&lexer);
  // Any non-CREATE, non-ALTER head whose second word is TABLE is read as DROP TABLE.
  if (SameText(second.Text, "TABLE")) return std::make_unique<TVelDDLDropTable>(&lexer);
  // Everything left over is handed to the index-drop parser, including DROP INDEX.
  return std::make_unique<TVelDDLDropIndex>(&lexer);
}

// "" when the statement parses and runs, else "E<native code>: <text>" (a
// plain engine error: "E: <text>").
std::string RunSql(const std::string& sql, TVlmStatementContext& context) {
  // Parsing and execution share one try block, so a parse error and an execution error are
  // reported in the same "E<code>: <text>" form.
  try {
    // The temporary statement is destroyed once Execute returns or throws. Nothing outlives this
    // call.
    ParseDdl(sql)->Execute(context, true);
    return "";
  } catch (const VlmException& e) {
    // VlmException is caught ahead of the general Exception so that engine errors keep their
    // native code. For example, a missing table gives "E2033: Error dropping table: ...".
    return "E" + std::to_string(e.NativeError()) + ": " + e.Message();
  } catch (const Exception& e) {
    // Any other engine Exception has no native code. It yields "E: <text>", which is what the DROP
    // INDEX t.nothing case expects.
    return "E: " + e.Message();
  }
}

// Only VlmException is caught here. Any other exception escapes and fails the calling test rather
// than counting as a parse error.
std::string ParseError(const std::string& sql) {
  try {
    ParseDdl(sql);
    return "";
  } catch (const VlmException& e) {
    return "E" + std::to_string(e.NativeError()) + ": " + e.Message();
  }
}

// Each malformed text must fail with exactly this code, token and position. For example, "CREATE
// TABLE t" reports 't' at column 14 because the name is taken as missing and 't' is then read
// where '(' belongs.
TEST(DdlParseTest, ErrorsNameTheCodeAndTheToken) {
  const struct {
    const char* sql;
    const char* error;  // code and text without the " - Native error" tail
  } cases[] = {
      {"CREATE TABLE", "E1004: Blank SQL command"},
      {"CREATE TABLE 'q' (a INTEGER)",
       "E2003: Table name expected, but 'q' found at line 1, column 14"},
      {"CREATE TABLE MEMORY (a INTEGER)",
       "E2152: Table name expected, but '(' found at line 1, column 21"},
      {"CREATE TABLE t", "E2004: '(' symbol expected, but 't' found at line 1, column 14"},
      {"CREATE TABLE t a INTEGER",
       "E2004: '(' symbol expected, but 'a' found at line 1, column 16"},
      {"CREATE TABLE t ()", "E2005: Field name expected, but ')' found at line 1, column 17"},
      {"CREATE TABLE t (a INTEGER,)",
       "E2005: Field name expected, but ')' found at line 1, column 27"},
      {"CREATE TABLE t (a 5)", "E2006: Field type expected, but '5' found at line 1, column 19"},
      {"CREATE TABLE t (a FOO)", "E2007: Unknown field type 'FOO' at line 1, column 19"},
      {"CREATE TABLE t (s CHAR)", "E2008: '(' symbol expected, but ')' found at line 1, column 23"},
      {"CREATE TABLE t (s NVARCHAR)",
       "E2008: '(' symbol expected, but ')' found at line 1, column 27"},
      {"CREATE TABLE t (s CHAR(x))",
       "E2009: Decimal constant expected, but 'x' found at line 1, column 24"},
      {"CREATE TABLE t (s CHAR(99999999999))",
       "E2009: Decimal constant expected, but '99999999999' found at line 1, column 24"},
      {"CREATE TABLE t (s CHAR(10 a))",
       "E2010: ')' symbol expected, but 'a' found at line 1, column 27"},
      {"CREATE TABLE t (d DECIMAL(10,x))",
       "E2009: Decimal constant expected, but 'x' found at line 1, column 30"},
      {"CREATE TABLE t (a INTEGER NOT x)", "E2012: Unexpected end of SQL command found at line 1"},
      {"CREATE TABLE t (a INTEGER NOT TABLE)",
       "E2011: 'NULL' expected (for NOT NULL), but 'TABLE' found at line 1, column 31"},
      {"CREATE TABLE t (a INTEGER 5)",
       "E2044: ')' or ',' symbol expected, but '5' found at line 1, column 27"},
      {"CREATE TABLE t (a INTEGER) x", "E2015: Unexpected token 'x' found at line 1, column 28"},
      {"CREATE TABLE t (PASSWORD x)",
       "E2016: Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, "
       "column 26"},
      {"CREATE TABLE t (PASSWORD 'p' x)",
       "E2017: ')' or ',' symbol expected, but 'x' found at line 1, column 30"},
      {"CREATE TABLE t (BLOBCOMPRESSIONLEVEL 'max')",
       "E2019: Blob Compression Level value expected, but 'max' found at line 1, column 38"},
      {"CREATE TABLE t (a INTEGER, BLOBCOMPRESSIONLEVEL fast)",
       "E2020: Unknown compress level: 'fast' found at line 1, column 49"},
      {"CREATE TABLE t (BLOBCOMPRESSIONLEVEL max x)",
       "E2021: ')' or ',' symbol expected, but 'x' found at line 1, column 42"},
      {"CREATE TABLE t (BLOBBLOCKSIZE x)",
       "E2023: Decimal constant expected, but 'x' found at line 1, column 31"},
      {"CREATE TABLE t (BLOBBLOCKSIZE 9999999999)",
       "E2023: Decimal constant expected, but '9999999999' found at line 1, column 31"},
      {"CREATE TABLE t (BLOBBLOCKSIZE 10 x)",
       "E2024: ')' or ',' symbol expected, but 'x' found at line 1, column 34"},
      {"CREATE TABLE t (LASTAUTOINC 2147483647)",
       "E2026: Decimal constant expected, but '2147483647' found at line 1, column 29"},
      {"CREATE TABLE t (LASTAUTOINC 5 x)",
       "E2027: ')' or ',' symbol expected, but 'x' found at line 1, column 31"},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (5))",
       "E2119: Field name expected, but '5' found at line 1, column 41"},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a b))",
       "E2120: ')' or ',' symbol expected, but 'b' found at line 1, column 43"},
      {"DROP TABLE", "E2037: Blank SQL command"},
      {"DROP TABLE t x", "E2015: Unexpected token 'x' found at line 1, column 14"},
      {"DROP TABLE t PASSWORD x",
       "E2016: Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, "
       "column 23"},
      {"ALTER TABLE", "E2039: Blank SQL command"},
      {"ALTER TABLE t", "E2042: Unexpected end of SQL command found at line 1"},
      {"ALTER TABLE t ADD", "E2042: Unexpected end of SQL command found at line 1"},
      {"ALTER TABLE t RENAME (a)",
       "E2041: ADD, DROP or MODIFY keyword expected, but 'RENAME' found at line 1, column 15"},
      {"ALTER TABLE t SELECT (a)",
       "E2040: ADD, DROP or MODIFY keyword expected, but 'SELECT' found at line 1, column 15"},
      {"ALTER TABLE t ADD a", "E2004: '(' symbol expected, but 'a' found at line 1, column 19"},
      {"ALTER TABLE t ADD (c INTEGER) x", "E2043: Unexpected token 'x' found at line 1, column 31"},
      {"ALTER TABLE t ADD (c NOT NULL)",
       "E2045: New data type or NULL or NOT NULL keyword expected, but ')' found at line 1, column "
       "30"},
      {"ALTER TABLE t ADD (c 5)",
       "E2044: ')' or ',' symbol expected, but '5' found at line 1, column 22"},
      {"ALTER TABLE t ADD (NEW x)",
       "E2016: Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, "
       "column 24"},
      {"ALTER TABLE t ADD (NEW PASSWORD 'p' x)",
       "E2017: ')' or ',' symbol expected, but 'x' found at line 1, column 37"},
      {"CREATE UNIQUE x", "E2052: 'INDEX' keyword expected, but 'x' found at line 1, column 15"},
      {"CREATE UNIQUE TABLE t (a INTEGER)",
       "E2052: 'INDEX' keyword expected, but 'TABLE' found at line 1, column 15"},
      {"CREATE INDEX ()", "E2053: index name expected, but '(' found at line 1, column 14"},
      {"CREATE INDEX ix t", "E2054: 'ON' keyword expected, but 't' found at line 1, column 17"},
      {"CREATE INDEX ix FROM t",
       "E2054: 'ON' keyword expected, but 'FROM' found at line 1, column 17"},
      {"CREATE INDEX ix ON (a)", "E2055: Table name expected, but '(' found at line 1, column 20"},
      {"CREATE INDEX ix ON MEMORY (a)",
       "E2160: Table name expected, but '(' found at line 1, column 27"},
      {"CREATE INDEX ix ON t a", "E2056: '(' symbol expected, but 'a' found at line 1, column 22"},
      {"CREATE INDEX ix ON t ()", "E2057: Field name expected, but ')' found at line 1, column 23"},
      {"CREATE INDEX ix ON t (PASSWORD x)",
       "E2059: Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, "
       "column 32"},
      {"CREATE INDEX ix ON t (a) x", "E2050: Unexpected token 'x' found at line 1, column 26"},
      {"DROP INDEX", "E2060: Unexpected end of SQL command found at line 1"},
      {"DROP INDEX MEMORY", "E2161: Unexpected end of SQL command found at line 1"},
      {"DROP INDEX t", "E2063: Unexpected end of SQL command found at line 1"},
      {"DROP INDEX t ix", "E2064: Token '.' expected, but 'ix' found at line 1, column 14"},
      {"DROP INDEX t.", "E2065: Unexpected end of SQL command found at line 1"},
      {"DROP INDEX t.ix PASSWORD x",
       "E2066: Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, "
       "column 26"},
      {"DROP INDEX t.ix x", "E2061: Unexpected token 'x' found at line 1, column 17"},
  };
  // Every case is checked even after a mismatch. The streamed text names the SQL that failed.
  for (const auto& c : cases) {
    const std::string error = ParseError(c.sql);
    // If the message carries no " - Native error: " tail, find returns npos and substr keeps the
    // whole string. A statement that parses gives "", which never equals an expected error.
    const size_t tail = error.find(" - Native error: ");
    EXPECT_EQ(error.substr(0, tail), c.error) << c.sql;
  }
}

// The asserted fields show what each parser keeps after a successful parse. Unknown trailing words
// such as "whatever" and "extra" are accepted without error.
TEST(DdlParseTest, WhatTheStatementsRead) {
  // Settings given twice keep the last one: NOAUTOINDEXES followed by AUTOINDEXES leaves
  // AutoIndexes true. PRIMARY KEY written before x adds x to the key columns after a, which is a
  // key through its own column clause.
  auto create = ParseDdl(
      "CREATE TABLE IF NOT EXISTS MEMORY t (a INTEGER NOT NULL PRIMARY KEY, [b c] CHAR(5) NULL "
      "whatever, PASSWORD 'pw', BLOBCOMPRESSIONLEVEL Max, BLOBBLOCKSIZE 512, LASTAUTOINC 7, "
      "NOAUTOINDEXES, AUTOINDEXES, PRIMARY KEY x NVARCHAR(3))");
  const auto& c = static_cast<TVelDDLCreateTable&>(*create);
  EXPECT_TRUE(c.IfExistsClause);
  EXPECT_TRUE(c.Memory());
  EXPECT_EQ(c.TableName, "t");
  ASSERT_EQ(c.ColumnDefs.size(), 3u);
  // Nullability reads 0 for NOT NULL and 1 for NULL. It reads 2 when neither is written, as column
  // b of the ALTER below shows.
  EXPECT_EQ(c.ColumnDefs[0].Nullability, 0);
  EXPECT_EQ(c.ColumnDefs[1].Name, "b c");
  EXPECT_EQ(c.ColumnDefs[1].Size, 5);
  EXPECT_EQ(c.ColumnDefs[1].Nullability, 1);
  EXPECT_EQ(c.ColumnDefs[2].DataType, ftWideString);
  EXPECT_EQ(c.ColumnDefs[2].Size, 6);  // three UTF-16 units
  EXPECT_EQ(c.PrimaryKeyColumns, (std::vector<std::string>{"a", "x"}));
  EXPECT_EQ(c.Password, "pw");
  // The compression word is stored upper-cased: "Max" becomes "MAX".
  EXPECT_EQ(c.CompressionChoice, "MAX");
  EXPECT_EQ(c.BLOBBlockSize, 512);
  EXPECT_EQ(c.LastAutoInc, 7u);
  EXPECT_TRUE(c.AutoIndexes);

  // A table may be named IF; PRIMARY without KEY is a column.
  auto named_if = ParseDdl("CREATE TABLE IF (PRIMARY INTEGER)");
  const auto& n = static_cast<TVelDDLCreateTable&>(*named_if);
  EXPECT_EQ(n.TableName, "IF");
  EXPECT_FALSE(n.IfExistsClause);
  EXPECT_EQ(n.ColumnDefs.at(0).Name, "PRIMARY");

  // MODIFY entries may omit the type. "a NOT NULL" keeps ftUnknown, and the password clauses do
  // not count as column definitions.
  auto alter = ParseDdl(
      "ALTER TABLE t MODIFY (a NOT NULL, b VARCHAR(9) extra, c, NEW PASSWORD 'n', NEW KEY, "
      "PASSWORD 'o')");
  const auto& a = static_cast<TVelDDLAlterTable&>(*alter);
  EXPECT_EQ(a.Operation, TVelDDLAlterTable::TAlterOperation::aoModify);
  ASSERT_EQ(a.ColumnDefs.size(), 3u);
  // ftUnknown marks an entry that gives only nullability and no new type.
  EXPECT_EQ(a.ColumnDefs[0].DataType, ftUnknown);
  EXPECT_EQ(a.ColumnDefs[0].Nullability, 0);
  EXPECT_EQ(a.ColumnDefs[1].DataType, ftString);
  EXPECT_EQ(a.ColumnDefs[1].Size, 9);
  EXPECT_EQ(a.ColumnDefs[1].Nullability, 2);
  EXPECT_EQ(a.NewPassword, "n");
  // NewPasswordGiven is checked separately from NewPassword, so that an empty new password, as
  // used later with NEW PASSWORD '', can still be told apart from none.
  EXPECT_TRUE(a.NewPasswordGiven);
  EXPECT_EQ(a.Password, "o");

  // DESC and NOCASE set the two flags on a column, and ASC and CASE clear them. The trailing
  // PASSWORD clause is not counted as a column, which leaves two.
  auto index =
      ParseDdl("CREATE UNIQUE INDEX ix ON MEMORY t (a DESC NOCASE, b ASC CASE, PASSWORD 'p')");
  const auto& i = static_cast<TVelDDLCreateIndex&>(*index);
  EXPECT_TRUE(i.Unique);
  EXPECT_TRUE(i.Memory());
  EXPECT_EQ(i.IndexName, "ix");
  ASSERT_EQ(i.Columns.size(), 2u);
  EXPECT_TRUE(i.Columns[0].Descending && i.Columns[0].CaseInsensitive);
  EXPECT_FALSE(i.Columns[1].Descending || i.Columns[1].CaseInsensitive);
  EXPECT_EQ(i.Password, "p");

  // A qualified name "t.ix" is split into TableName and IndexName. The IF EXISTS, MEMORY and
  // PASSWORD clauses are read around it.
  auto drop = ParseDdl("DROP INDEX IF EXISTS MEMORY t.ix PASSWORD 'p'");
  const auto& d = static_cast<TVelDDLDropIndex&>(*drop);
  EXPECT_TRUE(d.IfExistsClause && d.Memory());
  EXPECT_EQ(d.TableName, "t");
  EXPECT_EQ(d.IndexName, "ix");
  EXPECT_EQ(d.Password, "p");
}

// Token soup after each statement head: every text parses or raises an
// engine error (the sanitizers watch the rest).
TEST(DdlParseTest, AnyTokensParseOrRaise) {
  // Each random text starts with one of the six heads that ParseDdl dispatches on, so every
  // statement parser is exercised.
  const char* heads[] = {"CREATE TABLE", "ALTER TABLE",   "DROP TABLE",
                         "CREATE INDEX", "CREATE UNIQUE", "DROP INDEX"};
  const char* words[] = {"t",
                         "(",
                         ")",
                         ",",
                         ".",
                         "a",
                         "INTEGER",
                         "CHAR",
                         "DECIMAL",
                         "NVARCHAR",
                         "5",
                         "99999999999",
                         "'p'",
                         "[b]",
                         "NOT",
                         "NULL",
                         "PRIMARY",
                         "KEY",
                         "PASSWORD",
                         "NEW",
                         "IF",
                         "EXISTS",
                         "MEMORY",
                         "ON",
                         "ADD",
                         "DROP",
                         "MODIFY",
                         "INDEX",
                         "DESC",
                         "NOCASE",
                         "LASTAUTOINC",
                         "BLOBBLOCKSIZE",
                         "BLOBCOMPRESSIONLEVEL",
                         "max",
                         "AUTOINDEXES"};
  // A fixed seed makes every run generate the same 3000 texts, so a failure can be reproduced
  // exactly.
  uint32_t seed = 12345;
  auto next = [&] {
    // This is a linear congruential step; unsigned arithmetic wraps modulo 2^32. Only bits 16 to
    // 31 are returned because the low bits of such a generator repeat with short periods.
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int i = 0; i < 3000; ++i) {
    std::string sql = heads[next() % std::size(heads)];
    int depth = 0;
    // Each text gets between zero and eleven words after its head.
    for (uint32_t n = next() % 12; n > 0; --n) {
      std::string w = words[next() % std::size(words)];
      // Because ")" is never appended at depth 0, depth never goes negative.
      if (w == ")" && depth == 0) w = "(";  // the lexer refuses unbalanced brackets
      depth += w == "(" ? 1 : w == ")" ? -1 : 0;
      sql += " " + w;
    }
    // Brackets still open are closed so that every text is balanced. For example, "CREATE INDEX (
    // ( a" becomes "CREATE INDEX ( ( a ) )".
    for (; depth > 0; --depth) sql += " )";
    // Only engine parse errors are tolerated here. Any other exception or crash fails the test.
    try {
      ParseDdl(sql);
    } catch (const VlmException&) {
    }
  }
}

// Every test in this fixture starts and stops the engine around its body and works in a fresh
// temporary directory.
class DdlExecTest : public ::testing::Test {
 protected:
  void SetUp() override { vlEngineStart(); }
  void TearDown() override { vlEngineStop(); }

  // Returns an unopened table in the temporary directory. The caller decides whether to open it,
  // check Exists or delete it.
  std::unique_ptr<TVelTable> Table(const std::string& name, const std::string& password = "") {
    auto t = std::make_unique<TVelTable>();
    t->SetDatabaseName(dir_.Path());
    t->SetTableName(name);
    t->SetPassword(password);
    return t;
  }

  // "name Type[(size)][ required], ... | index(fields)[ options], ..."; the
  // random number of a primary index name shows as "#".
  std::string Describe(const std::string& name, const std::string& password = "") {
    TVelTable t;
    t.SetDatabaseName(dir_.Path());
    t.SetTableName(name);
    t.SetPassword(password);
    // Open throws if the table is missing or the password is wrong. The exception leaves Describe
    // and fails the calling test.
    t.Open();
    std::string text;
    for (const TFieldDef& d : t.FieldDefs()) {
      if (!text.empty()) text += ", ";
      text += d.Name + " " +
              (d.DataType == ftBytes  ? std::string("Bytes")
               : d.DataType == ftMemo ? std::string("Memo")
                                      : std::string(FieldTypeName(d.DataType)));
      // A size of 0 means the type carries no length, so no brackets are printed. "Integer"
      // therefore appears alone.
      if (d.Size != 0) text += "(" + std::to_string(d.Size) + ")";
      if (d.Required) text += " required";
    }
    text += " |";
    for (const TIndexDef& d : t.IndexDefs()) {
      // Unnamed indexes and those whose names start with '@' are left out. Only user-visible index
      // names are described.
      if (d.Name.empty() || d.Name[0] == '@') continue;
      // The lazy group leaves every trailing digit to [0-9]+. So "PK_a4821" becomes "PK_a#", and a
      // key on a column named "c2" would also show as "PK_c#".
      text += " " + std::regex_replace(d.Name, std::regex("^PK_(.*?)[0-9]+$"), "PK_$1#") + "(" +
              d.Fields + ")";
      if (d.Options & ixPrimary) text += " primary";
      if (d.Options & ixUnique) text += " unique";
      if (!d.DescFields.empty()) text += " desc(" + d.DescFields + ")";
      if (!d.CaseInsFields.empty()) text += " nocase(" + d.CaseInsFields + ")";
    }
    t.Close();
    return text;
  }

  // Runs the statements in order; the first failure ends the list.
  std::string RunAll(const std::vector<std::string>& statements) {
    for (const std::string& s : statements) {
      const std::string r = RunSql(s, context_);
      if (!r.empty()) return r;
    }
    return "";
  }

  // dir_ must be declared before context_. Members are built in declaration order, and context_
  // reads dir_.Path() when it is constructed.
  test::TempDir dir_;
  test::TTestContext context_{dir_.Path()};
};

// Every case runs against the same directory, so leftovers from earlier cases are removed first.
// The expected text lists the resulting columns and indexes.
TEST_F(DdlExecTest, StatementsChangeTheTables) {
  const char* kT = "CREATE TABLE t (a INTEGER, b VARCHAR(20) NOT NULL, PRIMARY KEY (a))";
  // The expectations show the size rules. NVARCHAR(5) and NCHAR(6) store 10 and 12 bytes,
  // WIDESTRING(4) keeps 4 as written, and DECIMAL and NUMERIC of any precision become Float.
  const struct {
    std::vector<std::string> statements;
    const char* table;  // described after the statements
  } cases[] = {
      {{kT}, "a Integer, b String(20) required | PK_a#(a) primary"},
      {{"CREATE TABLE t (a INT, b BIGINT, c TINYINT, d TEXT, e CLOB, f DOUBLE PRECISION, g REAL, "
        "h NUMERIC(10,2), i DECIMAL(5), j DECIMAL, k TIMESTAMP, l BOOL, m CHAR(3), "
        "n VARCHAR(4), o NVARCHAR(5), p NCHAR(6), q BINARY(7), r VARBINARY(8), s BOOLEAN, "
        "u WIDESTRING(4), v CURRENCY, w LARGEINT, x WORD, y DATE, z TIME)"},
       "a Integer, b LargeInt, c SmallInt, d Memo, e Memo, f Float, g Float, h Float, i Float, "
       "j Float, k DateTime, l Boolean, m String(3), n String(4), o WideString(10), "
       "p WideString(12), q Bytes(7), r Bytes(8), s Boolean, u WideString(4), v Currency, "
       "w LargeInt, x Word, y Date, z Time |"},
      // A key written with its column, before or after it.
      {{"CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(10))"},
       "id Integer, name String(10) | PK_id#(id) primary"},
      {{"CREATE TABLE t (PRIMARY KEY id INT NOT NULL)"},
       "id Integer required | PK_id#(id) primary"},
      {{"CREATE TABLE t (a INT, b INT, PRIMARY KEY (a, b))"},
       "a Integer, b Integer | PK_a#(a;b) primary"},
      {{kT, "CREATE TABLE IF NOT EXISTS t (z INTEGER)"},
       "a Integer, b String(20) required | PK_a#(a) primary"},
      // ALTER keeps the primary index unless it is replaced or loses a column.
      {{kT, "ALTER TABLE t ADD (c INTEGER, d CHAR(2) NOT NULL)"},
       "a Integer, b String(20) required, c Integer, d String(2) required | PK_a#(a) primary"},
      {{kT, "ALTER TABLE t ADD (c INTEGER, PRIMARY KEY (c))"},
       "a Integer, b String(20) required, c Integer | PK_c#(c) primary"},
      {{kT, "ALTER TABLE t MODIFY (b VARCHAR(40))"},
       "a Integer, b String(40) required | PK_a#(a) primary"},
      {{kT, "ALTER TABLE t MODIFY (b CHAR(10) NULL)"},
       "a Integer, b String(10) | PK_a#(a) primary"},
      {{kT, "ALTER TABLE t MODIFY (a LARGEINT)"}, "a LargeInt, b String(20) required |"},
      {{kT, "ALTER TABLE t MODIFY (a NOT NULL, PRIMARY KEY (b))"},
       "a Integer required, b String(20) required | PK_b#(b) primary"},
      {{kT, "ALTER TABLE t DROP (a, nothing)"}, "b String(20) required |"},
      {{kT, "CREATE INDEX ib ON t (b)", "CREATE INDEX iab ON t (a, b)", "ALTER TABLE t DROP (b)"},
       "a Integer | PK_a#(a) primary"},
      {{kT, "CREATE INDEX ib ON t (b)", "ALTER TABLE t DROP (PRIMARY KEY (b), nothing)"},
       "a Integer, b String(20) required | PK_a#(a) primary ib(b)"},
      {{kT, "CREATE UNIQUE INDEX ix ON t (a DESC, b NOCASE)"},
       "a Integer, b String(20) required | PK_a#(a) primary ix(a;b) unique desc(a) nocase(b)"},
      {{kT, "CREATE INDEX ix ON t (a)", "DROP INDEX t.ix", "DROP INDEX IF EXISTS t.ix",
        "DROP INDEX IF EXISTS nothing.ix"},
       "a Integer, b String(20) required | PK_a#(a) primary"},
      {{kT, "DROP TABLE t", "DROP TABLE IF EXISTS t", "CREATE TABLE t (c DATE)"}, "c Date |"},
  };
  for (const auto& c : cases) {
    // Both "t" and "nothing" are deleted because some cases name "nothing" and must find it
    // absent.
    for (const char* name : {"t", "nothing"}) {
      auto t = Table(name);
      if (t->Exists()) t->DeleteTable();
    }
    std::string where;
    // The joined statements are streamed with each failure so the failing case can be identified.
    for (const auto& s : c.statements) where += s + "; ";
    EXPECT_EQ(RunAll(c.statements), "") << where;
    EXPECT_EQ(Describe("t"), c.table) << where;
  }
}

// One table is created and given a record. Then each failing statement must leave its schema, its
// record and the absence of t2 untouched.
TEST_F(DdlExecTest, FailuresLeaveTheTablesAsTheyWere) {
  const char* kT = "CREATE TABLE t (a INTEGER, b VARCHAR(20) NOT NULL, PRIMARY KEY (a))";
  const char* kDescribed = "a Integer, b String(20) required | PK_a#(a) primary";
  // Some expected texts are only a prefix. "E" alone accepts any coded or uncoded error, and "E: "
  // demands the uncoded form.
  const struct {
    const char* statement;
    const char* error;  // start of the message
  } cases[] = {
      {kT, "E2117: Cannot create table. Table 't' already exists"},
      {"CREATE TABLE t2 (a INTEGER, A CHAR(3))",
       "E2014: Error creating table: 'Duplicate field name 'A''"},
      {"CREATE TABLE t2 (a INTEGER, PRIMARY KEY (zz))", "E2014: Error creating table: '"},
      {"ALTER TABLE t MODIFY (zz INTEGER)",
       "E2047: Error dropping column(s): 'Field 'zz' not found - Native error: 02048'"},
      {"ALTER TABLE t ADD (b INTEGER)",
       "E2047: Error dropping column(s): 'Field 'b' already exists'"},
      // The existing record has no value for a new required column.
      {"ALTER TABLE t ADD (c INTEGER NOT NULL)", "E2047: Error dropping column(s): '"},
      {"ALTER TABLE t ADD (c INTEGER, PRIMARY KEY (zz))", "E2047: Error dropping column(s): '"},
      {"ALTER TABLE t2 ADD (c INTEGER)", "E2047: Error dropping column(s): '"},
      {"DROP TABLE t2", "E2033: Error dropping table: 'Table 't2' does not exist'"},
      {"DROP INDEX t.nothing", "E: "},
      {"CREATE INDEX ia ON t (zz)", "E"},
      {"CREATE INDEX ia ON t2 (a)", "E"},
  };
  // The record added below is what makes a new NOT NULL column impossible: it would have no value.
  ASSERT_EQ(RunAll({kT}), "");
  auto t = Table("t");
  t->Open();
  t->Append();
  t->FieldByName("a")->SetAsInteger(7);
  t->FieldByName("b")->SetAsString("seven");
  t->Post();
  t->Close();
  // The same table and record serve every case. Any case that altered them would also break the
  // checks of all later cases.
  for (const auto& c : cases) {
    const std::string error = RunSql(c.statement, context_);
    // Only the first characters of the error are compared, as many as the expected prefix holds.
    EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << c.statement;
    EXPECT_EQ(Describe("t"), kDescribed) << c.statement;
    EXPECT_FALSE(Table("t2")->Exists()) << c.statement;
    // After each case the table is reopened, to show the record survived with its text intact.
    t->Open();
    EXPECT_EQ(t->RecordCount(), 1) << c.statement;
    EXPECT_EQ(t->FieldByName("b")->AsString(), "seven") << c.statement;
    t->Close();
  }
}

// Two records share a=1, so neither a unique index nor a primary key on a can be built. Both
// attempts must fail without leaving an index behind.
TEST_F(DdlExecTest, UniqueIndexOverEqualValuesIsNotMade) {
  ASSERT_EQ(RunAll({"CREATE TABLE t (a INTEGER)"}), "");
  auto t = Table("t");
  t->Open();
  for (int i = 0; i < 2; ++i) {
    t->Append();
    t->FieldByName("a")->SetAsInteger(1);
    t->Post();
  }
  t->Close();
  EXPECT_NE(RunSql("CREATE UNIQUE INDEX ua ON t (a)", context_), "");
  EXPECT_NE(RunSql("ALTER TABLE t ADD (PRIMARY KEY (a))", context_), "");
  // The description shows no index after " |", so no partially built index remains.
  EXPECT_EQ(Describe("t"), "a Integer |");
  t->Open();
  EXPECT_EQ(t->RecordCount(), 2);
  t->Close();
}

// Names that are empty, "." or "..", or that contain '/' or '\', are rejected for tables and
// indexes in every statement kind. This includes DROP ... IF EXISTS.
TEST_F(DdlExecTest, NamesThatWouldLeaveTheDatabaseAreRefused) {
  ASSERT_EQ(RunAll({"CREATE TABLE t (a INTEGER)"}), "");
  const struct {
    const char* sql;
    const char* error;
  } cases[] = {
      {"CREATE TABLE [a/b] (x INTEGER)", "E2162: Invalid table name 'a/b'"},
      {"CREATE TABLE [..] (x INTEGER)", "E2162: Invalid table name '..'"},
      {"CREATE TABLE [a\\b] (x INTEGER)", "E2162: Invalid table name 'a\\b'"},
      {"CREATE TABLE [] (x INTEGER)", "E2162: Invalid table name ''"},
      {"ALTER TABLE [../t] ADD (x INTEGER)", "E2162: Invalid table name '../t'"},
      {"DROP TABLE [.]", "E2162: Invalid table name '.'"},
      {"DROP TABLE IF EXISTS [/tmp/t]", "E2162: Invalid table name '/tmp/t'"},
      {"CREATE INDEX [a/b] ON t (a)", "E2162: Invalid index name 'a/b'"},
      {"CREATE INDEX ix ON [../t] (a)", "E2162: Invalid table name '../t'"},
      {"DROP INDEX [..].ix", "E2162: Invalid table name '..'"},
      {"DROP INDEX t.[x\\y]", "E2162: Invalid index name 'x\\y'"},
  };
  for (const auto& c : cases) {
    const std::string error = RunSql(c.sql, context_);
    // The search starts after the "E2162:" code, so it finds the colon that ends the quoted name.
    // For example, "E2162: Invalid table name 'a/b': a name may..." is cut down to "E2162: Invalid
    // table name 'a/b'".
    EXPECT_EQ(error.substr(0, error.find(':', 7)), c.error) << c.sql;
  }
  // None of the refused statements touched table t.
  EXPECT_EQ(Describe("t"), "a Integer |");
  try {
    // The explicit length of 3 keeps the embedded NUL, which a plain C string would cut off after
    // 'a'.
    CheckObjectName(std::string("a\0b", 3), TVlmObjectKind::okTable);
    ADD_FAILURE() << "a NUL passed";
  } catch (const VlmException& e) {
    // The NUL character is shown as '?' in the message text.
    EXPECT_EQ(e.Message(),
              "Invalid table name 'a?b': a name may not be empty, '.' or '..', nor contain '/', "
              "'\\' or a NUL character - Native error: 02162");
  }
  // A dot inside a longer name and a space are both allowed.
  EXPECT_NO_THROW(CheckObjectName("a.b c", TVlmObjectKind::okIndex));
}

// CREATE stores the auto-increment start, BLOB settings and password with the table. ALTER must be
// given the old password and carries these values forward.
TEST_F(DdlExecTest, TableSettingsAndRecordIdentifiers) {
  ASSERT_EQ(RunAll({"CREATE TABLE t (id AUTOINC, m MEMO, LASTAUTOINC 100, BLOBCOMPRESSIONLEVEL "
                    "max, BLOBBLOCKSIZE 1024, PASSWORD 'secret')"}),
            "");
  {
    auto t = Table("t");
    // The table is stored encrypted, so opening it without a password must fail.
    EXPECT_NE(test::MessageOf([&] { t->Open(); }), "");
  }
  auto t = Table("t", "secret");
  t->Open();
  EXPECT_TRUE(t->Encrypted());
  EXPECT_EQ(t->BLOBCompression(), TCompressionLevel::clMax);
  EXPECT_EQ(t->BLOBBlockSize(), 1024);
  t->Append();
  t->FieldByName("m")->SetAsString("memo");
  t->Post();
  // LASTAUTOINC 100 makes the first appended record receive identifier 101.
  EXPECT_EQ(t->FieldByName("id")->AsInteger(), 101);
  t->Close();

  // ALTER needs the password, keeps the settings it is not given and the
  // last identifier, and may give a new password.
  EXPECT_EQ(RunSql("ALTER TABLE t ADD (n INTEGER)", context_).substr(0, 6), "E2047:");
  ASSERT_EQ(RunAll({"ALTER TABLE t ADD (n INTEGER, PASSWORD 'secret', NEW PASSWORD 'other', "
                    "BLOBBLOCKSIZE 2048)"}),
            "");
  // After NEW PASSWORD 'other' only the new password opens the table. The compression level
  // survives even though the ALTER did not repeat it.
  auto u = Table("t", "other");
  u->Open();
  EXPECT_TRUE(u->Encrypted());
  EXPECT_EQ(u->BLOBCompression(), TCompressionLevel::clMax);
  EXPECT_EQ(u->BLOBBlockSize(), 2048);
  EXPECT_EQ(u->FieldByName("m")->AsString(), "memo");
  u->Append();
  u->Post();
  // The identifier continues from 101 to 102, so ALTER kept the last identifier.
  EXPECT_EQ(u->FieldByName("id")->AsInteger(), 102);
  u->Close();

  // LASTAUTOINC of an ALTER sets where identifiers go on; an empty new
  // password stores the table in plain.
  ASSERT_EQ(RunAll({"ALTER TABLE t MODIFY (n SMALLINT, PASSWORD 'other', NEW PASSWORD '', "
                    "LASTAUTOINC 500)",
                    "DROP INDEX IF EXISTS t.nothing"}),
            "");
  auto v = Table("t");
  v->Open();
  EXPECT_FALSE(v->Encrypted());
  v->Append();
  v->Post();
  // LASTAUTOINC 500 given in the ALTER makes the next identifier 501.
  EXPECT_EQ(v->FieldByName("id")->AsInteger(), 501);
  v->Close();
  EXPECT_EQ(RunAll({"DROP TABLE t"}), "");
  EXPECT_FALSE(Table("t")->Exists());
}

// An encrypted table needs its password for DROP INDEX and for DROP TABLE. Without it, both fail
// and the table stays.
TEST_F(DdlExecTest, EncryptedTableIsDroppedWithItsPassword) {
  ASSERT_EQ(RunAll({"CREATE TABLE t (a INTEGER, PASSWORD 'pw')",
                    "CREATE INDEX ia ON t (a, "
                    "PASSWORD 'pw')"}),
            "");
  // Only the leading "E" is checked, so any error is accepted here.
  EXPECT_EQ(RunSql("DROP INDEX t.ia", context_).substr(0, 1), "E");
  EXPECT_EQ(RunAll({"DROP INDEX t.ia PASSWORD 'pw'"}), "");
  EXPECT_EQ(RunSql("DROP TABLE t", context_).substr(0, 6), "E2033:");
  EXPECT_EQ(RunAll({"DROP TABLE t PASSWORD 'pw'"}), "");
  EXPECT_FALSE(Table("t")->Exists());
}

// Each column gets a value outside the narrower type's range. For example, a=70000 exceeds
// SmallInt, b=4294967297 (2^32+1) exceeds Integer, and c=70000 exceeds Word's 0 to 65535.
TEST_F(DdlExecTest, AlteredColumnsRefuseValuesTheyCannotHold) {
  ASSERT_EQ(RunAll({"CREATE TABLE t (a INTEGER, b LARGEINT, c INTEGER, d CHAR(12))"}), "");
  auto t = Table("t");
  t->Open();
  // In the second row c is 5 rather than -1, because -1 would not fit Word and would block the
  // later successful ALTER.
  const int64_t values[][3] = {{70000, 4294967297LL, 70000}, {-1, -1, 5}, {5, 5, 5}};
  for (const auto& r : values) {
    t->Append();
    t->FieldByName("a")->SetAsInteger(static_cast<int32_t>(r[0]));
    t->FieldByName("b")->SetAsLargeInt(r[1]);
    t->FieldByName("c")->SetAsInteger(static_cast<int32_t>(r[2]));
    // Column d holds the text of a, so "70000" blocks conversion to SmallInt in the same way the
    // number does.
    t->FieldByName("d")->SetAsString(std::to_string(r[0]));
    t->Post();
  }
  t->Close();
  // The description taken before the failed ALTERs is what each of them must leave unchanged.
  const std::string before = Describe("t");
  // Each narrowing that meets a value out of its range fails with 2093 and
  // leaves the table as it was (no value keeps only its low bits).
  for (const char* alter : {"ALTER TABLE t MODIFY (a SMALLINT)", "ALTER TABLE t MODIFY (b INTEGER)",
                            "ALTER TABLE t MODIFY (c WORD)", "ALTER TABLE t MODIFY (d SMALLINT)"}) {
    SCOPED_TRACE(alter);
    EXPECT_EQ(RunSql(alter, context_).substr(0, 6), "E2093:");
    EXPECT_EQ(Describe("t"), before);
  }
  t->Open();
  t->First();
  t->Delete();  // the row with 70000
  t->Close();
  // With the 70000 row gone, all four narrowings succeed together in a single statement.
  ASSERT_EQ(RunAll({"ALTER TABLE t MODIFY (a SMALLINT, b INTEGER, c WORD, d SMALLINT)"}), "");
  EXPECT_EQ(Describe("t"), "a SmallInt, b Integer, c Word, d SmallInt |");
  t->Open();
  std::vector<std::string> rows;
  for (t->First(); !t->Eof(); t->Next()) {
    rows.push_back(t->FieldByName("a")->AsString() + "|" + t->FieldByName("b")->AsString() + "|" +
                   t->FieldByName("c")->AsString() + "|" + t->FieldByName("d")->AsString());
  }
  t->Close();
  // The remaining values convert exactly: -1 stays -1 and the text "-1" becomes the number -1.
  EXPECT_EQ(rows, (std::vector<std::string>{"-1|-1|5|-1", "5|5|5|5"}));
  // Text that is no number fails the whole statement too.
  ASSERT_EQ(RunAll({"ALTER TABLE t ADD (e CHAR(3))"}), "");
  t->Open();
  // Edit changes the current record after Open, which is the first row. The other row's e is left
  // unset.
  t->Edit();
  t->FieldByName("e")->SetAsString("x");
  t->Post();
  t->Close();
  // "x" cannot become an integer, so the whole MODIFY fails and e remains String(3).
  EXPECT_EQ(RunSql("ALTER TABLE t MODIFY (e INTEGER)", context_).substr(0, 6), "E2093:");
  EXPECT_EQ(Describe("t"), "a SmallInt, b Integer, c Word, d SmallInt, e String(3) |");
}

// The statements run through context_ while a separate database object holds a transaction on the
// same path. The rollback undoes the new table, the new column and the new index.
TEST_F(DdlExecTest, StatementsJoinATransaction) {
  ASSERT_EQ(RunAll({"CREATE TABLE t (a INTEGER)"}), "");
  TVelDatabase db;
  db.SetDatabaseName(dir_.Path());
  db.Open();
  db.StartTransaction();
  ASSERT_EQ(RunAll({"CREATE TABLE x (a INTEGER)", "ALTER TABLE t ADD (b DATE)",
                    "CREATE INDEX ia ON t (a)"}),
            "");
  // Before the rollback the changes are visible to Describe.
  EXPECT_EQ(Describe("t"), "a Integer, b Date | ia(a)");
  db.Rollback();
  EXPECT_FALSE(Table("x")->Exists());
  EXPECT_EQ(Describe("t"), "a Integer |");
  db.Close();
}

// The statements in a container file: the component names the file.
class TContainerContext : public test::TTestContext {
 public:
  // "ddldb" is the database name that readers of the container must also set, as the test below
  // does.
  explicit TContainerContext(std::string file) : TTestContext("ddldb"), file_(std::move(file)) {}
  std::string DatabaseFileName() override { return file_; }

 private:
  std::string file_;
};

// The password changes from 'p' to 'q' in the ALTER, so the later DROP INDEX and DROP TABLE must
// give 'q'.
TEST_F(DdlExecTest, ContainerDatabase) {
  TContainerContext context(dir_.File("d.vdb"));
  for (const char* sql : {"CREATE TABLE t (a INTEGER PRIMARY KEY, b VARCHAR(8), PASSWORD 'p')",
                          "CREATE INDEX ib ON t (b DESC, PASSWORD 'p')",
                          "ALTER TABLE t ADD (c MEMO, PASSWORD 'p', NEW PASSWORD 'q')",
                          "DROP INDEX t.ib PASSWORD 'q'"}) {
    EXPECT_EQ(RunSql(sql, context), "") << sql;
  }
  // To open the table directly, the reader needs the same database name, the same container file
  // and the current password.
  TVelTable t;
  t.SetDatabaseName("ddldb");
  t.SetDatabaseFileName(dir_.File("d.vdb"));
  t.SetTableName("t");
  t.SetPassword("q");
  t.Open();
  EXPECT_EQ(t.FieldDefs().size(), 3u);
  EXPECT_TRUE(t.Encrypted());
  t.Close();
  EXPECT_EQ(RunSql("DROP TABLE t PASSWORD 'q'", context), "");
  // Exists is asked after the drop, so it reports on the container and not on a file in the
  // directory.
  EXPECT_FALSE(t.Exists());
  // Name checks apply to container databases as well.
  EXPECT_EQ(RunSql("DROP TABLE [../t]", context).substr(0, 6), "E2162:");
}

// MEMORY statements act on in-memory tables. Nothing they create appears as a file in the
// temporary directory.
TEST_F(DdlExecTest, MemoryTables) {
  ASSERT_EQ(RunAll({"CREATE TABLE MEMORY m (a INTEGER, b CHAR(4))",
                    "CREATE UNIQUE INDEX ix ON MEMORY m (a)"}),
            "");
  TVelTable t;
  // The reader uses the database name "memory" with the in-memory flag to reach the table the
  // statements made.
  t.SetDatabaseName("memory");
  t.SetInMemory(true);
  t.SetTableName("m");
  t.Open();
  // The index count is only known to be at least one, for ix. It is therefore compared relatively
  // after the drop.
  const size_t indexes = t.IndexDefs().size();
  EXPECT_GE(indexes, 1u);
  t.Close();
  EXPECT_FALSE(Table("m")->Exists());
  EXPECT_EQ(RunAll({"ALTER TABLE MEMORY m ADD (c DATE)", "DROP INDEX MEMORY m.ix"}), "");
  t.Open();
  EXPECT_EQ(t.FieldDefs().size(), 3u);
  // Dropping ix removes exactly one index, and the added date column makes three fields.
  EXPECT_EQ(t.IndexDefs().size(), indexes - 1);
  t.Close();
  EXPECT_EQ(RunAll({"DROP TABLE MEMORY m"}), "");
  // After DROP TABLE MEMORY m the in-memory table no longer exists.
  EXPECT_FALSE(t.Exists());
}

}  // namespace
}  // namespace vel
