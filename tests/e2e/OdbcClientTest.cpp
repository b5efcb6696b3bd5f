// A client program that reaches the driver through the unixODBC Driver
// Manager, with a private configuration: odbcinst.ini names the driver by
// its absolute path and odbc.ini holds the test's data sources. A second
// group of tests loads the driver itself to check what the Driver Manager
// never lets through (null, foreign and freed handles).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Empty until main fills it with the directory mkdtemp made; every configuration file and database
// path in the tests is built from it, so nothing may call File before main sets it.
std::string g_dir;  // the private configuration and the databases

// The same joined path goes both into odbc.ini and into the Exists checks, so what the driver is
// told and what the tests look for agree.
std::string File(const std::string& name) { return g_dir + "/" + name; }

// Reports only whether stat succeeds on the path, so a directory of that name also counts; the
// tests use it to see whether a connection created its database file.
bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Writes the two ini files before main points unixODBC at them. odbcinst.ini defines the driver
// section "Vellum" by VEL_DRIVER_PATH. odbc.ini defines four data sources: good (with Path),
// nopath (no Path), nocreate (Path to a missing file with Create=0), and synced (Sync=1). Each
// ofstream is a temporary that is flushed and closed at the end of its statement, so both files
// are complete before any ODBC call.
void WriteConfig() {
  std::ofstream(File("odbcinst.ini"))
      << "[Vellum]\nDescription=Vellum ODBC driver\nDriver=" << VEL_DRIVER_PATH << "\n";
  std::ofstream(File("odbc.ini")) << "[good]\nDriver=Vellum\nPath=" << File("good.vdb") << "\n"
                                  << "[nopath]\nDriver=Vellum\nDescription=no path\n"
                                  << "[nocreate]\nDriver=Vellum\nPath=" << File("absent.vdb")
                                  << "\nCreate=0\n"
                                  << "[synced]\nDriver=Vellum\nPath=" << File("synced.vdb")
                                  << "\nSync=1\n";
}

// The records SQLError hands out, "STATE|native|message", until
// SQL_NO_DATA_FOUND.
using TErrorFunc = SQLRETURN (*)(SQLHENV, SQLHDBC, SQLHSTMT, SQLCHAR*, SQLINTEGER*, SQLCHAR*,
                                 SQLSMALLINT, SQLSMALLINT*);

// Drains the records for one handle. SQLError hands out the next record and drops it, so the loop
// runs until SQL_NO_DATA_FOUND. Any other return, such as SQL_SUCCESS_WITH_INFO for a message
// longer than the buffer, is recorded as "rc N" and ends the list. After ten records "endless" is
// appended so a source that never runs dry cannot hang the test. The default goes through the
// Driver Manager; DirectDriverTest passes the driver's own export.
std::vector<std::string> Errors(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt,
                                TErrorFunc error = &SQLError) {
  std::vector<std::string> out;
  for (int i = 0; i < 10; ++i) {
    // Prefilled so that if the call does not write the state, the result is still a terminated
    // five-character string.
    SQLCHAR state[6] = "?????";
    SQLINTEGER native = -1;
    // Left unset; it is read only after SQL_SUCCESS, when the callee has written it.
    SQLCHAR text[512];
    SQLSMALLINT length = -1;
    SQLRETURN rc = error(env, dbc, stmt, state, &native, text, sizeof text, &length);
    if (rc == SQL_NO_DATA_FOUND) return out;
    if (rc != SQL_SUCCESS) {
      out.push_back("rc " + std::to_string(rc));
      return out;
    }
    // The reported length must equal the text up to its terminator, so the terminator is not
    // counted.
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::string(reinterpret_cast<char*>(text)).size()));
    // Joins state, native code and text with '|'. Since the state is five characters,
    // ExpectOneError can compare the first five characters of the string with a SQLSTATE.
    out.push_back(std::string(reinterpret_cast<char*>(state)) + "|" + std::to_string(native) + "|" +
                  reinterpret_cast<char*>(text));
  }
  out.push_back("endless");
  return out;
}

// "STATE|native|text" holds `state` and `part`, and it is the only record.
void ExpectOneError(const std::vector<std::string>& errors, const std::string& state,
                    const std::string& part) {
  // ASSERT in a void helper ends only the helper, not the calling test. The streamed first record
  // shows what arrived when the count is wrong.
  ASSERT_EQ(errors.size(), 1u) << (errors.empty() ? "" : errors[0]);
  EXPECT_EQ(errors[0].substr(0, 5), state) << errors[0];
  EXPECT_NE(errors[0].find(part), std::string::npos) << errors[0];
}

// ODBC takes non-const SQLCHAR*, hence the cast. The pointer is valid only while `s` lives
// unchanged, so callers pass named strings or temporaries that outlive the call.
SQLCHAR* Text(const std::string& s) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str()));
}

