// Units of work over the rollback journal: faults at any write of the disk
// (a write refused, or torn at a 4 KB boundary of the file), in a directory
// and in a container, leave the last acknowledged state or the next one,
// never a mix; a crashed database is rolled back by its next writer and
// refused to readers until then.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/ContainerCheck.h"
#include "engine/files/ContainerJournal.h"
#include "engine/files/DirectoryJournal.h"
#include "engine/files/DiskFaults.h"
#include "engine/files/DiskPlainFileSystem.h"
#include "engine/files/PFSManager.h"
#include "engine/files/StoreLocation.h"
#include "engine/files/VSFSPlainFileSystem.h"
#include "engine/platform/Exception.h"
#include "engine/tables/VelDataManager.h"
#include "tests/support/TableHelpers.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSupport.h"

namespace vel {
namespace {

using enum TFieldType;
using test::RecordImage;
using test::TestClient;

const TFieldDefs kFields = {{"K", ftInteger, 0, false},
                            {"S", ftString, 12, false},
                            {"Data", ftBlob, 0, false},
                            {"Notes", ftMemo, 0, false}};
const TIndexDefs kIndexes = {{"ByK", "K", "", "", ixUnique},
                             {"ByS", "S", "", "", ixCaseInsensitive}};

struct TRow {
  int32_t K = 0;
  std::vector<uint8_t> Data;
  std::vector<uint8_t> Notes;
  bool operator==(const TRow&) const = default;
};
using TState = std::map<uint32_t, TRow>;

std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = 2463534242u ^ (seed * 2654435761u);
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return v;
}

std::vector<uint8_t> Text(uint32_t seed) {
  std::string s = "memo " + std::to_string(seed) + std::string(seed % 700, 'm');
  return {s.begin(), s.end()};
}

// Every record with its values, read through a fresh opening.
TState Contents(TVelDataManager& dm) {
  TState out;
  const int32_t k_offset = dm.FieldHeaders()[0].Offset;
  for (int32_t r = 0; r < dm.RecordCount(); ++r) {
    const uint8_t* rec = dm.GetRecord(r);
    const uint32_t id = TVelDataManager::RecordId(rec, dm.Geometry());
    TRow row;
    row.K = LoadLe<int32_t>(rec + k_offset);
    row.Data = dm.ReadBLOBValue(0, r);
    row.Notes = dm.ReadBLOBValue(1, r);
    EXPECT_FALSE(out.count(id)) << "record " << id << " twice";
    out[id] = std::move(row);
  }
  return out;
}

// Appends, updates (with new BLOBs and memos) and deletes in batches, each
// acknowledged by a flush. acknowledged: the state after the last flush that
// returned; in_flight: the state the batch under way makes.
void RunWorkload(TvlTableFileProvider* files, TState& acknowledged, TState& in_flight,
                 int batches = 5) {
  TVelDataManager dm("t", files);
  TestClient c;
  if (dm.ConnectDataset(&c) != kOpenOk) throw Exception("cannot open");
  dm.AutoFlush(false);
  uint32_t next_id = 1;
  for (int batch = 0; batch < batches; ++batch) {
    in_flight = acknowledged;
    for (int i = 0; i < 6; ++i, ++next_id) {
      TRow row{static_cast<int32_t>(next_id), Bytes(300 + next_id * 97 % 3000, next_id),
               Text(next_id)};
      dm.AppendRecord(RecordImage(dm)
                          .Id(next_id)
                          .Val<int32_t>(0, row.K)
                          .Str(1, "s" + std::to_string(next_id % 5))
                          .data(),
                      0);
      const int32_t rec = dm.RecordCount() - 1;
      dm.WriteBLOBValue(row.Data.data(), row.Data.size(), 0, rec, false);
      dm.WriteBLOBValue(row.Notes.data(), row.Notes.size(), 1, rec, false);
      in_flight[next_id] = row;
    }
    for (int32_t r = 1; r < dm.RecordCount(); r += 4) {
      const uint32_t id = TVelDataManager::RecordId(dm.GetRecord(r), dm.Geometry());
      TRow& row = in_flight[id];
      row.K += 1000;
      row.Data = Bytes(100 + (id + batch) * 131 % 5000, id * 7 + batch);
      dm.WriteBLOBValue(row.Data.data(), row.Data.size(), 0, r, false);
      dm.UpdateRecord(RecordImage(dm).Id(id).Val<int32_t>(0, row.K).Str(1, "u").data(), 0, r);
    }
    for (int d = 0; d < 2 && dm.RecordCount() > 3; ++d) {
      const int32_t r = (batch * 5 + d * 3) % dm.RecordCount();
      in_flight.erase(TVelDataManager::RecordId(dm.GetRecord(r), dm.Geometry()));
      dm.vlDeleteRecord(0, r);
    }
    dm.FlushBuffers();
    acknowledged = in_flight;
  }
  dm.DisconnectDataset(&c);
}

// A disk that fails from its n-th change on: that write is refused (or, when
// torn, written up to a 4 KB boundary inside it) and every later one fails.
struct TFaultyDisk {
  int64_t fail_at = 0;  // 0: never
  bool torn = false;
  int64_t calls = 0;
  bool failed = false;

