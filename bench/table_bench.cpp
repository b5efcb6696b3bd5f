// Fixed workload over the table storage: a table with 3 fields and 2 indexes
// (one on an increasing key, one on a random key), filled with N records and
// then read, updated and deleted, in a directory and in memory. Each
// configuration runs in a child process so that its peak memory is its own.
//
//   table_bench [N ...]     (default: 10000 100000 1000000)

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/files/PFSManager.h"
#include "engine/files/StoreLocation.h"
#include "engine/platform/Bytes.h"
#include "engine/tables/VelDataManager.h"

namespace {

using vel::TFieldType;

// Client object passed to ConnectDataset and DisconnectDataset; it hands back a copy of its
// settings field, and its ForceReadOnly does nothing.
class BenchClient : public vel::TvlDataManagerClient {
 public:
  vel::TvlTableSettings settings;
  vel::TvlTableSettings TableSettings() const override { return settings; }
  void ForceReadOnly() override {}
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Reads VmHWM, the process's peak resident memory in kB, from /proc/self/status, and returns 0 if
// the file cannot be opened. Each Run happens in a forked child, so the figure covers one
// configuration only.
long PeakKb() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atol(line + 6);
  }
  std::fclose(f);
  return kb;
}

// A temporary directory is created and removed even for the memory store, which is given "MEMORY"
// as its location instead.
void Run(const char* store_name, int32_t n) {
  const bool memory = std::strcmp(store_name, "memory") == 0;
  std::string dir =
      (std::filesystem::temp_directory_path() / ("vellum-bench-" + std::to_string(::getpid())))
          .string();
  std::filesystem::create_directories(dir);
  vel::TvlStoreLocation location(memory ? std::string("MEMORY") : dir,
                                 memory ? vel::kStoreMemory : vel::kStoreDisk);
  vel::TVelDataManager dm("bench", &location);
  dm.CreateTable({{"Seq", TFieldType::ftInteger, 0, false},
                  {"Rnd", TFieldType::ftInteger, 0, false},
                  {"Name", TFieldType::ftString, 20, false}},
                 {{"BySeq", "Seq", "", "", 0}, {"ByRnd", "Rnd", "", "", 0}}, 1000, false);
  BenchClient client;
  if (dm.ConnectDataset(&client) != vel::kOpenOk) std::exit(1);
  const auto& g = dm.Geometry();
  // The BySeq index is passed as the active index to every append, update and delete below.
  const int active = dm.FindIndex("BySeq");
  std::vector<uint8_t> rec(static_cast<size_t>(g.RecordSize));
  std::mt19937 rng(42);
  // Zeroing first leaves unused bytes and the name's tail at zero. snprintf's limit of 21 keeps
  // the name within 20 characters plus its terminator. Each call draws one value from rng, so
  // fills and the random picks below share one sequence.
  auto fill = [&](uint32_t id, int32_t seq) {
    std::memset(rec.data(), 0, rec.size());
    vel::StoreLe<int32_t>(&rec[dm.FieldHeaders()[0].Offset], seq);
    vel::StoreLe<int32_t>(&rec[dm.FieldHeaders()[1].Offset], static_cast<int32_t>(rng()));
    std::snprintf(reinterpret_cast<char*>(&rec[dm.FieldHeaders()[2].Offset]), 21, "name %d", seq);
    vel::StoreLe<uint32_t>(&rec[g.IdOffset()], id);
  };

  auto t = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < n; ++i) {
    fill(static_cast<uint32_t>(i + 1), i);
    dm.AppendRecord(rec.data(), active);
  }
  // The flush falls inside the timed interval, so the append rate includes writing buffers out.
  // The update and delete phases do the same.
  dm.FlushBuffers();
  const double append_s = Seconds(t);

  t = std::chrono::steady_clock::now();
  int64_t sum = 0;
  // Reads the little-endian int32 at the start of each record. sum feeds the printf below, so the
  // reads have a visible use.
  for (int32_t i = 0; i < n; ++i) sum += vel::LoadLe<int32_t>(dm.GetRecord(i));
  const double read_s = Seconds(t);

  // For example, n = 10000 gives 1000 updates and 1000 deletes.
  const int32_t changes = n / 10;
  t = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < changes; ++i) {
    int32_t r = static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
    // The update keeps the record's existing id but gives it Seq n + i, beyond every appended
    // value, and a fresh Rnd.
    uint32_t id = vel::TVelDataManager::RecordId(dm.GetRecord(r), g);
    fill(id, n + i);
    dm.UpdateRecord(rec.data(), active, r);
  }
  dm.FlushBuffers();
  const double update_s = Seconds(t);

  t = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < changes; ++i) {
    // The position is taken modulo the current RecordCount, which shrinks after each delete. Only
    // n / 10 records are deleted, so the count never reaches zero.
    dm.vlDeleteRecord(active,
                      static_cast<int32_t>(rng() % static_cast<uint32_t>(dm.RecordCount())));
  }
  dm.FlushBuffers();
  const double delete_s = Seconds(t);
  dm.DisconnectDataset(&client);

  std::printf(
      "%-9s %8d  append %9.0f/s  read %10.0f/s  update %9.0f/s  delete %9.0f/s  "
      "peak %7ld KB%s\n",
      store_name, n, n / append_s, n / read_s, changes / update_s, changes / delete_s, PeakKb(),
      sum == 0 ? " " : "");
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int32_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {10000, 100000, 1000000};
  for (const char* store : {"directory", "memory"}) {
    for (int32_t n : sizes) {
      // Flushing before fork keeps buffered output from being copied into the child and printed
      // twice.
      std::fflush(stdout);
      pid_t pid = ::fork();
      if (pid == 0) {
        Run(store, n);
        std::fflush(stdout);
        // _Exit ends the child without running exit handlers or destructors for the state copied
        // from the parent.
        std::_Exit(0);
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      // Any nonzero or abnormal child exit stops the whole benchmark with status 1. This includes
      // exit(1) after a failed connect.
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s %d failed\n", store, n);
        return 1;
      }
    }
  }
  return 0;
}
