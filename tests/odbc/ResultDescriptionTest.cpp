// Column descriptions of SELECT results: joins, computed columns,
// aggregates and unions materialise into result tables whose fields the
// driver describes like a table's.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/VelEngine.h"
#include "engine/dataset/VelTable.h"
#include "odbc/ConnectionString.h"
#include "odbc/OdbcConnection.h"
#include "odbc/OdbcEnvironment.h"
#include "odbc/OdbcStatement.h"
#include "tests/exec/ExecTestSupport.h"
#include "tests/support/TempDir.h"

namespace vel {
namespace {

using F = TFieldType;

class ResultDescriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection_ = std::make_unique<TVelOdbcConnection>(&environment_);
    // The connection's DATABASE is the temporary directory, followed by a "/".
    connection_->ConnectString(TVelConnectionString("DATABASE=" + dir_.Path() + "/"));
    // Writes a table file into the temporary directory from four-value field definitions. Both
    // tables exist before any test query runs.
    auto make = [&](const std::string& name, TFieldDefs fields) {
      TVelTable t;
      t.SetDatabaseName(dir_.Path());
      t.SetTableName(name);
      t.FieldDefs() = std::move(fields);
      t.CreateTable();
    };
    make("A", {{"ID", F::ftAutoInc, 0, false},
               {"Name", F::ftString, 10, true},
               {"Qty", F::ftSmallint, 0, false},
               {"Born", F::ftDateTime, 0, false}});
    make("B", {{"AID", F::ftInteger, 0, false}, {"Price", F::ftCurrency, 0, false}});
  }
  void TearDown() override {
    // The statement goes first, then the runs whose result datasets it was opened on, then the
    // connection. The engine is stopped last.
    statement_.reset();
    runs_.clear();
    connection_.reset();
    vlEngineStop();
  }

  // "name:SQL type:column size:decimal digits:nullable" of every column.
  std::vector<std::string> Describe(const std::string& sql) {
    // Each run is kept in runs_ until TearDown, so the dataset taken from it stays reachable while
    // statement_ describes it.
    runs_.push_back(test::ExecuteSelect(sql, context_));
    TVelTable* result = runs_.back()->statement->GetResultDataset();
    EXPECT_NE(result, nullptr);
    // EXPECT_NE does not stop the test, so this return keeps a null dataset from being described.
    if (result == nullptr) return {};
    // Replacing statement_ releases the statement from the previous Describe call.
    statement_ = std::make_unique<TVelOdbcStatement>(connection_.get());
    statement_->OpenResult(*result);
    std::vector<std::string> out;
    // ODBC columns are numbered from 1.
    for (int32_t c = 1; c <= statement_->NumResultCols(); ++c) {
      const TVelColumnDescription d = statement_->DescribeColumn(c);
      out.push_back(d.Name + ":" + std::to_string(d.SqlType) + ":" + std::to_string(d.ColumnSize) +
                    ":" + std::to_string(d.DecimalDigits) + ":" + std::to_string(d.Nullable));
    }
    return out;
  }

  test::TempDir dir_;
  test::TTestContext context_{dir_.Path()};
  TVelOdbcEnvironment environment_;
  std::unique_ptr<TVelOdbcConnection> connection_;
  std::vector<std::unique_ptr<test::TRun>> runs_;
  std::unique_ptr<TVelOdbcStatement> statement_;
};

TEST_F(ResultDescriptionTest, QueryResultsCarryNamesTypesSizesAndNullability) {
  using V = std::vector<std::string>;
  // Every result column reports nullable 1 here, whatever its source field definition says.
  EXPECT_EQ(Describe("SELECT a.Name, b.Price FROM a JOIN b ON a.ID = b.AID"),
            (V{"Name:12:10:0:1", "Price:8:15:0:1"}));
  // Worked sizes: "Longer" is Name's 10 characters plus one for 'x', so 11. "Born" has size 23
  // with 3 decimal digits.
  EXPECT_EQ(Describe("SELECT Qty * 2 AS Twice, Name || 'x' AS Longer, Born FROM a"),
            (V{"Twice:4:10:0:1", "Longer:12:11:0:1", "Born:11:23:3:1"}));
  EXPECT_EQ(Describe("SELECT COUNT(*) AS N, SUM(Qty) AS S, MAX(Name) AS M FROM a"),
            (V{"N:4:10:0:1", "S:-5:19:0:1", "M:12:10:0:1"}));
  // The union takes its column from the first SELECT: it is named Name with size 10, although
  // 'abc' is only 3 long.
  EXPECT_EQ(Describe("SELECT Name FROM a UNION SELECT 'abc' FROM b"), (V{"Name:12:10:0:1"}));
}

}  // namespace
}  // namespace vel
