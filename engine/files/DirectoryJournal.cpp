/*
 * Keeps a rollback journal for one directory of files. BeforeWrite and BeforeResize append a
 * file's old blocks and first length to the journal before the bytes change, and PrepareCreate,
 * Delete and Rename append a record before the name changes. states_ makes each block and each
 * first length be kept once per unit, and a savepoint adds a second map in savepoint_ and may keep
 * copies in memory rather than in the journal. A commit flushes the written files, syncs the
 * directory when names changed, commits the journal and unlinks the asides; Recover and
 * RollBackToSavepoint undo records last first. Every public method but CheckReadable takes the
 * recursive mutex, and the private helpers run under it.
 */
#include "engine/files/DirectoryJournal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "engine/files/DiskFaults.h"
#include "engine/files/FileSettings.h"

namespace vel {
namespace {

// True for any entry stat can see, directories included; stat follows symbolic links, so a
// dangling link counts as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

[[noreturn]] void NameFailure(const std::string& what, const std::string& path) {
  // errno is read first, because building the message strings can allocate and change it.
  const int error = errno;
  throw Exception("TvlDirectoryJournal." + what + " - \"" + path + "\"", CauseOfErrno(error));
}

}  // namespace

// The journal's path is the directory joined to kFileName with no separator added, so the
// directory must be empty or end with a slash.
TvlDirectoryJournal::TvlDirectoryJournal(std::string directory)
    : directory_(std::move(directory)),
      file_(directory_ + kFileName, TvlJournalFile::kKindDirectory, kBlockSize, false) {}

TvlDirectoryJournal::~TvlDirectoryJournal() {
  try {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Only a unit that neither failed nor is an open transaction is committed; the others stay in
    // the journal for the next writer. Any exception is swallowed because the destructor must not
    // throw.
    if (touched_ && !units_.Failed && !units_.Transaction) CommitLocked();
  } catch (const std::exception&) {
  }
  file_.Close(!file_.UnitActive());
}

std::string TvlDirectoryJournal::Relative(const TDiskFile& file) const {
  const std::string& path = file.FullPath();
  // With directory "db/", "db/t1.dat" gives "t1.dat"; a path outside the directory, or any path
  // when the directory is "", comes back whole.
  if (path.compare(0, directory_.size(), directory_) == 0) return path.substr(directory_.size());
  return path;
}

bool TvlDirectoryJournal::AcquireWriter() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (file_.IsOpen()) return true;
  if (!file_.OpenForWriting()) return false;
  try {
    // A unit a crashed writer left behind is undone before anything new is journaled. If that
    // fails, the journal is closed again and the error passes on, so the caller is not the writer.
    Recover();
  } catch (...) {
    file_.Close(false);
    throw;
  }
  ResetUnit();
  units_.Failed = false;
  return true;
}

void TvlDirectoryJournal::ReleaseIfIdle(bool writable_files_open) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The journal is kept while a writable file is open, a unit is nested or a transaction is open.
  if (!file_.IsOpen() || writable_files_open || units_.Depth > 0 || units_.Transaction) return;
  if (touched_ && !units_.Failed) {
    try {
      // A commit that fails here is not thrown: the unit is marked failed and its journal is left
      // to be undone.
      CommitLocked();
    } catch (const std::exception&) {
      units_.Failed = true;
    }
  }
  // A failed unit's journal stays for the next writer (which may be this
  // process again).
  file_.Close(!file_.UnitActive());
  ResetUnit();
  units_.Failed = false;
}

void TvlDirectoryJournal::CheckReadable() {
  // Needs neither the lock nor an open journal: it asks only about the journal file on disk.
  if (TvlJournalFile::LeftBehind(file_.Path())) throw ENeedsRecovery(directory_);
}

