// One workload through the unixODBC Driver Manager against this driver and,
// in the same run, against the SQLite ODBC driver (a benchmark-only
// dependency): what an ODBC application sees per row.
//
// Phases (rows per second):
//   insert-text    K single-row INSERTs, each with its values as literals
//   insert-param   K single-row INSERTs through one prepared statement with
//                  bound parameters
//   update-key     K UPDATEs of one row by its key
//   fetch-bound    every row of an N-row table, four bound columns
//   fetch-getdata  the same, each value read with SQLGetData
//
// Drivers: vel (a returned statement's changes have reached the operating
// system), vel-sync (Sync=1: they are on disk), sqlite (its default sync)
// and sqlite-off (SyncPragma=OFF), both in WAL mode. Every statement runs
// in autocommit mode. The table prints the medians of the runs and the
// ratios vel/sqlite-off and vel-sync/sqlite (above 1: the engine is
// faster).
//
//   odbc_bench [--runs R] [--ops K] [--rows N] [--sqlite PATH] [--drivers LIST]
//
// Defaults: R 3, K 25000, N 1000000; PATH is Debian's SQLite ODBC driver;
// LIST (names separated by commas) all four drivers.

#include "bench/BenchChild.h"

#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char* const kPhases[] = {"insert-text", "insert-param", "update-key", "fetch-bound",
                               "fetch-getdata"};
constexpr size_t kPhaseCount = sizeof(kPhases) / sizeof(kPhases[0]);

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// ODBC calls take a non-const SQLCHAR*, so the const is cast away. The pointer is valid only while
// `s` lives unchanged. For `Text("...")` the temporary string lasts until the end of the full
// expression, which covers the call.
SQLCHAR* Text(const std::string& s) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str()));
}

// Both SQL_SUCCESS and SQL_SUCCESS_WITH_INFO pass. Any other return prints the first diagnostic
// record and exits with status 3, with no handle cleanup. `state` holds the five-character
// SQLSTATE plus its terminator.
void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* what) {
  if (SQL_SUCCEEDED(rc)) return;
  SQLCHAR state[6] = "", text[512] = "";
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &length);
  std::fprintf(stderr, "%s failed: %s %s\n", what, state, text);
  std::exit(3);
}

class TConnection {
 public:
  // Connects without prompting and allocates one statement handle, which the workload reuses for
  // every statement. Any failure ends the process.
  TConnection(SQLHENV env, const std::string& connect) {
    Check(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc_), SQL_HANDLE_ENV, env, "alloc dbc");
    SQLCHAR out[1024];
    SQLSMALLINT out_length = 0;
    Check(SQLDriverConnect(dbc_, nullptr, Text(connect), SQL_NTS, out, sizeof out, &out_length,
                           SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, dbc_, "connect");
    Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_HANDLE_DBC, dbc_, "alloc stmt");
  }
  // Frees in reverse order of acquisition: the statement, then the connection, then the connection
  // handle.
  ~TConnection() {
    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  }
  SQLHSTMT Stmt() const { return stmt_; }
  SQLHDBC Dbc() const { return dbc_; }
  // Closes the cursor after running, so the shared statement handle is ready for the next call.
  void Exec(const std::string& sql) {
    Check(SQLExecDirect(stmt_, Text(sql), SQL_NTS), SQL_HANDLE_STMT, stmt_, sql.c_str());
    SQLFreeStmt(stmt_, SQL_CLOSE);
  }
  // ODBC passes integer attribute values in the pointer argument itself, hence the cast through
  // intptr_t.
  void Autocommit(bool on) {
    Check(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                            reinterpret_cast<SQLPOINTER>(
                                static_cast<intptr_t>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                            0),
          SQL_HANDLE_DBC, dbc_, "autocommit");
  }
  // Commits only the work done since autocommit was turned off; RunWorkload pairs it with
  // Autocommit(false) and Autocommit(true).
  void Commit() {
    Check(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_HANDLE_DBC, dbc_, "commit");
  }

 private:
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

