// Column description, type and driver information and the catalog
// functions through the unixODBC Driver Manager, against databases made by
// veltool: a container with tables of every field type and indexes, a
// directory of tables and an encrypted container. A direct load of the
// driver checks that SQLGetFunctions names exactly the exported functions.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string g_dir;

std::string File(const std::string& name) { return g_dir + "/" + name; }

// The ODBC calls take non-const SQLCHAR*, hence the const_cast; the pointer is into s, so a
// temporary string argument stays valid until the end of the full expression that makes the call.
SQLCHAR* Text(const std::string& s) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str()));
}

SQLCHAR* Buffer(char* p) { return reinterpret_cast<SQLCHAR*>(p); }

// "STATE|message" of every diagnostic record of the statement (or the
// connection when stmt is null).
std::string States(SQLHDBC dbc, SQLHSTMT stmt) {
  // Each SQLError call takes one record off the handle, so calling this clears the diagnostics it
  // reports; it stops at the first result other than SQL_SUCCESS. Only the five-character state
  // goes into the result, joined by commas.
  std::string out;
  for (;;) {
    // Five state characters plus the terminating NUL.
    SQLCHAR state[6] = "";
    SQLCHAR text[512];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    // Passing SQL_NULL_HDBC when a statement is given makes the call read the statement's records
    // rather than the connection's.
    if (SQLError(SQL_NULL_HENV, stmt ? SQL_NULL_HDBC : dbc, stmt, state, &native, text, sizeof text,
                 &length) != SQL_SUCCESS) {
      return out;
    }
    out += (out.empty() ? "" : ",") + std::string(reinterpret_cast<char*>(state));
  }
}

// Every row of the statement's result, values as text ("NULL" for NULL)
// separated by "|", read with SQLFetch and SQLGetData.
std::vector<std::string> FetchAll(SQLHSTMT stmt) {
  std::vector<std::string> rows;
  SQLSMALLINT columns = 0;
  // The loop ends on SQL_NO_DATA_FOUND; any other code, a truncation warning included, fails the
  // expectation and stops fetching.
  EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
  for (;;) {
    const SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA_FOUND) break;
    EXPECT_EQ(rc, SQL_SUCCESS);
    if (rc != SQL_SUCCESS) break;
    std::string row;
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
      // Values longer than 599 bytes would be cut and return SQL_SUCCESS_WITH_INFO, failing the
      // expectation below.
      char value[600];
      SQLLEN indicator = 0;
      EXPECT_EQ(SQLGetData(stmt, c, SQL_C_CHAR, value, sizeof value, &indicator), SQL_SUCCESS);
      row += (c > 1 ? "|" : "") + (indicator == SQL_NULL_DATA ? std::string("NULL") : value);
    }
    rows.push_back(row);
  }
  // Closing the cursor lets the same statement run the next catalog call.
  SQLFreeStmt(stmt, SQL_CLOSE);
  return rows;
}

// Column `column` (from 0) of each row.
std::vector<std::string> Column(const std::vector<std::string>& rows, int column) {
  // Each find moves start past the next '|'. For "a|b|c" and column 2, start becomes 2 then 4, and
  // the last find returns npos, so substr takes the rest: "c".
  std::vector<std::string> out;
  for (const std::string& r : rows) {
    size_t start = 0;
    for (int i = 0; i < column; ++i) start = r.find('|', start) + 1;
    out.push_back(r.substr(start, r.find('|', start) - start));
  }
  return out;
}