void TvlDirectoryJournal::Undo(const TvlJournalRecord& r) {
  const std::string path = directory_ + r.Name;
  const std::string path2 = directory_ + r.Name2;
  switch (r.Op) {
    case joBytes:
    case joLength: {
      // Opened without O_CREAT, so a file that is gone is skipped rather than made again.
      int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) break;  // a file that a later name change removed again
      bool ok = true;
      // A bytes record writes the old block back at offset Value; a length record cuts or extends
      // the file to Value, which also drops bytes appended during the unit.
      if (r.Op == joBytes) {
        size_t done = 0;
        while (ok && done < r.Bytes.size()) {
          ssize_t w = ::pwrite(fd, r.Bytes.data() + done, r.Bytes.size() - done,
                               static_cast<off_t>(r.Value + static_cast<int64_t>(done)));
          // A write of zero bytes ends the loop as a failure, so it cannot spin.
          if (w < 0 && errno == EINTR) continue;
          ok = w > 0;
          if (ok) done += static_cast<size_t>(w);
        }
      } else {
        ok = ::ftruncate(fd, r.Value) == 0;
      }
      if (ok && FileSettings().SyncOnFlush) ok = ::fdatasync(fd) == 0;
      ::close(fd);
      if (!ok) NameFailure("Recover", path);
      break;
    }
    case joCreated:
      // Undoing a creation deletes the file; a file already gone counts as undone.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) NameFailure("Recover", path);
      break;
    case joAside:
    case joRenamed:
      // Both records moved Name to Name2, so Name2 is moved back. When Name2 is absent (the rename
      // never happened, or was undone already) nothing is done, which lets this record be undone
      // again after a crash.
      if (Exists(path2) && std::rename(path2.c_str(), path.c_str()) != 0) {
        NameFailure("Recover", path2);
      }
      break;
  }
}

void TvlDirectoryJournal::Recover() {
  std::vector<TvlJournalRecord> records;
  int64_t undone = 0;
  if (!file_.Load(records, undone)) return;
  const int64_t n = static_cast<int64_t>(records.size());
  // undone counts records at the end that an interrupted recovery already undid. With 10 records
  // and undone 3, undoing starts at index 6 and goes down to 0.
  for (int64_t i = n - 1 - undone; i >= 0; --i) {
    const TvlJournalRecord& r = records[static_cast<size_t>(i)];
    Undo(r);
    // Name changes cannot be repeated blindly: recovery notes how far it came.
    if (r.Op == joCreated || r.Op == joAside || r.Op == joRenamed) {
      if (FileSettings().SyncOnFlush) vlSyncDirectory(directory_);
      // After record i is undone, n - i records from the end are done: with n = 10 and i = 6, 4
      // are noted.
      file_.WriteUndone(n - i);
    }
  }
  // The directory is synced at the end whatever the setting, before the journal is invalidated.
  vlSyncDirectory(directory_);
  file_.Invalidate();
}

// Clears only the bookkeeping in memory; the journal file is not touched.
void TvlDirectoryJournal::ResetUnit() {
  savepoint_ = TSavepoint();
  touched_ = false;
  names_changed_ = false;
  states_.clear();
  written_.clear();
  asides_.clear();
}

bool TvlDirectoryJournal::Keep(std::vector<uint8_t>& out, TvlJournalOp op, int64_t value,
                               const std::string& name, const uint8_t* bytes, size_t size,
                               bool memory) {
  // A copy stays in memory only while a savepoint is marked after the unit had journaled, and only
  // while the total stays within kMaxSavepointBytes; one 4096-byte block that would push KeptBytes
  // past the limit goes to the journal.
  if (memory && savepoint_.Active && savepoint_.Touched &&
      savepoint_.KeptBytes + size <= kMaxSavepointBytes) {
    TKept kept;
    // Where the journal will end once the records already buffered in out are appended, so
    // RollBackToSavepoint can order this copy among the records.
    kept.Offset = file_.End() + static_cast<int64_t>(out.size());
    kept.Record.Op = op;
    kept.Record.Value = value;
    kept.Record.Name = name;
    if (size > 0) kept.Record.Bytes.assign(bytes, bytes + size);
    savepoint_.Kept.push_back(std::move(kept));
    savepoint_.KeptBytes += size;
    return false;
  }
  file_.AddRecord(out, op, value, name, {}, bytes, size);
  return true;
}

void TvlDirectoryJournal::Write(const std::vector<uint8_t>& out) {
  // Nothing to append leaves touched_ as it was.
  if (out.empty()) return;
  try {
    file_.Append(out);
    file_.SyncAppended();
  } catch (...) {
    // A unit whose journal could not be written must not be committed.
    units_.Failed = true;
    throw;
  }
  touched_ = true;
}

TvlDirectoryJournal::TFileState& TvlDirectoryJournal::Touch(const std::string& name,
                                                            TDiskFile* file,
                                                            std::vector<uint8_t>& out,
                                                            bool* fresh) {
  if (fresh != nullptr) *fresh = false;
  auto it = states_.find(name);
  if (it != states_.end()) return it->second;
  if (fresh != nullptr) *fresh = true;
  TFileState state;
  // A file not given has length 0 at its first change.
  state.Length = file ? file->GetSize() : 0;
  file_.AddRecord(out, joLength, state.Length, name, {}, nullptr, 0);
  TFileState& added = states_.emplace(name, std::move(state)).first->second;
  // A table file's first block holds its header, which a flush rewrites:
  // kept with the first record, it costs no write of its own.
  if (file != nullptr) Capture(*file, added, name, 0, 1, out);
  return added;
}

