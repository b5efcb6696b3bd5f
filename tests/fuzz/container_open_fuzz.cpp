// Fuzz target: a damaged container must open with an error or give its files
// back (or errors), and its check must finish, never crash, hang or read
// outside a buffer.
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVEL_FUZZ=ON
//   cmake --build build/fuzz --target vel_container_fuzz &&
//   build/fuzz/tests/fuzz/vel_container_fuzz
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/ContainerCheck.h"
#include "engine/files/PageFileManager.h"
#include "engine/files/VSingleFileSystem.h"
#include "tests/fuzz/FuzzMutations.h"

namespace vel {
namespace {

constexpr uint16_t kReadWrite = 2;

std::string ScratchPath() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/vel-container-fuzz-" +
           std::to_string(getpid()) + ".vdb";
  }();
  return path;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
  }
  return bytes;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::terminate();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A compact container (544-byte pages) with a folder and files of several
// sizes, so that maps, directory pages and bitmaps all appear.
std::vector<uint8_t> MakeSeed() {
  const std::string path = ScratchPath();
  std::remove(path.c_str());
  {
    TVSingleFileSystem c(path, TPageFileManager::kModeCreate, "", false, 544, 2, -1);
    for (int k = 0; k < 6; ++k) {
      const int32_t h = c.FileOpen("file" + std::to_string(k), TPageFileManager::kModeCreate, "");
      std::vector<uint8_t> data(static_cast<size_t>(100 + k * 900), static_cast<uint8_t>(k));
      (void)c.FileWrite(h, data.data(), static_cast<int32_t>(data.size()));
      c.FileClose(h);
    }
  }
  return ReadFile(path);
}

}  // namespace
}  // namespace vel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vel;
  static const std::vector<uint8_t> seed = MakeSeed();
  std::vector<std::vector<uint8_t>> files{seed};
  test::ApplyMutations(data, size, files);
  const std::string path = ScratchPath();
  WriteFile(path, files[0]);
  try {
    TVSingleFileSystem c(path, kReadWrite, "", false, 544, 2, -1);
    (void)CheckContainer(c);
    for (int k = 0; k < 6; ++k) {
      const int32_t h = c.FileOpen("file" + std::to_string(k), kReadWrite, "");
      if (h < 0) continue;
      std::vector<uint8_t> back(8192);
      (void)c.FileRead(h, back.data(), static_cast<int32_t>(back.size()));
      (void)c.FileWrite(h, back.data(), 10);
      c.FileClose(h);
    }
  } catch (const std::exception&) {
  }
  std::remove(path.c_str());
  return 0;
}
