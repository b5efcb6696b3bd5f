// Running statements through the unixODBC Driver Manager: direct and
// prepared execution with parameters, results fetched by binding and by
// SQLGetData, row counts, errors with their SQLSTATEs, transactions and
// statement atomicity, as a C client sees them.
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

SQLCHAR* Text(const std::string& s) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str()));
}

// The first diagnostic record: "STATE|native|message".
std::string FirstError(SQLHSTMT stmt, SQLHDBC dbc = SQL_NULL_HDBC) {
  SQLCHAR state[6] = "";
  SQLINTEGER native = 0;
  SQLCHAR text[512] = "";
  SQLSMALLINT length = 0;
  if (SQLError(SQL_NULL_HENV, dbc, stmt, state, &native, text, sizeof text, &length) !=
      SQL_SUCCESS) {
    return "none";
  }
  return std::string(reinterpret_cast<char*>(state)) + "|" + std::to_string(native) + "|" +
         reinterpret_cast<char*>(text);
}

class ExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SQLAllocEnv(&env_), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocConnect(env_, &dbc_), SQL_SUCCESS);
    const std::string name =
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".vdb";
    database_ = File(name);
    ASSERT_EQ(Connect(dbc_), SQL_SUCCESS) << FirstError(SQL_NULL_HSTMT, dbc_);
    ASSERT_EQ(SQLAllocStmt(dbc_, &stmt_), SQL_SUCCESS);
  }
  void TearDown() override {
    SQLFreeStmt(stmt_, SQL_DROP);
    SQLDisconnect(dbc_);
    SQLFreeConnect(dbc_);
    SQLFreeEnv(env_);
  }

  SQLRETURN Connect(SQLHDBC dbc) {
    const std::string text = "DRIVER={Vellum};DATABASE=" + database_;
    SQLCHAR out[512];
    SQLSMALLINT out_length = 0;
    return SQLDriverConnect(dbc, nullptr, Text(text), SQL_NTS, out, sizeof out, &out_length,
                            SQL_DRIVER_NOPROMPT);
  }

  // Runs a statement that must succeed; its row count.
  SQLLEN Run(const std::string& sql, SQLHSTMT stmt = SQL_NULL_HSTMT) {
    if (stmt == SQL_NULL_HSTMT) stmt = stmt_;
    const SQLRETURN rc = SQLExecDirect(stmt, Text(sql), SQL_NTS);
    EXPECT_EQ(rc, SQL_SUCCESS) << sql << ": " << FirstError(stmt);
    SQLLEN rows = -2;
    EXPECT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS);
    return rows;
  }

  // The rows of a query as "v1|v2|..." read with SQLGetData, NULL for null.
  std::vector<std::string> Rows(const std::string& sql, SQLHSTMT stmt = SQL_NULL_HSTMT) {
    if (stmt == SQL_NULL_HSTMT) stmt = stmt_;
    std::vector<std::string> out;
    if (SQLExecDirect(stmt, Text(sql), SQL_NTS) != SQL_SUCCESS) {
      out.push_back("error " + FirstError(stmt));
      return out;
    }
    SQLSMALLINT columns = 0;
    EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
      std::string row;
      for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        char buffer[256];
        SQLLEN indicator = 0;
        EXPECT_EQ(SQLGetData(stmt, c, SQL_C_CHAR, buffer, sizeof buffer, &indicator), SQL_SUCCESS);
        if (c > 1) row += "|";
        row += indicator == SQL_NULL_DATA ? "NULL" : buffer;
      }
      out.push_back(row);
    }
    EXPECT_EQ(rc, SQL_NO_DATA_FOUND) << FirstError(stmt);
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    return out;
  }

  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  std::string database_;
};

using Lines = std::vector<std::string>;

