// The query component's own surface: parameters, master link, live results,
// result tables, 1088, RowsAffected and statement units inside transactions.
// The SQL itself is tested by the script files (tests/sql).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/components/VelDatabase.h"
#include "engine/components/VelEngine.h"
#include "engine/dataset/VelTable.h"
#include "engine/platform/DataLink.h"
#include "engine/platform/Field.h"
#include "engine/query/VelQuery.h"
#include "engine/values/VlmException.h"
#include "tests/support/TempDir.h"

namespace vel {
namespace {

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override { vlEngineStart(); }
  void TearDown() override { vlEngineStop(); }

  // Creates a table (A Integer, B String(10)) holding the rows.
  void MakeTable(const std::string& name, const std::vector<std::pair<int, std::string>>& rows) {
    TVelTable t;
    t.SetDatabaseName(dir_.Path());
    t.SetTableName(name);
    TFieldDefs defs;
    for (const auto& [field, type, size] :
         {std::tuple{"A", TFieldType::ftInteger, 0}, std::tuple{"B", TFieldType::ftString, 10}}) {
      TFieldDef d;
      d.Name = field;
      d.DataType = type;
      d.Size = size;
      defs.push_back(d);
    }
    t.FieldDefs() = defs;
    t.CreateTable();
    t.Open();
    for (const auto& [a, b] : rows) {
      t.Append();
      t.Fields()[0]->SetAsInteger(a);
      t.Fields()[1]->SetAsString(b);
      t.Post();
    }
  }
  void Exec(const std::string& sql) {
    TVelQuery q;
    q.SetDatabaseName(dir_.Path());
    q.SetSQL(sql);
    q.ExecSQL();
  }
  // Column values of the open query, "a|b" per row.
  static std::vector<std::string> Rows(TVelQuery& q) {
    std::vector<std::string> rows;
    for (q.First(); !q.Eof(); q.Next()) {
      std::string row;
      for (TField* f : q.Fields()) row += (row.empty() ? "" : "|") + f->AsString();
      rows.push_back(row);
    }
    return rows;
  }
  std::vector<std::string> Select(const std::string& sql) {
    TVelQuery q;
    q.SetDatabaseName(dir_.Path());
    q.SetSQL(sql);
    q.Open();
    return Rows(q);
  }

  test::TempDir dir_;
};

TEST_F(QueryTest, ParamsFromTheText) {
  struct Case {
    const char* sql;
    std::vector<std::string> names;
    const char* parsed;
  };
  const Case cases[] = {
      {"SELECT * FROM t WHERE a = :a OR b = :b",
       {"a", "b"},
       "SELECT * FROM t WHERE a = ? OR b = ?"},
      {"SELECT ':x', \":y\", [:z] FROM t -- :c\n/* :d */ WHERE a = :a", {"a"}, nullptr},
      {"SELECT * FROM t WHERE a = :a AND b = :a", {"a"}, nullptr},
      {"SELECT * FROM t WHERE a = ? OR a = ?", {"1", "2"}, nullptr},
      {"SELECT * FROM t WHERE b = :\"my name\"", {"my name"}, nullptr},
      {"SELECT * FROM t WHERE a::b", {}, "SELECT * FROM t WHERE a:b"},
  };
  for (const Case& c : cases) {
    TVelQuery q;
    q.SetSQL(c.sql);
    std::vector<std::string> names;
    for (int32_t i = 0; i < q.Params().Count(); ++i) names.push_back(q.Params().Items(i).Name());
    EXPECT_EQ(names, c.names) << c.sql;
    if (c.parsed != nullptr) {
      EXPECT_EQ(q.ParsedText(), c.parsed) << c.sql;
    }
  }
}

TEST_F(QueryTest, ParamValuesReachTheStatement) {
  MakeTable("T", {{1, "one"}, {2, "two"}, {3, "three"}});
  TVelQuery q;
  q.SetDatabaseName(dir_.Path());
  q.SetSQL("SELECT a, b FROM t WHERE a = :a OR b = :b");
  q.ParamByName("a").SetAsInteger(1);
  q.ParamByName("B").SetAsString("three");
  q.Open();
  EXPECT_EQ(Rows(q), (std::vector<std::string>{"1|one", "3|three"}));
  // The text handed to the engine still holds the markers.
  EXPECT_EQ(q.SQL(), "SELECT a, b FROM t WHERE a = :a OR b = :b");
  // A name that survives a new text keeps its value.
  q.SetSQL("SELECT a FROM t WHERE a = :a OR a = :c");
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(q.ParamByName("a").AsLargeInt(), 1);
  EXPECT_TRUE(q.ParamByName("c").IsNull());
  EXPECT_THROW(q.ParamByName("b"), std::exception);
  // Positional markers, in order.
  q.SetSQL("SELECT a FROM t WHERE a = ? OR a = ?");
  q.Params().Items(0).SetAsInteger(2);
  q.Params().Items(1).SetAsInteger(3);
  q.Open();
  EXPECT_EQ(Rows(q), (std::vector<std::string>{"2", "3"}));
  q.Close();
  // Without ParamCheck the parameters stay as they are.
  q.SetParamCheck(false);
  q.SetSQL("SELECT a FROM t WHERE a = :zz");
  EXPECT_EQ(q.Params().Count(), 2);
}

TEST_F(QueryTest, OpeningAStatementWithoutCursorRunsItThenFails) {
  MakeTable("T", {{1, "a"}, {2, "b"}, {3, "c"}});
  TVelQuery q;
  q.SetDatabaseName(dir_.Path());
  EXPECT_EQ(q.RowsAffected(), -1);
  q.SetSQL("DELETE FROM t WHERE a > 1");
  try {
    q.Open();
    ADD_FAILURE() << "no error";
  } catch (const VlmException& e) {
    EXPECT_EQ(e.NativeError(), 1088);
  }
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(q.RowsAffected(), 2);
  EXPECT_EQ(Select("SELECT a FROM t"), (std::vector<std::string>{"1"}));
  // Every run starts from -1; INSERT sets it too.
  q.SetSQL("SELECT a FROM t");
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), -1);
  q.SetSQL("INSERT INTO t (a) VALUES (9)");
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 1);
  q.SetSQL("UPDATE t SET b = 'x'");
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 2);
}

