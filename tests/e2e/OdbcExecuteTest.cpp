// Running statements through the unixODBC Driver Manager: direct and
// prepared execution with parameters, results fetched by binding and by
// SQLGetData, row counts, errors with their SQLSTATEs, transactions and
// statement atomicity, as a C client sees them.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Directory created by main before any test runs. It holds the driver registry files and one
// database file per test, and File builds every path from it, so it must be set before the first
// test.
std::string g_dir;

// Plain string join with no checks, e.g. g_dir "/tmp/vellum-odbc-exec-ab12cd" and name "x.vdb"
// give "/tmp/vellum-odbc-exec-ab12cd/x.vdb".
std::string File(const std::string& name) { return g_dir + "/" + name; }

// The ODBC prototypes take non-const SQLCHAR*, so the const is cast away. The pointer is valid
// only while s lives unchanged, which is why callers build it inside the call that uses it, as in
// Text(sql).
SQLCHAR* Text(const std::string& s) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str()));
}

// The first diagnostic record: "STATE|native|message".
std::string FirstError(SQLHSTMT stmt, SQLHDBC dbc = SQL_NULL_HDBC) {
  // Six bytes hold the five-character SQLSTATE and its terminator.
  SQLCHAR state[6] = "";
  SQLINTEGER native = 0;
  SQLCHAR text[512] = "";
  SQLSMALLINT length = 0;
  // SQLError is the ODBC 2 call that takes all three handles. With a null environment it reports
  // on the statement if one is given, otherwise on the connection, which is how SetUp and
  // RowsOfOtherConnection read connection errors.
  if (SQLError(SQL_NULL_HENV, dbc, stmt, state, &native, text, sizeof text, &length) !=
      SQL_SUCCESS) {
    // "none" covers both no record and a failed call, so an expectation printing the error never
    // shows an empty string.
    return "none";
  }
  // E.g. "23000|<native>|<message>". Tests compare substr(0, 5) for the SQLSTATE, or substr(2, 3)
  // to accept both the ODBC 2 and ODBC 3 spelling of a code.
  return std::string(reinterpret_cast<char*>(state)) + "|" + std::to_string(native) + "|" +
         reinterpret_cast<char*>(text);
}

// Each test gets its own environment, connection, statement and database file named after the
// test, so no data passes between tests. Subclasses override Odbc3 to pick which kind of
// application the Driver Manager sees.
class ExecuteTest : public ::testing::Test {
 protected:
  // An ODBC 3 application: its environment declares the version.
  virtual bool Odbc3() const { return false; }

  // The order is environment, version, connection, connect, statement. An ODBC 3 environment must
  // have its version set before a connection is allocated on it, or the Driver Manager refuses the
  // allocation.
  void SetUp() override {
    if (Odbc3()) {
      // An environment handle is allocated with SQL_NULL_HANDLE as its input handle.
      ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
      ASSERT_EQ(
          SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
          SQL_SUCCESS);
    } else {
      // The ODBC 2 allocation sets no version, so this fixture is an ODBC 2 application and
      // receives ODBC 2 SQLSTATEs such as S1107 and S1C00 in the tests below.
      ASSERT_EQ(SQLAllocEnv(&env_), SQL_SUCCESS);
    }
    ASSERT_EQ(SQLAllocConnect(env_, &dbc_), SQL_SUCCESS);
    // E.g. the test StatementsRunAndReportTheirRows gets "StatementsRunAndReportTheirRows.vdb" in
    // g_dir; the gtest name excludes the fixture name.
    const std::string name =
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".vdb";
    // Must be set before Connect, which reads database_, and before any second connection, which
    // opens the same file.
    database_ = File(name);
    // A failed connect has no statement yet, so the diagnostic is read from the connection.
    ASSERT_EQ(Connect(dbc_), SQL_SUCCESS) << FirstError(SQL_NULL_HSTMT, dbc_);
    ASSERT_EQ(SQLAllocStmt(dbc_, &stmt_), SQL_SUCCESS);
  }
  // This is the reverse of SetUp: ODBC needs a disconnect before a connection is freed and all
  // connections freed before the environment.
  void TearDown() override {
    SQLFreeStmt(stmt_, SQL_DROP);
    SQLDisconnect(dbc_);
    SQLFreeConnect(dbc_);
    SQLFreeEnv(env_);
  }

  // DSN-less: DRIVER names the section main writes into odbcinst.ini, and DATABASE is this test's
  // file. SQL_DRIVER_NOPROMPT with no window never opens a dialog; the completed string written to
  // out is not used.
  SQLRETURN Connect(SQLHDBC dbc) {
    const std::string text = "DRIVER={Vellum};DATABASE=" + database_;
    SQLCHAR out[512];
    SQLSMALLINT out_length = 0;
    return SQLDriverConnect(dbc, nullptr, Text(text), SQL_NTS, out, sizeof out, &out_length,
                            SQL_DRIVER_NOPROMPT);
  }

  // Runs a statement that must succeed; its row count.
  SQLLEN Run(const std::string& sql, SQLHSTMT stmt = SQL_NULL_HSTMT) {
    // Defaults to the fixture's statement; RowsOfOtherConnection passes its own.
    if (stmt == SQL_NULL_HSTMT) stmt = stmt_;
    const SQLRETURN rc = SQLExecDirect(stmt, Text(sql), SQL_NTS);
    // EXPECT rather than ASSERT because ASSERT_* only compiles in functions returning void. A
    // failure is recorded and the test goes on.
    EXPECT_EQ(rc, SQL_SUCCESS) << sql << ": " << FirstError(stmt);
    // -2 is a sentinel distinct from the -1 the driver reports for DDL, so an unwritten count
    // shows. Run never closes a cursor, so after a query the next statement on the same handle
    // fails with 24000.
    SQLLEN rows = -2;
    EXPECT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS);
    return rows;
  }

  // The rows of a query as "v1|v2|..." read with SQLGetData, NULL for null.
  std::vector<std::string> Rows(const std::string& sql, SQLHSTMT stmt = SQL_NULL_HSTMT) {
    // Defaults to the fixture's statement so the same helper reads through a second handle or
    // connection.
    if (stmt == SQL_NULL_HSTMT) stmt = stmt_;
    std::vector<std::string> out;
    // Anything but SQL_SUCCESS, SQL_SUCCESS_WITH_INFO included, becomes one line "error
    // STATE|native|message". A comparison against the expected rows then prints the diagnostic.
    if (SQLExecDirect(stmt, Text(sql), SQL_NTS) != SQL_SUCCESS) {
      out.push_back("error " + FirstError(stmt));
      return out;
    }
    SQLSMALLINT columns = 0;
    EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
    SQLRETURN rc;
    // The loop ends on the first return other than SQL_SUCCESS; the check after it makes any other
    // end fail.
    while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
      std::string row;
      for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        // A value of 256 bytes or more would be cut with 01004, and the EXPECT on SQLGetData would
        // fail.
        char buffer[256];
        SQLLEN indicator = 0;
        // SQL_C_CHAR makes the driver convert every column type to its text form, e.g. a FLOAT 1.5
        // arrives as "1.5".
        EXPECT_EQ(SQLGetData(stmt, c, SQL_C_CHAR, buffer, sizeof buffer, &indicator), SQL_SUCCESS);
        if (c > 1) row += "|";
        // A stored text "NULL" would look the same as a null; the tests store none.
        row += indicator == SQL_NULL_DATA ? "NULL" : buffer;
      }
      out.push_back(row);
    }
    // SQL_NO_DATA_FOUND is the ODBC 2 name of SQL_NO_DATA.
    EXPECT_EQ(rc, SQL_NO_DATA_FOUND) << FirstError(stmt);
    // Closing the cursor lets the statement run again. Without it the next execution on the handle
    // would fail with 24000.
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    return out;
  }
  // The rows of sql as a second connection of the database sees them.
  std::vector<std::string> RowsOfOtherConnection(const std::string& sql) {
    // Stays empty if no statement can be allocated, so a comparison with expected rows fails
    // visibly.
    std::vector<std::string> out;
    SQLHDBC other = SQL_NULL_HDBC;
    // Same environment, same database_ file, separate connection. It sees only what the fixture's
    // connection has committed.
    EXPECT_EQ(SQLAllocConnect(env_, &other), SQL_SUCCESS);
    EXPECT_EQ(Connect(other), SQL_SUCCESS) << FirstError(SQL_NULL_HSTMT, other);
    SQLHSTMT s = SQL_NULL_HSTMT;
    // Rows runs on this statement only when the allocation worked.
    if (SQLAllocStmt(other, &s) == SQL_SUCCESS) {
      out = Rows(sql, s);
      SQLFreeStmt(s, SQL_DROP);
    } else {
      ADD_FAILURE() << "no statement on the second connection";
    }
    // Disconnect and free happen whatever the query returned, so no connection outlives the call.
    SQLDisconnect(other);
    SQLFreeConnect(other);
    return out;
  }

  // Handles valid from SetUp to TearDown; each test runs its statements on stmt_ unless it
  // allocates another.
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  // Path of this test's database file, set by SetUp and reused by every connection the test opens.
  std::string database_;
};

using Lines = std::vector<std::string>;

