// The same logical work through the dataset layer (a directory database and
// a container database) and through SQLite's C API, side by side in one run.
//
// Table: ID (auto-increment / INTEGER PRIMARY KEY), Name (20 characters),
// Value (integer, indexed), Amount (float). Phases per table size N:
//   append        N rows, handed to the operating system every 1000 rows
//   scan          every row, every field read
//   lookup        K point lookups by ID
//   update        K updates of Value by ID, handed over every 100
//   delete        K deletes by ID, handed over every 100
//   reopen        close the table (and the connection), open it again and read one row
//                 (5 rounds; the first close also saves what the changes left)
//   reopen-clean  the same over the last 4 rounds, whose close has nothing to save
//   cond          per statement: condition Value = v on the indexed field, read the row
//   seek-shared   per statement: open a cursor, seek an ID, read, close, while
//                 another cursor keeps the table open
//   seek-alone    per statement: the same with no other cursor open (the
//                 database stays connected)
//   foreign       per statement: another cursor changes a row, then this one seeks
//   switch-index  per statement: switch the cursor's index and seek (engine only)
//   cond-sql      per statement: the condition Value = v as an SQL condition
//                 the dataset's index answers, read the row (SQLite: as cond)
//   follow        per statement: another cursor changes a row while this one
//                 is restricted by a condition no index answers (half the
//                 rows), then this one reads its first row and count (engine
//                 only)
//   rebuild       the same with the cursor rebuilt after each change, as every
//                 such change used to cost (engine only; at most 5 statements)
//
// Every engine and size runs in a child process of its own (so each one's
// peak memory is its own); runs are interleaved and each phase reports the
// median. The engine's columns are followed by its ratio to SQLite with
// synchronous=OFF and the same cache memory ("sqlite-off-mem").
//
//   sidebyside_bench [--runs R] [--ops K] [--budget MB] [--engines a,b,...] [N ...]
//
// --budget sets the engine's record cache budget per table (default 64 MB).
//
// Engines: vel-dir, vel-vdb, sqlite-off, sqlite-normal, sqlite-off-mem.
// Defaults: R 3, K 1000, N 10000 100000 1000000, all engines.

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchChild.h"
#include "engine/components/VelDatabase.h"
#include "engine/components/VelEngine.h"
#include "engine/dataset/VelSqlFilter.h"
#include "engine/dataset/VelTable.h"
#include "engine/tables/RecordsArray.h"
#include "engine/tables/VelDataManager.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kPhases[] = {"append",     "scan",    "lookup",       "update",
                               "delete",     "reopen",  "cond",         "seek-shared",
                               "seek-alone", "foreign", "switch-index", "cond-sql",
                               "follow",     "rebuild", "reopen-clean"};
constexpr size_t kPhaseCount = sizeof(kPhases) / sizeof(kPhases[0]);
// Phases reported per operation (ms per op) instead of in total.
bool PerOp(size_t p) { return p >= 2; }

struct TResult {
  double ms[kPhaseCount];  // per phase: total ms (append, scan) or ms per op
  long peak_kb;
};

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

std::string NameOf(int32_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "name %014d", i);
  return buf;
}

struct TWork {
  int32_t n;
  int ops;
  std::string dir;
};

// --- the engine -------------------------------------------------------------

void Define(vel::TVelTable& t, const std::string& db) {
  using vel::TFieldType;
  t.SetDatabaseName(db);
  t.SetTableName("bench");
  t.FieldDefs() = {{"ID", TFieldType::ftAutoInc, 0, false},
                   {"Name", TFieldType::ftString, 20, false},
                   {"Value", TFieldType::ftInteger, 0, false},
                   {"Amount", TFieldType::ftFloat, 0, false}};
  t.IndexDefs() = {{"ByValue", "Value", "", "", 0}};
}

