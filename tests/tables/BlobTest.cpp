/*
 * Tests BLOB storage in TVelDataManager. Values are written and read back in every compression
 * mode, plain and encrypted, across reopening, record deletion and emptying the table. Other tests
 * cover block allocation and run reuse, header stripping for graphic fields, and detection of
 * damaged .bdf and .bif files. Further tests check stored size under compression, survival of
 * flushed values when writes stop at each possible point, and the header layout of the
 * decompressed .bif image. The fixture gives each test a fresh temporary directory and clears the
 * PFS manager afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/codec/Compression.h"
#include "engine/files/PFSManager.h"
#include "engine/files/StoreLocation.h"
#include "engine/platform/Bytes.h"
#include "engine/platform/Exception.h"
#include "engine/tables/VelDataManager.h"
#include "tests/support/FaultyFiles.h"
#include "tests/support/TableHelpers.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSupport.h"

namespace vel {
namespace {

using enum TFieldType;
using test::MessageOf;
using test::ReadBytes;
using test::RecordImage;
using test::TestClient;
using test::WriteBytes;

// BLOB calls below number the three BLOB fields 0 to 2, while RecordImage::Str(0, ...) addresses
// Name through the full field list.
const TFieldDefs kFields = {{"Name", ftString, 10, false},
                            {"Data", ftBlob, 0, false},
                            {"Notes", ftMemo, 0, false},
                            {"Pic", ftGraphic, 0, false}};

// Deterministic xorshift bytes: every third byte is a lowercase letter from 'a' to 'p' (x >> 28 is
// 0..15), the rest are full bytes, and each seed gives different content.
std::vector<uint8_t> Value(size_t n, int seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = 2463534242u + static_cast<uint32_t>(seed);
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v[i] = static_cast<uint8_t>(i % 3 == 0 ? 'a' + (x >> 28) : x >> 24);
  }
  return v;
}

class BlobTest : public ::testing::Test {
 protected:
  // The PFS manager is a process-wide instance, so it is cleared to keep one test's state out of
  // the next.
  void TearDown() override { TPFSManager::Instance().Clear(); }

  std::unique_ptr<TVelDataManager> Make(uint8_t compression, bool encrypted,
                                        const std::string& name = "b") {
    auto dm = std::make_unique<TVelDataManager>(name, &location_);
    TvlTableSettings s;
    s.BLOBCompression = compression;
    // With 512-byte blocks, the sizes used below fall just under, on and just over a block
    // boundary.
    s.BLOBBlockSize = 512;
    s.Encrypted = encrypted;
    s.Password = encrypted ? "pw" : "";
    dm->SetSettings(s);
    dm->CreateTable(kFields, {}, 1000, false);
    client_.settings.Password = s.Password;
    // The manager is returned connected; callers disconnect it themselves.
    EXPECT_EQ(dm->ConnectDataset(&client_), kOpenOk);
    return dm;
  }

  void Append(TVelDataManager& dm, uint32_t id) {
    // Each record's Name is "r" followed by its id.
    dm.AppendRecord(RecordImage(dm).Id(id).Str(0, "r" + std::to_string(id)).data(), 0);
  }

  test::TempDir dir_;
  TvlStoreLocation location_{dir_.Path(), kStoreDisk};
  TestClient client_;
};

TEST_F(BlobTest, ValuesRoundTripInEveryModeAndThroughReopen) {
  // The sizes cover one byte, one block give or take a byte, many blocks, and over 3 MiB.
  const size_t sizes[] = {1, 511, 512, 513, 40000, 3 * 1024 * 1024 + 7};
  for (uint8_t mode : {0, 1, 2, 3}) {
    for (bool encrypted : {false, true}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + (encrypted ? " encrypted" : ""));
      const std::string name = "t" + std::to_string(mode) + (encrypted ? "e" : "p");
      auto dm = Make(mode, encrypted, name);
      std::map<std::pair<int, int>, std::vector<uint8_t>> model;
      for (uint32_t r = 0; r < 4; ++r) Append(*dm, r + 1);
      int seed = 0;
      for (size_t size : sizes) {
        // PPMd on near-random bytes is slow under the sanitizers: its large
        // values are covered by the codec's own tests.
        if (mode >= 2 && size > 100000) size = 100000;
        // The seed walks through the pairs (0,0), (1,1), (2,2), (3,0), (0,1), (1,2), so all six
        // sizes land in distinct slots.
        const int rec = seed % 4, field = seed % 3;
        model[{rec, field}] = Value(size, ++seed);
        dm->WriteBLOBValue(model[{rec, field}].data(), size, field, rec, false);
        // Read back at once: the pending data is flushed first.
        const std::vector<uint8_t>& expected = model[{rec, field}];
        EXPECT_EQ(dm->ReadBLOBValue(field, rec), expected);
      }
      // Disconnecting and reconnecting makes the reads below come from the files, not from memory.
      dm->DisconnectDataset(&client_);
      ASSERT_EQ(dm->ConnectDataset(&client_), kOpenOk);
      for (const auto& [key, value] : model) {
        EXPECT_EQ(dm->ReadBLOBValue(key.second, key.first), value) << key.first;
      }
      // Deleting record 0 moves the last record and its values into place.
      auto last_values = std::map<int, std::vector<uint8_t>>{};
      // Record 3 is the last of the four records.
      for (int f = 0; f < 3; ++f) last_values[f] = dm->ReadBLOBValue(f, 3);
      dm->vlDeleteRecord(0, 0);
      for (int f = 0; f < 3; ++f) EXPECT_EQ(dm->ReadBLOBValue(f, 0), last_values[f]);
      // An empty value deletes.
      dm->WriteBLOBValue(nullptr, 0, 1, 1, false);
      EXPECT_TRUE(dm->ReadBLOBValue(1, 1).empty());
      dm->DisconnectDataset(&client_);
      dm->EmptyTable();
      // After EmptyTable, the .bdf file named after the table holds no bytes.
      EXPECT_EQ(std::filesystem::file_size(dir_.File(name + ".bdf")), 0u);
      ASSERT_EQ(dm->ConnectDataset(&client_), kOpenOk);
      EXPECT_EQ(dm->RecordCount(), 0);
      dm->DisconnectDataset(&client_);
    }
  }
}

TEST_F(BlobTest, BlockAllocation) {
  auto dm = Make(0, false);
  Append(*dm, 1);
  Append(*dm, 2);
  const auto v1000 = Value(1000, 1);
  dm->WriteBLOBValue(v1000.data(), 1000, 0, 0, false);
  // Mode 0 stores the value unchanged, so 1000 bytes fill exactly two 512-byte blocks in one run
  // starting at block 0.
  const TvlBLOBHeader& h = dm->BLOBHeader(0, 0);
  ASSERT_EQ(h.Runs.size(), 1u);
  EXPECT_EQ(h.Runs[0].FirstBlock, 0);
  EXPECT_EQ(h.Runs[0].BlockCount, 2);
  EXPECT_EQ(h.StoredSize, 1000);
  EXPECT_EQ(h.Size, 1000);
  const auto one = Value(1, 2);
  dm->WriteBLOBValue(one.data(), 1, 1, 0, false);  // block 2
  // Deleting releases block 2.
  dm->DeleteBLOBValue(1, 0);
  // Released blocks are not reused before a saved .bif stops referring to them.
  dm->WriteBLOBValue(one.data(), 1, 2, 0, false);
  // Block 2 is skipped, so the new value takes block 3.
  EXPECT_EQ(dm->BLOBHeader(2, 0).Runs[0].FirstBlock, 3);
  // Once the buffers are flushed, block 2 becomes the single free run.
  dm->FlushBuffers();
  ASSERT_EQ(dm->FreeBLOBRuns().size(), 1u);
  EXPECT_EQ(dm->FreeBLOBRuns()[0].FirstBlock, 2);
  const auto v600 = Value(600, 3);
  // 600 bytes need two blocks: freed block 2, then block 4, the next one never used, which makes
  // two runs.
  dm->WriteBLOBValue(v600.data(), 600, 0, 1, false);
  const TvlBLOBHeader& h2 = dm->BLOBHeader(0, 1);
  ASSERT_EQ(h2.Runs.size(), 2u);
  EXPECT_EQ(h2.Runs[0].FirstBlock, 2);
  EXPECT_EQ(h2.Runs[1].FirstBlock, 4);
  EXPECT_EQ(dm->ReadBLOBValue(0, 1), v600);
  // Reusing block 2 left the first value intact.
  EXPECT_EQ(dm->ReadBLOBValue(0, 0), v1000);
  dm->DisconnectDataset(&client_);
}

TEST_F(BlobTest, GraphicHeaderOnlyForGraphicFields) {
  auto dm = Make(0, false);
  Append(*dm, 1);
  std::vector<uint8_t> bmp = {1, 0, 0, 1, 9, 9, 9, 9, 'B', 'M', 1, 2, 3};
  // With the graphic flag false, the bytes are stored and returned unchanged.
  dm->WriteBLOBValue(bmp.data(), bmp.size(), 0, 0, false);
  EXPECT_EQ(dm->ReadBLOBValue(0, 0), bmp);
  dm->WriteBLOBValue(bmp.data(), bmp.size(), 2, 0, true);
  // With the graphic flag true on field 2, the read returns the value without its first 8 bytes.
  EXPECT_EQ(dm->ReadBLOBValue(2, 0), std::vector<uint8_t>(bmp.begin() + 8, bmp.end()));
  dm->DisconnectDataset(&client_);
}

TEST_F(BlobTest, DamageIsDetected) {
  {
    // Compression mode 1.
    auto dm = Make(1, false);
    Append(*dm, 1);
    const auto v = Value(5000, 4);
    dm->WriteBLOBValue(v.data(), v.size(), 0, 0, false);
    dm->DisconnectDataset(&client_);
  }
  const std::vector<uint8_t> bdf = ReadBytes(dir_.File("b.bdf"));
  std::vector<uint8_t> bad = bdf;
  // A single bit is flipped at byte 100.
  bad[100] ^= 0x01;
  WriteBytes(dir_.File("b.bdf"), bad);
  {
    TVelDataManager dm("b", &location_);
    // The damage does not stop the open; it only shows when the value is read.
    ASSERT_EQ(dm.ConnectDataset(&client_), kOpenOk);
    EXPECT_NE(MessageOf([&] { dm.ReadBLOBValue(0, 0); }), "");
    dm.DisconnectDataset(&client_);
  }
  // The .bdf is restored so that the checks below damage only the .bif.
  WriteBytes(dir_.File("b.bdf"), bdf);
  const std::vector<uint8_t> bif = ReadBytes(dir_.File("b.bif"));
  // The first byte, byte 5, the middle byte and the last byte.
  for (size_t at : {size_t{0}, size_t{5}, bif.size() / 2, bif.size() - 1}) {
    std::vector<uint8_t> broken = bif;
    broken[at] ^= 0x5A;
    WriteBytes(dir_.File("b.bif"), broken);
    TVelDataManager dm("b", &location_);
    // A damaged .bif fails ConnectDataset with kOpenBlobHeaders.
    EXPECT_EQ(dm.ConnectDataset(&client_), kOpenBlobHeaders) << at;
  }
  // Sizes beyond what the stored bytes can hold are refused before anything
  // is allocated for them: the image size of .bif, a value's size.
  {
    std::vector<uint8_t> broken = bif;
    // The leading image size is replaced by the largest int32.
    StoreLe<int32_t>(broken.data(), 0x7fffffff);
    WriteBytes(dir_.File("b.bif"), broken);
    TVelDataManager dm("b", &location_);
    EXPECT_EQ(dm.ConnectDataset(&client_), kOpenBlobHeaders);
  }
  {
    std::vector<uint8_t> image;
    // Laid out as read here, .bif is a 4-byte little-endian image size followed by the image
    // compressed with mode 1.
    size_t size = LoadLe<uint32_t>(bif.data());
    ASSERT_TRUE(vlDecompressBuffer(bif.data() + 4, bif.size() - 4, image, 1, size));
    // Headers start at byte 24 of the image.
    StoreLe<int32_t>(&image[24 + 12], 0x7fffffff);  // header of record 0, field 0: Size
    std::vector<uint8_t> packed;
    ASSERT_TRUE(vlCompressBuffer(image.data(), image.size(), packed, 1));
    std::vector<uint8_t> broken(4);
    // The .bif is rebuilt in the same layout, so it still decompresses and only the header's Size
    // is wrong.
    StoreLe<int32_t>(broken.data(), static_cast<int32_t>(image.size()));
    broken.insert(broken.end(), packed.begin(), packed.end());
    WriteBytes(dir_.File("b.bif"), broken);
    TVelDataManager dm("b", &location_);
    EXPECT_EQ(dm.ConnectDataset(&client_), kOpenBlobHeaders);
  }
  // Runs that point past the end of .bdf are refused, not followed.
  WriteBytes(dir_.File("b.bif"), bif);
  // The .bdf is cut down to a single 512-byte block.
  std::filesystem::resize_file(dir_.File("b.bdf"), 512);
  TVelDataManager dm("b", &location_);
  EXPECT_EQ(dm.ConnectDataset(&client_), kOpenBlobHeaders);
}

TEST_F(BlobTest, CrcErrorOnAPlainFlippedByte) {
  {
    // With no compression, the flipped byte reaches the value's checksum check unchanged.
    auto dm = Make(0, false);
    Append(*dm, 1);
    const auto v = Value(2000, 5);
    dm->WriteBLOBValue(v.data(), v.size(), 0, 0, false);
    dm->DisconnectDataset(&client_);
  }
  std::vector<uint8_t> bdf = ReadBytes(dir_.File("b.bdf"));
  bdf[700] ^= 0x10;
  WriteBytes(dir_.File("b.bdf"), bdf);
  TVelDataManager dm("b", &location_);
  ASSERT_EQ(dm.ConnectDataset(&client_), kOpenOk);
  EXPECT_EQ(MessageOf([&] { dm.ReadBLOBValue(0, 0); }),
            "Error in TVelDataManager.vlReadBLOBValue - crc error");
  dm.DisconnectDataset(&client_);
}

TEST_F(BlobTest, CompressionShrinksStoredValues) {
  for (uint8_t mode : {1, 2, 3}) {
    auto dm = Make(mode, false, "c" + std::to_string(mode));
    Append(*dm, 1);
    std::string text;
    while (text.size() < 100000) text += "the quick brown fox jumps over the lazy dog ";
    dm->WriteBLOBValue(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 1, 0, false);
    // Every mode must store it in under 10000 bytes.
    EXPECT_LT(dm->BLOBHeader(1, 0).StoredSize, 10000) << int(mode);
    // Size keeps the uncompressed length.
    EXPECT_EQ(dm->BLOBHeader(1, 0).Size, static_cast<int32_t>(text.size()));
    EXPECT_EQ(dm->ReadBLOBValue(1, 0), std::vector<uint8_t>(text.begin(), text.end()));
    dm->DisconnectDataset(&client_);
  }
}

// Writes and flushes BLOB values through files that stop at the n-th write.
TEST_F(BlobTest, AFaultAtAnyWriteKeepsEveryFlushedValue) {
  // Set by the n = 0 run, where FailFromWrite(0) never fails, to the number of writes a full run
  // makes.
  int64_t total = 0;
  for (int64_t n = 0;; ++n) {
    SCOPED_TRACE("fault at write " + std::to_string(n));
    test::TempDir dir;
    TvlStoreLocation location(dir.Path(), kStoreDisk);
    {
      // The table is created straight through the location without faults; the scope closes it
      // before the faulty run opens it.
      TVelDataManager maker("f", &location);
      TvlTableSettings s;
      s.BLOBCompression = 1;
      s.BLOBBlockSize = 256;
      maker.SetSettings(s);
      maker.CreateTable(kFields, {}, 1000, false);
    }
    test::FaultyFiles faulty(&location);
    faulty.FailFromWrite(n);
    // flushed holds the values in place after the last FlushBuffers that returned; in_flight is
    // those values plus the writes of the current batch.
    std::map<std::pair<int, int>, std::vector<uint8_t>> flushed, in_flight;
    try {
      TVelDataManager dm("f", &faulty);
      TestClient c;
      if (dm.ConnectDataset(&c) != kOpenOk) throw Exception("open");
      for (int batch = 0; batch < 4; ++batch) {
        in_flight = flushed;
        dm.AppendRecord(RecordImage(dm).Id(static_cast<uint32_t>(batch + 1)).data(), 0);
        for (int k = 0; k < 3; ++k) {
          // Records are chosen from those appended so far: for example batch 2, k 2 gives record
          // 1, which overwrites earlier values.
          const int rec = (batch + k) % (batch + 1), field = k;
          auto v = Value(static_cast<size_t>(300 + 700 * k + batch), batch * 10 + k);
          dm.WriteBLOBValue(v.data(), v.size(), field, rec, false);
          in_flight[{rec, field}] = v;
        }
        dm.FlushBuffers();
        // A batch counts as flushed only once FlushBuffers returns.
        flushed = in_flight;
      }
      dm.DisconnectDataset(&c);
    } catch (const Exception&) {
    }
    if (n == 0) {
      total = faulty.Writes();
      ASSERT_GT(total, 10);
      TPFSManager::Instance().Clear();
      continue;
    }
    // The table is reopened on the real location, without the wrapper, and must open cleanly.
    TVelDataManager after("f", &location);
    TestClient c;
    ASSERT_EQ(after.ConnectDataset(&c), kOpenOk);
    for (const auto& [key, value] : flushed) {
      ASSERT_LT(key.first, after.RecordCount());
      std::vector<uint8_t> got = after.ReadBLOBValue(key.second, key.first);
      // A slot may also hold its value from the interrupted batch, if that write reached the files
      // before the fault.
      const bool is_new = in_flight.count(key) && got == in_flight[key];
      EXPECT_TRUE(got == value || is_new) << key.first << "/" << key.second;
    }
    after.DisconnectDataset(&c);
    TPFSManager::Instance().Clear();
    // The runs cover n from 1 to total + 1, and the last of them completes without a fault.
    if (n > total) break;
  }
}

// Every BLOB header carries the running offset of the run lists, empty
// values too: the offset where their (empty) list would start.
TEST_F(BlobTest, EmptyHeadersCarryTheRunningOffset) {
  {
    auto dm = Make(0, false);
    Append(*dm, 1);
    const auto v = Value(700, 1);  // two blocks of 512: one run
    dm->WriteBLOBValue(v.data(), v.size(), 1, 0, false);
    dm->DisconnectDataset(&client_);
  }
  const std::vector<uint8_t> bif = ReadBytes(dir_.File("b.bif"));
  std::vector<uint8_t> image;
  size_t size = LoadLe<uint32_t>(bif.data());
  ASSERT_TRUE(vlDecompressBuffer(bif.data() + 4, bif.size() - 4, image, 1, size));
  // 24 bytes before the headers, three 32-byte headers, and 8 bytes for the one run.
  ASSERT_GE(image.size(), 24u + 3 * 32 + 8);
  // Worked out: empty field 0 points at 120 = 24 + 3 * 32, field 1's run starts there, and empty
  // field 2 points at 128, so one run takes 8 bytes.
  const uint32_t expected[][2] = {{0, 120}, {1, 120}, {0, 128}};  // RunCount, RunsOffset
  for (size_t k = 0; k < 3; ++k) {
    // RunCount is at the start of each header and RunsOffset 4 bytes after it.
    EXPECT_EQ(LoadLe<int32_t>(&image[24 + 32 * k]), static_cast<int32_t>(expected[k][0])) << k;
    EXPECT_EQ(LoadLe<uint32_t>(&image[24 + 32 * k + 4]), expected[k][1]) << k;
  }
}

}  // namespace
}  // namespace vel
