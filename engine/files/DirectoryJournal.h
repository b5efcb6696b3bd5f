#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/files/DiskFile.h"
#include "engine/files/Journal.h"

namespace vel {

// The rollback journal of a directory of table files (the file ".vdb-journal"
// in it, a name no table's file has). Holding it makes this opening the
// directory's one writer. Within a unit, the first overwrite of a file's
// bytes keeps the aligned 4096-byte blocks it touches (as far as the file
// reached when the unit began), the first change of a file keeps its
// length, a new file is noted before it is made, and a deleted or replaced
// file is renamed aside (deleted at the commit). Names are those in the
// directory, relative to it.
class TvlDirectoryJournal : public TvlDiskWriteObserver {
 public:
  static constexpr const char* kFileName = ".vdb-journal";
  static constexpr int64_t kBlockSize = 4096;
  // Old bytes a savepoint keeps in memory at most (beyond, they go to the
  // journal).
  static constexpr size_t kMaxSavepointBytes = size_t{32} << 20;

  explicit TvlDirectoryJournal(std::string directory);  // "" or ends with "/"
  // Commits a pending unit that did not fail, then lets the journal go.
  ~TvlDirectoryJournal() override;

  bool IsWriter() const { return file_.IsOpen(); }
  // Becomes the writer (rolling back a unit left behind); false when
  // another opening is the writer.
  bool AcquireWriter();
  // Lets the journal go when no unit is open and nothing is written.
  void ReleaseIfIdle(bool writable_files_open);
  // For an opening that only reads: raises ENeedsRecovery when a writer left
  // an unfinished unit behind.
  void CheckReadable();

  // Name changes made through the journal (the writer only).
  void PrepareCreate(const std::string& name, bool exists);
  bool Delete(const std::string& name);
  bool Rename(const std::string& old_name, const std::string& new_name, bool replaces);

  void BeforeWrite(TDiskFile& file, int64_t pos, int64_t count) override;
  void BeforeResize(TDiskFile& file, int64_t new_size) override;
  void WriteFailed() override;
  void ForgetFile(TDiskFile* file);

  void BeginUnit();
  void EndUnit(bool commit);
  void StartTransaction();
  void CommitTransaction();
  // Restores the files to the last commit.
  void RollBack();
  bool InTransaction() const { return units_.Transaction; }
  bool Failed() const { return units_.Failed; }
  // A savepoint inside a transaction (one statement of it): from the mark
  // on, the first change of a file's block or length keeps it again, and a
  // file made before the mark is put aside, not deleted, when it goes.
  // What the transaction has journaled already (a block or length it kept,
  // a block past the file's length at its start, a file it made) is kept in
  // memory: recovery puts back the earlier copy and needs no other. Only
  // what the transaction had not kept goes to the journal (or all, past
  // kMaxSavepointBytes). Undoing the records after the mark and the copies
  // in memory, last kept first, restores the savepoint; recovery,
  // undoing every record last first, still ends at the transaction's start.
  // False (nothing marked) outside a transaction, after a failed write, or
  // when a savepoint is marked already.
  bool MarkSavepoint();
  // The changes since the mark stay part of the transaction.
  void ReleaseSavepoint();
  // Restores the files to the savepoint and cuts the journal back to it;
  // the transaction stays open with what it did before.
  void RollBackToSavepoint();
  bool HasSavepoint() const { return savepoint_.Active; }

 private:
  struct TFileState {
    bool Created = false;
    int64_t Length = 0;  // when the unit first changed it
    std::unordered_set<int64_t> Blocks;
  };
  // What a savepoint keeps in memory; Offset: where the journal ended when
  // it was kept.
  struct TKept {
    int64_t Offset = 0;
    TvlJournalRecord Record;
  };
  struct TSavepoint {
    bool Active = false;
    bool Touched = false;  // the unit had journaled before the mark
    int64_t End = 0;       // where the journal ended
    // By name, each file since its first change after the mark (Created:
    // made after it).
    std::unordered_map<std::string, TFileState> Files;
    std::vector<TKept> Kept;  // in the order kept
    size_t KeptBytes = 0;
  };
  std::string Relative(const TDiskFile& file) const;
  // The unit's state of a file; fresh: its first change in the unit.
  TFileState& Touch(const std::string& name, TDiskFile* file, std::vector<uint8_t>& out,
                    bool* fresh = nullptr);
  // The state that decides what a change keeps: the savepoint's when one is
  // marked, else the unit's.
  TFileState& Keeper(const std::string& name, TDiskFile& file, std::vector<uint8_t>& out);
  // Keeps the blocks of [from, to) not kept yet; unit (when not state) learns
  // of blocks it had not kept.
  void Capture(TDiskFile& file, TFileState& state, const std::string& name, int64_t from,
               int64_t to, std::vector<uint8_t>& out, TFileState* unit = nullptr);
  // A record of what a change keeps; memory: the transaction's journal
  // restores it already, so it may stay in memory for the savepoint. True
  // when it went to the journal.
  bool Keep(std::vector<uint8_t>& out, TvlJournalOp op, int64_t value, const std::string& name,
            const uint8_t* bytes, size_t size, bool memory);
  void Write(const std::vector<uint8_t>& out);
  std::string AsideName(const std::string& name);
  bool KeepAside(const std::string& name);
  void MoveState(const std::string& from, const std::string& to);
  void CommitLocked();
  void Recover();
  // Undoes one record on the files.
  void Undo(const TvlJournalRecord& r);
  // The unit's state read again from its records (after a rollback to a
  // savepoint).
  void Replay();
  void ResetUnit();

  std::string directory_;
  TvlJournalFile file_;
  std::recursive_mutex mutex_;
  TvlUnitState units_;
  bool touched_ = false;
  bool names_changed_ = false;
  std::unordered_map<std::string, TFileState> states_;
  std::unordered_set<TDiskFile*> written_;
  std::vector<std::string> asides_;
  uint64_t aside_counter_ = 0;
  TSavepoint savepoint_;
};

}  // namespace vel