// An SQL condition on one integer field: equal to a value (a term an index
// on the field answers) or, without terms, below it.
class TFieldCondition : public vel::TVelSqlFilter {
 public:
  TFieldCondition(const char* field, bool equal) : name_(field), equal_(equal) {}
  bool Matches(vel::TVelDataset& d, int32_t) override {
    vel::TVlmValue v;
    d.GetFieldValue(v, Field(d), false);
    if (v.IsNull()) return false;
    const double x = v.DataType() == vel::TFieldType::ftFloat ? v.AsFloat() : v.AsInteger();
    return equal_ ? x == value : x < value;
  }
  std::vector<TTerm> IndexTerms(vel::TVelDataset& d) override {
    std::vector<TTerm> terms;
    if (!equal_) return terms;
    TTerm& t = terms.emplace_back();
    t.Field = Field(d);
    t.Op = TTermOp::Equal;
    t.Values.emplace_back().SetInteger(static_cast<int32_t>(value));
    t.Whole = true;
    return terms;
  }
  double value = 0;

 private:
  int32_t Field(vel::TVelDataset& d) { return d.DataManager()->InternalGetFieldNo(name_, true); }
  std::string name_;
  bool equal_;
};

void RunEngine(const TWork& w, bool container, double* ms) {
  vel::vlEngineStart();
  auto db = std::make_unique<vel::TVelDatabase>();
  // A name holding "/" is a directory database.
  const std::string dbname = container ? "benchdb" : w.dir;
  db->SetDatabaseName(dbname);
  if (container) {
    db->SetDatabaseFileName(w.dir + "/bench.vdb");
    db->CreateDatabase();
  }
  db->Open();
  std::mt19937 rng(7);
  auto random_id = [&](int32_t n) { return static_cast<int32_t>(rng() % n) + 1; };
  std::vector<int32_t> values;  // Value of ID i + 1
  {
    vel::TVelTable t;
    Define(t, dbname);
    t.CreateTable();
    t.Open();
    vel::TField* name = t.FieldByName("Name");
    vel::TField* value = t.FieldByName("Value");
    vel::TField* amount = t.FieldByName("Amount");
    auto start = Clock::now();
    for (int32_t i = 0; i < w.n; ++i) {
      t.Append();
      name->SetAsString(NameOf(i));
      values.push_back(static_cast<int32_t>(rng() % 1000000000));
      value->SetAsInteger(values.back());
      amount->SetAsFloat(i * 0.5);
      t.Post();
      if ((i + 1) % 1000 == 0) t.DataManager()->FlushBuffers();
    }
    t.DataManager()->FlushBuffers();
    ms[0] = Ms(start);

    start = Clock::now();
    int64_t sum = 0;
    vel::TField* id = t.FieldByName("ID");
    for (t.First(); !t.Eof(); t.Next()) {
      sum += id->AsInteger() + value->AsInteger() + static_cast<int64_t>(amount->AsFloat()) +
             static_cast<int64_t>(name->AsString().size());
    }
    ms[1] = Ms(start);

    start = Clock::now();
    for (int i = 0; i < w.ops; ++i) {
      if (t.FindKey({std::to_string(random_id(w.n))})) sum += value->AsInteger();
    }
    ms[2] = Ms(start) / w.ops;

    start = Clock::now();
    for (int i = 0; i < w.ops; ++i) {
      if (!t.FindKey({std::to_string(random_id(w.n))})) continue;
      t.Edit();
      value->SetAsInteger(static_cast<int32_t>(rng() % 1000000000));
      t.Post();
      if ((i + 1) % 100 == 0) t.DataManager()->FlushBuffers();
    }
    t.DataManager()->FlushBuffers();
    ms[3] = Ms(start) / w.ops;

    start = Clock::now();
    for (int i = 0; i < w.ops; ++i) {
      if (!t.FindKey({std::to_string(random_id(w.n))})) continue;
      t.Delete();
      if ((i + 1) % 100 == 0) t.DataManager()->FlushBuffers();
    }
    t.DataManager()->FlushBuffers();
    ms[4] = Ms(start) / w.ops;
    t.Close();
    if (sum == 42) std::printf(" ");
  }

  // Reopen after a clean close: the connection too.
  {
    const int rounds = 5;
    auto start = Clock::now();
    Clock::time_point second;
    for (int r = 0; r < rounds; ++r) {
      if (r == 1) second = Clock::now();
      db->Close();
      db->Open();
      vel::TVelTable t;
      Define(t, dbname);
      t.Open();
      t.FindKey({std::to_string(random_id(w.n))});
      t.Close();
    }
    ms[5] = Ms(start) / rounds;
    ms[14] = Ms(second) / (rounds - 1);
  }

  vel::TVelTable keeper;
  Define(keeper, dbname);
  keeper.Open();
  const int stmts = std::max(20, w.ops / 10);
  {
    vel::TVelTable t;
    Define(t, dbname);
    t.Open();
    vel::TField* value = t.FieldByName("Value");
    auto start = Clock::now();
    int64_t sum = 0;
    for (int i = 0; i < stmts; ++i) {
      t.SetFilterText("Value = " + std::to_string(values[static_cast<size_t>(random_id(w.n) - 1)]));
      t.SetFiltered(true);
      t.First();
      if (!t.Eof()) sum += value->AsInteger();
      t.SetFiltered(false);
    }
    ms[6] = Ms(start) / stmts;
    TFieldCondition value_is("Value", true);
    start = Clock::now();
    for (int i = 0; i < stmts; ++i) {
      value_is.value = values[static_cast<size_t>(random_id(w.n) - 1)];
      t.SetSqlFilter(&value_is);
      t.Refresh();
      t.First();
      if (!t.Eof()) sum += value->AsInteger();
      t.SetSqlFilter(nullptr);
    }
    ms[11] = Ms(start) / stmts;
    t.Close();
    if (sum == 42) std::printf(" ");
  }
  auto seek_statement = [&] {
    vel::TVelTable t;
    Define(t, dbname);
    t.Open();
    if (t.FindKey({std::to_string(random_id(w.n))})) (void)t.FieldByName("Value")->AsInteger();
    t.Close();
  };
  {
    auto start = Clock::now();
    for (int i = 0; i < stmts; ++i) seek_statement();
    ms[7] = Ms(start) / stmts;
  }
  keeper.Close();
  {
    auto start = Clock::now();
    for (int i = 0; i < stmts; ++i) seek_statement();
    ms[8] = Ms(start) / stmts;
  }
  {
    vel::TVelTable a, b;
    Define(a, dbname);
    Define(b, dbname);
    a.Open();
    b.Open();
    auto start = Clock::now();
    for (int i = 0; i < stmts; ++i) {
      if (b.FindKey({std::to_string(random_id(w.n))})) {
        b.Edit();
        b.FieldByName("Value")->SetAsInteger(static_cast<int32_t>(rng() % 1000000000));
        b.Post();
      }
      if (a.FindKey({std::to_string(random_id(w.n))})) (void)a.FieldByName("Value")->AsInteger();
    }
    ms[9] = Ms(start) / stmts;
    start = Clock::now();
    for (int i = 0; i < stmts; ++i) {
      a.SetIndexName(i % 2 == 0 ? "ByValue" : "");
      a.First();
    }
    ms[10] = Ms(start) / stmts;
    vel::TVelTable c;
    Define(c, dbname);
    c.Open();
    TFieldCondition amount_below("Amount", false);
    amount_below.value = w.n * 0.25;
    c.SetSqlFilter(&amount_below);
    c.Refresh();
    int64_t sum = 0;
    start = Clock::now();
    for (int i = 0; i < stmts; ++i) {
      if (b.FindKey({std::to_string(random_id(w.n))})) {
        b.Edit();
        b.FieldByName("Value")->SetAsInteger(static_cast<int32_t>(rng() % 1000000000));
        b.Post();
      }
      c.First();
      sum += c.RecordCount();
    }
    ms[12] = Ms(start) / stmts;
    const int rebuilds = std::min(stmts, 5);
    start = Clock::now();
    for (int i = 0; i < rebuilds; ++i) {
      if (b.FindKey({std::to_string(random_id(w.n))})) {
        b.Edit();
        b.FieldByName("Value")->SetAsInteger(static_cast<int32_t>(rng() % 1000000000));
        b.Post();
      }
      c.Refresh();
      c.First();
      sum += c.RecordCount();
    }
    ms[13] = Ms(start) / rebuilds;
    c.SetSqlFilter(nullptr);
    c.Close();
    if (sum == 42) std::printf(" ");
    a.Close();
    b.Close();
  }
  db->Close();
  db.reset();
  vel::vlEngineStop();
}