TEST_F(ExecuteTest, StatementsRunAndReportTheirRows) {
  EXPECT_EQ(Run("CREATE TABLE t (a INTEGER, b VARCHAR(10), c FLOAT, PRIMARY KEY (a))"), -1);
  EXPECT_EQ(Run("INSERT INTO t VALUES (1, 'one', 1.5)"), 1);
  EXPECT_EQ(Run("INSERT INTO t (a, b) VALUES (2, 'two')"), 1);
  EXPECT_EQ(Run("INSERT INTO t SELECT a + 10, b, c FROM t"), 2);
  EXPECT_EQ(Run("UPDATE t SET c = 9 WHERE a > 10"), 2);
  EXPECT_EQ(Run("DELETE FROM t WHERE a = 12"), 1);
  EXPECT_EQ(Rows("SELECT a, b, c FROM t ORDER BY a"),
            (Lines{"1|one|1.5", "2|two|NULL", "11|one|9"}));
  // A query's row count is the rows of its result.
  ASSERT_EQ(SQLExecDirect(stmt_, Text("SELECT * FROM t WHERE a < 5"), SQL_NTS), SQL_SUCCESS);
  SQLLEN rows = 0;
  EXPECT_EQ(SQLRowCount(stmt_, &rows), SQL_SUCCESS);
  EXPECT_EQ(rows, 2);
  SQLSMALLINT columns = 0;
  EXPECT_EQ(SQLNumResultCols(stmt_, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 3);
  // Another statement while the cursor is open: 24000.
  EXPECT_EQ(SQLExecDirect(stmt_, Text("SELECT * FROM t"), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(FirstError(stmt_).substr(0, 5), "24000");
  EXPECT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM t"), Lines{"3"});
}

TEST_F(ExecuteTest, PreparedStatementsTakeTheirParametersAtEveryRun) {
  Run("CREATE TABLE p (a INTEGER, b VARCHAR(20), c FLOAT)");
  ASSERT_EQ(SQLPrepare(stmt_, Text("INSERT INTO p VALUES (?, ?, ?)"), SQL_NTS), SQL_SUCCESS);
  SQLSMALLINT markers = 0;
  EXPECT_EQ(SQLNumParams(stmt_, &markers), SQL_SUCCESS);
  EXPECT_EQ(markers, 3);
  SQLINTEGER a = 0;
  char b[21] = "";
  double c = 0;
  SQLLEN b_length = SQL_NTS, c_indicator = 0;
  ASSERT_EQ(
      SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, nullptr),
      SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, b, sizeof b,
                             &b_length),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &c, 0,
                             &c_indicator),
            SQL_SUCCESS);
  for (int i = 0; i < 50; ++i) {
    a = i;
    // Quotes, markers and comment starts in a value stay data.
    std::snprintf(b, sizeof b, "it's ? -- %d", i);
    c = i * 0.5;
    c_indicator = i % 10 == 0 ? SQL_NULL_DATA : 0;
    ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << FirstError(stmt_);
    SQLLEN rows = 0;
    EXPECT_EQ(SQLRowCount(stmt_, &rows), SQL_SUCCESS);
    EXPECT_EQ(rows, 1);
  }
  SQLHSTMT q = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocStmt(dbc_, &q), SQL_SUCCESS);
  EXPECT_EQ(Rows("SELECT COUNT(*), COUNT(c), MAX(a) FROM p", q), Lines{"50|45|49"});
  EXPECT_EQ(Rows("SELECT b, c FROM p WHERE a = 7", q), Lines{"it's ? -- 7|3.5"});
  SQLFreeStmt(q, SQL_DROP);

  // A prepared query runs again after its cursor is closed, reading the
  // parameter's new value.
  ASSERT_EQ(SQLPrepare(stmt_, Text("SELECT b FROM p WHERE a = ?"), SQL_NTS), SQL_SUCCESS);
  SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
  ASSERT_EQ(
      SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, nullptr),
      SQL_SUCCESS);
  char out[32];
  SQLLEN out_length = 0;
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_CHAR, out, sizeof out, &out_length), SQL_SUCCESS);
  for (const int key : {3, 41}) {
    a = key;
    ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << FirstError(stmt_);
    ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
    EXPECT_EQ(std::string(out), "it's ? -- " + std::to_string(key));
    EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA_FOUND);
    EXPECT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
  }
  // A marker without a parameter: 07001, and nothing ran.
  SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
  SQLFreeStmt(stmt_, SQL_UNBIND);
  EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
  EXPECT_EQ(FirstError(stmt_).substr(0, 5), "07001");
}

