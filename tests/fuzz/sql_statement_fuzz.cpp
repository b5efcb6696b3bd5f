// Fuzz target: any text run through the query component, opened as a cursor
// or executed, must either work or fail with one of the engine's errors,
// never crash, hang or leave the sanitizers something to report; the tables
// it changes must stay readable. The inputs are word sequences (or raw
// bytes) of one or more statements over two small tables that are put back
// every few inputs.
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVEL_FUZZ=ON
//   cmake --build build/fuzz --target vel_sql_statement_fuzz &&
//   build/fuzz/tests/fuzz/vel_sql_statement_fuzz
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/components/VelDatabase.h"
#include "engine/components/VelEngine.h"
#include "engine/dataset/VelTable.h"
#include "engine/platform/Exception.h"
#include "engine/query/VelQuery.h"

namespace vel {
namespace {

// Words that steer the parser: random bytes choose among them.
constexpr std::string_view kWords[] = {
    "SELECT",      "*",        "FROM",    "t",          "u",     "x",      "WHERE",     "a",
    "b",           "c",        "d",       "t.a",        "u.a",   "=",      "<",         ">=",
    "<>",          "(",        ")",       ",",          ";",     "1",      "0",         "-1",
    "2.5",         "'x'",      "''",      "NULL",       "AND",   "OR",     "NOT",       "IN",
    "LIKE",        "BETWEEN",  "IS",      "INSERT",     "INTO",  "VALUES", "UPDATE",    "SET",
    "DELETE",      "CREATE",   "TABLE",   "DROP",       "INDEX", "UNIQUE", "ON",        "ALTER",
    "ADD",         "MODIFY",   "INTEGER", "VARCHAR",    "(10)",  "FLOAT",  "DATE",      "PRIMARY",
    "KEY",         "MEMORY",   "GROUP",   "BY",         "ORDER", "HAVING", "DISTINCT",  "UNION",
    "ALL",         "JOIN",     "INNER",   "LEFT",       "OUTER", "AS",     "COUNT",     "SUM",
    "MAX",         "MIN",      "AVG",     "TOP",        "2",     "EXISTS", "INTERSECT", "EXCEPT",
    "DESC",        "ASC",      "+",       "-",          "||",    "UPPER",  "CAST",      "IF",
    "LASTAUTOINC", "PASSWORD", "'pw'",    "2147483647", "70000", "[t]",    "\"t\"",
};

const std::string& Directory() {
  static const std::string dir = [] {
    auto d =
        std::filesystem::temp_directory_path() / ("vellum-stmt-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d.string();
  }();
  return dir;
}

// A database name holding "/" is a directory database.
const std::string& Database() { return Directory(); }

// The two tables as each run starts from them.
void PutTablesBack(TVelDatabase& database) {
  database.CloseDataSets();
  for (const auto& entry : std::filesystem::directory_iterator(Directory())) {
    std::filesystem::remove_all(entry.path());
  }
  TVelTable t;
  t.SetDatabaseName(Database());
  t.SetTableName("t");
  t.FieldDefs() = {{"a", TFieldType::ftInteger, 0, false},
                   {"b", TFieldType::ftString, 10, false},
                   {"c", TFieldType::ftFloat, 0, false},
                   {"n", TFieldType::ftAutoInc, 0, false}};
  t.IndexDefs() = {{"ByA", "a", "", "", ixUnique}};
  t.CreateTable();
  t.Open();
  for (int i = 0; i < 6; ++i) {
    t.Append();
    t.FieldByName("a")->SetAsInteger(i);
    t.FieldByName("b")->SetAsString(std::string(1, static_cast<char>('p' + i)));
    if (i % 2 == 0) t.FieldByName("c")->SetAsFloat(i * 1.5);
    t.Post();
  }
  t.Close();
  TVelTable u;
  u.SetDatabaseName(Database());
  u.SetTableName("u");
  u.FieldDefs() = {{"a", TFieldType::ftInteger, 0, false}, {"d", TFieldType::ftDate, 0, false}};
  u.CreateTable();
  u.Open();
  for (int i = 0; i < 4; ++i) {
    u.Append();
    u.FieldByName("a")->SetAsInteger(i * 2);
    u.Post();
  }
  u.Close();
}

struct TFixture {
  TFixture() {
    vlEngineStart();
    database = std::make_unique<TVelDatabase>();
    database->SetDatabaseName(Database());
    database->Open();
  }
  std::unique_ptr<TVelDatabase> database;
  int runs = 0;
};

TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

void Run(const std::string& text) {
  TVelQuery q;
  q.SetDatabaseName(Database());
  q.SetSQL(text);
  try {
    const std::string_view head(text.data(), std::min<size_t>(text.size(), 6));
    if (head == "SELECT" || head.starts_with("(")) {
      q.Open();
      for (q.First(); !q.Eof(); q.Next()) {
        for (int32_t f = 0; f < q.FieldCount(); ++f)
          (void)q.Fields()[static_cast<size_t>(f)]->AsString();
      }
      q.Close();
    } else {
      q.ExecSQL();
    }
  } catch (const Exception&) {
    // Parse, execution and conversion errors of the engine.
  }
}

}  // namespace
}  // namespace vel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vel;
  if (size == 0) return 0;
  TFixture& fixture = Fixture();
  if (fixture.runs++ % 16 == 0) PutTablesBack(*fixture.database);
  std::string text;
  if (data[0] & 1) {
    text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  } else {
    for (size_t k = 1; k < size; ++k) {
      text += kWords[data[k] % std::size(kWords)];
      text += ' ';
    }
  }
  Run(text);
  // Whatever the text did, the tables that are left still read.
  for (const char* table : {"t", "u"}) {
    TVelTable check;
    check.SetDatabaseName(Database());
    check.SetTableName(table);
    try {
      check.Open();
      for (check.First(); !check.Eof(); check.Next()) (void)check.Fields()[0]->AsString();
      check.Close();
    } catch (const Exception&) {
      // Dropped or changed beyond this check by the statement.
    }
  }
  return 0;
}
