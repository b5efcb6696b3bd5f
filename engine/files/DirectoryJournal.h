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

 private:
  struct TFileState {
    bool Created = false;
    int64_t Length = 0;  // when the unit first changed it
    std::unordered_set<int64_t> Blocks;
  };
  std::string Relative(const TDiskFile& file) const;
  TFileState& Touch(const std::string& name, TDiskFile* file, std::vector<uint8_t>& out);
  void Capture(TDiskFile& file, TFileState& state, const std::string& name, int64_t from,
               int64_t to, std::vector<uint8_t>& out);
  void Write(const std::vector<uint8_t>& out);
  std::string AsideName(const std::string& name);
  bool KeepAside(const std::string& name);
  void MoveState(const std::string& from, const std::string& to);
  void CommitLocked();
  void Recover();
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
};

}  // namespace vel
