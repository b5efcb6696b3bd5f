#include "engine/files/ContainerJournal.h"

#include <algorithm>
#include <vector>

#include "engine/files/FileSettings.h"
#include "engine/files/VSFSHugeFile.h"

namespace vel {

TvlContainerJournal::TvlContainerJournal(TVSFSHugeFile& stream, const std::string& container_path,
                                         int32_t page_size)
    : stream_(stream),
      file_(PathFor(container_path), TvlJournalFile::kKindContainer,
            static_cast<uint32_t>(page_size), true),
      page_size_(page_size > 0 ? page_size : 4096) {}

TvlContainerJournal::~TvlContainerJournal() {
  try {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (touched_ && !units_.Failed && !units_.Transaction) CommitLocked();
  } catch (const std::exception&) {
  }
  // A journal that still holds a unit stays for the next writer.
  file_.Close(!file_.UnitActive());
}

void TvlContainerJournal::Apply(TVSFSHugeFile& stream, const std::vector<TvlJournalRecord>& records,
                                int64_t undone, TvlJournalFile* progress) {
  // Page images and the length are put back as often as recovery runs; no
  // progress needs keeping.
  (void)progress;
  for (int64_t i = static_cast<int64_t>(records.size()) - 1 - undone; i >= 0; --i) {
    const TvlJournalRecord& r = records[static_cast<size_t>(i)];
    if (r.Op == joBytes) {
      stream.Seek(kSeekBeginning, r.Value);
      stream.WriteBuffer(r.Bytes.data(), static_cast<int64_t>(r.Bytes.size()));
    } else if (r.Op == joLength) {
      stream.SetSize(r.Value);
    }
  }
}

void TvlContainerJournal::Open() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!file_.OpenForWriting()) {
    throw Exception("Cannot open the journal \"" + file_.Path() + "\" of the database",
                    TFailureCause::fcInUse);
  }
  std::vector<TvlJournalRecord> records;
  int64_t undone = 0;
  if (file_.Load(records, undone)) {
    Apply(stream_, records, undone, &file_);
    stream_.Flush();
    file_.Invalidate();
  }
}

bool TvlContainerJournal::RollBackInMemory(TVSFSHugeFile& stream,
                                           const std::string& container_path) {
  const std::string path = PathFor(container_path);
  if (!TvlJournalFile::LeftBehind(path)) return false;
  std::vector<TvlJournalRecord> records;
  int64_t undone = 0;
  if (!TvlJournalFile::LoadFile(path, records, undone)) return false;
  Apply(stream, records, undone, nullptr);
  return true;
}

void TvlContainerJournal::SetPageSize(int32_t page_size) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (page_size > 0) page_size_ = page_size;
  file_.SetBlockSize(static_cast<uint32_t>(page_size));
}

void TvlContainerJournal::Touch(std::vector<uint8_t>& out) {
  if (!touched_) {
    original_size_ = stream_.GetSize();
    captured_.clear();
    file_.AddRecord(out, joLength, original_size_, {}, {}, nullptr, 0);
    touched_ = true;
    // The length at a savepoint of a unit that had not journaled yet is
    // the one just kept.
    savepoint_.Noted = true;
    if (FileSettings().SyncOnFlush) stream_.HoldOverwrites(page_size_, original_size_);
  }
  if (savepoint_.Active && !savepoint_.Noted) {
    file_.AddRecord(out, joLength, savepoint_.Size, {}, {}, nullptr, 0);
    savepoint_.Noted = true;
  }
}

void TvlContainerJournal::Capture(int64_t from, int64_t to, std::vector<uint8_t>& out) {
  // After a savepoint, pages are kept as they were at the mark (a page the
  // transaction kept before holds other bytes by now).
  const bool savepoint = savepoint_.Active;
  const int64_t limit = savepoint ? savepoint_.Size : original_size_;
  std::unordered_set<int64_t>& captured = savepoint ? savepoint_.Captured : captured_;
  to = std::min(to, limit);
  if (from >= to) return;
  std::vector<uint8_t> page;
  for (int64_t p = from / page_size_; p * page_size_ < to; ++p) {
    if (!captured.insert(p).second) continue;
    const int64_t start = p * page_size_;
    const int64_t size = std::min(page_size_, limit - start);
    page.resize(static_cast<size_t>(size));
    if (stream_.ReadAt(start, page.data(), size) != size) {
      captured.erase(p);
      units_.Failed = true;
      throw Exception("TvlContainerJournal.Capture - cannot read the page at " +
                          std::to_string(start) + " of \"" + stream_.FileName() + "\"",
                      TFailureCause::fcIoError);
    }
    file_.AddRecord(out, joBytes, start, {}, {}, page.data(), page.size());
    // A page the transaction had not kept is as it was at its start: what
    // was kept now serves the transaction too.
    if (savepoint && captured_.insert(p).second) savepoint_.Added.push_back(p);
  }
}

