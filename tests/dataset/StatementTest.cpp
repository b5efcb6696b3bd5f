// Statement-sized use of tables: cursors opened and closed many times while
// their database stays connected, tables kept open between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/components/VelDatabase.h"
#include "engine/components/VelEngine.h"
#include "engine/dataset/VelTable.h"
#include "engine/tables/VelDataManager.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSupport.h"

namespace vel {
namespace {

using test::MessageOf;
using test::TempDir;

class StatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vlEngineStart();
    db_.SetDatabaseName(dir_.Path());
    db_.Open();
  }
  void TearDown() override {
    db_.Close();
    vlEngineStop();
  }

  void Define(TVelTable& t, const std::string& name = "Items") {
    t.SetDatabaseName(dir_.Path());
    t.SetTableName(name);
    t.FieldDefs() = {{"ID", TFieldType::ftAutoInc, 0, false},
                     {"Name", TFieldType::ftString, 20, false},
                     {"Qty", TFieldType::ftInteger, 0, false}};
    t.IndexDefs() = {{"ByQty", "Qty", "", "", 0}};
  }

  void Create(const std::string& name, int rows) {
    TVelTable t;
    Define(t, name);
    t.CreateTable();
    t.Open();
    for (int i = 0; i < rows; ++i) {
      t.Append();
      t.FieldByName("Name")->SetAsString("n" + std::to_string(i));
      t.FieldByName("Qty")->SetAsInteger((i * 7) % 10);
      t.Post();
    }
    t.Close();
  }

  static TVelDataManager* Kept(const std::string& name) {
    for (TVelDataManager* dm : DataManagers()) {
      if (dm->TableName() == name) return dm;
    }
    return nullptr;
  }

  static std::vector<int> Qtys(TVelTable& t) {
    std::vector<int> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("Qty")->AsInteger());
    return out;
  }

  TempDir dir_;
  TVelDatabase db_;
};

TEST_F(StatementTest, TablesStayOpenWhileTheirDatabaseIsConnected) {
  Create("Items", 20);
  TVelDataManager* dm = Kept("Items");
  ASSERT_NE(dm, nullptr);
  EXPECT_TRUE(dm->Parked());
  {
    // The next cursor takes the open table as it is, and sees every change.
    TVelTable t;
    Define(t);
    t.Open();
    EXPECT_EQ(t.DataManager(), dm);
    EXPECT_EQ(t.RecordCount(), 20);
    t.First();
    t.Edit();
    t.FieldByName("Qty")->SetAsInteger(99);
    t.Post();
    // A work index of the cursor does not outlive it.
    t.CreateTemporaryIndex("Name", "", "");
    t.Close();
  }
  EXPECT_TRUE(dm->Parked());
  for (size_t i = 0; i < dm->IndexCount(); ++i) EXPECT_FALSE(dm->Index(i).Header.IsTemporary());
  {
    TVelTable t;
    Define(t);
    t.SetIndexName("ByQty");
    t.Open();
    EXPECT_EQ(Qtys(t).back(), 99);
  }
  // Everything is on disk at every close: another engine start reads it.
  db_.Close();
  EXPECT_EQ(Kept("Items"), nullptr);  // the database's tables close with it
  vlEngineStop();
  vlEngineStart();
  db_.Open();
  TVelTable t;
  Define(t);
  t.SetIndexName("ByQty");
  t.Open();
  EXPECT_EQ(Qtys(t).back(), 99);
  EXPECT_EQ(t.RecordCount(), 20);
}

TEST_F(StatementTest, MaintenanceOnAKeptTableClosesItFirst) {
  Create("Items", 5);
  ASSERT_NE(Kept("Items"), nullptr);
  TVelTable t;
  Define(t);
  t.EmptyTable();
  t.Open();
  EXPECT_EQ(t.RecordCount(), 0);
  t.Close();
  t.RenameTable("Goods");
  EXPECT_EQ(Kept("Items"), nullptr);
  TVelTable g;
  Define(g, "Goods");
  g.Open();
  EXPECT_EQ(g.RecordCount(), 0);
  g.Close();
  g.DeleteTable();
  EXPECT_FALSE(g.Exists());
  EXPECT_EQ(Kept("Goods"), nullptr);
}

TEST_F(StatementTest, EncryptedKeptTableStillAsksForItsPassword) {
  {
    TVelTable t;
    Define(t, "Secret");
    t.SetEncrypted(true);
    t.SetPassword("pw");
    t.CreateTable();
    t.Open();
    t.Append();
    t.FieldByName("Name")->SetAsString("x");
    t.Post();
    t.Close();
  }
  ASSERT_NE(Kept("Secret"), nullptr);
  TVelTable t;
  Define(t, "Secret");
  t.SetPassword("wrong");
  EXPECT_NE(MessageOf([&] { t.Open(); }), "");
  EXPECT_FALSE(t.Active());
  t.SetPassword("pw");
  t.Open();
  EXPECT_EQ(t.RecordCount(), 1);
}

TEST_F(StatementTest, OnlyABoundedNumberOfTablesStayOpen) {
  const int tables = static_cast<int>(kMaxKeptTables) + 6;
  for (int i = 0; i < tables; ++i) Create("T" + std::to_string(i), 1);
  size_t kept = 0;
  for (TVelDataManager* dm : DataManagers()) kept += dm->Parked() ? 1 : 0;
  EXPECT_EQ(kept, kMaxKeptTables);
  // The least recently used went first.
  EXPECT_EQ(Kept("T0"), nullptr);
  EXPECT_NE(Kept("T" + std::to_string(tables - 1)), nullptr);
}

}  // namespace
}  // namespace vel