TEST_F(ExecuteTest, FailuresAreErrorsWithTheEngineCode) {
  Run("CREATE TABLE e (a INTEGER, s SMALLINT)");
  Run("CREATE UNIQUE INDEX ea ON e (a)");
  Run("INSERT INTO e VALUES (1, 1)");
  Run("INSERT INTO e VALUES (2, 2)");
  const struct {
    const char* sql;
    const char* state;
  } kCases[] = {
      {"SELEC * FROM e", "37000"},
      {"SELECT * FROM missing", "S0002"},
      {"SELECT zz FROM e", "S0022"},
      {"INSERT INTO e VALUES (1, 5)", "23000"},
      {"INSERT INTO e (s) VALUES (70000)", "22005"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(SQLExecDirect(stmt_, Text(c.sql), SQL_NTS), SQL_ERROR) << c.sql;
    const std::string error = FirstError(stmt_);
    EXPECT_EQ(error.substr(0, 5), c.state) << c.sql << ": " << error;
    EXPECT_NE(error.find("[Vellum][velodbc]"), std::string::npos) << error;
  }
  // A statement that fails part-way changes nothing.
  EXPECT_EQ(SQLExecDirect(stmt_, Text("UPDATE e SET a = 2"), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(Rows("SELECT a, s FROM e ORDER BY s"), (Lines{"1|1", "2|2"}));
}

TEST_F(ExecuteTest, ManualCommitGroupsStatementsUntilCommitOrRollback) {
  Run("CREATE TABLE x (a INTEGER)");
  ASSERT_EQ(SQLSetConnectOption(dbc_, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
  Run("INSERT INTO x VALUES (1)");
  Run("INSERT INTO x VALUES (2)");
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM x"), Lines{"2"});
  ASSERT_EQ(SQLTransact(SQL_NULL_HENV, dbc_, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM x"), Lines{"0"});
  Run("INSERT INTO x VALUES (3)");
  ASSERT_EQ(SQLTransact(SQL_NULL_HENV, dbc_, SQL_COMMIT), SQL_SUCCESS);
  ASSERT_EQ(SQLSetConnectOption(dbc_, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON), SQL_SUCCESS);
  // A second connection sees what was committed.
  SQLHDBC other = SQL_NULL_HDBC;
  ASSERT_EQ(SQLAllocConnect(env_, &other), SQL_SUCCESS);
  ASSERT_EQ(Connect(other), SQL_SUCCESS) << FirstError(SQL_NULL_HSTMT, other);
  SQLHSTMT s = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocStmt(other, &s), SQL_SUCCESS);
  EXPECT_EQ(Rows("SELECT a FROM x", s), Lines{"3"});
  SQLFreeStmt(s, SQL_DROP);
  SQLDisconnect(other);
  SQLFreeConnect(other);
}

TEST_F(ExecuteTest, AFailingStatementInATransactionIsUndoneAlone) {
  Run("CREATE TABLE f (a INTEGER, s SMALLINT)");
  Run("CREATE UNIQUE INDEX fa ON f (a)");
  Run("INSERT INTO f VALUES (1, 1)");
  Run("INSERT INTO f VALUES (12, 12)");
  ASSERT_EQ(SQLSetConnectOption(dbc_, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
  Run("INSERT INTO f VALUES (2, 2)");
  Run("INSERT INTO f VALUES (3, 3)");
  // Each changes rows before the one it fails on.
  EXPECT_EQ(SQLExecDirect(stmt_, Text("UPDATE f SET a = 5"), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(FirstError(stmt_).substr(0, 5), "23000");
  EXPECT_EQ(SQLExecDirect(stmt_, Text("INSERT INTO f SELECT a + 10, s * 20000 FROM f"), SQL_NTS),
            SQL_ERROR);
  EXPECT_EQ(FirstError(stmt_).substr(0, 5), "22005");
  EXPECT_EQ(Rows("SELECT a, s FROM f ORDER BY a"), (Lines{"1|1", "2|2", "3|3", "12|12"}));
  ASSERT_EQ(SQLTransact(SQL_NULL_HENV, dbc_, SQL_COMMIT), SQL_SUCCESS);
  ASSERT_EQ(SQLSetConnectOption(dbc_, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON), SQL_SUCCESS);
  SQLHDBC other = SQL_NULL_HDBC;
  ASSERT_EQ(SQLAllocConnect(env_, &other), SQL_SUCCESS);
  ASSERT_EQ(Connect(other), SQL_SUCCESS) << FirstError(SQL_NULL_HSTMT, other);
  SQLHSTMT s = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocStmt(other, &s), SQL_SUCCESS);
  EXPECT_EQ(Rows("SELECT a, s FROM f ORDER BY a", s), (Lines{"1|1", "2|2", "3|3", "12|12"}));
  SQLFreeStmt(s, SQL_DROP);
  SQLDisconnect(other);
  SQLFreeConnect(other);
}

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/vellum-odbc-exec-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 2;
  g_dir = pattern;
  std::ofstream(File("odbcinst.ini"))
      << "[Vellum]\nDescription=Vellum ODBC driver\nDriver=" << VEL_DRIVER_PATH << "\n";
  std::ofstream(File("odbc.ini")) << "";
  // unixODBC reads these once per process: before the first ODBC call.
  setenv("ODBCSYSINI", g_dir.c_str(), 1);
  setenv("ODBCINI", File("odbc.ini").c_str(), 1);
  setenv("ODBCINSTINI", "odbcinst.ini", 1);
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
  return rc;
}