TEST_F(ExecuteTest, StatementsRunAndReportTheirRows) {
  // DDL has no row count, so the driver reports -1.
  EXPECT_EQ(Run("CREATE TABLE t (a INTEGER, b VARCHAR(10), c FLOAT, PRIMARY KEY (a))"), -1);
  EXPECT_EQ(Run("INSERT INTO t VALUES (1, 'one', 1.5)"), 1);
  EXPECT_EQ(Run("INSERT INTO t (a, b) VALUES (2, 'two')"), 1);
  // The two existing rows are copied with a + 10, giving 11 and 12, so 2 rows.
  EXPECT_EQ(Run("INSERT INTO t SELECT a + 10, b, c FROM t"), 2);
  // a > 10 matches 11 and 12.
  EXPECT_EQ(Run("UPDATE t SET c = 9 WHERE a > 10"), 2);
  // Leaves rows 1, 2 and 11.
  EXPECT_EQ(Run("DELETE FROM t WHERE a = 12"), 1);
  // Row 2 has NULL in c because the insert named only a and b. Row 11 shows c = 9 as "9".
  EXPECT_EQ(Rows("SELECT a, b, c FROM t ORDER BY a"),
            (Lines{"1|one|1.5", "2|two|NULL", "11|one|9"}));
  // A query's row count is the rows of its result.
  ASSERT_EQ(SQLExecDirect(stmt_, Text("SELECT * FROM t WHERE a < 5"), SQL_NTS), SQL_SUCCESS);
  // The driver reports a query's result size here: rows 1 and 2 have a < 5, so 2.
  SQLLEN rows = 0;
  EXPECT_EQ(SQLRowCount(stmt_, &rows), SQL_SUCCESS);
  EXPECT_EQ(rows, 2);
  SQLSMALLINT columns = 0;
  EXPECT_EQ(SQLNumResultCols(stmt_, &columns), SQL_SUCCESS);
  // SELECT * yields the three table columns.
  EXPECT_EQ(columns, 3);
  // Another statement while the cursor is open: 24000.
  EXPECT_EQ(SQLExecDirect(stmt_, Text("SELECT * FROM t"), SQL_NTS), SQL_ERROR);
  // The cursor from the query above is still open on stmt_.
  EXPECT_EQ(FirstError(stmt_).substr(0, 5), "24000");
  // SQL_CLOSE closes the cursor but keeps the statement, so Rows can run on it next.
  EXPECT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
  // Three rows remain after the delete.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM t"), Lines{"3"});
}

TEST_F(ExecuteTest, PreparedStatementsTakeTheirParametersAtEveryRun) {
  Run("CREATE TABLE p (a INTEGER, b VARCHAR(20), c FLOAT)");
  // Prepared once; the loop below only re-executes it.
  ASSERT_EQ(SQLPrepare(stmt_, Text("INSERT INTO p VALUES (?, ?, ?)"), SQL_NTS), SQL_SUCCESS);
  SQLSMALLINT markers = 0;
  EXPECT_EQ(SQLNumParams(stmt_, &markers), SQL_SUCCESS);
  EXPECT_EQ(markers, 3);
  SQLINTEGER a = 0;
  char b[21] = "";
  double c = 0;
  // SQL_NTS makes the driver find b's end by its terminator at each execution. c_indicator is
  // likewise read at execution time.
  SQLLEN b_length = SQL_NTS, c_indicator = 0;
  // No length pointer for a fixed-size SQLINTEGER means the value is never NULL.
  ASSERT_EQ(
      SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, nullptr),
      SQL_SUCCESS);
  // Column size 20 with a 21-byte buffer leaves room for the terminator.
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, b, sizeof b,
                             &b_length),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &c, 0,
                             &c_indicator),
            SQL_SUCCESS);
  // Parameters are read from the bound buffers at each SQLExecute, so changing a, b, c and
  // c_indicator between runs inserts a new row each time.
  for (int i = 0; i < 50; ++i) {
    a = i;
    // Quotes, markers and comment starts in a value stay data.
    std::snprintf(b, sizeof b, "it's ? -- %d", i);
    // E.g. i = 7 gives 3.5, which the SELECT below reads back.
    c = i * 0.5;
    // i = 0, 10, 20, 30 and 40 make c NULL: 5 of 50 rows, so COUNT(c) is 45.
    c_indicator = i % 10 == 0 ? SQL_NULL_DATA : 0;
    ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << FirstError(stmt_);
    SQLLEN rows = 0;
    EXPECT_EQ(SQLRowCount(stmt_, &rows), SQL_SUCCESS);
    EXPECT_EQ(rows, 1);
  }
  // A second statement, because Rows on stmt_ would replace the prepared insert and run under its
  // parameter bindings.
  SQLHSTMT q = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocStmt(dbc_, &q), SQL_SUCCESS);
  // 50 rows, 45 non-null c, largest a 49.
  EXPECT_EQ(Rows("SELECT COUNT(*), COUNT(c), MAX(a) FROM p", q), Lines{"50|45|49"});
  // Row 7 has c = 7 * 0.5 and its text kept the quote, the marker and the comment start as data.
  EXPECT_EQ(Rows("SELECT b, c FROM p WHERE a = 7", q), Lines{"it's ? -- 7|3.5"});
  SQLFreeStmt(q, SQL_DROP);

  // A prepared query runs again after its cursor is closed, reading the
  // parameter's new value.
  ASSERT_EQ(SQLPrepare(stmt_, Text("SELECT b FROM p WHERE a = ?"), SQL_NTS), SQL_SUCCESS);
  // Drops the three insert bindings so only marker 1 of the new query is bound.
  SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
  ASSERT_EQ(
      SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, nullptr),
      SQL_SUCCESS);
  char out[32];
  SQLLEN out_length = 0;
  // The bound buffer is filled at each SQLFetch; no SQLGetData is needed.
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_CHAR, out, sizeof out, &out_length), SQL_SUCCESS);
  // Both keys lie in 0..49, so each run finds exactly one row.
  for (const int key : {3, 41}) {
    a = key;
    ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << FirstError(stmt_);
    ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
    EXPECT_EQ(std::string(out), "it's ? -- " + std::to_string(key));
    EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA_FOUND);
    // The cursor must be closed before the next SQLExecute, or it fails with 24000.
    EXPECT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
  }
  // A marker without a parameter: 07001, and nothing ran.
  SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
  // With the parameter and column bindings gone, the marker has no value, so SQLExecute refuses
  // with 07001 and runs nothing.
  SQLFreeStmt(stmt_, SQL_UNBIND);
  EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
  EXPECT_EQ(FirstError(stmt_).substr(0, 5), "07001");
}

TEST_F(ExecuteTest, FailuresAreErrorsWithTheEngineCode) {
  Run("CREATE TABLE e (a INTEGER, s SMALLINT)");
  Run("CREATE UNIQUE INDEX ea ON e (a)");
  Run("INSERT INTO e VALUES (1, 1)");
  Run("INSERT INTO e VALUES (2, 2)");
  // ODBC 2 SQLSTATEs, since this fixture is an ODBC 2 application. Duplicate key 1 hits the unique
  // index ea, and 70000 does not fit a SMALLINT, whose largest value is 32767.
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
  // Every case fails at SQLExecDirect, so no cursor is left open between cases.
  for (const auto& c : kCases) {
    EXPECT_EQ(SQLExecDirect(stmt_, Text(c.sql), SQL_NTS), SQL_ERROR) << c.sql;
    const std::string error = FirstError(stmt_);
    EXPECT_EQ(error.substr(0, 5), c.state) << c.sql << ": " << error;
    // Each message must carry the bracketed vendor and component prefix the driver puts on its
    // diagnostics.
    EXPECT_NE(error.find("[Vellum][velodbc]"), std::string::npos) << error;
  }
  // A statement that fails part-way changes nothing.
  EXPECT_EQ(SQLExecDirect(stmt_, Text("UPDATE e SET a = 2"), SQL_NTS), SQL_ERROR);
  // SET a = 2 changes one row into a duplicate of the other's key, and the whole statement is
  // undone. Ordering by s keeps the expected order independent of a.
  EXPECT_EQ(Rows("SELECT a, s FROM e ORDER BY s"), (Lines{"1|1", "2|2"}));
}