// An ODBC 2 environment and connection through the Driver Manager.
class Odbc2Test : public ::testing::Test {
 protected:
  // Allocation goes through the ODBC 2 entry points, so the Driver Manager treats the application
  // as ODBC 2 and reports ODBC 2 states such as S1C00.
  void SetUp() override {
    ASSERT_EQ(SQLAllocEnv(&env_), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocConnect(env_, &dbc_), SQL_SUCCESS);
  }
  void TearDown() override {
    // Its result is ignored because tests end either connected or already disconnected. The handle
    // must be disconnected before SQLFreeConnect can succeed.
    SQLDisconnect(dbc_);
    EXPECT_EQ(SQLFreeConnect(dbc_), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeEnv(env_), SQL_SUCCESS);
  }

  // User name is null and the password defaults to an empty string; both the name and the password
  // are passed with SQL_NTS.
  SQLRETURN Connect(const std::string& dsn, const std::string& password = "") {
    return SQLConnect(dbc_, Text(dsn), SQL_NTS, nullptr, 0, Text(password), SQL_NTS);
  }
  // in_length lets a test make the driver read less than the whole string. out_size lets a test
  // force truncation of the completed string.
  SQLRETURN DriverConnect(const std::string& text, SQLUSMALLINT completion,
                          SQLSMALLINT in_length = SQL_NTS, SQLSMALLINT out_size = 512) {
    out_.assign(512, '\0');
    // -1 is never a valid length, so a call that does not write the length leaves it visible.
    out_length_ = -1;
    // The Driver Manager wants a window for the modes that may prompt.
    SQLHWND window = completion == SQL_DRIVER_NOPROMPT ? nullptr : reinterpret_cast<SQLHWND>(1);
    SQLRETURN rc = SQLDriverConnect(dbc_, window, Text(text), in_length, Text(out_), out_size,
                                    &out_length_, completion);
    // Shrinks out_ to the text before the first NUL, so it can be compared with expected strings
    // directly.
    out_.resize(std::string(out_.c_str()).size());
    return rc;
  }
  std::vector<std::string> DbcErrors() { return Errors(SQL_NULL_HENV, dbc_, SQL_NULL_HSTMT); }

  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  // The completed connection string as returned, possibly cut to out_size - 1 characters.
  std::string out_;
  // The full length the driver reports, which can exceed out_.size() after truncation.
  SQLSMALLINT out_length_ = 0;
};

TEST_F(Odbc2Test, LifecycleOfStatementsAndConnections) {
  ASSERT_EQ(Connect("good"), SQL_SUCCESS);
  // The driver creates the database at the DSN's Path the first time it is opened.
  EXPECT_TRUE(Exists(File("good.vdb")));  // created on first open
  SQLHSTMT s1 = SQL_NULL_HSTMT, s2 = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocStmt(dbc_, &s1), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocStmt(dbc_, &s2), SQL_SUCCESS);
  EXPECT_NE(s1, s2);
  // None of these options frees s2. It is left for SQLDisconnect to free.
  for (SQLUSMALLINT option : {SQL_CLOSE, SQL_UNBIND, SQL_RESET_PARAMS}) {
    EXPECT_EQ(SQLFreeStmt(s2, option), SQL_SUCCESS) << option;
  }
  // Only SQL_DROP frees the handle, so s1 is gone before the disconnect.
  EXPECT_EQ(SQLFreeStmt(s1, SQL_DROP), SQL_SUCCESS);
  // Disconnecting frees the statements that are left.
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
  // And the connection connects again.
  ASSERT_EQ(Connect("good"), SQL_SUCCESS);
  // Leaves the connection closed, so TearDown's unconditional SQLDisconnect has nothing to do.
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
}

TEST_F(Odbc2Test, ConnectByDataSourceReadsItsKeys) {
  EXPECT_EQ(Connect("nopath"), SQL_ERROR);
  // The message names the data source and carries the [Vellum][velodbc] prefix that the driver
  // puts on its records.
  ExpectOneError(DbcErrors(), "08001", "[Vellum][velodbc] Data source 'nopath' has no Path");

  EXPECT_EQ(Connect("nocreate"), SQL_ERROR);
  // Create=0 stops the driver from making the file, so the connection fails and absent.vdb never
  // appears.
  ExpectOneError(DbcErrors(), "08001", "does not exist");
  EXPECT_FALSE(Exists(File("absent.vdb")));

  // The password is accepted without affecting the outcome; Sync=1 does not stop the connection.
  ASSERT_EQ(Connect("synced", "password never shown"), SQL_SUCCESS);
  EXPECT_TRUE(Exists(File("synced.vdb")));
  // SQL_MAX_OPTION_STRING_LENGTH is the buffer size ODBC 2 requires for string-valued connection
  // options.
  SQLCHAR qualifier[SQL_MAX_OPTION_STRING_LENGTH] = {};
  ASSERT_EQ(SQLGetConnectOption(dbc_, SQL_CURRENT_QUALIFIER, qualifier), SQL_SUCCESS);
  // The current qualifier is the database path taken from the DSN's Path.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(qualifier)), File("synced.vdb"));
}

