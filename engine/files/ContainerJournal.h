#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/files/Journal.h"

namespace vel {

class TVSFSHugeFile;

// The rollback journal of a container (`<file>-journal` beside its first
// part): the first time a unit changes bytes that existed when the unit
// began, their old values go to the journal; the stream's length at the
// unit's start goes there once. Bytes are kept in chunks (a 64th of a page,
// at least 16 bytes): a write keeps only the chunks whose bytes it changes
// and that the unit has not kept yet, so rewriting a page of which a few
// bytes changed journals those few chunks, not the page. Rolling back writes the pages back and
// cuts the stream to that length, which also removes parts added since.
//
// With the sync setting, the stream holds a unit's overwrites in memory
// (TVSFSHugeFile::HoldOverwrites): the journal is synced once, then the
// held pages are written, then the stream is synced, then the commit point
// is written and synced. The journal thus reaches the disk before any
// overwrite it protects, with one sync per unit, not one per page. A unit
// that holds more than kMaxHeldBytes writes them early the same way.
class TvlContainerJournal {
 public:
  TvlContainerJournal(TVSFSHugeFile& stream, const std::string& container_path, int32_t page_size);
  // A clean close commits a pending unit that did not fail and removes the
  // journal; otherwise the journal stays for the next writer.
  ~TvlContainerJournal();

  static constexpr size_t kMaxHeldBytes = size_t{32} << 20;
  // Old bytes a savepoint keeps in memory at most (beyond, they go to the
  // journal).
  static constexpr size_t kMaxSavepointBytes = size_t{32} << 20;

  static std::string PathFor(const std::string& container_path) {
    return container_path + "-journal";
  }
  // A writer's open, before anything reads the stream: takes the journal
  // and rolls back a unit left behind. Raises when the journal cannot be
  // had.
  void Open();
  // Applies a journal left behind to a stream that is never written back
  // (a container loaded into memory); false when there was none.
  static bool RollBackInMemory(TVSFSHugeFile& stream, const std::string& container_path);

  // Called by the stream before it writes data (count bytes at pos) or
  // resizes.
  void BeforeWrite(int64_t pos, int64_t count, const uint8_t* data);
  void BeforeResize(int64_t new_size);
  void NoteFailure();
  // Makes the journal durable and writes the stream's held pages in place.
  void WriteHeldPages();

  void BeginUnit();
  void EndUnit(bool commit);
  void StartTransaction();
  void CommitTransaction();
  // Restores the stream to the last commit (the caller reloads whatever it
  // read from it).
  void RollBack();
  // A savepoint inside a transaction (one statement of it): the stream's
  // length and the journal's end are noted, and from then on the first
  // change of every chunk keeps its bytes again. Bytes the transaction has
  // journaled already (or that lie past the stream's length at its start)
  // are kept in memory: recovery does not need them, as it puts back the
  // earlier copy. Only bytes the transaction had not kept go to the journal
  // (or all, past kMaxSavepointBytes). Undoing the records after the mark
  // and the copies in memory restores the savepoint; recovery, undoing
  // every record last first, still ends at the transaction's start. False (nothing marked)
  // outside a transaction, after a failed write, or when a savepoint is
  // marked already.
  bool MarkSavepoint();
  // The changes since the mark stay part of the transaction.
  void ReleaseSavepoint();
  // Restores the stream to the savepoint and cuts the journal back to it;
  // the transaction stays open with what it did before (the caller reloads
  // whatever it read from the stream).
  void RollBackToSavepoint();
  bool HasSavepoint() const { return savepoint_.Active; }
  // The page size (known once the header is read).
  void SetPageSize(int32_t page_size);
  bool InTransaction() const { return units_.Transaction; }
  bool Failed() const { return units_.Failed; }
  // A unit encloses the current one (what is written now is committed by
  // an outer EndUnit or a transaction's commit, not when the current returns).
  bool Nested() const { return units_.Depth > 1 || units_.Transaction; }
  // A unit is open: its commit makes what it wrote durable.
  bool InUnit() const { return units_.Depth > 0 || units_.Transaction; }
  // Runs right before every commit, inside the unit it commits: the
  // container writes what it held back in memory (directory entries).
  void SetBeforeCommit(std::function<void()> before_commit) {
    before_commit_ = std::move(before_commit);
  }

 private:
  void Touch(std::vector<uint8_t>& out);
  // Keeps the old bytes of [from, to) that the unit (or, after a mark, the
  // savepoint) has not kept yet; with data (the bytes about to be written
  // there), only the chunks whose bytes change.
  void Capture(int64_t from, int64_t to, const uint8_t* data, std::vector<uint8_t>& out);
  void CaptureWindow(int64_t from, int64_t to, const uint8_t* data, std::vector<uint8_t>& out);
  // One bit per chunk of a page.
  using TChunkMask = uint64_t;
  TChunkMask ChunkBits(int64_t first, int64_t count) const;
  void CommitLocked();
  static void Apply(TVSFSHugeFile& stream, const std::vector<TvlJournalRecord>& records,
                    int64_t undone, TvlJournalFile* progress);

  TVSFSHugeFile& stream_;
  TvlJournalFile file_;
  int64_t page_size_;
  int64_t chunk_size_;
  std::recursive_mutex mutex_;
  TvlUnitState units_;
  bool touched_ = false;
  int64_t original_size_ = 0;
  std::unordered_map<int64_t, TChunkMask> captured_;  // page -> chunks kept
  std::vector<uint8_t> old_;                          // scratch: bytes read
  std::function<void()> before_commit_;
  // Old bytes a savepoint keeps in memory; Offset: where the journal ended
  // when they were kept.
  struct TKept {
    int64_t Offset = 0;
    int64_t Pos = 0;
    std::vector<uint8_t> Bytes;
  };
  struct TSavepoint {
    bool Active = false;
    bool Touched = false;                               // the unit had journaled before the mark
    bool Noted = false;                                 // the length at the mark is journaled
    int64_t End = 0;                                    // where the journal ended
    int64_t Size = 0;                                   // the stream's length
    std::unordered_map<int64_t, TChunkMask> Captured;   // chunks kept since the mark
    std::vector<std::pair<int64_t, TChunkMask>> Added;  // of them, new to captured_
    std::vector<TKept> Kept;                            // kept in memory, in order
    size_t KeptBytes = 0;
  } savepoint_;
};

}  // namespace vel
