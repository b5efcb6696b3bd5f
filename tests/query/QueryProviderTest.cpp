// The query's stored properties, the hooks a data provider calls and the
// fields that link it to a master.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "engine/components/VelEngine.h"
#include "engine/dataset/VelTable.h"
#include "engine/platform/DataLink.h"
#include "engine/platform/Exception.h"
#include "engine/platform/Field.h"
#include "engine/platform/Stream.h"
#include "engine/query/VelQuery.h"
#include "tests/support/TempDir.h"

namespace vel {
namespace {

class QueryProviderTest : public ::testing::Test {
 protected:
  void SetUp() override { vlEngineStart(); }
  void TearDown() override { vlEngineStop(); }

  // A table (A Integer, B String(10)) with one row.
  void MakeTable(const std::string& name) {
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
    t.Append();
    t.Fields()[0]->SetAsInteger(1);
    t.Fields()[1]->SetAsString("one");
    t.Post();
  }

  test::TempDir dir_;
};

// ParamData keeps every parameter's name, type and value (NULL included)
// through a stream; Data keeps its bytes until the text changes; a cut
// stream is an error, not a short read.
TEST_F(QueryProviderTest, StoredPropertiesGoThroughAStream) {
  TVelQuery q;
  q.SetSQL(
      "SELECT * FROM t WHERE a = :i AND b = :s AND c = :w AND d = :f AND e = :d AND "
      "f = :b AND g = :l AND h = :n AND k = :bl");
  EXPECT_TRUE(q.ParamDataStored());
  q.ParamByName("i").SetAsInteger(-7);
  q.ParamByName("s").SetAsString("gr\xc3\xbc\xc3\x9f");
  q.ParamByName("w").SetAsWideString(u"\u00c5rhus");
  q.ParamByName("f").SetAsFloat(0.1);
  q.ParamByName("d").SetAsDateTime(45000.25);
  q.ParamByName("b").SetAsBoolean(true);
  q.ParamByName("l").SetAsLargeInt(int64_t{1} << 40);
  q.ParamByName("bl").SetAsBlob(std::string("\0\1\xff", 3));
  TMemoryStream stream;
  q.WriteParamData(stream);

  TVelQuery r;
  stream.SetPosition(0);
  r.ReadParamData(stream);
  ASSERT_EQ(r.Params().Count(), 9);
  for (int32_t i = 0; i < 9; ++i) {
    const TParam& a = q.Params().Items(i);
    const TParam& b = r.Params().Items(i);
    EXPECT_EQ(b.Name(), a.Name());
    EXPECT_EQ(b.DataType(), a.DataType()) << a.Name();
    EXPECT_EQ(b.IsNull(), a.IsNull()) << a.Name();
    EXPECT_EQ(b.AsString(), a.AsString()) << a.Name();
  }
  EXPECT_TRUE(r.ParamByName("n").IsNull());
  EXPECT_EQ(r.ParamByName("w").AsWideString(), u"\u00c5rhus");
  EXPECT_EQ(r.ParamByName("f").AsFloat(), 0.1);

  // A stream cut anywhere fails.
  for (int64_t size : {int64_t{0}, int64_t{3}, stream.Size() - 1}) {
    TMemoryStream cut;
    std::vector<uint8_t> bytes = stream.Data();
    bytes.resize(static_cast<size_t>(size));
    cut.Assign(bytes);
    TVelQuery s;
    EXPECT_THROW(s.ReadParamData(cut), Exception) << size;
  }

  EXPECT_FALSE(q.DataStored());
  q.SetData(std::string("design\0bytes", 12));
  TMemoryStream data;
  q.WriteData(data);
  data.SetPosition(0);
  r.ReadData(data);
  EXPECT_EQ(r.Data(), std::string("design\0bytes", 12));
  q.SetSQL("SELECT * FROM t");
  EXPECT_FALSE(q.DataStored());
  EXPECT_FALSE(q.ParamDataStored());
}

TEST_F(QueryProviderTest, ProviderHooks) {
  MakeTable("T");
  TVelQuery q;
  q.SetDatabaseName(dir_.Path());
  const struct {
    const char* sql;
    const char* table;
    std::vector<std::string> order;
  } kCases[] = {
      {"SELECT a, b FROM T WHERE a = 1 ORDER BY t.b DESC, a", "T", {"b", "a"}},
      {"select * from \"My Table\" order by 2", "My Table", {}},
      {"SELECT * FROM t, u", "", {}},
      {"SELECT * FROM t JOIN u ON t.a = u.a ORDER BY a", "", {"a"}},
      {"INSERT INTO Orders (a) VALUES (1)", "Orders", {}},
      {"UPDATE Items SET a = 1", "Items", {}},
      {"DELETE FROM Old WHERE a = 'x'", "Old", {}},
      {"SELECT 'FROM x' AS a FROM Real_T", "Real_T", {}},
  };
  for (const auto& c : kCases) {
    q.PSSetCommandText(c.sql);
    EXPECT_EQ(q.SQL(), c.sql);
    EXPECT_EQ(q.PSGetTableName(), c.table) << c.sql;
    EXPECT_EQ(q.PSGetDefaultOrder(), c.order) << c.sql;
  }
  q.PSSetCommandText("");  // keeps the text
  EXPECT_EQ(q.SQL(), kCases[std::size(kCases) - 1].sql);

  // Executing runs the text; parameters come through the hooks and setting
  // them closes the query.
  q.PSSetCommandText("UPDATE T SET b = :b WHERE a = :a");
  EXPECT_EQ(&q.PSGetParams(), &q.Params());
  TParams given;
  given.CreateParam(TFieldType::ftString, "b").SetAsString("uno");
  given.CreateParam(TFieldType::ftInteger, "a").SetAsInteger(1);
  q.PSSetParams(given);
  q.PSExecute();
  EXPECT_EQ(q.RowsAffected(), 1);
  q.PSSetCommandText("SELECT b FROM T");
  q.Open();
  EXPECT_EQ(q.Fields()[0]->AsString(), "uno");
  q.PSSetParams(TParams());
  EXPECT_FALSE(q.Active());
}

TEST_F(QueryProviderTest, DetailLinkFieldsFollowTheParameters) {
  MakeTable("T");
  MakeTable("M");
  TVelTable master;
  master.SetDatabaseName(dir_.Path());
  master.SetTableName("M");
  master.Open();
  TDataSource source;
  source.SetDataSet(&master);
  TVelQuery q;
  q.SetDatabaseName(dir_.Path());
  q.SetSQL("SELECT b FROM T WHERE a = :a AND b <> :x AND b = :b");
  q.ParamByName("x").SetAsString("zz");  // not from the master
  std::vector<TField*> master_fields{nullptr}, detail_fields{nullptr};
  q.GetDetailLinkFields(master_fields, detail_fields);
  EXPECT_TRUE(master_fields.empty());  // no master yet
  EXPECT_TRUE(detail_fields.empty());
  q.SetDataSource(&source);
  q.Open();
  q.GetDetailLinkFields(master_fields, detail_fields);
  // a and b are master fields (x is not); only b is a field of the query.
  ASSERT_EQ(master_fields.size(), 2u);
  EXPECT_EQ(master_fields[0], master.FindField("A"));
  EXPECT_EQ(master_fields[1], master.FindField("B"));
  ASSERT_EQ(detail_fields.size(), 1u);
  EXPECT_EQ(detail_fields[0], q.FindField("B"));
  q.Close();
  q.SetDataSource(nullptr);
}

}  // namespace
}  // namespace vel
