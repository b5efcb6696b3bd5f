// Counting records that satisfy an SQL condition: the engine's SQL filter on
// a dataset (index-answered where it can be) side by side with SQLite's
// SELECT COUNT(*) on a file database holding the same rows, in one run.
//
// Table of N rows: I (integer, indexed, a permutation of 0..N-1), S (text of
// up to 20 characters), F (float), D (date). Queries:
//   a  indexed equality         I = N/3
//   b  indexed 1% range         I BETWEEN N/2 AND N/2 + N/100 - 1
//   c  three comparisons and a LIKE on columns without an index
//   d  arithmetic and two string functions
// a' and b' run with the engine's cursor in the order of the index on I (the
// cursor is always in its index's order; in identifier order every matching
// record is read to order it). Each query runs R times; the median is reported with the
// engine/SQLite ratio and, for c and d, the records judged per second.
//
//   expr_bench [--runs R] [N]        (defaults: R 5, N 1000000)

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/VelEngine.h"
#include "engine/dataset/VelTable.h"
#include "engine/platform/DateTime.h"
#include "engine/sql/VelLexer.h"
#include "engine/sql/VlmExpression.h"
#include "engine/sql/VlmSqlFilter.h"
#include "engine/tables/VelDataManager.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct TRow {
  int32_t i;
  std::string s;
  double f;
  int day;  // days after 2020-01-01
};

TRow RowOf(int32_t k, int32_t n) {
  TRow r;
  r.i = static_cast<int32_t>((static_cast<int64_t>(k) * 7919) % n);
  char buf[32];
  std::snprintf(buf, sizeof buf, "n%d name %d", k % 1000, k);
  r.s = buf;
  r.f = static_cast<double>(k % 1000) / 10.0;
  r.day = k % 1500;
  return r;
}