void TvlContainerJournal::BeforeWrite(int64_t pos, int64_t count) {
  if (count <= 0) return;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<uint8_t> out;
  try {
    Touch(out);
    Capture(pos, pos + count, out);
    if (!out.empty()) {
      file_.Append(out);
      // Held overwrites wait for one sync before the first of them is
      // written; others are written right after this returns.
      if (!stream_.HoldsOverwrites()) file_.SyncAppended();
    }
    if (stream_.HeldBytes() > kMaxHeldBytes) WriteHeldPages();
  } catch (...) {
    units_.Failed = true;
    throw;
  }
}

void TvlContainerJournal::WriteHeldPages() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!stream_.HasHeld()) return;
  try {
    file_.SyncAppended();
    stream_.WriteHeld();
  } catch (...) {
    units_.Failed = true;
    throw;
  }
}

void TvlContainerJournal::BeforeResize(int64_t new_size) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<uint8_t> out;
  try {
    Touch(out);
    Capture(new_size, std::max(original_size_, savepoint_.Size), out);
    if (!out.empty()) {
      file_.Append(out);
      file_.SyncAppended();
    }
  } catch (...) {
    units_.Failed = true;
    throw;
  }
}

void TvlContainerJournal::NoteFailure() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  units_.Failed = true;
}

void TvlContainerJournal::CommitLocked() {
  if (before_commit_) before_commit_();
  if (!touched_) return;
  WriteHeldPages();
  stream_.StopHolding();
  if (FileSettings().SyncOnFlush) stream_.Flush();
  file_.Commit();
  touched_ = false;
  captured_.clear();
  savepoint_ = TSavepoint();
}

void TvlContainerJournal::BeginUnit() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ++units_.Depth;
}

void TvlContainerJournal::EndUnit(bool commit) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  units_.End(commit, [this] { CommitLocked(); });
}

void TvlContainerJournal::StartTransaction() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  units_.StartTransaction([this] { CommitLocked(); });
}

void TvlContainerJournal::CommitTransaction() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  units_.CommitTransaction([this] { CommitLocked(); });
}

void TvlContainerJournal::RollBack() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  units_.Transaction = false;
  savepoint_ = TSavepoint();
  // Held overwrites never reached the stream.
  stream_.DropHeld();
  if (!touched_) {
    units_.Failed = false;
    return;
  }
  std::vector<TvlJournalRecord> records;
  int64_t undone = 0;
  stream_.SetJournal(nullptr);
  try {
    if (file_.Load(records, undone)) Apply(stream_, records, undone, &file_);
  } catch (...) {
    stream_.SetJournal(this);
    throw;
  }
  stream_.SetJournal(this);
  stream_.Flush();
  file_.Invalidate();
  touched_ = false;
  captured_.clear();
  units_.Failed = false;
}

bool TvlContainerJournal::MarkSavepoint() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!units_.Transaction || units_.Failed || savepoint_.Active) return false;
  // No held overwrite spans the mark: what is held now belongs before it.
  WriteHeldPages();
  savepoint_ = TSavepoint();
  savepoint_.Active = true;
  savepoint_.Touched = touched_;
  savepoint_.End = file_.End();
  savepoint_.Size = stream_.GetSize();
  return true;
}

void TvlContainerJournal::ReleaseSavepoint() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  savepoint_ = TSavepoint();
}

void TvlContainerJournal::RollBackToSavepoint() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!savepoint_.Active) return;
  // Until the stream is back at the savepoint, the transaction cannot be
  // committed.
  units_.Failed = true;
  // Overwrites held since the mark never reached the stream.
  stream_.DropHeld();
  std::vector<TvlJournalRecord> records;
  std::vector<int64_t> offsets;
  stream_.SetJournal(nullptr);
  try {
    if (touched_ && file_.LoadTail(savepoint_.End, records, offsets)) {
      Apply(stream_, records, 0, nullptr);
    }
    if (stream_.GetSize() != savepoint_.Size) stream_.SetSize(savepoint_.Size);
  } catch (...) {
    stream_.SetJournal(this);
    throw;
  }
  stream_.SetJournal(this);
  // The restored pages are on the disk before the records that could
  // restore them go.
  if (FileSettings().SyncOnFlush) stream_.Flush();
  file_.CutBack(savepoint_.End);
  if (!savepoint_.Touched) {
    touched_ = false;
    captured_.clear();
  } else {
    for (int64_t p : savepoint_.Added) captured_.erase(p);
    if (FileSettings().SyncOnFlush) stream_.HoldOverwrites(page_size_, original_size_);
  }
  savepoint_ = TSavepoint();
  units_.Failed = false;
}

}  // namespace vel