TEST_F(ExecuteTest, ManualCommitGroupsStatementsUntilCommitOrRollback) {
  Run("CREATE TABLE x (a INTEGER)");
  // From here each statement joins an open transaction until SQLTransact.
  ASSERT_EQ(SQLSetConnectOption(dbc_, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
  Run("INSERT INTO x VALUES (1)");
  Run("INSERT INTO x VALUES (2)");
  // The connection sees its own uncommitted rows.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM x"), Lines{"2"});
  // ODBC 2 SQLTransact with a null environment acts on this one connection.
  ASSERT_EQ(SQLTransact(SQL_NULL_HENV, dbc_, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM x"), Lines{"0"});
  Run("INSERT INTO x VALUES (3)");
  // Only row 3 is committed, since rows 1 and 2 were rolled back.
  ASSERT_EQ(SQLTransact(SQL_NULL_HENV, dbc_, SQL_COMMIT), SQL_SUCCESS);
  // Autocommit goes back on before the second connection reads.
  ASSERT_EQ(SQLSetConnectOption(dbc_, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON), SQL_SUCCESS);
  // A second connection sees what was committed.
  EXPECT_EQ(RowsOfOtherConnection("SELECT a FROM x"), Lines{"3"});
}

// A C value in a readable form.
std::string Render(SQLSMALLINT c_type, const unsigned char* p, SQLLEN indicator) {
  // Checked first because a null leaves the buffer contents unspecified.
  if (indicator == SQL_NULL_DATA) return "NULL";
  // Copies sizeof the argument's type out of the byte buffer, e.g. load(int16_t{}) reads 2 bytes.
  // memcpy avoids a misaligned or type-punned read.
  const auto load = [&](auto v) {
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  switch (c_type) {
    case SQL_C_CHAR:
      // Relies on the terminator; the caller zeroes the buffer first.
      return reinterpret_cast<const char*>(p);
    case SQL_C_WCHAR: {
      std::string out;
      // Takes bytes in pairs as little-endian UTF-16 units up to a zero unit.
      for (const unsigned char* q = p; q[0] != 0 || q[1] != 0; q += 2) {
        const unsigned unit = q[0] | (q[1] << 8);
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", unit);
        out += unit < 0x80 ? std::string(1, static_cast<char>(unit)) : std::string(escaped);
      }
      // Adds the indicator, e.g. "text" as SQL_C_WCHAR is 4 units and indicator 8, giving
      // "text/8". For a cut value the indicator still gives the full length.
      return out + "/" + std::to_string(indicator);
    }
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
      return std::to_string(load(int8_t{}));
    case SQL_C_UTINYINT:
    // SQL_C_BIT arrives as one unsigned byte.
    case SQL_C_BIT:
      return std::to_string(load(uint8_t{}));
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
      return std::to_string(load(int16_t{}));
    case SQL_C_USHORT:
      return std::to_string(load(uint16_t{}));
    case SQL_C_LONG:
    case SQL_C_SLONG:
      return std::to_string(load(int32_t{}));
    case SQL_C_ULONG:
      return std::to_string(load(uint32_t{}));
    case SQL_C_SBIGINT:
      return std::to_string(load(int64_t{}));
    case SQL_C_UBIGINT:
      return std::to_string(load(uint64_t{}));
    // std::to_string prints floating values with six decimals, so 2.75 becomes "2.750000".
    case SQL_C_FLOAT:
      return std::to_string(load(float{}));
    case SQL_C_DOUBLE:
      return std::to_string(load(double{}));
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE: {
      const auto d = load(DATE_STRUCT{});
      // No zero padding: 2024, 2, 29 renders as "2024-2-29".
      return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
    }
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME: {
      const auto t = load(TIME_STRUCT{});
      return std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" +
             std::to_string(t.second);
    }
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: {
      const auto t = load(TIMESTAMP_STRUCT{});
      // fraction counts nanoseconds, so .123 seconds renders as "123000000".
      return std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day) +
             " " + std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" +
             std::to_string(t.second) + "." + std::to_string(t.fraction);
    }
    // The indicator is the byte count; each byte becomes two lower-case hex digits, e.g. "text"
    // gives "74657874".
    case SQL_C_BINARY: {
      static const char* kDigits = "0123456789abcdef";
      std::string out;
      for (SQLLEN i = 0; i < indicator; ++i) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 15];
      }
      return out;
    }
    default:
      // Any C type not listed renders as "?", which matches no expected value.
      return "?";
  }
}

// Adds table v, one column per type family, to every test of this fixture and its subclasses.
class TypesTest : public ExecuteTest {
 protected:
  void SetUp() override {
    // The base SetUp must come first: Run needs stmt_ and the connection.
    ExecuteTest::SetUp();
    Run("CREATE TABLE v (id INTEGER, s VARCHAR(40), i INTEGER, sm SMALLINT, l LARGEINT, "
        "f FLOAT, b BOOLEAN, d DATE, t TIME, ts TIMESTAMP, bl BLOB, m MEMO, n NUMERIC(10,2), "
        "u VARCHAR(20), w NVARCHAR(20))");
  }
};

// Every C type of a parameter, read inside SQLExecute, lands in a column of
// its SQL type; the column is read back as text.
TEST_F(TypesTest, EveryParameterCTypeReachesItsColumn) {
  // Handed to the driver as SQL_C_WCHAR. This relies on SQLWCHAR being 16-bit, as under unixODBC.
  const std::u16string wide = u"wide text";
  // A leap day, so an invalid-date check in the conversion would show.
  const DATE_STRUCT date{2024, 2, 29};
  const TIME_STRUCT time{13, 14, 15};
  // fraction 123000000 ns reads back as ".123" through SQL_C_CHAR.
  const TIMESTAMP_STRUCT stamp{2023, 12, 31, 23, 59, 58, 123000000};
  const unsigned char bytes[] = {0, 1, 0xfe};
  const int8_t tiny = -5;
  const uint8_t utiny = 250, bit = 1;
  // Each value is at a limit of its C type: the SMALLINT minimum, INT_MIN, and 4000000000 above
  // the signed 32-bit range, which is why that one goes to the LARGEINT column l.
  const int16_t small = -32768;
  const uint16_t ushort = 65535;
  const int32_t slong = INT_MIN;
  const uint32_t ulong = 4000000000u;
  const int64_t sbig = -9000000000000000000;
  // 2^53 + 1 = 9007199254740993 is the first integer a double cannot hold, so the case fails if
  // the value passes through floating point.
  const uint64_t ubig = (1ull << 53) + 1;
  const float flt = 0.5f;
  const double dbl = -0.125;
  // One case per C type. Each inserts one value into a column of the case's SQL type and reads it
  // back as text; several C types share a column because every case gets its own row.
  const struct {
    const char* column;
    SQLSMALLINT c_type;
    SQLSMALLINT sql_type;
    const void* value;
    // The wide case with length 8 passes 8 bytes, i.e. 4 UTF-16 units, so only "wide" is stored.
    // Fixed-size types give 0, which the driver does not use.
    SQLLEN length;  // SQL_NTS or the byte count
    const char* expected;
  } kCases[] = {
      {"s", SQL_C_CHAR, SQL_VARCHAR, "it's text", SQL_NTS, "it's text"},
      {"s", SQL_C_WCHAR, SQL_WVARCHAR, wide.c_str(), SQL_NTS, "wide text"},
      {"s", SQL_C_WCHAR, SQL_WLONGVARCHAR, wide.c_str(), 8, "wide"},
      {"sm", SQL_C_TINYINT, SQL_TINYINT, &tiny, 0, "-5"},
      {"sm", SQL_C_STINYINT, SQL_SMALLINT, &tiny, 0, "-5"},
      {"sm", SQL_C_UTINYINT, SQL_SMALLINT, &utiny, 0, "250"},
      {"sm", SQL_C_SHORT, SQL_SMALLINT, &small, 0, "-32768"},
      {"sm", SQL_C_SSHORT, SQL_SMALLINT, &small, 0, "-32768"},
      {"i", SQL_C_USHORT, SQL_INTEGER, &ushort, 0, "65535"},
      {"i", SQL_C_LONG, SQL_INTEGER, &slong, 0, "-2147483648"},
      {"i", SQL_C_SLONG, SQL_INTEGER, &slong, 0, "-2147483648"},
      {"l", SQL_C_ULONG, SQL_BIGINT, &ulong, 0, "4000000000"},
      {"l", SQL_C_SBIGINT, SQL_BIGINT, &sbig, 0, "-9000000000000000000"},
      {"l", SQL_C_UBIGINT, SQL_BIGINT, &ubig, 0, "9007199254740993"},
      {"f", SQL_C_FLOAT, SQL_REAL, &flt, 0, "0.5"},
      {"f", SQL_C_DOUBLE, SQL_DOUBLE, &dbl, 0, "-0.125"},
      {"n", SQL_C_CHAR, SQL_NUMERIC, "12.25", SQL_NTS, "12.25"},
      {"b", SQL_C_BIT, SQL_BIT, &bit, 0, "1"},
      {"d", SQL_C_DATE, SQL_DATE, &date, 0, "2024-02-29"},
      {"d", SQL_C_TYPE_DATE, SQL_TYPE_DATE, &date, 0, "2024-02-29"},
      {"t", SQL_C_TIME, SQL_TIME, &time, 0, "13:14:15"},
      {"ts", SQL_C_TIMESTAMP, SQL_TIMESTAMP, &stamp, 0, "2023-12-31 23:59:58.123"},
      {"ts", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, &stamp, 0, "2023-12-31 23:59:58.123"},
      {"bl", SQL_C_BINARY, SQL_LONGVARBINARY, bytes, 3, "0001FE"},
      {"i", SQL_C_DEFAULT, SQL_INTEGER, &slong, 0, "-2147483648"},
      {"f", SQL_C_DEFAULT, SQL_DOUBLE, &dbl, 0, "-0.125"},
  };
  // Numbers the cases from 1; each case's row is found again by this id.
  int id = 0;
  for (const auto& c : kCases) {
    ++id;
    // E.g. column "sm" gives "INSERT INTO v (id, sm) VALUES (?, ?)".
    const std::string sql = std::string("INSERT INTO v (id, ") + c.column + ") VALUES (?, ?)";
    ASSERT_EQ(SQLPrepare(stmt_, Text(sql), SQL_NTS), SQL_SUCCESS);
    // A copy per case, since the driver reads the length through this pointer at SQLExecute and
    // the table is const.
    SQLLEN length = c.length;
    ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0,
                               nullptr),
              SQL_SUCCESS);
    // Column size and buffer length of 40 serve every case; for fixed-size C types they go unused.
    ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, c.c_type, c.sql_type, 40, 0,
                               const_cast<void*>(c.value), 40, &length),
              SQL_SUCCESS)
        << FirstError(stmt_);
    EXPECT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << id << ": " << FirstError(stmt_);
    // Clears both bindings so the next case binds afresh.
    SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
    // Rows runs a new statement on stmt_, replacing the prepared insert, which is why each
    // iteration prepares again.
    EXPECT_EQ(Rows(std::string("SELECT ") + c.column + " FROM v WHERE id = " + std::to_string(id)),
              Lines{c.expected})
        << "case " << id << " (C type " << c.c_type << ")";
  }
  // NULL by indicator, whatever the C type.
  SQLLEN null = SQL_NULL_DATA;
  // The id is a literal here, so the only marker is the date.
  ASSERT_EQ(SQLPrepare(stmt_, Text("INSERT INTO v (id, d) VALUES (99, ?)"), SQL_NTS), SQL_SUCCESS);
  // The value pointer is null: the SQL_NULL_DATA indicator alone makes the parameter NULL, and no
  // DATE_STRUCT is read.
  ASSERT_EQ(
      SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_DATE, SQL_DATE, 0, 0, nullptr, 0, &null),
      SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << FirstError(stmt_);
  EXPECT_EQ(Rows("SELECT d FROM v WHERE id = 99"), Lines{"NULL"});
}