std::string DateText(int day) {
  vel::TDateTime base = 0;
  (void)vel::TryEncodeDate(2020, 1, 1, base);
  int y = 0, m = 0, d = 0;
  vel::DecodeDate(base + day, y, m, d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

struct TQuery {
  const char* name;
  std::string engine;
  std::string sqlite;
  bool index_order = false;  // the engine's cursor in the order of ByI
};

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  int32_t n = 1000000;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--runs") == 0 && a + 1 < argc) {
      runs = std::atoi(argv[++a]);
    } else {
      n = std::atoi(argv[a]);
    }
  }
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("expr_bench_" + std::to_string(getpid())))
          .string();
  std::filesystem::create_directories(dir);

  const int32_t eq = n / 3, lo = n / 2, hi = n / 2 + n / 100 - 1;
  const std::vector<TQuery> queries = {
      {"a indexed =", "I = " + std::to_string(eq), "i = " + std::to_string(eq)},
      {"b indexed 1% range", "I BETWEEN " + std::to_string(lo) + " AND " + std::to_string(hi),
       "i BETWEEN " + std::to_string(lo) + " AND " + std::to_string(hi)},
      {"a' indexed =, cursor on ByI", "I = " + std::to_string(eq), "i = " + std::to_string(eq),
       true},
      {"b' 1% range, cursor on ByI",
       "I BETWEEN " + std::to_string(lo) + " AND " + std::to_string(hi),
       "i BETWEEN " + std::to_string(lo) + " AND " + std::to_string(hi), true},
      {"c 3 comparisons + LIKE", "F > 10.0 AND F < 90.0 AND D >= '2021-01-01' AND S LIKE 'n1%'",
       "f > 10.0 AND f < 90.0 AND d >= '2021-01-01' AND s LIKE 'n1%'"},
      {"d arithmetic + 2 string functions",
       "(I * 2 + F) / 3 > 1000 AND UPPER(SUBSTRING(S FROM 1 FOR 2)) = 'N1'",
       "(i * 2 + f) / 3 > 1000 AND upper(substr(s, 1, 2)) = 'N1'"},
  };
  std::vector<double> engine_ms(queries.size()), sqlite_ms(queries.size());
  std::vector<long> engine_count(queries.size()), sqlite_count(queries.size());

  // --- the engine
  vel::vlEngineStart();
  {
    vel::TVelTable t;
    t.SetDatabaseName(dir);
    t.SetTableName("bench");
    t.FieldDefs() = {{"I", vel::TFieldType::ftInteger, 0, false},
                     {"S", vel::TFieldType::ftString, 20, false},
                     {"F", vel::TFieldType::ftFloat, 0, false},
                     {"D", vel::TFieldType::ftDate, 0, false}};
    t.IndexDefs() = {{"ByI", "I", "", "", 0}};
    t.CreateTable();
    t.Open();
    vel::TField* fi = t.FieldByName("I");
    vel::TField* fs = t.FieldByName("S");
    vel::TField* ff = t.FieldByName("F");
    vel::TField* fd = t.FieldByName("D");
    const auto fill = Clock::now();
    for (int32_t k = 0; k < n; ++k) {
      const TRow r = RowOf(k, n);
      t.Append();
      fi->SetAsInteger(r.i);
      fs->SetAsString(r.s);
      ff->SetAsFloat(r.f);
      fd->SetAsString(DateText(r.day));
      t.Post();
      if ((k + 1) % 10000 == 0) t.DataManager()->FlushBuffers();
    }
    t.DataManager()->FlushBuffers();
    std::printf("engine: %d rows written in %.0f ms\n", n, Ms(fill));
    for (size_t q = 0; q < queries.size(); ++q) {
      vel::TVelLexer lexer(queries[q].engine, nullptr);
      lexer.NextCommand();
      vel::TVlmExpression condition(&lexer);
      condition.ParseCondition();
      vel::TVlmSqlFilter filter(condition);
      t.SetIndexName(queries[q].index_order ? "ByI" : "");
      std::vector<double> times;
      for (int r = 0; r < runs; ++r) {
        t.SetSqlFilter(&filter);
        const auto start = Clock::now();
        t.Refresh();
        engine_count[q] = t.RecordCount();
        times.push_back(Ms(start));
        t.SetSqlFilter(nullptr);
      }
      engine_ms[q] = Median(times);
    }
    t.Close();
  }
  vel::vlEngineStop();

  // --- SQLite, a file database
  {
    sqlite3* db = nullptr;
    Check(sqlite3_open((dir + "/bench.sqlite").c_str(), &db), db, "open");
    Check(sqlite3_exec(db,
                       "PRAGMA synchronous=OFF; PRAGMA case_sensitive_like=ON;"
                       "CREATE TABLE t(i INTEGER, s TEXT, f REAL, d TEXT);",
                       nullptr, nullptr, nullptr),
          db, "create");
    sqlite3_stmt* ins = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &ins, nullptr), db,
          "prepare");
    const auto fill = Clock::now();
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    for (int32_t k = 0; k < n; ++k) {
      const TRow r = RowOf(k, n);
      const std::string d = DateText(r.day);
      sqlite3_bind_int(ins, 1, r.i);
      sqlite3_bind_text(ins, 2, r.s.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(ins, 3, r.f);
      sqlite3_bind_text(ins, 4, d.c_str(), -1, SQLITE_TRANSIENT);
      Check(sqlite3_step(ins), db, "insert");
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    Check(sqlite3_exec(db, "COMMIT; CREATE INDEX t_i ON t(i);", nullptr, nullptr, nullptr), db,
          "commit");
    std::printf("sqlite: %d rows written in %.0f ms\n", n, Ms(fill));
    for (size_t q = 0; q < queries.size(); ++q) {
      const std::string sql = "SELECT COUNT(*) FROM t WHERE " + queries[q].sqlite;
      sqlite3_stmt* st = nullptr;
      Check(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), db, "prepare query");
      std::vector<double> times;
      for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        Check(sqlite3_step(st), db, "query");
        sqlite_count[q] = sqlite3_column_int64(st, 0);
        times.push_back(Ms(start));
        sqlite3_reset(st);
      }
      sqlite3_finalize(st);
      sqlite_ms[q] = Median(times);
    }
    sqlite3_close(db);
  }
  std::filesystem::remove_all(dir);

  std::printf("\n%-36s %10s %10s %10s %8s %14s\n", "query (N = rows)", "count", "engine ms",
              "sqlite ms", "ratio", "engine rows/s");
  bool same = true;
  for (size_t q = 0; q < queries.size(); ++q) {
    if (engine_count[q] != sqlite_count[q]) same = false;
    std::printf("%-36s %10ld %10.3f %10.3f %8.2f %14.0f%s\n", queries[q].name, engine_count[q],
                engine_ms[q], sqlite_ms[q], engine_ms[q] / sqlite_ms[q],
                engine_ms[q] > 0 ? n / (engine_ms[q] / 1000.0) : 0.0,
                engine_count[q] == sqlite_count[q]
                    ? ""
                    : ("   COUNT DIFFERS: sqlite " + std::to_string(sqlite_count[q])).c_str());
  }
  return same ? 0 : 1;
}