// --- SQLite -----------------------------------------------------------------

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(3);
  }
}

void Exec(sqlite3* db, const std::string& sql) {
  Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql.c_str());
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  Check(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), db, sql);
  return s;
}

sqlite3* OpenSqlite(const std::string& file, const std::string& sync, int64_t cache_kb) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(file.c_str(), &db), db, "open");
  Exec(db, "PRAGMA journal_mode=WAL");
  Exec(db, "PRAGMA synchronous=" + sync);
  if (cache_kb > 0) Exec(db, "PRAGMA cache_size=-" + std::to_string(cache_kb));
  return db;
}

void RunSqlite(const TWork& w, const std::string& sync, bool equal_memory, double* ms) {
  const std::string file = w.dir + "/bench.sqlite";
  // Equal memory: the engine caches whole records (about 60 bytes a row)
  // plus its index lists (8 bytes a row).
  const int64_t cache_kb = equal_memory ? std::max<int64_t>(2000, w.n * 72LL / 1024) : 0;
  sqlite3* db = OpenSqlite(file, sync, cache_kb);
  Exec(db,
       "CREATE TABLE bench(ID INTEGER PRIMARY KEY, Name VARCHAR(20), Value INTEGER, Amount "
       "REAL)");
  Exec(db, "CREATE INDEX ByValue ON bench(Value)");
  std::mt19937 rng(7);
  auto random_id = [&](int32_t n) { return static_cast<int32_t>(rng() % n) + 1; };
  std::vector<int32_t> values;

  auto start = Clock::now();
  sqlite3_stmt* ins = Prepare(db, "INSERT INTO bench(Name, Value, Amount) VALUES(?,?,?)");
  Exec(db, "BEGIN");
  for (int32_t i = 0; i < w.n; ++i) {
    const std::string name = NameOf(i);
    values.push_back(static_cast<int32_t>(rng() % 1000000000));
    sqlite3_bind_text(ins, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 2, values.back());
    sqlite3_bind_double(ins, 3, i * 0.5);
    Check(sqlite3_step(ins), db, "insert");
    sqlite3_reset(ins);
    if ((i + 1) % 1000 == 0) Exec(db, "COMMIT; BEGIN");
  }
  Exec(db, "COMMIT");
  sqlite3_finalize(ins);
  ms[0] = Ms(start);

  start = Clock::now();
  int64_t sum = 0;
  sqlite3_stmt* scan = Prepare(db, "SELECT ID, Name, Value, Amount FROM bench ORDER BY ID");
  while (sqlite3_step(scan) == SQLITE_ROW) {
    sum += sqlite3_column_int(scan, 0) + sqlite3_column_int(scan, 2) +
           static_cast<int64_t>(sqlite3_column_double(scan, 3)) + sqlite3_column_bytes(scan, 1);
  }
  sqlite3_finalize(scan);
  ms[1] = Ms(start);

  sqlite3_stmt* get = Prepare(db, "SELECT ID, Name, Value, Amount FROM bench WHERE ID = ?");
  auto lookup = [&](sqlite3_stmt* s, int32_t id) {
    sqlite3_bind_int(s, 1, id);
    if (sqlite3_step(s) == SQLITE_ROW) sum += sqlite3_column_int(s, 2);
    sqlite3_reset(s);
  };
  start = Clock::now();
  for (int i = 0; i < w.ops; ++i) lookup(get, random_id(w.n));
  ms[2] = Ms(start) / w.ops;

  sqlite3_stmt* upd = Prepare(db, "UPDATE bench SET Value = ? WHERE ID = ?");
  start = Clock::now();
  Exec(db, "BEGIN");
  for (int i = 0; i < w.ops; ++i) {
    sqlite3_bind_int(upd, 1, static_cast<int32_t>(rng() % 1000000000));
    sqlite3_bind_int(upd, 2, random_id(w.n));
    Check(sqlite3_step(upd), db, "update");
    sqlite3_reset(upd);
    if ((i + 1) % 100 == 0) Exec(db, "COMMIT; BEGIN");
  }
  Exec(db, "COMMIT");
  ms[3] = Ms(start) / w.ops;

  sqlite3_stmt* del = Prepare(db, "DELETE FROM bench WHERE ID = ?");
  start = Clock::now();
  Exec(db, "BEGIN");
  for (int i = 0; i < w.ops; ++i) {
    sqlite3_bind_int(del, 1, random_id(w.n));
    Check(sqlite3_step(del), db, "delete");
    sqlite3_reset(del);
    if ((i + 1) % 100 == 0) Exec(db, "COMMIT; BEGIN");
  }
  Exec(db, "COMMIT");
  ms[4] = Ms(start) / w.ops;
  sqlite3_finalize(get);
  sqlite3_finalize(upd);
  sqlite3_finalize(del);

  {
    const int rounds = 5;
    start = Clock::now();
    Clock::time_point second;
    for (int r = 0; r < rounds; ++r) {
      if (r == 1) second = Clock::now();
      sqlite3_close(db);
      db = OpenSqlite(file, sync, cache_kb);
      sqlite3_stmt* s = Prepare(db, "SELECT ID, Name, Value, Amount FROM bench WHERE ID = ?");
      lookup(s, random_id(w.n));
      sqlite3_finalize(s);
    }
    ms[5] = Ms(start) / rounds;
    ms[14] = Ms(second) / (rounds - 1);
  }

  const int stmts = std::max(20, w.ops / 10);
  // A statement: prepared, run, finalized, as an SQL layer does per statement.
  auto statement = [&](const char* sql, int32_t arg) {
    sqlite3_stmt* s = Prepare(db, sql);
    lookup(s, arg);
    sqlite3_finalize(s);
  };
  start = Clock::now();
  for (int i = 0; i < stmts; ++i) {
    statement("SELECT ID, Name, Value, Amount FROM bench WHERE Value = ?",
              values[static_cast<size_t>(random_id(w.n) - 1)]);
  }
  ms[6] = Ms(start) / stmts;

  // Another statement keeps a cursor open in the table.
  sqlite3_stmt* keeper = Prepare(db, "SELECT ID FROM bench ORDER BY ID");
  Check(sqlite3_step(keeper), db, "keeper");
  start = Clock::now();
  for (int i = 0; i < stmts; ++i) {
    statement("SELECT ID, Name, Value, Amount FROM bench WHERE ID = ?", random_id(w.n));
  }
  ms[7] = Ms(start) / stmts;
  sqlite3_finalize(keeper);
  start = Clock::now();
  for (int i = 0; i < stmts; ++i) {
    statement("SELECT ID, Name, Value, Amount FROM bench WHERE ID = ?", random_id(w.n));
  }
  ms[8] = Ms(start) / stmts;

  start = Clock::now();
  for (int i = 0; i < stmts; ++i) {
    sqlite3_stmt* s = Prepare(db, "UPDATE bench SET Value = ? WHERE ID = ?");
    sqlite3_bind_int(s, 1, static_cast<int32_t>(rng() % 1000000000));
    sqlite3_bind_int(s, 2, random_id(w.n));
    Check(sqlite3_step(s), db, "foreign update");
    sqlite3_finalize(s);
    statement("SELECT ID, Name, Value, Amount FROM bench WHERE ID = ?", random_id(w.n));
  }
  ms[9] = Ms(start) / stmts;
  ms[10] = -1;  // no such operation
  start = Clock::now();
  for (int i = 0; i < stmts; ++i) {
    statement("SELECT ID, Name, Value, Amount FROM bench WHERE Value = ?",
              values[static_cast<size_t>(random_id(w.n) - 1)]);
  }
  ms[11] = Ms(start) / stmts;
  ms[12] = -1;
  ms[13] = -1;
  sqlite3_close(db);
  if (sum == 42) std::printf(" ");
}

