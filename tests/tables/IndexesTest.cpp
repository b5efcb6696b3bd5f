/*
 * Tests how TVelDataManager orders, adds, deletes and keeps its indexes, and when it believes or
 * rebuilds the index file (.idx) and the saved key prefixes (.ikp). The fixture gives each test a
 * temporary disk store and a TestClient and clears the TPFSManager singleton at teardown.
 * MakeModel builds and closes a table "m" from seeded random records, which ExpectMatchesModel
 * then checks against. The damage tests read a file, change bytes, write it back and reopen the
 * table, then check that the lists agree with the records and whether the files were rewritten or
 * set aside.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/codec/Checksums.h"
#include "engine/files/PFSManager.h"
#include "engine/files/StoreLocation.h"
#include "engine/platform/Bytes.h"
#include "engine/platform/Exception.h"
#include "engine/tables/VelDataManager.h"
#include "engine/values/VlmException.h"
#include "tests/support/TableHelpers.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSupport.h"
#include "tests/tables/TableModel.h"

namespace vel {
namespace {

using test::MessageOf;
using test::ReadBytes;
using test::WriteBytes;
using enum TFieldType;
using test::RecordImage;
using test::TestClient;

class IndexesTest : public ::testing::Test {
 protected:
  // Clearing drops cached stores, so the next test opens its files from disk.
  void TearDown() override { TPFSManager::Instance().Clear(); }

  // The model table with n random records, closed.
  std::vector<std::vector<uint8_t>> MakeModel(int n) {
    TVelDataManager dm("m", &location_);
    dm.CreateTable(test::ModelFields(), test::ModelIndexes(), 1000, false);
    EXPECT_EQ(dm.ConnectDataset(&client_), kOpenOk);
    // A fixed seed, so every run builds the same model.
    std::mt19937 rng(99);
    std::vector<std::vector<uint8_t>> model;
    for (int i = 0; i < n; ++i) {
      // IDs 1..n in append order, so model[i] is record number i.
      model.push_back(test::RandomRecord(dm, rng, static_cast<uint32_t>(i + 1)));
      dm.AppendRecord(model.back().data(), 0);
    }
    // Closing writes the index file and the saved keys that the tests then read or damage.
    dm.DisconnectDataset(&client_);
    return model;
  }

  std::vector<std::string> IndexNames(const TVelDataManager& dm) {
    std::vector<std::string> names;
    for (size_t i = 0; i < dm.IndexCount(); ++i) names.push_back(dm.Index(i).Header.Name);
    return names;
  }

  test::TempDir dir_;
  // Declared after dir_, so dir_ is built first and its path is ready here.
  TvlStoreLocation location_{dir_.Path(), kStoreDisk};
  TestClient client_;
};

TEST_F(IndexesTest, DirectionNullsAndCase) {
  TVelDataManager dm("d", &location_);
  dm.CreateTable({{"A", ftInteger, 0, false}, {"B", ftString, 5, false}, {"C", ftBCD, 0, false}},
                 {{"Up", "A", "", "", 0},
                  {"Down", "A", "", "", ixDescending},
                  {"AUpBDown", "A;B", "", "B", ixDescending},
                  {"NoCase", "B", "", "", ixCaseInsensitive},
                  {"Money", "C", "", "", 0}},
                 1000, false);
  ASSERT_EQ(dm.ConnectDataset(&client_), kOpenOk);
  // a_null leaves A null instead of storing a.
  auto add = [&](uint32_t id, int a, const char* b, double c, bool a_null) {
    RecordImage r(dm);
    r.Id(id).Str(1, b).Val<double>(2, c);
    if (a_null) {
      r.Null(0);
    } else {
      r.Val<int32_t>(0, a);
    }
    dm.AppendRecord(r.data(), 0);
  };
  add(1, 2, "b", 10.5, false);
  add(2, 0, "B", -3, true);
  add(3, 1, "a", 2, false);
  add(4, 2, "c", 1e9, false);
  auto list = [&](const char* name) { return dm.Index(dm.FindIndex(name)).List.ToVector(); };
  // Record 1 has a null A; records 0 and 3 share A=2 and keep ID order.
  EXPECT_EQ(list("Up"), (std::vector<uint32_t>{1, 2, 0, 3}));    // NULL first
  EXPECT_EQ(list("Down"), (std::vector<uint32_t>{0, 3, 2, 1}));  // NULL last; ties by ID
  // A ascending, then B descending: null (1), A=1 (2), then among A=2 "c" (3) comes before "b"
  // (0).
  EXPECT_EQ(list("AUpBDown"), (std::vector<uint32_t>{1, 2, 3, 0}));
  // C values -3, 2, 10.5 and 1e9 give records 1, 2, 0, 3.
  EXPECT_EQ(list("Money"), (std::vector<uint32_t>{1, 2, 0, 3}));  // BCD by value
  const TvlIndexHeader& h = dm.Index(dm.FindIndex("AUpBDown")).Header;
  EXPECT_TRUE(h.Ascending[0]);
  EXPECT_FALSE(h.Ascending[1]);
  EXPECT_EQ(h.DescendingAll, 1);
  // Without case "b" and "B" are equal keys: ID decides.
  EXPECT_EQ(list("NoCase"), (std::vector<uint32_t>{2, 0, 1, 3}));
  // CompareRecords returns 0 for records 0 ("b") and 1 ("B"), so the ID tiebreak is applied in the
  // list, not in this comparison.
  EXPECT_EQ(dm.CompareRecords(dm.FindIndex("NoCase"), dm.GetRecord(0), dm.GetRecord(1)), 0);
  dm.DisconnectDataset(&client_);
}

TEST_F(IndexesTest, AddAndDeleteRules) {
  TVelDataManager dm("r", &location_);
  dm.CreateTable({{"A", ftInteger, 0, false}, {"Pic", ftBytes, 4, false}}, {}, 1000, false);
  ASSERT_EQ(dm.ConnectDataset(&client_), kOpenOk);
  // The table was created with no index definitions.
  dm.InternalAddIndex("ByA", "A", "", "", 0, true);
  // Index names clash regardless of case.
  EXPECT_EQ(MessageOf([&] { dm.InternalAddIndex("bya", "A", "", "", 0, true); }),
            "Error in TVelDataManager.InternalAddIndex - index \"bya\" already exists!");
  EXPECT_EQ(MessageOf([&] { dm.InternalAddIndex("x", "Nope", "", "", 0, true); }),
            "Cannot add index. Field 'Nope' not found - Native error: 01067");
  EXPECT_EQ(MessageOf([&] { dm.InternalAddIndex("", "A", "", "", 0, true); }),
            "Error in TVelDataManager.InternalAddIndex - name is empty.");
  // A list made only of blanks and separators counts as empty.
  EXPECT_EQ(MessageOf([&] { dm.InternalAddIndex("x", " ; ", "", "", 0, true); }),
            "Error in TVelDataManager.InternalAddIndex - empty field name list");
  // A bytes field cannot be a key.
  EXPECT_EQ(MessageOf([&] { dm.InternalAddIndex("x", "Pic", "", "", 0, true); }),
            "Error in TVelDataManager.InternalAddIndex - unsupported field type!");
  // Names match regardless of case; returns 1 here.
  EXPECT_EQ(dm.DeleteIndex("BYA", true), 1);
  EXPECT_EQ(MessageOf([&] { dm.DeleteIndex("ByA", true); }),
            "Error in TVelDataManager.DeleteIndex - index \"ByA\" doesn't exist!");
  // Index 0, the one left after ByA goes, cannot be deleted.
  EXPECT_EQ(MessageOf([&] { dm.DeleteIndex(dm.Index(0).Header.Name, true); }),
            "TVelDataManager.DeleteIndex - last index deleted!");
  EXPECT_EQ(dm.IndexCount(), 1u);
  dm.DisconnectDataset(&client_);
}

TEST_F(IndexesTest, TemporaryIndexesAreNotSaved) {
  TVelDataManager dm("tmp", &location_);
  dm.CreateTable({{"A", ftInteger, 0, false}}, {}, 1000, false);
  ASSERT_EQ(dm.ConnectDataset(&client_), kOpenOk);
  // An index named like "$_IDX_1" is dropped by the disconnect below, while "Kept" survives it.
  dm.InternalAddIndex("$_IDX_1", "A", "", "", 0, true);
  dm.InternalAddIndex("Kept", "A", "", "", 0, true);
  dm.DisconnectDataset(&client_);
  ASSERT_EQ(dm.ConnectDataset(&client_), kOpenOk);
  // After reopening: the ID index, named "@" plus the ID field's name, then Kept.
  EXPECT_EQ(IndexNames(dm), (std::vector<std::string>{"@" + dm.IDFieldName(), "Kept"}));
  dm.DisconnectDataset(&client_);
}

TEST_F(IndexesTest, StaleIndexFileIsRebuilt) {
  auto model = MakeModel(50);
  // Another copy of the table changed it: the stamp no longer matches.
  std::vector<uint8_t> idx = ReadBytes(dir_.File("m.idx"));
  idx[0] ^= 0x55;
  // And the stored lists are garbage.
  std::fill(idx.end() - 100, idx.end(), 0xEE);
  WriteBytes(dir_.File("m.idx"), idx);
  TVelDataManager dm("m", &location_);
  // Cleared so that any progress reported now comes from this open.
  client_.progress.clear();
  ASSERT_EQ(dm.ConnectDataset(&client_), kOpenOk);
  EXPECT_FALSE(client_.progress.empty());
  // All seven definitions are kept; only the lists are made anew.
  EXPECT_EQ(dm.IndexCount(), 7u);
  ASSERT_NO_FATAL_FAILURE(test::ExpectMatchesModel(dm, model));
  dm.DisconnectDataset(&client_);
}

TEST_F(IndexesTest, ChecksummedListsLoadWithoutReadingRecords) {
  auto model = MakeModel(40);
  size_t start = 0, rs = 0;
  std::vector<std::vector<uint32_t>> saved;
  {
    TVelDataManager dm("m", &location_);
    ASSERT_EQ(dm.ConnectDataset(&client_), kOpenOk);
    // RecordsStart and RecordSize locate record n at start + n*rs in m.dat.
    start = static_cast<size_t>(dm.RecordsStart());
    rs = static_cast<size_t>(dm.Geometry().RecordSize);
    for (size_t i = 0; i < dm.IndexCount(); ++i) saved.push_back(dm.Index(i).List.ToVector());
    dm.DisconnectDataset(&client_);
  }
  // Records 3 and 7 swapped behind the index file's back: a current,
  // checksummed index file is believed, so its lists come back as saved.
  std::vector<uint8_t> dat = ReadBytes(dir_.File("m.dat"));
  std::swap_ranges(dat.begin() + static_cast<ptrdiff_t>(start + 3 * rs),
                   dat.begin() + static_cast<ptrdiff_t>(start + 4 * rs),
                   dat.begin() + static_cast<ptrdiff_t>(start + 7 * rs));
  WriteBytes(dir_.File("m.dat"), dat);
  // The model follows the swap, since the records themselves moved.
  std::swap(model[3], model[7]);
  const std::vector<uint8_t> trusted = ReadBytes(dir_.File("m.idx"));
  // The 12-byte tag is a 4-byte mark, then a 4-byte checksum over the file before the lists, then
  // a 4-byte checksum over the lists.
  const size_t tag = 16 + 256 - 12;  // end of the first name slot
  ASSERT_EQ(std::string(trusted.begin() + tag, trusted.begin() + tag + 4), "VLc2");
  {
    TVelDataManager dm("m", &location_);
    ASSERT_EQ(dm.ConnectDataset(&client_), kOpenOk);
    // Lists match the saved ones even though records 3 and 7 changed places.
    for (size_t i = 0; i < dm.IndexCount(); ++i) EXPECT_EQ(dm.Index(i).List.ToVector(), saved[i]);
    dm.DisconnectDataset(&client_);
  }
  // Byte for byte the same: no save took place at close.
  EXPECT_EQ(ReadBytes(dir_.File("m.idx")), trusted);  // nothing to save
  // A file written before the CRC-32C mark ("VLck", CRC-32 over the same
  // bytes) is believed as well, and saved with the current mark at close.
  std::vector<uint8_t> older = trusted;
  // The lists fill the file's end, one 4-byte entry per record per list: saved.size() lists of 40
  // entries each.
  const size_t lists_at = older.size() - 4 * saved.size() * model.size();
  // The tag is zeroed first, so the definitions checksum below is taken with those 12 bytes as
  // zeros.
  std::fill_n(older.begin() + static_cast<ptrdiff_t>(tag), 12, 0);
  StoreLe<uint32_t>(&older[tag + 4], vlCrc32(older.data(), lists_at));
  std::memcpy(&older[tag], "VLck", 4);
  StoreLe<uint32_t>(&older[tag + 8], vlCrc32(&older[lists_at], older.size() - lists_at));
  WriteBytes(dir_.File("m.idx"), older);
  {
    TVelDataManager dm("m", &location_);
    ASSERT_EQ(dm.ConnectDataset(&client_), kOpenOk);
    for (size_t i = 0; i < dm.IndexCount(); ++i) EXPECT_EQ(dm.Index(i).List.ToVector(), saved[i]);
    dm.DisconnectDataset(&client_);
  }
  // Rewritten at close with the current mark, and equal to the file written before.
  EXPECT_EQ(ReadBytes(dir_.File("m.idx")), trusted);
  // Without a matching checksum every list is checked against the records
  // (and rebuilt here); the next save writes the checksum again.
  struct Damage {
    const char* what;
    size_t at;
  };
  // Each case hits one field of the tag, or the last list entry.
  const Damage cases[] = {{"no checksum mark", tag},
                          {"definitions checksum differs", tag + 5},
                          {"lists checksum differs", tag + 10},
                          {"a list entry differs", trusted.size() - 2}};
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    std::vector<uint8_t> bad = trusted;
    bad[d.at] ^= 0x01;
    WriteBytes(dir_.File("m.idx"), bad);
    {
      TVelDataManager dm("m", &location_);
      ASSERT_EQ(dm.ConnectDataset(&client_), kOpenOk);
      // The records were swapped after the lists were saved, so matching the model shows the lists
      // were rebuilt from the records.
      ASSERT_NO_FATAL_FAILURE(test::ExpectMatchesModel(dm, model));
      dm.DisconnectDataset(&client_);
    }
    const std::vector<uint8_t> again = ReadBytes(dir_.File("m.idx"));
    EXPECT_EQ(std::string(again.begin() + tag, again.begin() + tag + 4), "VLc2");
    // The rebuilt lists follow the swapped records, so the file can't equal the one saved before
    // the swap.
    EXPECT_NE(again, trusted);
  }
}

// Every record is found at its place in every list by a key search (the
// searches read the lists' key prefixes).
void ExpectSearchesFindEveryRecord(TVelDataManager& dm,
                                   const std::vector<std::vector<uint8_t>>& model) {
  for (size_t i = 0; i < dm.IndexCount(); ++i) {
    for (size_t r = 0; r < model.size(); ++r) {
      // Position of the record's key in list i; since ties are broken by ID, it should land on
      // that record's own entry.
      const size_t pos = dm.IndexBoundTotal(i, model[r].data());
      ASSERT_LT(pos, dm.Index(i).List.Count());
      ASSERT_EQ(dm.Index(i).List.At(pos), r) << "index " << i << ", record " << r;
    }
  }
}

TEST_F(IndexesTest, SavedKeyPrefixesAreReadOnlyWhileTheyMatch) {
  // 700 records: six blocks of saved keys per list.
  auto model = MakeModel(700);
  const std::string ikp = dir_.File("m.ikp");
  ASSERT_TRUE(std::filesystem::exists(ikp));
  const std::vector<uint8_t> good = ReadBytes(ikp);
  size_t start = 0, rs = 0;
  std::vector<uint32_t> first_list;
  // Opens the table: whether the lists read saved keys, then every search
  // and list against the model.
  auto check = [&](bool saved_keys_read) {
    TVelDataManager dm("m", &location_);
    ASSERT_EQ(dm.ConnectDataset(&client_), kOpenOk);
    start = static_cast<size_t>(dm.RecordsStart());
    rs = static_cast<size_t>(dm.Geometry().RecordSize);
    // The list of index 1, used later to choose records to swap.
    first_list = dm.Index(1).List.ToVector();
    for (size_t i = 0; i < dm.IndexCount(); ++i) {
      // True means the list reads keys from the .ikp file rather than from the records.
      EXPECT_EQ(dm.Index(i).List.HasKeySource(), saved_keys_read) << "index " << i;
    }
    ASSERT_NO_FATAL_FAILURE(ExpectSearchesFindEveryRecord(dm, model));
    ASSERT_NO_FATAL_FAILURE(test::ExpectMatchesModel(dm, model));
    dm.DisconnectDataset(&client_);
  };
  ASSERT_NO_FATAL_FAILURE(check(true));
  EXPECT_EQ(ReadBytes(ikp), good);  // nothing changed, nothing written

  // Damage the keys cannot hide: a block whose checksum fails is not used
  // (the searches compute its keys); a header, size or stamp that does not
  // match leaves the whole file unused.
  struct Damage {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> apply;
    bool read;
  };
  const Damage cases[] = {
      {"a key of the fifth block of the first list",
       [](std::vector<uint8_t>& b) {
         // Header: 32 bytes, seven key widths, its checksum; the first keys
         // of the six blocks and their checksum; blocks of 128 keys and a
         // checksum.
         const size_t width = LoadLe<uint32_t>(&b[32]);
         // With key width w, skips the 32-byte header, seven widths and their checksum (64 bytes),
         // the six first keys and their checksum, then four blocks of 128 keys each with a
         // checksum; for w=8 that is 4238. 700 records fill six blocks: five of 128 and one of 60.
         b[32 + 7 * 4 + 4 + (6 * width + 4) + 4 * (128 * width + 4) + 10] ^= 1;
       },
       true},
      {"the first key of the third block of the first list (searches read every block)",
       [](std::vector<uint8_t>& b) {
         const size_t width = LoadLe<uint32_t>(&b[32]);
         // The second byte of the third block's first key, 64 + 2w + 1 bytes in.
         b[32 + 7 * 4 + 4 + 2 * width + 1] ^= 1;
       },
       true},
      {"the last checksum", [](std::vector<uint8_t>& b) { b.back() ^= 0x80; }, false},
      {"the header", [](std::vector<uint8_t>& b) { b[9] ^= 1; }, false},
      {"cut short", [](std::vector<uint8_t>& b) { b.pop_back(); }, false},
      {"longer", [](std::vector<uint8_t>& b) { b.push_back(0); }, false},
      {"no header", [](std::vector<uint8_t>& b) { b.resize(20); }, false},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    std::vector<uint8_t> bad = good;
    d.apply(bad);
    WriteBytes(ikp, bad);
    // Only the whole-file damage cases expect HasKeySource to be false.
    ASSERT_NO_FATAL_FAILURE(check(d.read));
  }

  // A copy from before a change: its stamp is stale.
  WriteBytes(ikp, good);
  {
    TVelDataManager dm("m", &location_);
    ASSERT_EQ(dm.ConnectDataset(&client_), kOpenOk);
    std::mt19937 rng(5);
    // Record 10 keeps ID 11 but gets new field values, so the close writes a new .ikp.
    model[10] = test::RandomRecord(dm, rng, 11);
    dm.UpdateRecord(model[10].data(), 0, 10);
    dm.DisconnectDataset(&client_);
  }
  const std::vector<uint8_t> after_change = ReadBytes(ikp);
  EXPECT_NE(after_change, good);
  // The file written at that close is read.
  ASSERT_NO_FATAL_FAILURE(check(true));
  WriteBytes(ikp, good);
  // The old copy's stamp no longer matches, so it is not read.
  ASSERT_NO_FATAL_FAILURE(check(false));

  // Records swapped behind the files' back (as a table made again with the
  // same lists would be): the index file is believed, its saved keys are
  // not, since the first key of a list no longer is its record's.
  WriteBytes(ikp, after_change);
  std::vector<uint8_t> dat = ReadBytes(dir_.File("m.dat"));
  // a is the record at the head of list 1, b the one a quarter of the way in.
  const size_t a = first_list.front(), b = first_list[first_list.size() / 4];
  std::swap_ranges(dat.begin() + static_cast<ptrdiff_t>(start + a * rs),
                   dat.begin() + static_cast<ptrdiff_t>(start + (a + 1) * rs),
                   dat.begin() + static_cast<ptrdiff_t>(start + b * rs));
  WriteBytes(dir_.File("m.dat"), dat);
  {
    TVelDataManager dm("m", &location_);
    ASSERT_EQ(dm.ConnectDataset(&client_), kOpenOk);
    EXPECT_FALSE(dm.Index(1).List.HasKeySource());
    dm.DisconnectDataset(&client_);
  }
  // Swapping the same ranges again puts m.dat back as it was.
  std::swap_ranges(dat.begin() + static_cast<ptrdiff_t>(start + a * rs),
                   dat.begin() + static_cast<ptrdiff_t>(start + (a + 1) * rs),
                   dat.begin() + static_cast<ptrdiff_t>(start + b * rs));
  WriteBytes(dir_.File("m.dat"), dat);

  // Changes to lists that read saved keys (chunks take their keys before
  // they change shape), then a save and a reopen.
  {
    TVelDataManager dm("m", &location_);
    ASSERT_EQ(dm.ConnectDataset(&client_), kOpenOk);
    std::mt19937 rng(8);
    // Sixty changes cycle through delete, update and append, 20 of each.
    for (int k = 0; k < 60; ++k) {
      const auto r = static_cast<int32_t>(rng() % model.size());
      if (k % 3 == 0) {
        // The model moves its last record into the hole, as the table is expected to.
        dm.vlDeleteRecord(0, r);
        model[static_cast<size_t>(r)] = model.back();
        model.pop_back();
      } else if (k % 3 == 1) {
        const uint32_t id =
            TVelDataManager::RecordId(model[static_cast<size_t>(r)].data(), dm.Geometry());
        model[static_cast<size_t>(r)] = test::RandomRecord(dm, rng, id);
        dm.UpdateRecord(model[static_cast<size_t>(r)].data(), 0, r);
      } else {
        // New IDs from 1002 to 1058, above every ID from 1 to 700.
        model.push_back(test::RandomRecord(dm, rng, 1000 + static_cast<uint32_t>(k)));
        dm.AppendRecord(model.back().data(), 0);
      }
    }
    ASSERT_NO_FATAL_FAILURE(ExpectSearchesFindEveryRecord(dm, model));
    dm.DisconnectDataset(&client_);
  }
  // After the save the lists read saved keys again.
  ASSERT_NO_FATAL_FAILURE(check(true));

  // The copy goes with its table.
  {
    TVelDataManager dm("m", &location_);
    dm.RenameTable("n");
  }
  // Renaming the table moves m.ikp to n.ikp.
  EXPECT_FALSE(std::filesystem::exists(ikp));
  EXPECT_TRUE(std::filesystem::exists(dir_.File("n.ikp")));
  {
    TVelDataManager dm("n", &location_);
    dm.DeleteTable();
  }
  // Deleting the table removes its .ikp.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("n.ikp")));
}

TEST_F(IndexesTest, ListsOutOfOrderOrCutShortAreRebuilt) {
  auto model = MakeModel(30);
  const std::vector<uint8_t> good = ReadBytes(dir_.File("m.idx"));
  struct Damage {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> apply;
  };
  const Damage cases[] = {
      {"two entries swapped",
       [](std::vector<uint8_t>& b) { std::swap_ranges(b.end() - 8, b.end() - 4, b.end() - 4); }},
      {"an entry out of range", [](std::vector<uint8_t>& b) { b[b.size() - 1] = 0x7F; }},
      {"a duplicated entry",
       [](std::vector<uint8_t>& b) { std::copy(b.end() - 8, b.end() - 4, b.end() - 4); }},
      {"cut short", [](std::vector<uint8_t>& b) { b.resize(b.size() - 9); }},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    std::vector<uint8_t> bad = good;
    d.apply(bad);
    WriteBytes(dir_.File("m.idx"), bad);
    TVelDataManager dm("m", &location_);
    ASSERT_EQ(dm.ConnectDataset(&client_), kOpenOk);
    EXPECT_EQ(dm.IndexCount(), 7u);  // the definitions survive
    ASSERT_NO_FATAL_FAILURE(test::ExpectMatchesModel(dm, model));
    dm.DisconnectDataset(&client_);
    // Damaged lists are rebuilt in place; no copy of the file is set aside.
    EXPECT_FALSE(std::filesystem::exists(dir_.File("m.idx-damaged")));
  }
}

TEST_F(IndexesTest, BrokenDefinitionsAreKeptAsideAndAutomaticIndexesRecreated) {
  auto model = MakeModel(20);
  std::vector<uint8_t> garbled = ReadBytes(dir_.File("m.idx"));
  // FieldCount of the second definition: absurd.
  const size_t second = 16 + 256 + 4 + 4 + 5;
  garbled[second + 256] = 0xFF;
  garbled[second + 259] = 0x7F;
  WriteBytes(dir_.File("m.idx"), garbled);
  {
    TVelDataManager dm("m", &location_);
    ASSERT_EQ(dm.ConnectDataset(&client_), kOpenOk);
    // Only the automatic ID index is recreated; the definitions after the broken one are not read
    // back.
    EXPECT_EQ(IndexNames(dm), std::vector<std::string>{"@" + dm.IDFieldName()});
    ASSERT_NO_FATAL_FAILURE(test::ExpectMatchesModel(dm, model));
    dm.DisconnectDataset(&client_);
  }
  // The unreadable file is kept aside unchanged.
  EXPECT_EQ(ReadBytes(dir_.File("m.idx-damaged")), garbled);

  // Not an index file at all.
  WriteBytes(dir_.File("m.idx"), std::vector<uint8_t>(40, 0xAB));
  TVelDataManager dm("m", &location_);
  ASSERT_EQ(dm.ConnectDataset(&client_), kOpenOk);
  // A file of 40 bytes of 0xAB also leaves only the automatic index.
  EXPECT_EQ(dm.IndexCount(), 1u);
  dm.DisconnectDataset(&client_);
}

TEST_F(IndexesTest, ThrottleLeavesInactiveIndexesStaleUnderBursts) {
  TVelDataManager dm("burst", &location_);
  dm.CreateTable({{"A", ftInteger, 0, false}}, {{"ByA", "A", "", "", 0}}, 1000, false);
  ASSERT_EQ(dm.ConnectDataset(&client_), kOpenOk);
  // Five records with IDs 1 to 5 and A left as RecordImage sets it.
  for (uint32_t i = 1; i <= 5; ++i) dm.AppendRecord(RecordImage(dm).Id(i).data(), 0);
  // 150 updates; the last round gives record numbers 0..4 A values of -145 to -149.
  for (int n = 0; n < 150; ++n) {
    dm.UpdateRecord(RecordImage(dm).Id(static_cast<uint32_t>(n % 5 + 1)).Val<int32_t>(0, -n).data(),
                    0, n % 5);
  }
  // Index 0 is the one kept up to date during the burst.
  EXPECT_TRUE(dm.Index(0).Current);   // the active index is maintained
  EXPECT_FALSE(dm.Index(1).Current);  // the other waits for its next use
  dm.EnsureIndexesCurrent();
  EXPECT_TRUE(dm.Index(1).Current);
  std::vector<uint32_t> by_a = dm.Index(1).List.ToVector();
  // A ascending: -149 (record 4) first, up to -145 (record 0).
  EXPECT_EQ(by_a, (std::vector<uint32_t>{4, 3, 2, 1, 0}));
  dm.DisconnectDataset(&client_);
}

}  // namespace
}  // namespace vel

namespace vel {
namespace {

using enum TFieldType;
using test::RecordImage;
using test::TestClient;

// Each indexable type: a smaller and a larger slot value, by that type's rule.
TEST(CompareRecordsTest, EveryKeyTypeAndTheRecordId) {
  test::TempDir dir;
  TvlStoreLocation location(dir.Path(), kStoreDisk);
  const TFieldDefs fields = {{"Str", ftString, 8, false},     {"Small", ftSmallint, 0, false},
                             {"Int", ftInteger, 0, false},    {"Word", ftWord, 0, false},
                             {"Bool", ftBoolean, 0, false},   {"Flt", ftFloat, 0, false},
                             {"Cur", ftCurrency, 0, false},   {"Bcd", ftBCD, 0, false},
                             {"Date", ftDate, 0, false},      {"Time", ftTime, 0, false},
                             {"Stamp", ftDateTime, 0, false}, {"Wide", ftWideString, 4, false},
                             {"Large", ftLargeint, 0, false}};
  TIndexDefs indexes;
  // One index per field, so index i from 1 on is on field i-1.
  for (const TFieldDef& f : fields) indexes.push_back({"By" + f.Name, f.Name, "", "", 0});
  TVelDataManager dm("types", &location);
  dm.CreateTable(fields, indexes, 1000, false);
  TestClient c;
  ASSERT_EQ(dm.ConnectDataset(&c), kOpenOk);
  RecordImage lo(dm), hi(dm);
  // lo gets the larger ID, used only by the check on index 0 below.
  lo.Id(0x80000000u);
  hi.Id(1).Str(0, "apple\xC3\xA9");  // é sorts after every ASCII character
  lo.Str(0, "apple").Val<int16_t>(1, -5).Val<int32_t>(2, -7).Val<uint16_t>(3, 5);
  hi.Val<int16_t>(1, 3).Val<int32_t>(2, 2).Val<uint16_t>(3, 60000);  // Word is unsigned
  lo.Val<uint16_t>(4, 0).Val<double>(5, -0.5).Val<double>(6, 1.25).Val<double>(7, -100);
  hi.Val<uint16_t>(4, 1).Val<double>(5, 0.25).Val<double>(6, 1.5).Val<double>(7, 7);
  // Time 1000 against 1001 ms; Stamp five days in milliseconds, with hi one millisecond later.
  lo.Val<int32_t>(8, -3).Val<int32_t>(9, 1000).Val<double>(10, 5.0 * 86400000);
  hi.Val<int32_t>(8, 2).Val<int32_t>(9, 1001).Val<double>(10, 5.0 * 86400000 + 1);
  // Two UTF-16LE characters each: "ab" against "a" followed by U+00E9.
  const uint8_t wlo[4] = {'a', 0, 'b', 0}, whi[4] = {'a', 0, 0xE9, 0};
  // Written straight into the record at the field's offset.
  std::memcpy(const_cast<uint8_t*>(lo.data()) + dm.FieldHeaders()[11].Offset, wlo, 4);
  std::memcpy(const_cast<uint8_t*>(hi.data()) + dm.FieldHeaders()[11].Offset, whi, 4);
  lo.Val<int64_t>(12, -(int64_t{1} << 40));
  hi.Val<int64_t>(12, int64_t{1} << 40);
  // Starts at 1 so that index 0, whose lo and hi order is reversed, is checked on its own below.
  for (size_t i = 1; i < dm.IndexCount(); ++i) {
    SCOPED_TRACE(dm.Index(i).Header.Name);
    EXPECT_EQ(dm.CompareRecords(i, lo.data(), hi.data()), -1);
    EXPECT_EQ(dm.CompareRecords(i, hi.data(), lo.data()), 1);
    EXPECT_EQ(dm.CompareRecords(i, lo.data(), lo.data()), 0);
  }
  // Date values below 1 count as 1; datetimes equal to the millisecond.
  RecordImage d1(dm), d2(dm);
  d1.Val<int32_t>(8, -9).Val<double>(10, 1000.4);
  // Stamp values 1000.4 and 999.6 both round to 1000 milliseconds.
  d2.Val<int32_t>(8, 1).Val<double>(10, 999.6);
  EXPECT_EQ(dm.CompareRecords(static_cast<size_t>(dm.FindIndex("ByDate")), d1.data(), d2.data()),
            0);
  EXPECT_EQ(dm.CompareRecords(static_cast<size_t>(dm.FindIndex("ByStamp")), d1.data(), d2.data()),
            0);
  // The record ID compares unsigned: 0x80000000 after 1.
  EXPECT_EQ(dm.CompareRecords(0, lo.data(), hi.data()), 1);
  dm.DisconnectDataset(&c);
  TPFSManager::Instance().Clear();
}

TEST_F(IndexesTest, DuplicateIdentifiersAreDamageAndTheCounterNeverWraps) {
  {
    TVelDataManager dm("dup", &location_);
    dm.CreateTable({{"A", ftInteger, 0, false}}, {}, 1000, false);
    ASSERT_EQ(dm.ConnectDataset(&client_), kOpenOk);
    // Appending accepts the repeated ID 2; the damage shows only when the table is opened.
    for (uint32_t id : {1u, 2u, 2u, 3u}) {
      RecordImage r(dm);
      dm.AppendRecord(r.Id(id).Val<int32_t>(0, static_cast<int32_t>(id)).data(), 0);
    }
    dm.DisconnectDataset(&client_);
  }
  // Whether the saved list or a rebuild is read, the table reports damage.
  for (bool drop_index_file : {false, true}) {
    // Without the index file the lists are rebuilt from the records, and the duplicate must still
    // be found.
    if (drop_index_file) std::filesystem::remove(dir_.Path() + "/dup.idx");
    TVelDataManager dm("dup", &location_);
    std::string message;
    // If no exception is thrown, message stays empty and the check below fails.
    try {
      (void)dm.ConnectDataset(&client_);
    } catch (const Exception& e) {
      message = e.Message();
      EXPECT_EQ(e.Cause(), TFailureCause::fcDamaged);
    }
    EXPECT_NE(message.find("two records have the identifier 2"), std::string::npos) << message;
  }

  TVelDataManager dm("top", &location_);
  dm.CreateTable({{"A", ftInteger, 0, false}}, {}, 1000, false);
  ASSERT_EQ(dm.ConnectDataset(&client_), kOpenOk);
  RecordImage last(dm);
  // 0xFFFFFFFE is accepted as an ID.
  dm.AppendRecord(last.Id(0xFFFFFFFEu).data(), 0);
  RecordImage beyond(dm);
  // 0xFFFFFFFF is refused, and so is resetting the next ID to 0 below.
  EXPECT_NE(MessageOf([&] { dm.AppendRecord(beyond.Id(0xFFFFFFFFu).data(), 0); }), "");
  EXPECT_NE(MessageOf([&] { dm.SetNextRecordId(0); }), "");
  // Neither refused call added a record or moved the last ID.
  EXPECT_EQ(dm.RecordCount(), 1);
  EXPECT_EQ(dm.LastID(), 0xFFFFFFFEu);
  dm.DisconnectDataset(&client_);
}

}  // namespace
}  // namespace vel