// The expected outputs show the driver's rules. Keywords come back upper-cased. PWD and uid are
// dropped. A DSN's Path becomes DATABASE. A DATABASE in the string wins over the DSN's Path. A
// braced value keeps its semicolon and its braces. Other keywords such as sync are kept as given.
// Each pair gets a trailing ';'.
TEST_F(Odbc2Test, DriverConnectWithStrings) {
  const std::string driver = std::string("DRIVER=") + VEL_DRIVER_PATH + ";";
  struct Case {
    std::string in;
    SQLUSMALLINT completion;
    std::string out;
    std::string file;
  } cases[] = {
      {driver + "DATABASE=" + File("s1.vdb") + ";PWD=hidden", SQL_DRIVER_NOPROMPT,
       driver + "DATABASE=" + File("s1.vdb") + ";", "s1.vdb"},
      {"dsn=good;uid=nobody", SQL_DRIVER_NOPROMPT, "DSN=good;DATABASE=" + File("good.vdb") + ";",
       "good.vdb"},
      {"DSN=good;Database=" + File("s2.vdb"), SQL_DRIVER_COMPLETE,
       "DSN=good;DATABASE=" + File("s2.vdb") + ";", "s2.vdb"},
      {driver + "database={" + File("semi;colon.vdb") + "};sync=1", SQL_DRIVER_PROMPT,
       driver + "DATABASE={" + File("semi;colon.vdb") + "};sync=1;", "semi;colon.vdb"},
  };
  for (const Case& c : cases) {
    // gtest evaluates the streamed message only on failure, so DbcErrors runs only when the
    // connection fails.
    ASSERT_EQ(DriverConnect(c.in, c.completion), SQL_SUCCESS) << c.in << " " << DbcErrors()[0];
    EXPECT_EQ(out_, c.out);
    // No case overflows the 512-byte buffer, so the reported length equals the whole expected
    // string.
    EXPECT_EQ(out_length_, static_cast<SQLSMALLINT>(c.out.size()));
    EXPECT_TRUE(Exists(File(c.file))) << c.file;
    // Each case reuses dbc_, so it must be closed before the next connect.
    EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
  }
}

TEST_F(Odbc2Test, DriverConnectHonoursLengthsAndCutsTheOutput) {
  const std::string driver = std::string("DRIVER=") + VEL_DRIVER_PATH + ";";
  // The XYZ tail lies beyond the length passed on the next line. If the driver read past that
  // length, it would open len.vdbXYZ.
  const std::string in = driver + "DATABASE=" + File("len.vdb") + "XYZ";
  ASSERT_EQ(DriverConnect(in, SQL_DRIVER_NOPROMPT, static_cast<SQLSMALLINT>(in.size() - 3)),
            SQL_SUCCESS);
  EXPECT_TRUE(Exists(File("len.vdb")));
  EXPECT_FALSE(Exists(File("len.vdbXYZ")));
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);

  const std::string full = driver + "DATABASE=" + File("cut.vdb") + ";";
  // With out_size 10 the driver writes 9 characters and a NUL. It reports SQL_SUCCESS_WITH_INFO,
  // and out_length_ holds the full length, not 9.
  ASSERT_EQ(DriverConnect(full, SQL_DRIVER_NOPROMPT, SQL_NTS, 10), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(out_, full.substr(0, 9));
  EXPECT_EQ(out_length_, static_cast<SQLSMALLINT>(full.size()));
  ExpectOneError(DbcErrors(), "01004", "truncated");
}

TEST_F(Odbc2Test, PromptWithoutADesktopFailsWhenTheDatabaseIsMissing) {
  const std::string driver = std::string("DRIVER=") + VEL_DRIVER_PATH + ";";
  // main unsets DISPLAY and WAYLAND_DISPLAY, so no mode can prompt. Each mode therefore fails the
  // same way when DATABASE is missing.
  for (SQLUSMALLINT completion : {SQL_DRIVER_NOPROMPT, SQL_DRIVER_COMPLETE, SQL_DRIVER_PROMPT,
                                  SQL_DRIVER_COMPLETE_REQUIRED}) {
    EXPECT_EQ(DriverConnect(driver + "PWD=abc", completion), SQL_ERROR) << completion;
    ExpectOneError(DbcErrors(), "08001", "No database given");
  }
  // Completion 0 is SQL_DRIVER_NOPROMPT, so no window is passed. Create=0 keeps c0.vdb from being
  // made.
  EXPECT_EQ(DriverConnect(driver + "DATABASE=" + File("c0.vdb") + ";Create=0", 0), SQL_ERROR);
  ExpectOneError(DbcErrors(), "08001", "does not exist");
}

