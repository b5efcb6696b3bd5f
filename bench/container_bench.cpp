// Fixed workloads over the single-file container, next to plain files in a
// directory through the same store interface:
//   1. write a 256 MB logical file in 64 KB pieces, flush, read it back;
//   2. create, write (1 KB) and close 10 000 small files, then delete them.
//
//   container_bench [MB] [files]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/files/DiskPlainFileSystem.h"
#include "engine/files/FileSettings.h"
#include "engine/files/PFSManager.h"
#include "engine/files/VSFSPlainFileSystem.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Result {
  double write_mbs, read_mbs, files_per_s;
};

// Each phase starts with nothing left to write back and ends with its data on
// the disk (Flush waits for it), so the configurations do not pay for each
// other's writes.
Result Run(vel::TAbstractPlainFileSystem& store, int64_t mb, int files) {
  Result r{};
  ::sync();
  std::vector<uint8_t> chunk(64 * 1024);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 7 + (i >> 10));
  const int64_t chunks = mb * 16;

  auto t = std::chrono::steady_clock::now();
  vel::TAbstractFile* f = store.OpenFile("big.dat", true, false, false);
  for (int64_t i = 0; i < chunks; ++i)
    f->WriteBuffer(chunk.data(), static_cast<int64_t>(chunk.size()));
  f->Flush();
  r.write_mbs = static_cast<double>(mb) / Seconds(t);
  t = std::chrono::steady_clock::now();
  f->SetPosition(0);
  int64_t sum = 0;
  for (int64_t i = 0; i < chunks; ++i) {
    f->ReadBuffer(chunk.data(), static_cast<int64_t>(chunk.size()));
    sum += chunk[7];
  }
  r.read_mbs = static_cast<double>(mb) / Seconds(t);
  store.CloseFile(f);
  store.DeleteFile("big.dat");

  std::vector<uint8_t> small(1024, static_cast<uint8_t>(sum));
  t = std::chrono::steady_clock::now();
  for (int i = 0; i < files; ++i) {
    vel::TAbstractFile* s = store.OpenFile("f" + std::to_string(i) + ".dat", true, false, false);
    s->WriteBuffer(small.data(), static_cast<int64_t>(small.size()));
    store.CloseFile(s);
  }
  for (int i = 0; i < files; ++i) store.DeleteFile("f" + std::to_string(i) + ".dat");
  r.files_per_s = files / Seconds(t);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t mb = argc > 1 ? std::atoll(argv[1]) : 256;
  const int files = argc > 2 ? std::atoi(argv[2]) : 10000;
  vel::FileSettings().SyncOnFlush = true;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / "vellum-container-bench";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "plain");

  Result plain;
  {
    vel::TDiskPlainFileSystem store((dir / "plain").string());
    plain = Run(store, mb, files);
  }
  std::printf("%-22s write %7.1f MB/s  read %7.1f MB/s  small files %7.0f/s\n", "plain directory",
              plain.write_mbs, plain.read_mbs, plain.files_per_s);
  for (const char* password : {"benchmark password", ""}) {
    const std::string path = (dir / (std::string(*password ? "enc" : "plain") + ".vdb")).string();
    if (!vel::TPFSManager::Instance().CreateDatabaseFile(
            path, password, vel::TDatabaseFileMode::dfmNormal, false)) {
      std::fprintf(stderr, "cannot create %s\n", path.c_str());
      return 1;
    }
    vel::TVSFSPlainFileSystem store(path, false, false, false, vel::TDatabaseFileMode::dfmNormal,
                                    password);
    Result r = Run(store, mb, files);
    std::printf(
        "%-22s write %7.1f MB/s  read %7.1f MB/s  small files %7.0f/s"
        "  (x%.2f, x%.2f, x%.2f of plain)\n",
        *password ? "container, encrypted" : "container", r.write_mbs, r.read_mbs, r.files_per_s,
        r.write_mbs / plain.write_mbs, r.read_mbs / plain.read_mbs,
        r.files_per_s / plain.files_per_s);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
