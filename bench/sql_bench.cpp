// SQL statements through the query component, side by side with SQLite's C
// API in one run: what an application sees per statement.
//
// Table t: id (auto-increment), k (integer, unique index), name (20
// characters), grp (integer, N / 100 distinct values), val (float); table u:
// 1000 rows (id, label) for joins. Both are filled before the clock starts.
// Phases (K statements each; rows per second for the changes, ms per
// statement for the queries):
//   insert        K single-row INSERTs, each its own statement text
//   insert-param  K single-row INSERTs through one prepared statement with
//                 parameters
//   update-key    K UPDATEs of one row by key, each its own text
//   delete-key    K DELETEs of one row by key, each its own text
//   point         SELECT of one row by key
//   range         SELECT of 100 rows by a key range
//   join          one row of t joined to u by an indexed key
//   group         GROUP BY over the whole table (K / 200 statements)
//   order         the first 10 rows in an unindexed order (K / 200)
//   order-all     every row in an unindexed order (K / 1000, at least 2)
//   distinct      DISTINCT over the whole table (K / 200)
//   union         UNION of two key ranges of 50 rows
//
// Engines: vel (container database; a returned statement's changes have
// reached the operating system), vel-sync (the same with the sync setting:
// they are on disk), sqlite-off (WAL, synchronous=OFF: survives a process
// kill) and sqlite-normal (WAL, synchronous=NORMAL). Each engine and size
// runs in a child process of its own; the table prints the medians of the
// runs and the ratios of vel to sqlite-off and of vel-sync to sqlite-normal,
// as how many times faster the engine is (above 1: faster).
//
//   sql_bench [--runs R] [--ops K] [--engines a,b,...] [--phases p,q,...] [N ...]
//
// Defaults: R 3, K 25000, N 10000 100000 1000000, every phase. --phases runs
// only the phases named (to profile one alone); the others print as 0.

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchChild.h"
#include "engine/components/VelDatabase.h"
#include "engine/components/VelEngine.h"
#include "engine/dataset/VelTable.h"
#include "engine/files/FileSettings.h"
#include "engine/platform/Params.h"
#include "engine/query/VelQuery.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kPhases[] = {"insert", "insert-param", "update-key", "delete-key",
                               "point",  "range",        "join",       "group",
                               "order",  "order-all",    "distinct",   "union"};
constexpr size_t kPhaseCount = sizeof(kPhases) / sizeof(kPhases[0]);
// The first four report rows per second, the rest ms per statement.
bool RowsPerSecond(size_t p) { return p < 4; }

struct TWork {
  int32_t n;
  int ops;
  std::string dir;
  bool run[kPhaseCount];
};

struct TResult {
  double value[kPhaseCount];
};

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string NameOf(int32_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "name %014d", (i * 7919) % 1000003);
  return buf;
}

// The keys of the workload, the same for every engine: the table holds
// 0 .. n-1; inserts add n .. n+ops-1; updates and deletes take distinct
// existing keys.
struct TKeys {
  std::vector<int32_t> update;
  std::vector<int32_t> remove;
  std::vector<int32_t> lookup;
};

TKeys MakeKeys(const TWork& w) {
  std::vector<int32_t> all(static_cast<size_t>(w.n));
  std::iota(all.begin(), all.end(), 0);
  std::mt19937 rng(11);
  std::shuffle(all.begin(), all.end(), rng);
  TKeys k;
  const auto ops = static_cast<size_t>(w.ops);
  for (size_t i = 0; i < ops; ++i) k.update.push_back(all[i % all.size()]);
  // Deletes take keys the updates did not, while there are enough.
  for (size_t i = 0; i < ops; ++i) k.remove.push_back(all[(ops + i) % all.size()]);
  std::sort(k.remove.begin(), k.remove.end());
  k.remove.erase(std::unique(k.remove.begin(), k.remove.end()), k.remove.end());
  std::shuffle(k.remove.begin(), k.remove.end(), rng);
  for (size_t i = 0; i < ops; ++i) k.lookup.push_back(static_cast<int32_t>(rng() % w.n));
  return k;
}

// --- the engine -------------------------------------------------------------