// Prepared INSERT of (k, name, grp, val) from bound variables.
struct TRowInsert {
  // These members are the bound parameter buffers. SQLExecute reads them at each call, so Set must
  // run before each execute.
  SQLINTEGER k = 0, grp = 0;
  char name[24] = "";
  double val = 0;
  // SQL_NTS makes the driver read `name` up to its terminating NUL.
  SQLLEN name_length = SQL_NTS;

  // Binds the four markers by position, with a column size of 20 for `name`. The addresses must
  // stay valid while bound, so the TRowInsert must outlive every SQLExecute on `s`.
  void Bind(SQLHSTMT s) {
    Check(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &k, 0, nullptr),
          SQL_HANDLE_STMT, s, "bind");
    Check(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, name, sizeof name,
                           &name_length),
          SQL_HANDLE_STMT, s, "bind");
    Check(SQLBindParameter(s, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &grp, 0, nullptr),
          SQL_HANDLE_STMT, s, "bind");
    Check(SQLBindParameter(s, 4, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &val, 0, nullptr),
          SQL_HANDLE_STMT, s, "bind");
  }
  // For key 1234: grp 234, val 617, and name "name 00000001234". That is 5 + 14 = 19 characters,
  // which fits the column size of 20 and the 24-byte buffer.
  void Set(int32_t key) {
    k = key;
    grp = key % 1000;
    val = key * 0.5;
    std::snprintf(name, sizeof name, "name %014d", key);
  }
};