  void Install() {
    vlSetDiskWriteHook([this](int64_t pos, int64_t count) -> int64_t {
      ++calls;
      if (failed || (fail_at > 0 && calls >= fail_at)) {
        const bool first = !failed;
        failed = true;
        if (first && torn && count > 0) {
          const int64_t boundary = (pos / 4096 + 1) * 4096;
          if (boundary < pos + count) return boundary - pos;
        }
        return count > 0 ? 0 : -1;
      }
      return count;
    });
  }
  ~TFaultyDisk() { vlSetDiskWriteHook(nullptr); }
};

struct TStoreKind {
  const char* Name;
  bool Container;
};

class JournalFaultTest : public ::testing::TestWithParam<std::tuple<TStoreKind, bool>> {
 protected:
  void TearDown() override {
    vlSetDiskWriteHook(nullptr);
    TPFSManager::Instance().Clear();
  }

  // The place and a provider for it, with the table made.
  std::unique_ptr<TvlStoreLocation> Make(const test::TempDir& dir) {
    const bool container = std::get<0>(GetParam()).Container;
    std::string place = dir.Path();
    if (container) {
      place = dir.File("db.vdb");
      EXPECT_TRUE(TPFSManager::Instance().CreateDatabaseFile(place, "",
                                                             TDatabaseFileMode::dfmNormal, false));
    }
    auto location =
        std::make_unique<TvlStoreLocation>(place, container ? kStoreContainer : kStoreDisk);
    TVelDataManager maker("t", location.get());
    TvlTableSettings s;
    s.BLOBBlockSize = 512;
    maker.SetSettings(s);
    maker.CreateTable(kFields, kIndexes, 100, false);
    return location;
  }
};

TEST_P(JournalFaultTest, AFaultAtAnyWriteLeavesTheAcknowledgedStateOrTheNextOne) {
  const bool container = std::get<0>(GetParam()).Container;
  const bool torn = std::get<1>(GetParam());
  int64_t total = 0;
  {
    test::TempDir dir;
    auto location = Make(dir);
    TFaultyDisk disk;
    disk.Install();
    TState ack, flight;
    RunWorkload(location.get(), ack, flight);
    total = disk.calls;
  }
  TPFSManager::Instance().Clear();
  ASSERT_GT(total, 20);
  // Every write in a short run; a spread of them in a long one.
  const int64_t stride = std::max<int64_t>(1, total / 60);
  int recovered = 0;
  for (int64_t n = 1; n <= total; n += stride) {
    SCOPED_TRACE("fault at disk change " + std::to_string(n) + " of " + std::to_string(total));
    test::TempDir dir;
    auto location = Make(dir);
    TState acknowledged, in_flight;
    {
      TFaultyDisk disk;
      disk.fail_at = n;
      disk.torn = torn;
      disk.Install();
      try {
        RunWorkload(location.get(), acknowledged, in_flight);
      } catch (const Exception&) {
        // The "process" died at the fault.
      }
      TPFSManager::Instance().Clear();  // everything it had open goes
    }
    const std::string journal = container ? TvlContainerJournal::PathFor(dir.File("db.vdb"))
                                          : dir.File(TvlDirectoryJournal::kFileName);
    if (TvlJournalFile::LeftBehind(journal)) {
      ++recovered;
      // A reader may not see the half-done unit.
      if (container) {
        EXPECT_THROW(TVSFSPlainFileSystem(dir.File("db.vdb"), false, false, true,
                                          TDatabaseFileMode::dfmNormal, ""),
                     ENeedsRecovery);
      } else {
        TestClient reader;
        reader.settings.ReadOnly = true;
        TVelDataManager probe("t", location.get());
        EXPECT_THROW(probe.ConnectDataset(&reader), ENeedsRecovery);
        TPFSManager::Instance().Clear();
      }
    }
    TState found;
    {
      TVelDataManager after("t", location.get());
      TestClient c;
      ASSERT_EQ(after.ConnectDataset(&c), kOpenOk);
      found = Contents(after);
      EXPECT_GE(after.FindIndex("ByK"), 0);
      EXPECT_GE(after.FindIndex("ByS"), 0);
      for (size_t i = 0; i < after.IndexCount(); ++i) {
        EXPECT_EQ(after.Index(i).List.Count(), static_cast<size_t>(after.RecordCount()));
      }
      after.DisconnectDataset(&c);
    }
    EXPECT_TRUE(found == acknowledged || found == in_flight)
        << found.size() << " records; acknowledged " << acknowledged.size() << ", in flight "
        << in_flight.size();
    TPFSManager::Instance().Clear();
    EXPECT_FALSE(std::filesystem::exists(journal)) << "a clean close leaves no journal";
    if (container) {
      TVSFSPlainFileSystem probe(dir.File("db.vdb"), false, false, true,
                                 TDatabaseFileMode::dfmNormal, "");
      for (const std::string& e : CheckContainer(probe.Container()).Errors) ADD_FAILURE() << e;
    }
  }
  EXPECT_GT(recovered, 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, JournalFaultTest,
                         ::testing::Combine(::testing::Values(TStoreKind{"Directory", false},
                                                              TStoreKind{"Container", true}),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).Name) +
                                  (std::get<1>(info.param) ? "TornWrite" : "RefusedWrite");
                         });

}  // namespace
}  // namespace vel
