// Import from another dataset, restructure, and progress reporting.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/components/VelEngine.h"
#include "engine/components/VlmBuildIndex.h"
#include "engine/dataset/VelTable.h"
#include "engine/platform/DataLink.h"
#include "engine/platform/Field.h"
#include "engine/platform/Stream.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSupport.h"

namespace vel {
namespace {

using test::MessageOf;
using test::TempDir;

// Model of one stored record. An empty optional means the field was left NULL, and id holds the
// identifier assigned when the record was posted.
struct Rec {
  int id = 0;
  std::optional<std::string> name;
  std::optional<int> age;
  std::optional<std::string> note;  // memo
  std::vector<uint8_t> pic;         // BLOB; empty is NULL
  std::optional<double> score;
  std::optional<std::string> old;
};

// Reads the whole BLOB of the current record. A NULL BLOB compares equal to the empty vector the
// model uses for NULL.
std::vector<uint8_t> Blob(TDataSet& ds, const std::string& field) {
  return ds.CreateBlobStream(ds.FieldByName(field), TBlobStreamMode::bmRead)->ReadRest();
}

// The write stream is released when this function returns, before the caller posts the record.
void SetBlob(TDataSet& ds, const std::string& field, const std::vector<uint8_t>& data) {
  auto s = ds.CreateBlobStream(ds.FieldByName(field), TBlobStreamMode::bmWrite);
  s->Write(data.data(), static_cast<int64_t>(data.size()));
}

class MaintenanceTest : public ::testing::Test {
 protected:
  // Creates table T with 60 records whose NULLs follow the loop index. For example, i = 3 gets a
  // NULL name (3 % 7 == 3), age 111 % 90 = 21, a note of 120 'm' plus "end", a NULL Pic (3 % 3 ==
  // 0), score 3.75 and Old "o3".
  void SetUp() override {
    vlEngineStart();
    Define(t_, "T");
    t_.FieldDefs() = {
        {"ID", TFieldType::ftAutoInc, 0, false},  {"Name", TFieldType::ftString, 20, false},
        {"Age", TFieldType::ftInteger, 0, false}, {"Note", TFieldType::ftMemo, 0, false},
        {"Pic", TFieldType::ftBlob, 0, false},    {"Score", TFieldType::ftFloat, 0, false},
        {"Old", TFieldType::ftString, 5, false}};
    t_.IndexDefs() = {{"ByAge", "Age", "", "", 0}};
    t_.CreateTable();
    t_.Open();
    for (int i = 0; i < 60; ++i) {
      Rec r;
      t_.Append();
      if (i % 7 != 3) r.name = "n\xC3\xA9" + std::to_string(i);  // non-ASCII
      if (i % 5 != 1) r.age = (i * 37) % 90;
      if (i % 4 != 2) r.note = std::string(static_cast<size_t>(i * 40), 'm') + "end";
      if (i % 3 != 0) {
        for (int k = 0; k < 100 + i * 13; ++k) r.pic.push_back(static_cast<uint8_t>(k * i));
      }
      if (i % 6 != 4) r.score = i * 1.25;
      // Old is never NULL and takes only ten values ("o0" to "o9"). The unique-index tests rely on
      // these duplicates.
      r.old = "o" + std::to_string(i % 10);
      if (r.name) t_.FieldByName("Name")->SetAsString(*r.name);
      if (r.age) t_.FieldByName("Age")->SetAsInteger(*r.age);
      if (r.note) t_.FieldByName("Note")->SetAsString(*r.note);
      if (!r.pic.empty()) SetBlob(t_, "Pic", r.pic);
      if (r.score) t_.FieldByName("Score")->SetAsFloat(*r.score);
      t_.FieldByName("Old")->SetAsString(*r.old);
      t_.Post();
      // The identifier is read after Post, once the autoinc value has been assigned.
      r.id = t_.FieldByName("ID")->AsInteger();
      rows_.push_back(r);
    }
    // Gaps in the identifiers: they must survive copies.
    t_.First();
    // MoveBy(5) from the first record lands on the sixth, which is the element erase(begin() + 5)
    // drops from the model.
    t_.MoveBy(5);
    t_.Delete();
    rows_.erase(rows_.begin() + 5);
    // The table is left closed because restructure, import and AddIndex are called on it in that
    // state.
    t_.Close();
  }
  void TearDown() override { vlEngineStop(); }

