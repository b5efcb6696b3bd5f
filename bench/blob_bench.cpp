// Fixed workload for BLOB values: compression ratio and speed of every mode
// on text-like and random bytes (1 KB, 64 KB, 1 MB), and BLOB write and read
// throughput through the table layer with no compression, zlib and PPMd.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/codec/Compression.h"
#include "engine/files/PFSManager.h"
#include "engine/files/StoreLocation.h"
#include "engine/platform/Bytes.h"
#include "engine/tables/VelDataManager.h"

namespace {

// Elapsed time since the given point, in seconds; the steady clock keeps wall-clock changes out of
// the measurements.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Builds n bytes of words separated by spaces from a fixed seed, so every run and every mode sees
// the same input; the state steps once for each word's length and once for each letter.
std::vector<uint8_t> TextLike(size_t n) {
  std::vector<uint8_t> v;
  uint32_t s = 1;
  while (v.size() < n) {
    s = s * 1103515245u + 12345u;
    // Word length is 2 to 9: the top bits of the state modulo 8, plus 2.
    const int len = 2 + static_cast<int>((s >> 16) % 8);
    for (int i = 0; i < len; ++i) {
      s = s * 1103515245u + 12345u;
      // Letters with a skewed distribution, as in text.
      const uint32_t r = (s >> 16) % 100;
      v.push_back(static_cast<uint8_t>(r < 50 ? "etaoinshr"[r % 9] : 'a' + r % 26));
    }
    // A newline follows the word when the length so far is a multiple of 71; otherwise a space
    // does.
    v.push_back(v.size() % 71 == 0 ? '\n' : ' ');
  }
  // The last word and its separator can run past n, so the vector is cut back to exactly n.
  v.resize(n);
  return v;
}

// A shift-and-xor generator from a fixed nonzero seed keeps the top byte of each step; a zero
// state would stay zero.
std::vector<uint8_t> Random(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 2463534242u;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return v;
}

// Minimal client that ConnectDataset takes: it returns its settings field and ignores
// ForceReadOnly.
class Client : public vel::TvlDataManagerClient {
 public:
  vel::TvlTableSettings settings;
  vel::TvlTableSettings TableSettings() const override { return settings; }
  void ForceReadOnly() override {}
};

}  // namespace

int main() {
  std::printf("compression (ratio = stored / original)\n");
  for (const char* kind : {"text", "random"}) {
    for (size_t size : {size_t{1024}, size_t{65536}, size_t{1 << 20}}) {
      const std::vector<uint8_t> in = kind[0] == 't' ? TextLike(size) : Random(size);
      for (int mode = 0; mode <= 3; ++mode) {
        std::vector<uint8_t> out, back;
        // The repetitions add up to about 4 MB per measurement: 4096 for 1 KB, 64 for 64 KB and 4
        // for 1 MB, never fewer than 1.
        const int reps = static_cast<int>(std::max<size_t>(1, (4u << 20) / size));
        auto t = std::chrono::steady_clock::now();
        for (int r = 0; r < reps; ++r) {
          // A failed compression empties out, which skips the decompression loop and prints the
          // "does not fit" line; each repetition overwrites out, so the ratio comes from the last
          // one.
          if (!vel::vlCompressBuffer(in.data(), in.size(), out, mode)) out.clear();
        }
        const double c = Seconds(t);
        t = std::chrono::steady_clock::now();
        for (int r = 0; r < reps && !out.empty(); ++r) {
          size_t n = in.size();
          if (!vel::vlDecompressBuffer(out.data(), out.size(), back, mode, n)) return 1;
        }
        const double d = Seconds(t);
        // Both speeds count the original bytes, e.g. 64 KB × 64 repetitions = 4 MB.
        const double mb = static_cast<double>(size) * reps / (1 << 20);
        if (out.empty()) {
          std::printf("  %-6s %8zu  mode %d  does not fit the output limit\n", kind, size, mode);
          continue;
        }
        std::printf(
            "  %-6s %8zu  mode %d  ratio %.3f  compress %8.1f MB/s  decompress %8.1f MB/s\n", kind,
            size, mode, static_cast<double>(out.size()) / size, mb / c, mb / d);
      }
    }
  }

  std::printf("BLOB values through a table (64 KB text-like values, 32 MB in all)\n");
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vellum-blob-bench";
  // Removed first, so files left by an earlier run cannot change the .bdf sizes.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  vel::TvlStoreLocation location(dir.string(), vel::kStoreDisk);
  const std::vector<uint8_t> value = TextLike(65536);
  const int values = 512;
  for (int mode : {0, 1, 2}) {
    // One table name per mode keeps each mode's .bdf file apart for the size printed below.
    vel::TVelDataManager dm("blobs" + std::to_string(mode), &location);
    vel::TvlTableSettings s;
    s.BLOBCompression = static_cast<uint8_t>(mode);
    s.BLOBBlockSize = 4096;
    dm.SetSettings(s);
    dm.CreateTable({{"Data", vel::TFieldType::ftBlob, 0, false}}, {}, 1000, false);
    Client client;
    if (dm.ConnectDataset(&client) != vel::kOpenOk) return 1;
    std::vector<uint8_t> rec(static_cast<size_t>(dm.Geometry().RecordSize));
    auto t = std::chrono::steady_clock::now();
    for (int i = 0; i < values; ++i) {
      // Only the ID slot of the zeroed record is set, little-endian and starting at 1; the record
      // is appended before its BLOB is written at index i.
      vel::StoreLe<uint32_t>(&rec[static_cast<size_t>(dm.Geometry().IdOffset())],
                             static_cast<uint32_t>(i + 1));
      dm.AppendRecord(rec.data(), 0);
      dm.WriteBLOBValue(value.data(), value.size(), 0, i, false);
    }
    // The flush is inside the write timing, so the write speed includes writing the buffers back.
    dm.FlushBuffers();
    const double w = Seconds(t);
    t = std::chrono::steady_clock::now();
    size_t total = 0;
    // The read speed counts the bytes actually returned, not the bytes written.
    for (int i = 0; i < values; ++i) total += dm.ReadBLOBValue(0, i).size();
    const double r = Seconds(t);
    const double mb = static_cast<double>(total) / (1 << 20);
    std::printf("  mode %d  write %7.1f MB/s  read %7.1f MB/s  (.bdf %.1f MB)\n", mode, mb / w,
                mb / r,
                static_cast<double>(
                    std::filesystem::file_size(dir / ("blobs" + std::to_string(mode) + ".bdf"))) /
                    (1 << 20));
    dm.DisconnectDataset(&client);
  }
  vel::TPFSManager::Instance().Clear();
  std::filesystem::remove_all(dir);
  return 0;
}