TEST_F(QueryTest, RequestLiveEditsTheTable) {
  MakeTable("T", {{1, "a"}, {2, "b"}});
  struct Case {
    const char* sql;
    bool request_live;
    bool can_modify;
  };
  const Case cases[] = {
      {"SELECT a, b FROM t WHERE a > 1", true, true},
      {"SELECT a, b FROM t WHERE a > 1", false, false},
      {"SELECT a + 0 AS a, b FROM t WHERE a > 1", true, false},
      {"SELECT DISTINCT a, b FROM t WHERE a > 1", true, true},
  };
  for (const Case& c : cases) {
    TVelQuery q;
    q.SetDatabaseName(dir_.Path());
    q.SetRequestLive(c.request_live);
    q.SetSQL(c.sql);
    q.Open();
    EXPECT_EQ(q.CanModify(), c.can_modify) << c.sql;
    // The query still reads as the database the application set.
    EXPECT_EQ(q.DatabaseName(), dir_.Path());
    EXPECT_EQ(Rows(q), (std::vector<std::string>{"2|b"})) << c.sql;
  }
  TVelQuery q;
  q.SetDatabaseName(dir_.Path());
  q.SetRequestLive(true);
  q.SetSQL("SELECT b FROM t WHERE a = 2");
  q.Open();
  q.Edit();
  q.FieldByName("B")->SetAsString("edited");
  q.Post();
  q.Close();
  EXPECT_EQ(Select("SELECT a, b FROM t"), (std::vector<std::string>{"1|a", "2|edited"}));
}

TEST_F(QueryTest, ClosingEmptiesATemporaryResultAndFreeingDropsIt) {
  MakeTable("T", {{1, "a"}, {2, "b"}});
  auto q = std::make_unique<TVelQuery>();
  q->SetDatabaseName(dir_.Path());
  q->SetSQL("SELECT a * 10 AS x FROM t");
  q->Open();
  EXPECT_EQ(Rows(*q), (std::vector<std::string>{"10", "20"}));
  const std::string result = q->TableName();
  q->Close();
  TVelTable t;
  t.SetDatabaseName("MEMORY");
  t.SetInMemory(true);
  t.SetTableName(result);
  // Kept, empty, for the component's next result of that shape.
  ASSERT_TRUE(t.Exists()) << result;
  t.Open();
  EXPECT_EQ(t.RecordCount(), 0);
  t.Close();
  q->SetSQL("SELECT a * 10 AS x FROM t WHERE a = 2");
  q->Open();
  EXPECT_EQ(q->TableName(), result);
  EXPECT_EQ(Rows(*q), (std::vector<std::string>{"20"}));
  // A result still in use by another dataset is not kept: it goes with its last user.
  t.Open();
  q->Close();
  EXPECT_EQ(t.RecordCount(), 1);
  t.Close();
  q->Open();
  EXPECT_NE(q->TableName(), result);
  q->Close();
  const std::string second = q->TableName();
  q.reset();
  t.SetTableName(second);
  EXPECT_FALSE(t.Exists()) << second;
}