// Every C type a column is fetched as, bound (SQLBindCol) and through
// SQLGetData, with the failures a value can give: 22003 for an integer the
// C type cannot hold, 22002 for NULL without an indicator, 01004 for a cut
// text.
TEST_F(TypesTest, EveryFetchCTypeBoundAndThroughGetData) {
  // Row 1 fills every column but bl, which is NULL, and m, which is left out. The TODATE patterns
  // build a date, a time of day and a timestamp with milliseconds.
  Run("INSERT INTO v (id, s, i, sm, l, f, b, d, t, ts, bl, n, u, w) VALUES (1, 'text', 300, -2, "
      "5000000000, 2.75, TRUE, TODATE('2024-02-29','YYYY-MM-DD'), "
      "TODATE('13:14:15','HH24:NN:SS'), "
      "TODATE('2023-12-31 23:59:58.123','YYYY-MM-DD HH24:NN:SS.ZZZ'), NULL, 12.25, "
      "'\xc3\x85rhus', 'K\xc3\xb6ln \xe2\x82\xac')");
  // Each case is fetched once bound and once through SQLGetData, and both must give the same
  // result. E.g. i = 300 fits a SHORT but not a TINYINT (-128..127), so that case expects 22003.
  const struct {
    const char* column;
    SQLSMALLINT c_type;
    // 0 for fixed-size C types. For text it limits the bytes written including the terminator,
    // e.g. 3 gives "te" and 01004, and 11 gives the 10-character date of ts.
    SQLLEN buffer_length;
    const char* expected;  // the value, or the SQLSTATE of the failure
    SQLRETURN rc;
  } kCases[] = {
      {"s", SQL_C_CHAR, 40, "text", SQL_SUCCESS},
      {"s", SQL_C_CHAR, 3, "te", SQL_SUCCESS_WITH_INFO},  // 01004
      {"s", SQL_C_WCHAR, 40, "text/8", SQL_SUCCESS},
      {"s", SQL_C_BINARY, 40, "74657874", SQL_SUCCESS},
      {"s", SQL_C_DEFAULT, 40, "text", SQL_SUCCESS},
      {"i", SQL_C_CHAR, 40, "300", SQL_SUCCESS},
      {"i", SQL_C_WCHAR, 40, "300/6", SQL_SUCCESS},
      {"i", SQL_C_TINYINT, 0, "22003", SQL_ERROR},
      {"i", SQL_C_STINYINT, 0, "22003", SQL_ERROR},
      {"i", SQL_C_UTINYINT, 0, "22003", SQL_ERROR},
      {"i", SQL_C_SHORT, 0, "300", SQL_SUCCESS},
      {"i", SQL_C_SSHORT, 0, "300", SQL_SUCCESS},
      {"i", SQL_C_USHORT, 0, "300", SQL_SUCCESS},
      {"i", SQL_C_LONG, 0, "300", SQL_SUCCESS},
      {"i", SQL_C_SLONG, 0, "300", SQL_SUCCESS},
      {"i", SQL_C_ULONG, 0, "300", SQL_SUCCESS},
      {"i", SQL_C_SBIGINT, 0, "300", SQL_SUCCESS},
      {"i", SQL_C_UBIGINT, 0, "300", SQL_SUCCESS},
      {"i", SQL_C_FLOAT, 0, "300.000000", SQL_SUCCESS},
      {"i", SQL_C_DOUBLE, 0, "300.000000", SQL_SUCCESS},
      {"i", SQL_C_BIT, 0, "22003", SQL_ERROR},
      {"i", SQL_C_DEFAULT, 0, "300", SQL_SUCCESS},
      {"sm", SQL_C_UTINYINT, 0, "22003", SQL_ERROR},
      {"sm", SQL_C_USHORT, 0, "22003", SQL_ERROR},
      {"sm", SQL_C_ULONG, 0, "22003", SQL_ERROR},
      {"sm", SQL_C_UBIGINT, 0, "22003", SQL_ERROR},
      {"sm", SQL_C_STINYINT, 0, "-2", SQL_SUCCESS},
      {"l", SQL_C_SLONG, 0, "22003", SQL_ERROR},
      {"l", SQL_C_ULONG, 0, "22003", SQL_ERROR},
      {"l", SQL_C_SBIGINT, 0, "5000000000", SQL_SUCCESS},
      {"l", SQL_C_CHAR, 40, "5000000000", SQL_SUCCESS},
      {"f", SQL_C_DOUBLE, 0, "2.750000", SQL_SUCCESS},
      {"f", SQL_C_FLOAT, 0, "2.750000", SQL_SUCCESS},
      {"f", SQL_C_SLONG, 0, "2", SQL_SUCCESS},
      {"f", SQL_C_CHAR, 40, "2.75", SQL_SUCCESS},
      {"f", SQL_C_BIT, 0, "22003", SQL_ERROR},
      {"n", SQL_C_CHAR, 40, "12.25", SQL_SUCCESS},
      {"b", SQL_C_BIT, 0, "1", SQL_SUCCESS},
      {"b", SQL_C_CHAR, 40, "1", SQL_SUCCESS},
      {"b", SQL_C_SLONG, 0, "1", SQL_SUCCESS},
      {"d", SQL_C_DATE, 0, "2024-2-29", SQL_SUCCESS},
      {"d", SQL_C_TYPE_DATE, 0, "2024-2-29", SQL_SUCCESS},
      {"d", SQL_C_TIMESTAMP, 0, "2024-2-29 0:0:0.0", SQL_SUCCESS},
      {"d", SQL_C_CHAR, 40, "2024-02-29", SQL_SUCCESS},
      {"t", SQL_C_TIME, 0, "13:14:15", SQL_SUCCESS},
      {"t", SQL_C_TYPE_TIME, 0, "13:14:15", SQL_SUCCESS},
      {"ts", SQL_C_TIMESTAMP, 0, "2023-12-31 23:59:58.123000000", SQL_SUCCESS},
      {"ts", SQL_C_TYPE_TIMESTAMP, 0, "2023-12-31 23:59:58.123000000", SQL_SUCCESS},
      {"ts", SQL_C_DEFAULT, 0, "2023-12-31 23:59:58.123000000", SQL_SUCCESS},
      {"ts", SQL_C_CHAR, 40, "2023-12-31 23:59:58.123", SQL_SUCCESS},
      {"bl", SQL_C_BINARY, 40, "NULL", SQL_SUCCESS},
      // Dates and times straight from the record, in every form.
      {"d", SQL_C_WCHAR, 40, "2024-02-29/20", SQL_SUCCESS},
      {"d", SQL_C_TIME, 0, "07006", SQL_ERROR},
      {"t", SQL_C_DATE, 0, "07006", SQL_ERROR},
      {"t", SQL_C_TIMESTAMP, 0, "1899-12-30 13:14:15.0", SQL_SUCCESS},
      {"t", SQL_C_CHAR, 40, "13:14:15", SQL_SUCCESS},
      {"t", SQL_C_WCHAR, 40, "13:14:15/16", SQL_SUCCESS},
      {"ts", SQL_C_DATE, 0, "2023-12-31", SQL_SUCCESS},
      {"ts", SQL_C_TIME, 0, "23:59:58", SQL_SUCCESS},
      {"ts", SQL_C_WCHAR, 64, "2023-12-31 23:59:58.123/46", SQL_SUCCESS},
      {"ts", SQL_C_CHAR, 11, "2023-12-31", SQL_SUCCESS_WITH_INFO},
      // Non-ASCII text, narrow and wide, in both C forms: lengths in bytes.
      {"u", SQL_C_CHAR, 40, "\xc3\x85rhus", SQL_SUCCESS},
      {"u", SQL_C_WCHAR, 40, "\\u00c5rhus/10", SQL_SUCCESS},
      {"u", SQL_C_WCHAR, 6, "\\u00c5r/10", SQL_SUCCESS_WITH_INFO},
      {"w", SQL_C_WCHAR, 40, "K\\u00f6ln \\u20ac/12", SQL_SUCCESS},
      {"w", SQL_C_WCHAR, 9, "K\\u00f6l/12", SQL_SUCCESS_WITH_INFO},
      {"w", SQL_C_CHAR, 40, "K\xc3\xb6ln \xe2\x82\xac", SQL_SUCCESS},
      {"w", SQL_C_CHAR, 4, "K\xc3\xb6", SQL_SUCCESS_WITH_INFO},
      {"w", SQL_C_BINARY, 40, "4b00f6006c006e002000ac20", SQL_SUCCESS},
  };
  // Each case runs the query twice, once per way of fetching.
  for (const auto& c : kCases) {
    const std::string sql = std::string("SELECT ") + c.column + " FROM v WHERE id = 1";
    const std::string what = std::string(c.column) + " as C type " + std::to_string(c.c_type);
    // Bound: SQLBindCol before SQLFetch, so the conversion happens inside the fetch. Read:
    // SQLFetch first, then SQLGetData.
    for (const bool bound : {true, false}) {
      unsigned char buffer[64];
      // Zeroing the buffer gives Render's text scans a terminator even after a short write, and
      // nothing is left from the previous case.
      std::memset(buffer, 0, sizeof buffer);
      SQLLEN indicator = 0;
      // Executed again for each mode because the cursor is closed at the end of each pass.
      ASSERT_EQ(SQLExecDirect(stmt_, Text(sql), SQL_NTS), SQL_SUCCESS) << FirstError(stmt_);
      SQLRETURN rc;
      if (bound) {
        // A failing conversion of a bound column comes back from SQLFetch itself.
        ASSERT_EQ(SQLBindCol(stmt_, 1, c.c_type, buffer, c.buffer_length, &indicator), SQL_SUCCESS);
        rc = SQLFetch(stmt_);
      } else {
        ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
        rc = SQLGetData(stmt_, 1, c.c_type, buffer, c.buffer_length, &indicator);
      }
      EXPECT_EQ(rc, c.rc) << what << (bound ? " bound" : " read");
      if (rc == SQL_ERROR) {
        EXPECT_EQ(FirstError(stmt_).substr(0, 5), c.expected) << what;
      } else {
        // A cut value returns SQL_SUCCESS_WITH_INFO, and only 01004 is accepted as its reason.
        if (rc == SQL_SUCCESS_WITH_INFO) {
          EXPECT_EQ(FirstError(stmt_).substr(0, 5), "01004") << what;
        }
        // For SQL_C_DEFAULT the driver picks the C type from the column. The table uses it only
        // for s, i and ts, read here as text, a 32-bit integer and a timestamp structure.
        const SQLSMALLINT shown = c.c_type == SQL_C_DEFAULT
                                      ? (std::string(c.column) == "s"   ? SQL_C_CHAR
                                         : std::string(c.column) == "i" ? SQL_C_SLONG
                                                                        : SQL_C_TIMESTAMP)
                                      : c.c_type;
        EXPECT_EQ(Render(shown, buffer, indicator), c.expected) << what;
      }
      // Closing and unbinding before the next pass, so the next fetch cannot write through this
      // pass's binding into a buffer whose scope has ended.
      SQLFreeStmt(stmt_, SQL_CLOSE);
      SQLFreeStmt(stmt_, SQL_UNBIND);
    }
  }
  // A wide text read in pieces of two units: lengths count the bytes left.
  ASSERT_EQ(SQLExecDirect(stmt_, Text("SELECT w FROM v WHERE id = 1"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  std::vector<std::string> pieces;
  // Six bytes: two UTF-16 units and a terminator per call.
  unsigned char piece[6];
  // Each call reports the bytes still left before it: 12, then 8, then 4. The last 4-byte piece
  // fits with its terminator.
  SQLLEN left = 0;
  SQLRETURN piece_rc;
  while ((piece_rc = SQLGetData(stmt_, 1, SQL_C_WCHAR, piece, sizeof piece, &left)) !=
         SQL_NO_DATA_FOUND) {
    ASSERT_TRUE(SQL_SUCCEEDED(piece_rc)) << FirstError(stmt_);
    pieces.push_back(Render(SQL_C_WCHAR, piece, left));
    // Bounds the loop if the driver never returns SQL_NO_DATA_FOUND.
    ASSERT_LT(pieces.size(), 5u);
  }
  EXPECT_EQ(pieces, (Lines{"K\\u00f6/12", "ln/8", " \\u20ac/4"}));
  SQLFreeStmt(stmt_, SQL_CLOSE);
  // NULL without an indicator: 22002, bound or read.
  ASSERT_EQ(SQLExecDirect(stmt_, Text("SELECT bl, i FROM v"), SQL_NTS), SQL_SUCCESS);
  int32_t value = 0;
  // No indicator for column 2; that works as long as its value, 300, is not NULL.
  ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_SLONG, &value, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  EXPECT_EQ(value, 300);
  unsigned char blob[8];
  // bl is NULL in row 1, and with no indicator to report it the driver fails with 22002.
  EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_BINARY, blob, sizeof blob, nullptr), SQL_ERROR);
  EXPECT_EQ(FirstError(stmt_).substr(0, 5), "22002");
  SQLFreeStmt(stmt_, SQL_CLOSE);
  SQLFreeStmt(stmt_, SQL_UNBIND);
  // Now every row has NULL in i, so the bound fetch below has no place to report it.
  Run("UPDATE v SET i = NULL");
  ASSERT_EQ(SQLExecDirect(stmt_, Text("SELECT i FROM v"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, &value, 0, nullptr), SQL_SUCCESS);
  // With a bound column the 22002 comes from SQLFetch.
  EXPECT_EQ(SQLFetch(stmt_), SQL_ERROR);
  EXPECT_EQ(FirstError(stmt_).substr(0, 5), "22002");
  SQLFreeStmt(stmt_, SQL_CLOSE);
  SQLFreeStmt(stmt_, SQL_UNBIND);
}

// A 10 KB memo read with SQLGetData in pieces, and a row-wise binding whose
// structure has padding between and after its members.
TEST_F(TypesTest, MemoInPiecesAndRowWiseBinding) {
  // A 36-character pattern repeated and cut to exactly 10240 bytes.
  std::string memo;
  while (memo.size() < 10240) memo += "0123456789abcdefghijklmnopqrstuvwxyz";
  memo.resize(10240);
  // Serves as both the buffer length and the length indicator. The driver reads 10240 bytes and
  // needs no terminator.
  SQLLEN memo_length = static_cast<SQLLEN>(memo.size());
  ASSERT_EQ(SQLPrepare(stmt_, Text("INSERT INTO v (id, s, m) VALUES (?, ?, ?)"), SQL_NTS),
            SQL_SUCCESS);
  int32_t id = 0;
  char text[41] = "";
  ASSERT_EQ(
      SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
      SQL_SUCCESS);
  // A null length pointer means the text is taken as terminated and never NULL.
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, text,
                             sizeof text, nullptr),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0,
                             memo.data(), memo_length, &memo_length),
            SQL_SUCCESS);
  // All five runs reuse the same bindings, with id and text changed in place; memo is the same in
  // each row.
  for (id = 1; id <= 5; ++id) {
    std::snprintf(text, sizeof text, "row %d", id);
    ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << FirstError(stmt_);
  }
  SQLFreeStmt(stmt_, SQL_RESET_PARAMS);

  // Row 3, written with the same memo as every row.
  ASSERT_EQ(SQLExecDirect(stmt_, Text("SELECT m FROM v WHERE id = 3"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  std::string got;
  std::vector<SQLLEN> reported;
  // Each call returns at most 999 bytes plus a terminator.
  char piece[1000];
  SQLLEN length = 0;
  SQLRETURN rc;
  // length is the bytes left before each call: 10240, 9241, ..., 1249, then 250. Ten cut pieces of
  // 999 and a last one that fits.
  while ((rc = SQLGetData(stmt_, 1, SQL_C_CHAR, piece, sizeof piece, &length)) !=
         SQL_NO_DATA_FOUND) {
    ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << FirstError(stmt_);
    if (rc == SQL_SUCCESS_WITH_INFO) {
      EXPECT_EQ(FirstError(stmt_).substr(0, 5), "01004");
    }
    reported.push_back(length);
    // Appending by terminator works because each piece ends with one.
    got += piece;
    // Bounds the loop if the driver never returns SQL_NO_DATA_FOUND.
    ASSERT_LT(reported.size(), 20u);
  }
  EXPECT_EQ(got, memo);
  ASSERT_EQ(reported.size(), 11u);  // 10 pieces of 999 bytes and the last 250
  EXPECT_EQ(reported.front(), 10240);
  EXPECT_EQ(reported.back(), 250);
  SQLFreeStmt(stmt_, SQL_CLOSE);

  // With SQL_BIND_TYPE set to sizeof(TRow), row r of each column lies r * sizeof(TRow) bytes past
  // the address bound for row 0. The fill below shows that only bound members are written.
  struct TRow {
    // A 2-byte SSHORT followed by an 8-byte-aligned SQLLEN, so padding lies between them.
    int16_t id;  // padding follows
    SQLLEN id_indicator;
    // Eleven bytes hold "row 2" and its terminator with room to spare.
    char text[11];
    SQLLEN text_length;
    // Column n was never written, so only n_indicator is set, to SQL_NULL_DATA.
    double n;
    SQLLEN n_indicator;
    // Never bound: it must keep the 0x5a fill.
    char tail;  // padding after
  };
  TRow rows[3];
  // Every byte, padding included, starts as 0x5a.
  std::memset(rows, 0x5a, sizeof rows);
  // ODBC 2 row-wise binding: the stride is the structure size, set before the binds and the fetch.
  ASSERT_EQ(SQLSetStmtOption(stmt_, SQL_BIND_TYPE, sizeof(TRow)), SQL_SUCCESS);
  // Each SQLExtendedFetch fills three rows.
  ASSERT_EQ(SQLSetStmtOption(stmt_, SQL_ROWSET_SIZE, 3), SQL_SUCCESS);
  // Rows 2 to 5 match, so the first row set holds ids 2, 3 and 4.
  ASSERT_EQ(SQLExecDirect(stmt_, Text("SELECT id, s, n FROM v WHERE id >= 2 ORDER BY id"), SQL_NTS),
            SQL_SUCCESS);
  // Only row 0's members are bound; the driver derives rows 1 and 2 from the stride.
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SSHORT, &rows[0].id, 0, &rows[0].id_indicator), SQL_SUCCESS);
  ASSERT_EQ(
      SQLBindCol(stmt_, 2, SQL_C_CHAR, rows[0].text, sizeof rows[0].text, &rows[0].text_length),
      SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 3, SQL_C_DOUBLE, &rows[0].n, 0, &rows[0].n_indicator), SQL_SUCCESS);
  SQLULEN fetched = 0;
  SQLUSMALLINT status[3] = {};
  // ODBC 2 row-set fetch: fetched gets the row count and status one entry per row.
  ASSERT_EQ(SQLExtendedFetch(stmt_, SQL_FETCH_NEXT, 0, &fetched, status), SQL_SUCCESS)
      << FirstError(stmt_);
  EXPECT_EQ(fetched, 3u);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(status[r], SQL_ROW_SUCCESS);
    // Row r holds id r + 2, i.e. 2, 3, 4.
    EXPECT_EQ(rows[r].id, r + 2);
    EXPECT_EQ(std::string(rows[r].text), "row " + std::to_string(r + 2));
    // "row 2" is 5 bytes long.
    EXPECT_EQ(rows[r].text_length, 5);
    EXPECT_EQ(rows[r].n_indicator, SQL_NULL_DATA);
    // Only tail is checked; the padding bytes may differ.
    EXPECT_EQ(rows[r].tail, 0x5a);
  }
  SQLFreeStmt(stmt_, SQL_CLOSE);
  SQLFreeStmt(stmt_, SQL_UNBIND);
}