void Veltool(const std::string& args) {
  // std::system returns 0 only when the shell exits with 0. The arguments pass through the shell,
  // so quoted names such as 'Order Details' stay one argument.
  const std::string command = std::string(VEL_VELTOOL_PATH) + " " + args + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The fixture databases, made once.
void MakeDatabases() {
  // shop.vdb gets four tables (Every, Order Details, MY_TABLE, MYXTABLE), the count SQLRowCount
  // reports later. MY_TABLE and MYXTABLE differ only where the '_' wildcard matches any character.
  // Order Details gets three imported rows and a two-column primary key.
  const std::string shop = File("shop.vdb");
  Veltool("create " + shop +
          " Every --field ID:autoinc --field S:string:30:required --field W:widestring:20"
          " --field Sm:smallint --field I:integer --field Wd:word --field L:largeint"
          " --field B:boolean --field F:float --field C:currency --field D:date --field T:time"
          " --field DT:datetime --field By:bytes:4 --field Bl:blob --field M:memo"
          " --field G:graphic --field FM:fmtmemo");
  Veltool("create " + shop +
          " 'Order Details' --field OrderID:integer:required --field Line:smallint:required"
          " --field Qty:integer --index PK:'OrderID;Line':primary --index ByQty:Qty:descending");
  std::ofstream(File("od.csv")) << "OrderID,Line,Qty\n1,1,5\n1,2,7\n2,1,5\n";
  Veltool("import " + shop + " 'Order Details' " + File("od.csv"));
  Veltool("create " + shop + " MY_TABLE --field a:integer");
  Veltool("create " + shop + " MYXTABLE --field a:integer");
  std::filesystem::create_directory(File("dir"));
  Veltool("create " + File("dir") + " A --field x:integer");
  Veltool("create " + File("dir") + " B --field y:string:5");
  Veltool("init " + File("secret.vdb") + " --password pw");
  Veltool("create " + File("secret.vdb") +
          " Hidden --field k:integer --encrypted --password pw --index ByK:k:unique");
}

// Uses the ODBC 2 allocation calls, so the Driver Manager treats the application as ODBC 2.
class CatalogClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SQLAllocEnv(&env_), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocConnect(env_, &dbc_), SQL_SUCCESS);
  }
  void TearDown() override {
    // Statements are dropped before SQLDisconnect because they belong to the connection.
    for (SQLHSTMT s : statements_) SQLFreeStmt(s, SQL_DROP);
    SQLDisconnect(dbc_);
    SQLFreeConnect(dbc_);
    SQLFreeEnv(env_);
  }
  void Connect(const std::string& database, const std::string& extra = "") {
    // DRIVER names the library by path, so no driver entry in odbcinst.ini is needed; extra must
    // bring its own leading ';'.
    const std::string text =
        "DRIVER=" + std::string(VEL_DRIVER_PATH) + ";DATABASE=" + database + ";Create=0" + extra;
    ASSERT_EQ(SQLDriverConnect(dbc_, nullptr, Text(text), SQL_NTS, nullptr, 0, nullptr,
                               SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS)
        << States(dbc_, nullptr);
  }
  SQLHSTMT Statement() {
    SQLHSTMT s = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLAllocStmt(dbc_, &s), SQL_SUCCESS);
    statements_.push_back(s);
    return s;
  }
  std::vector<std::string> Tables(SQLHSTMT s, const char* qualifier, const char* table,
                                  const char* types) {
    // Null arguments are passed with SQL_NTS. Column 2 of the result, counted from 0, is
    // TABLE_NAME.
    auto arg = [](const char* t) { return Buffer(const_cast<char*>(t)); };
    EXPECT_EQ(
        SQLTables(s, arg(qualifier), SQL_NTS, nullptr, 0, arg(table), SQL_NTS, arg(types), SQL_NTS),
        SQL_SUCCESS)
        << States(dbc_, s);
    return Column(FetchAll(s), 2);
  }

  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  std::vector<SQLHSTMT> statements_;
};

