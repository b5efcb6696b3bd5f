// Fuzz target: any text run through the query component, opened as a cursor
// or executed, must either work or fail with one of the engine's errors,
// never crash, hang or leave the sanitizers something to report; the tables
// it changes must stay readable. The inputs are word sequences (or raw
// bytes) of one or more statements, or SELECTs built clause by clause, over
// two small tables that are put back every few inputs.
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
#include <vector>

#include "engine/components/VelDatabase.h"
#include "engine/components/VelEngine.h"
#include "engine/dataset/VelTable.h"
#include "engine/platform/Exception.h"
#include "engine/query/VelQuery.h"

namespace vel {
namespace {

// Words that steer the parser: random bytes choose among them.
constexpr std::string_view kWords[] = {
    "SELECT",      "*",        "FROM",    "t",          "u",      "x",      "WHERE",     "a",
    "b",           "c",        "d",       "t.a",        "u.a",    "=",      "<",         ">=",
    "<>",          "(",        ")",       ",",          ";",      "1",      "0",         "-1",
    "2.5",         "'x'",      "''",      "NULL",       "AND",    "OR",     "NOT",       "IN",
    "LIKE",        "BETWEEN",  "IS",      "INSERT",     "INTO",   "VALUES", "UPDATE",    "SET",
    "DELETE",      "CREATE",   "TABLE",   "DROP",       "INDEX",  "UNIQUE", "ON",        "ALTER",
    "ADD",         "MODIFY",   "INTEGER", "VARCHAR",    "(10)",   "FLOAT",  "DATE",      "PRIMARY",
    "KEY",         "MEMORY",   "GROUP",   "BY",         "ORDER",  "HAVING", "DISTINCT",  "UNION",
    "ALL",         "JOIN",     "INNER",   "LEFT",       "OUTER",  "AS",     "COUNT",     "SUM",
    "MAX",         "MIN",      "AVG",     "TOP",        "2",      "EXISTS", "INTERSECT", "EXCEPT",
    "DESC",        "ASC",      "+",       "-",          "||",     "UPPER",  "CAST",      "IF",
    "LASTAUTOINC", "PASSWORD", "'pw'",    "2147483647", "70000",  "[t]",    "\"t\"",     "NATURAL",
    "USING",       "CROSS",    "FULL",    "RIGHT",      "NOCASE", "MINUS",  "ANY",       "SOME",
    ":p",          "?",        "CASE",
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

// A SELECT built from the bytes, clause by clause, over the tables' own
// columns: most of these run, so they reach the operators (grouping, joins,
// sorting, windows, DISTINCT, set operations) rather than the parser.
std::string StructuredSelect(const uint8_t* data, size_t size) {
  size_t k = 0;
  auto next = [&]() -> size_t { return k < size ? data[k++] : 0; };
  auto pick = [&](std::initializer_list<const char*> list) {
    return std::string(list.begin()[next() % list.size()]);
  };
  struct TFrom {
    const char* text;
    std::initializer_list<const char*> columns;
  };
  static const TFrom kFrom[] = {
      {"t", {"a", "b", "c", "n"}},
      {"u", {"a", "d"}},
      {"t JOIN u ON t.a = u.a", {"t.a", "b", "c", "n", "u.a", "d"}},
      {"t LEFT JOIN u ON t.a = u.a AND u.a > 1", {"t.a", "b", "c", "n", "u.a", "d"}},
      {"t RIGHT JOIN u ON t.a = u.a", {"t.a", "b", "c", "n", "u.a", "d"}},
      {"t FULL JOIN u USING (a)", {"t.a", "b", "c", "n", "u.a", "d"}},
      {"t, u", {"t.a", "b", "c", "n", "u.a", "d"}},
      {"t CROSS JOIN u", {"t.a", "b", "c", "n", "u.a", "d"}},
      {"t NATURAL JOIN u", {"a", "b", "c", "n", "d"}},
      {"t NATURAL FULL JOIN u", {"t.a", "u.a", "b", "d"}},
      {"u RIGHT JOIN t USING (a)", {"t.a", "b", "c", "n", "u.a", "d"}},
  };
  const TFrom& from = kFrom[next() % std::size(kFrom)];
  auto column = [&] { return std::string(from.columns.begin()[next() % from.columns.size()]); };
  std::string sql = "SELECT ";
  if (next() % 3 == 0) sql += "DISTINCT ";
  if (next() % 3 == 0) {
    sql += "TOP " + std::to_string(next() % 5);
    if (next() % 2 == 0) sql += ", " + std::to_string(next() % 4);
    sql += " ";
  }
  const bool group = next() % 2 == 0;
  std::vector<std::string> names;
  std::string items;
  auto item = [&](const std::string& text, const std::string& alias) {
    items += (items.empty() ? "" : ", ") + text;
    if (!alias.empty()) items += " AS " + alias;
    names.push_back(alias.empty() ? text : alias);
  };
  std::string group_list;
  if (group) {
    for (size_t g = 0, n = 1 + next() % 2; g < n; ++g) {
      const std::string c = column();
      group_list += (group_list.empty() ? "" : ", ") + c;
      item(c, "");
    }
    for (size_t a = 0, n = next() % 3; a < n; ++a) {
      item(pick({"COUNT(*)", "SUM(", "MIN(", "MAX(", "AVG(", "COUNT(DISTINCT "}), "");
      if (items.back() == '(' || items.back() == ' ') items += column() + ")";
      items += " AS x" + std::to_string(a);
      names.back() = "x" + std::to_string(a);
    }
  } else {
    for (size_t i = 0, n = 1 + next() % 3; i < n; ++i) {
      if (next() % 3 == 0) {
        item(column() + pick({" + 1", " * 2", " || 'z'", ""}), "e" + std::to_string(i));
      } else {
        item(column(), "");
      }
    }
  }
  sql += items + " FROM " + from.text;
  if (next() % 2 == 0) {
    sql += " WHERE " + column();
    if (next() % 4 == 0) {
      sql += pick({" IN (SELECT a FROM u)", " NOT IN (SELECT n FROM t WHERE c > 1)",
                   " = (SELECT MAX(a) FROM u)", " < (SELECT a FROM u)", " IN (1, NULL)",
                   " BETWEEN 1 AND NULL", " IS NULL"});
    } else {
      sql += pick({" > ", " = ", " <> ", " <= "}) + pick({"1", "2", "'q'", "NULL", "3.5"});
    }
  }
  if (group) {
    sql += " GROUP BY " + group_list;
    if (next() % 2 == 0) sql += " HAVING COUNT(*) " + pick({"> 1", "< 3", "= 1"});
  }
  if (next() % 2 == 0) {
    sql += " ORDER BY " + names[next() % names.size()] + pick({"", " DESC", " NOCASE"});
  }
  if (next() % 4 == 0) {
    sql += pick({" UNION ", " UNION ALL ", " INTERSECT ", " EXCEPT ", " MINUS ", " INTERSECT ALL ",
                 " UNION CORRESPONDING ", " EXCEPT ALL CORRESPONDING BY (a) "});
    sql += "SELECT " + pick({"a", "n", "d", "b"}) + " FROM " + pick({"t", "u"});
  }
  return sql;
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
  } else if (data[0] & 2) {
    text = StructuredSelect(data + 1, size - 1);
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
