// Fuzz target: damaged table files (.dat, .idx, .bif, .bdf) must open with an
// error or a table whose records and BLOB values read back or fail with an
// error, never a crash, a hang or an access outside a buffer.
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVEL_FUZZ=ON
//   cmake --build build/fuzz --target vel_table_fuzz && build/fuzz/tests/fuzz/vel_table_fuzz
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "engine/files/PFSManager.h"
#include "engine/files/StoreLocation.h"
#include "engine/platform/Bytes.h"
#include "engine/tables/DataManagerClient.h"
#include "engine/tables/VelDataManager.h"
#include "tests/fuzz/FuzzMutations.h"

namespace vel {
namespace {

// Builds a small table once in an in-memory store and keeps its four file images as the seed. Each
// input mutates copies of those images, writes them back as table "t" in the same store, and opens
// it. If the open succeeds, it reads every record and every BLOB value. Image k always pairs with
// extension k in kExtensions, and ApplyMutations' first byte selects files by that index.
constexpr const char* kExtensions[] = {".dat", ".idx", ".bif", ".bdf"};

// Stub client that hands the data manager its settings and ignores read-only and index-build
// notices; a per-input client keeps default settings.
class TClient : public TvlDataManagerClient {
 public:
  TvlTableSettings TableSettings() const override { return settings; }
  void ForceReadOnly() override {}
  void BuildIndexesProgress(int, bool, bool) override {}
  TvlTableSettings settings;
};

// One static store is shared by the seed and every run, so each run's "t" files replace the
// previous run's.
TvlStoreLocation& Location() {
  static TvlStoreLocation location("FUZZTABLES", kStoreMemory);
  return location;
}

std::vector<uint8_t> ReadImage(const std::string& name) {
  TAbstractFile* f = Location().OpenTableFile(name, 0, true, false, false);
  std::vector<uint8_t> bytes(static_cast<size_t>(f->GetSize()));
  if (!bytes.empty()) f->ReadBufferAt(0, bytes.data(), static_cast<int64_t>(bytes.size()));
  Location().CloseTableFile(f);
  return bytes;
}

void WriteImage(const std::string& name, const std::vector<uint8_t>& bytes) {
  // SetSize after the write keeps a cut image from keeping the longer previous image's tail.
  TAbstractFile* f = Location().OpenTableFile(name, 0, false, false, true);
  if (!bytes.empty()) f->WriteBufferAt(0, bytes.data(), static_cast<int64_t>(bytes.size()));
  f->SetSize(static_cast<int64_t>(bytes.size()));
  Location().CloseTableFile(f);
}

// A small table with every kind of slot, two indexes and BLOB values,
// compressed with zlib; its four file images.
std::vector<std::vector<uint8_t>> MakeSeed() {
  TClient client;
  client.settings.BLOBCompression = 1;
  // Memos grow from 53 bytes (id 1) to 196 bytes (id 12), so with 64 as block size they need
  // differing block counts.
  client.settings.BLOBBlockSize = 64;
  TVelDataManager dm("seed", &Location());
  dm.SetSettings(client.settings);
  dm.CreateTable({{"Name", TFieldType::ftString, 12, false},
                  {"N", TFieldType::ftInteger, 0, false},
                  {"F", TFieldType::ftFloat, 0, false},
                  {"W", TFieldType::ftWideString, 8, false},
                  {"Memo", TFieldType::ftMemo, 0, false},
                  {"Data", TFieldType::ftBlob, 0, false}},
                 {{"ByName", "Name", "", "", ixCaseInsensitive}, {"ByN", "N", "", "N", 0}}, 100,
                 false);
  // Without an opened seed there is nothing to fuzz.
  if (dm.ConnectDataset(&client) != kOpenOk) std::terminate();
  for (uint32_t id = 1; id <= 12; ++id) {
    // The zeroed record gets only the id and the first three fields; W, Memo and Data stay zero.
    std::vector<uint8_t> rec(static_cast<size_t>(dm.Geometry().RecordSize), 0);
    StoreLe<uint32_t>(&rec[static_cast<size_t>(dm.Geometry().IdOffset())], id);
    const auto& f = dm.FieldHeaders();
    rec[static_cast<size_t>(f[0].Offset)] = static_cast<uint8_t>('a' + id % 5);
    // Values 0 to 4 repeat (id 3 gives 21 % 5 = 1), so ByN holds duplicate keys.
    StoreLe<int32_t>(&rec[static_cast<size_t>(f[1].Offset)], static_cast<int32_t>(id * 7 % 5));
    StoreLe<double>(&rec[static_cast<size_t>(f[2].Offset)], id / 3.0);
    dm.AppendRecord(rec.data(), 0);
    std::string memo(40 + id * 13, static_cast<char>('k' + id % 7));
    dm.WriteBLOBValue(reinterpret_cast<const uint8_t*>(memo.data()), memo.size(), 0,
                      static_cast<int32_t>(id - 1), false);
  }
  dm.DisconnectDataset(&client);
  std::vector<std::vector<uint8_t>> files;
  for (const char* ext : kExtensions) files.push_back(ReadImage(std::string("seed") + ext));
  return files;
}

}  // namespace
}  // namespace vel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vel;
  static const std::vector<std::vector<uint8_t>> seed = MakeSeed();
  // A copy, so the static seed stays unmutated for later inputs.
  std::vector<std::vector<uint8_t>> files = seed;
  test::ApplyMutations(data, size, files);
  for (size_t k = 0; k < files.size(); ++k) WriteImage(std::string("t") + kExtensions[k], files[k]);
  TClient client;
  try {
    TVelDataManager dm("t", &Location());
    // Reads and DisconnectDataset happen only after a successful open.
    if (dm.ConnectDataset(&client) == kOpenOk) {
      try {
        for (int32_t r = 0; r < dm.RecordCount(); ++r) {
          (void)dm.GetRecord(r);
          for (int b = 0; b < dm.BlobFieldCount(); ++b) {
            // A failing BLOB is caught here so the other fields and records are still read.
            try {
              (void)dm.ReadBLOBValue(b, r);
            } catch (const std::exception&) {
            }
          }
        }
      } catch (const std::exception&) {
      }
      dm.DisconnectDataset(&client);
    }
  } catch (const std::exception&) {
  }
  return 0;
}
