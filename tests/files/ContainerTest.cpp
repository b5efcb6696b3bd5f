/*
 * Tests the single-file container and the streams and journal under it. Fixed-offset checks cover
 * the byte layout of a new container, and a container built byte by byte from that layout must
 * open. The file API is exercised for handles, sparse writes, sizes, delete, rename, names and
 * searches, and for compact page geometry. Other tests check that damaged headers and pages only
 * refuse or throw, cover container-wide and per-file passwords, multi-part and embedded streams,
 * and sharing through TPFSManager. Held overwrites, journal units, rollback, savepoints and
 * journals of other formats are tested last. Containers are closed by destroying them before their
 * bytes are read from disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/codec/Checksums.h"
#include "engine/files/ContainerCheck.h"
#include "engine/files/ContainerJournal.h"
#include "engine/files/FileSettings.h"
#include "engine/files/PFSManager.h"
#include "engine/files/VSFSHugeFile.h"
#include "engine/files/VSFSPlainFileSystem.h"
#include "engine/files/VSingleFileSystem.h"
#include "engine/platform/Bytes.h"
#include "engine/platform/Exception.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSupport.h"

namespace vel {
namespace {

using test::MessageOf;
using test::ReadBytes;
using test::WriteBytes;

constexpr uint16_t kCreate = TPageFileManager::kModeCreate;
constexpr uint16_t kReadWrite = 2;

// Creates a container with 4096-byte pages unless told otherwise. The last argument is -1 here;
// MultiVolumeStreams passes 20000 instead and gets a second part file.
std::unique_ptr<TVSingleFileSystem> Make(const std::string& path, const std::string& pw = "",
                                         int32_t page = 4096, int32_t epc = 8) {
  return std::make_unique<TVSingleFileSystem>(path, kCreate, pw, false, page, epc, -1);
}

// Opens an existing container, read-write by default. The fourth argument is false here;
// EmbeddedAndInMemoryContainers passes true and its changes never reach the disk.
std::unique_ptr<TVSingleFileSystem> Open(const std::string& path, const std::string& pw = "",
                                         uint16_t mode = kReadWrite) {
  return std::make_unique<TVSingleFileSystem>(path, mode, pw, false, 4096, 8, -1);
}

// 131 is odd, so i * 131 runs through all 256 byte values once every 256 bytes. The seed shifts
// the whole sequence.
std::vector<uint8_t> Pattern(size_t n, int seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + seed * 17);
  return v;
}

// Reads as many bytes as FileGetSize reports. The checks are EXPECTs, so a missing file is
// reported and the caller carries on.
std::vector<uint8_t> ReadAll(TVSingleFileSystem& c, const std::string& name) {
  int32_t h = c.FileOpen(name, kReadWrite, "");
  EXPECT_GE(h, 0) << name;
  std::vector<uint8_t> out(static_cast<size_t>(c.FileGetSize(h)));
  EXPECT_EQ(c.FileRead(h, out.data(), static_cast<int64_t>(out.size())),
            static_cast<int64_t>(out.size()));
  c.FileClose(h);
  return out;
}

// Opens with kCreate, so afterwards the file holds exactly `data`. A failed ASSERT returns from
// this helper only.
void WriteAll(TVSingleFileSystem& c, const std::string& name, const std::vector<uint8_t>& data) {
  int32_t h = c.FileOpen(name, kCreate, "");
  ASSERT_GE(h, 0) << name;
  ASSERT_EQ(c.FileWrite(h, data.data(), static_cast<int64_t>(data.size())),
            static_cast<int64_t>(data.size()));
  c.FileClose(h);
}

// Each error CheckContainer finds becomes its own test failure, so a report lists every problem at
// once.
void ExpectSound(TVSingleFileSystem& c) {
  TvlContainerReport r = CheckContainer(c);
  for (const std::string& e : r.Errors) ADD_FAILURE() << e;
}

TEST(ContainerTest, GoldenBytesOfANewContainerAndItsFirstFile) {
  test::TempDir dir;
  const std::string path = dir.File("db.vdb");
  {
    auto c = Make(path);
    // 280 bytes of part header plus a 256-byte container header, with no pages written yet.
    EXPECT_EQ(std::filesystem::file_size(path), 280u + 256u);
    int32_t h = c->FileOpen("a.dat", kCreate, "");
    // Handles start at 0 in a new container object.
    ASSERT_EQ(h, 0);
    ASSERT_EQ(c->FileWrite(h, "Z", 1), 1);
    c->FileClose(h);
  }
  const std::vector<uint8_t> f = ReadBytes(path);
  // Part header.
  EXPECT_EQ(std::string(f.begin(), f.begin() + 8), "VLMVHFSS");
  EXPECT_EQ(LoadLe<int64_t>(&f[8]), INT64_MAX - 1);
  EXPECT_EQ(f[16], 0);  // no next part
  // Container header at 280.
  const uint8_t* h = &f[280];
  EXPECT_EQ(std::string(h, h + 8), "VLSFSSGN");
  EXPECT_EQ(LoadLe<uint32_t>(h + 12), 0x40A00000u);  // 5.0f
  EXPECT_EQ(LoadLe<int32_t>(h + 16), 4096);
  EXPECT_EQ(LoadLe<int32_t>(h + 20), 8);
  EXPECT_EQ(LoadLe<int32_t>(h + 24), 1);  // FirstExtentPage
  EXPECT_EQ(LoadLe<int32_t>(h + 28), 1);  // GAMPageCount
  EXPECT_EQ(LoadLe<int32_t>(h + 32), 1);  // PFSPageCount
  EXPECT_EQ(LoadLe<int32_t>(h + 36), 1);  // DirPageCount
  EXPECT_EQ(LoadLe<int32_t>(h + 40), 4);  // FirstDirPage
  EXPECT_EQ(LoadLe<int32_t>(h + 44), 1);  // DirItemCount
  EXPECT_EQ(LoadLe<int32_t>(h + 48), 9);  // PageCount: header + one extent
  EXPECT_EQ(h[224], 0);
  // The header checksum is the XOR of the little-endian 32-bit words at offsets 12 to 252, stored
  // at offset 8.
  uint32_t x = 0;
  for (int off = 12; off < 256; off += 4) x ^= LoadLe<uint32_t>(h + off);
  EXPECT_EQ(LoadLe<uint32_t>(h + 8), x);
  EXPECT_GE(f.size(), 280u + 9 * 4096);  // the stream may grow ahead
  // Page n starts at 280 + n * 4096. The container header takes the place of page 0, so page(1) is
  // the first page after it.
  auto page = [&](int n) { return &f[280 + static_cast<size_t>(n) * 4096]; };
  // PFS (page 1): pages 1-6 in use, 7 and 8 free; bits beyond are free.
  EXPECT_EQ(page(1)[8], 4);
  EXPECT_EQ(page(1)[32], 0xC0);
  EXPECT_EQ(page(1)[33], 0xFF);
  // GAM (page 2): extent 0 not free; SGAM (page 3): extent 0 shared.
  EXPECT_EQ(page(2)[8], 2);
  EXPECT_EQ(page(2)[32], 0xFE);
  EXPECT_EQ(page(3)[8], 3);
  EXPECT_EQ(page(3)[32], 0x01);
  // Directory page 4: one entry.
  const uint8_t* d = page(4);
  EXPECT_EQ(d[8], 1);
  EXPECT_EQ(LoadLe<int32_t>(d), -1);
  const uint8_t* e = d + 32;
  // Directory entries start 32 bytes into the page. The NUL-terminated name sits at entry offset
  // 224.
  EXPECT_EQ(LoadLe<int32_t>(e + 0), 5);    // first map page
  EXPECT_EQ(LoadLe<int64_t>(e + 4), 1);    // size
  EXPECT_EQ(LoadLe<int32_t>(e + 36), 0);   // attributes
  EXPECT_EQ(LoadLe<int32_t>(e + 40), -1);  // in the root
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 224)), "a.dat");
  // Page map (page 5) lists data page 6; its checksum is the XOR of its words.
  EXPECT_EQ(page(5)[8], 5);
  EXPECT_EQ(LoadLe<int32_t>(page(5)), -1);
  // A page's checksum at offset 4 is the XOR of the words of its data area from offset 32. On the
  // map page the only nonzero word is 6, and on the data page only the byte 'Z' is nonzero, so
  // each checksum equals that value.
  EXPECT_EQ(LoadLe<uint32_t>(page(5) + 4), 6u);
  EXPECT_EQ(LoadLe<int32_t>(page(5) + 32), 6);
  EXPECT_EQ(page(6)[8], 6);
  EXPECT_EQ(page(6)[32], 'Z');
  EXPECT_EQ(LoadLe<uint32_t>(page(6) + 4), static_cast<uint32_t>('Z'));

  auto again = Open(path);
  // Looks up "A.DAT" for a file created as "a.dat", so name lookup ignores case.
  EXPECT_EQ(ReadAll(*again, "A.DAT"), std::vector<uint8_t>{'Z'});
  ExpectSound(*again);
}

// The same container built byte by byte from the layout, then opened.
TEST(ContainerTest, GoldenBytesRead) {
  test::TempDir dir;
  const size_t ps = 4096;
  // The buffer starts zeroed, so every byte not set below is zero, as in a freshly made container.
  std::vector<uint8_t> f(280 + 9 * ps, 0);
  std::memcpy(&f[0], "VLMVHFSS", 8);
  StoreLe<int64_t>(&f[8], INT64_MAX - 1);
  uint8_t* h = &f[280];
  std::memcpy(h, "VLSFSSGN", 8);
  StoreLe<uint32_t>(h + 12, 0x40A00000u);
  // Stored in the order the previous test labels them: PageSize, the extent size, FirstExtentPage,
  // the GAM, PFS and directory page counts, FirstDirPage, DirItemCount and PageCount.
  const int32_t fields[] = {4096, 8, 1, 1, 1, 1, 4, 1, 9};  // offsets 16..48
  for (int i = 0; i < 9; ++i) StoreLe<int32_t>(h + 16 + 4 * i, fields[i]);
  auto xor_words = [](const uint8_t* p, size_t n) {
    uint32_t x = 0;
    for (size_t i = 0; i + 4 <= n; i += 4) x ^= LoadLe<uint32_t>(p + i);
    return x;
  };
  // 244 bytes from offset 12 are the words 12 to 252, the same range as the loop in the previous
  // test. This must come after the fields are stored.
  StoreLe<uint32_t>(h + 8, xor_words(h + 12, 244));
  // Writes a page's -1 word, its type and the XOR checksum of data_size bytes from offset 32. It
  // is called after each page's content is filled in, because the checksum is taken over that
  // content.
  auto page = [&](int n, uint8_t type, size_t data_size) {
    uint8_t* p = &f[280 + static_cast<size_t>(n) * ps];
    StoreLe<int32_t>(p, -1);
    p[8] = type;
    StoreLe<uint32_t>(p + 4, xor_words(p + 32, data_size));
  };
  // 4096 - 32 = 4064 data bytes per page, the data_size used for most pages below.
  std::memset(&f[280 + 1 * ps + 32], 0xFF, ps - 32);  // PFS: pages 1-6 used
  f[280 + 1 * ps + 32] = 0xC0;
  std::memset(&f[280 + 2 * ps + 32], 0xFF, ps - 32);  // GAM: extent 0 not free
  f[280 + 2 * ps + 32] = 0xFE;
  f[280 + 3 * ps + 32] = 0x01;         // SGAM: extent 0 shared
  uint8_t* e = &f[280 + 4 * ps + 32];  // directory entry 0
  StoreLe<int32_t>(e + 0, 5);
  StoreLe<int64_t>(e + 4, 1);
  StoreLe<int32_t>(e + 40, -1);
  std::memcpy(e + 224, "a.dat", 5);
  StoreLe<int32_t>(&f[280 + 5 * ps + 32], 6);  // map: data page 6
  f[280 + 6 * ps + 32] = 'Z';
  page(1, 4, 4064);
  page(2, 2, 4064);
  page(3, 3, 4064);
  // The directory page's checksum covers 7 * 512 bytes rather than the whole 4064-byte data area.
  // DirectoryPagesAndSearch shows 7 entries per page at this page size.
  page(4, 1, 7 * 512);
  page(5, 5, 4064);
  page(6, 6, 4064);
  const std::string path = dir.File("hand.vdb");
  WriteBytes(path, f);
  auto c = Open(path);
  EXPECT_EQ(ReadAll(*c, "a.dat"), std::vector<uint8_t>{'Z'});
  TvlContainerReport r = CheckContainer(*c);
  EXPECT_TRUE(r.Ok());
  // The header counts 9 pages and pages 1 to 6 are in use, which leaves pages 7 and 8 free.
  EXPECT_EQ(r.FreePages, 2);
  EXPECT_EQ(r.LeakedPages, 0);
  EXPECT_EQ(r.Files, 1);
}

TEST(ContainerTest, CompactGeometryFirstAllocation) {
  test::TempDir dir;
  auto c = Make(dir.File("c.vdb"), "", 544, 2);
  // A 544-byte page minus the 32 header bytes leaves 512 data bytes.
  EXPECT_EQ(c->Pages().DataSize(), 512);
  std::vector<int32_t> pages;
  ASSERT_TRUE(c->Space().GetPages(1, 1, pages, false));
  EXPECT_EQ(pages, std::vector<int32_t>{4});
  EXPECT_EQ(c->Pages().PageCount(), 5);
  // 543 is refused: 544 is the smallest page size the constructor accepts.
  EXPECT_EQ(MessageOf([&] { Make(dir.File("d.vdb"), "", 543, 2); }),
            "TPageFileManager.Create - page size should be >= 544bytes .");
}

TEST(ContainerTest, FileApi) {
  test::TempDir dir;
  const std::string path = dir.File("api.vdb");
  auto c = Make(path);
  // Handles count up and are never reused.
  EXPECT_EQ(c->FileOpen("one", kCreate, ""), 0);
  EXPECT_EQ(c->FileOpen("two", kCreate, ""), 1);
  EXPECT_EQ(c->FileOpen("three", kCreate, ""), 2);
  c->FileClose(0);
  // Closing handle 0 does not make 0 free again; the next open gets 3.
  EXPECT_EQ(c->FileOpen("one", kReadWrite, ""), 3);
  // Creating over an open file fails and leaves it alone.
  EXPECT_EQ(c->FileOpen("two", kCreate, ""), kErrCannotReplace);
  EXPECT_EQ(c->FileOpen("missing", kReadWrite, ""), kErrNoFile);

  // 10 bytes at 5000: two pages, zeros before.
  const int32_t h = 2;
  // Writing 10 bytes at 5000 leaves a gap that reads back as zeros. The 5010 bytes need two pages,
  // since one page holds 4064 data bytes.
  EXPECT_EQ(c->FileSeek(h, 0, 5000), 5000);
  EXPECT_EQ(c->FileWrite(h, "0123456789", 10), 10);
  EXPECT_EQ(c->FileGetSize(h), 5010);
  std::vector<uint8_t> back(5010);
  c->FileSeek(h, 0, 0);
  // Asking for 6000 bytes returns 5010, because a read stops at the end of the file.
  EXPECT_EQ(c->FileRead(h, back.data(), 6000), 5010);
  EXPECT_EQ(std::count(back.begin(), back.begin() + 5000, 0), 5000);
  EXPECT_EQ(std::string(back.begin() + 5000, back.end()), "0123456789");
  EXPECT_EQ(c->FileRead(h, back.data(), 10), 0);  // at the end

  // Larger files, across many pages and whole extents.
  const std::vector<uint8_t> big = Pattern(300000, 3);
  WriteAll(*c, "big.bin", big);
  EXPECT_EQ(ReadAll(*c, "big.bin"), big);
  int32_t b = c->FileOpen("big.bin", kReadWrite, "");
  EXPECT_EQ(c->FileSetSize(b, 70000), 70000);
  EXPECT_EQ(c->FileGetSize(b), 70000);
  c->FileClose(b);
  EXPECT_EQ(ReadAll(*c, "big.bin"), std::vector<uint8_t>(big.begin(), big.begin() + 70000));
  b = c->FileOpen("big.bin", kReadWrite, "");
  EXPECT_EQ(c->FileSetSize(b, 0), 0);
  // Cutting a file to size 0 leaves its entry with no map page, -1.
  EXPECT_EQ(c->Directory().ReadItem(c->Directory().FindEntry("big.bin")).FirstMapPageNo, -1);
  c->FileClose(b);
  // Unknown handle numbers get kErrNoHandle.
  EXPECT_EQ(c->FileSetSize(99, 10), kErrNoHandle);

  // Delete: refused while open; the slot is reused afterwards.
  EXPECT_FALSE(c->DeleteFile("two"));
  c->FileClose(1);
  // The slot is read before the delete, so the check below can show that the next new file takes
  // the same slot without adding a directory page.
  const int32_t slot = c->Directory().FindEntry("two");
  EXPECT_TRUE(c->DeleteFile("two"));
  EXPECT_FALSE(c->FileExists("two"));
  const int32_t pages_before = c->Pages().DirPageCount();
  int32_t n = c->FileOpen("new", kCreate, "");
  EXPECT_EQ(c->Directory().FindEntry("new"), slot);
  EXPECT_EQ(c->Pages().DirPageCount(), pages_before);
  c->FileClose(n);

  // Rename: case only is fine, onto another name or while open is not.
  EXPECT_TRUE(c->RenameFile("new", "NEW"));
  // Renaming onto an existing name is refused; a rename that only changes case is allowed.
  EXPECT_FALSE(c->RenameFile("NEW", "big.bin"));
  EXPECT_FALSE(c->RenameFile("three", "x"));  // open (handle 2)
  // Renaming into a path that does not exist yet creates the folders sub and sub/folder.
  EXPECT_TRUE(c->RenameFile("NEW", "sub/folder/new"));
  EXPECT_TRUE(c->Directory().DirectoryExists("sub/folder"));
  // Backslashes and a ".." segment resolve to the same entry.
  EXPECT_TRUE(c->FileExists("\\sub\\folder\\new"));
  EXPECT_TRUE(c->FileExists("sub/folder/../folder/new"));

  // Names: stored and looked up as their first 259 characters.
  const std::string long_name(300, 'n');
  // A 300-character name is stored as its first 259 characters, so looking up the cut name finds
  // the file.
  WriteAll(*c, long_name, {1});
  EXPECT_TRUE(c->FileExists(long_name.substr(0, 259)));
  c->FileClose(2);
  c->FileClose(3);
  ExpectSound(*c);
  // Destroys the container, so the reopen below reads what reached the file.
  c.reset();

  auto again = Open(path);
  // A new container object numbers handles from 0 again.
  EXPECT_EQ(again->FileOpen("three", kReadWrite, ""), 0);
  ExpectSound(*again);
}

TEST(ContainerTest, DirectoryPagesAndSearch) {
  test::TempDir dir;
  auto c = Make(dir.File("d.vdb"));
  for (int i = 0; i < 8; ++i) WriteAll(*c, "t" + std::to_string(i) + ".dat", {uint8_t(i)});
  EXPECT_EQ(c->Directory().EntriesPerPage(), 7);
  EXPECT_EQ(c->Pages().DirPageCount(), 2);  // the 8th entry starts a page
  // An .idx file, so the search below must leave it out.
  WriteAll(*c, "t0.idx", {9});
  TVSFSSearchRec rec;
  std::vector<std::string> found;
  for (int rc = c->FindFirst("*.DAT", 0, rec); rc == 0; rc = c->FindNext(rec)) {
    found.push_back(rec.Name);
  }
  c->FindClose(rec);
  // All eight .dat files match the upper-case mask "*.DAT", so matching ignores case.
  EXPECT_EQ(found.size(), 8u);
  // FindFirst returns -5 when no name matches.
  EXPECT_EQ(c->FindFirst("*.nothing", 0, rec), -5);
  EXPECT_TRUE(TDIRManager::MaskMatches("t?.d*", "T1.DAT"));
  // The mask must cover the whole name, so "t?.d" does not match "t1.dat".
  EXPECT_FALSE(TDIRManager::MaskMatches("t?.d", "t1.dat"));
  ExpectSound(*c);

  // With 544-byte pages the 512-byte data area holds a single entry, so two files need two
  // directory pages.
  auto compact = Make(dir.File("c.vdb"), "", 544, 2);
  WriteAll(*compact, "a", {1});
  WriteAll(*compact, "b", {2});
  EXPECT_EQ(compact->Pages().DirPageCount(), 2);  // one entry per page
  ExpectSound(*compact);
}

TEST(ContainerTest, DamagedHeadersAreRefused) {
  test::TempDir dir;
  const std::string path = dir.File("h.vdb");
  Make(path);
  const std::vector<uint8_t> good = ReadBytes(path);
  // Bit 0x40 is flipped at header offsets 0, 12, 16, 200 and 255 in turn: the signature, a field
  // inside the checksum range, and later bytes the checksum also covers. Every copy must fail to
  // open with a message.
  for (size_t off : {size_t{0}, size_t{12}, size_t{16}, size_t{200}, size_t{255}}) {
    std::vector<uint8_t> bad = good;
    bad[280 + off] ^= 0x40;
    WriteBytes(path, bad);
    EXPECT_NE(MessageOf([&] { Open(path); }), "") << off;
  }
  // A consistent checksum over absurd values is refused too.
  std::vector<uint8_t> bad = good;
  // PageSize 100 with a recomputed checksum passes the checksum test, so only a check of the
  // values can refuse it.
  StoreLe<int32_t>(&bad[280 + 16], 100);  // PageSize
  uint32_t x = 0;
  for (int off = 12; off < 256; off += 4) x ^= LoadLe<uint32_t>(&bad[280 + off]);
  StoreLe<uint32_t>(&bad[280 + 8], x);
  WriteBytes(path, bad);
  EXPECT_EQ(MessageOf([&] { Open(path); }),
            "TVSingleFileSystem.LoadHeader - Invalid VSFS file, header is corrupted.");
  // A missing container gives a "not found" message that names the path.
  EXPECT_EQ(MessageOf([&] { Open(dir.File("none.vdb")); }),
            "File '" + dir.File("none.vdb") + "' not found");
}

TEST(ContainerTest, DamagedPagesGiveErrorsNotCrashes) {
  test::TempDir dir;
  const std::string path = dir.File("p.vdb");
  {
    auto c = Make(path);
    WriteAll(*c, "x.dat", Pattern(20000));
  }
  const std::vector<uint8_t> good = ReadBytes(path);
  // Every page header byte and a few data bytes of every page, one at a time.
  for (size_t page = 1; page * 4096 + 280 < good.size(); ++page) {
    for (size_t off : {size_t{0}, size_t{3}, size_t{8}, size_t{9}, size_t{40}, size_t{100}}) {
      std::vector<uint8_t> bad = good;
      bad[280 + page * 4096 + off] ^= 0xFF;
      WriteBytes(path, bad);
      try {
        auto c = Open(path);
        TvlContainerReport r = CheckContainer(*c);
        int32_t h = c->FileOpen("x.dat", kReadWrite, "");
        std::vector<uint8_t> buf(20000);
        if (h >= 0) c->FileRead(h, buf.data(), 20000);
      } catch (const Exception&) {
      }
    }
  }
}

TEST(ContainerTest, EncryptedContainers) {
  test::TempDir dir;
  const std::string path = dir.File("e.vdb");
  const std::string secret = "this text must not appear in the file";
  {
    auto c = Make(path, "pw");
    EXPECT_TRUE(c->Encrypted());
    WriteAll(*c, "s.txt", std::vector<uint8_t>(secret.begin(), secret.end()));
    WriteAll(*c, "t.txt", std::vector<uint8_t>(secret.begin(), secret.end()));
  }
  const std::vector<uint8_t> f = ReadBytes(path);
  // Neither the file content nor the file name "s.txt" may appear in the raw bytes. `std::end - 1`
  // leaves out the string literal's terminating NUL.
  EXPECT_EQ(std::search(f.begin(), f.end(), secret.begin(), secret.end()), f.end());
  EXPECT_EQ(std::search(f.begin(), f.end(), std::begin("s.txt"), std::end("s.txt") - 1), f.end());
  EXPECT_EQ(MessageOf([&] { Open(path, "wrong"); }),
            "TVSingleFileSystem.Create - invalid password specified, file name = \"" + path + "\"");
  // Opening with an empty password is refused as well.
  EXPECT_NE(MessageOf([&] { Open(path, ""); }), "");
  auto c = Open(path, "pw");
  EXPECT_EQ(ReadAll(*c, "s.txt"), std::vector<uint8_t>(secret.begin(), secret.end()));
  ExpectSound(*c);
  // A 33-character password is refused when the container is created.
  EXPECT_EQ(MessageOf([&] { Make(dir.File("long.vdb"), std::string(33, 'p')); }),
            "Password length should be shorter then 32");
}

TEST(ContainerTest, FilesWithTheirOwnPassword) {
  test::TempDir dir;
  auto c = Make(dir.File("f.vdb"));
  int32_t h = c->FileOpen("private", kCreate, "file pw");
  ASSERT_GE(h, 0);
  ASSERT_EQ(c->FileWrite(h, "hidden", 6), 6);
  c->FileClose(h);
  // A wrong or empty file password gives kErrNoFile, the same result as a file that does not
  // exist.
  EXPECT_EQ(c->FileOpen("private", kReadWrite, "wrong"), kErrNoFile);
  EXPECT_EQ(c->FileOpen("private", kReadWrite, ""), kErrNoFile);
  h = c->FileOpen("private", kReadWrite, "file pw");
  ASSERT_GE(h, 0);
  char buf[6];
  ASSERT_EQ(c->FileRead(h, buf, 6), 6);
  EXPECT_EQ(std::string(buf, 6), "hidden");
  c->FileClose(h);
  const std::vector<uint8_t> bytes = ReadBytes(dir.File("f.vdb"));
  const std::string plain = "hidden";
  // The file's plaintext must not appear in the container bytes, although the container has no
  // password.
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), plain.begin(), plain.end()), bytes.end());
  ExpectSound(*c);
}

TEST(ContainerTest, APasswordThatPassesTheKeyCheckByChanceIsStillRefused) {
  test::TempDir dir;
  const std::string path = dir.File("c.vdb");
  {
    auto c = Make(path, "right");
    WriteAll(*c, "f", {1, 2, 3});
  }
  // Look for a wrong password whose 16-bit key check matches.
  const std::vector<uint8_t> f = ReadBytes(path);
  // The key block is read at offset 52 of the container header.
  const uint8_t* block = &f[280 + 52];
  std::string key, wrong;
  // Tries "w0", "w1" and so on until UnlockKeyBlock accepts one. If that check has 16 bits, about
  // one candidate in 65536 passes, well within the 2,000,000 tries.
  for (int i = 0; i < 2000000 && wrong.empty(); ++i) {
    std::string candidate = "w" + std::to_string(i);
    if (TPageFileManager::UnlockKeyBlock(block, candidate, key)) wrong = candidate;
  }
  ASSERT_FALSE(wrong.empty());
  // CheckContainerPassword must still refuse the candidate that passed the key-block check, while
  // it accepts the right password.
  EXPECT_FALSE(TPageFileManager::CheckContainerPassword(path, wrong));
  EXPECT_TRUE(TPageFileManager::CheckContainerPassword(path, "right"));
}

TEST(ContainerTest, MultiVolumeStreams) {
  test::TempDir dir;
  const std::string path = dir.File("mv");
  // A part size of 379 is refused; the message gives 380 as the minimum.
  EXPECT_EQ(MessageOf([&] { TVSFSHugeFile(path, 379, false, false, false); }),
            "File part size is too small. Minimal part size is 380");
  {
    TVSFSHugeFile s(path, 1000, false, false, false);
    ASSERT_TRUE(s.InternalOpen(true, false));
    const std::vector<uint8_t> data = Pattern(2000);
    s.WriteBuffer(data.data(), 2000);
    // Each 1000-byte part carries 280 header bytes and 720 data bytes. 2000 bytes make 720 + 720 +
    // 560, so there are three parts and the last file is 280 + 560 bytes.
    ASSERT_EQ(s.PartCount(), 3u);
    EXPECT_EQ(std::filesystem::file_size(path), 1000u);
    EXPECT_EQ(std::filesystem::file_size(path + "1"), 1000u);
    EXPECT_EQ(std::filesystem::file_size(path + "2"), 280u + 560u);
    std::vector<uint8_t> h = ReadBytes(path);
    // Offset 16 of a part header holds the next part's name, here the base name followed by 1.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&h[16])), "mv1");
    s.Close();
    TVSFSHugeFile again(path, -1, false, false, false);
    ASSERT_TRUE(again.InternalOpen(false, false));
    EXPECT_EQ(again.GetSize(), 2000);
    std::vector<uint8_t> back(2000);
    again.ReadBuffer(back.data(), 2000);
    EXPECT_EQ(back, data);
    // Shrinking to 100 bytes deletes the later part files and clears the next-part name, so byte
    // 16 becomes 0.
    again.SetSize(100);
    EXPECT_EQ(again.PartCount(), 1u);
    EXPECT_FALSE(std::filesystem::exists(path + "1"));
    EXPECT_FALSE(std::filesystem::exists(path + "2"));
    h = ReadBytes(path);
    EXPECT_EQ(h[16], 0);
  }
  // A whole container split into small parts.
  const std::string db = dir.File("split.vdb");
  {
    // A part size of 20000 is passed as the last argument, so the 100000-byte file spills into
    // part files named with a suffix 1 and so on.
    TVSingleFileSystem c(db, kCreate, "", false, 4096, 8, 20000);
    WriteAll(c, "f", Pattern(100000, 5));
  }
  EXPECT_TRUE(std::filesystem::exists(db + "1"));
  auto c = Open(db);
  EXPECT_EQ(ReadAll(*c, "f"), Pattern(100000, 5));
  ExpectSound(*c);
}

TEST(ContainerTest, PartNamesOutsideTheChainAreRefused) {
  test::TempDir dir;
  const std::string path = dir.File("p");
  {
    TVSFSHugeFile s(path, 1000, false, false, false);
    ASSERT_TRUE(s.InternalOpen(true, false));
    std::vector<uint8_t> data = Pattern(1500);
    s.WriteBuffer(data.data(), 1500);
  }
  WriteBytes(dir.File("victim"), {1, 2, 3});
  for (const std::string& name :
       {std::string("../victim"), std::string("victim"), std::string("p1/x"), std::string("p1x")}) {
    std::vector<uint8_t> h = ReadBytes(path);
    // The next-part name field, offsets 16 to 276, is cleared and then filled with a name outside
    // the chain.
    std::fill(h.begin() + 16, h.begin() + 277, 0);
    std::copy(name.begin(), name.end(), h.begin() + 16);
    WriteBytes(path, h);
    TVSFSHugeFile s(path, -1, false, false, false);
    EXPECT_FALSE(s.InternalOpen(false, false)) << name;
    TVSFSHugeFile c(path, 1000, false, false, false);
    // Re-creating the stream deletes only its own part files, so "victim" must still exist.
    ASSERT_TRUE(c.InternalOpen(true, false));  // re-creating deletes only its own chain
    EXPECT_TRUE(std::filesystem::exists(dir.File("victim")));
  }
  // The base name followed by digits is accepted as a next part; the base name itself is not.
  EXPECT_TRUE(IsValidNextPartName("db.vdb", "db.vdb12"));
  EXPECT_FALSE(IsValidNextPartName("db.vdb", "db.vdb"));
}

TEST(ContainerTest, EmbeddedAndInMemoryContainers) {
  test::TempDir dir;
  const std::string path = dir.File("base.vdb");
  {
    auto c = Make(path);
    WriteAll(*c, "f", Pattern(9000, 2));
  }
  // Appended to another file.
  std::vector<uint8_t> carrier(70000, 0x5A);
  const std::vector<uint8_t> container = ReadBytes(path);
  carrier.insert(carrier.end(), container.begin(), container.end());
  const std::string embedded = dir.File("carrier.bin");
  WriteBytes(embedded, carrier);
  {
    auto c = Open(embedded);
    // The container is found after 70000 bytes of other data.
    EXPECT_EQ(c->Pages().Stream().EmbedOffset(), 70000);
    EXPECT_EQ(ReadAll(*c, "f"), Pattern(9000, 2));
    WriteAll(*c, "g", Pattern(5000, 4));
    ExpectSound(*c);
  }
  const std::vector<uint8_t> after = ReadBytes(embedded);
  // Writing a new file into the embedded container left the 70000 carrier bytes untouched.
  EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + 70000),
            std::vector<uint8_t>(70000, 0x5A));
  // In memory: loaded from the disk, never written back.
  const std::vector<uint8_t> before = ReadBytes(path);
  {
    // The fourth argument true keeps the container in memory. Writes succeed and read back, but
    // the file on disk ends up byte for byte as it was.
    TVSingleFileSystem m(path, kReadWrite, "", true, 4096, 8, -1);
    EXPECT_EQ(ReadAll(m, "f"), Pattern(9000, 2));
    WriteAll(m, "f", Pattern(20000, 7));
    EXPECT_EQ(ReadAll(m, "f"), Pattern(20000, 7));
  }
  EXPECT_EQ(ReadBytes(path), before);
}

TEST(ContainerTest, SecondWriterGetsTheContainerReadOnly) {
  test::TempDir dir;
  const std::string path = dir.File("shared.vdb");
  ASSERT_TRUE(
      TPFSManager::Instance().CreateDatabaseFile(path, "", TDatabaseFileMode::dfmNormal, false));
  // Another opening (as another process) holds it for writing.
  TVSFSPlainFileSystem holder(path, false, false, false, TDatabaseFileMode::dfmNormal, "");
  EXPECT_FALSE(holder.ReadOnly());
  bool read_only = false;
  auto* store = TPFSManager::Instance().GetPFSHandle(path, "", TDatabaseFileMode::dfmNormal, false,
                                                     read_only, kStoreContainer);
  ASSERT_NE(store, nullptr);
  // The manager reports the container as read-only because another opening holds it for writing,
  // and opening a file for creation then throws.
  EXPECT_TRUE(read_only);
  EXPECT_THROW(store->OpenFile("t.dat", true, false, false), Exception);
  // Clears the manager's shared handles, so later tests start without them.
  TPFSManager::Instance().Clear();
}

TEST(ContainerTest, StoreModeTwo) {
  test::TempDir dir;
  const std::string path = dir.File("store.vdb");
  ASSERT_TRUE(
      TPFSManager::Instance().CreateDatabaseFile(path, "", TDatabaseFileMode::dfmNormal, false));
  bool ro = false;
  auto* store = TPFSManager::Instance().GetPFSHandle(path, "", TDatabaseFileMode::dfmNormal, false,
                                                     ro, kStoreContainer);
  ASSERT_NE(store, nullptr);
  TAbstractFile* f = store->OpenFile("t.dat", true, false, false);
  f->WriteBufferAt(100, "hello", 5);
  // Writing 5 bytes at offset 100 makes the size 105.
  EXPECT_EQ(f->GetSize(), 105);
  // Opening "T.DAT" while "t.dat" is open is refused, so the open-file check ignores case.
  EXPECT_EQ(MessageOf([&] { store->OpenFile("T.DAT", false, false, false); }),
            "TVSFSPlainFileSystem.OpenFile - File \"T.DAT\" is already open.");
  store->CloseFile(f);
  store->CloseFile(store->OpenFile("t.idx", true, false, false));
  store->CloseFile(store->OpenFile("u.dat", true, false, false));
  std::vector<std::string> names;
  store->GetFileNames(".dat", names);
  // GetFileNames returns the names that have the extension, without the extension.
  EXPECT_EQ(names, (std::vector<std::string>{"t", "u"}));
  // Renaming onto an existing name replaces it, so only "t" is left.
  EXPECT_TRUE(store->RenameFile("u.dat", "t.dat"));  // replaces
  store->GetFileNames(".dat", names);
  EXPECT_EQ(names, std::vector<std::string>{"t"});
  TPFSManager::Instance().Clear();
}

// The stream grows ahead while open; closed cleanly, the file is exactly the
// part header and the pages the container header counts.
TEST(ContainerTest, CleanCloseCutsTheFileToItsPages) {
  test::TempDir dir;
  const std::string path = dir.File("cut.vdb");
  int64_t pages = 0, page_size = 0;
  {
    auto c = Make(path);
    WriteAll(*c, "big.bin", Pattern(3000000, 5));
    pages = c->Pages().PageCount();
    page_size = c->Pages().PageSize();
  }
  const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
  // After a clean close the file is exactly the 280-byte part header plus PageCount pages of
  // PageSize bytes.
  EXPECT_EQ(size, 280 + pages * page_size);
  auto c = Open(path);
  EXPECT_EQ(ReadAll(*c, "big.bin"), Pattern(3000000, 5));
}

// Writes inside an enclosing unit that leave a file's size and pages as they
// were hold its directory entry back until the unit commits: an image taken
// before the commit reads as the old state, one taken after it as the new
// one, entry included.
TEST(ContainerTest, InPlaceWritesOfAnOuterUnitWriteTheEntryAtItsCommit) {
  test::TempDir dir;
  const std::string path = dir.File("unit.vdb");
  const std::vector<uint8_t> before = Pattern(20000, 1);
  std::vector<uint8_t> after = before;
  const std::vector<uint8_t> patch = Pattern(100, 2);
  for (const size_t at : {1000u, 15000u}) std::copy(patch.begin(), patch.end(), after.begin() + at);
  // Copies the container and, if there is one, its journal beside the copy, so the copy opens as a
  // crash at that moment would leave it.
  auto snapshot = [&](const std::string& name) {
    std::filesystem::copy_file(path, dir.File(name));
    const std::string journal = TvlContainerJournal::PathFor(path);
    if (std::filesystem::exists(journal)) {
      std::filesystem::copy_file(journal, TvlContainerJournal::PathFor(dir.File(name)));
    }
  };
  int64_t committed_time = 0;
  {
    auto c = Make(path);
    WriteAll(*c, "t.dat", before);
    // An entry time the in-place writes must replace.
    TDIRManager& directory = c->Directory();
    const int32_t entry = directory.FindEntry("t.dat");
    TDirEntry stamped = directory.ReadItem(entry);
    // The entry time is set to 0, so a nonzero time after the commit shows the entry was rewritten
    // then.
    stamped.LastWriteTime = 0;
    directory.WriteItem(entry, stamped);
    TvlContainerJournal* journal = c->Pages().Journal();
    ASSERT_NE(journal, nullptr);
    journal->BeginUnit();
    const int32_t h = c->FileOpen("t.dat", kReadWrite, "");
    for (const int64_t at : {1000, 15000}) {
      c->FileSeek(h, 0, at);
      ASSERT_EQ(c->FileWrite(h, patch.data(), 100), 100);
    }
    // Taken inside the unit, before the commit. This copy must read as the 20000 bytes from before
    // the unit.
    snapshot("crash.vdb");
    journal->EndUnit(true);
    committed_time = directory.ReadItem(entry).LastWriteTime;
    ASSERT_NE(committed_time, 0);
    snapshot("done.vdb");
    c->FileClose(h);
  }
  // Each copy is opened as it would be after a restart: crash.vdb must show `before`, and done.vdb
  // must show `after` with the committed entry time.
  for (const auto& [name, expected] : {std::pair{"crash.vdb", before}, {"done.vdb", after}}) {
    SCOPED_TRACE(name);
    auto c = Open(dir.File(name));
    EXPECT_EQ(ReadAll(*c, "t.dat"), expected);
    ExpectSound(*c);
    if (expected == after) {
      EXPECT_EQ(c->Directory().ReadItem(c->Directory().FindEntry("t.dat")).LastWriteTime,
                committed_time);
    }
  }
}

TEST(ContainerTest, HeldOverwritesStayInMemoryUntilWritten) {
  test::TempDir dir;
  const std::string path = dir.File("held");
  const std::vector<uint8_t> a = Pattern(10000, 1);
  const std::vector<uint8_t> b = Pattern(500, 2);
  const std::vector<uint8_t> c = Pattern(400, 3);
  // The raw file starts with a part header, so stream offset `at` sits at raw offset kPart + at.
  constexpr size_t kPart = TVSFSHugeFile::kPartHeaderSize;
  auto on_disk = [&](size_t at, size_t n) {
    const std::vector<uint8_t> raw = ReadBytes(path);
    return std::vector<uint8_t>(raw.begin() + static_cast<std::ptrdiff_t>(kPart + at),
                                raw.begin() + static_cast<std::ptrdiff_t>(kPart + at + n));
  };
  auto read = [](TVSFSHugeFile& s, int64_t at, size_t n) {
    std::vector<uint8_t> out(n);
    EXPECT_EQ(s.ReadAt(at, out.data(), static_cast<int64_t>(n)), static_cast<int64_t>(n));
    return out;
  };
  TVSFSHugeFile s(path, -1, false, false, false);
  ASSERT_TRUE(s.InternalOpen(true, false));
  s.WriteBuffer(a.data(), 10000);
  // The comments below call 10000 the limit. Bytes below it that are overwritten are held in
  // memory, and bytes written past it are new and are written at once.
  s.HoldOverwrites(4096, 10000);
  // Across a page boundary, and across the limit (its tail is new bytes,
  // written at once).
  s.Seek(kSeekBeginning, 3900);
  // 3900 to 4400 crosses the 4096 boundary. It is held entirely, so the disk still shows `a`
  // there.
  s.WriteBuffer(b.data(), 500);
  s.Seek(kSeekBeginning, 9800);
  // 9800 to 10200 crosses the limit. The 200 bytes below 10000 are held, and the 200 above are
  // written at once, which the on_disk checks below show.
  s.WriteBuffer(c.data(), 400);
  EXPECT_EQ(s.GetSize(), 10200);
  std::vector<uint8_t> expected = a;
  std::copy(b.begin(), b.end(), expected.begin() + 3900);
  expected.resize(9800);
  expected.insert(expected.end(), c.begin(), c.end());
  // Reads see the held bytes merged with the file, although the disk still has the old ones.
  EXPECT_EQ(read(s, 0, 10200), expected);
  EXPECT_EQ(read(s, 4000, 300),
            std::vector<uint8_t>(expected.begin() + 4000, expected.begin() + 4300));
  EXPECT_EQ(on_disk(3900, 500), std::vector<uint8_t>(a.begin() + 3900, a.begin() + 4400));
  EXPECT_EQ(on_disk(9800, 200), std::vector<uint8_t>(a.begin() + 9800, a.end()));
  EXPECT_EQ(on_disk(10000, 200), std::vector<uint8_t>(c.begin() + 200, c.end()));
  EXPECT_TRUE(s.HasHeld());
  // Stops holding and writes the held bytes, so afterwards the disk shows all 10200 expected
  // bytes.
  s.StopHolding();
  EXPECT_FALSE(s.HasHeld());
  EXPECT_EQ(on_disk(0, 10200), expected);

  // Dropped pages never reach the file; a resize writes them first.
  s.HoldOverwrites(4096, 10200);
  s.Seek(kSeekBeginning, 100);
  s.WriteBuffer(c.data(), 400);
  // The 400 bytes at offset 100 are thrown away, so reads show `expected` unchanged.
  s.DropHeld();
  EXPECT_EQ(read(s, 0, 10200), expected);
  s.HoldOverwrites(4096, 10200);
  s.Seek(kSeekBeginning, 8000);
  s.WriteBuffer(c.data(), 400);
  // The resize first writes the held bytes from 8000 to 8400 and then cuts to 8200. Only the first
  // 200 bytes of `c` remain, and they are on disk.
  s.SetSize(8200);
  std::copy(c.begin(), c.begin() + 200, expected.begin() + 8000);
  expected.resize(8200);
  EXPECT_EQ(on_disk(0, 8200), expected);
  EXPECT_EQ(read(s, 0, 8200), expected);
  // Bytes added after a cut are new: written at once, not held.
  s.SetSize(8000);
  s.Seek(kSeekBeginning, 8000);
  s.WriteBuffer(c.data(), 400);
  EXPECT_FALSE(s.HasHeld());
  expected.resize(8000);
  expected.insert(expected.end(), c.begin(), c.end());
  EXPECT_EQ(on_disk(0, 8400), expected);
  s.StopHolding();
}

TEST(ContainerTest, WithTheSyncSettingAUnitsOverwritesReachTheFileAtItsCommit) {
  // Turns the sync setting on for the scope of this test and restores its earlier value on exit.
  struct TSync {
    bool saved = FileSettings().SyncOnFlush;
    TSync() { FileSettings().SyncOnFlush = true; }
    ~TSync() { FileSettings().SyncOnFlush = saved; }
  } sync;
  test::TempDir dir;
  const std::string path = dir.File("sync.vdb");
  const std::vector<uint8_t> before = Pattern(20000, 1);
  std::vector<uint8_t> after = before;
  const std::vector<uint8_t> patch = Pattern(100, 2);
  for (const size_t at : {1000u, 15000u}) std::copy(patch.begin(), patch.end(), after.begin() + at);
  {
    auto c = Make(path);
    WriteAll(*c, "t.dat", before);
    TvlContainerJournal* journal = c->Pages().Journal();
    ASSERT_NE(journal, nullptr);
    journal->BeginUnit();
    const int32_t h = c->FileOpen("t.dat", kReadWrite, "");
    for (const int64_t at : {1000, 15000}) {
      c->FileSeek(h, 0, at);
      ASSERT_EQ(c->FileWrite(h, patch.data(), 100), 100);
    }
    // The unit reads its own writes; the file holds none of them yet, so
    // even without its journal it shows the state before the unit.
    std::vector<uint8_t> seen(20000);
    c->FileSeek(h, 0, 0);
    ASSERT_EQ(c->FileRead(h, seen.data(), 20000), 20000);
    EXPECT_EQ(seen, after);
    // Copied without the journal. With the sync setting the file holds none of the unit's writes
    // yet, so this copy still shows `before`.
    std::filesystem::copy_file(path, dir.File("mid.vdb"));
    journal->EndUnit(true);
    std::filesystem::copy_file(path, dir.File("done.vdb"));
    c->FileClose(h);
  }
  for (const auto& [name, expected] : {std::pair{"mid.vdb", before}, {"done.vdb", after}}) {
    SCOPED_TRACE(name);
    auto c = Open(dir.File(name));
    EXPECT_EQ(ReadAll(*c, "t.dat"), expected);
    ExpectSound(*c);
  }
}

// A stream with its journal, as a writer of the container holds them.
struct TJournaled {
  TVSFSHugeFile Stream;
  TvlContainerJournal Journal;
  explicit TJournaled(const std::string& path)
      : Stream(path, -1, false, false, false), Journal(Stream, path, 4096) {
    // Creates the stream only when the path does not exist yet, so a second TJournaled on the same
    // path reopens it.
    EXPECT_TRUE(Stream.InternalOpen(!std::filesystem::exists(path), false));
    // Opened before the stream is given the journal. DeflatingJournals...
    Journal.Open();
    Stream.SetJournal(&Journal);
  }
  // Detaches the journal from the stream before the members are destroyed, because Journal is
  // destroyed before Stream.
  ~TJournaled() { Stream.SetJournal(nullptr); }
  void Write(int64_t at, const std::vector<uint8_t>& bytes) {
    Stream.Seek(kSeekBeginning, at);
    Stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  std::vector<uint8_t> Read() {
    std::vector<uint8_t> out(static_cast<size_t>(Stream.GetSize()));
    EXPECT_EQ(Stream.ReadAt(0, out.data(), static_cast<int64_t>(out.size())),
              static_cast<int64_t>(out.size()));
    return out;
  }
};

// A unit keeps only the chunks its writes change, each once: rewriting
// whole pages of which a few bytes differ journals a few chunks, and
// rolling back (or recovering a copy taken mid-unit) restores every byte,
// also of chunks written several times and of a savepoint's changes.
TEST(ContainerTest, AUnitJournalsOnlyTheBytesItChanges) {
  // The whole scenario runs with the sync setting off and then on. The TSync object restores the
  // setting at the end of each pass.
  for (const bool sync : {false, true}) {
    SCOPED_TRACE(sync);
    struct TSync {
      bool saved = FileSettings().SyncOnFlush;
      explicit TSync(bool on) { FileSettings().SyncOnFlush = on; }
      ~TSync() { FileSettings().SyncOnFlush = saved; }
    } setting(sync);
    test::TempDir dir;
    const std::string path = dir.File("chunks");
    const std::vector<uint8_t> base = Pattern(5 * 4096 + 300, 1);
    {
      TJournaled j(path);
      j.Journal.BeginUnit();
      j.Write(0, base);
      j.Journal.EndUnit(true);
    }
    // Pages 1..3 rewritten whole with a few bytes changed, then some of
    // those bytes and their neighbours changed again, across chunk and page
    // boundaries, and the tail past the last whole page.
    std::vector<uint8_t> now = base;
    // Puts new bytes into `now` at [at, at + n) and then rewrites the whole span [span_from,
    // span_to) from `now`. Most rewritten bytes are therefore unchanged, and only the changed
    // chunks should be journaled.
    auto change = [&](TJournaled& j, size_t at, size_t n, int seed, size_t span_from,
                      size_t span_to) {
      const std::vector<uint8_t> bytes = Pattern(n, seed);
      std::copy(bytes.begin(), bytes.end(), now.begin() + static_cast<std::ptrdiff_t>(at));
      j.Write(static_cast<int64_t>(span_from),
              std::vector<uint8_t>(now.begin() + static_cast<std::ptrdiff_t>(span_from),
                                   now.begin() + static_cast<std::ptrdiff_t>(span_to)));
    };
    {
      TJournaled j(path);
      j.Journal.BeginUnit();
      // Pages 1 to 3, bytes 4096 to 16384, are rewritten whole with 4 changed bytes.
      change(j, 4096 + 10, 4, 2, 4096, 4 * 4096);
      change(j, 2 * 4096 + 60, 10, 3, 4096, 4 * 4096);
      // Seven bytes from 3 * 4096 - 3 cross a page boundary.
      change(j, 3 * 4096 - 3, 7, 4, 3 * 4096 - 100, 3 * 4096 + 100);
      change(j, 4096 + 8, 64, 5, 4096, 2 * 4096);
      change(j, 5 * 4096 + 250, 50, 6, 5 * 4096, base.size());
      EXPECT_EQ(j.Read(), now);
      // Six runs of chunks, not four pages.
      const auto journal_size = std::filesystem::file_size(TvlContainerJournal::PathFor(path));
      // Three whole pages, about 12 KB, were rewritten, yet the journal stays under 1024 bytes.
      EXPECT_LT(journal_size, 1024u);
      std::filesystem::copy_file(path, dir.File("mid"));
      std::filesystem::copy_file(TvlContainerJournal::PathFor(path),
                                 TvlContainerJournal::PathFor(dir.File("mid")));
      // Rolling back restores every byte, including chunks that were written several times.
      j.Journal.RollBack();
      EXPECT_EQ(j.Read(), base);
    }
    {
      TJournaled copy(dir.File("mid"));
      // The copy taken mid-unit together with its journal recovers to `base` on open.
      EXPECT_EQ(copy.Read(), base);
    }
    // Cut twice, then written over bytes kept by the first cut: the kept
    // chunks are not read again (they are gone from the stream).
    {
      TJournaled j(path);
      j.Journal.BeginUnit();
      // Cut to 12388 bytes and then to 4106. The write at 4101 then covers bytes the first cut had
      // kept, which are no longer in the stream.
      j.Stream.SetSize(3 * 4096 + 100);
      j.Stream.SetSize(4096 + 10);
      j.Write(4096 + 5, Pattern(3000, 13));
      j.Journal.RollBack();
      EXPECT_EQ(j.Read(), base);
    }
    // A savepoint: changes after the mark are undone to the mark, those
    // before it stay until the transaction rolls back.
    {
      now = base;
      TJournaled j(path);
      // A transaction is started here rather than a unit, so a savepoint can be marked inside it.
      j.Journal.StartTransaction();
      change(j, 100, 20, 7, 0, 4096);
      const std::vector<uint8_t> at_mark = now;
      ASSERT_TRUE(j.Journal.MarkSavepoint());
      change(j, 90, 40, 8, 0, 4096);
      change(j, 4096 + 100, 20, 9, 0, 2 * 4096);
      // Grows the stream by 5000 bytes after the mark. Rolling back to the savepoint must undo
      // this growth as well.
      j.Write(static_cast<int64_t>(base.size()), Pattern(5000, 10));
      j.Journal.RollBackToSavepoint();
      EXPECT_EQ(j.Read(), at_mark);
      now = at_mark;
      change(j, 4096 + 110, 20, 11, 4096, 2 * 4096);
      change(j, 95, 10, 12, 0, 4096);
      // Rolling back the transaction also undoes the changes made before the mark.
      j.Journal.RollBack();
      EXPECT_EQ(j.Read(), base);
    }
  }
}

// Journals of the first format (records checksummed with CRC-32) left by an
// older build are still rolled back; a journal of a later format is refused,
// not taken for "no unit".
TEST(ContainerTest, JournalsOfAnEarlierFormatAreRecoveredOfALaterOneRefused) {
  // Builds a record laid out as follows: its total size at offset 0, the CRC at 4, `op` at 8,
  // `value` at 24 and the old bytes from 32. The CRC-32 is taken over the 8-byte little-endian
  // nonce followed by the record from offset 8.
  auto v1_record = [](uint64_t nonce, uint8_t op, int64_t value, const std::vector<uint8_t>& old) {
    std::vector<uint8_t> r(32 + old.size(), 0);
    StoreLe<uint32_t>(&r[0], static_cast<uint32_t>(r.size()));
    r[8] = op;
    StoreLe<int64_t>(&r[24], value);
    std::copy(old.begin(), old.end(), r.begin() + 32);
    std::vector<uint8_t> crc_input(8);
    StoreLe<uint64_t>(crc_input.data(), nonce);
    crc_input.insert(crc_input.end(), r.begin() + 8, r.end());
    StoreLe<uint32_t>(&r[4], vlCrc32(crc_input.data(), crc_input.size()));
    return r;
  };
  const std::vector<uint8_t> base = Pattern(10000, 1);
  const std::vector<uint8_t> kept = Pattern(100, 2);
  // Version '1' must be rolled back, and version '3' must be refused.
  for (const char version : {'1', '3'}) {
    SCOPED_TRACE(version);
    test::TempDir dir;
    const std::string path = dir.File("old");
    {
      TJournaled j(path);
      j.Journal.BeginUnit();
      j.Write(0, base);
      // The stream grows to 13000 bytes, which the hand-written journal must undo.
      j.Write(10000, Pattern(3000, 3));  // grown by the unfinished unit
      j.Journal.EndUnit(true);
    }
    const uint64_t nonce = 0x0123456789ABCDEFULL;
    // A 32-byte header: "VLMJRNL", the version character at 7, the nonce at 8 and two further
    // words at 16 and 20.
    std::vector<uint8_t> journal(32, 0);
    std::memcpy(journal.data(), "VLMJRNL", 7);
    journal[7] = static_cast<uint8_t>(version);
    StoreLe<uint64_t>(&journal[8], nonce);
    StoreLe<uint32_t>(&journal[16], 2);
    StoreLe<uint32_t>(&journal[20], 4096);
    // With these two records, recovery is expected to cut the stream back to 10000 bytes and to
    // put `kept` back at offset 500.
    for (const auto& r : {v1_record(nonce, 2, 10000, {}), v1_record(nonce, 1, 500, kept)}) {
      journal.insert(journal.end(), r.begin(), r.end());
    }
    WriteBytes(TvlContainerJournal::PathFor(path), journal);
    // Both journals count as left behind, so a later format is not taken for "no unit".
    EXPECT_TRUE(TvlJournalFile::LeftBehind(TvlContainerJournal::PathFor(path)));
    if (version == '1') {
      TJournaled j(path);
      std::vector<uint8_t> expected = base;
      std::copy(kept.begin(), kept.end(), expected.begin() + 500);
      EXPECT_EQ(j.Read(), expected);
    } else {
      TVSFSHugeFile stream(path, -1, false, false, false);
      ASSERT_TRUE(stream.InternalOpen(false, false));
      TvlContainerJournal j(stream, path, 4096);
      EXPECT_THROW(j.Open(), Exception);
      // When the journal is refused, nothing is rolled back: the stream keeps its 13000 bytes.
      EXPECT_EQ(stream.GetSize(), 13000);
    }
  }
}

}  // namespace
}  // namespace vel