TEST_F(Odbc2Test, ConnectionOptionsAndTransactions) {
  ASSERT_EQ(SQLSetConnectOption(dbc_, SQL_LOGIN_TIMEOUT, 7), SQL_SUCCESS);
  ASSERT_EQ(Connect("good"), SQL_SUCCESS);
  auto get = [&](SQLUSMALLINT option) {
    // A sentinel, so an option that is not written shows up as a mismatch. Options are read here
    // as 32-bit SQLUINTEGER.
    SQLUINTEGER value = 0xdeadbeef;
    EXPECT_EQ(SQLGetConnectOption(dbc_, option, &value), SQL_SUCCESS) << option;
    return value;
  };
  EXPECT_EQ(get(SQL_LOGIN_TIMEOUT), 7u);
  EXPECT_EQ(get(SQL_AUTOCOMMIT), SQL_AUTOCOMMIT_ON);
  EXPECT_EQ(get(SQL_TXN_ISOLATION), static_cast<SQLUINTEGER>(SQL_TXN_READ_UNCOMMITTED));
  EXPECT_EQ(get(SQL_ACCESS_MODE), SQL_MODE_READ_WRITE);

  ASSERT_EQ(SQLSetConnectOption(dbc_, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
  EXPECT_EQ(get(SQL_AUTOCOMMIT), SQL_AUTOCOMMIT_OFF);
  // A commit on the connection and a rollback on the whole environment both succeed while
  // autocommit is off.
  EXPECT_EQ(SQLTransact(SQL_NULL_HENV, dbc_, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(SQLTransact(env_, SQL_NULL_HDBC, SQL_ROLLBACK), SQL_SUCCESS);
  // Autocommit goes back on before the failing calls, so those calls run in the default mode.
  ASSERT_EQ(SQLSetConnectOption(dbc_, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON), SQL_SUCCESS);

  // Only read uncommitted is supported; anything else is refused with S1C00, and the message names
  // the supported level.
  EXPECT_EQ(SQLSetConnectOption(dbc_, SQL_TXN_ISOLATION, SQL_TXN_SERIALIZABLE), SQL_ERROR);
  ExpectOneError(DbcErrors(), "S1C00", "read uncommitted");
  EXPECT_EQ(SQLSetConnectOption(dbc_, SQL_PACKET_SIZE, 4096), SQL_ERROR);
  ExpectOneError(DbcErrors(), "S1C00", "packets");
  const std::string other = File("other.vdb");
  // The qualifier is the open database path; it cannot be set on an open connection.
  EXPECT_EQ(
      SQLSetConnectOption(dbc_, SQL_CURRENT_QUALIFIER, reinterpret_cast<SQLULEN>(other.c_str())),
      SQL_ERROR);
  ExpectOneError(DbcErrors(), "S1C00", "cannot be changed");
}

// What a statement can do before the query component runs statements:
// options, bindings kept for later, cursor names, the native text. Fetching
// through the Driver Manager waits for statements that produce results.
TEST_F(Odbc2Test, StatementOptionsBindingsAndCursorNames) {
  ASSERT_EQ(Connect("good"), SQL_SUCCESS);
  ASSERT_EQ(SQLSetConnectOption(dbc_, SQL_ROWSET_SIZE, 5), SQL_SUCCESS);
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocStmt(dbc_, &stmt), SQL_SUCCESS);
  auto errors = [&] { return Errors(SQL_NULL_HENV, SQL_NULL_HDBC, stmt); };
  // Options are written at full width (SQLULEN).
  auto get = [&](SQLUSMALLINT option) {
    // All bits set, so on a platform where SQLULEN is wider than 32 bits, a narrower write would
    // leave the high bits set and fail the compare.
    SQLULEN value = ~SQLULEN{0};
    EXPECT_EQ(SQLGetStmtOption(stmt, option, &value), SQL_SUCCESS) << option;
    return value;
  };
  EXPECT_EQ(get(SQL_ROWSET_SIZE), 5u);  // the connection's default
  EXPECT_EQ(SQLSetStmtOption(stmt, SQL_ROWSET_SIZE, 20), SQL_SUCCESS);
  EXPECT_EQ(get(SQL_ROWSET_SIZE), 20u);
  EXPECT_EQ(SQLSetStmtOption(stmt, SQL_ROWSET_SIZE, 0), SQL_ERROR);
  ExpectOneError(errors(), "S1009", "");  // refused by the Driver Manager or the driver
  // For SQL_BIND_TYPE, a value above zero is the size of one row's structure in row-wise binding,
  // here 40 bytes.
  EXPECT_EQ(SQLSetStmtOption(stmt, SQL_BIND_TYPE, 40), SQL_SUCCESS);
  EXPECT_EQ(get(SQL_BIND_TYPE), 40u);
  // A dynamic cursor is replaced by a static one with 01S02, and the statement then reports the
  // cursor type it really has.
  EXPECT_EQ(SQLSetStmtOption(stmt, SQL_CURSOR_TYPE, SQL_CURSOR_DYNAMIC), SQL_SUCCESS_WITH_INFO);
  ExpectOneError(errors(), "01S02", "Option value changed");
  EXPECT_EQ(get(SQL_CURSOR_TYPE), SQL_CURSOR_STATIC);
  EXPECT_EQ(SQLSetStmtOption(stmt, SQL_USE_BOOKMARKS, SQL_UB_ON), SQL_ERROR);
  ExpectOneError(errors(), "S1C00", "Bookmarks");

  // Bindings keep addresses; nothing is read until a statement runs, so a
  // buffer that is not there yet does no harm.
  SQLLEN indicator = 0;
  // The data address is fake. The call succeeds because the driver only stores it.
  EXPECT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                             reinterpret_cast<SQLPOINTER>(16), 0, &indicator),
            SQL_SUCCESS);
  // Only input parameters are accepted; an output parameter is refused with S1C00.
  EXPECT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, nullptr, 0,
                             nullptr),
            SQL_ERROR);
  ExpectOneError(errors(), "S1C00", "Output parameters");
  char name[16];
  EXPECT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, name, sizeof name, &indicator), SQL_SUCCESS);
  // A negative buffer length is refused with S1090 even though the column and buffer are fine.
  EXPECT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, name, -1, &indicator), SQL_ERROR);
  ExpectOneError(errors(), "S1090", "length");
  // Column 0 is the bookmark column, which is unavailable because bookmarks cannot be turned on.
  EXPECT_EQ(SQLBindCol(stmt, 0, SQL_C_CHAR, name, sizeof name, &indicator), SQL_ERROR);
  ExpectOneError(errors(), "S1002", "bookmarks");
  for (SQLUSMALLINT option : {SQL_UNBIND, SQL_RESET_PARAMS, SQL_CLOSE}) {
    EXPECT_EQ(SQLFreeStmt(stmt, option), SQL_SUCCESS) << option;
  }
  // With nothing running, a cancel is a no-op that succeeds.
  EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);

  // Cursor names: made up, or given and checked.
  SQLCHAR cursor[32];
  SQLSMALLINT length = 0;
  // Before any name is set, the driver makes one up starting with SQL_CUR.
  ASSERT_EQ(SQLGetCursorName(stmt, cursor, sizeof cursor, &length), SQL_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(cursor)).substr(0, 7), "SQL_CUR");
  EXPECT_EQ(SQLSetCursorName(stmt, Text("orders"), SQL_NTS), SQL_SUCCESS);
  // A 4-byte buffer takes "ord" and a NUL; the call reports SQL_SUCCESS_WITH_INFO, and length
  // holds 6, the full length of "orders".
  ASSERT_EQ(SQLGetCursorName(stmt, cursor, 4, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(reinterpret_cast<char*>(cursor), "ord");
  EXPECT_EQ(length, 6);
  SQLHSTMT other = SQL_NULL_HSTMT;
  // `other` is never dropped here; the disconnect in TearDown frees it.
  ASSERT_EQ(SQLAllocStmt(dbc_, &other), SQL_SUCCESS);
  // Cursor names are unique per connection, so a second statement cannot take "orders".
  EXPECT_EQ(SQLSetCursorName(other, Text("orders"), SQL_NTS), SQL_ERROR);
  ExpectOneError(Errors(SQL_NULL_HENV, SQL_NULL_HDBC, other), "3C000", "Duplicate");

  // The native text is the text.
  const std::string text = "SELECT 'a?' FROM t WHERE x = ?";
  SQLCHAR native[64];
  SQLINTEGER native_length = 0;
  ASSERT_EQ(SQLNativeSql(dbc_, Text(text), SQL_NTS, native, sizeof native, &native_length),
            SQL_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(native)), text);
  EXPECT_EQ(native_length, static_cast<SQLINTEGER>(text.size()));
  // Length 6 means only "SELECT" is read. A 4-byte buffer then holds "SEL", and the length reports
  // all 6 characters.
  ASSERT_EQ(SQLNativeSql(dbc_, Text(text), 6, native, 4, &native_length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(reinterpret_cast<char*>(native), "SEL");
  EXPECT_EQ(native_length, 6);
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
}

// Attributes are set through the ODBC 3 calls after the version is declared, then read back into a
// full-width SQLULEN prefilled with all bits.
TEST(Odbc3Test, StatementAttributesReachTheDriverAtFullWidth) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  ASSERT_EQ(
      SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
      SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  const std::string in = std::string("DRIVER=") + VEL_DRIVER_PATH + ";DATABASE=" + File("a3.vdb");
  // No output buffer is given. SQL_SUCCEEDED also accepts SQL_SUCCESS_WITH_INFO.
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLDriverConnect(dbc, nullptr, Text(in), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  // The row array size of SQLFetch reaches the driver.
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(7), 0),
            SQL_SUCCESS);
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(1000), 0),
            SQL_SUCCESS);
  SQLULEN value = ~SQLULEN{0};
  EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 1000u);
  EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// The fixture's handles go unused; each call below passes a null handle, which the Driver Manager
