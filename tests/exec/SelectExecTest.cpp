// SELECT statements run through their operator tree over a stored table.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/VelEngine.h"
#include "engine/dataset/VelTable.h"
#include "engine/exec/VelAO.h"
#include "engine/exec/VelTreeBuilder.h"
#include "engine/platform/FieldDefs.h"
#include "engine/sql/VelLexer.h"
#include "engine/sql/VelSQLUnion.h"
#include "tests/sql/ExprTestSupport.h"
#include "tests/support/TempDir.h"

namespace vel {
namespace {

using enum TFieldType;

// The query component as far as statements need it.
class TTestContext : public TVlmStatementContext {
 public:
  explicit TTestContext(std::string database) : database_(std::move(database)) {}
  std::unique_ptr<TVlmSubQuery> OpenSubQuery(const std::string&) override { return nullptr; }
  int32_t LastAutoInc(const std::string&, const std::string&, bool) override { return 0; }
  std::string DatabaseName() override { return database_; }
  std::string DatabaseFileName() override { return ""; }
  std::string SessionName() override { return ""; }
  bool InMemory() override { return false; }
  bool RequestLive() override { return request_live; }
  void SetReadOnly(bool value) override { read_only = value; }
  TVlmTreeBuilder& TreeBuilder() override { return builder_; }

  bool request_live = false;
  bool read_only = false;

 private:
  std::string database_;
  TVelTreeBuilder builder_;
};

// A parsed and executed statement.
struct TRun {
  std::unique_ptr<TVelLexer> lexer;
  std::unique_ptr<TVelSQLUnion> statement;
  TVelAO* root = nullptr;
};

class SelectExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vlEngineStart();
    TVelTable t;
    t.SetDatabaseName(dir_.Path());
    t.SetTableName("T");
    t.FieldDefs() = {{"K", ftInteger, 0, false},
                     {"S", ftString, 10, false},
                     {"F", ftFloat, 0, false},
                     {"M", ftSmallint, 0, false}};
    t.CreateTable();
    t.Open();
    const struct {
      int k;
      const char* s;
      double f;
    } rows[] = {{5, "e", 0.5}, {1, "a", 1.5}, {4, "D", 2.5},
                {2, "b", 3.5}, {3, "c", 4.5}, {6, "F", 5.5}};
    for (const auto& r : rows) {
      t.Append();
      t.FieldByName("K")->SetAsInteger(r.k);
      t.FieldByName("S")->SetAsString(r.s);
      t.FieldByName("F")->SetAsFloat(r.f);
      t.FieldByName("M")->SetAsInteger(r.k * 10);
      t.Post();
    }
    t.AddIndex("IxK", "K");
    t.Close();

    TVelTable emp;
    emp.SetDatabaseName(dir_.Path());
    emp.SetTableName("EMP");
    emp.FieldDefs() = {{"DEPT", ftString, 10, false},
                       {"SALARY", ftInteger, 0, false},
                       {"V", ftSmallint, 0, false}};
    emp.CreateTable();
    emp.Open();
    const struct {
      const char* dept;
      int salary;
      int v;
    } staff[] = {{"ops", 100, 30000}, {"dev", 150, -7}, {"ops", 200, 30000},
                 {"hr", 300, 1},      {"dev", 50, 2},   {"ops", -1, 3}};
    for (const auto& r : staff) {
      emp.Append();
      emp.FieldByName("DEPT")->SetAsString(r.dept);
      if (r.salary >= 0) emp.FieldByName("SALARY")->SetAsInteger(r.salary);
      emp.FieldByName("V")->SetAsInteger(r.v);
      emp.Post();
    }
    emp.Close();
  }
  void TearDown() override {
    runs_.clear();
    vlEngineStop();
  }

  TRun& Execute(const std::string& sql) {
    auto run = std::make_unique<TRun>();
    run->lexer = std::make_unique<TVelLexer>(sql, nullptr);
    run->lexer->NextCommand();
    run->statement = std::make_unique<TVelSQLUnion>(run->lexer.get());
    run->statement->Execute(context_, true);
    run->root = static_cast<TVelAO*>(run->statement->Root());
    runs_.push_back(std::move(run));
    return *runs_.back();
  }

