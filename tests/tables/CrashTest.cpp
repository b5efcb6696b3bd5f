/*
 * Checks that a table's data file t.dat and index file t.idx keep every record acknowledged by a
 * flush when the process dies after it. One test copies the files right after a flush, another
 * makes copies after each of several flushed updates, and two run a fixed workload through files
 * or a container whose writes fail from the n-th on. Record builds rows whose ID and K come from
 * the caller and whose S is derived from K. Contents reads a reopened table back as an ID-to-K map
 * and checks every index list as it goes. Each test clears the TPFSManager singleton at the end so
 * the next open reads the files anew.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/files/ContainerCheck.h"
#include "engine/files/ContainerFaults.h"
#include "engine/files/PFSManager.h"
#include "engine/files/StoreLocation.h"
#include "engine/files/VSFSPlainFileSystem.h"
#include "engine/platform/Exception.h"
#include "engine/tables/TableFormat.h"
#include "engine/tables/VelDataManager.h"
#include "tests/support/FaultyFiles.h"
#include "tests/support/TableHelpers.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSupport.h"

namespace vel {
namespace {

using enum TFieldType;
using test::RecordImage;
using test::TestClient;

// K is field 0 and is read from the first four bytes of each record by Contents; S is the only
// other field and is at most 16 characters.
const TFieldDefs kFields = {{"K", ftInteger, 0, false}, {"S", ftString, 16, false}};
// A case-insensitive index on S, whose order differs from ID order, so Contents checks an order
// the appends do not produce by themselves.
const TIndexDefs kIndexes = {{"ByS", "S", "", "", ixCaseInsensitive}};

std::vector<uint8_t> Record(const TVelDataManager& dm, uint32_t id, int32_t k) {
  // S is "s" followed by k*7%13; with C++ remainder keeping the sign, k=5 gives "s9" and k=-5
  // gives "s-9".
  std::string s = std::to_string(k * 7 % 13);
  s.insert(s.begin(), 's');
  return RecordImage(dm).Id(id).Val<int32_t>(0, k).Str(1, s).bytes();
}

// ID -> field K of every record of a table, and whether its indexes hold
// every record once in key order.
std::map<uint32_t, int32_t> Contents(TVelDataManager& dm) {
  std::map<uint32_t, int32_t> out;
  // Walks record numbers 0..RecordCount-1; a later record with the same ID would overwrite the
  // earlier entry in the map.
  for (int32_t r = 0; r < dm.RecordCount(); ++r) {
    const uint8_t* rec = dm.GetRecord(r);
    out[TVelDataManager::RecordId(rec, dm.Geometry())] = LoadLe<int32_t>(rec);
  }
  for (size_t i = 0; i < dm.IndexCount(); ++i) {
    const TvlIndexList& list = dm.Index(i).List;
    // Each list must hold exactly one entry per record.
    EXPECT_EQ(list.Count(), static_cast<size_t>(dm.RecordCount()));
    // Starts at the second entry so that empty and one-entry lists check nothing.
    for (size_t p = 1; p < list.Count(); ++p) {
      // The earlier record is copied before the next GetRecord call, so the comparison does not
      // rely on the first pointer staying valid.
      std::vector<uint8_t> a(
          dm.GetRecord(static_cast<int32_t>(list.At(p - 1))),
          dm.GetRecord(static_cast<int32_t>(list.At(p - 1))) + dm.Geometry().RecordSize);
      // At most zero: equal keys may sit side by side, but no pair may be out of order.
      EXPECT_LE(dm.CompareRecords(i, a.data(), dm.GetRecord(static_cast<int32_t>(list.At(p)))), 0);
    }
  }
  return out;
}

TEST(CrashTest, FilesCopiedRightAfterAFlushHoldEveryAcknowledgedRecord) {
  test::TempDir live, copy;
  TvlStoreLocation location(live.Path(), kStoreDisk);
  TVelDataManager dm("t", &location);
  dm.CreateTable(kFields, kIndexes, 1000, false);
  TestClient c;
  ASSERT_EQ(dm.ConnectDataset(&c), kOpenOk);
  std::map<uint32_t, int32_t> acknowledged;
  // Appended in ID order, so ID n sits at record number n-1.
  for (uint32_t id = 1; id <= 300; ++id) {
    dm.AppendRecord(Record(dm, id, static_cast<int32_t>(id)).data(), 0);
    acknowledged[id] = static_cast<int32_t>(id);
  }
  // Record number 4 holds ID 5.
  dm.UpdateRecord(Record(dm, 5, -5).data(), 0, 4);
  acknowledged[5] = -5;
  // Record number 9 holds ID 10, hence the erase below.
  dm.vlDeleteRecord(0, 9);
  acknowledged.erase(10);
  // The flush is the acknowledgement point: everything in acknowledged must now be in the files.
  dm.FlushBuffers();
  // The process dies here: only what reached the files survives.
  for (const char* f : {"t.dat", "t.idx"}) {
    std::filesystem::copy_file(live.File(f), copy.File(f));
  }
  // Disconnects only after copying, so nothing written at close reaches the copy.
  dm.DisconnectDataset(&c);

  TvlStoreLocation copied(copy.Path(), kStoreDisk);
  TVelDataManager after("t", &copied);
  TestClient c2;
  ASSERT_EQ(after.ConnectDataset(&c2), kOpenOk);
  EXPECT_EQ(Contents(after), acknowledged);
  after.DisconnectDataset(&c2);
  TPFSManager::Instance().Clear();
}

// A run of updates flushed one by one rewrites the header once (its change
// count then differs from the index file's); copies taken after any of them
// open with every update and indexes in key order, rebuilt rather than
// trusted.
TEST(CrashTest, UpdatesFlushedOneByOneKeepTheIndexFileMarkedStale) {
  test::TempDir live;
  TvlStoreLocation location(live.Path(), kStoreDisk);
  std::map<uint32_t, int32_t> acknowledged;
  {
    TVelDataManager dm("t", &location);
    dm.CreateTable(kFields, kIndexes, 1000, false);
    TestClient c;
    ASSERT_EQ(dm.ConnectDataset(&c), kOpenOk);
    for (uint32_t id = 1; id <= 40; ++id) {
      dm.AppendRecord(Record(dm, id, static_cast<int32_t>(id)).data(), 0);
      acknowledged[id] = static_cast<int32_t>(id);
    }
    dm.DisconnectDataset(&c);  // closed: index file and header agree
  }
  // The change count's offset in the .dat header for the current table version; disk_count reads
  // it as a little-endian int32.
  const TvlTableLayout layout = TvlTableLayout::ForVersion(kCurrentTableVersion);
  auto disk_count = [&](const std::string& dat) {
    const std::vector<uint8_t> bytes = test::ReadBytes(dat);
    return LoadLe<int32_t>(&bytes[layout.ChangeCountOffset]);
  };
  TVelDataManager dm("t", &location);
  TestClient c;
  ASSERT_EQ(dm.ConnectDataset(&c), kOpenOk);
  std::vector<int32_t> counts;
  for (int step = 0; step < 4; ++step) {
    SCOPED_TRACE(step);
    // Keys that move the records around in the index order.
    const int32_t rec_no = step * 9 + 3;
    const uint32_t id = TVelDataManager::RecordId(dm.GetRecord(rec_no), dm.Geometry());
    // K is 1001, 1006, 1011 and 1016; for the first, S becomes "s0" (7007%13 is 0) in place of
    // "s2" for ID 4's original K of 4.
    const int32_t k = 1000 + step * 5 + 1;
    dm.UpdateRecord(Record(dm, id, k).data(), 0, rec_no);
    acknowledged[id] = k;
    dm.FlushBuffers();
    // A fresh copy directory per step, so copy_file never meets an existing target.
    test::TempDir copy;
    for (const char* f : {"t.dat", "t.idx"}) {
      std::filesystem::copy_file(live.File(f), copy.File(f));
    }
    counts.push_back(disk_count(copy.File("t.dat")));
    TvlStoreLocation copied(copy.Path(), kStoreDisk);
    TVelDataManager after("t", &copied);
    TestClient c2;
    ASSERT_EQ(after.ConnectDataset(&c2), kOpenOk);
    EXPECT_EQ(Contents(after), acknowledged);
    after.DisconnectDataset(&c2);
  }
  // Written at the first update only.
  EXPECT_EQ(counts, std::vector<int32_t>(4, counts[0]));
  // The in-memory count has moved on past the count stored at the first update.
  EXPECT_LT(counts[0], dm.ChangeCount());
  dm.DisconnectDataset(&c);
  // Closing writes the count with the index file.
  EXPECT_EQ(disk_count(live.File("t.dat")), dm.ChangeCount());
  TPFSManager::Instance().Clear();
}

// Runs batches of changes, each acknowledged by a flush, through files that
// stop taking writes at the n-th one. Returns the number of writes made.
int64_t RunWorkload(TvlTableFileProvider* files, std::map<uint32_t, int32_t>& acknowledged,
                    std::map<uint32_t, int32_t>& in_flight) {
  // files is either a FaultyFiles wrapper or a plain location; the table must already exist.
  TVelDataManager dm("t", files);
  TestClient c;
  // On a failed open the maps are left as they were.
  if (dm.ConnectDataset(&c) != kOpenOk) return 0;
  uint32_t next_id = 1;
  for (int batch = 0; batch < 6; ++batch) {
    // Each batch starts from the last acknowledged state; a fault mid-batch leaves in_flight
    // holding the changes that may or may not have landed.
    in_flight = acknowledged;
    // Seven appends per batch over six batches: IDs 1 to 42.
    for (int i = 0; i < 7; ++i, ++next_id) {
      dm.AppendRecord(Record(dm, next_id, static_cast<int32_t>(next_id)).data(), 0);
      in_flight[next_id] = static_cast<int32_t>(next_id);
    }
    // Updates record numbers 0, 2 and 4, adding 1000 to K; in the first batch ID 1 goes from K=1
    // to 1001.
    for (int32_t r = 0; r < 3 && r < dm.RecordCount(); ++r) {
      const uint8_t* rec = dm.GetRecord(r * 2);
      uint32_t id = TVelDataManager::RecordId(rec, dm.Geometry());
      int32_t k = LoadLe<int32_t>(rec) + 1000;
      dm.UpdateRecord(Record(dm, id, k).data(), 0, r * 2);
      in_flight[id] = k;
    }
    dm.FlushBuffers();
    // Reached only if FlushBuffers returned; a throw leaves acknowledged at the previous batch.
    acknowledged = in_flight;
  }
  dm.DisconnectDataset(&c);
  return 0;
}

TEST(CrashTest, AFaultAtAnyWriteLeavesATableThatOpensWithEveryAcknowledgedRecord) {
  // A first pass with no fault counts how many writes the workload makes.
  int64_t total = 0;
  {
    test::TempDir dir;
    TvlStoreLocation location(dir.Path(), kStoreDisk);
    TVelDataManager maker("t", &location);
    maker.CreateTable(kFields, kIndexes, 1000, false);
    test::FaultyFiles counting(&location);
    std::map<uint32_t, int32_t> ack, flight;
    RunWorkload(&counting, ack, flight);
    total = counting.Writes();
    TPFSManager::Instance().Clear();
  }
  // A workload of more than ten writes gives the sweep below a range worth covering.
  ASSERT_GT(total, 10);
  // n runs one past the total: at n=total+1 no write fails, which the Failed() check below
  // expects.
  for (int64_t n = 1; n <= total + 1; ++n) {
    SCOPED_TRACE("fault at write " + std::to_string(n));
    test::TempDir dir;
    TvlStoreLocation location(dir.Path(), kStoreDisk);
    {
      TVelDataManager maker("t", &location);
      maker.CreateTable(kFields, kIndexes, 1000, false);
    }
    test::FaultyFiles faulty(&location);
    faulty.FailFromWrite(n);
    std::map<uint32_t, int32_t> acknowledged, in_flight;
    try {
      RunWorkload(&faulty, acknowledged, in_flight);
    } catch (const Exception&) {
      // The "process" died at the fault.
    }
    EXPECT_EQ(faulty.Failed(), n <= total);
    TVelDataManager after("t", &location);
    TestClient c;
    ASSERT_EQ(after.ConnectDataset(&c), kOpenOk);
    std::map<uint32_t, int32_t> found = Contents(after);
    // Each acknowledged record must exist with its acknowledged K, or with the in-flight K if one
    // was pending.
    for (const auto& [id, k] : acknowledged) {
      ASSERT_TRUE(found.count(id)) << "acknowledged record " << id << " lost";
      EXPECT_TRUE(found[id] == k || (in_flight.count(id) && found[id] == in_flight[id]))
          << "record " << id;
    }
    // Every record found must come from one of the two maps.
    for (const auto& [id, k] : found) {
      EXPECT_TRUE(in_flight.count(id) || acknowledged.count(id)) << "record " << id << " invented";
    }
    after.DisconnectDataset(&c);
    TPFSManager::Instance().Clear();
  }
}

// The same workload on a table inside a container, the container's own writes
// failing from the n-th on.
TEST(CrashTest, TablesInAContainerSurviveAFaultAtAnyWrite) {
  int64_t total = 0;
  // n=0 is the counting pass, where the hook never fails; the loop ends once n exceeds that count.
  for (int64_t n = 0;; ++n) {
    SCOPED_TRACE("fault at container write " + std::to_string(n));
    test::TempDir dir;
    const std::string path = dir.File("db.vdb");
    ASSERT_TRUE(
        TPFSManager::Instance().CreateDatabaseFile(path, "", TDatabaseFileMode::dfmNormal, false));
    TvlStoreLocation location(path, kStoreContainer);
    {
      TVelDataManager maker("t", &location);
      maker.CreateTable(kFields, kIndexes, 1000, false);
    }
    int64_t writes = 0;
    bool failed = false;
    // Counts every container write; from the n-th on it returns false, and failed stays set so
    // every later write fails as well.
    vlSetContainerWriteHook([&]() {
      ++writes;
      if (n > 0 && writes >= n) failed = true;
      return !failed;
    });
    std::map<uint32_t, int32_t> acknowledged, in_flight;
    try {
      RunWorkload(&location, acknowledged, in_flight);
    } catch (const Exception&) {
    }
    // Removed before reopening, so the checks below write freely.
    vlSetContainerWriteHook(nullptr);
    TPFSManager::Instance().Clear();  // the process dies: every store goes
    if (n == 0) {
      total = writes;
      ASSERT_GT(total, 10);
      continue;
    }
    {
      // The next writer rolls back what did not finish; then it checks clean.
      TVelDataManager after("t", &location);
      TestClient c;
      ASSERT_EQ(after.ConnectDataset(&c), kOpenOk);
      std::map<uint32_t, int32_t> found = Contents(after);
      for (const auto& [id, k] : acknowledged) {
        ASSERT_TRUE(found.count(id)) << "acknowledged record " << id << " lost";
        EXPECT_TRUE(found[id] == k || (in_flight.count(id) && found[id] == in_flight[id]));
      }
      after.DisconnectDataset(&c);
    }
    TPFSManager::Instance().Clear();
    {
      TVSFSPlainFileSystem probe(path, false, false, true, TDatabaseFileMode::dfmNormal, "");
      TvlContainerReport r = CheckContainer(probe.Container());
      // Each error the container check reports becomes its own test failure.
      for (const std::string& e : r.Errors) ADD_FAILURE() << e;
    }
    if (n > total) break;
  }
}

}  // namespace
}  // namespace vel