// refuses before the driver sees it.
TEST_F(Odbc2Test, DriverManagerRefusesNullHandles) {
  SQLHDBC dbc = SQL_NULL_HDBC;
  EXPECT_EQ(SQLAllocConnect(SQL_NULL_HENV, &dbc), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLFreeStmt(SQL_NULL_HSTMT, SQL_DROP), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLDisconnect(SQL_NULL_HDBC), SQL_INVALID_HANDLE);
  // The state buffer is only a target; the call returns SQL_INVALID_HANDLE without a record.
  SQLCHAR state[6];
  EXPECT_EQ(
      SQLError(SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT, state, nullptr, nullptr, 0, nullptr),
      SQL_INVALID_HANDLE);
}

TEST(Odbc3Test, AnOdbc3ApplicationConnectsThroughTheMapping) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  ASSERT_EQ(
      SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
      SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
  const std::string in = std::string("DRIVER=") + VEL_DRIVER_PATH + ";DATABASE=" + File("o3.vdb");
  const SQLRETURN rc =
      SQLDriverConnect(dbc, nullptr, Text(in), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  {
    SQLCHAR state[6] = {};
    SQLCHAR text[256] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    // The record is read before the assertion, so a failed connect prints its state and message;
    // the return value of this read is not checked.
    SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, text, sizeof text, &length);
    // The driver takes the application's ODBC version: no notice of a
    // version mismatch.
    ASSERT_EQ(rc, SQL_SUCCESS) << state << " " << text;
  }
  // A sentinel outside the autocommit values, so a call that writes nothing fails the compare.
  SQLUINTEGER autocommit = 99;
  ASSERT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(autocommit, SQL_AUTOCOMMIT_OFF);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_SUCCESS);
  // ODBC 3 states come from the Driver Manager's mapping of the driver's.
  EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_TXN_ISOLATION,
                              reinterpret_cast<SQLPOINTER>(SQL_TXN_SERIALIZABLE), 0),
            SQL_ERROR);
  // The driver reports S1C00 here, as in Odbc2Test; the Driver Manager hands an ODBC 3 application
  // HYC00 with the driver's message text.
  SQLCHAR state[6] = {};
  SQLCHAR text[256] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, text, sizeof text, &length),
            SQL_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(state)), "HYC00");
  EXPECT_NE(std::string(reinterpret_cast<char*>(text)).find("[Vellum][velodbc]"),
            std::string::npos);
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST(OdbcThreadsTest, ConnectionsOnSeveralThreadsAtOnce) {
  // Each thread runs 8 full open-and-close cycles and counts its failures in its own int, so
  // threads share no counter. The counters are summed only after every join.
  auto work = [](int thread, int* failures) {
    for (int i = 0; i < 8; ++i) {
      SQLHENV env = SQL_NULL_HENV;
      SQLHDBC dbc = SQL_NULL_HDBC;
      SQLHSTMT stmt = SQL_NULL_HSTMT;
      // Even rounds all use shared.vdb, and odd rounds use one file per thread. For example,
      // thread 2 uses t2.vdb at i = 3 and shared.vdb at i = 4.
      const std::string file =
          File(i % 2 == 0 ? "shared.vdb" : "t" + std::to_string(thread) + ".vdb");
      const std::string in = std::string("DRIVER=") + VEL_DRIVER_PATH + ";DATABASE=" + file;
      // The && chain stops at the first failing step. The handles from that round are then not
      // freed, and the round counts as one failure.
      bool ok = SQLAllocEnv(&env) == SQL_SUCCESS && SQLAllocConnect(env, &dbc) == SQL_SUCCESS &&
                SQLDriverConnect(dbc, nullptr, Text(in), SQL_NTS, nullptr, 0, nullptr,
                                 SQL_DRIVER_NOPROMPT) == SQL_SUCCESS &&
                SQLAllocStmt(dbc, &stmt) == SQL_SUCCESS &&
                SQLSetConnectOption(dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF) == SQL_SUCCESS &&
                SQLTransact(SQL_NULL_HENV, dbc, SQL_COMMIT) == SQL_SUCCESS &&
                SQLDisconnect(dbc) == SQL_SUCCESS && SQLFreeConnect(dbc) == SQL_SUCCESS &&
                SQLFreeEnv(env) == SQL_SUCCESS;
      if (!ok) ++*failures;
    }
  };
  int failures[3] = {0, 0, 0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) threads.emplace_back(work, t, &failures[t]);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures[0] + failures[1] + failures[2], 0);
}