void Fill(const TWork& w, const std::string& db) {
  using vel::TFieldType;
  vel::TVelTable t;
  t.SetDatabaseName(db);
  t.SetTableName("t");
  t.FieldDefs() = {{"id", TFieldType::ftAutoInc, 0, false},
                   {"k", TFieldType::ftInteger, 0, false},
                   {"name", TFieldType::ftString, 20, false},
                   {"grp", TFieldType::ftInteger, 0, false},
                   {"val", TFieldType::ftFloat, 0, false}};
  t.IndexDefs() = {{"ByK", "k", "", "", vel::ixUnique}};
  t.CreateTable();
  t.Open();
  vel::TField* k = t.FieldByName("k");
  vel::TField* name = t.FieldByName("name");
  vel::TField* grp = t.FieldByName("grp");
  vel::TField* val = t.FieldByName("val");
  for (int32_t i = 0; i < w.n; ++i) {
    t.Append();
    k->SetAsInteger(i);
    name->SetAsString(NameOf(i));
    grp->SetAsInteger(i % std::max(1, w.n / 100));
    val->SetAsFloat(i * 0.25);
    t.Post();
  }
  t.Close();
  vel::TVelTable u;
  u.SetDatabaseName(db);
  u.SetTableName("u");
  u.FieldDefs() = {{"id", TFieldType::ftInteger, 0, false},
                   {"label", TFieldType::ftString, 20, false}};
  u.IndexDefs() = {{"ById", "id", "", "", vel::ixUnique}};
  u.CreateTable();
  u.Open();
  for (int32_t i = 0; i < 1000; ++i) {
    u.Append();
    u.FieldByName("id")->SetAsInteger(i);
    u.FieldByName("label")->SetAsString("label " + std::to_string(i));
    u.Post();
  }
  u.Close();
}

// Runs a query and reads every field of every row; the row count.
int64_t Drain(vel::TVelQuery& q, const std::string& sql) {
  q.SetSQL(sql);
  q.Open();
  int64_t rows = 0;
  for (q.First(); !q.Eof(); q.Next()) {
    for (int32_t f = 0; f < q.FieldCount(); ++f)
      (void)q.Fields()[static_cast<size_t>(f)]->AsString();
    ++rows;
  }
  q.Close();
  return rows;
}

void Execute(vel::TVelQuery& q, const std::string& sql) {
  q.SetSQL(sql);
  q.ExecSQL();
}