// --- driver -----------------------------------------------------------------

TResult RunChild(const std::string& engine, const TWork& work) {
  return vel::bench::RunInChild<TResult>(engine + " at " + std::to_string(work.n), [&](TResult& r) {
    std::filesystem::create_directories(work.dir);
    if (engine == "vel-dir") RunEngine(work, false, r.ms);
    if (engine == "vel-vdb") RunEngine(work, true, r.ms);
    if (engine == "sqlite-off") RunSqlite(work, "OFF", false, r.ms);
    if (engine == "sqlite-normal") RunSqlite(work, "NORMAL", false, r.ms);
    if (engine == "sqlite-off-mem") RunSqlite(work, "OFF", true, r.ms);
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    r.peak_kb = u.ru_maxrss;
    std::filesystem::remove_all(work.dir);
  });
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  int ops = 1000;
  std::vector<std::string> engines = {"vel-dir", "vel-vdb", "sqlite-off", "sqlite-normal",
                                      "sqlite-off-mem"};
  std::vector<int32_t> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--ops" && i + 1 < argc) {
      ops = std::max(10, std::atoi(argv[++i]));
    } else if (a == "--budget" && i + 1 < argc) {
      vel::TvlRecordsArray::SetMemoryBudget(std::strtoull(argv[++i], nullptr, 10) << 20);
    } else if (a == "--engines" && i + 1 < argc) {
      engines = vel::bench::Split(argv[++i]);
    } else {
      sizes.push_back(std::max(1000, std::atoi(a.c_str())));
    }
  }
  if (sizes.empty()) sizes = {10000, 100000, 1000000};
  const std::string base =
      (std::filesystem::temp_directory_path() / ("vellum-side-" + std::to_string(::getpid())))
          .string();

  for (int32_t n : sizes) {
    std::map<std::string, std::vector<TResult>> results;
    for (int r = 0; r < runs; ++r) {
      for (const std::string& e : engines) {
        TWork w{n, std::min(ops, n / 2), base + "-" + e};
        results[e].push_back(RunChild(e, w));
      }
    }
    std::printf("N = %d (append and scan: ms in all; the rest: ms per operation; median of %d)\n",
                n, runs);
    std::printf("%-14s", "phase");
    for (const std::string& e : engines) std::printf(" %14s", e.c_str());
    const bool ratio = results.count("sqlite-off-mem") > 0;
    if (ratio) {
      for (const std::string& e : engines) {
        if (e.rfind("vel-", 0) == 0) std::printf(" %9s", (e.substr(4) + "/sq").c_str());
      }
    }
    std::printf("\n");
    for (size_t p = 0; p < kPhaseCount; ++p) {
      std::printf("%-14s", kPhases[p]);
      std::map<std::string, double> med;
      for (const std::string& e : engines) {
        std::vector<double> v;
        for (const TResult& x : results[e]) v.push_back(x.ms[p]);
        med[e] = vel::bench::Median(v);
        if (med[e] < 0) {
          std::printf(" %14s", "-");
        } else {
          std::printf(PerOp(p) ? " %14.4f" : " %14.1f", med[e]);
        }
      }
      if (ratio) {
        const double sq = med["sqlite-off-mem"];
        for (const std::string& e : engines) {
          if (e.rfind("vel-", 0) != 0) continue;
          if (sq > 0) {
            std::printf(" %9.2f", med[e] / sq);
          } else {
            std::printf(" %9s", "-");
          }
        }
      }
      std::printf("\n");
    }
    std::printf("%-14s", "peak MB");
    for (const std::string& e : engines) {
      std::vector<double> v;
      for (const TResult& x : results[e]) v.push_back(static_cast<double>(x.peak_kb) / 1024.0);
      std::printf(" %14.1f", vel::bench::Median(v));
    }
    std::printf("\n\n");
    std::fflush(stdout);
  }
  return 0;
}
