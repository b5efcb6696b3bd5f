// Column description, the type table and the catalog functions below the
// exports: every field type described with every attribute, the agreement
// of the type rows with the descriptions, search patterns, and catalog
// results that live exactly as long as their statement's cursor.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/VelDatabase.h"
#include "engine/components/VelEngine.h"
#include "engine/components/VelSession.h"
#include "engine/dataset/VelTable.h"
#include "engine/platform/Field.h"
#include "odbc/CatalogFunctions.h"
#include "odbc/CatalogTable.h"
#include "odbc/ColumnDescription.h"
#include "odbc/ConnectionString.h"
#include "odbc/OdbcConnection.h"
#include "odbc/OdbcEnvironment.h"
#include "odbc/OdbcError.h"
#include "odbc/OdbcStatement.h"
#include "odbc/OdbcTypes.h"
#include "tests/support/TempDir.h"

namespace vel {
namespace {

using F = TFieldType;
using test::TempDir;

// Every field type a table holds, with its description.
struct DescribeCase {
  // Both the field name in the table Every and the key DescribeColumn results are matched on, so
  // column order is never assumed.
  const char* name;
  TFieldType type;
  int32_t size;
  bool required;
  SQLSMALLINT sql_type;
  const char* type_name;
  int64_t column_size;
  int16_t decimal_digits;
  int64_t octet_length;
  int64_t display_size;
  SQLSMALLINT nullable;
  // The expected values, 0 or 1, of SQL_COLUMN_UNSIGNED, SQL_COLUMN_MONEY,
  // SQL_COLUMN_AUTO_INCREMENT and SQL_COLUMN_CASE_SENSITIVE.
  int unsigned_attr, money, auto_increment, case_sensitive;
  SQLSMALLINT searchable;
  // Expected SQL_DESC_NUM_PREC_RADIX: 10 for the numeric rows, 0 for text, binary, boolean and
  // date and time rows.
  int radix;
};

// clang-format off
const DescribeCase kEveryType[] = {
  // name     type            size req    SQL type           name          size        dd oct         disp        nullable       un mo ai cs searchable           rx
  {"S",       F::ftString,     30, true,  SQL_VARCHAR,       "STRING",     30,         0, 30,         30,         SQL_NO_NULLS,  1, 0, 0, 1, SQL_SEARCHABLE,      0},
  {"W",       F::ftWideString, 20, false, SQL_WVARCHAR,      "WIDESTRING", 10,         0, 20,         10,         SQL_NULLABLE,  1, 0, 0, 1, SQL_SEARCHABLE,      0},
  {"Sm",      F::ftSmallint,   0,  false, SQL_SMALLINT,      "SMALLINT",   5,          0, 2,          6,          SQL_NULLABLE,  0, 0, 0, 0, SQL_ALL_EXCEPT_LIKE, 10},
  {"I",       F::ftInteger,    0,  false, SQL_INTEGER,       "INTEGER",    10,         0, 4,          11,         SQL_NULLABLE,  0, 0, 0, 0, SQL_ALL_EXCEPT_LIKE, 10},
  {"Wd",      F::ftWord,       0,  false, SQL_INTEGER,       "WORD",       10,         0, 4,          10,         SQL_NULLABLE,  1, 0, 0, 0, SQL_ALL_EXCEPT_LIKE, 10},
  {"L",       F::ftLargeint,   0,  false, SQL_BIGINT,        "LARGEINT",   19,         0, 8,          20,         SQL_NULLABLE,  0, 0, 0, 0, SQL_ALL_EXCEPT_LIKE, 10},
  {"B",       F::ftBoolean,    0,  false, SQL_BIT,           "BOOLEAN",    1,          0, 1,          1,          SQL_NULLABLE,  1, 0, 0, 0, SQL_ALL_EXCEPT_LIKE, 0},
  {"F",       F::ftFloat,      0,  false, SQL_DOUBLE,        "FLOAT",      15,         0, 8,          24,         SQL_NULLABLE,  0, 0, 0, 0, SQL_ALL_EXCEPT_LIKE, 10},
  {"C",       F::ftCurrency,   0,  false, SQL_DOUBLE,        "CURRENCY",   15,         0, 8,          24,         SQL_NULLABLE,  0, 1, 0, 0, SQL_ALL_EXCEPT_LIKE, 10},
  {"N",       F::ftBCD,        0,  false, SQL_DOUBLE,        "BCD",        15,         0, 8,          24,         SQL_NULLABLE,  0, 0, 0, 0, SQL_ALL_EXCEPT_LIKE, 10},
  {"D",       F::ftDate,       0,  false, SQL_DATE,          "DATE",       10,         0, 6,          10,         SQL_NULLABLE,  1, 0, 0, 0, SQL_ALL_EXCEPT_LIKE, 0},
  {"T",       F::ftTime,       0,  false, SQL_TIME,          "TIME",       8,          0, 6,          8,          SQL_NULLABLE,  1, 0, 0, 0, SQL_ALL_EXCEPT_LIKE, 0},
  {"DT",      F::ftDateTime,   0,  false, SQL_TIMESTAMP,     "DATETIME",   23,         3, 16,         23,         SQL_NULLABLE,  1, 0, 0, 0, SQL_ALL_EXCEPT_LIKE, 0},
  {"By",      F::ftBytes,      4,  false, SQL_BINARY,        "BYTES",      4,          0, 4,          8,          SQL_NULLABLE,  1, 0, 0, 0, SQL_UNSEARCHABLE,    0},
  {"Bl",      F::ftBlob,       0,  false, SQL_LONGVARBINARY, "BLOB",       2147483647, 0, 2147483647, 2147483647, SQL_NULLABLE,  1, 0, 0, 0, SQL_UNSEARCHABLE,    0},
  {"G",       F::ftGraphic,    0,  false, SQL_LONGVARBINARY, "GRAPHIC",    2147483647, 0, 2147483647, 2147483647, SQL_NULLABLE,  1, 0, 0, 0, SQL_UNSEARCHABLE,    0},
  {"M",       F::ftMemo,       0,  false, SQL_LONGVARCHAR,   "MEMO",       2147483647, 0, 2147483647, 2147483647, SQL_NULLABLE,  1, 0, 0, 0, SQL_UNSEARCHABLE,    0},
  {"FM",      F::ftFmtMemo,    0,  false, SQL_LONGVARCHAR,   "FMTMEMO",    2147483647, 0, 2147483647, 2147483647, SQL_NULLABLE,  1, 0, 0, 0, SQL_UNSEARCHABLE,    0},
  {"ID",      F::ftAutoInc,    0,  false, SQL_INTEGER,       "AUTOINC",    10,         0, 4,          10,         SQL_NO_NULLS,  1, 0, 1, 0, SQL_ALL_EXCEPT_LIKE, 10},
};
// clang-format on

class CatalogTest : public ::testing::Test {
 protected:
  // Every test starts connected to c.vdb in its own temporary directory.
  void SetUp() override { connection_ = Connect(dir_.File("c.vdb")); }
  // Statements go before the tables and connections they were built on, and the engine stops last.
  void TearDown() override {
    statements_.clear();
    tables_.clear();
    connections_.clear();
    connection_ = nullptr;
    vlEngineStop();
  }

