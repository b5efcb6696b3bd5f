// What the query component gets from a SELECT: a live cursor on the base
// table, or a scratch table of materialised rows. (The result rows
// themselves are tested by the scripts in tests/sql/select.)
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
#include "tests/exec/ExecTestSupport.h"
#include "tests/support/TempDir.h"

namespace vel {
namespace {

using enum TFieldType;

using test::TRun;

// Each test gets a fresh engine and a table T in a temporary directory; every TRun it executes is
// held in runs_ until the test clears it or TearDown runs.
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
    // Rows are appended out of key order, so the stored order is K = 5, 1, 4, 2, 3, 6 and only the
    // index or ORDER BY gives key order; M is filled with K * 10.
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
    // The index on K is added only after all six rows are in.
    t.AddIndex("IxK", "K");
    t.Close();
  }
  void TearDown() override {
    runs_.clear();
    // runs_ is cleared before the engine stops, so each statement is freed while the engine still
    // runs.
    vlEngineStop();
  }

  TRun& Execute(const std::string& sql) {
    runs_.push_back(test::ExecuteSelect(sql, context_));
    return *runs_.back();
  }

  test::TempDir dir_;
  // Declared after dir_, so dir_ is already constructed when its path is passed here.
  test::TTestContext context_{dir_.Path()};
  std::vector<std::unique_ptr<TRun>> runs_;
};

TEST_F(SelectExecTest, ASingleTableResultIsALiveCursorOnTheBaseTable) {
  context_.request_live = true;
  // K >= 4 matches K = 4, 5 and 6, hence the count of 3.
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
  // After First on ORDER BY k the cursor is on K = 4, the third row appended, so its "D" becomes
  // "changed" in the stored order checked below.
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
  // K > 4 keeps K = 5 and 6, hence 2 records; the computed column n keeps the result from being
  // live even though request_live is set.
  TRun& run = Execute("SELECT k, k + 1 AS n FROM t WHERE k > 4");
  EXPECT_FALSE(run.root->IsLive());
  EXPECT_TRUE(context_.read_only);
  TVelTable* result = run.statement->GetResultDataset();
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->ScratchTable());
  EXPECT_EQ(result->RecordCount(), 2);
  TVelTable probe;
  // The scratch table is looked up by name in the in-memory database to show it exists apart from
  // the statement.
  probe.SetInMemory(true);
  probe.SetDatabaseName("MEMORY");
  probe.SetTableName(result->TableName());
  EXPECT_TRUE(probe.Exists());

  // Freeing the statement empties its scratch table for the builder's next
  // result of that shape.
  const std::string name = result->TableName();
  runs_.clear();
  // The table still exists after its statement is freed.
  ASSERT_TRUE(probe.Exists());
  // Same columns with K > 5 keep only K = 6, so the reused table holds 1 record rather than the
  // earlier 2.
  TRun& again = Execute("SELECT k, k + 1 AS n FROM t WHERE k > 5");
  TVelTable* reused = again.statement->GetResultDataset();
  ASSERT_NE(reused, nullptr);
  EXPECT_EQ(reused->TableName(), name);
  EXPECT_EQ(reused->RecordCount(), 1);
  // Another shape gets a table of its own.
  TRun& other = Execute("SELECT k, k * 2 AS d FROM t WHERE k > 5");
  EXPECT_NE(other.statement->GetResultDataset()->TableName(), name);
  runs_.clear();
}

TEST_F(SelectExecTest, JoinedColumnsGetUniqueNames) {
  TRun& run = Execute("SELECT * FROM t a JOIN t b ON a.k = b.k");
  TVelTable* result = run.statement->GetResultDataset();
  ASSERT_NE(result, nullptr);
  std::vector<std::string> names;
  for (TField* f : result->Fields()) names.push_back(f->FieldName());
  // The second copy of each column gets the suffix _1.
  EXPECT_EQ(names, (std::vector<std::string>{"K", "S", "F", "M", "K_1", "S_1", "F_1", "M_1"}));
  // Each of the 6 distinct K values matches only its own row, so the self-join yields 6 rows.
  EXPECT_EQ(result->RecordCount(), 6);
}

}  // namespace
}  // namespace vel