// Fills out[0..4] with rows per second, in kPhases order. Text keys are 0..ops-1 and parameter
// keys are ops..2*ops-1, so the unique index bk never sees a duplicate.
void RunWorkload(SQLHENV env, const std::string& connect, int ops, int rows, double* out) {
  TConnection c(env, connect);
  c.Exec("CREATE TABLE b (k INTEGER, name VARCHAR(20), grp INTEGER, val FLOAT)");
  c.Exec("CREATE UNIQUE INDEX bk ON b (k)");
  SQLHSTMT s = c.Stmt();

  auto start = Clock::now();
  char sql[256];
  for (int i = 0; i < ops; ++i) {
    // Each statement text differs, so the driver must parse every one; this is what separates this
    // phase from insert-param.
    std::snprintf(sql, sizeof sql,
                  "INSERT INTO b (k, name, grp, val) VALUES (%d, 'name %014d', %d, %d.5)", i, i,
                  i % 1000, i);
    Check(SQLExecDirect(s, Text(sql), SQL_NTS), SQL_HANDLE_STMT, s, "insert");
  }
  out[0] = ops / Seconds(start);

  TRowInsert row;
  Check(SQLPrepare(s, Text("INSERT INTO b (k, name, grp, val) VALUES (?, ?, ?, ?)"), SQL_NTS),
        SQL_HANDLE_STMT, s, "prepare");
  row.Bind(s);
  start = Clock::now();
  for (int i = 0; i < ops; ++i) {
    // Continues after the text-phase keys so they don't collide.
    row.Set(ops + i);
    Check(SQLExecute(s), SQL_HANDLE_STMT, s, "execute");
  }
  out[1] = ops / Seconds(start);
  // Drops the parameter bindings before the UPDATE loop, whose statements have no markers.
  SQLFreeStmt(s, SQL_RESET_PARAMS);

  start = Clock::now();
  for (int i = 0; i < ops; ++i) {
    // The 64-bit product avoids int overflow. The modulus spans every key inserted so far. With
    // ops 25000 and i 10: 79190 % 50000 = 29190, a key from insert-param.
    std::snprintf(sql, sizeof sql, "UPDATE b SET val = %d WHERE k = %d", i,
                  static_cast<int>((i * 7919LL) % (2 * ops)));
    Check(SQLExecDirect(s, Text(sql), SQL_NTS), SQL_HANDLE_STMT, s, "update");
  }
  out[2] = ops / Seconds(start);

  // The fetch table, filled in one transaction (not timed).
  c.Exec("CREATE TABLE f (k INTEGER, name VARCHAR(20), grp INTEGER, val FLOAT)");
  // With autocommit off, the whole N-row fill commits once.
  c.Autocommit(false);
  Check(SQLPrepare(s, Text("INSERT INTO f (k, name, grp, val) VALUES (?, ?, ?, ?)"), SQL_NTS),
        SQL_HANDLE_STMT, s, "prepare");
  row.Bind(s);
  // Keys 0..rows-1 in a separate table, so the fetch phases don't depend on the earlier phases.
  for (int i = 0; i < rows; ++i) {
    row.Set(i);
    Check(SQLExecute(s), SQL_HANDLE_STMT, s, "fill");
  }
  c.Commit();
  // Restores autocommit before the timed phases, as every measured statement runs in that mode.
  c.Autocommit(true);
  SQLFreeStmt(s, SQL_RESET_PARAMS);

  SQLINTEGER k = 0, grp = 0;
  char name[24];
  double val = 0;
  SQLLEN ind[4];
  start = Clock::now();
  // The timed interval includes executing the SELECT as well as fetching.
  Check(SQLExecDirect(s, Text("SELECT k, name, grp, val FROM f"), SQL_NTS), SQL_HANDLE_STMT, s,
        "select");
  // Columns are bound after execution, and each SQLFetch then writes into these buffers.
  SQLBindCol(s, 1, SQL_C_SLONG, &k, 0, &ind[0]);
  SQLBindCol(s, 2, SQL_C_CHAR, name, sizeof name, &ind[1]);
  SQLBindCol(s, 3, SQL_C_SLONG, &grp, 0, &ind[2]);
  SQLBindCol(s, 4, SQL_C_DOUBLE, &val, 0, &ind[3]);
  int64_t fetched = 0, sum = 0;
  // The loop stops on any return other than SQL_SUCCESS, not only on SQL_NO_DATA. A row reported
  // with info therefore ends the count early.
  while (SQLFetch(s) == SQL_SUCCESS) {
    // Uses the fetched values so the reads have an effect; the total is consumed at the end of the
    // function.
    sum += k + grp + name[0];
    ++fetched;
  }
  out[3] = fetched / Seconds(start);
  // Closes the cursor, then removes the column bindings so the next pass reads values only through
  // SQLGetData.
  SQLFreeStmt(s, SQL_CLOSE);
  SQLFreeStmt(s, SQL_UNBIND);
  // Warns when the bound fetch saw fewer rows than the fill inserted.
  if (fetched != rows) std::fprintf(stderr, "fetched %lld of %d rows\n", (long long)fetched, rows);

  start = Clock::now();
  Check(SQLExecDirect(s, Text("SELECT k, name, grp, val FROM f"), SQL_NTS), SQL_HANDLE_STMT, s,
        "select");
  fetched = 0;
  while (SQLFetch(s) == SQL_SUCCESS) {
    SQLGetData(s, 1, SQL_C_SLONG, &k, 0, &ind[0]);
    SQLGetData(s, 2, SQL_C_CHAR, name, sizeof name, &ind[1]);
    SQLGetData(s, 3, SQL_C_SLONG, &grp, 0, &ind[2]);
    SQLGetData(s, 4, SQL_C_DOUBLE, &val, 0, &ind[3]);
    sum += k + grp + name[0];
    ++fetched;
  }
  out[4] = fetched / Seconds(start);
  SQLFreeStmt(s, SQL_CLOSE);
  // Tests the accumulated sum against an arbitrary constant, so every read value contributes to
  // observable output.
  if (sum == 42) std::printf(" ");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3, ops = 25000, rows = 1000000;
  std::string sqlite = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
  std::vector<std::string> only;
  // Arguments are read as flag/value pairs. An unknown flag silently consumes its value, and a
  // lone trailing argument is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    // Values are clamped: runs to at least 1, ops and rows to at least 10.
    if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--ops") ops = std::max(10, std::atoi(argv[i + 1]));
    if (a == "--rows") rows = std::max(10, std::atoi(argv[i + 1]));
    if (a == "--sqlite") sqlite = argv[i + 1];
    if (a == "--drivers") only = vel::bench::Split(argv[i + 1]);
  }
  // Without the SQLite driver, the run only warns and goes on with the vel drivers.
  const bool have_sqlite = std::filesystem::exists(sqlite);
  if (!have_sqlite) std::fprintf(stderr, "no SQLite ODBC driver at %s\n", sqlite.c_str());
  // The directory is per process (its pid), so concurrent runs don't share files.
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("vellum-odbc-bench-" + std::to_string(getpid())))
          .string();
  std::filesystem::create_directories(dir);
  // A private configuration: drivers named by path, no data sources.
  std::FILE* ini = std::fopen((dir + "/odbcinst.ini").c_str(), "w");
  if (ini != nullptr) std::fclose(ini);
  setenv("ODBCSYSINI", dir.c_str(), 1);
  setenv("ODBCINSTINI", "odbcinst.ini", 1);

  struct TDriver {
    const char* name;
    std::string connect;
  };
  // VEL_DRIVER_PATH joins its neighbouring literals at compile time, so it must expand to a string
  // literal.
  std::vector<TDriver> drivers = {
      {"vel", "DRIVER=" VEL_DRIVER_PATH ";DATABASE=" + dir + "/vel.vdb"},
      {"vel-sync", "DRIVER=" VEL_DRIVER_PATH ";DATABASE=" + dir + "/vel-sync.vdb;Sync=1"}};
  if (have_sqlite) {
    drivers.push_back({"sqlite", "DRIVER=" + sqlite + ";Database=" + dir +
                                     "/sqlite.db;JournalMode=WAL;SyncPragma=NORMAL"});
    drivers.push_back({"sqlite-off", "DRIVER=" + sqlite + ";Database=" + dir +
                                         "/sqlite-off.db;JournalMode=WAL;SyncPragma=OFF"});
  }
  // Keeps only the drivers listed; names that match no driver are ignored.
  if (!only.empty()) {
    std::erase_if(drivers, [&](const TDriver& d) {
      return std::find(only.begin(), only.end(), d.name) == only.end();
    });
  }
  const auto ran = [&](const char* name) {
    return std::any_of(drivers.begin(), drivers.end(),
                       [&](const TDriver& d) { return std::string(d.name) == name; });
  };
  // The ratios whose drivers ran.
  const bool plain_ratio = ran("vel") && ran("sqlite-off");
  const bool sync_ratio = ran("vel-sync") && ran("sqlite");
  SQLHENV env = SQL_NULL_HENV;
  // The ODBC 3 version must be set on the environment before any connection is allocated from it.
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  // Maps each driver name to one vector of kPhaseCount rates per run.
  std::map<std::string, std::vector<std::vector<double>>> results;
  // Within each run, every driver runs once before the next run starts.
  for (int r = 0; r < runs; ++r) {
    for (const TDriver& d : drivers) {
      // Empties the directory except odbcinst.ini, so each workload creates its tables in fresh
      // database files.
      for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename() != "odbcinst.ini") std::filesystem::remove_all(entry.path());
      }
      std::vector<double> out(kPhaseCount);
      RunWorkload(env, d.connect, ops, rows, out.data());
      results[d.name].push_back(out);
    }
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  std::filesystem::remove_all(dir);

  std::printf("K = %d, N = %d (rows per second; median of %d)\n", ops, rows, runs);
  std::printf("%-14s", "phase");
  for (const TDriver& d : drivers) std::printf(" %12s", d.name);
  if (plain_ratio) std::printf(" %12s", "vel/off");
  if (sync_ratio) std::printf(" %12s", "sync/sqlite");
  std::printf("\n");
  for (size_t p = 0; p < kPhaseCount; ++p) {
    std::printf("%-14s", kPhases[p]);
    std::map<std::string, double> med;
    for (const TDriver& d : drivers) {
      std::vector<double> v;
      // Collects phase p from every run of this driver for the median.
      for (const auto& x : results[d.name]) v.push_back(x[p]);
      med[d.name] = vel::bench::Median(v);
      std::printf(" %12.0f", med[d.name]);
    }
    // Both values are rates, so a ratio above 1 means the vel driver handled more rows per second.
    if (plain_ratio) std::printf(" %12.2f", med["vel"] / med["sqlite-off"]);
    if (sync_ratio) std::printf(" %12.2f", med["vel-sync"] / med["sqlite"]);
    std::printf("\n");
  }
  return 0;
}
