// Cost of the rollback journal: the same table workloads with the journal on
// and off, in a directory and in a container, with and without the sync
// setting. Each configuration runs in a child process.
//
//   vel_journal_bench [APPENDS] [UNITS]   (default: 20000 300)
//
// append: APPENDS records with a flush every 1000; update/delete: UNITS
// units of one changed record each (the change, then a flush). writes/unit
// counts the writes and other changes that reach the disk per unit.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "engine/files/DiskFaults.h"
#include "engine/files/FileSettings.h"
#include "engine/files/PFSManager.h"
#include "engine/files/StoreLocation.h"
#include "engine/platform/Bytes.h"
#include "engine/tables/VelDataManager.h"

namespace {

using vel::TFieldType;

class BenchClient : public vel::TvlDataManagerClient {
 public:
  vel::TvlTableSettings settings;
  vel::TvlTableSettings TableSettings() const override { return settings; }
  void ForceReadOnly() override {}
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Counts calls to the disk write hook; each configuration runs in its own forked child, so every
// child starts from zero and reads the difference across each phase.
int64_t g_writes = 0;

// Runs one configuration: the file settings and the write hook are set before any file is created,
// then appends, single-record updates and deletes are timed.
void Run(bool container, bool journal, bool sync, int32_t appends, int32_t units) {
  vel::FileSettings().Journal = journal;
  vel::FileSettings().SyncOnFlush = sync;
  // Counts each call and returns the count it was given.
  vel::vlSetDiskWriteHook([](int64_t, int64_t count) {
    ++g_writes;
    return count;
  });
  const std::string dir =
      (std::filesystem::current_path() / ("vellum-jbench-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(dir);
  // A container is one .vdb file inside the directory; otherwise the directory itself holds the
  // table.
  const std::string place = container ? dir + "/db.vdb" : dir;
  if (container && !vel::TPFSManager::Instance().CreateDatabaseFile(
                       place, "", vel::TDatabaseFileMode::dfmNormal, false)) {
    std::exit(1);
  }
  vel::TvlStoreLocation location(place, container ? vel::kStoreContainer : vel::kStoreDisk);
  vel::TVelDataManager dm("bench", &location);
  // There are two indexes, so every change maintains both; BySeq is passed as the active index to
  // every change below.
  dm.CreateTable({{"Seq", TFieldType::ftInteger, 0, false},
                  {"Rnd", TFieldType::ftInteger, 0, false},
                  {"Name", TFieldType::ftString, 20, false}},
                 {{"BySeq", "Seq", "", "", 0}, {"ByRnd", "Rnd", "", "", 0}}, 1000, false);
  BenchClient client;
  if (dm.ConnectDataset(&client) != vel::kOpenOk) std::exit(1);
  const auto& g = dm.Geometry();
  const int active = dm.FindIndex("BySeq");
  std::vector<uint8_t> rec(static_cast<size_t>(g.RecordSize));
  std::mt19937 rng(42);
  // Zeroes the record so unused name bytes stay zero, then sets Seq, a random Rnd, the name (at
  // most 20 characters plus the terminator, in 21 bytes) and the ID.
  auto fill = [&](uint32_t id, int32_t seq) {
    std::memset(rec.data(), 0, rec.size());
    vel::StoreLe<int32_t>(&rec[dm.FieldHeaders()[0].Offset], seq);
    vel::StoreLe<int32_t>(&rec[dm.FieldHeaders()[1].Offset], static_cast<int32_t>(rng()));
    std::snprintf(reinterpret_cast<char*>(&rec[dm.FieldHeaders()[2].Offset]), 21, "name %d", seq);
    vel::StoreLe<uint32_t>(&rec[g.IdOffset()], id);
  };

  auto t = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < appends; ++i) {
    fill(static_cast<uint32_t>(i + 1), i);
    dm.AppendRecord(rec.data(), active);
    // Flushes after records 1000, 2000 and so on, and once more after the loop.
    if (i % 1000 == 999) dm.FlushBuffers();
  }
  dm.FlushBuffers();
  const double append_s = Seconds(t);

  int64_t before = g_writes;
  t = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < units; ++i) {
    const int32_t r = static_cast<int32_t>(rng() % static_cast<uint32_t>(dm.RecordCount()));
    // The updated record keeps its existing ID, read through GetRecord, while Seq takes values
    // past all the appended ones.
    fill(vel::TVelDataManager::RecordId(dm.GetRecord(r), g), appends + i);
    dm.UpdateRecord(rec.data(), active, r);
    // A flush after each change makes every unit reach the disk, which is what writes/unit counts.
    dm.FlushBuffers();
  }
  const double update_s = Seconds(t);
  // Hook calls during the phase divided by units; e.g. 900 calls over 300 units give 3.0.
  const double update_writes = static_cast<double>(g_writes - before) / units;

  before = g_writes;
  t = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < units; ++i) {
    // The random index is drawn from the current record count on each pass.
    dm.vlDeleteRecord(active,
                      static_cast<int32_t>(rng() % static_cast<uint32_t>(dm.RecordCount())));
    dm.FlushBuffers();
  }
  const double delete_s = Seconds(t);
  const double delete_writes = static_cast<double>(g_writes - before) / units;
  dm.DisconnectDataset(&client);

  std::printf(
      "%-9s journal %-3s sync %-3s  append %9.0f/s  update %8.0f units/s %5.1f writes/unit  "
      "delete %8.0f units/s %5.1f writes/unit\n",
      container ? "container" : "directory", journal ? "on" : "off", sync ? "on" : "off",
      appends / append_s, units / update_s, update_writes, units / delete_s, delete_writes);
  vel::TPFSManager::Instance().Clear();
  std::filesystem::remove_all(dir);
}

}  // namespace

// Runs eight configurations (location × sync × journal), each in a forked child, so one
// configuration's global settings, hook and counter cannot carry into the next.
int main(int argc, char** argv) {
  const int32_t appends = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int32_t units = argc > 2 ? std::atoi(argv[2]) : 300;
  for (bool container : {false, true}) {
    for (bool sync : {false, true}) {
      for (bool journal : {false, true}) {
        // Flushing before the fork keeps buffered output from being printed twice.
        std::fflush(stdout);
        const pid_t pid = ::fork();
        if (pid == 0) {
          Run(container, journal, sync, appends, units);
          std::fflush(stdout);
          // _Exit skips atexit handlers and stdio flushing, which is why stdout is flushed just
          // before it.
          std::_Exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child that fails or exits with a nonzero status stops the whole run with status 1.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
      }
    }
  }
  return 0;
}
