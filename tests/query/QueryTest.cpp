// The query component's own surface: parameters, master link, live results,
// result tables, 1088, RowsAffected and statement units inside transactions.
// The SQL itself is tested by the script files (tests/sql).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/components/VelDatabase.h"
#include "engine/components/VelEngine.h"
#include "engine/dataset/VelTable.h"
#include "engine/platform/DataLink.h"
#include "engine/platform/DateTime.h"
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

// A query run again with the same text keeps its parsed statements and only
// takes the new parameter values. Every run must do what a fresh query with
// the same text and values does: the same rows, counts and errors, also when
// a parameter changes its type or becomes NULL between runs.
TEST_F(QueryTest, ARunAgainDoesWhatAFreshTextDoes) {
  // Names of one length: messages give columns.
  for (const char* table : {"KEPT", "FRSH"}) {
    Exec(std::string("CREATE TABLE ") + table +
         " (a INTEGER, s CHAR(20), f FLOAT, d DATE, b BOOLEAN, m BLOB, PRIMARY KEY (a))");
  }
  using TSet = std::function<void(TParams&)>;
  const TSet sets[] = {
      [](TParams& p) {
        p.ParamByName("a").SetAsInteger(1);
        p.ParamByName("s").SetAsString("one");
        p.ParamByName("f").SetAsFloat(1.5);
        p.ParamByName("d").SetAsDate(EncodeDate(2024, 2, 29));
        p.ParamByName("b").SetAsBoolean(true);
        p.ParamByName("m").SetAsBlob(std::string("\x01\x00\x02", 3));
      },
      [](TParams& p) {
        p.ParamByName("a").SetAsInteger(2);
        p.ParamByName("s").SetAsString("it's");
        p.ParamByName("f").SetAsFloat(-2.25);
        p.ParamByName("d").SetAsDate(EncodeDate(1999, 12, 31));
        p.ParamByName("b").SetAsBoolean(false);
        p.ParamByName("m").SetAsBlob("");
      },
      // Other types than the first run's, and NULL.
      [](TParams& p) {
        p.ParamByName("a").SetAsString("3");
        p.ParamByName("s").SetAsInteger(33);
        p.ParamByName("f").SetAsInteger(7);
        p.ParamByName("d").Clear();
        p.ParamByName("b").Clear();
        p.ParamByName("m").SetAsBlob("x");
      },
      [](TParams& p) {
        p.ParamByName("a").SetAsLargeInt(4);
        p.ParamByName("s").SetAsWideString(u"vier \u00e4");
        p.ParamByName("f").SetAsString("2.5");
        p.ParamByName("d").SetAsString("2001-01-01");
        p.ParamByName("b").SetAsBoolean(true);
        p.ParamByName("m").SetAsBlob("y");
      },
      // A key that is there already: both fail alike.
      [](TParams& p) {
        p.ParamByName("a").SetAsInteger(1);
        p.ParamByName("s").SetAsString("again");
        p.ParamByName("f").SetAsFloat(0);
      },
      // A value that does not read as a number for the column.
      [](TParams& p) {
        p.ParamByName("a").SetAsString("x");
        p.ParamByName("f").SetAsFloat(3);
      },
      [](TParams& p) {
        p.ParamByName("a").SetAsInteger(5);
        p.ParamByName("s").Clear();
        p.ParamByName("f").SetAsFloat(1e300);
        p.ParamByName("d").SetAsDate(EncodeDate(2020, 1, 1));
      },
  };
  const char* const texts[] = {
      "INSERT INTO %T (a, s, f, d, b, m) VALUES (:a, :s, :f + 1, :d, :b, :m)",
      "UPDATE %T SET s = :s || '!', f = f * 2 WHERE a = :a OR a = :f",
      "UPDATE %T SET d = :d, f = f + 1 WHERE a > :a - 2 AND f IS NOT NULL",
      "DELETE FROM %T WHERE a = :a + 3",
  };
  auto with_table = [](std::string text, const std::string& table) {
    text.replace(text.find("%T"), 2, table);
    return text;
  };
  std::vector<std::unique_ptr<TVelQuery>> kept;
  for (const char* text : texts) {
    kept.push_back(std::make_unique<TVelQuery>());
    kept.back()->SetDatabaseName(dir_.Path());
    kept.back()->SetSQL(with_table(text, "KEPT"));
  }
  // Every set changes some of the values; each run takes them all.
  TParams values;
  for (const char* name : {"a", "s", "f", "d", "b", "m"}) {
    values.CreateParam(TFieldType::ftUnknown, name);
  }
  // A result or the error text of a run.
  auto run = [&](TVelQuery& q) -> std::string {
    try {
      q.SetParams(values);
      q.ExecSQL();
      return "rows " + std::to_string(q.RowsAffected());
    } catch (const std::exception& e) {
      std::string what = e.what();
      // The table's name is part of some messages, and so is the primary
      // index's generated name.
      for (size_t at; (at = what.find("KEPT")) != std::string::npos;) what.replace(at, 4, "FRSH");
      if (const size_t at = what.find("PK_"); at != std::string::npos) {
        what.erase(at, what.find('"', at) - at);
      }
      return what;
    }
  };
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < std::size(sets); ++i) {
      sets[i](values);
      for (size_t t = 0; t < std::size(texts); ++t) {
        TVelQuery fresh;
        fresh.SetDatabaseName(dir_.Path());
        fresh.SetSQL(with_table(texts[t], "FRSH"));
        const std::string want = run(fresh);
        EXPECT_EQ(run(*kept[t]), want) << "round " << round << ", set " << i << ", " << texts[t];
      }
      EXPECT_EQ(Select("SELECT a, s, f, d, b, m FROM kept ORDER BY a"),
                Select("SELECT a, s, f, d, b, m FROM frsh ORDER BY a"))
          << "after set " << i;
    }
  }
  EXPECT_FALSE(Select("SELECT a FROM kept").empty());
}

