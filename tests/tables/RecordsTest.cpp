/*
 * Exercises record storage in TVelDataManager: record geometry, a seeded random run of appends,
 * updates and deletes checked against an in-memory model in every store kind and after reopening,
 * deletion by moving the last record, how a flush groups writes, reads of unflushed changes,
 * page-cache sizing and budget, read-only opening, and store-mode agreement between cursors. Each
 * fixture builds a table in a TempDir and connects a TestClient. TearDown clears the TPFSManager
 * singleton, so no registered store carries into the next test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/files/DiskPlainFileSystem.h"
#include "engine/files/PFSManager.h"
#include "engine/files/StoreLocation.h"
#include "engine/platform/Exception.h"
#include "engine/tables/VelDataManager.h"
#include "tests/support/FaultyFiles.h"
#include "tests/support/TableHelpers.h"
#include "tests/support/TempDir.h"
#include "tests/tables/TableModel.h"

namespace vel {
namespace {

using enum TFieldType;
using test::RecordImage;
using test::TestClient;

TEST(RecordGeometryTest, Sizes) {
  // Compute takes the data size, the field count and the version: 4 + 8 + 21 = 33 data bytes, 3
  // fields fit in one null byte, the trailer is max(1 + 17, 32) = 32, and the record is 33 + 32 =
  // 65.
  TvlRecordGeometry g = TvlRecordGeometry::Compute(4 + 8 + 21, 3, 4.5);
  EXPECT_EQ(g.DataSize, 33);
  EXPECT_EQ(g.NullBytes, 1);
  EXPECT_EQ(g.TrailerSize, 32);
  EXPECT_EQ(g.RecordSize, 65);
  // With 200 fields the null bitmap needs 200 / 8 = 25 bytes, so the trailer grows past its
  // 32-byte floor to 25 + 17 = 42.
  g = TvlRecordGeometry::Compute(800, 200, 4.5);
  EXPECT_EQ(g.NullBytes, 25);
  EXPECT_EQ(g.TrailerSize, 42);
  // Under version 1.2 a single field still takes 8 null bytes, where 4.5 would give 1.
  EXPECT_EQ(TvlRecordGeometry::Compute(4, 1, 1.2).NullBytes, 8);
}

// One table per store: a directory, the memory store and temporary files.
struct StoreCase {
  // Used as the instantiation's test-name suffix.
  const char* name;
  // Mode given to TvlStoreLocation: kStoreDisk, kStoreContainer or kStoreMemory.
  uint8_t location_mode;
  // StoreMode put into both the client's settings and the table's settings, so the two always
  // agree.
  uint8_t client_mode;
};

class StoresTest : public ::testing::TestWithParam<StoreCase> {
 protected:
  void SetUp() override {
    const StoreCase& c = GetParam();
    std::string path = dir_.Path();
    // A memory location takes the path "MEMORY" instead of the temporary directory.
    if (c.location_mode == kStoreMemory) path = "MEMORY";
    if (c.location_mode == kStoreContainer) {
      path = dir_.File("db.vdb");
      // A container location needs its database file, so it is created inside the temporary
      // directory before the location is made.
      ASSERT_TRUE(TPFSManager::Instance().CreateDatabaseFile(path, "", TDatabaseFileMode::dfmNormal,
                                                             false));
    }
    location_ = std::make_unique<TvlStoreLocation>(path, c.location_mode);
    client_.settings.StoreMode = c.client_mode;
  }
  void TearDown() override { TPFSManager::Instance().Clear(); }

  // The table's StoreMode is set to the same client_mode as client_, because ConnectDataset throws
  // when a cursor's store mode differs from the table's (see
  // StoreModesOfConnectedCursorsMustAgree).
  std::unique_ptr<TVelDataManager> Create() {
    auto dm = std::make_unique<TVelDataManager>("model", location_.get());
    TvlTableSettings s;
    s.StoreMode = GetParam().client_mode;
    dm->SetSettings(s);
    dm->CreateTable(test::ModelFields(), test::ModelIndexes(), 1000, false);
    return dm;
  }

  test::TempDir dir_;
  std::unique_ptr<TvlStoreLocation> location_;
  TestClient client_;
};

TEST_P(StoresTest, RandomChangesKeepRecordsAndIndexesThroughReopen) {
  auto dm = Create();
  ASSERT_EQ(dm->ConnectDataset(&client_), kOpenOk);
  std::mt19937 rng(1234);
  std::vector<std::vector<uint8_t>> model;
  uint32_t next_id = 1;
  for (int step = 0; step < 600; ++step) {
    // op 0 to 4 appends (half the steps), 5 to 7 updates a random record, and 8 to 9 deletes one;
    // an empty model always appends.
    int op = static_cast<int>(rng() % 10);
    // The active index is drawn from -1 to IndexCount() - 1, so the operations run under varying
    // index numbers, including -1.
    int active = static_cast<int>(rng() % (dm->IndexCount() + 1)) - 1;
    if (model.empty() || op < 5) {
      model.push_back(test::RandomRecord(*dm, rng, next_id++));
      dm->AppendRecord(model.back().data(), active);
    } else if (op < 8) {
      size_t r = rng() % model.size();
      // An update keeps the record's identifier and replaces every other field.
      uint32_t id = TVelDataManager::RecordId(model[r].data(), dm->Geometry());
      model[r] = test::RandomRecord(*dm, rng, id);
      dm->UpdateRecord(model[r].data(), active, static_cast<int32_t>(r));
    } else {
      size_t r = rng() % model.size();
      dm->vlDeleteRecord(active, static_cast<int32_t>(r));
      // The engine fills a deleted slot with the last record, so the model moves its last entry
      // into slot r the same way.
      model[r] = model.back();
      model.pop_back();
    }
    // Compares the table with the model at steps 0, 97, 194 and so on, besides the final check.
    if (step % 97 == 0) {
      ASSERT_NO_FATAL_FAILURE(test::ExpectMatchesModel(*dm, model));
    }
  }
  ASSERT_NO_FATAL_FAILURE(test::ExpectMatchesModel(*dm, model));
  const uint32_t last_id = dm->LastID();
  // Identifiers are handed out one per append in order, and deleting does not lower LastID, so it
  // equals the last one given.
  EXPECT_EQ(last_id, next_id - 1);
  dm->DisconnectDataset(&client_);
  EXPECT_FALSE(dm->IsOpen());

  // A fresh manager on the same location must see the same LastID, indexes and records after the
  // first one disconnected.
  TVelDataManager again("model", location_.get());
  ASSERT_EQ(again.ConnectDataset(&client_), kOpenOk);
  EXPECT_EQ(again.LastID(), last_id);
  EXPECT_EQ(again.IndexCount(), 7u);
  ASSERT_NO_FATAL_FAILURE(test::ExpectMatchesModel(again, model));
  again.DisconnectDataset(&client_);
}

// Five store kinds; the lambda names each instance after StoreCase::name.
INSTANTIATE_TEST_SUITE_P(AllStores, StoresTest,
                         ::testing::Values(StoreCase{"directory", kStoreDisk, 0},
                                           StoreCase{"container", kStoreContainer, 0},
                                           StoreCase{"container_in_memory", kStoreContainer,
                                                     kStoreMemory},
                                           StoreCase{"memory", kStoreMemory, 0},
                                           StoreCase{"temporary", kStoreDisk, kStoreTemporary}),
                         [](const auto& info) { return std::string(info.param.name); });

// A directory of its own, outside the registry: what another process sees.
class PrivateDiskFiles : public TvlTableFileProvider {
 public:
  explicit PrivateDiskFiles(const std::string& dir) : store_(dir) {}
  std::string LocationPath() const override { return store_.Name(); }
  uint8_t LocationStoreMode() const override { return kStoreDisk; }

 protected:
  // Every store number maps to the one private disk store, which is never registered with
  // TPFSManager.
  TAbstractPlainFileSystem* StoreFor(uint8_t) override { return &store_; }

 private:
  TDiskPlainFileSystem store_;
};

class RecordsTest : public ::testing::Test {
 protected:
  void TearDown() override { TPFSManager::Instance().Clear(); }

  // Builds a one-field integer table with only the automatic identifier index, sets whether the
  // client asks for the cache, and connects.
  void Make(const char* name, bool cache = true) {
    dm_ = std::make_unique<TVelDataManager>(name, &location_);
    dm_->CreateTable({{"N", ftInteger, 0, false}}, {}, 1000, false);
    client_.settings.CacheEnabled = cache;
    ASSERT_EQ(dm_->ConnectDataset(&client_), kOpenOk);
  }
  // N is the only field, so it starts at byte 0 of the record image and reads back as a
  // little-endian int32.
  int32_t ValueAt(int32_t rec_no) { return LoadLe<int32_t>(dm_->GetRecord(rec_no)); }

  test::TempDir dir_;
  // Declared after dir_ so the directory path exists when the location is built; members
  // initialise in declaration order.
  TvlStoreLocation location_{dir_.Path(), kStoreDisk};
  TestClient client_;
  // Declared last so it is destroyed first, before the client, location and directory it refers
  // to.
  std::unique_ptr<TVelDataManager> dm_;
};

TEST_F(RecordsTest, DeleteMovesTheLastRecordAndClosingCutsTheFile) {
  Make("t");
  // Record i holds N = i and identifier i + 1.
  for (int i = 0; i < 10; ++i) {
    dm_->AppendRecord(RecordImage(*dm_).Id(static_cast<uint32_t>(i + 1)).Val<int32_t>(0, i).data(),
                      0);
  }
  dm_->FlushBuffers();
  const int64_t rs = dm_->Geometry().RecordSize;
  // A flush after a delete cuts nothing (the next append fills the room);
  // closing cuts the file.
  const auto grown = static_cast<int64_t>(std::filesystem::file_size(dir_.File("t.dat")));
  EXPECT_EQ(grown, dm_->RecordsStart() + 10 * rs);
  // Deleting record 5 moves record 9 (N 9, ID 10) into slot 5, leaving 9 records.
  dm_->vlDeleteRecord(0, 5);
  EXPECT_EQ(dm_->RecordCount(), 9);
  EXPECT_EQ(ValueAt(5), 9);
  dm_->FlushBuffers();
  EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(dir_.File("t.dat"))), grown);
  // The ID index keeps ID order: record 5 (ID 10) is last.
  EXPECT_EQ(dm_->Index(0).List.At(8), 5u);
  // FindRecordPosition maps record number 5 back to its position 8 in index 0.
  EXPECT_EQ(dm_->FindRecordPosition(0, 5), 8);
  // Deleting the last record reports 0.
  EXPECT_EQ(dm_->vlDeleteRecord(0, 8), 0);
  dm_->DisconnectDataset(&client_);
  // After two of the ten records are deleted, disconnecting leaves exactly eight records after the
  // header.
  EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(dir_.File("t.dat"))),
            dm_->RecordsStart() + 8 * rs);
}

// A flush writes the newest image of each pending record once, in record
// order, and consecutive records as one write.
TEST_F(RecordsTest, FlushWritesEachRunOfRecordsOnceWithItsNewestImages) {
  // FaultyFiles wraps the location and counts the writes made through it.
  test::FaultyFiles files(&location_);
  dm_ = std::make_unique<TVelDataManager>("f", &files);
  dm_->CreateTable({{"N", ftInteger, 0, false}}, {}, 1000, false);
  ASSERT_EQ(dm_->ConnectDataset(&client_), kOpenOk);
  auto image = [&](int32_t rec_no, int32_t v) {
    // Record rec_no always carries identifier rec_no + 1, so updates keep each record's identity.
    return RecordImage(*dm_).Id(static_cast<uint32_t>(rec_no + 1)).Val<int32_t>(0, v).bytes();
  };
  for (int32_t r = 0; r < 12; ++r) dm_->AppendRecord(image(r, r).data(), 0);
  dm_->FlushBuffers();
  auto flush_writes = [&](const std::vector<std::pair<int32_t, int32_t>>& updates) {
    for (const auto& [rec_no, v] : updates) dm_->UpdateRecord(image(rec_no, v).data(), 0, rec_no);
    const int64_t before = files.Writes();
    dm_->FlushBuffers();
    return files.Writes() - before;
  };
  // Records 3 to 7 form one run; record 3 is updated twice, and only 31 must reach the file.
  const int64_t one_run = flush_writes({{7, 70}, {3, 30}, {5, 50}, {4, 40}, {3, 31}, {6, 60}});
  // Records 1, 3, 5, 7 and 9 are pairwise apart, so they make five runs and four writes more than
  // the single run; comparing two flushes leaves out any writes a flush makes besides the runs.
  const int64_t five_runs = flush_writes({{9, 90}, {1, 10}, {5, 51}, {3, 32}, {7, 71}, {9, 91}});
  EXPECT_EQ(five_runs - one_run, 4);
  dm_->DisconnectDataset(&client_);
  ASSERT_EQ(dm_->ConnectDataset(&client_), kOpenOk);
  // Each slot holds its newest value across both flushes (record 3 took 30, 31, then 32);
  // untouched records 0, 2, 8, 10 and 11 keep their appended values.
  const int32_t expected[12] = {0, 10, 2, 32, 40, 51, 60, 71, 8, 91, 10, 11};
  for (int32_t r = 0; r < 12; ++r) EXPECT_EQ(ValueAt(r), expected[r]) << r;
  dm_->DisconnectDataset(&client_);
  dm_.reset();  // before the files it uses
}

TEST_F(RecordsTest, ReadsSeeUpdatesBeforeAnyFlush) {
  // Cache disabled for this client, so the table keeps the small cache.
  Make("u", false);
  for (int i = 0; i < 40; ++i) {
    dm_->AppendRecord(RecordImage(*dm_).Id(static_cast<uint32_t>(i + 1)).Val<int32_t>(0, i).data(),
                      0);
  }
  // Small cache: 25 pages of one record; records come back from the log.
  EXPECT_FALSE(dm_->Cache()->BigCache());
  EXPECT_EQ(dm_->Cache()->PageCount(), 25);
  EXPECT_EQ(dm_->Cache()->RecordsPerPage(), 1);
  for (int i = 0; i < 40; ++i) {
    dm_->UpdateRecord(RecordImage(*dm_).Id(static_cast<uint32_t>(i + 1)).Val<int32_t>(0, -i).data(),
                      0, i);
  }
  // Nothing was flushed, yet every read returns the updated -i, while the cache never holds more
  // than its 25 pages.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(ValueAt(i), -i);
  EXPECT_LE(dm_->Cache()->CachedPageCount(), 25);
  dm_->DisconnectDataset(&client_);
}

TEST_F(RecordsTest, ACursorThatWantsTheCacheGetsItOnAnOpenTable) {
  // Opened first without caching (as a single-row statement opens its
  // table), then joined by a cursor that scans: the scan must not read the
  // file once per record, and it sees the writes that are only in the log.
  Make("c", false);
  for (int i = 0; i < 40; ++i) {
    dm_->AppendRecord(RecordImage(*dm_).Id(static_cast<uint32_t>(i + 1)).Val<int32_t>(0, i).data(),
                      0);
  }
  EXPECT_FALSE(dm_->Cache()->BigCache());
  TestClient scanner;
  scanner.settings.CacheEnabled = true;
  ASSERT_EQ(dm_->ConnectDataset(&scanner), kOpenOk);
  // The second client's CacheEnabled turns the already-open table's cache into the big cache with
  // multi-record pages.
  EXPECT_TRUE(dm_->Cache()->BigCache());
  EXPECT_GT(dm_->Cache()->RecordsPerPage(), 1);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(ValueAt(i), i);
  dm_->DisconnectDataset(&scanner);
  dm_->DisconnectDataset(&client_);
}

TEST_F(RecordsTest, PageCacheStaysWithinItsBudget) {
  // A budget far below the table: the cache keeps its least number of pages
  // and reads the rest again as needed; values stay right in any order.
  const uint64_t budget = TvlRecordsArray::MemoryBudget();
  // The budget belongs to TvlRecordsArray as a whole, so it is lowered only while this table
  // connects and sizes its cache, then restored.
  TvlRecordsArray::SetMemoryBudget(1);
  dm_ = std::make_unique<TVelDataManager>("big", &location_);
  dm_->CreateTable({{"N", ftInteger, 0, false}, {"Pad", ftString, 1000, false}}, {}, 1000, false);
  ASSERT_EQ(dm_->ConnectDataset(&client_), kOpenOk);
  TvlRecordsArray::SetMemoryBudget(budget);
  const TvlRecordsArray& cache = *dm_->Cache();
  EXPECT_TRUE(cache.BigCache());
  const int32_t rs = dm_->Geometry().RecordSize;
  // Pages hold 32 KiB of whole records: N takes 4 bytes and Pad a 1001-byte slot, so DataSize 1005
  // plus a 32-byte trailer gives 1037 bytes and 31 records a page.
  EXPECT_EQ(cache.RecordsPerPage(), 32 * 1024 / rs);
  EXPECT_EQ(cache.PageCount(), 16);
  const int n = 3000;
  for (int i = 0; i < n; ++i) {
    dm_->AppendRecord(RecordImage(*dm_).Id(static_cast<uint32_t>(i + 1)).Val<int32_t>(0, i).data(),
                      0);
  }
  // 3000 records exceed the 16 × 31 = 496 the cache can hold, so random reads must drop pages and
  // read them again.
  ASSERT_GT(int64_t{n}, int64_t{cache.RecordsPerPage()} * cache.PageCount());
  std::mt19937 rng(5);
  for (int k = 0; k < 3000; ++k) {
    const int i = static_cast<int>(rng() % n);
    ASSERT_EQ(ValueAt(i), i);
    EXPECT_LE(cache.CachedPageCount(), 16);
  }
  // Every seventh record is negated and flushed; all records are then read from last to first, so
  // pages are reread after the flush.
  for (int i = 0; i < n; i += 7) {
    dm_->UpdateRecord(RecordImage(*dm_).Id(static_cast<uint32_t>(i + 1)).Val<int32_t>(0, -i).data(),
                      0, i);
  }
  dm_->FlushBuffers();
  for (int i = n - 1; i >= 0; --i) ASSERT_EQ(ValueAt(i), i % 7 == 0 ? -i : i);
  dm_->DisconnectDataset(&client_);
}

TEST_F(RecordsTest, ReadOnlyTablesRefuseChanges) {
  Make("ro");
  dm_->DisconnectDataset(&client_);
  // A client that asks for read-only still opens the table, but its appends throw.
  client_.settings.ReadOnly = true;
  ASSERT_EQ(dm_->ConnectDataset(&client_), kOpenOk);
  EXPECT_THROW(dm_->AppendRecord(RecordImage(*dm_).Id(1).data(), 0), Exception);
  dm_->DisconnectDataset(&client_);

  // A second writer in this process or another gets the table read-only.
  client_.settings.ReadOnly = false;
  ASSERT_EQ(dm_->ConnectDataset(&client_), kOpenOk);
  // Opening through PrivateDiskFiles avoids this process's registry; the second manager connects
  // but is forced read-only and reports this through other.forced_read_only.
  PrivateDiskFiles other_process(dir_.Path());
  TVelDataManager second("ro", &other_process);
  TestClient other;
  ASSERT_EQ(second.ConnectDataset(&other), kOpenOk);
  EXPECT_TRUE(other.forced_read_only);
  EXPECT_TRUE(second.ReadOnly());
  second.DisconnectDataset(&other);
  dm_->DisconnectDataset(&client_);

  // A file that cannot be opened at all gives code 252.
  PrivateDiskFiles holder(dir_.Path());
  // holder keeps ro.dat open exclusively until the end of the test, so the connect fails and no
  // dataset is counted.
  holder.OpenTableFile("ro.dat", 0, false, true, false);  // exclusive
  EXPECT_EQ(dm_->ConnectDataset(&client_), kOpenFileError);
  EXPECT_EQ(dm_->DatasetCount(), 0u);
}

TEST_F(RecordsTest, StoreModesOfConnectedCursorsMustAgree) {
  // Make leaves the table's StoreMode at its default, which matches client_'s default.
  Make("modes");
  TestClient memory;
  memory.settings.StoreMode = kStoreMemory;
  // Clients asking for the memory or temporary store mode are refused with an exception while the
  // table is open in another mode.
  EXPECT_THROW(dm_->ConnectDataset(&memory), Exception);
  TestClient temporary;
  temporary.settings.StoreMode = kStoreTemporary;
  EXPECT_THROW(dm_->ConnectDataset(&temporary), Exception);
  TestClient second;
  EXPECT_EQ(dm_->ConnectDataset(&second), kOpenOk);
  // DisconnectDataset returns false while client_ is still connected, and true when the last
  // client leaves.
  EXPECT_FALSE(dm_->DisconnectDataset(&second));
  EXPECT_TRUE(dm_->DisconnectDataset(&client_));
}

}  // namespace
}  // namespace vel