void RunEngine(const TWork& w, bool sync, double* out) {
  vel::vlEngineStart();
  vel::FileSettings().SyncOnFlush = sync;
  const std::string db = "benchdb";
  {
    vel::TVelDatabase database;
    database.SetDatabaseName(db);
    database.SetDatabaseFileName(w.dir + "/bench.vdb");
    database.CreateDatabase();
    database.Open();
    Fill(w, db);
    const TKeys keys = MakeKeys(w);
    vel::TVelQuery q;
    q.SetDatabaseName(db);
    char buf[256];

    Clock::time_point start;
    if (w.run[0]) {
      start = Clock::now();
      for (int i = 0; i < w.ops; ++i) {
        const int32_t k = w.n + i;
        std::snprintf(buf, sizeof buf,
                      "INSERT INTO t (k, name, grp, val) VALUES (%d, '%s', %d, %d.5)", k,
                      NameOf(k).c_str(), k % 100, k);
        Execute(q, buf);
      }
      out[0] = w.ops / Seconds(start);
    }

    {
      vel::TVelQuery p;
      p.SetDatabaseName(db);
      p.SetSQL("INSERT INTO t (k, name, grp, val) VALUES (:k, :name, :grp, :val)");
      if (w.run[1]) {
        start = Clock::now();
        for (int i = 0; i < w.ops; ++i) {
          const int32_t k = w.n + w.ops + i;
          p.ParamByName("k").SetAsInteger(k);
          p.ParamByName("name").SetAsString(NameOf(k));
          p.ParamByName("grp").SetAsInteger(k % 100);
          p.ParamByName("val").SetAsFloat(k + 0.5);
          p.ExecSQL();
        }
        out[1] = w.ops / Seconds(start);
      }
    }

    if (w.run[2]) {
      start = Clock::now();
      for (int i = 0; i < w.ops; ++i) {
        std::snprintf(buf, sizeof buf, "UPDATE t SET val = %d WHERE k = %d", i,
                      keys.update[static_cast<size_t>(i)]);
        Execute(q, buf);
      }
      out[2] = w.ops / Seconds(start);
    }

    if (w.run[3]) {
      start = Clock::now();
      for (const int32_t k : keys.remove) {
        std::snprintf(buf, sizeof buf, "DELETE FROM t WHERE k = %d", k);
        Execute(q, buf);
      }
      out[3] = static_cast<double>(keys.remove.size()) / Seconds(start);
    }

    const int point_ops = w.ops;
    if (w.run[4]) {
      start = Clock::now();
      for (int i = 0; i < point_ops; ++i) {
        std::snprintf(buf, sizeof buf, "SELECT * FROM t WHERE k = %d",
                      keys.lookup[static_cast<size_t>(i)]);
        Drain(q, buf);
      }
      out[4] = Seconds(start) * 1000 / point_ops;
    }

    const int range_ops = std::max(10, w.ops / 20);
    if (w.run[5]) {
      start = Clock::now();
      for (int i = 0; i < range_ops; ++i) {
        const int32_t a = keys.lookup[static_cast<size_t>(i)];
        std::snprintf(buf, sizeof buf, "SELECT * FROM t WHERE k >= %d AND k < %d", a, a + 100);
        Drain(q, buf);
      }
      out[5] = Seconds(start) * 1000 / range_ops;
    }

    if (w.run[6]) {
      start = Clock::now();
      for (int i = 0; i < range_ops; ++i) {
        std::snprintf(buf, sizeof buf,
                      "SELECT t.k, t.name, u.label FROM t INNER JOIN u ON t.grp = u.id "
                      "WHERE t.k = %d",
                      keys.lookup[static_cast<size_t>(i)]);
        Drain(q, buf);
      }
      out[6] = Seconds(start) * 1000 / range_ops;
    }

    const int full_ops = std::max(3, w.ops / 200);
    if (w.run[7]) {
      start = Clock::now();
      for (int i = 0; i < full_ops; ++i) {
        Drain(q, "SELECT grp, COUNT(*), SUM(val) FROM t GROUP BY grp");
      }
      out[7] = Seconds(start) * 1000 / full_ops;
    }

    if (w.run[8]) {
      start = Clock::now();
      for (int i = 0; i < full_ops; ++i) Drain(q, "SELECT TOP 10 * FROM t ORDER BY name");
      out[8] = Seconds(start) * 1000 / full_ops;
    }

    const int all_ops = std::max(2, w.ops / 1000);
    if (w.run[9]) {
      start = Clock::now();
      for (int i = 0; i < all_ops; ++i) Drain(q, "SELECT * FROM t ORDER BY name");
      out[9] = Seconds(start) * 1000 / all_ops;
    }

    if (w.run[10]) {
      start = Clock::now();
      for (int i = 0; i < full_ops; ++i) Drain(q, "SELECT DISTINCT grp FROM t");
      out[10] = Seconds(start) * 1000 / full_ops;
    }

    if (w.run[11]) {
      start = Clock::now();
      for (int i = 0; i < range_ops; ++i) {
        const int32_t a = keys.lookup[static_cast<size_t>(i)];
        std::snprintf(buf, sizeof buf,
                      "SELECT k FROM t WHERE k >= %d AND k < %d UNION SELECT k FROM t WHERE k "
                      ">= %d AND k < %d",
                      a, a + 50, a + 25, a + 75);
        Drain(q, buf);
      }
      out[11] = Seconds(start) * 1000 / range_ops;
    }
    database.Close();
  }
  vel::vlEngineStop();
}

// --- SQLite -----------------------------------------------------------------

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(3);
  }
}

void SqliteExec(sqlite3* db, const std::string& sql) {
  Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql.c_str());
}

// Prepares, steps through every row reading every column, finalizes.
int64_t SqliteDrain(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  Check(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), db, sql);
  int64_t rows = 0;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(s); ++c) (void)sqlite3_column_text(s, c);
    ++rows;
  }
  Check(rc, db, sql);
  sqlite3_finalize(s);
  return rows;
}