// Parameter arrays: the statement runs once per set, the processed count
// follows the sets, row counts add up; a failing set stops the runs where
// it is, and a query takes one set only.
TEST_F(TypesTest, ParameterArraysRunOncePerSet) {
  // The unique index makes the repeated id below fail.
  Run("CREATE UNIQUE INDEX vid ON v (id)");
  // Column-wise arrays: set k takes ids[k], texts[k] and lengths[k]. lengths[2] makes set 3's text
  // NULL, and lengths[3] = 4 passes "four" without its terminator.
  int32_t ids[4] = {1, 2, 3, 4};
  char texts[4][8] = {"one", "two", "three", "four"};
  SQLLEN lengths[4] = {SQL_NTS, SQL_NTS, SQL_NULL_DATA, 4};
  ASSERT_EQ(SQLPrepare(stmt_, Text("INSERT INTO v (id, s) VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(
      SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr),
      SQL_SUCCESS);
  // Buffer length 8 is the distance between texts elements, so the driver steps from "one" to
  // "two" by 8 bytes.
  ASSERT_EQ(
      SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 7, 0, texts, 8, lengths),
      SQL_SUCCESS);
  // 99 marks a count the driver never wrote.
  SQLULEN processed = 99;
  // ODBC 2 parameter arrays: 4 sets, with the processed count written to processed.
  ASSERT_EQ(SQLParamOptions(stmt_, 4, &processed), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << FirstError(stmt_);
  EXPECT_EQ(processed, 4u);
  SQLLEN rows = 0;
  EXPECT_EQ(SQLRowCount(stmt_, &rows), SQL_SUCCESS);
  // The row count adds up the four sets.
  EXPECT_EQ(rows, 4);
  // A second statement, so that stmt_ keeps the prepared insert and its array bindings for the run
  // below.
  SQLHSTMT q = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocStmt(dbc_, &q), SQL_SUCCESS);
  EXPECT_EQ(Rows("SELECT id, s FROM v ORDER BY id", q),
            (Lines{"1|one", "2|two", "3|NULL", "4|four"}));
  // Set 2 (id 5) collides with set 1's key: set 1 stays, set 3 never runs.
  ids[0] = 5;
  // Sets are now 5, 5, 7. The texts and lengths keep their values.
  ids[1] = 5;
  ids[2] = 7;
  // Only the first three sets run this time.
  ASSERT_EQ(SQLParamOptions(stmt_, 3, &processed), SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
  EXPECT_EQ(FirstError(stmt_).substr(0, 5), "23000");
  // The count includes the failing set 2, but not set 3, which never ran.
  EXPECT_EQ(processed, 2u);
  // Set 1's row 5 stays; set 3's 7 is absent.
  EXPECT_EQ(Rows("SELECT id FROM v WHERE id > 4 ORDER BY id", q), Lines{"5"});
  SQLFreeStmt(q, SQL_DROP);
  // A query with two sets is refused before it runs; 0 sets are refused.
  ASSERT_EQ(SQLPrepare(stmt_, Text("SELECT s FROM v WHERE id = ?"), SQL_NTS), SQL_SUCCESS);
  // Two sets for a query are refused at SQLExecute with the ODBC 2 code for an unsupported
  // feature.
  ASSERT_EQ(SQLParamOptions(stmt_, 2, nullptr), SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
  EXPECT_EQ(FirstError(stmt_).substr(0, 5), "S1C00");
  // Zero sets are refused at once, with the ODBC 2 code for a value out of range.
  EXPECT_EQ(SQLParamOptions(stmt_, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(FirstError(stmt_).substr(0, 5), "S1107");
  // Back to one set; the id binding left from the insert supplies the marker.
  ASSERT_EQ(SQLParamOptions(stmt_, 1, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << FirstError(stmt_);
  SQLFreeStmt(stmt_, SQL_CLOSE);
}

// An ODBC 3 environment, so parameter and row arrays are set through statement attributes and
// SQLSTATEs take their ODBC 3 form.
class Odbc3TypesTest : public TypesTest {
 protected:
  bool Odbc3() const override { return true; }
  // Integer attributes travel in the pointer argument with length 0. Callers write SQLULEN{n},
  // since a bare 0 would also be a null pointer constant and make the call ambiguous.
  SQLRETURN SetAttr(SQLINTEGER attribute, SQLULEN value) {
    return SQLSetStmtAttr(stmt_, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
  }
  // Pointer attributes pass SQL_IS_POINTER; nullptr always chooses this overload because it cannot
  // convert to an integer.
  SQLRETURN SetAttr(SQLINTEGER attribute, void* pointer) {
    return SQLSetStmtAttr(stmt_, attribute, pointer, SQL_IS_POINTER);
  }
};

// An ODBC 3 application's parameter arrays: SQL_ATTR_PARAMSET_SIZE with the
// processed count and the status array, bound column-wise and row-wise; a
// failing set stops the runs and its status says so; a bind offset moves
// the bound addresses. Row sets of
// SQL_ATTR_ROW_ARRAY_SIZE rows come back through the same attributes.
TEST_F(Odbc3TypesTest, ParameterArraysThroughStatementAttributes) {
  // The unique index makes the repeated id below fail.
  Run("CREATE UNIQUE INDEX vid ON v (id)");
  int32_t ids[4] = {1, 2, 3, 4};
  char texts[4][8] = {"one", "two", "three", "four"};
  SQLLEN lengths[4] = {SQL_NTS, SQL_NTS, SQL_NULL_DATA, 4};
  SQLULEN processed = 99;
  // 9 matches no status value, so an entry the driver never wrote shows up.
  SQLUSMALLINT status[4] = {9, 9, 9, 9};
  ASSERT_EQ(SQLPrepare(stmt_, Text("INSERT INTO v (id, s) VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(
      SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr),
      SQL_SUCCESS);
  ASSERT_EQ(
      SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 7, 0, texts, 8, lengths),
      SQL_SUCCESS);
  // The ODBC 3 counterpart of SQLParamOptions' set count.
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, SQLULEN{4}), SQL_SUCCESS) << FirstError(stmt_);
  // The driver writes the processed count through this pointer at each SQLExecute.
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMS_PROCESSED_PTR, &processed), SQL_SUCCESS);
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_STATUS_PTR, status), SQL_SUCCESS);
  SQLULEN size = 0;
  // Reads the size back through the attribute.
  ASSERT_EQ(SQLGetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, &size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(size, 4u);
  ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << FirstError(stmt_);
  EXPECT_EQ(processed, 4u);
  // Each of the four entries must be SQL_PARAM_SUCCESS.
  for (SQLUSMALLINT s : status) EXPECT_EQ(s, SQL_PARAM_SUCCESS);
  SQLLEN rows = 0;
  EXPECT_EQ(SQLRowCount(stmt_, &rows), SQL_SUCCESS);
  EXPECT_EQ(rows, 4);

  // Set 2 (id 5) collides with set 1: set 1 stays, set 3 never runs.
  ids[0] = 5;
  // Sets are now 5, 5, 7, as in the ODBC 2 test.
  ids[1] = 5;
  ids[2] = 7;
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, SQLULEN{3}), SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
  EXPECT_EQ(FirstError(stmt_).substr(0, 5), "23000");
  // The failing set 2 is counted; set 3 is not.
  EXPECT_EQ(processed, 2u);
  EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
  EXPECT_EQ(status[1], SQL_PARAM_ERROR);
  // The set after the failure never ran, and its status says so.
  EXPECT_EQ(status[2], SQL_PARAM_UNUSED);

  // Row-wise: the values and indicators of a set lie one structure apart.
  struct TParamRow {
    // Its indicator is 0, i.e. not NULL; a fixed-size value needs no length.
    int32_t id;
    SQLLEN id_indicator;
    // Nine bytes hold "eleven" and its terminator.
    char text[9];
    SQLLEN text_length;
  };
  // The third set's text is NULL through its indicator; its empty buffer is not used.
  TParamRow params[3] = {
      {10, 0, "ten", SQL_NTS}, {11, 0, "eleven", SQL_NTS}, {12, 0, "", SQL_NULL_DATA}};
  // The column-wise bindings must go before binding into the structures.
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
  // Set k's addresses are row 0's plus k * sizeof(TParamRow), for values and indicators alike.
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_BIND_TYPE, SQLULEN{sizeof(TParamRow)}), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                             &params[0].id, 0, &params[0].id_indicator),
            SQL_SUCCESS);
  // Column size 8 and a 9-byte buffer, one byte for the terminator.
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0,
                             params[0].text, sizeof params[0].text, &params[0].text_length),
            SQL_SUCCESS);
  // PARAMSET_SIZE is still 3 from the collision run, so ids 10, 11 and 12 go in.
  ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << FirstError(stmt_);
  EXPECT_EQ(processed, 3u);
  // A bind offset, read at each execution, moves every address: the same
  // bindings then read the next structures.
  TParamRow more[2] = {{20, 0, "twenty", SQL_NTS}, {21, 0, "", SQL_NULL_DATA}};
  // The byte distance from params to more. Added to every bound address, it turns &params[0].id
  // into &more[0].id.
  SQLLEN offset = reinterpret_cast<char*>(more) - reinterpret_cast<char*>(params);
  // Two sets, since more holds two structures.
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, SQLULEN{2}), SQL_SUCCESS);
  // The driver reads offset through this pointer at each execution, so offset must still exist
  // when SQLExecute runs.
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << FirstError(stmt_);
  EXPECT_EQ(processed, 2u);
  // Restores the defaults one by one: no offset, column-wise binding, one set, no status array.
  // The processed pointer stays set.
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_BIND_OFFSET_PTR, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_BIND_TYPE, SQLULEN{SQL_PARAM_BIND_BY_COLUMN}), SQL_SUCCESS);
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, SQLULEN{1}), SQL_SUCCESS);
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_STATUS_PTR, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);

  // Offsets of bound columns are not supported; a query takes one set.
  SQLLEN row_offset = 0;
  // A row bind offset is refused; comparing characters 2 to 4 accepts the code whichever class
  // prefix it carries.
  EXPECT_EQ(SetAttr(SQL_ATTR_ROW_BIND_OFFSET_PTR, &row_offset), SQL_ERROR);
  EXPECT_EQ(FirstError(stmt_).substr(2, 3), "C00");
  // Parameter bindings were reset above; the query only shows that two sets are refused for a
  // query.
  ASSERT_EQ(SQLPrepare(stmt_, Text("SELECT s FROM v WHERE id = ?"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, SQLULEN{2}), SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
  EXPECT_EQ(FirstError(stmt_).substr(2, 3), "C00");
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, SQLULEN{1}), SQL_SUCCESS);

  // A row set of two rows a fetch.
  int32_t got[2] = {};
  SQLLEN got_indicator[2] = {};
  SQLULEN fetched = 0;
  SQLUSMALLINT row_status[2] = {};
  // Each SQLFetch now returns up to two rows into the bound arrays.
  ASSERT_EQ(SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, SQLULEN{2}), SQL_SUCCESS) << FirstError(stmt_);
  ASSERT_EQ(SetAttr(SQL_ATTR_ROWS_FETCHED_PTR, &fetched), SQL_SUCCESS);
  ASSERT_EQ(SetAttr(SQL_ATTR_ROW_STATUS_PTR, row_status), SQL_SUCCESS);
  // Ten ids exist: 1 to 5, 10 to 12, 20 and 21, so five fetches of two.
  ASSERT_EQ(SQLExecDirect(stmt_, Text("SELECT id FROM v ORDER BY id"), SQL_NTS), SQL_SUCCESS);
  // Column-wise: row r lands in got[r] and got_indicator[r].
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, got, 0, got_indicator), SQL_SUCCESS);
  std::vector<int32_t> all;
  SQLRETURN rc;
  while ((rc = SQLFetch(stmt_)) == SQL_SUCCESS) {
    // Uses fetched rather than 2, since a last row set can hold fewer rows.
    for (SQLULEN r = 0; r < fetched; ++r) {
      EXPECT_EQ(row_status[r], SQL_ROW_SUCCESS);
      all.push_back(got[r]);
    }
    // Bounds the loop if the driver never returns SQL_NO_DATA.
    ASSERT_LT(all.size(), 20u);
  }
  EXPECT_EQ(rc, SQL_NO_DATA);
  // Rows from every insert in this test, in id order.
  EXPECT_EQ(all, (std::vector<int32_t>{1, 2, 3, 4, 5, 10, 11, 12, 20, 21}));
  SQLFreeStmt(stmt_, SQL_CLOSE);
  SQLFreeStmt(stmt_, SQL_UNBIND);
  // A separate statement; stmt_ still has a two-row row-array size set, which Rows does not
  // handle.
  SQLHSTMT q = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocStmt(dbc_, &q), SQL_SUCCESS);
  EXPECT_EQ(Rows("SELECT id, s FROM v WHERE id >= 10 ORDER BY id", q),
            (Lines{"10|ten", "11|eleven", "12|NULL", "20|twenty", "21|NULL"}));
  SQLFreeStmt(q, SQL_DROP);
}