// The driver's own exports, called without the Driver Manager.
class DirectDriverTest : public ::testing::Test {
 protected:
  // A missing export is a non-fatal failure, and the pointer comes back null.
  template <class F>
  F Get(const char* name) {
    void* f = dlsym(lib_, name);
    EXPECT_NE(f, nullptr) << name;
    return reinterpret_cast<F>(f);
  }
  void SetUp() override {
    // RTLD_NOW resolves every symbol at load, so a broken driver fails here. RTLD_LOCAL keeps the
    // driver's symbols unavailable to libraries loaded later, while dlsym on lib_ still finds its
    // exports.
    lib_ = dlopen(VEL_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
    alloc_env = Get<decltype(alloc_env)>("SQLAllocEnv");
    alloc_connect = Get<decltype(alloc_connect)>("SQLAllocConnect");
    alloc_stmt = Get<decltype(alloc_stmt)>("SQLAllocStmt");
    free_env = Get<decltype(free_env)>("SQLFreeEnv");
    free_connect = Get<decltype(free_connect)>("SQLFreeConnect");
    free_stmt = Get<decltype(free_stmt)>("SQLFreeStmt");
    connect = Get<decltype(connect)>("SQLConnect");
    disconnect = Get<decltype(disconnect)>("SQLDisconnect");
    // Typed as TErrorFunc so that Errors can read the driver's own records.
    error = Get<TErrorFunc>("SQLError");
    transact = Get<decltype(transact)>("SQLTransact");
    get_option = Get<decltype(get_option)>("SQLGetConnectOption");
  }
  void TearDown() override { dlclose(lib_); }

  void* lib_ = nullptr;
  SQLRETURN (*alloc_env)(SQLHENV*) = nullptr;
  SQLRETURN (*alloc_connect)(SQLHENV, SQLHDBC*) = nullptr;
  SQLRETURN (*alloc_stmt)(SQLHDBC, SQLHSTMT*) = nullptr;
  SQLRETURN (*free_env)(SQLHENV) = nullptr;
  SQLRETURN (*free_connect)(SQLHDBC) = nullptr;
  SQLRETURN (*free_stmt)(SQLHSTMT, SQLUSMALLINT) = nullptr;
  SQLRETURN(*connect)
  (SQLHDBC, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT) = nullptr;
  SQLRETURN (*disconnect)(SQLHDBC) = nullptr;
  TErrorFunc error = nullptr;
  SQLRETURN (*transact)(SQLHENV, SQLHDBC, SQLUSMALLINT) = nullptr;
  SQLRETURN (*get_option)(SQLHDBC, SQLUSMALLINT, SQLPOINTER) = nullptr;
};

TEST_F(DirectDriverTest, NullForeignAndFreedHandlesAreInvalid) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ASSERT_EQ(alloc_env(&env), SQL_SUCCESS);
  ASSERT_EQ(alloc_connect(env, &dbc), SQL_SUCCESS);
  // No Driver Manager is involved, so the driver itself must find "good" in the odbc.ini that main
  // set up.
  ASSERT_EQ(connect(dbc, Text("good"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS);
  ASSERT_EQ(alloc_stmt(dbc, &stmt), SQL_SUCCESS);
  // A zeroed block the driver never handed out, used as a foreign handle.
  int not_a_handle[16] = {};

  // Later steps use dbc and stmt again, so these refused calls must leave them untouched.
  EXPECT_EQ(alloc_connect(SQL_NULL_HENV, &dbc), SQL_INVALID_HANDLE);
  EXPECT_EQ(alloc_stmt(env, &stmt), SQL_INVALID_HANDLE);    // an environment
  EXPECT_EQ(free_stmt(dbc, SQL_DROP), SQL_INVALID_HANDLE);  // a connection
  EXPECT_EQ(disconnect(not_a_handle), SQL_INVALID_HANDLE);  // no record at all
  // A statement passed where an environment belongs: the driver checks the kind of handle, not
  // only that it is non-null.
  EXPECT_EQ(free_env(stmt), SQL_INVALID_HANDLE);
  EXPECT_EQ(transact(SQL_NULL_HENV, SQL_NULL_HDBC, SQL_COMMIT), SQL_INVALID_HANDLE);
  EXPECT_EQ(
      error(SQL_NULL_HENV, SQL_NULL_HDBC, not_a_handle, nullptr, nullptr, nullptr, 0, nullptr),
      SQL_INVALID_HANDLE);

  // Kept so the stale value can be passed again after the handle is freed.
  SQLHSTMT dropped = stmt;
  ASSERT_EQ(free_stmt(stmt, SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(free_stmt(dropped, SQL_DROP), SQL_INVALID_HANDLE);
  // Statements left at disconnect are freed with it.
  ASSERT_EQ(alloc_stmt(dbc, &stmt), SQL_SUCCESS);
  ASSERT_EQ(disconnect(dbc), SQL_SUCCESS);
  // The statement was freed by the disconnect, so its old value is now as invalid as any foreign
  // one.
  EXPECT_EQ(free_stmt(stmt, SQL_CLOSE), SQL_INVALID_HANDLE);
  // A statement needs an open connection; the handle is nulled.
  stmt = reinterpret_cast<SQLHSTMT>(not_a_handle);
  EXPECT_EQ(alloc_stmt(dbc, &stmt), SQL_ERROR);
  EXPECT_EQ(stmt, nullptr);
  // Read with the driver's own SQLError, since the Driver Manager holds no record of these calls.
  ExpectOneError(Errors(SQL_NULL_HENV, dbc, SQL_NULL_HSTMT, error), "08003", "not open");

  // An environment with connections stays.
  EXPECT_EQ(free_env(env), SQL_ERROR);
  // The environment survives the refused free; it is freed below once its connection is gone.
  ExpectOneError(Errors(env, SQL_NULL_HDBC, SQL_NULL_HSTMT, error), "S1010", "connections");
  SQLHDBC freed = dbc;
  ASSERT_EQ(free_connect(dbc), SQL_SUCCESS);
  EXPECT_EQ(disconnect(freed), SQL_INVALID_HANDLE);
  EXPECT_EQ(free_env(env), SQL_SUCCESS);
  // Freeing twice is caught: the second call sees a handle that no longer exists.
  EXPECT_EQ(free_env(env), SQL_INVALID_HANDLE);
}

TEST_F(DirectDriverTest, DiagnosticsOfStatementsConnectionsAndEnvironments) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ASSERT_EQ(alloc_env(&env), SQL_SUCCESS);
  ASSERT_EQ(alloc_connect(env, &dbc), SQL_SUCCESS);
  // -7 is neither a length of zero or more nor SQL_NTS, so the name is refused with S1090 before
  // it is read.
  EXPECT_EQ(connect(dbc, Text("good"), -7, nullptr, 0, nullptr, 0), SQL_ERROR);
  ExpectOneError(Errors(SQL_NULL_HENV, dbc, SQL_NULL_HSTMT, error), "S1090", "length");
  EXPECT_EQ(connect(dbc, nullptr, SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
  ExpectOneError(Errors(SQL_NULL_HENV, dbc, SQL_NULL_HSTMT, error), "S1009", "null pointer");

  // Length 4 covers exactly "good", and the password is accepted.
  ASSERT_EQ(connect(dbc, Text("good"), 4, nullptr, 0, Text("pw"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(connect(dbc, Text("good"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
  ExpectOneError(Errors(SQL_NULL_HENV, dbc, SQL_NULL_HSTMT, error), "08002", "already open");
  ASSERT_EQ(alloc_stmt(dbc, &stmt), SQL_SUCCESS);
  // SQLFreeStmt options run from SQL_CLOSE (0) to SQL_RESET_PARAMS (3), so 4 is out of range.
  EXPECT_EQ(free_stmt(stmt, 4), SQL_ERROR);
  ExpectOneError(Errors(SQL_NULL_HENV, SQL_NULL_HDBC, stmt, error), "S1092", "out of range");
  // Reading removes the record, so a second drain finds nothing.
  EXPECT_TRUE(Errors(SQL_NULL_HENV, SQL_NULL_HDBC, stmt, error).empty());  // read once
  // 9 is neither SQL_COMMIT nor SQL_ROLLBACK, so the driver refuses it with S1012.
  EXPECT_EQ(transact(SQL_NULL_HENV, dbc, 9), SQL_ERROR);
  ExpectOneError(Errors(SQL_NULL_HENV, dbc, SQL_NULL_HSTMT, error), "S1012", "transaction");
  EXPECT_EQ(get_option(dbc, 999, nullptr), SQL_ERROR);
  // The next call on the handle clears what was not read.
  EXPECT_EQ(get_option(dbc, SQL_AUTOCOMMIT, nullptr), SQL_SUCCESS);
  EXPECT_TRUE(Errors(SQL_NULL_HENV, dbc, SQL_NULL_HSTMT, error).empty());

  // A message cut to the buffer: SQL_SUCCESS_WITH_INFO with the full length.
  EXPECT_EQ(get_option(dbc, 999, nullptr), SQL_ERROR);
  SQLCHAR state[6];
  // Eight bytes hold "[Vellum" plus a NUL; length reports the whole message, which is longer than
  // 20.
  SQLCHAR text[8];
  SQLSMALLINT length = 0;
  EXPECT_EQ(error(SQL_NULL_HENV, dbc, SQL_NULL_HSTMT, state, nullptr, text, sizeof text, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), "[Vellum");
  EXPECT_GT(length, 20);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(state)), "S1092");

  // Teardown in order: disconnect, then the connection, then the environment, since each earlier
  // step is required before the next can succeed.
  ASSERT_EQ(disconnect(dbc), SQL_SUCCESS);
  ASSERT_EQ(free_connect(dbc), SQL_SUCCESS);
  ASSERT_EQ(free_env(env), SQL_SUCCESS);
}

}  // namespace

int main(int argc, char** argv) {
  // mkdtemp replaces the X's in place and creates the directory, so each run gets its own
  // configuration and databases.
  char pattern[] = "/tmp/vellum-odbc-XXXXXX";
  // Exits with 2 before any test runs if no directory can be made.
  if (mkdtemp(pattern) == nullptr) return 2;
  g_dir = pattern;
  // The files must exist before the variables below name them.
  WriteConfig();
  // unixODBC reads these once per process: before the first ODBC call.
  setenv("ODBCSYSINI", g_dir.c_str(), 1);
  setenv("ODBCINI", File("odbc.ini").c_str(), 1);
  // Given as a bare file name, so it is looked up in the ODBCSYSINI directory.
  setenv("ODBCINSTINI", "odbcinst.ini", 1);
  // Without a display, no completion mode can show a dialog.
  // PromptWithoutADesktopFailsWhenTheDatabaseIsMissing depends on this.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  ::testing::InitGoogleTest(&argc, argv);
  // The result is kept so the directory can be removed before main returns it.
  const int rc = RUN_ALL_TESTS();
  std::error_code ec;
  // The error_code overload does not throw, so a failed cleanup leaves the exit status unchanged.
  std::filesystem::remove_all(g_dir, ec);
  return rc;
}