void RunSqlite(const TWork& w, const char* sync, double* out) {
  sqlite3* db = nullptr;
  Check(sqlite3_open((w.dir + "/bench.sqlite").c_str(), &db), db, "open");
  SqliteExec(db, "PRAGMA journal_mode=WAL");
  SqliteExec(db, std::string("PRAGMA synchronous=") + sync);
  SqliteExec(db,
             "CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER UNIQUE, name VARCHAR(20), "
             "grp INTEGER, val REAL)");
  SqliteExec(db, "CREATE TABLE u(id INTEGER PRIMARY KEY, label VARCHAR(20))");
  SqliteExec(db, "BEGIN");
  {
    sqlite3_stmt* s = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO t(k, name, grp, val) VALUES (?, ?, ?, ?)", -1, &s,
                             nullptr),
          db, "fill");
    for (int32_t i = 0; i < w.n; ++i) {
      const std::string name = NameOf(i);
      sqlite3_bind_int(s, 1, i);
      sqlite3_bind_text(s, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(s, 3, i % std::max(1, w.n / 100));
      sqlite3_bind_double(s, 4, i * 0.25);
      Check(sqlite3_step(s), db, "fill");
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    for (int32_t i = 0; i < 1000; ++i) {
      SqliteExec(db, "INSERT INTO u VALUES (" + std::to_string(i) + ", 'label " +
                         std::to_string(i) + "')");
    }
  }
  SqliteExec(db, "COMMIT");
  const TKeys keys = MakeKeys(w);
  char buf[256];

  Clock::time_point start;
  if (w.run[0]) {
    start = Clock::now();
    for (int i = 0; i < w.ops; ++i) {
      const int32_t k = w.n + i;
      std::snprintf(buf, sizeof buf,
                    "INSERT INTO t (k, name, grp, val) VALUES (%d, '%s', %d, %d.5)", k,
                    NameOf(k).c_str(), k % 100, k);
      SqliteExec(db, buf);
    }
    out[0] = w.ops / Seconds(start);
  }

  {
    sqlite3_stmt* s = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO t (k, name, grp, val) VALUES (?, ?, ?, ?)", -1, &s,
                             nullptr),
          db, "insert-param");
    if (w.run[1]) {
      start = Clock::now();
      for (int i = 0; i < w.ops; ++i) {
        const int32_t k = w.n + w.ops + i;
        const std::string name = NameOf(k);
        sqlite3_bind_int(s, 1, k);
        sqlite3_bind_text(s, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(s, 3, k % 100);
        sqlite3_bind_double(s, 4, k + 0.5);
        Check(sqlite3_step(s), db, "insert-param");
        sqlite3_reset(s);
      }
      out[1] = w.ops / Seconds(start);
    }
    sqlite3_finalize(s);
  }

  if (w.run[2]) {
    start = Clock::now();
    for (int i = 0; i < w.ops; ++i) {
      std::snprintf(buf, sizeof buf, "UPDATE t SET val = %d WHERE k = %d", i,
                    keys.update[static_cast<size_t>(i)]);
      SqliteExec(db, buf);
    }
    out[2] = w.ops / Seconds(start);
  }

  if (w.run[3]) {
    start = Clock::now();
    for (const int32_t k : keys.remove) {
      std::snprintf(buf, sizeof buf, "DELETE FROM t WHERE k = %d", k);
      SqliteExec(db, buf);
    }
    out[3] = static_cast<double>(keys.remove.size()) / Seconds(start);
  }

  if (w.run[4]) {
    start = Clock::now();
    for (int i = 0; i < w.ops; ++i) {
      std::snprintf(buf, sizeof buf, "SELECT * FROM t WHERE k = %d",
                    keys.lookup[static_cast<size_t>(i)]);
      SqliteDrain(db, buf);
    }
    out[4] = Seconds(start) * 1000 / w.ops;
  }

  const int range_ops = std::max(10, w.ops / 20);
  if (w.run[5]) {
    start = Clock::now();
    for (int i = 0; i < range_ops; ++i) {
      const int32_t a = keys.lookup[static_cast<size_t>(i)];
      std::snprintf(buf, sizeof buf, "SELECT * FROM t WHERE k >= %d AND k < %d", a, a + 100);
      SqliteDrain(db, buf);
    }
    out[5] = Seconds(start) * 1000 / range_ops;
  }

  if (w.run[6]) {
    start = Clock::now();
    for (int i = 0; i < range_ops; ++i) {
      std::snprintf(
          buf, sizeof buf,
          "SELECT t.k, t.name, u.label FROM t INNER JOIN u ON t.grp = u.id WHERE t.k = %d",
          keys.lookup[static_cast<size_t>(i)]);
      SqliteDrain(db, buf);
    }
    out[6] = Seconds(start) * 1000 / range_ops;
  }

  const int full_ops = std::max(3, w.ops / 200);
  if (w.run[7]) {
    start = Clock::now();
    for (int i = 0; i < full_ops; ++i) {
      SqliteDrain(db, "SELECT grp, COUNT(*), SUM(val) FROM t GROUP BY grp");
    }
    out[7] = Seconds(start) * 1000 / full_ops;
  }

  if (w.run[8]) {
    start = Clock::now();
    for (int i = 0; i < full_ops; ++i) SqliteDrain(db, "SELECT * FROM t ORDER BY name LIMIT 10");
    out[8] = Seconds(start) * 1000 / full_ops;
  }

  const int all_ops = std::max(2, w.ops / 1000);
  if (w.run[9]) {
    start = Clock::now();
    for (int i = 0; i < all_ops; ++i) SqliteDrain(db, "SELECT * FROM t ORDER BY name");
    out[9] = Seconds(start) * 1000 / all_ops;
  }

  if (w.run[10]) {
    start = Clock::now();
    for (int i = 0; i < full_ops; ++i) SqliteDrain(db, "SELECT DISTINCT grp FROM t");
    out[10] = Seconds(start) * 1000 / full_ops;
  }

  if (w.run[11]) {
    start = Clock::now();
    for (int i = 0; i < range_ops; ++i) {
      const int32_t a = keys.lookup[static_cast<size_t>(i)];
      std::snprintf(
          buf, sizeof buf,
          "SELECT k FROM t WHERE k >= %d AND k < %d UNION SELECT k FROM t WHERE k >= %d AND k < %d",
          a, a + 50, a + 25, a + 75);
      SqliteDrain(db, buf);
    }
    out[11] = Seconds(start) * 1000 / range_ops;
  }
  sqlite3_close(db);
}