TvlDirectoryJournal::TFileState& TvlDirectoryJournal::Keeper(const std::string& name,
                                                             TDiskFile& file,
                                                             std::vector<uint8_t>& out) {
  bool fresh = false;
  TFileState& unit = Touch(name, &file, out, &fresh);
  // Without a savepoint the unit's state decides what is kept.
  if (!savepoint_.Active) return unit;
  auto it = savepoint_.Files.find(name);
  if (it != savepoint_.Files.end()) return it->second;
  // The file is changed for the first time since the mark. Untouched in the
  // unit, it is as the unit kept it a moment ago.
  TFileState state;
  if (fresh) {
    // Changed first in the unit right now, the records just put in out serve the savepoint too, so
    // it starts with a copy of the unit's state.
    state = unit;
    return savepoint_.Files.emplace(name, std::move(state)).first->second;
  }
  state.Length = file.GetSize();
  // The transaction's journal holds the file's length at its start.
  Keep(out, joLength, state.Length, name, nullptr, 0, true);
  TFileState& added = savepoint_.Files.emplace(name, std::move(state)).first->second;
  Capture(file, added, name, 0, 1, out, &unit);
  return added;
}

void TvlDirectoryJournal::Capture(TDiskFile& file, TFileState& state, const std::string& name,
                                  int64_t from, int64_t to, std::vector<uint8_t>& out,
                                  TFileState* unit) {
  // A file made in the unit or since the mark needs no copies: undoing its creation deletes it.
  if (state.Created) return;
  // Only bytes within the length at the first change are kept. With Length 10000, from 8000 and to
  // 20000, to becomes 10000 and blocks 1 and 2 are kept, block 2 being 1808 bytes.
  to = std::min(to, state.Length);
  if (from >= to) return;
  std::vector<uint8_t> block;
  for (int64_t b = from / kBlockSize; b * kBlockSize < to; ++b) {
    if (state.Blocks.count(b)) continue;
    const int64_t start = b * kBlockSize;
    const int64_t size = std::min(kBlockSize, state.Length - start);
    block.resize(static_cast<size_t>(size));
    size_t done = 0;
    while (done < block.size()) {
      ssize_t n = ::pread(file.Handle(), block.data() + done, block.size() - done,
                          static_cast<off_t>(start + static_cast<int64_t>(done)));
      if (n < 0 && errno == EINTR) continue;
      // A read that ends early (end of file or error) stops the loop, and the block keeps what was
      // read.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // Bytes the file no longer has (cut outside the engine) are not kept.
    block.resize(done);
    // After a mark, a block the transaction has kept, or past the file's
    // length at its start (or of a file it made), is restored by recovery
    // without this copy.
    const bool memory =
        unit != nullptr && (unit->Created || unit->Blocks.count(b) != 0 || start >= unit->Length);
    const bool journaled = Keep(out, joBytes, start, name, block.data(), block.size(), memory);
    state.Blocks.insert(b);
    // A block the unit had not kept is as it was when the unit began: what
    // a savepoint journaled serves the unit too.
    if (unit != nullptr && journaled) unit->Blocks.insert(b);
  }
}

void TvlDirectoryJournal::BeforeWrite(TDiskFile& file, int64_t pos, int64_t count) {
  // An empty or negative write keeps nothing.
  if (count <= 0) return;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A journal that is not open (not the writer) keeps nothing.
  if (!file_.IsOpen()) return;
  const std::string name = Relative(file);
  std::vector<uint8_t> out;
  TFileState& state = Keeper(name, file, out);
  // Keeper has already put the file into states_ through Touch, so the [] finds the entry and adds
  // none.
  Capture(file, state, name, pos, pos + count, out, savepoint_.Active ? &states_[name] : nullptr);
  Write(out);
  // Files written in the unit are flushed at the commit.
  written_.insert(&file);
}

void TvlDirectoryJournal::BeforeResize(TDiskFile& file, int64_t new_size) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!file_.IsOpen()) return;
  const std::string name = Relative(file);
  std::vector<uint8_t> out;
  TFileState& state = Keeper(name, file, out);
  // Keeps the blocks a shrink cuts off: from the new size to the length at the first change.
  // Growing a file keeps no blocks, because from is not below to.
  Capture(file, state, name, new_size, state.Length, out,
          savepoint_.Active ? &states_[name] : nullptr);
  Write(out);
  written_.insert(&file);
}

void TvlDirectoryJournal::WriteFailed() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  units_.Failed = true;
}

