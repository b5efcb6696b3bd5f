// Statement-sized use of tables: cursors opened and closed many times while
// their database stays connected, tables kept open between them where only
// one process writes the database.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/components/VelDatabase.h"
#include "engine/components/VelEngine.h"
#include "engine/dataset/VelTable.h"
#include "engine/tables/RecordsArray.h"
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
    db_.SetDatabaseName(Location());
    if (container_) db_.SetDatabaseFileName(dir_.File("s.vdb"));
    db_.Open();
  }
  void TearDown() override {
    db_.Close();
    vlEngineStop();
  }

  std::string Location() const { return container_ ? "stmtdb" : dir_.Path(); }

  void Define(TVelTable& t, const std::string& name = "Items") {
    t.SetDatabaseName(Location());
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
    for (const auto& dm : DataManagers()) {
      if (dm->TableName() == name) return dm.get();
    }
    return nullptr;
  }

  static std::vector<int> Qtys(TVelTable& t) {
    std::vector<int> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("Qty")->AsInteger());
    return out;
  }

  TempDir dir_;
  bool container_ = false;
  TVelDatabase db_;
};

// Tables kept open between cursors: in a container database, which one
// process writes at a time.
class KeptTableTest : public StatementTest {
 protected:
  void SetUp() override {
    container_ = true;
    StatementTest::SetUp();
  }
};

