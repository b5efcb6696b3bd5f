#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/Exception.h"

namespace vel {

// Raised when a database holds the rollback journal of a unit that did not
// finish and this opening cannot roll it back (it only reads).
class ENeedsRecovery : public Exception {
 public:
  explicit ENeedsRecovery(const std::string& place)
      : Exception("Database \"" + place +
                      "\" needs recovery: a change to it did not finish. Open it for writing "
                      "once to roll the change back.",
                  TFailureCause::fcDamaged) {}
};

// What a journal record tells recovery to undo.
enum TvlJournalOp : uint8_t {
  joBytes = 1,    // Value: position; the old bytes there follow the names
  joLength = 2,   // Value: the length the file (or stream) had
  joCreated = 3,  // Name did not exist: delete it
  joAside = 4,    // Name was renamed to Name2 to keep it: rename it back
  joRenamed = 5,  // Name was renamed to Name2: rename it back
};

struct TvlJournalRecord {
  TvlJournalOp Op = joBytes;
  int64_t Value = 0;
  std::string Name;
  std::string Name2;
  std::vector<uint8_t> Bytes;
};

// The rollback journal file of one database: before a unit of work changes
// bytes, lengths or names that existed when it began, what it needs to put
// them back goes here first.
//
// Layout (little-endian):
//   Header, 32 bytes at offset 0:
//      0  8  signature "VLMJRNL2" (its last character the format's
//            version); zeroed when the unit commits (the commit point is
//            that one write). Journals of version 1 (records checksummed
//            with CRC-32) are still recovered; a later version is refused.
//      8  8  uint64 unit nonce, different for every unit
//     16  4  uint32 kind: 1 a directory of table files, 2 a container stream
//     20  4  uint32 block size: the container's page size (4096 for table
//            files); a record keeps any byte range, at most this block
//     24  8  int64 undone: how many records, counted from the last one,
//            recovery has rolled back so far (0 until a recovery runs)
//   Records from offset 32, one after another:
//      0  4  uint32 length of the whole record
//      4  4  uint32 CRC-32C of the unit nonce (8 bytes) and bytes 8.. of the
//            record
//      8  1  operation (TvlJournalOp)
//      9  3  zero
//     12  4  uint32 length of Name
//     16  4  uint32 length of Name2
//     20  4  zero
//     24  8  int64 Value
//     32     Name, Name2 (file names inside the database, no terminator),
//            then the old bytes (joBytes)
// The first record whose length does not fit in the file or whose checksum
// does not match (a torn append, or a record of an earlier unit) ends the
// journal. The header goes out with the unit's first records in one write.
// Old bytes are journaled before the bytes they keep are overwritten, so a
// record that did not reach the file protects nothing that changed.
//
// The journal file is locked while its writer has it open; a journal that
// holds a unit and that nobody has open was left by a writer that died.
class TvlJournalFile {
 public:
  static constexpr uint32_t kKindDirectory = 1;
  static constexpr uint32_t kKindContainer = 2;
  static constexpr int64_t kHeaderSize = 32;

  // container: writes also ask the container's crash-test seam.
  TvlJournalFile(std::string path, uint32_t kind, uint32_t block_size, bool container);
  ~TvlJournalFile();
  TvlJournalFile(const TvlJournalFile&) = delete;
  TvlJournalFile& operator=(const TvlJournalFile&) = delete;

  const std::string& Path() const { return path_; }
  bool IsOpen() const { return fd_ >= 0; }
  void SetBlockSize(uint32_t size) { block_size_ = size; }

  // Opens the journal (creating it) and takes its lock; false when another
  // opening (of this process or another) holds it.
  bool OpenForWriting();
  // Closes it; with remove, deletes it first (only when no unit is pending).
  void Close(bool remove);

  // A unit is pending: its header is written.
  bool UnitActive() const { return active_; }
  // Encodes one record of the current unit into out.
  void AddRecord(std::vector<uint8_t>& out, TvlJournalOp op, int64_t value, std::string_view name,
                 std::string_view name2, const uint8_t* bytes, size_t size);
  // Appends encoded records (the first append of a unit writes the header
  // with them). Raises when they cannot be written whole.
  void Append(const std::vector<uint8_t>& records);
  // With the sync setting on, waits until what was appended is on the disk.
  void SyncAppended();
  // The commit point: the header is invalidated in one write. The next unit
  // starts with a new nonce.
  void Commit();
  // Where the next record of the pending unit goes (the header's end while
  // no unit is pending).
  int64_t End() const { return end_; }
  // The pending unit's records from offset from (a record boundary) on, with
  // the offset of each; false when no unit is pending.
  bool LoadTail(int64_t from, std::vector<TvlJournalRecord>& records,
                std::vector<int64_t>& offsets);
  // Cuts the pending unit back to offset end (a record boundary): later
  // records are gone; at the header's end, the unit is gone (invalidated).
  void CutBack(int64_t end);
  // Recovery progress: undone records from the end are rolled back.
  void WriteUndone(int64_t undone);
  // Invalidates whatever the journal holds (after a recovery).
  void Invalidate();

  // The records of the pending unit in the open journal, and the undone
  // count; false when it holds no unit.
  bool Load(std::vector<TvlJournalRecord>& records, int64_t& undone);
  // The same for a journal file that this opening does not hold.
  static bool LoadFile(const std::string& path, std::vector<TvlJournalRecord>& records,
                       int64_t& undone);
  // A journal file exists at path, holds a unit, and nobody holds its lock.
  static bool LeftBehind(const std::string& path);

 private:
  void WriteAll(int64_t pos, const uint8_t* data, size_t size);

  std::string path_;
  uint32_t kind_;
  uint32_t block_size_;
  bool container_;
  int fd_ = -1;
  bool active_ = false;
  bool unsynced_ = false;
  uint64_t nonce_ = 0;
  uint64_t nonce_base_ = 0;  // drawn at the open
  uint64_t units_ = 0;       // units begun since
  int64_t end_ = kHeaderSize;
};

// What a writer's units have come to: how deep the open units nest, whether
// a transaction holds the commit back, and whether a write of the pending
// unit failed (it is then never committed; the next writer rolls it back).
struct TvlUnitState {
  int Depth = 0;
  bool Transaction = false;
  bool Failed = false;

  // Whether ending a unit (with commit asked) reaches a commit.
  bool EndReachesCommit(bool commit) {
    if (Depth > 0) --Depth;
    return Depth == 0 && commit && !Transaction && !Failed;
  }

  // The unit and transaction rules shared by every store's journal; commit
  // makes the pending unit durable (called with the journal's lock held).
  template <typename TCommit>
  void End(bool commit_asked, TCommit&& commit) {
    if (EndReachesCommit(commit_asked)) commit();
  }
  // What came before a transaction is committed first.
  template <typename TCommit>
  void StartTransaction(TCommit&& commit) {
    if (!Failed) commit();
    Transaction = true;
  }
  template <typename TCommit>
  void CommitTransaction(TCommit&& commit) {
    Transaction = false;
    if (Failed) {
      throw Exception("The transaction cannot be committed: a write of it failed",
                      TFailureCause::fcIoError);
    }
    if (Depth == 0) commit();
  }
};

// Syncs a directory (its entries: new, deleted and renamed files).
void vlSyncDirectory(const std::string& directory);

}  // namespace vel