// An ODBC 3 application's cursor calls: SQLFetchScroll in every direction
// with its row set attributes, SQLCloseCursor, and the ODBC 3 type codes of
// date and time columns (the driver's ODBC 2 codes, mapped by the Driver
// Manager).
TEST_F(Odbc3TypesTest, ScrollingDescribingAndClosingTheCursor) {
  // Row id gets 2024-01-0id, so a date's day equals its id; the pattern holds for ids up to 9.
  for (int id = 1; id <= 5; ++id) {
    Run("INSERT INTO v (id, d) VALUES (" + std::to_string(id) + ", TODATE('2024-01-0" +
        std::to_string(id) + "','YYYY-MM-DD'))");
  }
  ASSERT_EQ(SQLExecDirect(stmt_, Text("SELECT id, d, ts FROM v ORDER BY id"), SQL_NTS),
            SQL_SUCCESS);
  SQLSMALLINT type = 0;
  // The date column as an ODBC 3 application sees it.
  ASSERT_EQ(SQLDescribeCol(stmt_, 2, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(type, SQL_TYPE_DATE);
  SQLLEN concise = 0;
  // The concise type of column 3, ts.
  ASSERT_EQ(SQLColAttribute(stmt_, 3, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &concise),
            SQL_SUCCESS);
  EXPECT_EQ(concise, SQL_TYPE_TIMESTAMP);
  // Two entries each, matching the row-array size set below.
  int32_t ids[2] = {};
  DATE_STRUCT dates[2] = {};
  SQLLEN id_ind[2] = {}, date_ind[2] = {};
  SQLULEN fetched = 0;
  SQLUSMALLINT status[2] = {};
  // The integer attribute travels in the pointer argument.
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0),
            SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, ids, 0, id_ind), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_TYPE_DATE, dates, 0, date_ind), SQL_SUCCESS);
  // Five rows, two per row set: NEXT gives 1, 3, then 5 alone, then no data. PRIOR from past the
  // end gives 4-5; FIRST 1-2; LAST 4-5; ABSOLUTE 2 gives 2-3; ABSOLUTE -1 gives row 5 alone;
  // RELATIVE -2 from 5 gives 3-4; ABSOLUTE 9 is past the end.
  const struct {
    SQLSMALLINT orientation;
    SQLLEN offset;
    SQLRETURN rc;
    SQLULEN rows;
    int32_t first;
  } kSteps[] = {
      {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 2, 1},      {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 2, 3},
      {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1, 5},      {SQL_FETCH_NEXT, 0, SQL_NO_DATA, 0, 0},
      {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 2, 4},     {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 2, 1},
      {SQL_FETCH_LAST, 0, SQL_SUCCESS, 2, 4},      {SQL_FETCH_ABSOLUTE, 2, SQL_SUCCESS, 2, 2},
      {SQL_FETCH_ABSOLUTE, -1, SQL_SUCCESS, 1, 5}, {SQL_FETCH_RELATIVE, -2, SQL_SUCCESS, 2, 3},
      {SQL_FETCH_ABSOLUTE, 9, SQL_NO_DATA, 0, 0},
  };
  int step = 0;
  for (const auto& k : kSteps) {
    ++step;
    // Cleared before each step, so a value left from the previous step cannot pass.
    ids[0] = 0;
    EXPECT_EQ(SQLFetchScroll(stmt_, k.orientation, k.offset), k.rc) << "step " << step;
    // Steps without data check only their return code.
    if (k.rc != SQL_SUCCESS) continue;
    EXPECT_EQ(fetched, k.rows) << "step " << step;
    EXPECT_EQ(ids[0], k.first) << "step " << step;
    // The day equals the id by construction of the inserts.
    EXPECT_EQ(dates[0].day, k.first) << "step " << step;
    // With one row fetched, the second status entry must say SQL_ROW_NOROW.
    EXPECT_EQ(status[1], k.rows == 2 ? SQL_ROW_SUCCESS : SQL_ROW_NOROW) << "step " << step;
  }
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
  // The second close finds no open cursor, as the SQLSTATE check below shows.
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_ERROR);  // no cursor is open
  EXPECT_EQ(FirstError(stmt_).substr(0, 5), "24000");
  SQLFreeStmt(stmt_, SQL_UNBIND);
}