TEST_F(KeptTableTest, TablesStayOpenWhileTheirDatabaseIsConnected) {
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

TEST_F(KeptTableTest, MaintenanceOnAKeptTableClosesItFirst) {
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

TEST_F(KeptTableTest, EncryptedKeptTableStillAsksForItsPassword) {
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

TEST_F(KeptTableTest, OnlyABoundedNumberOfTablesStayOpen) {
  const int tables = static_cast<int>(kMaxKeptTables) + 6;
  for (int i = 0; i < tables; ++i) Create("T" + std::to_string(i), 1);
  size_t kept = 0;
  for (const auto& dm : DataManagers()) kept += dm->Parked() ? 1 : 0;
  EXPECT_EQ(kept, kMaxKeptTables);
  // The least recently used went first.
  EXPECT_EQ(Kept("T0"), nullptr);
  EXPECT_NE(Kept("T" + std::to_string(tables - 1)), nullptr);
}

// Several datasets change one table while others keep cursors open: in index
// order, over a key range, under a filter, and a plain one. After every
// change each cursor shows exactly what a model says, in its order, and a
// bookmark taken before the change still finds its record.
TEST_F(StatementTest, DatasetsChangingOneTableKeepEveryCursorRight) {
  Create("Items", 0);
  struct TCursor {
    const char* what;
    std::string index;
    std::function<void(TVelTable&)> restrict;
    std::function<bool(int qty)> keeps;
    bool by_qty;
  };
  const TCursor kinds[] = {
      {"plain, identifier order", "", [](TVelTable&) {}, [](int) { return true; }, false},
      {"index order", "ByQty", [](TVelTable&) {}, [](int) { return true; }, true},
      {"key range 3..6", "ByQty", [](TVelTable& t) { t.SetRange({"3"}, {"6"}); },
       [](int q) { return q >= 3 && q <= 6; }, true},
      {"filter Qty > 4", "",
       [](TVelTable& t) {
         t.SetFilterText("Qty > 4");
         t.SetFiltered(true);
       },
       [](int q) { return q > 4; }, false},
      {"filter in index order", "ByQty",
       [](TVelTable& t) {
         t.SetFilterText("Qty <> 2");
         t.SetFiltered(true);
       },
       [](int q) { return q != 2; }, true},
      // Filters an index answers with few records: only those are looked at.
      {"filter Qty = 7", "",
       [](TVelTable& t) {
         t.SetFilterText("Qty = 7");
         t.SetFiltered(true);
       },
       [](int q) { return q == 7; }, false},
      {"key range 3..6 and filter Qty = 6", "ByQty",
       [](TVelTable& t) {
         t.SetRange({"3"}, {"6"});
         t.SetFilterText("Qty = 6");
         t.SetFiltered(true);
       },
       [](int q) { return q == 6; }, true},
  };
  const size_t n = std::size(kinds);
  std::vector<std::unique_ptr<TVelTable>> cursors;
  for (const TCursor& k : kinds) {
    auto t = std::make_unique<TVelTable>();
    Define(*t);
    t->SetIndexName(k.index);
    t->Open();
    k.restrict(*t);
    cursors.push_back(std::move(t));
  }
  std::map<int, int> model;  // ID -> Qty
  auto expected = [&](const TCursor& k) {
    std::vector<std::pair<int, int>> rows;  // (order key, ID)
    for (const auto& [id, qty] : model) {
      if (k.keeps(qty)) rows.emplace_back(k.by_qty ? qty : 0, id);
    }
    std::sort(rows.begin(), rows.end());
    std::vector<int> ids;
    for (const auto& r : rows) ids.push_back(r.second);
    return ids;
  };
  auto seen = [](TVelTable& t) {
    std::vector<int> ids;
    for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.FieldByName("ID")->AsInteger());
    return ids;
  };
  std::mt19937 rng(11);
  int next_id = 1;
  for (int step = 0; step < 160; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // The changing dataset: any of them, restricted or not.
    const size_t who = rng() % n;
    TVelTable& d = *cursors[who];
    const int op = static_cast<int>(rng() % 3);
    // A bookmark on a record of another cursor, one this change leaves alone.
    TVelTable& watcher = *cursors[(who + 1) % n];
    int watched = -1;
    TBookmark mark;
    if (watcher.RecordCount() > 0) {
      watcher.SetRecNoValue(static_cast<int>(rng() % static_cast<unsigned>(watcher.RecordCount())) +
                            1);
      watched = watcher.FieldByName("ID")->AsInteger();
      mark = watcher.GetBookmark();
    }
    if (op == 0 || d.RecordCount() == 0) {
      const int qty = static_cast<int>(rng() % 10);
      d.Append();
      d.FieldByName("Name")->SetAsString("n" + std::to_string(next_id));
      d.FieldByName("Qty")->SetAsInteger(qty);
      d.Post();
      model[next_id++] = qty;
    } else {
      d.SetRecNoValue(static_cast<int>(rng() % static_cast<unsigned>(d.RecordCount())) + 1);
      const int id = d.FieldByName("ID")->AsInteger();
      if (id == watched) continue;
      if (op == 1) {
        const int qty = static_cast<int>(rng() % 10);
        d.Edit();
        d.FieldByName("Qty")->SetAsInteger(qty);
        d.Post();
        model[id] = qty;
      } else {
        d.Delete();
        model.erase(id);
      }
    }
    if (watched >= 0 && model.count(watched) && kinds[(who + 1) % n].keeps(model[watched])) {
      watcher.GotoBookmark(mark);
      EXPECT_EQ(watcher.FieldByName("ID")->AsInteger(), watched) << kinds[(who + 1) % n].what;
    }
    for (size_t c = 0; c < n; ++c) {
      const std::vector<int> want = expected(kinds[c]);
      ASSERT_EQ(seen(*cursors[c]), want) << kinds[c].what;
      ASSERT_EQ(cursors[c]->RecordCount(), static_cast<int>(want.size())) << kinds[c].what;
    }
  }
}

// A table many times larger than the record cache's budget: cursors in two
// orders, a range and changes through both still match a model.
TEST_F(StatementTest, TableLargerThanTheCacheBudget) {
  const uint64_t budget = TvlRecordsArray::MemoryBudget();
  TvlRecordsArray::SetMemoryBudget(1);  // the least: 16 pages of 32 KB
  struct TRestore {
    uint64_t b;
    ~TRestore() { TvlRecordsArray::SetMemoryBudget(b); }
  } restore{budget};
  TVelTable t;
  t.SetDatabaseName(dir_.Path());
  t.SetTableName("Wide");
  t.FieldDefs() = {{"ID", TFieldType::ftAutoInc, 0, false},
                   {"Text", TFieldType::ftString, 2000, false},
                   {"Qty", TFieldType::ftInteger, 0, false}};
  t.IndexDefs() = {{"ByQty", "Qty", "", "", 0}};
  t.CreateTable();
  t.Open();
  ASSERT_EQ(t.DataManager()->Cache()->PageCount(), 16);
  const int n = 1500;  // about six times what the pages hold
  std::map<int, int> model;
  std::mt19937 rng(3);
  for (int i = 0; i < n; ++i) {
    const int qty = static_cast<int>(rng() % 500);
    t.Append();
    t.FieldByName("Text")->SetAsString(std::string(1500, static_cast<char>('a' + i % 26)));
    t.FieldByName("Qty")->SetAsInteger(qty);
    t.Post();
    model[i + 1] = qty;
  }
  ASSERT_GT(int64_t{n}, int64_t{t.DataManager()->Cache()->RecordsPerPage()} * 16);
  TVelTable by_qty;
  by_qty.SetDatabaseName(dir_.Path());
  by_qty.SetTableName("Wide");
  by_qty.SetIndexName("ByQty");
  by_qty.Open();
  by_qty.SetRange({"100"}, {"300"});
  for (int k = 0; k < 300; ++k) {
    const int id = static_cast<int>(rng() % n) + 1;
    if (!model.count(id)) continue;
    ASSERT_TRUE(t.FindKey({std::to_string(id)}));
    if (k % 3 == 0) {
      t.Delete();
      model.erase(id);
    } else {
      const int qty = static_cast<int>(rng() % 500);
      t.Edit();
      t.FieldByName("Qty")->SetAsInteger(qty);
      t.Post();
      model[id] = qty;
    }
  }
  std::vector<int> want, got;
  std::vector<std::pair<int, int>> rows;
  for (const auto& [id, qty] : model) {
    if (qty >= 100 && qty <= 300) rows.emplace_back(qty, id);
  }
  std::sort(rows.begin(), rows.end());
  for (const auto& r : rows) want.push_back(r.second);
  for (by_qty.First(); !by_qty.Eof(); by_qty.Next()) {
    got.push_back(by_qty.FieldByName("ID")->AsInteger());
    ASSERT_EQ(by_qty.FieldByName("Text")->AsString().size(), 1500u);
  }
  EXPECT_EQ(got, want);
  int count = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    const int id = t.FieldByName("ID")->AsInteger();
    ASSERT_EQ(t.FieldByName("Qty")->AsInteger(), model.at(id));
    ++count;
  }
  EXPECT_EQ(count, static_cast<int>(model.size()));
}

// A directory database is shared with other processes: a table this process
// used and no cursor holds any more keeps neither that table nor the
// database's other tables from being written by another process, and this
// process then sees what the other one wrote and keeps it when it writes.
TEST_F(StatementTest, AnotherProcessWritesTablesThisOneUsed) {
  Create("T", 20);
  Create("U", 5);
  db_.Close();  // the other process starts with nothing of this one open
  int go[2], said[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(said), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char b = 0;
    if (read(go[0], &b, 1) != 1) _exit(3);
    std::string failure;
    try {
      db_.Open();
      TVelTable t;
      Define(t, "T");
      t.Open();
      t.First();  // ID 1, Qty 0
      t.Edit();
      t.FieldByName("Qty")->SetAsInteger(42);
      t.Post();
      t.Append();
      t.FieldByName("Name")->SetAsString("b1");
      t.FieldByName("Qty")->SetAsInteger(5);
      t.Post();
      t.Close();
      TVelTable u;
      Define(u, "U");
      u.Open();
      u.Append();
      u.FieldByName("Name")->SetAsString("b2");
      u.FieldByName("Qty")->SetAsInteger(8);
      u.Post();
      u.Close();
      db_.Close();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "failed";
    }
    if (failure.empty()) failure = "ok";
    _exit(write(said[1], failure.data(), failure.size()) > 0 && failure == "ok" ? 0 : 2);
  }
  close(said[1]);
  db_.Open();
  // Used in a transaction (which holds the database for its length) and
  // after it.
  db_.StartTransaction();
  for (const char* name : {"T", "U"}) {
    TVelTable t;
    Define(t, name);
    t.Open();
    t.Last();
    t.Edit();
    t.FieldByName("Name")->SetAsString("last");
    t.Post();
  }
  db_.Commit();
  db_.StartTransaction();
  {
    TVelTable u;
    Define(u, "U");
    u.Open();
    u.Delete();
  }
  db_.Rollback();
  {
    TVelTable t;
    Define(t, "T");
    t.Open();
    ASSERT_EQ(t.RecordCount(), 20);
  }
  ASSERT_EQ(write(go[1], "g", 1), 1);
  std::string told;
  char buf[256];
  for (ssize_t n; (n = read(said[0], buf, sizeof buf)) > 0;)
    told.append(buf, static_cast<size_t>(n));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(go[0]);
  close(go[1]);
  close(said[0]);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << told;

  std::vector<int> want;
  for (int i = 1; i < 20; ++i) want.push_back((i * 7) % 10);
  want.push_back(42);
  want.push_back(5);
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    std::sort(want.begin(), want.end());
    TVelTable t;
    Define(t, "T");
    t.SetIndexName("ByQty");
    t.Open();
    EXPECT_EQ(t.RecordCount(), static_cast<int>(want.size()));
    EXPECT_EQ(Qtys(t), want);
    t.SetIndexName("");
    ASSERT_TRUE(t.FindKey({"1"}));
    EXPECT_EQ(t.FieldByName("Qty")->AsInteger(), 42);
    ASSERT_TRUE(t.FindKey({"21"}));
    EXPECT_EQ(t.FieldByName("Name")->AsString(), "b1");
    TVelTable u;
    Define(u, "U");
    u.Open();
    EXPECT_EQ(u.RecordCount(), 6);
    u.Last();
    EXPECT_EQ(u.FieldByName("Name")->AsString(), "b2");
  };
  check("after the other process wrote");
  {
    // This process writes next: what the other one wrote stays.
    TVelTable t;
    Define(t, "T");
    t.Open();
    t.Append();
    t.FieldByName("Name")->SetAsString("a1");
    t.FieldByName("Qty")->SetAsInteger(3);
    t.Post();
    want.push_back(3);
  }
  check("after this process wrote");
  db_.Close();
  vlEngineStop();
  vlEngineStart();
  db_.Open();
  check("after a new start");
}

}  // namespace
}  // namespace vel
