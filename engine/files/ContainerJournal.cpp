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
  if (touched_) return;
  original_size_ = stream_.GetSize();
  captured_.clear();
  file_.AddRecord(out, joLength, original_size_, {}, {}, nullptr, 0);
  touched_ = true;
  if (FileSettings().SyncOnFlush) stream_.HoldOverwrites(page_size_, original_size_);
}

void TvlContainerJournal::Capture(int64_t from, int64_t to, std::vector<uint8_t>& out) {
  to = std::min(to, original_size_);
  if (from >= to) return;
  std::vector<uint8_t> page;
  for (int64_t p = from / page_size_; p * page_size_ < to; ++p) {
    if (!captured_.insert(p).second) continue;
    const int64_t start = p * page_size_;
    const int64_t size = std::min(page_size_, original_size_ - start);
    page.resize(static_cast<size_t>(size));
    if (stream_.ReadAt(start, page.data(), size) != size) {
      captured_.erase(p);
      units_.Failed = true;
      throw Exception("TvlContainerJournal.Capture - cannot read the page at " +
                          std::to_string(start) + " of \"" + stream_.FileName() + "\"",
                      TFailureCause::fcIoError);
    }
    file_.AddRecord(out, joBytes, start, {}, {}, page.data(), page.size());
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
    Capture(new_size, original_size_, out);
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

}  // namespace vel