// Parameters where no value expression stands (a password, a sub-query's
// text) keep the value the statement was parsed with: a new value parses
// the text again.
TEST_F(QueryTest, ARunAgainWithParametersOutsideValues) {
  MakeTable("T", {{1, "x"}, {2, "y"}, {3, "x"}, {4, "z"}});
  MakeTable("U", {{1, "x"}, {2, "y"}, {3, "x"}, {4, "z"}});
  Exec("CREATE TABLE p (a INTEGER, PASSWORD 'secret')");
  TVelQuery q;
  q.SetDatabaseName(dir_.Path());
  q.SetSQL("DELETE FROM t WHERE a IN (SELECT a FROM u WHERE b = :b) AND a > :a");
  q.ParamByName("a").SetAsInteger(0);
  q.ParamByName("b").SetAsString("x");
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 2);
  q.ParamByName("b").SetAsString("y");
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 1);
  q.ParamByName("b").SetAsString("z");
  q.ParamByName("a").SetAsInteger(4);
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 0);
  q.ParamByName("a").SetAsInteger(3);
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 1);
  EXPECT_TRUE(Select("SELECT a FROM t").empty());

  TVelQuery p;
  p.SetDatabaseName(dir_.Path());
  p.SetSQL("INSERT INTO p PASSWORD :p (a) VALUES (:a)");
  for (int a = 1; a <= 3; ++a) {
    p.ParamByName("p").SetAsString("secret");
    p.ParamByName("a").SetAsInteger(a);
    p.ExecSQL();
  }
  p.ParamByName("p").SetAsString("wrong");
  p.ParamByName("a").SetAsInteger(9);
  EXPECT_THROW(p.ExecSQL(), std::exception);
  p.ParamByName("p").SetAsString("secret");
  p.ExecSQL();
  EXPECT_EQ(Select("SELECT a FROM p PASSWORD 'secret'"),
            (std::vector<std::string>{"1", "2", "3", "9"}));
}