// --- driver -----------------------------------------------------------------

TResult RunChild(const std::string& engine, const TWork& work) {
  return vel::bench::RunInChild<TResult>(engine + " at " + std::to_string(work.n), [&](TResult& r) {
    std::filesystem::create_directories(work.dir);
    if (engine == "vel") RunEngine(work, false, r.value);
    if (engine == "vel-sync") RunEngine(work, true, r.value);
    if (engine == "sqlite-off") RunSqlite(work, "OFF", r.value);
    if (engine == "sqlite-normal") RunSqlite(work, "NORMAL", r.value);
    std::filesystem::remove_all(work.dir);
  });
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  int ops = 25000;
  std::vector<std::string> engines = {"vel", "vel-sync", "sqlite-off", "sqlite-normal"};
  std::vector<int32_t> sizes;
  bool run[kPhaseCount];
  std::fill(std::begin(run), std::end(run), true);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--ops" && i + 1 < argc) {
      ops = std::max(20, std::atoi(argv[++i]));
    } else if (a == "--engines" && i + 1 < argc) {
      engines = vel::bench::Split(argv[++i]);
    } else if (a == "--phases" && i + 1 < argc) {
      std::fill(std::begin(run), std::end(run), false);
      for (const std::string& name : vel::bench::Split(argv[++i])) {
        const auto* at = std::find(std::begin(kPhases), std::end(kPhases), name);
        if (at == std::end(kPhases)) {
          std::fprintf(stderr, "unknown phase %s\n", name.c_str());
          return 2;
        }
        run[at - std::begin(kPhases)] = true;
      }
    } else {
      sizes.push_back(std::max(1000, std::atoi(a.c_str())));
    }
  }
  if (sizes.empty()) sizes = {10000, 100000, 1000000};
  const std::string base =
      (std::filesystem::temp_directory_path() / ("vellum-sql-" + std::to_string(::getpid())))
          .string();
  const std::pair<const char*, const char*> kPairs[] = {{"vel", "sqlite-off"},
                                                        {"vel-sync", "sqlite-normal"}};
  for (const int32_t n : sizes) {
    std::map<std::string, std::vector<TResult>> results;
    using vel::bench::Median;
    for (int r = 0; r < runs; ++r) {
      for (const std::string& e : engines) {
        // Deletes need distinct existing keys: at most n / 2 of them.
        TWork w{n, std::min(ops, n / 2), base + "-" + e, {}};
        std::copy(std::begin(run), std::end(run), w.run);
        results[e].push_back(RunChild(e, w));
      }
    }
    std::printf("N = %d, K = %d (rows/s for changes, ms per statement for queries; median of %d)\n",
                n, std::min(ops, n / 2), runs);
    std::printf("%-13s", "phase");
    for (const std::string& e : engines) std::printf(" %13s", e.c_str());
    for (const auto& [a, b] : kPairs) {
      if (results.count(a) && results.count(b))
        std::printf(" %13s", (std::string(a) + "/sq").c_str());
    }
    std::printf("\n");
    for (size_t p = 0; p < kPhaseCount; ++p) {
      if (!run[p]) continue;
      std::printf("%-13s", kPhases[p]);
      std::map<std::string, double> med;
      for (const std::string& e : engines) {
        std::vector<double> v;
        for (const TResult& x : results[e]) v.push_back(x.value[p]);
        med[e] = Median(v);
        std::printf(RowsPerSecond(p) ? " %13.0f" : " %13.4f", med[e]);
      }
      for (const auto& [a, b] : kPairs) {
        if (!results.count(a) || !results.count(b)) continue;
        // Above 1 is better for the engine in both kinds of figures.
        const double ratio = RowsPerSecond(p) ? med[a] / med[b] : med[b] / med[a];
        std::printf(" %13.2f", ratio);
      }
      std::printf("\n");
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
