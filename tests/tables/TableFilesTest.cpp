/*
 * Pins the table file format and the lifecycle of tables: the exact bytes of a new .dat and .idx,
 * reading hand-made files in the long header layout (version 4.5) and the short one (3.5),
 * converting a 2.0 table, and refusing bad versions, damaged headers and bad definitions. Further
 * tests cover open result codes and passwords, what encryption leaves readable on disk, emptying,
 * renaming and deleting, and a table held open by a forked process. Golden builds expected images
 * at fixed offsets. Tests either compare them with written files through ReadBytes, or write them
 * with WriteBytes and open them through TVelDataManager.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/codec/Checksums.h"
#include "engine/files/PFSManager.h"
#include "engine/files/StoreLocation.h"
#include "engine/platform/Exception.h"
#include "engine/tables/VelDataManager.h"
#include "tests/support/TableHelpers.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSupport.h"

namespace vel {
namespace {

using test::MessageOf;
using test::ReadBytes;
using test::WriteBytes;
using enum TFieldType;
using test::RecordImage;
using test::TestClient;

// Little helpers to write golden bytes by hand.
struct Golden {
  // Image bytes, zero-filled at construction so untouched offsets read as zero.
  std::vector<uint8_t> b;
  explicit Golden(size_t n) : b(n, 0) {}
  void U8(size_t at, uint8_t v) { b[at] = v; }
  // memcpy copies in host byte order, so I32 and F64 match the files' little-endian values on a
  // little-endian host.
  void I32(size_t at, int32_t v) { std::memcpy(&b[at], &v, 4); }
  void F64(size_t at, double v) { std::memcpy(&b[at], &v, 8); }
  // A length byte followed by the characters, with no bound check: callers leave room inside the
  // slot.
  void Short(size_t at, const std::string& s) {
    b[at] = static_cast<uint8_t>(s.size());
    std::memcpy(&b[at + 1], s.data(), s.size());
  }
  // Raw characters without a length byte; a terminating zero comes from the zero fill.
  void Text(size_t at, const std::string& s) { std::memcpy(&b[at], s.data(), s.size()); }
};

class TableFilesTest : public ::testing::Test {
 protected:
  void TearDown() override { TPFSManager::Instance().Clear(); }

  test::TempDir dir_;
  TvlStoreLocation location_{dir_.Path(), kStoreDisk};
};

TEST_F(TableFilesTest, GoldenBytesWritten) {
  {
    TVelDataManager dm("golden", &location_);
    // Ident is the auto-increment field, so it becomes the record identifier rather than a field
    // header, and three headers are written, for Name, Qty and Price.
    dm.CreateTable({{"Ident", ftAutoInc, 0, false},
                    {"Name", ftString, 20, true},
                    {"Qty", ftInteger, 0, false},
                    {"Price", ftFloat, 0, false}},
                   {}, 1000, false);
    TestClient c;
    ASSERT_EQ(dm.ConnectDataset(&c), kOpenOk);
    // Field numbers in RecordImage count only the stored fields: 0 is Name, 1 is Qty and 2 is
    // Price.
    dm.AppendRecord(
        RecordImage(dm).Id(1).Str(0, "Ann").Val<int32_t>(1, 5).Val<double>(2, 2.5).data(), 0);
    dm.DisconnectDataset(&c);
  }
  // <table>.dat: header, three field headers, one record of 65 bytes.
  Golden dat(1085 + 65);
  // The header is 284 bytes and each field header 267 (name 256, type at +256, size at +259,
  // Required at +263), so the fields start at 284, 551 and 818 and the record at 1085.
  dat.I32(0, 1);           // LastID
  // The identifier field name fills a 256-byte slot from offset 4, which is why FieldCount sits at
  // 260.
  dat.Short(4, "Ident");   // IDFieldName
  dat.I32(260, 3);         // FieldCount
  dat.I32(264, 1);         // RecordCount
  dat.F64(268, 4.5);       // Version
  dat.U8(276, 240);        // IDFieldKind: visible auto-increment
  dat.U8(279, 1);          // low byte of ChangeCount
  dat.I32(280, 1);         // ChangeCount
  dat.Short(284, "Name");  // field 0
  dat.U8(284 + 256, 1);    //   ftString
  dat.I32(284 + 259, 21);  //   slot: 20 + 1
  dat.U8(284 + 263, 1);    //   Required
  dat.Short(551, "Qty");   // field 1
  dat.U8(551 + 256, 3);    //   ftInteger
  dat.I32(551 + 259, 4);
  dat.Short(818, "Price");  // field 2
  dat.U8(818 + 256, 6);     //   ftFloat
  dat.I32(818 + 259, 8);
  // Record: Name in 21 bytes, Qty at +21, Price at +25, 33 data bytes, then the 32-byte trailer
  // from RecordGeometryTest.
  dat.Text(1085, "Ann");    // record 0: Name
  dat.I32(1085 + 21, 5);    // Qty
  dat.F64(1085 + 25, 2.5);  // Price
  dat.I32(1085 + 33, 1);    // record ID; null bitmap 0 at +37
  EXPECT_EQ(test::ToHex(ReadBytes(dir_.File("golden.dat"))), test::ToHex(dat.b));

  // <table>.idx: header, the ID index definition, its list.
  Golden idx(16 + 256 + 4 + 4 + 5 + 4);
  // 16-byte header, 256-byte name, field count, field number, five bytes of flags and options,
  // then one 4-byte list entry: 289 bytes.
  idx.I32(0, 1);    // ChangeCount
  idx.I32(4, 1);    // IndexCount
  idx.F64(8, 4.5);  // Version
  // The identifier index is named "@" plus the identifier field name.
  idx.Short(16, "@Ident");
  idx.I32(272, 1);   // FieldCount
  idx.I32(276, -1);  // the record ID
  idx.U8(280, 1);    // Ascending
  idx.U8(281, 0);    // CaseInsensitive
  idx.U8(284, 2);    // Options: unique
  idx.I32(285, 0);   // list: record 0
  // The checksum in the unused end of the first name slot: "VLc2",
  // CRC-32C of bytes 0-284 with these 12 as zeros, CRC-32C of the lists.
  const size_t tag = 16 + 256 - 12;
  // tag is 260, the last 12 bytes of the name slot at 16. The header CRC is taken before "VLc2"
  // and the list CRC are stored, because both lie inside bytes 0 to 284 and must count as zeros.
  idx.I32(tag + 4, static_cast<int32_t>(vlCrc32c(0, idx.b.data(), 285)));
  idx.Text(tag, "VLc2");
  // The list CRC covers the single 4-byte entry at 285.
  idx.I32(tag + 8, static_cast<int32_t>(vlCrc32c(0, idx.b.data() + 285, 4)));
  EXPECT_EQ(test::ToHex(ReadBytes(dir_.File("golden.idx"))), test::ToHex(idx.b));
  // The table has no BLOB field, so no BLOB files are made.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("golden.bif")));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("golden.bdf")));
}

TEST_F(TableFilesTest, GoldenBytesReadInTheLongLayout) {
  // Two records; field 1 of record 1 is NULL; no index file yet.
  Golden dat(284 + 2 * 267 + 2 * 44);
  dat.I32(0, 9);
  dat.Short(4, "rid");
  dat.I32(260, 2);
  dat.I32(264, 2);
  dat.F64(268, 4.5);
  dat.U8(276, 252);
  dat.I32(280, 17);
  dat.Short(284, "Code");
  dat.U8(284 + 256, 2);  // ftSmallint
  dat.I32(284 + 259, 2);
  dat.Short(551, "Label");
  // Label takes 12 bytes, which with Code's 2 gives 14 data bytes.
  dat.U8(551 + 256, 24);  // ftWideString, 5 characters
  dat.I32(551 + 259, 12);
  // RecordSize = 14 + max(1 + 17, 32) = 46? No: DataSize 14, trailer 32.
  const size_t start = 284 + 2 * 267, rs = 14 + 32;
  // Two fields need one null byte and 1 + 17 is under 32, so the trailer is 32 and each record 46
  // bytes; the image grows from 906 to 910 bytes, exactly two records after the headers.
  dat.b.resize(start + 2 * rs);
  dat.I32(start + 0, 0x0007);  // Code 7 (2 bytes) + start of Label
  dat.Text(start + 2, std::string("h\0i\0", 4));
  // The identifier follows the 14 data bytes.
  dat.I32(start + 14, 8);       // ID
  // The low bytes FE FF read as int16 -2; the two zero bytes after them fall in Label, which stays
  // empty.
  dat.I32(start + rs, 0xFFFE);  // Code -2
  dat.I32(start + rs + 14, 9);
  // The null bitmap follows the identifier at +18; bit 1 marks field 1 as NULL.
  dat.U8(start + rs + 18, 2);  // Label is NULL
  WriteBytes(dir_.File("old.dat"), dat.b);

  TVelDataManager dm("old", &location_);
  TestClient c;
  // Opening must succeed with no .idx present.
  ASSERT_EQ(dm.ConnectDataset(&c), kOpenOk);
  EXPECT_EQ(dm.LastID(), 9u);
  EXPECT_EQ(dm.IDFieldName(), "rid");
  EXPECT_EQ(dm.IDFieldKind(), 252);
  EXPECT_EQ(dm.ChangeCount(), 17);
  ASSERT_EQ(dm.FieldCount(), 2);
  EXPECT_EQ(dm.FieldHeaders()[1].Name, "Label");
  EXPECT_EQ(dm.FieldHeaders()[1].DataType, ftWideString);
  EXPECT_EQ(dm.Geometry().RecordSize, static_cast<int32_t>(rs));
  const uint8_t* r0 = dm.GetRecord(0);
  EXPECT_EQ(LoadLe<int16_t>(r0), 7);
  EXPECT_EQ(TVelDataManager::RecordId(r0, dm.Geometry()), 8u);
  EXPECT_FALSE(dm.IsFieldNull(r0, 1));
  const uint8_t* r1 = dm.GetRecord(1);
  EXPECT_EQ(LoadLe<int16_t>(r1), -2);
  EXPECT_TRUE(dm.IsFieldNull(r1, 1));
  // The missing index file was made, with the ID index.
  ASSERT_EQ(dm.IndexCount(), 1u);
  EXPECT_EQ(dm.Index(0).Header.Name, "@rid");
  dm.DisconnectDataset(&c);
  // Disconnecting leaves the newly made index file in place.
  EXPECT_TRUE(std::filesystem::exists(dir_.File("old.idx")));
}

TEST_F(TableFilesTest, ShortLayoutIsReadAndKept) {
  // Version 3.5: 24-byte ID name, spare bytes, Version at 40, 32-byte fields.
  const size_t start = 56 + 32, rs = 4 + 32;
  // A 56-byte header plus one 32-byte field header; each record is 4 data bytes and a 32-byte
  // trailer.
  Golden dat(start + rs);
  dat.I32(0, 1);
  dat.Short(4, "key");
  dat.I32(28, 1);    // FieldCount
  dat.I32(32, 1);    // RecordCount
  dat.F64(40, 3.5);  // Version
  dat.U8(48, 240);
  dat.I32(52, 3);  // ChangeCount
  dat.Short(56, "Code");
  // In the short layout the field type sits at +21 and the size at +24, after a 21-byte name slot.
  dat.U8(56 + 21, 3);  // ftInteger
  dat.I32(56 + 24, 4);
  dat.I32(start, 7);
  // Identifier of record 0, right after its 4 data bytes.
  dat.I32(start + 4, 1);
  WriteBytes(dir_.File("short.dat"), dat.b);
  {
    TVelDataManager dm("short", &location_);
    TestClient c;
    ASSERT_EQ(dm.ConnectDataset(&c), kOpenOk);
    EXPECT_DOUBLE_EQ(dm.Version(), 3.5);
    EXPECT_EQ(dm.RecordsStart(), static_cast<int64_t>(start));
    EXPECT_EQ(dm.FieldHeaders()[0].Name, "Code");
    EXPECT_EQ(LoadLe<int32_t>(dm.GetRecord(0)), 7);
    // Appending writes into the short layout instead of converting it.
    dm.AppendRecord(RecordImage(dm).Id(2).Val<int32_t>(0, 8).data(), 0);
    dm.DisconnectDataset(&c);
  }
  std::vector<uint8_t> after = ReadBytes(dir_.File("short.dat"));
  // The file grows by exactly one record and keeps the 3.5 header, with RecordCount 2 at offset
  // 32.
  ASSERT_EQ(after.size(), start + 2 * rs);
  EXPECT_EQ(LoadLe<double>(&after[40]), 3.5);
  EXPECT_EQ(LoadLe<int32_t>(&after[32]), 2);
  EXPECT_EQ(LoadLe<int32_t>(&after[start + rs]), 8);
  // Index names take 21 bytes in such tables.
  std::vector<uint8_t> idx = ReadBytes(dir_.File("short.idx"));
  ASSERT_GE(idx.size(), 16u + 21 + 4);
  // The identifier index is named "@key", and its field count follows at 16 + 21.
  EXPECT_EQ(LoadShortString(&idx[16], 21), "@key");
  EXPECT_EQ(LoadLe<int32_t>(&idx[16 + 21]), 1);
}

TEST_F(TableFilesTest, OldTablesAreConvertedToTheCurrentLayout) {
  // Version 2.0, short layout, one string field: converted at open, with the
  // case-insensitive index added for the string field.
  const size_t start = 56 + 32, rs = 11 + 32;
  // City's slot is 11 bytes, so each record is 43 bytes.
  Golden dat(start + 2 * rs);
  dat.I32(0, 2);
  dat.Short(4, "n");
  dat.I32(28, 1);
  dat.I32(32, 2);
  dat.F64(40, 2.0);
  dat.U8(48, 240);
  dat.Short(56, "City");
  dat.U8(56 + 21, 1);
  dat.I32(56 + 24, 11);
  dat.Text(start, "Oslo");
  // Identifier 1 follows the 11-byte City slot.
  dat.I32(start + 11, 1);
  dat.Text(start + rs, "bergen");
  dat.I32(start + rs + 11, 2);
  WriteBytes(dir_.File("conv.dat"), dat.b);
  TVelDataManager dm("conv", &location_);
  TestClient c;
  ASSERT_EQ(dm.ConnectDataset(&c), kOpenOk);
  EXPECT_DOUBLE_EQ(dm.Version(), 4.5);
  // After conversion, records start behind the long header and one 267-byte field header.
  EXPECT_EQ(dm.RecordsStart(), 284 + 267);
  // Record 1 is still "bergen" with identifier 2, so the records kept their order and size.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dm.GetRecord(1))), "bergen");
  EXPECT_EQ(TVelDataManager::RecordId(dm.GetRecord(1), dm.Geometry()), 2u);
  int ci = dm.FindIndex("@@City");
  ASSERT_GE(ci, 0);
  // Without case, "bergen" sorts before "Oslo".
  EXPECT_EQ(dm.Index(static_cast<size_t>(ci)).List.At(0), 1u);
  dm.DisconnectDataset(&c);
  std::vector<uint8_t> after = ReadBytes(dir_.File("conv.dat"));
  EXPECT_EQ(LoadLe<double>(&after[268]), 4.5);
  // The file is the long header, one field header and the two records, still 43 bytes each.
  EXPECT_EQ(after.size(), 284u + 267 + 2 * rs);
}

TEST_F(TableFilesTest, VersionsOutsideTheSupportedRangeAreRefused) {
  for (double v : {5.0, 0.5}) {
    // Only a version and an identifier name are set; nothing past byte 284 is needed for the
    // refusal.
    Golden dat(284);
    dat.F64(268, v);
    dat.Short(4, "id");
    WriteBytes(dir_.File("bad.dat"), dat.b);
    TVelDataManager dm("bad", &location_);
    TestClient c;
    std::string msg = MessageOf([&] { dm.ConnectDataset(&c); });
    // 5.0 is above the current 4.5 and 0.5 is below the accepted range, and each has its own
    // message.
    if (v > 1) {
      EXPECT_EQ(msg,
                "Error in TVelDataManager.OpenTable - Invalid db engine version in file bad.dat "
                "(version = 5.00, internalCurrentVersion = 4.50) !");
    } else {
      EXPECT_EQ(msg, "Error opening table - invalid version = 0.5");
    }
    // A refused open leaves no connected dataset.
    EXPECT_EQ(dm.DatasetCount(), 0u);
  }
}

TEST_F(TableFilesTest, DamagedHeadersGiveErrorsNotCrashes) {
  // The table is created but never connected, which gives a sound t.dat to damage.
  TVelDataManager maker("t", &location_);
  maker.CreateTable({{"A", ftString, 10, false}, {"B", ftInteger, 0, false}}, {}, 1000, false);
  const std::vector<uint8_t> good = ReadBytes(dir_.File("t.dat"));
  struct Damage {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  const Damage cases[] = {
      {"field count", 260, {0xFF, 0xFF, 0xFF, 0x7F}},
      {"negative field count", 260, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"record count beyond the file", 264, {0x10, 0, 0, 0}},
      {"negative record count", 264, {0, 0, 0, 0x80}},
      {"field type", 284 + 256, {13}},
      {"field size", 284 + 259, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"huge field size", 284 + 259, {0, 0, 0, 0x40}},
      {"version", 268, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"compression", 277, {9}},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    std::vector<uint8_t> bad = good;
    // Overwrites the chosen offset of a copy, so each case starts from the sound file.
    std::memcpy(&bad[d.offset], d.bytes.data(), d.bytes.size());
    WriteBytes(dir_.File("t.dat"), bad);
    TVelDataManager dm("t", &location_);
    TestClient c;
    // Opening must fail with a message, without crashing and without succeeding.
    EXPECT_NE(MessageOf([&] { dm.ConnectDataset(&c); }), "");
    EXPECT_EQ(ReadBytes(dir_.File("t.dat")), bad);  // left as it was
  }
  // Cut short: shorter than the header.
  WriteBytes(dir_.File("t.dat"), std::vector<uint8_t>(good.begin(), good.begin() + 100));
  TVelDataManager dm("t", &location_);
  TestClient c;
  // The first 100 bytes fall short of the 284-byte header, which must also give an error.
  EXPECT_NE(MessageOf([&] { dm.ConnectDataset(&c); }), "");
}

TEST_F(TableFilesTest, IdFieldsAndFiles) {
  TVelDataManager dm("plain", &location_);
  // With no auto-increment field, a hidden identifier is added. The last argument, true, also adds
  // the automatic indexes listed below; the other tests pass false and get only the identifier
  // index.
  dm.CreateTable({{"S", ftString, 20, false}, {"N", ftInteger, 0, false}}, {}, 1000, true);
  EXPECT_TRUE(std::filesystem::exists(dir_.File("plain.dat")));
  EXPECT_TRUE(std::filesystem::exists(dir_.File("plain.idx")));
  // Exactly two entries: a table without BLOB fields has no BLOB files.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()),
                          std::filesystem::directory_iterator()),
            2);
  TestClient c;
  ASSERT_EQ(dm.ConnectDataset(&c), kOpenOk);
  const std::string id = dm.IDFieldName();
  ASSERT_GT(id.size(), 2u);
  EXPECT_EQ(id.substr(0, 2), "id");
  // The hidden name is "id" followed by digits only.
  EXPECT_EQ(id.find_first_not_of("0123456789", 2), std::string::npos);
  EXPECT_EQ(dm.IDFieldKind(), kIdKindHidden);
  // A 20-character string takes a 21-byte slot.
  EXPECT_EQ(dm.FieldHeaders()[0].Size, 21);
  // The hidden identifier is not a field and maps to -1. Name lookups ignore case ("n" finds N),
  // and an unknown name gives -2 unless the call is asked to throw.
  EXPECT_EQ(dm.InternalGetFieldNo(id, false), -1);
  EXPECT_EQ(dm.InternalGetFieldNo("n", false), 1);
  EXPECT_EQ(dm.InternalGetFieldNo("zz", false), -2);
  EXPECT_EQ(MessageOf([&] { dm.InternalGetFieldNo("zz", true); }),
            "Error in TVelDataManager.InternalGetFieldNo - field \"zz\" not found!");
  // AutoIndexes: the ID index, "@S", "@@S" and "@N".
  std::vector<std::string> names;
  for (size_t i = 0; i < dm.IndexCount(); ++i) names.push_back(dm.Index(i).Header.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"@" + id, "@S", "@@S", "@N"}));
  dm.DisconnectDataset(&c);

  // A second auto-increment field is stored as an integer.
  TVelDataManager two("two", &location_);
  // Only the first auto-increment field becomes the identifier; the second is kept as a plain
  // integer field.
  two.CreateTable({{"A", ftAutoInc, 0, false}, {"B", ftAutoInc, 0, false}}, {}, 1000, false);
  ASSERT_EQ(two.ConnectDataset(&c), kOpenOk);
  EXPECT_EQ(two.IDFieldName(), "A");
  ASSERT_EQ(two.FieldCount(), 1);
  EXPECT_EQ(two.FieldHeaders()[0].DataType, ftInteger);
  two.DisconnectDataset(&c);
}

TEST_F(TableFilesTest, CreateRefusesBadDefinitions) {
  // Common tail of every invalid-name message.
  const std::string tail =
      ". Make sure that the name doen't contain a period (.),bracket ([]) leading or trailing "
      "space, or non-printable character such as a carriage return";
  struct Case {
    TFieldDefs fields;
    TIndexDefs indexes;
    std::string message;
  };
  // Each definition must be refused with exactly its message; a size of 2147483647 is refused in
  // the same way as -1.
  const Case cases[] = {
      {{{" a", ftInteger, 0, false}}, {}, "Invalid field name \" a\"" + tail},
      {{{"a.b", ftInteger, 0, false}}, {}, "Invalid field name \"a.b\"" + tail},
      {{{std::string(254, 'x'), ftInteger, 0, false}},
       {},
       "Field name must have <= 253 chars. Please shorten field name \"" + std::string(254, 'x') +
           "\""},
      {{{"a", ftInteger, 0, false}},
       {{"", "a", "", "", 0}},
       "Index name cannot be not blank. Please set non-blank index name."},
      {{{"a", ftInteger, 0, false}}, {{"i]", "a", "", "", 0}}, "Invalid index name \"i]\"" + tail},
      {{{"", ftInteger, 0, false}}, {}, "TVelDataManager.CreateTable - field name is empty."},
      {{{"s", ftString, -1, false}},
       {},
       "Error in TVelDataManager.CreateTable - illegal string size !"},
      {{{"w", ftWideString, -2, false}},
       {},
       "Error in TVelDataManager.CreateTable - illegal wide string size !"},
      {{{"b", ftBytes, 0, false}},
       {},
       "Error in TVelDataManager.CreateTable - illegal ftBytes size !"},
      {{{"v", ftVarBytes, 4, false}},
       {},
       "Error in TVelDataManager.CreateTable - Unsupported DB type!"},
      {{{"s", ftString, 2147483647, false}},
       {},
       "Error in TVelDataManager.CreateTable - illegal string size !"},
  };
  for (const Case& c : cases) {
    TVelDataManager dm("bad", &location_);
    EXPECT_EQ(MessageOf([&] { dm.CreateTable(c.fields, c.indexes, 1000, false); }), c.message);
  }
}

TEST_F(TableFilesTest, OpenCodesAndPasswords) {
  TestClient c;
  TVelDataManager missing("nothing", &location_);
  // A table with no files gives kOpenNoTable and counts no dataset.
  EXPECT_EQ(missing.ConnectDataset(&c), kOpenNoTable);
  EXPECT_EQ(missing.DatasetCount(), 0u);

  TVelDataManager dm("secret", &location_);
  TvlTableSettings s;
  s.Encrypted = true;
  s.Password = "right";
  dm.SetSettings(s);
  dm.CreateTable({{"V", ftInteger, 0, false}}, {}, 1000, false);
  // Without records any non-empty password opens the table.
  c.settings.Password = "anything";
  ASSERT_EQ(dm.ConnectDataset(&c), kOpenOk);
  dm.DisconnectDataset(&c);
  c.settings.Password = "";
  // An empty password is refused even on an empty encrypted table.
  EXPECT_EQ(dm.ConnectDataset(&c), kOpenBadPassword);
  c.settings.Password = "right";
  ASSERT_EQ(dm.ConnectDataset(&c), kOpenOk);
  dm.AppendRecord(RecordImage(dm).Id(1).Val<int32_t>(0, 42).data(), 0);
  TestClient other;
  other.settings.Password = "wrong";
  // While c holds the table open, a wrong password throws.
  EXPECT_EQ(MessageOf([&] { dm.ConnectDataset(&other); }),
            "TVelDataManager.ConnectDataset - Inavlid password for table \"secret\"");
  dm.DisconnectDataset(&c);
  // Once the table is closed, the same password returns kOpenBadPassword instead of throwing.
  EXPECT_EQ(dm.ConnectDataset(&other), kOpenBadPassword);
  ASSERT_EQ(dm.ConnectDataset(&c), kOpenOk);
  // The record written with the right password reads back decrypted.
  EXPECT_EQ(LoadLe<int32_t>(dm.GetRecord(0)), 42);
  dm.DisconnectDataset(&c);
}

TEST_F(TableFilesTest, EncryptedRecordsOnDisk) {
  TVelDataManager dm("enc", &location_);
  TvlTableSettings s;
  s.Encrypted = true;
  s.Password = "pw";
  dm.SetSettings(s);
  dm.CreateTable({{"Text", ftString, 15, false}, {"Other", ftInteger, 0, false}}, {}, 1000, false);
  TestClient c;
  c.settings.Password = "pw";
  ASSERT_EQ(dm.ConnectDataset(&c), kOpenOk);
  const std::string secret = "confidential";
  // Field 1 is NULL, so bit 1 of the null bitmap is set, giving the 2 checked below.
  dm.AppendRecord(RecordImage(dm).Id(77).Str(0, secret).Null(1).data(), 0);
  const int64_t start = dm.RecordsStart();
  const TvlRecordGeometry g = dm.Geometry();
  dm.DisconnectDataset(&c);

  std::vector<uint8_t> file = ReadBytes(dir_.File("enc.dat"));
  const uint8_t* rec = &file[static_cast<size_t>(start)];
  // The ID and null bitmap are readable, the field area is not.
  EXPECT_EQ(LoadLe<uint32_t>(rec + g.IdOffset()), 77u);
  EXPECT_EQ(rec[g.NullOffset()], 2);
  // The plain text appears nowhere in the file.
  EXPECT_EQ(std::search(file.begin(), file.end(), secret.begin(), secret.end()), file.end());
  EXPECT_EQ(rec[g.ChecksumOffset()], 8);  // checksum string length

  // One changed byte in the field area: the checksum no longer matches. The
  // password check at open reads record 0, so there it shows as 253.
  std::vector<uint8_t> bytes(rec, rec + g.RecordSize);
  // A copy of the stored record with one flipped field byte, taken before the file itself is
  // altered.
  bytes[3] ^= 0x01;
  // The same flip goes into the file; rec still points into file because its size never changes.
  file[static_cast<size_t>(start) + 3] ^= 0x01;
  WriteBytes(dir_.File("enc.dat"), file);
  EXPECT_EQ(dm.ConnectDataset(&c), kOpenBadPassword);
  // Restoring the byte lets probe open the table normally.
  file[static_cast<size_t>(start) + 3] ^= 0x01;
  WriteBytes(dir_.File("enc.dat"), file);
  TVelDataManager probe("enc", &location_);
  ASSERT_EQ(probe.ConnectDataset(&c), kOpenOk);
  // Decoding the altered copy fails its checksum.
  EXPECT_EQ(MessageOf([&] { probe.ChangeBufferEncryption(bytes.data(), false); }),
            "Error in TVelDataManager.ChangeBufferEncryption - crc calc error, decoding 2");
  probe.DisconnectDataset(&c);
}

TEST_F(TableFilesTest, EmptyRenameDelete) {
  TVelDataManager dm("Stock", &location_);
  dm.CreateTable({{"Q", ftInteger, 0, false}}, {}, 1000, false);
  TestClient c;
  ASSERT_EQ(dm.ConnectDataset(&c), kOpenOk);
  for (uint32_t i = 1; i <= 5; ++i) dm.AppendRecord(RecordImage(dm).Id(i).data(), 0);
  dm.DisconnectDataset(&c);
  // 284 + 267 is the header plus one field header, so a larger file holds records.
  EXPECT_GT(std::filesystem::file_size(dir_.File("Stock.dat")), 284u + 267);

  // Emptying works on a closed table and cuts the file back to its headers.
  dm.EmptyTable();
  EXPECT_EQ(std::filesystem::file_size(dir_.File("Stock.dat")), 284u + 267);
  ASSERT_EQ(dm.ConnectDataset(&c), kOpenOk);
  EXPECT_EQ(dm.RecordCount(), 0);
  // LastID restarts at 0 and the identifier index is empty.
  EXPECT_EQ(dm.LastID(), 0u);
  EXPECT_EQ(dm.Index(0).List.Count(), 0u);
  dm.DisconnectDataset(&c);

  dm.RenameTable("stock");  // another case only
  EXPECT_TRUE(std::filesystem::exists(dir_.File("stock.dat")));
  // The old spelling must be gone, not left beside the new one.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("Stock.dat")));
  dm.RenameTable("Goods");
  EXPECT_EQ(dm.TableName(), "Goods");
  EXPECT_TRUE(std::filesystem::exists(dir_.File("Goods.idx")));
  dm.DeleteTable();
  // Deleting removes both the .dat and the .idx.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));
}

// Another process holds the table open: deleting, emptying or renaming it
// fails with "in use" and leaves every file as it was.
TEST_F(TableFilesTest, TableInUseElsewhereIsNotDeletedEmptiedOrRenamed) {
  {
    TVelDataManager dm("Held", &location_);
    dm.CreateTable({{"Q", ftInteger, 0, false}}, {}, 1000, false);
    TestClient c;
    ASSERT_EQ(dm.ConnectDataset(&c), kOpenOk);
    for (uint32_t i = 1; i <= 3; ++i) dm.AppendRecord(RecordImage(dm).Id(i).data(), 0);
    dm.DisconnectDataset(&c);
  }
  TPFSManager::Instance().Clear();
  // ready tells the parent that the child has the table open; done tells the child it may exit.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    TVelDataManager dm("Held", &location_);
    TestClient c;
    // Exit codes 1, 2 and 3 tell which step failed in the child; _exit skips static destructors
    // and gtest's own teardown in the forked copy.
    if (dm.ConnectDataset(&c) != kOpenOk) _exit(1);
    char b = 1;
    if (write(ready[1], &b, 1) != 1) _exit(2);
    if (read(done[0], &b, 1) != 1) _exit(3);
    _exit(0);
  }
  char b = 0;
  // Blocks until the child has connected.
  ASSERT_EQ(read(ready[0], &b, 1), 1);
  const auto before = ReadBytes(dir_.File("Held.dat"));
  // This manager never connects, so only the child holds the table.
  TVelDataManager dm("Held", &location_);
  for (const auto& change : std::vector<std::function<void()>>{
           [&] { dm.DeleteTable(); }, [&] { dm.RenameTable("Other"); }, [&] { dm.EmptyTable(); }}) {
    try {
      change();
      ADD_FAILURE() << "changed a table in use";
    } catch (const Exception& e) {
      // Either cause counts as a refusal.
      EXPECT_TRUE(e.Cause() == TFailureCause::fcInUse || e.Cause() == TFailureCause::fcReadOnly)
          << e.Message();
    }
    // After each refused change, the data file's bytes and the index file are unchanged.
    EXPECT_EQ(ReadBytes(dir_.File("Held.dat")), before);
    EXPECT_TRUE(std::filesystem::exists(dir_.File("Held.idx")));
  }
  // Lets the child exit; status 0 means each of its steps worked.
  ASSERT_EQ(write(done[1], &b, 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(status, 0);
  // With the child gone, the same DeleteTable succeeds.
  dm.DeleteTable();
  EXPECT_FALSE(std::filesystem::exists(dir_.File("Held.dat")));
}

}  // namespace
}  // namespace vel
