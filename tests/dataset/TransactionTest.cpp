// Transactions on a database: rollback restores the files and what datasets
// see; commit makes every change of the transaction durable at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/components/VelDatabase.h"
#include "engine/components/VelEngine.h"
#include "engine/dataset/VelTable.h"
#include "engine/platform/Field.h"
#include "engine/platform/Stream.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSupport.h"

namespace vel {
namespace {

using test::TempDir;

// One record's user fields without its ID, which is the key of TRows; the defaulted == lets
// whole-table snapshots be compared with a single EXPECT_EQ, BLOB bytes included.
struct TRow {
  std::string Name;
  std::string Note;
  std::vector<uint8_t> Pic;
  bool operator==(const TRow&) const = default;
};
using TRows = std::map<int, TRow>;  // by ID

// Byte i is (seed * 31 + i * 7) cut to 8 bits; seed 2, i 3 gives 62 + 21 = 83. Different seeds and
// sizes give different BLOBs, so a restored BLOB that belongs to another row shows up in a
// comparison.
std::vector<uint8_t> Pic(int seed, size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed * 31 + i * 7);
  return v;
}

// Writes into the current record buffer, so the caller must have called Append or Edit and must
// Post afterwards; the write stream s lives until this function returns, which is before that
// Post.
void SetRow(TVelTable& t, const TRow& r) {
  t.FieldByName("Name")->SetAsString(r.Name);
  t.FieldByName("Note")->SetAsString(r.Note);
  auto s = t.CreateBlobStream(t.FieldByName("Pic"), TBlobStreamMode::bmWrite);
  s->Write(r.Pic.data(), static_cast<int64_t>(r.Pic.size()));
}

// Walks the table from First to Eof, so it moves the dataset's cursor and leaves it at Eof. Keying
// by ID makes the result independent of the order the rows come in.
TRows Rows(TVelTable& t) {
  TRows out;
  for (t.First(); !t.Eof(); t.Next()) {
    TRow r;
    r.Name = t.FieldByName("Name")->AsString();
    r.Note = t.FieldByName("Note")->AsString();
    r.Pic = t.CreateBlobStream(t.FieldByName("Pic"), TBlobStreamMode::bmRead)->ReadRest();
    out[t.FieldByName("ID")->AsInteger()] = r;
  }
  return out;
}

// The table files of a directory database, byte for byte.
std::map<std::string, std::vector<uint8_t>> Files(const std::string& dir) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // rfind with start position 0 can only match at index 0, so this is a prefix test on the file
    // name.
    if (name.rfind(".vdb-", 0) == 0) continue;  // the journal
    out[name] = test::ReadBytes(e.path().string());
  }
  return out;
}

// The parameter picks the store: true puts the database in the single file tx.vdb under the alias
// "txdb", false uses the temp directory itself; each test runs once for each.
class TransactionTest : public ::testing::TestWithParam<bool> {
 protected:
  // container_ must be set before either Define, which reads it, and the database must be open
  // before the table is defined on it. The 25 rows have memos of i * 50 chars (empty for i = 0)
  // and BLOBs of 200 + i * 90 bytes (2360 for i = 24).
  void SetUp() override {
    vlEngineStart();
    container_ = GetParam();
    Define(db_);
    db_.Open();
    Define(t_);
    t_.FieldDefs() = {{"ID", TFieldType::ftAutoInc, 0, false},
                      {"Name", TFieldType::ftString, 20, false},
                      {"Note", TFieldType::ftMemo, 0, false},
                      {"Pic", TFieldType::ftBlob, 0, false}};
    t_.IndexDefs() = {{"ByName", "Name", "", "", 0}};
    t_.CreateTable();
    t_.Open();
    for (int i = 0; i < 25; ++i) {
      t_.Append();
      SetRow(t_, {"n" + std::to_string(i), std::string(static_cast<size_t>(i * 50), 'x'),
                  Pic(i, 200 + static_cast<size_t>(i) * 90)});
      t_.Post();
    }
    // Flushed before the snapshot, so the files already hold the 25 rows when a test copies them.
    db_.FlushBuffers();
    before_ = Rows(t_);
  }
  void TearDown() override {
    t_.Close();
    db_.Close();
    vlEngineStop();
  }

  void Define(TVelDatabase& db) {
    db.SetDatabaseName(container_ ? "txdb" : dir_.Path());
    if (container_) db.SetDatabaseFileName(dir_.File("tx.vdb"));
  }
  void Define(TVelTable& t) {
    t.SetDatabaseName(container_ ? "txdb" : dir_.Path());
    t.SetTableName("T");
  }

  // Inserts, updates with new BLOBs and memos, and deletes.
  void Change(TVelTable& t) {
    for (int i = 0; i < 7; ++i) {
      t.Append();
      SetRow(t, {"new" + std::to_string(i), "note", Pic(100 + i, 5000)});
      t.Post();
    }
    t.First();
    for (int i = 0; i < 5 && !t.Eof(); ++i) {
      t.Edit();
      SetRow(t, {"upd" + std::to_string(i), std::string(3000, 'u'), Pic(200 + i, 70)});
      t.Post();
      t.Next();
    }
    t.Last();
    t.Delete();
    t.First();
    t.Delete();
  }