TEST_F(CatalogClientTest, InformationClientsActOn) {
  Connect(File("shop.vdb"));
  struct Case {
    SQLUSMALLINT type;
    int bytes;  // 2, 4, or 0 for a text
    uint32_t number;
    const char* text;
  };
  // bytes 2 reads the answer as a 16-bit number, 4 as a 32-bit one, and 0 compares it as text
  // along with its reported length.
  const Case cases[] = {
      {SQL_DRIVER_NAME, 0, 0, "libvelodbc.so"},
      {SQL_DRIVER_ODBC_VER, 0, 0, "02.50"},
      {SQL_DBMS_NAME, 0, 0, "Vellum"},
      {SQL_DATABASE_NAME, 0, 0, nullptr},  // the path
      {SQL_SEARCH_PATTERN_ESCAPE, 0, 0, "\\"},
      {SQL_LIKE_ESCAPE_CLAUSE, 0, 0, "N"},
      {SQL_DESCRIBE_PARAMETER, 0, 0, "N"},
      {SQL_ROW_UPDATES, 0, 0, "N"},
      {SQL_MULTIPLE_ACTIVE_TXN, 0, 0, "N"},
      {SQL_IDENTIFIER_QUOTE_CHAR, 0, 0, " "},
      {SQL_TXN_CAPABLE, 2, SQL_TC_ALL, nullptr},
      {SQL_CURSOR_COMMIT_BEHAVIOR, 2, SQL_CB_PRESERVE, nullptr},
      {SQL_DEFAULT_TXN_ISOLATION, 4, SQL_TXN_READ_UNCOMMITTED, nullptr},
      {SQL_TXN_ISOLATION_OPTION, 4, SQL_TXN_READ_UNCOMMITTED, nullptr},
      {SQL_SCROLL_OPTIONS, 4, SQL_SO_FORWARD_ONLY | SQL_SO_STATIC, nullptr},
      {SQL_SCROLL_CONCURRENCY, 4, SQL_SCCO_READ_ONLY, nullptr},
      {SQL_POS_OPERATIONS, 4, SQL_POS_POSITION | SQL_POS_REFRESH, nullptr},
      {SQL_POSITIONED_STATEMENTS, 4, 0, nullptr},
      {SQL_STATIC_SENSITIVITY, 4, 0, nullptr},
      {SQL_LOCK_TYPES, 4, 0, nullptr},
      {SQL_GETDATA_EXTENSIONS, 4,
       SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BLOCK | SQL_GD_BOUND, nullptr},
      {SQL_STRING_FUNCTIONS, 4, 0, nullptr},
      {SQL_TIMEDATE_FUNCTIONS, 4, 0, nullptr},
      {SQL_NUMERIC_FUNCTIONS, 4, 0, nullptr},
      {SQL_MAX_TABLE_NAME_LEN, 2, 253, nullptr},
      {SQL_NON_NULLABLE_COLUMNS, 2, SQL_NNC_NON_NULL, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    char buffer[256] = {};
    SQLSMALLINT length = -1;
    ASSERT_EQ(SQLGetInfo(dbc_, c.type, buffer, sizeof buffer, &length), SQL_SUCCESS);
    if (c.bytes == 0) {
      // A null text stands for the path the connection was opened with.
      const std::string want = c.text ? c.text : File("shop.vdb");
      EXPECT_EQ(std::string(buffer), want);
      EXPECT_EQ(length, static_cast<SQLSMALLINT>(want.size()));
    } else {
      EXPECT_EQ(length, c.bytes);
      uint32_t n = 0;
      if (c.bytes == 2) {
        uint16_t v;
        // memcpy reads the number out of the char buffer without assuming any alignment.
        std::memcpy(&v, buffer, 2);
        n = v;
      } else {
        std::memcpy(&n, buffer, 4);
      }
      EXPECT_EQ(n, c.number);
    }
  }
  // A cut text reports its full length.
  char small[5];
  SQLSMALLINT length = 0;
  // Five bytes hold four characters and the NUL, giving "libv"; the length is still the full 13 of
  // "libvelodbc.so", with state 01004 for the truncation.
  EXPECT_EQ(SQLGetInfo(dbc_, SQL_DRIVER_NAME, small, sizeof small, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::string(small), "libv");
  EXPECT_EQ(length, 13);
  EXPECT_EQ(States(dbc_, nullptr), "01004");
  // With no buffer only the length is returned, and no truncation is reported.
  EXPECT_EQ(SQLGetInfo(dbc_, SQL_DRIVER_NAME, nullptr, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 13);
  // 9999 is not an information type the driver answers.
  EXPECT_EQ(SQLGetInfo(dbc_, 9999, small, sizeof small, &length), SQL_ERROR);
}

TEST_F(CatalogClientTest, TypeInfoRows) {
  Connect(File("shop.vdb"));
  SQLHSTMT s = Statement();
  ASSERT_EQ(SQLGetTypeInfo(s, SQL_ALL_TYPES), SQL_SUCCESS);
  SQLSMALLINT columns = 0;
  EXPECT_EQ(SQLNumResultCols(s, &columns), SQL_SUCCESS);
  // 19 is the column count of a type information result.
  EXPECT_EQ(columns, 19);
  // Bound columns: the SQL types come in ascending order.
  char name[101];
  SQLSMALLINT type = 0;
  SQLLEN name_length = 0, type_length = 0;
  ASSERT_EQ(SQLBindCol(s, 1, SQL_C_CHAR, name, sizeof name, &name_length), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(s, 2, SQL_C_SSHORT, &type, 0, &type_length), SQL_SUCCESS);
  std::vector<std::string> names;
  // Starts below any SQL type code, so the first row always passes the ordering check.
  SQLSMALLINT last = -100;
  while (SQLFetch(s) == SQL_SUCCESS) {
    names.push_back(name);
    EXPECT_GE(type, last) << name;
    last = type;
  }
  EXPECT_EQ(names.size(), 19u);
  // Unbind before the loop below, or SQLFetch inside FetchAll would keep writing into name and
  // type.
  SQLFreeStmt(s, SQL_UNBIND);
  SQLFreeStmt(s, SQL_CLOSE);
  struct Case {
    SQLSMALLINT asked;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {SQL_SMALLINT, {"SMALLINT"}},
      {SQL_INTEGER, {"INTEGER", "WORD", "AUTOINC"}},
      {SQL_VARCHAR, {"STRING"}},
      {SQL_WVARCHAR, {"WIDESTRING"}},
      {SQL_DATE, {"DATE"}},
      {SQL_TIMESTAMP, {"DATETIME"}},
      {SQL_REAL, {"FLOAT", "CURRENCY", "BCD"}},
      {SQL_TINYINT, {}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SQLGetTypeInfo(s, c.asked), SQL_SUCCESS) << c.asked;
    EXPECT_EQ(Column(FetchAll(s), 0), c.names) << c.asked;
  }
  // 200 is no SQL type; the driver refuses it with S1004.
  EXPECT_EQ(SQLGetTypeInfo(s, 200), SQL_ERROR);
  EXPECT_EQ(States(dbc_, s), "S1004");
  // The row of the type Smallint fields are described with.
  ASSERT_EQ(SQLGetTypeInfo(s, SQL_SMALLINT), SQL_SUCCESS);
  EXPECT_EQ(FetchAll(s), std::vector<std::string>{
                             "SMALLINT|5|5|NULL|NULL|NULL|1|0|2|0|0|0|NULL|0|0|5|NULL|10|NULL"});
}

// Every field type, as SQLColumns describes it.
TEST_F(CatalogClientTest, ColumnsOfEveryFieldType) {
  Connect(File("shop.vdb"));
  SQLHSTMT s = Statement();
  ASSERT_EQ(SQLColumns(s, nullptr, 0, nullptr, 0, Text("Every"), SQL_NTS, nullptr, 0), SQL_SUCCESS);
  std::vector<std::string> rows;
  for (const std::string& r : FetchAll(s)) {
    // COLUMN_NAME .. NULLABLE
    const size_t a = r.find("|Every|") + 7;
    size_t b = a;
    for (int i = 0; i < 8; ++i) b = r.find('|', b) + 1;
    rows.push_back(r.substr(a, b - a - 1));
  }
  const std::vector<std::string> want = {
      "S|12|STRING|30|30|NULL|NULL|0",
      "W|-9|WIDESTRING|10|20|NULL|NULL|1",
      "Sm|5|SMALLINT|5|2|0|10|1",
      "I|4|INTEGER|10|4|0|10|1",
      "Wd|4|WORD|10|4|0|10|1",
      "L|-5|LARGEINT|19|8|0|10|1",
      "B|-7|BOOLEAN|1|1|0|NULL|1",
      "F|8|FLOAT|15|8|NULL|10|1",
      "C|8|CURRENCY|15|8|NULL|10|1",
      "D|9|DATE|10|6|NULL|NULL|1",
      "T|10|TIME|8|6|0|NULL|1",
      "DT|11|DATETIME|23|16|3|NULL|1",
      "By|-2|BYTES|4|4|NULL|NULL|1",
      "Bl|-4|BLOB|2147483647|2147483647|NULL|NULL|1",
      "M|-1|MEMO|2147483647|2147483647|NULL|NULL|1",
      "G|-4|GRAPHIC|2147483647|2147483647|NULL|NULL|1",
      "FM|-1|FMTMEMO|2147483647|2147483647|NULL|NULL|1",
      "ID|4|AUTOINC|10|4|0|10|0",
  };
  EXPECT_EQ(rows, want);
}

// A catalog result is fetched, bound and described like any result, and
// several catalog results stay open at once.
TEST_F(CatalogClientTest, CatalogResultsAreOrdinaryResults) {
  Connect(File("shop.vdb"));
  SQLHSTMT tables = Statement();
  SQLHSTMT columns = Statement();
  ASSERT_EQ(SQLTables(tables, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
  SQLLEN rows = 0;
  EXPECT_EQ(SQLRowCount(tables, &rows), SQL_SUCCESS);
  // Four tables, the number MakeDatabases creates in shop.vdb.
  EXPECT_EQ(rows, 4);

  // Description.
  char name[64];
  SQLSMALLINT length = 0, type = 0, digits = -1, nullable = -1;
  SQLULEN size = 0;
  EXPECT_EQ(SQLDescribeCol(tables, 3, Buffer(name), sizeof name, &length, &type, &size, &digits,
                           &nullable),
            SQL_SUCCESS);
  EXPECT_EQ(std::string(name), "TABLE_NAME");
  EXPECT_EQ(length, 10);
  EXPECT_EQ(type, SQL_VARCHAR);
  EXPECT_EQ(size, 253u);
  EXPECT_EQ(digits, 0);
  EXPECT_EQ(nullable, SQL_NULLABLE);
  // A six-byte buffer gets "TABLE" and the NUL, while length still reports the full 10 of
  // "TABLE_NAME".
  EXPECT_EQ(SQLDescribeCol(tables, 3, Buffer(name), 6, &length, nullptr, nullptr, nullptr, nullptr),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::string(name), "TABLE");
  EXPECT_EQ(length, 10);
  EXPECT_EQ(States(dbc_, tables), "01004");
  // The tables result has five columns, so column 6 is out of range (S1002).
  EXPECT_EQ(SQLDescribeCol(tables, 6, Buffer(name), sizeof name, &length, &type, &size, &digits,
                           &nullable),
            SQL_ERROR);
  EXPECT_EQ(States(dbc_, tables), "S1002");

  // Attributes, numbers and texts.
  struct Case {
    SQLUSMALLINT column;
    SQLUSMALLINT id;
    SQLLEN number;
    const char* text;
  };
  const Case cases[] = {
      {3, SQL_COLUMN_NAME, 0, "TABLE_NAME"},
      {3, SQL_COLUMN_LABEL, 0, "TABLE_NAME"},
      {3, SQL_COLUMN_TYPE_NAME, 0, "STRING"},
      {3, SQL_COLUMN_TYPE, SQL_VARCHAR, nullptr},
      {3, SQL_COLUMN_NULLABLE, SQL_NULLABLE, nullptr},
      {3, SQL_COLUMN_UNSIGNED, SQL_TRUE, nullptr},
      {3, SQL_COLUMN_LENGTH, 253, nullptr},
      {3, SQL_COLUMN_DISPLAY_SIZE, 253, nullptr},
      {3, SQL_COLUMN_SCALE, 0, nullptr},
      {3, SQL_COLUMN_UPDATABLE, SQL_ATTR_READONLY, nullptr},
      {1, SQL_COLUMN_COUNT, 5, nullptr},
      {99, SQL_COLUMN_COUNT, 5, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    char text[64] = "?";
    SQLSMALLINT text_length = -1;
    SQLLEN number = -1;
    ASSERT_EQ(SQLColAttributes(tables, c.column, c.id, text, sizeof text, &text_length, &number),
              SQL_SUCCESS)
        << States(dbc_, tables);
    if (c.text != nullptr) {
      EXPECT_EQ(std::string(text), c.text);
      EXPECT_EQ(text_length, static_cast<SQLSMALLINT>(std::string(c.text).size()));
    } else {
      EXPECT_EQ(number, c.number);
    }
  }
  char text[4];
  SQLSMALLINT text_length = 0;
  // Four bytes give "TAB" and the NUL; the reported length stays 10.
  EXPECT_EQ(SQLColAttributes(tables, 3, SQL_COLUMN_NAME, text, sizeof text, &text_length, nullptr),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::string(text), "TAB");
  EXPECT_EQ(text_length, 10);
  EXPECT_EQ(States(dbc_, tables), "01004");
  // A negative buffer length is refused with S1090, an unknown attribute 1234 with S1091.
  EXPECT_EQ(SQLColAttributes(tables, 3, SQL_COLUMN_NAME, text, -5, &text_length, nullptr),
            SQL_ERROR);
  EXPECT_EQ(States(dbc_, tables), "S1090");
  EXPECT_EQ(SQLColAttributes(tables, 3, 1234, text, sizeof text, &text_length, nullptr), SQL_ERROR);
  EXPECT_EQ(States(dbc_, tables), "S1091");

  // For each table, its columns on a second statement.
  char table[254];
  SQLLEN table_length = 0;
  ASSERT_EQ(SQLBindCol(tables, 3, SQL_C_CHAR, table, sizeof table, &table_length), SQL_SUCCESS);
  std::vector<std::string> seen;
  // The tables cursor stays open while the second statement runs and closes SQLColumns for each
  // table, which is what shows two catalog results open at once.
  while (SQLFetch(tables) == SQL_SUCCESS) {
    ASSERT_EQ(SQLColumns(columns, nullptr, 0, nullptr, 0, Text(table), SQL_NTS, nullptr, 0),
              SQL_SUCCESS);
    seen.push_back(std::string(table) + ":" + std::to_string(FetchAll(columns).size()));
  }
  // A table name is a pattern: "MY_TABLE" finds MYXTABLE too.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"Every:18", "MYXTABLE:1", "MY_TABLE:2", "Order Details:3"}));
}

TEST_F(CatalogClientTest, PatternsTypesAndQualifiers) {
  Connect(File("shop.vdb"));
  SQLHSTMT s = Statement();
  using V = std::vector<std::string>;
  // The backslash, the search pattern escape reported by SQLGetInfo, makes '_' literal, so only
  // MY_TABLE matches.
  EXPECT_EQ(Tables(s, nullptr, "MY\\_TABLE", nullptr), V{"MY_TABLE"});
  EXPECT_EQ(Tables(s, nullptr, "MY_TABLE", nullptr), (V{"MYXTABLE", "MY_TABLE"}));
  // The type list is quoted names; no table is of type VIEW.
  EXPECT_EQ(Tables(s, nullptr, "%", "'VIEW'"), V{});
  EXPECT_EQ(Tables(s, nullptr, "O%", "'TABLE','VIEW'"), V{"Order Details"});
  // The qualifier is the database path; "o%" finding "Order Details" shows the match ignores case.
  EXPECT_EQ(Tables(s, File("shop.vdb").c_str(), "o%", nullptr), V{"Order Details"});
  // A qualifier naming a file that does not exist gives empty results, and the checks after each
  // call confirm no file is created.
  EXPECT_EQ(Tables(s, File("absent.vdb").c_str(), nullptr, nullptr), V{});
  EXPECT_FALSE(std::filesystem::exists(File("absent.vdb")));
  ASSERT_EQ(SQLColumns(s, Text(File("absent.vdb")), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0),
            SQL_SUCCESS);
  EXPECT_EQ(FetchAll(s), V{});
  EXPECT_FALSE(std::filesystem::exists(File("absent.vdb")));
}

TEST_F(CatalogClientTest, IndexesAndRowIdentity) {
  Connect(File("shop.vdb"));
  SQLHSTMT s = Statement();
  ASSERT_EQ(SQLStatistics(s, nullptr, 0, nullptr, 0, Text("Order Details"), SQL_NTS, SQL_INDEX_ALL,
                          SQL_QUICK),
            SQL_SUCCESS);
  std::vector<std::string> rows;
  // Adding 15, the length of "|Order Details|", keeps the columns from NON_UNIQUE on. The first
  // row is the table statistics row, whose 3 is the three imported rows; ByQty's D comes from the
  // descending index.
  for (const std::string& r : FetchAll(s)) rows.push_back(r.substr(r.find("|Order Details|") + 15));
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "NULL|NULL|NULL|0|NULL|NULL|NULL|3|NULL|NULL",
                      "0|NULL|PK|3|1|OrderID|A|3|NULL|NULL",
                      "0|NULL|PK|3|2|Line|A|3|NULL|NULL",
                      "1|NULL|ByQty|3|1|Qty|D|NULL|NULL|NULL",
                  }));
  // The AUTOINC field ID is the best row identifier of Every; the leading 2 is SQL_SCOPE_SESSION.
  ASSERT_EQ(SQLSpecialColumns(s, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, Text("Every"), SQL_NTS,
                              SQL_SCOPE_SESSION, SQL_NO_NULLS),
            SQL_SUCCESS);
  EXPECT_EQ(FetchAll(s), std::vector<std::string>{"2|ID|4|AUTOINC|10|4|0|1"});
  ASSERT_EQ(SQLSpecialColumns(s, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, Text("Order Details"),
                              SQL_NTS, SQL_SCOPE_CURROW, SQL_NULLABLE),
            SQL_SUCCESS);
  // For Order Details the row identifier is the primary key's two columns, in key order.
  EXPECT_EQ(Column(FetchAll(s), 1), (std::vector<std::string>{"OrderID", "Line"}));
}

TEST_F(CatalogClientTest, DirectoryDatabase) {
  Connect(File("dir"));
  SQLHSTMT s = Statement();
  EXPECT_EQ(Tables(s, nullptr, nullptr, nullptr), (std::vector<std::string>{"A", "B"}));
  ASSERT_EQ(SQLColumns(s, nullptr, 0, nullptr, 0, Text("B"), SQL_NTS, nullptr, 0), SQL_SUCCESS);
  // Column 3 of the SQLColumns result is COLUMN_NAME.
  EXPECT_EQ(Column(FetchAll(s), 3), std::vector<std::string>{"y"});
}

TEST_F(CatalogClientTest, EncryptedContainerAndTable) {
  // The password reaches the driver through the connection string as PWD.
  Connect(File("secret.vdb"), ";PWD=pw");
  SQLHSTMT s = Statement();
  EXPECT_EQ(Tables(s, nullptr, nullptr, nullptr), std::vector<std::string>{"Hidden"});
  ASSERT_EQ(SQLColumns(s, nullptr, 0, nullptr, 0, Text("Hidden"), SQL_NTS, nullptr, 0),
            SQL_SUCCESS);
  EXPECT_EQ(Column(FetchAll(s), 3), std::vector<std::string>{"k"});
  ASSERT_EQ(SQLStatistics(s, nullptr, 0, nullptr, 0, Text("Hidden"), SQL_NTS, SQL_INDEX_UNIQUE,
                          SQL_QUICK),
            SQL_SUCCESS);
  // Column 5 is INDEX_NAME; the leading NULL belongs to the table statistics row.
  EXPECT_EQ(Column(FetchAll(s), 5), (std::vector<std::string>{"NULL", "ByK"}));
}

// An ODBC 3 application: the Driver Manager maps SQLColAttribute,
// SQLFetch and the catalog calls onto the driver.
TEST(CatalogOdbc3Test, DescriptorFieldsAndPrimaryKeys) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT s = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  // The ODBC version must be set on the environment before a connection handle is allocated from
  // it.
  ASSERT_EQ(
      SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
      SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  const std::string text =
      "DRIVER=" + std::string(VEL_DRIVER_PATH) + ";DATABASE=" + File("shop.vdb") + ";Create=0";
  // The Driver Manager warns that an ODBC 2 driver serves an ODBC 3 application.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, Text(text), SQL_NTS, nullptr, 0, nullptr,
                                             SQL_DRIVER_NOPROMPT)));
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
  ASSERT_EQ(SQLColumns(s, nullptr, 0, nullptr, 0, Text("Order Details"), SQL_NTS, nullptr, 0),
            SQL_SUCCESS);
  struct Case {
    SQLUSMALLINT column;
    SQLUSMALLINT id;
    SQLLEN number;
    const char* text;
  };
  // The results use ODBC 3 columns: 18 in SQLColumns, column 4 COLUMN_NAME that is never null,
  // column 5 DATA_TYPE a signed SMALLINT.
  const Case cases[] = {
      {4, SQL_DESC_NAME, 0, "COLUMN_NAME"},
      {4, SQL_DESC_LABEL, 0, "COLUMN_NAME"},
      {4, SQL_DESC_NULLABLE, SQL_NO_NULLS, nullptr},
      {4, SQL_DESC_CONCISE_TYPE, SQL_VARCHAR, nullptr},
      {4, SQL_DESC_OCTET_LENGTH, 253, nullptr},
      {4, SQL_DESC_LENGTH, 253, nullptr},
      {4, SQL_DESC_UNNAMED, SQL_NAMED, nullptr},
      {5, SQL_DESC_UNSIGNED, SQL_FALSE, nullptr},
      {5, SQL_DESC_TYPE_NAME, 0, "SMALLINT"},
      {1, SQL_DESC_COUNT, 18, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    char value[64] = "?";
    SQLSMALLINT length = -1;
    SQLLEN number = -1;
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLColAttribute(s, c.column, c.id, value, sizeof value, &length, &number)));
    if (c.text != nullptr) {
      EXPECT_EQ(std::string(value), c.text);
    } else {
      EXPECT_EQ(number, c.number);
    }
  }
  // Three rows, one for each field of Order Details.
  EXPECT_EQ(FetchAll(s).size(), 3u);
  ASSERT_EQ(SQLPrimaryKeys(s, nullptr, 0, nullptr, 0, Text("Order Details"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(Column(FetchAll(s), 3), (std::vector<std::string>{"OrderID", "Line"}));
  // SQL_TYPE_TIMESTAMP, the ODBC 3 code, finds DATETIME, which the ODBC 2 test above lists under
  // SQL_TIMESTAMP.
  ASSERT_EQ(SQLGetTypeInfo(s, SQL_TYPE_TIMESTAMP), SQL_SUCCESS);
  EXPECT_EQ(Column(FetchAll(s), 0), std::vector<std::string>{"DATETIME"});
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

// SQLGetFunctions, asked of the driver itself, is TRUE exactly for the
// functions the library exports.
TEST(DriverFunctionsTest, TrueExactlyForExportedFunctions) {
  // Loading the driver directly, without the Driver Manager, means SQLGetFunctions answers come
  // from the driver itself.
  void* lib = dlopen(VEL_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using TGetFunctions = SQLRETURN (*)(SQLHDBC, SQLUSMALLINT, SQLUSMALLINT*);
  using TAllocEnv = SQLRETURN (*)(SQLHENV*);
  using TAllocConnect = SQLRETURN (*)(SQLHENV, SQLHDBC*);
  using TFree = SQLRETURN (*)(SQLHANDLE);
  auto get_functions = reinterpret_cast<TGetFunctions>(dlsym(lib, "SQLGetFunctions"));
  auto alloc_env = reinterpret_cast<TAllocEnv>(dlsym(lib, "SQLAllocEnv"));
  auto alloc_connect = reinterpret_cast<TAllocConnect>(dlsym(lib, "SQLAllocConnect"));
  auto free_connect = reinterpret_cast<TFree>(dlsym(lib, "SQLFreeConnect"));
  auto free_env = reinterpret_cast<TFree>(dlsym(lib, "SQLFreeEnv"));
  ASSERT_TRUE(get_functions && alloc_env && alloc_connect && free_connect && free_env);
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  ASSERT_EQ(alloc_env(&env), SQL_SUCCESS);
  ASSERT_EQ(alloc_connect(env, &dbc), SQL_SUCCESS);

  const std::pair<SQLUSMALLINT, const char*> functions[] = {
      {1, "SQLAllocConnect"},
      {2, "SQLAllocEnv"},
      {3, "SQLAllocStmt"},
      {4, "SQLBindCol"},
      {5, "SQLCancel"},
      {6, "SQLColAttributes"},
      {7, "SQLConnect"},
      {8, "SQLDescribeCol"},
      {9, "SQLDisconnect"},
      {10, "SQLError"},
      {11, "SQLExecDirect"},
      {12, "SQLExecute"},
      {13, "SQLFetch"},
      {14, "SQLFreeConnect"},
      {15, "SQLFreeEnv"},
      {16, "SQLFreeStmt"},
      {17, "SQLGetCursorName"},
      {18, "SQLNumResultCols"},
      {19, "SQLPrepare"},
      {20, "SQLRowCount"},
      {21, "SQLSetCursorName"},
      {22, "SQLSetParam"},
      {23, "SQLTransact"},
      {40, "SQLColumns"},
      {41, "SQLDriverConnect"},
      {42, "SQLGetConnectOption"},
      {43, "SQLGetData"},
      {44, "SQLGetFunctions"},
      {45, "SQLGetInfo"},
      {46, "SQLGetStmtOption"},
      {47, "SQLGetTypeInfo"},
      {48, "SQLParamData"},
      {49, "SQLPutData"},
      {50, "SQLSetConnectOption"},
      {51, "SQLSetStmtOption"},
      {52, "SQLSpecialColumns"},
      {53, "SQLStatistics"},
      {54, "SQLTables"},
      {55, "SQLBrowseConnect"},
      {56, "SQLColumnPrivileges"},
      {58, "SQLDescribeParam"},
      {59, "SQLExtendedFetch"},
      {60, "SQLForeignKeys"},
      {61, "SQLMoreResults"},
      {62, "SQLNativeSql"},
      {63, "SQLNumParams"},
      {64, "SQLParamOptions"},
      {65, "SQLPrimaryKeys"},
      {66, "SQLProcedureColumns"},
      {67, "SQLProcedures"},
      {68, "SQLSetPos"},
      {69, "SQLSetScrollOptions"},
      {70, "SQLTablePrivileges"},
      {72, "SQLBindParameter"},
      {SQL_API_SQLGETSTMTATTR, "SQLGetStmtAttr"},
      {SQL_API_SQLSETSTMTATTR, "SQLSetStmtAttr"},
      {SQL_API_SQLALLOCHANDLE, "SQLAllocHandle"},
      {SQL_API_SQLFREEHANDLE, "SQLFreeHandle"},
      {SQL_API_SQLSETENVATTR, "SQLSetEnvAttr"},
      {SQL_API_SQLGETENVATTR, "SQLGetEnvAttr"},
      {SQL_API_SQLFETCHSCROLL, "SQLFetchScroll"},
  };
  // SQL_API_ALL_FUNCTIONS fills an array of 100 flags indexed by function number.
  SQLUSMALLINT all[100];
  ASSERT_EQ(get_functions(dbc, SQL_API_ALL_FUNCTIONS, all), SQL_SUCCESS);
  // SQL_API_ODBC3_ALL_FUNCTIONS fills a bitmap that SQL_FUNC_EXISTS reads by function number.
  SQLUSMALLINT bits[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
  ASSERT_EQ(get_functions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bits), SQL_SUCCESS);
  for (const auto& [number, name] : functions) {
    const SQLUSMALLINT exported = dlsym(lib, name) != nullptr ? SQL_TRUE : SQL_FALSE;
    // 9 is neither SQL_TRUE nor SQL_FALSE, so an answer the driver failed to write would not pass.
    SQLUSMALLINT one = 9;
    ASSERT_EQ(get_functions(dbc, number, &one), SQL_SUCCESS);
    EXPECT_EQ(one, exported) << name;
    // ODBC 3 numbers such as SQL_API_SQLALLOCHANDLE are 100 or more and fit only the bitmap.
    if (number < 100) {
      EXPECT_EQ(all[number], exported) << name;
    }
    EXPECT_EQ(SQL_FUNC_EXISTS(bits, number), exported) << name;
  }
  // Numbers with no function in the list must read FALSE in the 100-entry array.
  for (SQLUSMALLINT unused : {0, 24, 57, 71, 99}) EXPECT_EQ(all[unused], SQL_FALSE) << unused;
  free_connect(dbc);
  free_env(env);
  dlclose(lib);
}

}  // namespace

int main(int argc, char** argv) {
  // mkdtemp replaces the XXXXXX in place and creates the directory.
  char pattern[] = "/tmp/vellum-catalog-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 2;
  g_dir = pattern;
  // Both display variables are removed, so no graphical environment is visible to the driver or
  // the tools.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // ODBCSYSINI points unixODBC at the empty odbcinst.ini in the temp directory, so the system's
  // driver configuration is not read.
  setenv("ODBCSYSINI", g_dir.c_str(), 1);
  std::ofstream(File("odbcinst.ini")) << "";
  ::testing::InitGoogleTest(&argc, argv);
  MakeDatabases();
  // A failed ASSERT inside MakeDatabases only records a failure, so the tests are skipped and the
  // exit code is 1 when the fixtures could not be made.
  const int rc = ::testing::Test::HasFailure() ? 1 : RUN_ALL_TESTS();
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing and hiding the test result.
  std::filesystem::remove_all(g_dir, ec);
  return rc;
}