  // The connection is owned by connections_, so the pointer stays valid until TearDown.
  TVelOdbcConnection* Connect(const std::string& database) {
    connections_.push_back(std::make_unique<TVelOdbcConnection>(&environment_));
    connections_.back()->ConnectString(TVelConnectionString("DATABASE=" + database));
    return connections_.back().get();
  }

  // Binds the table to the connection's session and database names, creates and opens it, and
  // keeps it open until TearDown; the reference stays valid because the vector holds pointers.
  TVelTable& CreateTable(TVelOdbcConnection* c, const std::string& name, TFieldDefs fields,
                         TIndexDefs indexes = {}) {
    auto t = std::make_unique<TVelTable>();
    t->SetSessionName(c->Session()->SessionName());
    t->SetDatabaseName(c->Database()->DatabaseName());
    t->SetTableName(name);
    t->FieldDefs() = std::move(fields);
    t->IndexDefs() = std::move(indexes);
    t->CreateTable();
    t->Open();
    tables_.push_back(std::move(t));
    return *tables_.back();
  }

  // One field per kEveryType row, in table order; only S is required.
  TVelTable& EveryType() {
    TFieldDefs defs;
    for (const DescribeCase& c : kEveryType) defs.push_back({c.name, c.type, c.size, c.required});
    return CreateTable(connection_, "Every", defs);
  }

  // Without a connection the statement uses connection_; the reference stays valid until
  // statements_ is cleared.
  TVelOdbcStatement& Statement(TVelOdbcConnection* c = nullptr) {
    statements_.push_back(std::make_unique<TVelOdbcStatement>(c ? c : connection_));
    return *statements_.back();
  }

