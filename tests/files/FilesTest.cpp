/*
 * Tests for the engine's file layer: single disk files, disk, memory and temporary stores, the
 * process-wide store manager and store locations. Most tests build a store over a fresh temporary
 * directory, open files through the store's OpenFile, and check sizes, positions and content read
 * back. Failures are checked by the exact message text that MessageOf gets from the thrown
 * exception, which includes the full path, so changing any error wording in the engine breaks
 * these tests. The manager is a singleton, so tests that register stores clear it at the end.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/files/DiskFile.h"
#include "engine/files/DiskPlainFileSystem.h"
#include "engine/files/MemoryPlainFileSystem.h"
#include "engine/files/PFSManager.h"
#include "engine/files/StoreLocation.h"
#include "engine/files/TemporaryPlainFileSystem.h"
#include "engine/platform/Exception.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSupport.h"

namespace vel {
namespace {

using test::MessageOf;

// Fills n bytes with (i*31+7) mod 256, for example 7, 38, 69 for i = 0, 1, 2. Since 31 is odd,
// every block of 256 bytes holds each value once, so any byte offset that is wrong by less than
// 256 shows up as a mismatch.
std::vector<uint8_t> Bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + 7);
  return v;
}

TEST(DiskFileTest, ReadWriteSizeAndPositions) {
  test::TempDir dir;
  TDiskPlainFileSystem store(dir.Path());
  TAbstractFile* f = store.OpenFile("a.dat", true, false, false);
  std::vector<uint8_t> data = Bytes(1000);
  f->WriteBuffer(data.data(), 1000);
  EXPECT_EQ(f->GetPosition(), 1000);
  EXPECT_EQ(f->GetSize(), 1000);
  std::vector<uint8_t> back(1000);
  f->ReadBufferAt(0, back.data(), 1000);
  EXPECT_EQ(back, data);
  // Read returns a short count, here 0 at position 1000, instead of throwing; ReadBuffer on the
  // next line needs every byte and throws.
  EXPECT_EQ(f->Read(back.data(), 10), 0);  // at the end
  EXPECT_EQ(
      MessageOf([&] { f->ReadBuffer(back.data(), 10); }),
      "TAbstractFile.ReadBuffer - Stream read error: \"" + dir.File("a.dat") + "\" ends early");
  // SetSize shrinks the file from 1000 to 10 bytes; the zero-length write below then cuts it
  // further to 4.
  f->SetSize(10);
  EXPECT_EQ(f->GetSize(), 10);
  // A zero-length write sets the end of the file at the position.
  f->SetPosition(4);
  EXPECT_EQ(f->Write(data.data(), 0), 0);
  EXPECT_EQ(f->GetSize(), 4);
  // Positions beyond 4 GB are plain 64-bit offsets (a sparse file).
  const int64_t far = (int64_t{1} << 32) + 5;
  ASSERT_EQ(f->WriteAt(far, data.data(), 3), 3);
  // far is 4294967301, so the expected size is 4294967304, which only fits in a 64-bit size.
  EXPECT_EQ(f->GetSize(), far + 3);
  uint8_t three[3];
  ASSERT_EQ(f->ReadAt(far, three, 3), 3);
  EXPECT_EQ(three[2], data[2]);
}

// A second store over the same directory is another opener: it gets the file, but only for
// reading, while the first store holds it for writing.
TEST(DiskFileTest, SecondWriterGetsTheFileReadOnly) {
  test::TempDir dir;
  TDiskPlainFileSystem first(dir.Path());
  TDiskPlainFileSystem second(dir.Path());
  TAbstractFile* a = first.OpenFile("t.dat", true, false, false);
  a->WriteBuffer("abc", 3);
  TAbstractFile* b = second.OpenFile("t.dat", false, false, false);
  EXPECT_TRUE(b->ReadOnly());
  // Write on a read-only file reports 0 bytes, while WriteBuffer throws, as on the next line.
  EXPECT_EQ(b->Write("x", 1), 0);
  EXPECT_EQ(MessageOf([&] { b->WriteBuffer("x", 1); }),
            "TAbstractFile.WriteBuffer - Stream write error: \"" + dir.File("t.dat") +
                "\" is open read-only");
  char c[3];
  b->ReadBufferAt(0, c, 3);
  EXPECT_EQ(std::string(c, 3), "abc");
  // Once the writer is gone the file can be written again.
  first.CloseFile(a);
  // Switching back to writable only works after CloseFile on the first store has released the
  // writer; the write at offset 3 then appends after "abc".
  b->SetReadOnly(false);
  EXPECT_FALSE(b->ReadOnly());
  EXPECT_EQ(b->WriteAt(3, "d", 1), 1);
}

// Opening with the last argument true keeps every other opener out, even readers.
TEST(DiskFileTest, ExclusiveOpenKeepsOthersOut) {
  test::TempDir dir;
  TDiskPlainFileSystem first(dir.Path());
  TDiskPlainFileSystem second(dir.Path());
  first.OpenFile("x.dat", true, false, true);
  const std::string path = dir.File("x.dat");
  EXPECT_EQ(MessageOf([&] { second.OpenFile("x.dat", false, false, false); }),
            "Cannot open file \"" + path + "\": in use by another process");
  // One writer per directory: the second opening may not make files.
  EXPECT_NE(MessageOf([&] {
              second.OpenFile("x.dat", true, false, false);
            }).find("is in use by another process"),
            std::string::npos);
  EXPECT_EQ(MessageOf([&] { second.OpenFile("missing.dat", false, false, false); }),
            "Cannot open file \"" + dir.File("missing.dat") + "\": No such file or directory");
  // Lookup ignores case, so "X.dat" matches the open "x.dat", and the message names the existing
  // file's path.
  EXPECT_EQ(MessageOf([&] { first.OpenFile("X.dat", false, false, false); }),
            "TDiskPlainFileSystem.OpenFile - File \"" + path + "\" is already open.");
}

// Each mode change reopens the file; the checks after each change show that position 6 survives
// both reopenings.
TEST(DiskFileTest, ChangingModesReopensAtTheSamePosition) {
  test::TempDir dir;
  TDiskPlainFileSystem store(dir.Path());
  TAbstractFile* f = store.OpenFile("m.dat", true, false, false);
  f->WriteBuffer("0123456789", 10);
  f->SetPosition(6);
  f->SetExclusive(true);
  EXPECT_EQ(f->GetPosition(), 6);
  f->SetReadOnly(true);
  EXPECT_EQ(f->GetPosition(), 6);
  char c;
  ASSERT_EQ(f->Read(&c, 1), 1);
  EXPECT_EQ(c, '6');
  // The file is now read-only, so the write reports 0 bytes.
  EXPECT_EQ(f->Write("z", 1), 0);
}

TEST(DiskFileTest, CopyFromWholeSourceInPieces) {
  test::TempDir dir;
  TDiskPlainFileSystem store(dir.Path());
  TAbstractFile* src = store.OpenFile("src.dat", true, false, false);
  std::vector<uint8_t> data = Bytes(200000);
  src->WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  TAbstractFile* dst = store.OpenFile("dst.dat", true, false, false);
  // The source position is at 200000 after the write, yet the whole file is copied, so a count of
  // 0 copies from the start of the source, not from its position.
  EXPECT_EQ(dst->CopyFrom(*src, 0), 200000);
  std::vector<uint8_t> back(data.size());
  dst->ReadBufferAt(0, back.data(), static_cast<int64_t>(back.size()));
  EXPECT_EQ(back, data);
}

TEST(StoreTest, DiskStoreNamesAndCaseInsensitiveLookup) {
  test::TempDir dir;
  TDiskPlainFileSystem store(dir.Path());
  store.CloseFile(store.OpenFile("Orders.dat", true, false, false));
  store.CloseFile(store.OpenFile("Orders.idx", true, false, false));
  store.CloseFile(store.OpenFile("items.dat", true, false, false));
  std::filesystem::create_directory(dir.File("sub.dat"));
  std::vector<std::string> names;
  // Names come back without the extension and in their stored case. The directory "sub.dat"
  // matches the extension but is left out.
  store.GetFileNames(".dat", names);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Orders", "items"}));
  EXPECT_TRUE(store.FileExists("orders.dat"));
  // Creating under another case reuses the existing file.
  store.CloseFile(store.OpenFile("ORDERS.dat", true, false, false));
  // No second file appears on disk: the create matched the existing Orders.dat.
  EXPECT_FALSE(std::filesystem::exists(dir.File("ORDERS.dat")));
  EXPECT_TRUE(store.RenameFile("orders.dat", "Sales.dat"));
  EXPECT_TRUE(std::filesystem::exists(dir.File("Sales.dat")));
  // The match ignores case in the extension too.
  EXPECT_TRUE(store.DeleteFile("sales.DAT"));
  EXPECT_FALSE(store.FileExists("Sales.dat"));
}

TEST(StoreTest, MemoryStore) {
  // Memory files exist only after a create, so the first open without create throws.
  TMemoryPlainFileSystem store("MEMORY");
  EXPECT_EQ(MessageOf([&] { store.OpenFile("t.dat", false, false, false); }),
            "TMemoryFile.Open - File cannot be open, only creation is available.");
  TAbstractFile* f = store.OpenFile("t.dat", true, false, false);
  f->WriteBuffer("hello", 5);
  store.CloseFile(f);  // stays with its content
  TAbstractFile* again = store.OpenFile("T.DAT", false, false, false);
  EXPECT_EQ(again, f);
  EXPECT_EQ(again->GetSize(), 5);
  // A reopened memory file keeps its content, but its position starts again at 0.
  EXPECT_EQ(again->GetPosition(), 0);
  store.OpenFile("t.dat", true, false, false);  // create empties it
  EXPECT_EQ(f->GetSize(), 0);
  store.OpenFile("u.idx", true, false, false);
  std::vector<std::string> names;
  store.GetFileNames(".dat", names);
  // Unlike the disk store, the memory store returns names with their extension.
  EXPECT_EQ(names, std::vector<std::string>{"t.dat"});
  EXPECT_TRUE(store.RenameFile("t.dat", "v.dat"));
  EXPECT_TRUE(store.FileExists("V.dat"));
  EXPECT_TRUE(store.DeleteFile("v.dat"));
  // A second delete of the same name returns false instead of throwing.
  EXPECT_FALSE(store.DeleteFile("v.dat"));
}

TEST(StoreTest, TemporaryFilesDeleteThemselves) {
  test::TempDir dir;
  {
    TTemporaryPlainFileSystem store(dir.Path());
    TAbstractFile* f = store.OpenFile("work.dat", true, false, false);
    f->WriteBuffer("abc", 3);
    // The temporary file has no entry under its own name in the directory, but the store still
    // finds it by name.
    EXPECT_FALSE(std::filesystem::exists(dir.File("work.dat")));
    EXPECT_TRUE(store.FileExists("work.dat"));
    store.CloseFile(f);
    TAbstractFile* again = store.OpenFile("work.dat", false, false, false);
    EXPECT_EQ(again, f);
    EXPECT_EQ(again->GetSize(), 3);
    EXPECT_TRUE(store.DeleteFile("work.dat"));
    EXPECT_FALSE(store.FileExists("work.dat"));
  }
  // Once the store is destroyed, nothing it made is left in the directory.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(PFSManagerTest, OneStorePerPlaceAndMode) {
  test::TempDir dir;
  // Instance is shared by the whole test process, so stores registered here last until Clear at
  // the end.
  TPFSManager& m = TPFSManager::Instance();
  bool ro = false;
  auto get = [&](const std::string& name, uint8_t mode) {
    return m.GetPFSHandle(name, "", TDatabaseFileMode::dfmNormal, false, ro, mode);
  };
  uint64_t generation = m.Generation();
  TAbstractPlainFileSystem* disk = get(dir.Path(), kStoreDisk);
  ASSERT_NE(disk, nullptr);
  // Registering a store changes the generation; finding one does not.
  EXPECT_NE(m.Generation(), generation);
  generation = m.Generation();
  // Paths are normalized before lookup: a trailing "/" or "/./" finds the same store.
  EXPECT_EQ(get(dir.Path() + "/", kStoreDisk), disk);
  EXPECT_EQ(get(dir.Path() + "/./", kStoreDisk), disk);
  EXPECT_EQ(m.Generation(), generation);
  // The same directory in another mode is a separate store.
  TAbstractPlainFileSystem* temp = get(dir.Path(), kStoreTemporary);
  ASSERT_NE(temp, nullptr);
  EXPECT_NE(temp, disk);
  EXPECT_EQ(m.FindPFS(dir.Path(), kStoreTemporary), temp);
  EXPECT_EQ(get("MEMORY", kStoreMemory), get("memory", kStoreMemory));
  // A container that does not exist yields nullptr rather than being created; mode 5 is not a
  // known mode and also yields nullptr.
  EXPECT_EQ(get(dir.File("missing.vdb"), kStoreContainer), nullptr);
  EXPECT_EQ(get(dir.Path(), 5), nullptr);
  EXPECT_TRUE(m.CreateDatabaseFile(dir.File("db.vdb"), "", TDatabaseFileMode::dfmNormal, false));
  EXPECT_NE(get(dir.File("db.vdb"), kStoreContainer), nullptr);
  // Removing one changes it too: a store kept by its finder is gone.
  generation = m.Generation();
  m.ReleasePFS(dir.File("db.vdb"), false);
  EXPECT_NE(m.Generation(), generation);
  generation = m.Generation();
  // The store is already released, so this second release changes nothing, not even the
  // generation.
  m.ReleasePFS(dir.File("db.vdb"), false);
  EXPECT_EQ(m.Generation(), generation);
  m.Clear();
  EXPECT_NE(m.Generation(), generation);
  EXPECT_EQ(m.StoreCount(), 0u);
}

TEST(StoreLocationTest, MemoryCopyStartsFromTheStoredFile) {
  test::TempDir dir;
  TvlStoreLocation location(dir.Path(), kStoreDisk);
  // Mode 0 opens the stored file itself; the write lands on disk once the file is closed.
  TAbstractFile* f = location.OpenTableFile("t.dat", 0, false, false, true);
  f->WriteBuffer("stored", 6);
  location.CloseTableFile(f);
  // A memory-mode open loads a copy of the stored content, so the read below sees "stored".
  TAbstractFile* m = location.OpenTableFile("t.dat", kStoreMemory, false, false, false);
  char buf[6];
  m->ReadBufferAt(0, buf, 6);
  EXPECT_EQ(std::string(buf, 6), "stored");
  m->WriteBufferAt(0, "MEMORY", 6);
  // SaveTableFile writes the memory copy back to disk; a name with no memory copy returns false.
  EXPECT_TRUE(location.SaveTableFile("t.dat"));
  std::ifstream in(dir.File("t.dat"));
  std::string content;
  in >> content;
  EXPECT_EQ(content, "MEMORY");
  EXPECT_FALSE(location.SaveTableFile("none.dat"));
  // The location registers stores in the shared manager; clearing it keeps them from reaching
  // later tests.
  TPFSManager::Instance().Clear();
}

// Causes of failures, and files the engine must not open, create or truncate
// through: each case fails with a message naming the cause and leaves the
// file system as it was.
TEST(DiskFileTest, FailuresKeepTheirCauseAndUnsafeFilesAreRefused) {
  test::TempDir dir;
  TDiskPlainFileSystem store(dir.Path());
  const std::string outside = dir.File("outside.txt");
  test::WriteBytes(outside, {'k', 'e', 'e', 'p'});
  // A named pipe, a symbolic link pointing outside the store, and a second hard link to the
  // outside file are each files the engine must refuse.
  ASSERT_EQ(mkfifo(dir.File("fifo.dat").c_str(), 0644), 0);
  ASSERT_EQ(symlink(outside.c_str(), dir.File("link.idx$").c_str()), 0);
  ASSERT_EQ(link(outside.c_str(), dir.File("hard.dat").c_str()), 0);
  const struct {
    const char* name;
    bool create;
    const char* reason;
    TFailureCause cause;
  } cases[] = {
      {"fifo.dat", false, "not a regular file", TFailureCause::fcIoError},
      {"fifo.dat", true, "not a regular file", TFailureCause::fcIoError},
      {"link.idx$", true, "a symbolic link is in the way", TFailureCause::fcIoError},
      {"hard.dat", true, "the file has other links", TFailureCause::fcIoError},
      {"missing.dat", false, "No such file or directory", TFailureCause::fcNotFound},
  };
  for (const auto& c : cases) {
    try {
      store.OpenFile(c.name, c.create, false, false);
      ADD_FAILURE() << c.name << " opened";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(c.reason), std::string::npos) << e.Message();
      EXPECT_EQ(e.Cause(), c.cause) << c.name;
    }
  }
  // The outside file keeps its content, so neither the link nor the hard link was truncated or
  // written through.
  EXPECT_EQ(test::ReadBytes(outside), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));

  // A full disk names itself (a file-size limit stands in for it: the write
  // fails the same way, with EFBIG instead of ENOSPC).
  const pid_t pid = fork();
  if (pid == 0) {
    // Ignoring SIGXFSZ turns a write past the size limit into an EFBIG error instead of killing
    // the child.
    signal(SIGXFSZ, SIG_IGN);
    // A 4096-byte limit means the 8192-byte write below cannot complete.
    struct rlimit limit = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    TAbstractFile* f = store.OpenFile("big.dat", true, false, false);
    std::vector<uint8_t> data(8192, 1);
    try {
      f->WriteBuffer(data.data(), 8192);
    } catch (const Exception& e) {
      const bool named = e.Message() == "TAbstractFile.WriteBuffer - Stream write error: disk " +
                                            std::string("full while writing \"") +
                                            dir.File("big.dat") + "\"";
      // The exit code tells the parent the outcome: 0 if the message and cause match, 2 if the
      // exception was wrong, 1 if no exception came. _exit skips the child's atexit handlers and
      // stdio flushing, so the child does not repeat the test framework's output.
      _exit(named && e.Cause() == TFailureCause::fcDiskFull ? 0 : 2);
    }
    _exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The parent checks only the child's normal exit with status 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace vel