  TempDir dir_;
  bool container_ = false;
  TVelDatabase db_;
  TVelTable t_;
  TRows before_;
};

TEST_P(TransactionTest, RollbackRestoresTheFilesAndWhatDatasetsSee) {
  db_.StartTransaction();
  EXPECT_TRUE(db_.InTransaction());
  // decltype(Files("")){} is an empty map made without reading anything; a container has no
  // per-table files to compare.
  const auto files = container_ ? decltype(Files("")){} : Files(dir_.Path());
  Change(t_);
  // A second dataset on the same table sees the changes, then the rollback.
  TVelTable other;
  Define(other);
  other.Open();
  // Opened inside the transaction, the second dataset already sees the uncommitted changes.
  EXPECT_NE(Rows(other), before_);
  db_.Rollback();
  EXPECT_FALSE(db_.InTransaction());
  if (!container_) {
    EXPECT_EQ(Files(dir_.Path()), files);
  }
  EXPECT_EQ(Rows(t_), before_);
  EXPECT_EQ(Rows(other), before_);
  EXPECT_EQ(t_.RecordCount(), static_cast<int32_t>(before_.size()));
  other.Close();

  // The database goes on normally, and what it commits stays.
  Change(t_);
  const TRows after = Rows(t_);
  t_.Close();
  db_.Close();
  db_.Open();
  t_.Open();
  EXPECT_EQ(Rows(t_), after);
}

// Structural changes made inside a transaction: a new index, a restructure that adds the field
// "Added", and a whole new table, all of which the rollback must undo.
TEST_P(TransactionTest, RollbackUndoesMaintenance) {
  db_.StartTransaction();
  t_.Close();
  t_.AddIndex("ByNote", "Name", "Name");
  t_.TargetFieldDefs() = t_.FieldDefs();
  t_.TargetFieldDefs().push_back({"Added", TFieldType::ftInteger, 0, false});
  t_.TargetIndexDefs() = t_.IndexDefs();
  t_.RestructureTable(false, "", TCompressionLevel::clNone, 512);
  TVelTable gone;
  Define(gone);
  gone.SetTableName("Gone");
  gone.FieldDefs() = {{"A", TFieldType::ftInteger, 0, false}};
  gone.CreateTable();
  t_.Open();
  EXPECT_NE(t_.FindField("Added"), nullptr);
  db_.Rollback();
  t_.Close();
  // Clearing the definitions before Open makes the field and index lists come from the files
  // rather than from what the restructure left in memory.
  t_.FieldDefs().clear();
  t_.IndexDefs().clear();
  t_.Open();
  EXPECT_EQ(t_.FindField("Added"), nullptr);
  t_.RebuildIndexDefs();
  std::vector<std::string> indexes;
  for (const TIndexDef& d : t_.IndexDefs()) indexes.push_back(d.Name);
  EXPECT_NE(std::find(indexes.begin(), indexes.end(), "ByName"), indexes.end());
  EXPECT_EQ(std::find(indexes.begin(), indexes.end(), "ByNote"), indexes.end());
  EXPECT_EQ(Rows(t_), before_);
  EXPECT_FALSE(gone.Exists());
}

// Table and database are closed before fork so the child opens its own handles. _exit skips
// destructors and exit handlers, so only what Commit itself wrote can survive; exit code 3 marks a
// wrong row count seen by the child.
TEST_P(TransactionTest, ACommittedTransactionSurvivesADeathRightAfterIt) {
  t_.Close();
  db_.Close();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child commits and dies at once: no close, no destructor.
    db_.Open();
    t_.Open();
    db_.StartTransaction();
    Change(t_);
    db_.Commit();
    _exit(Rows(t_).size() == before_.size() + 5 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  db_.Open();
  t_.Open();
  const TRows found = Rows(t_);
  EXPECT_EQ(found.size(), before_.size() + 5);
  EXPECT_EQ(found.count(1), 0u) << "the first record was deleted";
}

// Commit or Rollback without a transaction and a nested StartTransaction all throw; the refused
// nested start leaves the first transaction open, so the Commit after it still succeeds.
TEST_P(TransactionTest, MisuseIsRefused) {
  EXPECT_THROW(db_.Commit(), Exception);
  EXPECT_THROW(db_.Rollback(), Exception);
  db_.StartTransaction();
  EXPECT_THROW(db_.StartTransaction(), Exception);
  db_.Commit();
  EXPECT_FALSE(db_.InTransaction());
}

// Bool yields false then true; the lambda names the two runs Directory and Container.
INSTANTIATE_TEST_SUITE_P(Stores, TransactionTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Container" : "Directory"; });

}  // namespace
}  // namespace vel