  void Define(TVelTable& t, const std::string& name) {
    t.SetDatabaseName(dir_.Path());
    t.SetTableName(name);
  }

  TempDir dir_;
  TVelTable t_;
  std::vector<Rec> rows_;
};

TEST_F(MaintenanceTest, RestructureKeepsEveryValue) {
  t_.Open();
  // After one open and close, the target definitions are expected to hold all seven fields.
  t_.Close();
  TFieldDefs& f = t_.TargetFieldDefs();
  ASSERT_EQ(f.size(), 7u);
  // ID, Name, Age -> String(10), Note, Pic, Score renamed to Points, Old
  // removed, Added new.
  for (TFieldDef& d : f) {
    if (d.Name == "Age") {
      d.DataType = TFieldType::ftString;
      // Ten characters fit every stored age, since the largest is 89.
      d.Size = 10;
    }
  }
  std::vector<TFieldDef> next;
  for (const TFieldDef& d : f) {
    if (d.Name == "Old") continue;
    next.push_back(d);
  }
  // Put the rename at the same position as in the old table.
  for (TFieldDef& d : next) {
    if (d.Name == "Score") d.Name = "Points";
  }
  next.push_back({"Added", TFieldType::ftInteger, 0, false});
  f = next;
  t_.TargetIndexDefs().push_back({"ByName", "Name", "", "", 0});

  std::vector<double> progress;
  t_.OnProgress = [&](TVelDataset&, double p, TvlProgressProcess process) {
    EXPECT_EQ(process, TvlProgressProcess::vlppRestructure);
    progress.push_back(p);
  };
  // No encryption and no password, fastest BLOB compression, and 256 as the BLOB block size (the
  // later test shows 0 is rejected for this argument).
  t_.RestructureTable(false, "", TCompressionLevel::clFastest, 256);
  ASSERT_FALSE(progress.empty());
  // Progress must start at exactly 0 and end at exactly 100.
  EXPECT_EQ(progress.front(), 0.0);
  EXPECT_EQ(progress.back(), 100.0);

  TVelTable gone;
  Define(gone, "T_backup");
  // After a successful restructure the backup table no longer exists.
  EXPECT_FALSE(gone.Exists());

  // Identifier order makes iteration match rows_, which is in ascending ID order with the one gap.
  t_.SetIndexName("");
  t_.Open();
  EXPECT_EQ(t_.FieldByName("Age")->DataType(), TFieldType::ftString);
  EXPECT_EQ(t_.FindField("Old"), nullptr);
  EXPECT_NE(t_.FindField("Added"), nullptr);
  EXPECT_EQ(t_.BLOBCompression(), TCompressionLevel::clFastest);
  ASSERT_EQ(t_.RecordCount(), static_cast<int32_t>(rows_.size()));
  size_t i = 0;
  for (t_.First(); !t_.Eof(); t_.Next(), ++i) {
    const Rec& r = rows_[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(t_.FieldByName("ID")->AsInteger(), r.id);
    EXPECT_EQ(t_.FieldByName("Name")->IsNull(), !r.name);
    if (r.name) {
      EXPECT_EQ(t_.FieldByName("Name")->AsString(), *r.name);
    }
    EXPECT_EQ(t_.FieldByName("Age")->IsNull(), !r.age);
    if (r.age) {
      // The integer survives as its decimal text, e.g. 21 becomes "21".
      EXPECT_EQ(t_.FieldByName("Age")->AsString(), std::to_string(*r.age));
    }
    EXPECT_EQ(t_.FieldByName("Note")->IsNull(), !r.note);
    if (r.note) {
      EXPECT_EQ(t_.FieldByName("Note")->AsString(), *r.note);
    }
    EXPECT_EQ(Blob(t_, "Pic"), r.pic);
    EXPECT_EQ(t_.FieldByName("Points")->IsNull(), !r.score);
    if (r.score) {
      EXPECT_EQ(t_.FieldByName("Points")->AsFloat(), *r.score);
    }
    // The new column has no source, so it is NULL in every copied record.
    EXPECT_TRUE(t_.FieldByName("Added")->IsNull());
  }
  t_.Close();
  t_.SetIndexName("ByName");
  // Opening with ByName selected succeeds only if the restructure built the new index.
  t_.Open();  // the new index is there
  t_.Close();
  // New records continue after the highest identifier.
  t_.SetIndexName("");
  t_.Open();
  t_.Append();
  t_.Post();
  // The deleted record was the sixth, not the last. The next ID therefore follows the last kept
  // one, e.g. 60 becomes 61.
  EXPECT_EQ(t_.FieldByName("ID")->AsInteger(), rows_.back().id + 1);
  t_.Close();
}

TEST_F(MaintenanceTest, FailedRestructureLeavesTheTableAsItWas) {
  // A taken "_backup" name makes the backup use "_backup0".
  TVelTable taken;
  Define(taken, "T_backup");
  taken.FieldDefs() = {{"X", TFieldType::ftInteger, 0, false}};
  taken.CreateTable();

  t_.Open();
  t_.Close();
  // A unique index on a column with repeated values: the copy fails part-way.
  t_.TargetIndexDefs().push_back({"UOld", "Old", "", "", ixUnique});
  bool saw_backup0 = false;
  // Called at each progress step; it records whether the fallback backup name exists at any point
  // while the restructure runs.
  t_.OnProgress = [&](TVelDataset&, double, TvlProgressProcess) {
    TVelTable b;
    b.SetDatabaseName(dir_.Path());
    b.SetTableName("T_backup0");
    saw_backup0 = saw_backup0 || b.Exists();
  };
  const std::string message =
      MessageOf([&] { t_.RestructureTable(false, "", TCompressionLevel::clNone, 512); });
  // rfind at position 0 checks only that the message starts with this text, because the rest of
  // the message varies.
  EXPECT_EQ(message.rfind("Error in TVelDataset.RestructureTable - error while saving data. "
                          "Restructure aborted. ",
                          0),
            0u)
      << message;
  EXPECT_TRUE(saw_backup0);
  // Clearing the handler stops it from running during the later restructure calls.
  t_.OnProgress = nullptr;

  TVelTable b0;
  Define(b0, "T_backup0");
  // After the failure the fallback backup is removed, while the unrelated table holding the taken
  // name remains.
  EXPECT_FALSE(b0.Exists());
  EXPECT_TRUE(taken.Exists());
  t_.Open();
  EXPECT_EQ(t_.RecordCount(), static_cast<int32_t>(rows_.size()));
  // Old is still present, so the old structure is in place, not the target one.
  EXPECT_NE(t_.FindField("Old"), nullptr);
  t_.Last();
  EXPECT_EQ(t_.FieldByName("ID")->AsInteger(), rows_.back().id);
  EXPECT_EQ(Blob(t_, "Pic"), rows_.back().pic);
  t_.Close();

  // A table in use is busy; an open one refused.
  TVelTable user;
  Define(user, "T");
  // With T open through another dataset, a restructure through the closed one reports the table
  // busy. The open dataset itself is refused as opened.
  user.Open();
  EXPECT_EQ(MessageOf([&] { t_.RestructureTable(false, "", TCompressionLevel::clNone, 512); }),
            "TVelDataSet.InternalRestructureTable - Table is busy, table T");
  EXPECT_EQ(MessageOf([&] { user.RestructureTable(false, "", TCompressionLevel::clNone, 512); }),
            "Error in TVelDataset.InternalRestructureTable - table is opened.");
  user.Close();

  // A bad setting fails before any record moves: still intact.
  EXPECT_EQ(MessageOf([&] { t_.RestructureTable(false, "", TCompressionLevel::clNone, 0); }),
            "Error in TVelDataset.RestructureTable - TVelDataSet.InternalCreateTable - "
            "BlobBlockSize must be > 0");
  t_.Open();
  EXPECT_EQ(t_.RecordCount(), static_cast<int32_t>(rows_.size()));
  t_.Close();
}

TEST_F(MaintenanceTest, RestructureChangesEncryption) {
  t_.Open();
  t_.Close();
  // Encrypted, with a password. The next lines expect opening without it to fail and opening with
  // it to show every record.
  t_.RestructureTable(true, "s3cret", TCompressionLevel::clNone, 512);
  TVelTable r;
  Define(r, "T");
  EXPECT_NE(MessageOf([&] { r.Open(); }), "");
  r.SetPassword("s3cret");
  r.Open();
  EXPECT_EQ(r.RecordCount(), static_cast<int32_t>(rows_.size()));
  r.Last();
  // value_or("") compares a NULL note against the empty text AsString is expected to return.
  EXPECT_EQ(r.FieldByName("Note")->AsString(), rows_.back().note.value_or(""));
  r.Close();
}

TEST_F(MaintenanceTest, ImportCopiesStructureRecordsAndIdentifiers) {
  // The first record's BLOB holds a stored picture: the field turns graphic.
  t_.Open();
  t_.First();
  t_.Edit();
  std::vector<uint8_t> picture = {1, 0, 0, 1, 9, 9, 9, 9, 'B', 'M', 7, 7};
  SetBlob(t_, "Pic", picture);
  t_.Post();
  // The model follows the edit, so the copy of record 0 is checked against these bytes.
  rows_[0].pic = picture;
  // An unsupported source field (its definition only) is skipped.
  t_.FieldDefs().push_back({"Raw", TFieldType::ftVarBytes, 8, false});

  TDataSource source;
  source.SetDataSet(&t_);
  // Three requests: a case-insensitive index on Name, one using the unsupported Raw field, and an
  // unnamed index on Age. Only the Raw one is reported in the log.
  const TIndexDefs indexes = {{"ByName", "Name", "", "", ixCaseInsensitive},
                              {"ByRaw", "Age;Raw", "", "", 0},
                              {"", "Age", "", "", 0}};
  TVelTable copy;
  Define(copy, "Copy");
  std::string log;
  int events = 0;
  copy.OnProgress = [&](TVelDataset&, double, TvlProgressProcess process) {
    EXPECT_EQ(process, TvlProgressProcess::vlppImport);
    ++events;
  };
  // Import returns false when something was skipped, yet the table is created, filled and left
  // open.
  EXPECT_FALSE(copy.ImportTable(&source, &indexes, log));
  EXPECT_EQ(log,
            "Field type not supported! FieldName = Raw. Field skipped.\r\n"
            "Index contains skipped field! IndexName = ByRaw. Index skipped.\r\n");
  // One progress event per imported record plus one more.
  EXPECT_EQ(events, static_cast<int>(rows_.size()) + 1);
  ASSERT_TRUE(copy.Active());
  EXPECT_EQ(copy.FieldByName("Pic")->DataType(), TFieldType::ftGraphic);
  EXPECT_EQ(copy.FieldByName("Note")->DataType(), TFieldType::ftMemo);
  ASSERT_EQ(copy.IndexDefs().size(), 2u);  // the identifier index and ByName
  ASSERT_EQ(copy.RecordCount(), static_cast<int32_t>(rows_.size()));
  size_t i = 0;
  for (copy.First(); !copy.Eof(); copy.Next(), ++i) {
    const Rec& r = rows_[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(copy.FieldByName("ID")->AsInteger(), r.id);
    EXPECT_EQ(copy.FieldByName("Name")->IsNull(), !r.name);
    if (r.name) {
      EXPECT_EQ(copy.FieldByName("Name")->AsString(), *r.name);
    }
    if (r.age) {
      EXPECT_EQ(copy.FieldByName("Age")->AsInteger(), *r.age);
    }
    EXPECT_EQ(copy.FieldByName("Note")->IsNull(), !r.note);
    if (r.note) {
      EXPECT_EQ(copy.FieldByName("Note")->AsString(), *r.note);
    }
    // A graphic field stores a picture without its 8-byte stream header.
    if (i == 0) {
      EXPECT_EQ(Blob(copy, "Pic"), std::vector<uint8_t>(r.pic.begin() + 8, r.pic.end()));
    } else {
      EXPECT_EQ(Blob(copy, "Pic"), r.pic);
    }
    // Old is set for every record, so it is compared without a NULL check.
    EXPECT_EQ(copy.FieldByName("Old")->AsString(), *r.old);
  }
  copy.Close();

  // Nothing importable at all.
  t_.FieldDefs() = {{"Raw", TFieldType::ftVarBytes, 8, false}};
  TVelTable none;
  Define(none, "None");
  // The expected log holds only this call's lines, so ImportTable replaces what log held rather
  // than appending to it.
  EXPECT_EQ(MessageOf([&] { none.ImportTable(&source, nullptr, log); }),
            "Cannot create table without fields");
  EXPECT_EQ(log,
            "Field type not supported! FieldName = Raw. Field skipped.\r\n"
            "All fields in table were skipped, so table is also skipped.\r\n");
  EXPECT_FALSE(none.Exists());
  t_.Close();

  // A null data source and a data source without a dataset give two different messages.
  EXPECT_EQ(MessageOf([&] { none.ImportTable(nullptr, nullptr, log); }),
            "Error in TVelDataset.ImportTable - dataSource 0 pointer.");
  TDataSource empty;
  EXPECT_EQ(MessageOf([&] { none.ImportTable(&empty, nullptr, log); }),
            "Error in TVelDataset.ImportTable - dataSet 0 pointer.");
}

TEST_F(MaintenanceTest, UniqueIndexOverDuplicatesIsRefused) {
  EXPECT_EQ(MessageOf([&] { t_.AddIndex("UOld", "Old", "", "", ixUnique); }),
            "Error in TVelDataManager.InternalAddIndex - index \"UOld\" is unique, but the table "
            "holds duplicate keys.");
  t_.Open();
  // Opening and searching shows that the refused unique index left nothing behind.
  EXPECT_EQ(t_.FindIndexForFields("Old", "", true), -1);
  t_.Close();
  // Adding ID makes every key unique even though Old repeats.
  t_.AddIndex("UName", "ID;Old", "", "", ixUnique);  // distinct with the identifier
}

TEST_F(MaintenanceTest, IndexBuildProgressGoesToTheHandlerOrTheWindow) {
  std::vector<std::string> calls;
  t_.Open();
  t_.OnBuildIndexesProgress = [&](TVelDataset&, double p, bool start, bool finish) {
    calls.push_back(std::to_string(static_cast<int>(p)) + (start ? "s" : "") + (finish ? "f" : ""));
  };
  t_.AddIndex("ByName", "Name");
  // The handler receives exactly one start call at 0 and one finish call at 100.
  EXPECT_EQ(calls, (std::vector<std::string>{"0s", "100f"}));

  // No handler and a display: the window shows while the index builds.
  t_.OnBuildIndexesProgress = nullptr;
  // With no handler and a display reported, the window shows. The listener gets the window when it
  // shows and nullptr when it closes.
  vlSetDisplayProbe([] { return true; });
  std::vector<std::string> seen;
  vlSetBuildIndexWindowListener([&](const TFormBuildIndex* w) {
    seen.push_back(w == nullptr ? "closed"
                                : w->lbTable.Caption + " " + w->Gauge()->Caption() +
                                      (t_.ControlsDisabled() ? " disabled" : ""));
  });
  t_.AddIndex("ByScore", "Score");
  // The caption carries the table name and the gauge caption, and controls are disabled while the
  // window is up. Afterwards no window remains and controls are enabled again.
  EXPECT_EQ(seen, (std::vector<std::string>{"T TVlmGauge disabled", "closed"}));
  EXPECT_EQ(vlBuildIndexWindow(), nullptr);
  EXPECT_FALSE(t_.ControlsDisabled());
  seen.clear();
  // First NoProgressWindow and then the display probe's false each suppress the window, so the
  // listener must stay silent.
  t_.SetNoProgressWindow(true);
  t_.AddIndex("ByOld", "Old");
  vlSetDisplayProbe([] { return false; });
  t_.SetNoProgressWindow(false);
  t_.AddIndex("ByOld2", "Old");
  EXPECT_TRUE(seen.empty());
  // The global hooks are reset so the tests that follow see the default behaviour.
  vlSetBuildIndexWindowListener(nullptr);
  vlSetDisplayProbe(nullptr);
  t_.Close();
}

}  // namespace
}  // namespace vel
