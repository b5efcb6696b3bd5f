#include "engine/files/ContainerJournal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "engine/files/FileSettings.h"
#include "engine/files/VSFSHugeFile.h"

namespace vel {
namespace {

// Whether two short ranges (a chunk) hold the same bytes: eight bytes at a
// time without an early exit, cheaper than a library call per chunk.
bool SameBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  uint64_t diff = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    diff |= x ^ y;
  }
  for (; i < n; ++i) diff |= static_cast<uint64_t>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

TvlContainerJournal::TvlContainerJournal(TVSFSHugeFile& stream, const std::string& container_path,
                                         int32_t page_size)
    : stream_(stream),
      file_(PathFor(container_path), TvlJournalFile::kKindContainer,
            static_cast<uint32_t>(page_size), true),
      page_size_(page_size > 0 ? page_size : 4096),
      chunk_size_(std::max<int64_t>(16, (page_size_ + 63) / 64)) {}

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
  if (page_size > 0 && page_size != page_size_) {
    // Chunks kept so far were counted in the old page size; keeping bytes
    // again is harmless (recovery puts back the first copy last).
    page_size_ = page_size;
    chunk_size_ = std::max<int64_t>(16, (page_size_ + 63) / 64);
    captured_.clear();
    savepoint_.Captured.clear();
    savepoint_.Added.clear();
  }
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

TvlContainerJournal::TChunkMask TvlContainerJournal::ChunkBits(int64_t first, int64_t count) const {
  if (count <= 0) return 0;
  const TChunkMask run = count >= 64 ? ~TChunkMask{0} : ((TChunkMask{1} << count) - 1);
  return run << first;
}

void TvlContainerJournal::Capture(int64_t from, int64_t to, const uint8_t* data,
                                  std::vector<uint8_t>& out) {
  // Big ranges (a cut, a long write) a window of pages at a time.
  const int64_t window = page_size_ * 64;
  while (from < to) {
    const int64_t step = std::min(to, (from / window + 1) * window);
    CaptureWindow(from, step, data, out);
    if (data != nullptr) data += step - from;
    from = step;
  }
}

void TvlContainerJournal::CaptureWindow(int64_t from, int64_t to, const uint8_t* data,
                                        std::vector<uint8_t>& out) {
  // After a savepoint, bytes are kept as they were at the mark (bytes the
  // transaction kept before hold other values by now).
  const bool savepoint = savepoint_.Active;
  const int64_t limit = savepoint ? savepoint_.Size : original_size_;
  auto& captured = savepoint ? savepoint_.Captured : captured_;
  const int64_t write_from = from;
  to = std::min(to, limit);
  if (from >= to) return;
  // The chunks not kept yet, page by page (a window has at most 64 pages),
  // and the span from the first to the last of them: bytes kept already
  // may be gone (a cut), those not kept are all there.
  const int64_t first_page = from / page_size_;
  std::array<TChunkMask, 65> wants{};
  int64_t lo = -1, hi = -1;
  for (int64_t p = first_page; p * page_size_ < to; ++p) {
    const int64_t start = p * page_size_;
    const int64_t a = std::max(from, start);
    const int64_t b = std::min(to, start + page_size_);
    const int64_t first = (a - start) / chunk_size_;
    const int64_t last = (b - 1 - start) / chunk_size_;  // inclusive
    const TChunkMask want = ChunkBits(first, last - first + 1) & ~captured[p];
    wants[static_cast<size_t>(p - first_page)] = want;
    if (want == 0) continue;
    if (lo < 0) lo = start + std::countr_zero(want) * chunk_size_;
    hi = std::min(limit, start + (64 - std::countl_zero(want)) * chunk_size_);
  }
  if (lo < 0) return;
  old_.resize(static_cast<size_t>(hi - lo));
  if (stream_.ReadAt(lo, old_.data(), hi - lo) != hi - lo) {
    units_.Failed = true;
    throw Exception("TvlContainerJournal.Capture - cannot read the bytes at " + std::to_string(lo) +
                        " of \"" + stream_.FileName() + "\"",
                    TFailureCause::fcIoError);
  }
  for (int64_t p = first_page; p * page_size_ < to; ++p) {
    const int64_t start = p * page_size_;
    const int64_t a = std::max(from, start);
    const int64_t b = std::min(to, start + page_size_);
    const int64_t first = (a - start) / chunk_size_;
    const int64_t last = (b - 1 - start) / chunk_size_;  // inclusive
    TChunkMask want = wants[static_cast<size_t>(p - first_page)];
    if (want == 0) continue;
    TChunkMask& kept = captured[p];
    if (data != nullptr) {
      // Only chunks whose bytes change: the others hold their old values
      // still (every byte the unit changed has been kept).
      for (int64_t k = first; k <= last; ++k) {
        if (!(want & (TChunkMask{1} << k))) continue;
        const int64_t ca = std::max(a, start + k * chunk_size_);
        const int64_t cb = std::min(b, start + (k + 1) * chunk_size_);
        if (SameBytes(data + (ca - write_from), old_.data() + (ca - lo),
                      static_cast<size_t>(cb - ca))) {
          want &= ~(TChunkMask{1} << k);
        }
      }
      if (want == 0) continue;
    }
    kept |= want;
    // After a mark, chunks the transaction has journaled already, or that
    // lie past the stream's length at its start, are restored by recovery
    // without this copy: it stays in memory for a rollback to the mark.
    TChunkMask memory = 0;
    if (savepoint && savepoint_.Touched) {
      memory = want & captured_[p];
      if (start + page_size_ > original_size_) {
        for (int64_t k = first; k <= last; ++k) {
          if (start + k * chunk_size_ >= original_size_) memory |= want & (TChunkMask{1} << k);
        }
      }
    }
    TChunkMask journaled = 0;
    // A record per run of chunks.
    for (int64_t k = first; k <= last;) {
      const TChunkMask bit = TChunkMask{1} << k;
      if (!(want & bit)) {
        ++k;
        continue;
      }
      const bool in_memory = (memory & bit) != 0;
      int64_t e = k;
      while (e + 1 <= last && (want & (TChunkMask{1} << (e + 1))) &&
             ((memory & (TChunkMask{1} << (e + 1))) != 0) == in_memory) {
        ++e;
      }
      const int64_t ra = start + k * chunk_size_;
      const int64_t rb = std::min(limit, start + (e + 1) * chunk_size_);
      const uint8_t* bytes = old_.data() + (ra - lo);
      const size_t size = static_cast<size_t>(rb - ra);
      if (in_memory && savepoint_.KeptBytes + size <= kMaxSavepointBytes) {
        TKept copy;
        copy.Offset = file_.End() + static_cast<int64_t>(out.size());
        copy.Pos = ra;
        copy.Bytes.assign(bytes, bytes + size);
        savepoint_.Kept.push_back(std::move(copy));
        savepoint_.KeptBytes += size;
      } else {
        file_.AddRecord(out, joBytes, ra, {}, {}, bytes, size);
        journaled |= ChunkBits(k, e - k + 1);
      }
      k = e + 1;
    }
    // Bytes the transaction had not kept are as they were at its start:
    // what was journaled now serves the transaction too.
    if (savepoint) {
      TChunkMask& unit = captured_[p];
      const TChunkMask added = journaled & ~unit;
      if (added != 0) {
        unit |= added;
        savepoint_.Added.emplace_back(p, added);
      }
    }
  }
}

void TvlContainerJournal::BeforeWrite(int64_t pos, int64_t count, const uint8_t* data) {
  if (count <= 0) return;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<uint8_t> out;
  try {
    Touch(out);
    Capture(pos, pos + count, data, out);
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
    Capture(new_size, std::max(original_size_, savepoint_.Size), nullptr, out);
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
  // The transaction's journal holds the length at its start already; a
  // rollback to the mark sets the length noted here.
  savepoint_.Noted = touched_;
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
    if (touched_ && !file_.LoadTail(savepoint_.End, records, offsets)) records.clear();
    // The journal's records and the copies in memory, last kept first.
    const auto& kept = savepoint_.Kept;
    size_t m = kept.size();
    auto put_back = [this](int64_t pos, const std::vector<uint8_t>& bytes) {
      stream_.Seek(kSeekBeginning, pos);
      stream_.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    };
    for (size_t i = records.size(); i-- > 0;) {
      for (; m > 0 && kept[m - 1].Offset > offsets[i]; --m)
        put_back(kept[m - 1].Pos, kept[m - 1].Bytes);
      const TvlJournalRecord& r = records[i];
      if (r.Op == joBytes) {
        put_back(r.Value, r.Bytes);
      } else if (r.Op == joLength) {
        stream_.SetSize(r.Value);
      }
    }
    for (; m > 0; --m) put_back(kept[m - 1].Pos, kept[m - 1].Bytes);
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
    for (const auto& [p, bits] : savepoint_.Added) captured_[p] &= ~bits;
    if (FileSettings().SyncOnFlush) stream_.HoldOverwrites(page_size_, original_size_);
  }
  savepoint_ = TSavepoint();
  units_.Failed = false;
}

}  // namespace vel