// An application of wide calls. The test runs in the "C" locale, where the
// Driver Manager could not convert non-ASCII text itself: statement texts,
// parameters, column names, values and messages reach the application as
// the UTF-16 the driver made, with lengths in units or bytes as ODBC says.
class WideTest : public ExecuteTest {
 protected:
  // Wide calls here rely on ODBC 3 attributes and diagnostics.
  bool Odbc3() const override { return true; }
  // Copies units up to the terminator; the buffer must contain one.
  static std::u16string Wide(const SQLWCHAR* text) {
    std::u16string out;
    while (*text != 0) out += static_cast<char16_t>(*text++);
    return out;
  }
  // Copies the text into held_ with a terminator. Moving an inner vector when held_ grows keeps
  // its buffer, so the returned pointer stays valid for the test even when bound as a deferred
  // parameter.
  SQLWCHAR* W(const std::u16string& text) {
    held_.emplace_back(text.begin(), text.end());
    held_.back().push_back(0);
    return held_.back().data();
  }
  // Owns every buffer W hands out until the fixture is destroyed.
  std::vector<std::vector<SQLWCHAR>> held_;
};

TEST_F(WideTest, NonAsciiTextRoundTripsThroughWideCalls) {
  // Identifiers themselves are non-ASCII here, so they must pass through the wide call intact.
  ASSERT_EQ(SQLExecDirectW(stmt_,
                           W(u"CREATE TABLE town (id INTEGER, Straße VARCHAR(30), "
                             u"Größe NVARCHAR(30))"),
                           SQL_NTS),
            SQL_SUCCESS)
      << FirstError(stmt_);
  // The last value has a character outside the BMP, which UTF-16 stores as two units.
  ASSERT_EQ(SQLExecDirectW(stmt_, W(u"INSERT INTO town VALUES (1, 'Århus', 'Ærø 𝄞')"), SQL_NTS),
            SQL_SUCCESS)
      << FirstError(stmt_);
  // Parameters as SQL_C_WCHAR, one with a length in bytes.
  const std::u16string name = u"Köln", size = u"Groß €";
  // Six units of 2 bytes, so 12.
  SQLLEN size_length = static_cast<SQLLEN>(size.size() * 2);
  int32_t id = 2;
  ASSERT_EQ(SQLPrepareW(stmt_, W(u"INSERT INTO town VALUES (?, ?, ?)"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(
      SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
      SQL_SUCCESS);
  // No length pointer: the text is read up to the terminator W appended.
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 30, 0, W(name),
                             0, nullptr),
            SQL_SUCCESS);
  // Its byte length is passed explicitly, unlike the name.
  ASSERT_EQ(SQLBindParameter(stmt_, 3, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 30, 0, W(size),
                             0, &size_length),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << FirstError(stmt_);
  // Clears the bindings, whose buffers belong to held_, before the next statement.
  SQLFreeStmt(stmt_, SQL_RESET_PARAMS);

  // No stored value equals 'Ä', so both rows come back in id order.
  ASSERT_EQ(
      SQLExecDirectW(stmt_, W(u"SELECT Straße, Größe FROM town WHERE Straße <> 'Ä' ORDER BY id"),
                     SQL_NTS),
      SQL_SUCCESS)
      << FirstError(stmt_);
  SQLWCHAR column[16];
  SQLSMALLINT column_length = 0, type = 0;
  // SQLDescribeColW counts its buffer and length in characters: 16 units, name length 6.
  ASSERT_EQ(SQLDescribeColW(stmt_, 1, column, 16, &column_length, &type, nullptr, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(Wide(column), u"Straße");
  EXPECT_EQ(column_length, 6);
  EXPECT_EQ(type, SQL_VARCHAR);
  // A buffer of 4 characters holds 3 plus the terminator; the length still reports 5, with info.
  ASSERT_EQ(SQLDescribeColW(stmt_, 2, column, 4, &column_length, &type, nullptr, nullptr, nullptr),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Wide(column), u"Grö");
  EXPECT_EQ(column_length, 5);
  EXPECT_EQ(type, SQL_WVARCHAR);
  SQLWCHAR label[16];
  SQLSMALLINT label_bytes = 0;
  // SQLColAttributeW counts in bytes: sizeof label is 32, and 5 units report 10.
  ASSERT_EQ(SQLColAttributeW(stmt_, 2, SQL_DESC_NAME, label, sizeof label, &label_bytes, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(Wide(label), u"Größe");
  EXPECT_EQ(label_bytes, 10);
  // Bound and read with SQLGetData: UTF-16 with lengths in bytes.
  SQLWCHAR bound[32];
  SQLLEN bound_length = 0;
  // The buffer length is in bytes: sizeof bound is 64.
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_WCHAR, bound, sizeof bound, &bound_length), SQL_SUCCESS);
  std::vector<std::u16string> got;
  SQLRETURN rc;
  while ((rc = SQLFetch(stmt_)) == SQL_SUCCESS) {
    // Byte length is units times 2.
    EXPECT_EQ(bound_length, static_cast<SQLLEN>(Wide(bound).size() * 2));
    got.push_back(Wide(bound));
    SQLWCHAR read[32];
    SQLLEN read_length = 0;
    // Column 2 comes after the last bound column, which is where SQLGetData is allowed without
    // extensions.
    ASSERT_EQ(SQLGetData(stmt_, 2, SQL_C_WCHAR, read, sizeof read, &read_length), SQL_SUCCESS)
        << FirstError(stmt_);
    // The surrogate pair counts as two units, so "Ærø 𝄞" reports 12 bytes.
    EXPECT_EQ(read_length, static_cast<SQLLEN>(Wide(read).size() * 2));
    got.push_back(Wide(read));
  }
  EXPECT_EQ(rc, SQL_NO_DATA);
  // Column 1 and column 2 of each row alternate: row 1, then row 2.
  EXPECT_EQ(got, (std::vector<std::u16string>{u"Århus", u"Ærø 𝄞", u"Köln", u"Groß €"}));
  SQLFreeStmt(stmt_, SQL_CLOSE);
  SQLFreeStmt(stmt_, SQL_UNBIND);

  // The engine's message names the unknown column as the application wrote it.
  ASSERT_EQ(SQLExecDirectW(stmt_, W(u"SELECT Höhe FROM town"), SQL_NTS), SQL_ERROR);
  SQLWCHAR state[6], message[256];
  SQLINTEGER native = 0;
  SQLSMALLINT message_length = 0;
  // Record 1; the message buffer length of 256 is in characters.
  ASSERT_EQ(
      SQLGetDiagRecW(SQL_HANDLE_STMT, stmt_, 1, state, &native, message, 256, &message_length),
      SQL_SUCCESS);
  // The ODBC 3 form of the column-not-found code an ODBC 2 application gets as S0022.
  EXPECT_EQ(Wide(state), u"42S22");
  const std::u16string text = Wide(message);
  EXPECT_NE(text.find(u"Höhe"), std::u16string::npos) << text.size();
  // The message length is in characters, i.e. UTF-16 units.
  EXPECT_EQ(message_length, static_cast<SQLSMALLINT>(text.size()));
}

TEST_F(ExecuteTest, AFailingStatementInATransactionIsUndoneAlone) {
  Run("CREATE TABLE f (a INTEGER, s SMALLINT)");
  Run("CREATE UNIQUE INDEX fa ON f (a)");
  Run("INSERT INTO f VALUES (1, 1)");
  Run("INSERT INTO f VALUES (12, 12)");
  // The four rows above were committed under autocommit; what follows is one open transaction.
  ASSERT_EQ(SQLSetConnectOption(dbc_, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
  Run("INSERT INTO f VALUES (2, 2)");
  // Uncommitted rows 2 and 3 must survive the failures below.
  Run("INSERT INTO f VALUES (3, 3)");
  // Each changes rows before the one it fails on.
  EXPECT_EQ(SQLExecDirect(stmt_, Text("UPDATE f SET a = 5"), SQL_NTS), SQL_ERROR);
  // Setting every a to 5 succeeds for the first row changed and collides on the next.
  EXPECT_EQ(FirstError(stmt_).substr(0, 5), "23000");
  // Doubling into SMALLINT: s * 20000 gives 20000 for s = 1, but 40000 for s = 2 does not fit, so
  // the statement fails with some rows already inserted.
  EXPECT_EQ(SQLExecDirect(stmt_, Text("INSERT INTO f SELECT a + 10, s * 20000 FROM f"), SQL_NTS),
            SQL_ERROR);
  EXPECT_EQ(FirstError(stmt_).substr(0, 5), "22005");
  // Both failed statements are undone, while the transaction's own rows 2 and 3 remain.
  EXPECT_EQ(Rows("SELECT a, s FROM f ORDER BY a"), (Lines{"1|1", "2|2", "3|3", "12|12"}));
  // Commits 2 and 3; the failed statements leave nothing behind to commit.
  ASSERT_EQ(SQLTransact(SQL_NULL_HENV, dbc_, SQL_COMMIT), SQL_SUCCESS);
  ASSERT_EQ(SQLSetConnectOption(dbc_, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON), SQL_SUCCESS);
  // The second connection sees exactly the committed rows.
  EXPECT_EQ(RowsOfOtherConnection("SELECT a, s FROM f ORDER BY a"),
            (Lines{"1|1", "2|2", "3|3", "12|12"}));
}

}  // namespace

int main(int argc, char** argv) {
  // mkdtemp overwrites the Xs in place, so the template must be a writable array.
  char pattern[] = "/tmp/vellum-odbc-exec-XXXXXX";
  // 2 keeps a setup failure apart from the 1 of failed tests.
  if (mkdtemp(pattern) == nullptr) return 2;
  g_dir = pattern;
  // One driver section whose name is the DRIVER of Connect's string. The path comes from the
  // build, and the temporary stream is flushed and closed at the end of the statement.
  std::ofstream(File("odbcinst.ini"))
      << "[Vellum]\nDescription=Vellum ODBC driver\nDriver=" << VEL_DRIVER_PATH << "\n";
  // An empty odbc.ini: no data sources, since Connect names the driver directly.
  std::ofstream(File("odbc.ini")) << "";
  // unixODBC reads these once per process: before the first ODBC call.
  setenv("ODBCSYSINI", g_dir.c_str(), 1);
  // The user data-source file points into the temporary directory as well, so no file outside it
  // is read.
  setenv("ODBCINI", File("odbc.ini").c_str(), 1);
  // A bare file name, taken inside the ODBCSYSINI directory.
  setenv("ODBCINSTINI", "odbcinst.ini", 1);
  ::testing::InitGoogleTest(&argc, argv);
  // 0 when every test passed, 1 otherwise.
  const int rc = RUN_ALL_TESTS();
  // The error_code overload keeps a cleanup failure from throwing; it does not change the returned
  // result.
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
  return rc;
}