  TempDir dir_;
  // Declared before connections_, so it outlives every connection built on it.
  TVelOdbcEnvironment environment_;
  std::vector<std::unique_ptr<TVelOdbcConnection>> connections_;
  TVelOdbcConnection* connection_ = nullptr;
  std::vector<std::unique_ptr<TVelTable>> tables_;
  std::vector<std::unique_ptr<TVelOdbcStatement>> statements_;
};

// Opens a catalog result on s; returns the table it reads.
TVelTable& OpenCatalog(TVelOdbcStatement& s, std::unique_ptr<TVelCatalogTable> table) {
  // The reference is taken before ownership moves into the statement; after the move table is
  // empty.
  TVelTable& t = table->Table();
  s.OpenCatalogResult(std::move(table));
  return t;
}

// The rows of a dataset, each value as text ("NULL" for NULL), columns
// separated by "|".
std::vector<std::string> Rows(TDataSet& d) {
  // Starts from First, so a dataset already read is read again. Example row: "a|NULL|3".
  std::vector<std::string> rows;
  for (d.First(); !d.Eof(); d.Next()) {
    std::string row;
    for (size_t i = 0; i < d.Fields().size(); ++i) {
      const TField* f = d.Fields()[i];
      row += (i ? "|" : "") + (f->IsNull() ? std::string("NULL") : f->AsString());
    }
    rows.push_back(row);
  }
  return rows;
}

TEST_F(CatalogTest, EveryFieldTypeIsDescribedWithEveryAttribute) {
  TVelTable& t = EveryType();
  TVelOdbcStatement& s = Statement();
  s.OpenResult(t);
  // One result column per kEveryType row.
  ASSERT_EQ(s.NumResultCols(), static_cast<int32_t>(std::size(kEveryType)));
  for (int32_t column = 1; column <= s.NumResultCols(); ++column) {
    const TVelColumnDescription d = s.DescribeColumn(column);
    const DescribeCase* c = nullptr;
    for (const DescribeCase& k : kEveryType) {
      if (d.Name == k.name) c = &k;
    }
    ASSERT_NE(c, nullptr) << d.Name;
    SCOPED_TRACE(c->name);
    EXPECT_EQ(d.SqlType, c->sql_type);
    EXPECT_EQ(d.ColumnSize, c->column_size);
    EXPECT_EQ(d.DecimalDigits, c->decimal_digits);
    EXPECT_EQ(d.Nullable, c->nullable);
    // ColumnAttribute answers a number or a text; std::get throws when an attribute has the other
    // kind, which fails the test.
    auto number = [&](uint16_t id) {
      return std::get<SQLLEN>(ColumnAttribute(d, id, s.NumResultCols(), "db"));
    };
    auto text = [&](uint16_t id) {
      return std::get<std::string>(ColumnAttribute(d, id, s.NumResultCols(), "db"));
    };
    EXPECT_EQ(number(SQL_COLUMN_COUNT), s.NumResultCols());
    EXPECT_EQ(text(SQL_COLUMN_NAME), c->name);
    EXPECT_EQ(text(SQL_COLUMN_LABEL), c->name);
    EXPECT_EQ(text(SQL_DESC_NAME), c->name);
    EXPECT_EQ(number(SQL_COLUMN_TYPE), c->sql_type);
    EXPECT_EQ(number(SQL_COLUMN_LENGTH), c->octet_length);
    EXPECT_EQ(number(SQL_DESC_OCTET_LENGTH), c->octet_length);
    EXPECT_EQ(number(SQL_COLUMN_PRECISION), c->column_size);
    EXPECT_EQ(number(SQL_DESC_LENGTH), c->column_size);
    EXPECT_EQ(number(SQL_COLUMN_SCALE), c->decimal_digits);
    EXPECT_EQ(number(SQL_DESC_SCALE), c->decimal_digits);
    EXPECT_EQ(number(SQL_COLUMN_DISPLAY_SIZE), c->display_size);
    EXPECT_EQ(number(SQL_COLUMN_NULLABLE), c->nullable);
    EXPECT_EQ(number(SQL_DESC_NULLABLE), c->nullable);
    EXPECT_EQ(number(SQL_COLUMN_UNSIGNED), c->unsigned_attr);
    EXPECT_EQ(number(SQL_COLUMN_MONEY), c->money);
    EXPECT_EQ(number(SQL_COLUMN_AUTO_INCREMENT), c->auto_increment);
    EXPECT_EQ(number(SQL_COLUMN_CASE_SENSITIVE), c->case_sensitive);
    EXPECT_EQ(number(SQL_COLUMN_SEARCHABLE), c->searchable);
    EXPECT_EQ(number(SQL_DESC_NUM_PREC_RADIX), c->radix);
    // Only the auto-increment column is read-only.
    EXPECT_EQ(number(SQL_COLUMN_UPDATABLE),
              c->auto_increment ? SQL_ATTR_READONLY : SQL_ATTR_READWRITE_UNKNOWN);
    EXPECT_EQ(text(SQL_COLUMN_TYPE_NAME), c->type_name);
    // The table name is empty and the qualifier echoes the "db" passed in.
    EXPECT_EQ(text(SQL_COLUMN_TABLE_NAME), "");
    EXPECT_EQ(text(SQL_COLUMN_QUALIFIER_NAME), "db");
    // SQL_DATE, SQL_TIME and SQL_TIMESTAMP are 9, 10 and 11, so the interval code is 1, 2 or 3 and
    // the descriptor type is SQL_DATETIME.
    const bool datetime = c->sql_type >= SQL_DATE && c->sql_type <= SQL_TIMESTAMP;
    EXPECT_EQ(number(SQL_DESC_TYPE), datetime ? SQL_DATETIME : c->sql_type);
    EXPECT_EQ(number(SQL_DESC_DATETIME_INTERVAL_CODE), datetime ? c->sql_type - 8 : 0);
    EXPECT_EQ(number(SQL_DESC_UNNAMED), SQL_NAMED);
    // Identifiers the driver does not know are refused, never answered.
    for (uint16_t id : {19u, 1004u, 1009u, 1010u, 1099u, 9999u}) {
      // Called with a column count of 1 and an empty qualifier; each identifier must fail with
      // S1091.
      try {
        ColumnAttribute(d, id, 1, "");
        ADD_FAILURE() << "attribute " << id << " answered";
      } catch (const EOdbcError& e) {
        EXPECT_EQ(e.SqlState(), "S1091") << id;
      }
    }
  }
  // Columns count from 1, so 0 and one past the count are both refused.
  EXPECT_THROW(s.DescribeColumn(0), EOdbcError);
  EXPECT_THROW(s.DescribeColumn(s.NumResultCols() + 1), EOdbcError);
  TVelOdbcStatement& none = Statement();
  // A statement with no open result fails with S1010.
  try {
    none.DescribeColumn(1);
    ADD_FAILURE() << "described without a result";
  } catch (const EOdbcError& e) {
    EXPECT_EQ(e.SqlState(), "S1010");
  }
}

// SQLGetTypeInfo lists exactly the rows the descriptions use.
TEST_F(CatalogTest, TypeRowsAgreeWithColumnDescriptions) {
  // Each type's own row must match the case, and the SQLGetTypeInfo rows for its SQL type must all
  // carry that type and include one named like it.
  for (const DescribeCase& c : kEveryType) {
    SCOPED_TRACE(c.name);
    const TVelTypeRow& row = TypeRowOf(c.type);
    EXPECT_EQ(row.SqlType, c.sql_type);
    EXPECT_STREQ(row.TypeName, c.type_name);
    TVelOdbcStatement& s = Statement();
    bool found = false;
    for (const std::string& r : Rows(OpenCatalog(s, CatalogTypeInfo(c.sql_type)))) {
      // Takes the second column, the text between the first and second '|': "INTEGER|4|..." gives
      // "4".
      EXPECT_EQ(r.substr(r.find('|') + 1, r.find('|', r.find('|') + 1) - r.find('|') - 1),
                std::to_string(c.sql_type));
      // rfind at position 0 tests that the row starts with the type name and a '|'.
      if (r.rfind(std::string(c.type_name) + "|", 0) == 0) found = true;
    }
    EXPECT_TRUE(found);
  }
  // Types that no table in kEveryType uses still have rows: ftVarBytes shares SQL_BINARY and
  // ftCursor has no SQL type.
  EXPECT_EQ(TypeRowOf(F::ftVarBytes).SqlType, SQL_BINARY);
  EXPECT_EQ(TypeRowOf(F::ftCursor).SqlType, SQL_UNKNOWN_TYPE);
  EXPECT_EQ(ColumnTypeOf(F::ftSmallint).SqlType, SQL_SMALLINT);
  EXPECT_EQ(ColumnTypeOf(F::ftWord).SqlType, SQL_INTEGER);
}

// '_' matches one character and '%' any run, including none; a backslash makes the next one
// literal, and a backslash at the end stands for itself. Letters match without regard to case, as
// in "my_table" against "MY\_TAB%".
TEST_F(CatalogTest, SearchPatternsHonourTheEscape) {
  struct Case {
    const char* text;
    const char* pattern;
    bool match;
  };
  const Case cases[] = {
      {"MY_TABLE", "MY\\_TABLE", true},
      {"MYXTABLE", "MY\\_TABLE", false},
      {"MYXTABLE", "MY_TABLE", true},
      {"my_table", "MY\\_TAB%", true},
      {"100%", "100\\%", true},
      {"1000", "100\\%", false},
      {"a\\b", "a\\\\b", true},
      {"Order Details", "order%", true},
      {"", "%", true},
      {"", "_", false},
      {"abc", "a%c", true},
      {"abcbc", "a%bc", true},
      {"abd", "a%c", false},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T_", true},
      {"ab", "ab%%", true},
      {"trailing\\", "trailing\\", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchPattern(c.text, c.pattern), c.match) << c.text << " like " << c.pattern;
  }
}

// exists probes the in-memory database MEMORY, where the catalog results are kept as tables.
TEST_F(CatalogTest, CatalogTablesLiveAsLongAsTheCursor) {
  CreateTable(connection_, "A", {{"X", F::ftInteger, 0, false}});
  auto exists = [](const std::string& name) {
    TVelTable probe;
    probe.SetInMemory(true);
    probe.SetDatabaseName("MEMORY");
    probe.SetTableName(name);
    return probe.Exists();
  };
  TVelOdbcStatement& s = Statement();
  // All four names empty lists every table; the result's table name is read before ownership
  // moves.
  auto first = CatalogTables(*connection_, {}, {}, {}, {});
  const std::string first_name = first->Table().TableName();
  OpenCatalog(s, std::move(first));
  EXPECT_TRUE(exists(first_name));
  // Running again replaces the table; closing the cursor drops it.
  auto second = CatalogTables(*connection_, {}, {}, {}, {});
  const std::string second_name = second->Table().TableName();
  // Each catalog call makes its own table.
  EXPECT_NE(first_name, second_name);
  OpenCatalog(s, std::move(second));
  // Opening a second result on the same statement drops the first one's table.
  EXPECT_FALSE(exists(first_name));
  s.CloseCursor();
  EXPECT_FALSE(exists(second_name));
  // Freeing the statement drops it too.
  auto third = CatalogTables(*connection_, {}, {}, {}, {});
  const std::string third_name = third->Table().TableName();
  OpenCatalog(s, std::move(third));
  // Clearing statements_ destroys s, which is not used after this.
  statements_.clear();
  EXPECT_FALSE(exists(third_name));
}

// A second connection, on the temporary directory itself, sees only its own tables.
TEST_F(CatalogTest, CatalogResultsOfTwoConnectionsStaySeparate) {
  TVelOdbcConnection* other = Connect(dir_.Path() + "/");
  CreateTable(connection_, "Mine", {{"X", F::ftInteger, 0, false}});
  CreateTable(other, "Theirs", {{"Y", F::ftString, 5, false}});
  TVelOdbcStatement& a = Statement(connection_);
  TVelOdbcStatement& b = Statement(other);
  const std::vector<std::string> mine =
      Rows(OpenCatalog(a, CatalogTables(*connection_, {}, {}, {}, {})));
  ASSERT_EQ(mine.size(), 1u);
  // Columns are qualifier (the database path), owner, table name, table type and remarks.
  EXPECT_EQ(mine[0], dir_.File("c.vdb") + "|NULL|Mine|TABLE|NULL");
  const std::vector<std::string> theirs =
      Rows(OpenCatalog(b, CatalogTables(*other, {}, {}, {}, {})));
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_NE(theirs[0].find("|Theirs|TABLE|"), std::string::npos);
}

// The description of columns reads constant data: statements of different
// connections describe columns on several threads at once.
TEST_F(CatalogTest, ThreadsDescribeColumnsAtOnce) {
  // Two statements on two connections, each described 200 times per column on its own thread; each
  // thread writes only its own failure list, read after both joins.
  TVelTable& every = EveryType();
  TVelOdbcConnection* other = Connect(dir_.File("d.vdb"));
  TVelTable& small = CreateTable(
      other, "Small", {{"SmallA", F::ftSmallint, 0, false}, {"WordB", F::ftWord, 0, false}});
  TVelOdbcStatement& s1 = Statement(connection_);
  TVelOdbcStatement& s2 = Statement(other);
  s1.OpenResult(every);
  s2.OpenResult(small);
  std::vector<std::string> failures[2];
  auto work = [&](TVelOdbcStatement& s, int k) {
    for (int i = 0; i < 200; ++i) {
      for (int32_t c = 1; c <= s.NumResultCols(); ++c) {
        const TVelColumnDescription d = s.DescribeColumn(c);
        // The description's type row must be the one TypeRowOf gives, and the two small columns
        // must keep their SQL types.
        if (d.Type->FieldType != TypeRowOf(d.Type->FieldType).FieldType ||
            (d.Name == "SmallA" && d.SqlType != SQL_SMALLINT) ||
            (d.Name == "WordB" && d.SqlType != SQL_INTEGER)) {
          failures[k].push_back(d.Name);
        }
      }
    }
  };
  std::thread t1(work, std::ref(s1), 0);
  std::thread t2(work, std::ref(s2), 1);
  t1.join();
  t2.join();
  EXPECT_TRUE(failures[0].empty());
  EXPECT_TRUE(failures[1].empty());
}

// A shop: names that are keywords, hold blanks or statement text, and
// indexes of every kind.
class CatalogContentTest : public CatalogTest {
 protected:
  // The three rows appended to Order Details make the table cardinality 3 that the statistics
  // report.
  void SetUp() override {
    CatalogTest::SetUp();
    TVelTable& od = CreateTable(connection_, "Order Details",
                                {{"OrderID", F::ftInteger, 0, true},
                                 {"Line", F::ftSmallint, 0, true},
                                 {"Qty", F::ftInteger, 0, false},
                                 {"Note", F::ftString, 20, false}},
                                {{"PK", "OrderID;Line", "", "", ixPrimary | ixUnique},
                                 {"ByQty", "Qty", "", "", ixDescending},
                                 {"ByNote", "Note;Qty", "", "Note", 0}});
    for (int i = 1; i <= 3; ++i) {
      od.Append();
      od.FieldByName("OrderID")->SetAsInteger(i);
      od.FieldByName("Line")->SetAsInteger(1);
      od.Post();
    }
    // MY_TABLE and MYXTABLE differ only where a '_' pattern matches any character.
    CreateTable(connection_, "select", {{"from", F::ftInteger, 0, false}},
                {{"ByFrom", "from", "", "", ixUnique}});
    CreateTable(connection_, "x;drop table y", {{"z", F::ftString, 5, false}});
    CreateTable(connection_, "y", {{"ID", F::ftAutoInc, 0, false}, {"v", F::ftMemo, 0, false}});
    CreateTable(connection_, "MY_TABLE", {{"a", F::ftInteger, 0, false}});
    CreateTable(connection_, "MYXTABLE", {{"a", F::ftInteger, 0, false}});
  }