// What a kept statement holds is its parse: the table and its columns are
// looked up at every run, so a table changed, dropped or created again
// between runs is the table the next run finds.
TEST_F(QueryTest, ARunAgainFindsTheTableAsItIsNow) {
  Exec("CREATE TABLE t (a INTEGER, b CHAR(10))");
  TVelQuery ins, upd, del;
  for (TVelQuery* q : {&ins, &upd, &del}) q->SetDatabaseName(dir_.Path());
  ins.SetSQL("INSERT INTO t (b, a) VALUES (:b, :a)");
  upd.SetSQL("UPDATE t SET b = :b WHERE a = :a");
  del.SetSQL("DELETE FROM t WHERE a = :a");
  auto insert = [&](int a, const std::string& b) {
    ins.ParamByName("a").SetAsInteger(a);
    ins.ParamByName("b").SetAsString(b);
    ins.ExecSQL();
  };
  insert(1, "one");
  insert(2, "two");
  Exec("ALTER TABLE t ADD (c INTEGER)");
  insert(3, "three");
  EXPECT_EQ(Select("SELECT a, b, c FROM t"),
            (std::vector<std::string>{"1|one|", "2|two|", "3|three|"}));
  // Dropped: the run fails; created again with other columns in another
  // order: the runs find the new ones.
  Exec("DROP TABLE t");
  EXPECT_THROW(insert(4, "four"), std::exception);
  upd.ParamByName("a").SetAsInteger(1);
  upd.ParamByName("b").SetAsString("x");
  EXPECT_THROW(upd.ExecSQL(), std::exception);
  Exec("CREATE TABLE t (z FLOAT, b CHAR(5), a INTEGER)");
  insert(4, "four");
  insert(5, "five");
  upd.ParamByName("a").SetAsInteger(4);
  upd.ParamByName("b").SetAsString("vier");
  upd.ExecSQL();
  EXPECT_EQ(upd.RowsAffected(), 1);
  del.ParamByName("a").SetAsInteger(5);
  del.ExecSQL();
  EXPECT_EQ(del.RowsAffected(), 1);
  EXPECT_EQ(Select("SELECT z, b, a FROM t"), (std::vector<std::string>{"vier|4"}));
  // A column the statement names is gone: the error of a fresh text.
  Exec("DROP TABLE t");
  Exec("CREATE TABLE t (a INTEGER)");
  EXPECT_THROW(insert(6, "six"), std::exception);
  upd.ParamByName("a").SetAsInteger(6);
  EXPECT_THROW(upd.ExecSQL(), std::exception);
  // A new text is parsed anew.
  ins.SetSQL("INSERT INTO t (a) VALUES (:a)");
  ins.ParamByName("a").SetAsInteger(7);
  ins.ExecSQL();
  ins.ParamByName("a").SetAsInteger(8);
  ins.ExecSQL();
  EXPECT_EQ(Select("SELECT a FROM t"), (std::vector<std::string>{"7", "8"}));
}

// Positional markers and scripts of several statements run again too; a
// statement that cannot be kept (INSERT ... SELECT) is parsed at every run.
TEST_F(QueryTest, ARunAgainOfScriptsAndPositionalMarkers) {
  MakeTable("T", {});
  MakeTable("U", {});
  TVelQuery q;
  q.SetDatabaseName(dir_.Path());
  q.SetSQL("INSERT INTO t (a, b) VALUES (?, ?); UPDATE t SET b = b || ? WHERE a = ?");
  for (int i = 1; i <= 3; ++i) {
    q.Params().Items(0).SetAsInteger(i);
    q.Params().Items(1).SetAsString("r" + std::to_string(i));
    q.Params().Items(2).SetAsString("+");
    q.Params().Items(3).SetAsInteger(i - 1);
    q.ExecSQL();
  }
  EXPECT_EQ(Select("SELECT a, b FROM t"), (std::vector<std::string>{"1|r1+", "2|r2+", "3|r3"}));
  TVelQuery copy;
  copy.SetDatabaseName(dir_.Path());
  copy.SetSQL("INSERT INTO u SELECT a, b FROM t WHERE a = :a");
  for (int a : {3, 1, 3}) {
    copy.ParamByName("a").SetAsInteger(a);
    copy.ExecSQL();
    EXPECT_EQ(copy.RowsAffected(), 1);
  }
  EXPECT_EQ(Select("SELECT a, b FROM u"), (std::vector<std::string>{"3|r3", "1|r1+", "3|r3"}));
}

}  // namespace
}  // namespace vel