void TvlDirectoryJournal::ForgetFile(TDiskFile* file) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A file closed in the unit was synced by its close (with the setting on).
  written_.erase(file);
}

std::string TvlDirectoryJournal::AsideName(const std::string& name) {
  std::string aside;
  do {
    // With pid 1234 and the counter at 0, "t.dat" gives "t.dat.1234-1.vdb-aside"; the counter goes
    // up on each try until the name is free.
    aside = name + "." + std::to_string(::getpid()) + "-" + std::to_string(++aside_counter_) +
            ".vdb-aside";
  } while (Exists(directory_ + aside));
  return aside;
}

namespace {

template <typename TMap>
void MoveEntry(TMap& map, const std::string& from, const std::string& to) {
  auto it = map.find(from);
  // With no state under from, any state under to belonged to a file no longer at that name, so it
  // is dropped.
  if (it == map.end()) {
    map.erase(to);
    return;
  }
  auto state = std::move(it->second);
  map.erase(it);
  map[to] = std::move(state);
}

}  // namespace

void TvlDirectoryJournal::MoveState(const std::string& from, const std::string& to) {
  MoveEntry(states_, from, to);
  if (savepoint_.Active) MoveEntry(savepoint_.Files, from, to);
}

bool TvlDirectoryJournal::KeepAside(const std::string& name) {
  auto it = states_.find(name);
  // A file made before a savepoint is kept for a rollback to it.
  auto made = savepoint_.Files.find(name);
  // Without a savepoint any file made in the unit may simply go; with one, only a file made after
  // the mark may.
  const bool since_savepoint =
      !savepoint_.Active || (made != savepoint_.Files.end() && made->second.Created);
  if (it != states_.end() && it->second.Created && since_savepoint) {
    // Made in this unit (since the savepoint): nothing to keep.
    if (!vlDiskChangeAllowed() || ::unlink((directory_ + name).c_str()) != 0) {
      units_.Failed = true;
      return false;
    }
    states_.erase(it);
    if (savepoint_.Active) savepoint_.Files.erase(made);
    names_changed_ = true;
    return true;
  }
  // Otherwise the aside record is appended before the rename, so recovery can move the file back.
  const std::string aside = AsideName(name);
  std::vector<uint8_t> out;
  file_.AddRecord(out, joAside, 0, name, aside, nullptr, 0);
  Write(out);
  if (!vlDiskChangeAllowed() ||
      std::rename((directory_ + name).c_str(), (directory_ + aside).c_str()) != 0) {
    units_.Failed = true;
    return false;
  }
  // The file's kept blocks and length follow it to the aside name.
  MoveState(name, aside);
  asides_.push_back(aside);
  names_changed_ = true;
  return true;
}

void TvlDirectoryJournal::PrepareCreate(const std::string& name, bool exists) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!file_.IsOpen()) return;
  // An existing file at the name is put aside first, so the create cannot lose it.
  if (exists && !KeepAside(name)) NameFailure("PrepareCreate", directory_ + name);
  std::vector<uint8_t> out;
  file_.AddRecord(out, joCreated, 0, name, {}, nullptr, 0);
  Write(out);
  TFileState state;
  state.Created = true;
  states_[name] = state;
  if (savepoint_.Active) savepoint_.Files[name] = std::move(state);
  names_changed_ = true;
}

bool TvlDirectoryJournal::Delete(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A file that is not there is not deleted and nothing is recorded.
  if (!Exists(directory_ + name)) return false;
  return KeepAside(name);
}

bool TvlDirectoryJournal::Rename(const std::string& old_name, const std::string& new_name,
                                 bool replaces) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!Exists(directory_ + old_name)) return false;
  // A target that exists is put aside before the rename replaces it.
  if (replaces && Exists(directory_ + new_name) && !KeepAside(new_name)) return false;
  std::vector<uint8_t> out;
  file_.AddRecord(out, joRenamed, 0, old_name, new_name, nullptr, 0);
  Write(out);
  if (!vlDiskChangeAllowed() ||
      std::rename((directory_ + old_name).c_str(), (directory_ + new_name).c_str()) != 0) {
    units_.Failed = true;
    return false;
  }
  MoveState(old_name, new_name);
  names_changed_ = true;
  return true;
}

void TvlDirectoryJournal::CommitLocked() {
  if (!touched_) return;
  // Written files and the directory are synced before the journal commits, so a crash before the
  // commit still finds the journal to undo with.
  if (FileSettings().SyncOnFlush) {
    for (TDiskFile* f : written_) f->Flush();
    if (names_changed_) vlSyncDirectory(directory_);
  }
  file_.Commit();
  // Asides are deleted only after the commit, and a failed unlink is ignored.
  for (const std::string& aside : asides_) ::unlink((directory_ + aside).c_str());
  ResetUnit();
}