  // The output rows, "v1|v2|..." each, or "E<code>" for an engine error.
  std::vector<std::string> Rows(const std::string& sql) {
    try {
      TVelAO& root = *Execute(sql).root;
      std::vector<std::string> rows;
      for (root.First(); !root.Eof(); root.Next()) {
        std::string row;
        for (const int32_t c : root.Projection()) {
          TVlmValue v;
          root.GetValue(v, c, false, true);
          if (!row.empty()) row += "|";
          row += v.IsNull() ? "NULL" : test::Render(v).substr(test::Render(v).find(':') + 1);
        }
        rows.push_back(row);
      }
      return rows;
    } catch (const VlmException& e) {
      return {"E" + std::to_string(e.NativeError())};
    }
  }

  test::TempDir dir_;
  TTestContext context_{dir_.Path()};
  std::vector<std::unique_ptr<TRun>> runs_;
};

using TRows = std::vector<std::string>;

TEST_F(SelectExecTest, SingleTableSelects) {
  const struct {
    const char* sql;
    TRows expected;
  } cases[] = {
      {"SELECT k, s, f FROM t", {"5|e|0.5", "1|a|1.5", "4|D|2.5", "2|b|3.5", "3|c|4.5", "6|F|5.5"}},
      {"SELECT * FROM t WHERE k = 2", {"2|b|3.5|20"}},
      {"SELECT s, k FROM t WHERE k > 3 ORDER BY k DESC", {"F|6", "e|5", "D|4"}},
      // Strings sort in the engine's collation.
      {"SELECT t.k FROM t ORDER BY s", {"1", "2", "3", "4", "5", "6"}},
      {"SELECT x.k FROM t x ORDER BY s DESC NOCASE", {"6", "5", "4", "3", "2", "1"}},
      // Aliases name columns in ORDER BY and WHERE.
      {"SELECT k x, s AS y FROM t WHERE x < 3 ORDER BY y DESC", {"2|b", "1|a"}},
      {"SELECT k FROM t WHERE k IN (2, 4) OR s = 'e' ORDER BY k", {"2", "4", "5"}},
      // TOP counts only the rows that pass the filter, in the final order.
      {"SELECT TOP 2 k FROM t WHERE k > 2 ORDER BY k", {"3", "4"}},
      {"SELECT TOP 2, 3 k FROM t ORDER BY k", {"3", "4"}},
      {"SELECT TOP 10, 5 k FROM t ORDER BY k", {"5", "6"}},
      {"SELECT TOP 0 k FROM t", {}},
      // Computed columns are evaluated per row and materialised in their
      // column's type.
      {"SELECT k, k * 2 AS d FROM t WHERE k < 4 ORDER BY d DESC", {"3|6", "2|4", "1|2"}},
      {"SELECT m / k AS q, m + k FROM t WHERE k <= 2 ORDER BY q", {"10|11", "10|22"}},
      {"SELECT UPPER(s) || '!' AS y FROM t WHERE k > 3 ORDER BY y DESC", {"F!", "E!", "D!"}},
      // A computed TOP without a sort order counts the rows that pass the
      // filter, in table order (5, 1, 4, 2, 3, 6).
      {"SELECT TOP 2 k + 1 FROM t WHERE k > 2", {"6", "5"}},
      {"SELECT TOP 2, 3 k + 1 FROM t", {"5", "3"}},
      {"SELECT TOP 2, 2 k + 1 AS n FROM t ORDER BY n", {"3", "4"}},
      {"SELECT DISTINCT k / k AS one FROM t", {"1"}},
      // A SmallInt value in an Integer column (ISNULL takes its second
      // argument's type) is converted, not copied as two raw bytes.
      {"SELECT ISNULL(-m, k) AS v FROM t WHERE k < 3 ORDER BY v", {"-20", "-10"}},
      // Errors of the tree.
      {"SELECT k FROM t WHERE nope = 1", {"E1069"}},
      {"SELECT k FROM t ORDER BY nope", {"E1051"}},
      {"SELECT nope FROM t", {"E33"}},
      {"SELECT z.k FROM t", {"E14"}},
      {"SELECT * FROM missing", {"E4"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Rows(c.sql), c.expected) << c.sql;
}

TEST_F(SelectExecTest, Grouping) {
  const struct {
    const char* sql;
    TRows expected;
  } cases[] = {
      {"SELECT dept, SUM(salary) FROM emp GROUP BY dept", {"dev|200", "hr|300", "ops|300"}},
      {"SELECT dept, COUNT(*), COUNT(salary) FROM emp GROUP BY dept",
       {"dev|2|2", "hr|1|1", "ops|3|2"}},
      // HAVING filters the groups by their aggregate values.
      {"SELECT dept, COUNT(*) AS n FROM emp GROUP BY dept HAVING n > 1", {"dev|2", "ops|3"}},
      {"SELECT dept, COUNT(*) FROM emp GROUP BY dept HAVING COUNT(*) > 1", {"dev|2", "ops|3"}},
      {"SELECT dept, SUM(salary) AS s FROM emp GROUP BY dept HAVING SUM(salary) >= 290 AND dept = "
       "'ops'",
       {"ops|300"}},
      {"SELECT dept FROM emp GROUP BY dept HAVING dept <> 'hr'", {"dev", "ops"}},
      {"SELECT dept AS d FROM emp GROUP BY dept HAVING d = 'hr'", {"hr"}},
      {"SELECT dept, MAX(salary) AS hi FROM emp WHERE salary < 300 GROUP BY dept ORDER BY hi DESC",
       {"ops|200", "dev|150"}},
      // Without a group list every row is one group, also no row at all.
      {"SELECT COUNT(*), SUM(salary) FROM emp", {"6|800"}},
      {"SELECT COUNT(*), SUM(salary) FROM emp WHERE salary > 1000", {"0|NULL"}},
      // A sum over SmallInt values leaves the SmallInt range.
      {"SELECT dept, SUM(v) FROM emp GROUP BY dept", {"dev|-5", "hr|1", "ops|60003"}},
      {"SELECT salary FROM emp GROUP BY dept", {"E49"}},
      {"SELECT nope FROM emp GROUP BY dept", {"E33"}},
      {"SELECT dept FROM emp GROUP BY nope", {"E46"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Rows(c.sql), c.expected) << c.sql;
}

TEST_F(SelectExecTest, ASingleTableResultIsALiveCursorOnTheBaseTable) {
  context_.request_live = true;
  TRun& run = Execute("SELECT k, s FROM t WHERE k >= 4 ORDER BY k");
  ASSERT_TRUE(run.root->IsLive());
  EXPECT_FALSE(context_.read_only);
  TVelTable* result = run.statement->GetResultDataset();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result, run.root->ResultTable());
  EXPECT_TRUE(SameText(result->TableName(), "T"));
  EXPECT_FALSE(result->ScratchTable());
  EXPECT_EQ(result->RecordCount(), 3);

  // An edit through the result changes the stored table.
  result->First();
  result->Edit();
  result->FieldByName("S")->SetAsString("changed");
  result->Post();
  TVelTable other;
  other.SetDatabaseName(dir_.Path());
  other.SetTableName("T");
  other.Open();
  std::vector<std::string> seen;
  for (other.First(); !other.Eof(); other.Next())
    seen.push_back(other.FieldByName("S")->AsString());
  other.Close();
  EXPECT_EQ(seen, (std::vector<std::string>{"e", "a", "changed", "b", "c", "F"}));

  // Without RequestLive the query stays read-only.
  context_.request_live = false;
  Execute("SELECT * FROM t");
  EXPECT_TRUE(context_.read_only);
}

TEST_F(SelectExecTest, ComputedColumnsAreMaterialisedIntoAScratchTable) {
  context_.request_live = true;
  TRun& run = Execute("SELECT k, k + 1 AS n FROM t WHERE k > 4");
  EXPECT_FALSE(run.root->IsLive());
  EXPECT_TRUE(context_.read_only);
  TVelTable* result = run.statement->GetResultDataset();
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->ScratchTable());
  EXPECT_EQ(result->RecordCount(), 2);
  TVelTable probe;
  probe.SetInMemory(true);
  probe.SetDatabaseName("MEMORY");
  probe.SetTableName(result->TableName());
  EXPECT_TRUE(probe.Exists());

  // Freeing the statement drops its scratch table.
  runs_.clear();
  EXPECT_FALSE(probe.Exists());
}

}  // namespace
}  // namespace vel
