/*
 * Tests CheckTable, which inspects a table's files in a store and returns a report of errors,
 * warnings and a count of BLOB values, in a plain mode and a deep mode. MakeTable builds a sound
 * 20-record table with two indexes and one BLOB per record, and returns the offsets needed to aim
 * the damage. Each DamageCase patches bytes in t.dat, t.idx, t.bdf or t.bif and names text that
 * the two reports must contain. Every case runs in a directory and in a container, each time on a
 * fresh table.
 */
#include "engine/tables/TableCheck.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/files/PFSManager.h"
#include "engine/files/StoreLocation.h"
#include "engine/platform/Bytes.h"
#include "engine/tables/VelDataManager.h"
#include "tests/support/TableHelpers.h"
#include "tests/support/TempDir.h"

namespace vel {
namespace {

using enum TFieldType;
using test::RecordImage;
using test::TestClient;

const TFieldDefs kFields = {
    {"K", ftInteger, 0, false}, {"S", ftString, 8, false}, {"B", ftBlob, 0, false}};
// Saved after the automatic identifier index: ByS is list 1, ByK list 2.
const TIndexDefs kIndexes = {{"ByS", "S", "", "", 0}, {"ByK", "K", "", "", ixUnique}};
constexpr int32_t kRecords = 20;

// Where things are in the files of the table made by MakeTable.
struct Layout {
  // Byte offset of record 0 in t.dat.
  int64_t records_start;
  int32_t record_size;
  // Offset of the identifier inside a record, past the field data.
  int32_t id_offset;
  int64_t lists_start;  // first index list in t.idx
};

Layout MakeTable(TvlStoreLocation& location) {
  TVelDataManager dm("t", &location);
  dm.CreateTable(kFields, kIndexes, 1000, false);
  TestClient c;
  EXPECT_EQ(dm.ConnectDataset(&c), kOpenOk);
  for (int32_t k = 0; k < kRecords; ++k) {
    // Since 7 and 20 share no factor, k * 7 % 20 runs through 0 to 19 once each. S therefore holds
    // distinct keys "s100" to "s119", in an order unlike K; for k = 3, 21 % 20 = 1 gives "s101".
    const std::string s = "s" + std::to_string(100 + k * 7 % kRecords);
    dm.AppendRecord(RecordImage(dm)
                        .Id(static_cast<uint32_t>(k + 1))
                        .Val<int32_t>(0, k)
                        .Str(1, s)
                        .bytes()
                        .data(),
                    0);
    // Each record gets a 700-byte BLOB filled with its own number, which gives the deep check 20
    // values to verify.
    const std::vector<uint8_t> blob(700, static_cast<uint8_t>(k));
    dm.WriteBLOBValue(blob.data(), blob.size(), 0, k, false);
  }
  dm.FlushBuffers();
  Layout l{dm.RecordsStart(), dm.Geometry().RecordSize, dm.Geometry().IdOffset(), 0};
  // Index file: 16-byte header, then 3 one-field definitions (name 256,
  // field count 4, field number 4, two 1-byte bitmaps, 3 flag bytes).
  l.lists_start = 16 + 3 * (256 + 4 + 4 + 1 + 1 + 3);
  dm.DisconnectDataset(&c);
  return l;
}

void Patch(TAbstractPlainFileSystem& store, const std::string& name, int64_t pos,
           const std::vector<uint8_t>& bytes) {
  // Opens the named file in the store, writes the bytes at pos and closes it again, so each patch
  // is in the file before CheckTable reads it.
  TAbstractFile* f = store.OpenFile(name, false, false, false);
  f->WriteAt(pos, bytes.data(), static_cast<int64_t>(bytes.size()));
  store.CloseFile(f);
}

std::vector<uint8_t> Read(TAbstractPlainFileSystem& store, const std::string& name, int64_t pos,
                          int64_t count) {
  std::vector<uint8_t> out(static_cast<size_t>(count));
  TAbstractFile* f = store.OpenFile(name, false, true, false);
  f->ReadAt(pos, out.data(), count);
  store.CloseFile(f);
  return out;
}

// Little-endian, as the table files store their integers.
std::vector<uint8_t> Le32(int32_t v) {
  std::vector<uint8_t> b(4);
  StoreLe<int32_t>(b.data(), v);
  return b;
}

struct DamageCase {
  const char* name;
  std::function<void(TAbstractPlainFileSystem&, const Layout&)> damage;
  const char* shallow;  // expected in an error of the plain check; null: sound
  const char* deep;     // expected with --deep; null: sound
};

// Each entry damages a freshly made table; a null expectation means that check must report the
// table as sound.
const DamageCase kCases[] = {
    {"sound", [](TAbstractPlainFileSystem&, const Layout&) {}, nullptr, nullptr},
    {"record count beyond the file",
     [](TAbstractPlainFileSystem& s, const Layout&) { Patch(s, "t.dat", 264, Le32(kRecords + 3)); },
     "the header counts 23 records, the file holds 20", "the header counts 23"},
    {"two records with one identifier",
     [](TAbstractPlainFileSystem& s, const Layout& l) {
       // Record 5 normally has identifier 6; writing 3 repeats record 2's identifier.
       Patch(s, "t.dat", l.records_start + 5 * l.record_size + l.id_offset, Le32(3));
     },
     "record 5 (id 3): the same identifier as record 2", "the same identifier"},
    {"identifier above the last one given",
     [](TAbstractPlainFileSystem& s, const Layout& l) {
       // 999 exceeds LastID, which is 20 after twenty appends.
       Patch(s, "t.dat", l.records_start + 7 * l.record_size + l.id_offset, Le32(999));
     },
     "record 7 (id 999): identifier above the last one given (20)", "identifier above"},
    {"index entries swapped",
     [](TAbstractPlainFileSystem& s, const Layout& l) {
       // The lists sit one after another, 4 bytes per record each, so list 1 (ByS) starts 80 bytes
       // after list 0.
       const int64_t list = l.lists_start + 1 * 4 * kRecords;
       std::vector<uint8_t> two = Read(s, "t.idx", list, 8);
       // Swaps the first two record numbers, putting two entries out of key order.
       Patch(s, "t.idx", list, {two[4], two[5], two[6], two[7], two[0], two[1], two[2], two[3]});
     },
     "index ByS: ", "are out of order at position 1"},
    {"index entry listed twice",
     [](TAbstractPlainFileSystem& s, const Layout& l) {
       const int64_t list = l.lists_start + 2 * 4 * kRecords;
       // Copies the first entry of ByK over its second, so one record appears twice and another is
       // absent. The plain check reports the duplicate; the deep check reports the absent record.
       Patch(s, "t.idx", list + 4, Read(s, "t.idx", list, 4));
     },
     "is listed twice", "is missing"},
    {"index entry outside the table",
     [](TAbstractPlainFileSystem& s, const Layout& l) {
       // The first entry of the identifier index now names record 77 of a 20-record table.
       Patch(s, "t.idx", l.lists_start, Le32(77));
     },
     "holds record number 77, outside the table", "outside the table"},
    {"equal keys in a unique index",
     [](TAbstractPlainFileSystem& s, const Layout& l) {
       // Records 0 and 1 hold K 0 and 1, next to each other in ByK.
       Patch(s, "t.dat", l.records_start + 1 * l.record_size, Le32(0));
     },
     "unique index ByK: record 0 (id 1) and record 1 (id 2) have the same key", "same key"},
    {"damaged BLOB data",
     [](TAbstractPlainFileSystem& s, const Layout&) { Patch(s, "t.bdf", 3, {0xEE}); }, nullptr,
     "record 0 (id 1), field B: the value does not match its checksum"},
    {"BLOB headers that do not decompress",
     [](TAbstractPlainFileSystem& s, const Layout&) {
       // Zeroes six bytes of t.bif, which both checks must report as headers that cannot be
       // decompressed.
       Patch(s, "t.bif", 6, {0, 0, 0, 0, 0, 0});
     },
     "the BLOB headers do not decompress", "do not decompress"},
};

// Searches only Errors, by substring, so a warning never satisfies an expectation.
bool Mentions(const TvlTableCheckReport& r, const char* text) {
  for (const std::string& e : r.Errors) {
    if (e.find(text) != std::string::npos) return true;
  }
  return false;
}

// Builds the failure text from every error and warning of a report.
std::string Listing(const TvlTableCheckReport& r) {
  std::string s;
  for (const std::string& e : r.Errors) s += "\n  error: " + e;
  for (const std::string& w : r.Warnings) s += "\n  warning: " + w;
  return s;
}

// Every damage is found in a table of a directory and of a container, and
// each check names the record or index.
TEST(TableCheckTest, FindsEachDamageInDirectoriesAndContainers) {
  for (const uint8_t mode : {kStoreDisk, kStoreContainer}) {
    for (const DamageCase& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (mode == kStoreDisk ? " (directory)" : " (container)"));
      test::TempDir dir;
      std::string path = dir.Path();
      if (mode == kStoreContainer) {
        path = dir.File("db.vdb");
        ASSERT_TRUE(TPFSManager::Instance().CreateDatabaseFile(
            path, "", TDatabaseFileMode::dfmNormal, false));
      }
      TvlStoreLocation location(path, mode);
      const Layout l = MakeTable(location);
      // Store 0 of the location holds the table's files, in the directory or inside the container.
      TAbstractPlainFileSystem& store = *location.GetStore(0);
      c.damage(store, l);
      // Both checks read the same damaged files; only the deep one is expected to find damage
      // inside BLOB data.
      const TvlTableCheckReport shallow = CheckTable(store, "t", "", false);
      const TvlTableCheckReport deep = CheckTable(store, "t", "", true);
      if (c.shallow == nullptr) {
        EXPECT_TRUE(shallow.Ok()) << Listing(shallow);
      } else {
        EXPECT_TRUE(Mentions(shallow, c.shallow)) << Listing(shallow);
      }
      if (c.deep == nullptr) {
        EXPECT_TRUE(deep.Ok()) << Listing(deep);
        // A sound deep check counts one BLOB value per record.
        EXPECT_EQ(deep.BlobValues, kRecords);
      } else {
        EXPECT_TRUE(Mentions(deep, c.deep)) << Listing(deep);
      }
      // Clears the manager after each case, so the next table starts in an empty registry.
      TPFSManager::Instance().Clear();
    }
  }
}

TEST(TableCheckTest, AStaleIndexFileIsAWarningNotDamage) {
  test::TempDir dir;
  TvlStoreLocation location(dir.Path(), kStoreDisk);
  MakeTable(location);
  TAbstractPlainFileSystem& store = *location.GetStore(0);
  Patch(store, "t.idx", 0, Le32(12345));  // another ChangeCount: rebuilt at opening
  // The deep check must report no error and exactly one warning, which names the rebuild.
  const TvlTableCheckReport r = CheckTable(store, "t", "", true);
  EXPECT_TRUE(r.Ok()) << Listing(r);
  ASSERT_EQ(r.Warnings.size(), 1u);
  EXPECT_NE(r.Warnings[0].find("rebuilt at the next opening"), std::string::npos);
  TPFSManager::Instance().Clear();
}

}  // namespace
}  // namespace vel