void TvlDirectoryJournal::BeginUnit() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ++units_.Depth;
}

void TvlDirectoryJournal::EndUnit(bool commit) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  units_.End(commit, [this] { CommitLocked(); });
}

void TvlDirectoryJournal::StartTransaction() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  units_.StartTransaction([this] { CommitLocked(); });
}

void TvlDirectoryJournal::CommitTransaction() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  units_.CommitTransaction([this] { CommitLocked(); });
}

void TvlDirectoryJournal::RollBack() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  units_.Transaction = false;
  // The savepoint is dropped first, so everything is undone back to the unit's start.
  savepoint_ = TSavepoint();
  if (file_.IsOpen() && touched_) Recover();
  ResetUnit();
  units_.Failed = false;
}

bool TvlDirectoryJournal::MarkSavepoint() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Refused outside a transaction, after a failure, with a savepoint already marked, or when not
  // the writer.
  if (!file_.IsOpen() || !units_.Transaction || units_.Failed || savepoint_.Active) return false;
  savepoint_ = TSavepoint();
  savepoint_.Active = true;
  // Keep copies to memory only when this is true.
  savepoint_.Touched = touched_;
  savepoint_.End = file_.End();
  return true;
}

void TvlDirectoryJournal::ReleaseSavepoint() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  savepoint_ = TSavepoint();
}

void TvlDirectoryJournal::RollBackToSavepoint() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!savepoint_.Active) return;
  // Until the files are back at the savepoint, the transaction cannot be
  // committed.
  units_.Failed = true;
  std::vector<TvlJournalRecord> records;
  std::vector<int64_t> offsets;
  // With nothing journaled, or no tail to load, only the copies in memory are undone.
  if (!touched_ || !file_.LoadTail(savepoint_.End, records, offsets)) records.clear();
  // The journal's records and the copies in memory, last kept first.
  const auto& kept = savepoint_.Kept;
  size_t m = kept.size();
  for (size_t i = records.size(); i-- > 0;) {
    // Memory copies kept after a record are undone before it. With copies at offsets 100 and 300
    // and records at 50 and 200, the order is copy 300, record 200, copy 100, record 50.
    for (; m > 0 && kept[m - 1].Offset > offsets[i]; --m) Undo(kept[m - 1].Record);
    const TvlJournalRecord& r = records[i];
    Undo(r);
    // A name change is never undone twice: once undone, its record goes
    // (undoing the records after it again is harmless).
    if (r.Op == joCreated || r.Op == joAside || r.Op == joRenamed) {
      if (FileSettings().SyncOnFlush) vlSyncDirectory(directory_);
      // The journal is cut back to the record's offset, so a crash cannot undo the name change a
      // second time.
      file_.CutBack(offsets[i]);
    }
  }
  // Copies kept before the first record after the mark are undone last.
  for (; m > 0; --m) Undo(kept[m - 1].Record);
  file_.CutBack(savepoint_.End);
  // If the unit had journaled before the mark, its state is rebuilt from the records that remain;
  // otherwise the unit starts afresh.
  if (savepoint_.Touched) {
    Replay();
  } else {
    ResetUnit();
  }
  savepoint_ = TSavepoint();
  units_.Failed = false;
}

void TvlDirectoryJournal::Replay() {
  std::vector<TvlJournalRecord> records;
  int64_t undone = 0;
  // Only states_, asides_ and names_changed_ are rebuilt; touched_ and written_ stay as they were.
  states_.clear();
  asides_.clear();
  names_changed_ = false;
  if (!file_.Load(records, undone)) return;
  for (const TvlJournalRecord& r : records) {
    switch (r.Op) {
      case joLength:
        // The first one of a file is the length the unit began with.
        if (!states_.count(r.Name)) states_[r.Name].Length = r.Value;
        break;
      case joBytes:
        // A bytes record's offset gives its block: 8192 is block 2.
        states_[r.Name].Blocks.insert(r.Value / kBlockSize);
        break;
      case joCreated: {
        TFileState state;
        state.Created = true;
        states_[r.Name] = std::move(state);
        names_changed_ = true;
        break;
      }
      case joAside:
        // The state follows the file from its old name to the aside, as KeepAside did.
        MoveEntry(states_, r.Name, r.Name2);
        asides_.push_back(r.Name2);
        names_changed_ = true;
        break;
      case joRenamed:
        MoveEntry(states_, r.Name, r.Name2);
        names_changed_ = true;
        break;
    }
  }
}

}  // namespace vel