  // Each call opens a new statement, kept until TearDown, and returns the raw rows.
  std::vector<std::string> Tables(TVelName qualifier, TVelName owner, TVelName table,
                                  TVelName types) {
    TVelOdbcStatement& s = Statement();
    std::vector<std::string> names;
    for (const std::string& r :
         Rows(OpenCatalog(s, CatalogTables(*connection_, qualifier, owner, table, types)))) {
      names.push_back(r);
    }
    return names;
  }
  std::string Db() const { return dir_.File("c.vdb"); }
};

// names takes the table name between the first "|NULL|" and the next '|':
// "c.vdb|NULL|y|TABLE|NULL" gives "y". The expected order is ascending byte order, so "MYXTABLE"
// comes before "MY_TABLE" and uppercase names before lowercase ones.
TEST_F(CatalogContentTest, TablesByPatternTypeAndQualifier) {
  auto names = [&](TVelName q, TVelName o, TVelName t, TVelName types) {
    std::string out;
    for (const std::string& r : Tables(q, o, t, types)) {
      const size_t a = r.find("|NULL|") + 6;
      out += (out.empty() ? "" : ",") + r.substr(a, r.find('|', a) - a);
    }
    return out;
  };
  const std::string all = "MYXTABLE,MY_TABLE,Order Details,select,x;drop table y,y";
  EXPECT_EQ(names({}, {}, {}, {}), all);
  EXPECT_EQ(Tables({}, {}, std::string("y"), {}),
            std::vector<std::string>{Db() + "|NULL|y|TABLE|NULL"});
  EXPECT_EQ(names({}, {}, std::string("MY\\_TABLE"), {}), "MY_TABLE");
  EXPECT_EQ(names({}, {}, std::string("MY_TABLE"), {}), "MYXTABLE,MY_TABLE");
  EXPECT_EQ(names({}, {}, std::string("order%"), {}), "Order Details");
  // A type list with quoted names is accepted; one with only VIEW, or with unquoted SYSTEM TABLE
  // and VIEW, finds nothing.
  EXPECT_EQ(names(Db(), {}, {}, std::string("'TABLE','VIEW'")), all);
  EXPECT_EQ(names({}, {}, {}, std::string("TABLE")), all);
  EXPECT_EQ(names({}, {}, {}, std::string("'VIEW'")), "");
  EXPECT_EQ(names({}, {}, {}, std::string("SYSTEM TABLE, VIEW")), "");
  // No table has an owner named dbo, while the owner pattern "%" matches all.
  EXPECT_EQ(names({}, std::string("dbo"), {}, {}), "");
  EXPECT_EQ(names({}, std::string("%"), {}, {}), all);
  // Another database is neither opened nor created.
  EXPECT_EQ(names(dir_.File("missing.vdb"), {}, {}, {}), "");
  // Asking about another database must leave no file behind.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("missing.vdb")));
  // The enumerations of qualifiers, owners and table types.
  EXPECT_EQ(Tables(std::string("%"), std::string(""), std::string(""), {}),
            std::vector<std::string>{Db() + "|NULL|NULL|NULL|NULL"});
  // Qualifier "%" lists the one qualifier, owner "%" lists no owners, and table type "%" lists the
  // one type TABLE.
  EXPECT_TRUE(Tables(std::string(""), std::string("%"), std::string(""), {}).empty());
  EXPECT_EQ(Tables(std::string(""), std::string(""), std::string(""), std::string("%")),
            std::vector<std::string>{"NULL|NULL|NULL|TABLE|NULL"});
}

// Rows have the 18 SQLColumns columns of ODBC 3: after the names come data type, type name,
// precision, length, scale, radix, nullable, remarks, default, SQL data type, datetime subcode,
// octet length, ordinal position and IS_NULLABLE.
TEST_F(CatalogContentTest, ColumnsComeFromTheTablesThemselves) {
  TVelOdbcStatement& s = Statement();
  const std::string d = Db() + "|NULL|";
  // A table named like statement text is only described: STRING(5) reports 5 for precision, length
  // and octet length.
  EXPECT_EQ(
      Rows(OpenCatalog(s, CatalogColumns(*connection_, {}, {}, std::string("x;drop table y"), {}))),
      std::vector<std::string>{d + "x;drop table y|z|12|STRING|5|5|NULL|NULL|1|NULL|NULL|12|"
                                   "NULL|5|1|YES"});
  EXPECT_EQ(Rows(OpenCatalog(s, CatalogColumns(*connection_, {}, {}, std::string("select"), {}))),
            std::vector<std::string>{d + "select|from|4|INTEGER|10|4|0|10|1|NULL|NULL|4|NULL|"
                                         "NULL|1|YES"});
  // "%i%" keeps OrderID and Line and drops Qty and Note; both kept fields are required, so
  // nullable is 0 and IS_NULLABLE NO.
  EXPECT_EQ(Rows(OpenCatalog(s, CatalogColumns(*connection_, {}, {}, std::string("Order%"),
                                               std::string("%i%")))),
            (std::vector<std::string>{
                d + "Order Details|OrderID|4|INTEGER|10|4|0|10|0|NULL|NULL|4|NULL|NULL|1|NO",
                d + "Order Details|Line|5|SMALLINT|5|2|0|10|0|NULL|NULL|5|NULL|NULL|2|NO"}));
  EXPECT_EQ(Rows(OpenCatalog(s, CatalogColumns(*connection_, {}, {}, std::string("y"), {}))),
            (std::vector<std::string>{
                d + "y|v|-1|MEMO|2147483647|2147483647|NULL|NULL|1|NULL|NULL|-1|NULL|2147483647|"
                    "1|YES",
                d + "y|ID|4|AUTOINC|10|4|0|10|0|NULL|NULL|4|NULL|NULL|2|NO"}));
  // Every table is still there: nothing was run.
  EXPECT_EQ(Tables({}, {}, {}, {}).size(), 6u);
  // A qualifier naming another database gives no rows.
  EXPECT_TRUE(
      Rows(OpenCatalog(s, CatalogColumns(*connection_, std::string("/elsewhere.vdb"), {}, {}, {})))
          .empty());
}

TEST_F(CatalogContentTest, StatisticsListIndexesWithTheirColumnsInOrder) {
  TVelOdbcStatement& s = Statement();
  const std::string d = Db() + "|NULL|Order Details|";
  // The first row is the table statistics row (type 0) with cardinality 3; index rows have type 3,
  // one per index column, and the unique PK also reports cardinality 3.
  const std::vector<std::string> unique = {
      d + "NULL|NULL|NULL|0|NULL|NULL|NULL|3|NULL|NULL",
      d + "0|NULL|PK|3|1|OrderID|A|3|NULL|NULL",
      d + "0|NULL|PK|3|2|Line|A|3|NULL|NULL",
  };
  // The table name matches without regard to case.
  EXPECT_EQ(Rows(OpenCatalog(s, CatalogStatistics(*connection_, {}, {},
                                                  std::string("order details"), SQL_INDEX_UNIQUE))),
            unique);
  std::vector<std::string> all = unique;
  all.push_back(d + "1|NULL|ByNote|3|1|Note|A|NULL|NULL|NULL");
  all.push_back(d + "1|NULL|ByNote|3|2|Qty|A|NULL|NULL|NULL");
  // ByQty is descending, so its collation is D; non-unique indexes report no cardinality.
  all.push_back(d + "1|NULL|ByQty|3|1|Qty|D|NULL|NULL|NULL");
  EXPECT_EQ(Rows(OpenCatalog(s, CatalogStatistics(*connection_, {}, {},
                                                  std::string("Order Details"), SQL_INDEX_ALL))),
            all);
  EXPECT_EQ(Rows(OpenCatalog(s, CatalogStatistics(*connection_, {}, {}, std::string("Order%"),
                                                  SQL_INDEX_ALL)))
                .size(),
            0u);  // a name, not a pattern
  // A missing table name, or a uniqueness argument that is neither SQL_INDEX_UNIQUE nor
  // SQL_INDEX_ALL, is refused.
  EXPECT_THROW(CatalogStatistics(*connection_, {}, {}, {}, SQL_INDEX_ALL), EOdbcError);
  EXPECT_THROW(CatalogStatistics(*connection_, {}, {}, std::string("y"), 7), EOdbcError);
}

TEST_F(CatalogContentTest, BestRowIdentifierAndPrimaryKeys) {
  TVelOdbcStatement& s = Statement();
  // Rows are scope (2, the session), name, data type, type name, precision, length, scale and
  // pseudo-column flag (1, not a pseudo-column).
  auto special = [&](const char* table, uint16_t type, uint16_t nullable) {
    return Rows(OpenCatalog(s, CatalogSpecialColumns(*connection_, type, {}, {}, std::string(table),
                                                     SQL_SCOPE_CURROW, nullable)));
  };
  // y has no index, yet its auto-increment column identifies a row.
  EXPECT_EQ(special("y", SQL_BEST_ROWID, SQL_NO_NULLS),
            std::vector<std::string>{"2|ID|4|AUTOINC|10|4|0|1"});
  EXPECT_EQ(
      special("Order Details", SQL_BEST_ROWID, SQL_NO_NULLS),
      (std::vector<std::string>{"2|OrderID|4|INTEGER|10|4|0|1", "2|Line|5|SMALLINT|5|2|0|1"}));
  // A unique index over a column that may be NULL.
  EXPECT_EQ(special("select", SQL_BEST_ROWID, SQL_NULLABLE),
            std::vector<std::string>{"2|from|4|INTEGER|10|4|0|1"});
  // The unique index on select counts only when nullable columns are allowed; MY_TABLE has no
  // index, and no column is a row version.
  EXPECT_TRUE(special("select", SQL_BEST_ROWID, SQL_NO_NULLS).empty());
  EXPECT_TRUE(special("MY_TABLE", SQL_BEST_ROWID, SQL_NULLABLE).empty());
  EXPECT_TRUE(special("y", SQL_ROWVER, SQL_NULLABLE).empty());
  // Key sequence 1 and 2 follow the order of the PK columns; y has no primary index, so it has no
  // keys.
  EXPECT_EQ(
      Rows(OpenCatalog(s, CatalogPrimaryKeys(*connection_, {}, {}, std::string("Order Details")))),
      (std::vector<std::string>{Db() + "|NULL|Order Details|OrderID|1|PK",
                                Db() + "|NULL|Order Details|Line|2|PK"}));
  EXPECT_TRUE(
      Rows(OpenCatalog(s, CatalogPrimaryKeys(*connection_, {}, {}, std::string("y")))).empty());
}

TEST_F(CatalogContentTest, TypeInfoAnswersOdbc3CodesAndRefusesOthers) {
  TVelOdbcStatement& s = Statement();
  auto names = [&](int16_t type) {
    std::string out;
    for (const std::string& r : Rows(OpenCatalog(s, CatalogTypeInfo(type)))) {
      out += (out.empty() ? "" : ",") + r.substr(0, r.find('|'));
    }
    return out;
  };
  // All types come ordered by SQL type with the old date codes, from WIDESTRING (-9) up to DATE,
  // TIME and DATETIME (9 to 11) and then STRING (12).
  EXPECT_EQ(names(SQL_ALL_TYPES),
            "WIDESTRING,BOOLEAN,LARGEINT,GRAPHIC,BLOB,BYTES,MEMO,FMTMEMO,INTEGER,WORD,AUTOINC,"
            "SMALLINT,FLOAT,CURRENCY,BCD,DATE,TIME,DATETIME,STRING");
  EXPECT_EQ(names(SQL_TYPE_DATE), "DATE");
  EXPECT_EQ(names(SQL_TYPE_TIME), "TIME");
  EXPECT_EQ(names(SQL_TYPE_TIMESTAMP), "DATETIME");
  EXPECT_EQ(names(SQL_WVARCHAR), "WIDESTRING");
  EXPECT_EQ(names(SQL_WCHAR), "WIDESTRING");
  EXPECT_EQ(names(SQL_CHAR), "STRING");
  // SQL_REAL is answered by the rows of type SQL_DOUBLE; TINYINT and DECIMAL are known codes with
  // no rows.
  EXPECT_EQ(names(SQL_REAL), "FLOAT,CURRENCY,BCD");
  EXPECT_EQ(names(SQL_INTEGER), "INTEGER,WORD,AUTOINC");
  EXPECT_EQ(names(SQL_SMALLINT), "SMALLINT");
  EXPECT_EQ(names(SQL_TINYINT), "");
  EXPECT_EQ(names(SQL_DECIMAL), "");
  // Codes that are not SQL types are refused.
  for (int16_t bad : {13, 90, 94, -12, 200}) {
    EXPECT_THROW(CatalogTypeInfo(bad), EOdbcError) << bad;
  }
  // The ODBC 3 row of 19 columns: asked with SQL_TYPE_TIMESTAMP, it still reports type 11 with
  // column size 23, quote prefix and suffix, searchable 2, scale 3 to 3, SQL data type 9 and
  // subcode 3.
  EXPECT_EQ(Rows(OpenCatalog(s, CatalogTypeInfo(SQL_TYPE_TIMESTAMP))),
            std::vector<std::string>{"DATETIME|11|23|'|'|NULL|1|0|2|NULL|0|NULL|NULL|3|3|9|3|NULL|"
                                     "NULL"});
}

}  // namespace
}  // namespace vel