TEST_F(QueryTest, MasterGivesTheParameters) {
  MakeTable("T", {{1, "a"}, {2, "b"}, {2, "c"}});
  MakeTable("M", {{2, "m"}, {1, "n"}});
  TVelTable master;
  master.SetDatabaseName(dir_.Path());
  master.SetTableName("M");
  master.Open();
  TDataSource source;
  source.SetDataSet(&master);
  TVelQuery q;
  q.SetDatabaseName(dir_.Path());
  q.SetSQL("SELECT b FROM t WHERE a = :a");
  q.SetDataSource(&source);
  q.Open();
  EXPECT_EQ(Rows(q), (std::vector<std::string>{"b", "c"}));
  master.Next();
  EXPECT_TRUE(q.Active());
  EXPECT_EQ(Rows(q), (std::vector<std::string>{"a"}));
  // A source that shows the query itself is a circular link.
  TDataSource own;
  own.SetDataSet(&q);
  try {
    q.SetDataSource(&own);
    ADD_FAILURE() << "no error";
  } catch (const VlmException& e) {
    EXPECT_EQ(e.NativeError(), 1056);
  }
  q.Close();
  q.SetDataSource(nullptr);
}

TEST_F(QueryTest, StatementsJoinATransaction) {
  MakeTable("T", {{1, "a"}});
  TVelDatabase db;
  db.SetDatabaseName(dir_.Path());
  db.Open();
  db.StartTransaction();
  Exec("INSERT INTO t (a) VALUES (2); UPDATE t SET b = 'z'");
  EXPECT_EQ(Select("SELECT a, b FROM t"), (std::vector<std::string>{"1|z", "2|z"}));
  db.Rollback();
  EXPECT_EQ(Select("SELECT a, b FROM t"), (std::vector<std::string>{"1|a"}));
  // Outside the transaction a failing statement changes nothing.
  EXPECT_THROW(Exec("INSERT INTO t SELECT a, b FROM t; INSERT INTO t SELECT a * 100000, b FROM t "
                    "WHERE a > 0; INSERT INTO t (a) VALUES ('x')"),
               VlmException);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM t"), (std::vector<std::string>{"4"}));
  db.Close();
}

// A container database's store is looked up once and kept while the engine
// registers or removes no store: a rollback (which closes and reopens the
// container), closing and opening the database, and creating the container
// again must each be followed by the next statement of the same query.
TEST_F(QueryTest, StatementsFollowTheContainerWhenItIsOpenedAgain) {
  const std::string file = dir_.Path() + "/stores.vdb";
  TVelDatabase db;
  db.SetDatabaseName("stores");
  db.SetDatabaseFileName(file);
  db.CreateDatabase();
  db.Open();
  TVelQuery q;
  q.SetDatabaseName("stores");
  auto run = [&](const std::string& sql) {
    q.SetSQL(sql);
    q.ExecSQL();
  };
  auto count = [&] {
    TVelQuery c;
    c.SetDatabaseName("stores");
    c.SetSQL("SELECT COUNT(*) FROM t");
    c.Open();
    return c.Fields()[0]->AsInteger();
  };
  run("CREATE TABLE t (a INTEGER, PRIMARY KEY (a))");
  run("INSERT INTO t (a) VALUES (1)");
  db.StartTransaction();
  run("INSERT INTO t (a) VALUES (2)");
  EXPECT_EQ(count(), 2);
  db.Rollback();
  run("INSERT INTO t (a) VALUES (3)");
  EXPECT_EQ(count(), 2);
  db.Close();
  db.Open();
  run("UPDATE t SET a = 4 WHERE a = 3");
  EXPECT_EQ(count(), 2);
  db.Close();
  // A new, empty container in the same place.
  db.CreateDatabase();
  db.Open();
  EXPECT_THROW(run("INSERT INTO t (a) VALUES (5)"), std::exception);
  run("CREATE TABLE t (a INTEGER)");
  run("INSERT INTO t (a) VALUES (5)");
  EXPECT_EQ(count(), 1);
  db.Close();
}

}  // namespace
}  // namespace vel
