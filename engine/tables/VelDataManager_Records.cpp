/*
 * Appends, updates and deletes the table's fixed-size records while keeping the record cache,
 * every index list, the pending-write log and the change notices in step. The writing operations
 * take the lock, check that the table is open and writable, bring indexes up to date on tables of
 * more than ten records, check the identifier, then change the indexes and the cache. A delete
 * fills the gap by moving the last record into the freed slot, so record numbers stay dense. Reads
 * from the store let log entries override the file's bytes. Flushing writes logged records first,
 * then headers, then the file length.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/platform/Bytes.h"
#include "engine/platform/Clock.h"
#include "engine/platform/Exception.h"
#include "engine/tables/VelDataManager.h"

namespace vel {

namespace {

[[noreturn]] void NotOpen(const char* op) {
  throw Exception(std::string("Error in TVelDataManager.") + op + " - table is not opened.");
}

[[noreturn]] void ReadOnlyTable(const char* op) {
  throw Exception(std::string("Error in TVelDataManager.") + op + " - table is in ReadOnly mode!");
}

// The key prefix of a record in an index.
std::array<uint8_t, TvlKeyPrefixCoder::kMaxWidth> KeyOf(const TvlIndex& index,
                                                        const uint8_t* record) {
  // Value-initialised, so any bytes the coder leaves unwritten stay zero and every key has the
  // same width.
  std::array<uint8_t, TvlKeyPrefixCoder::kMaxWidth> key{};
  index.Coder.Encode(record, index.Header.Fields.size(), true, key.data());
  return key;
}

}  // namespace

// The identifier is a little-endian 32-bit value at the geometry's IdOffset.
uint32_t TVelDataManager::RecordId(const uint8_t* record, const TvlRecordGeometry& g) {
  return LoadLe<uint32_t>(record + g.IdOffset());
}

// Null flags are one bit per field, lowest bit first: field 9 is bit 1 of byte 1. A negative field
// number counts as not null.
bool TVelDataManager::IsFieldNull(const uint8_t* record, int field_no) const {
  if (field_no < 0) return false;
  const uint8_t* bits = record + geometry_.NullOffset();
  return (bits[field_no / 8] >> (field_no % 8)) & 1;
}

// Fills dest with count records starting at start_rec_no. Each record comes from the log when the
// log has it, otherwise from the file. A record the file did not supply and the log lacks throws.
void TVelDataManager::ReadRecordsFromStore(int32_t start_rec_no, int32_t count, uint8_t* dest) {
  const int32_t rs = geometry_.RecordSize;
  const int64_t want = static_cast<int64_t>(count) * rs;
  int64_t got =
      dat_file_->ReadAt(records_start_ + static_cast<int64_t>(start_rec_no) * rs, dest, want);
  // A negative read result counts as nothing read. With rs 100 and got 250, whole is 2, so record
  // index 2 must come from the log.
  const int32_t whole = static_cast<int32_t>(std::max<int64_t>(got, 0) / rs);
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* rec = dest + static_cast<size_t>(i) * rs;
    const uint8_t* pending = log_ ? log_->FindRecord(start_rec_no + i) : nullptr;
    if (pending) {
      std::memcpy(rec, pending, static_cast<size_t>(rs));
    } else if (i >= whole) {
      throw Exception("TRecordsPage.ReadRecords - Cannot read so many records.");
    }
    // The log holds encrypted bytes (see LogRecord), so file and log copies both go through the
    // same decryption.
    if (encrypted_) ChangeBufferEncryption(rec, false);
  }
}

// Returns a pointer into the cache, not a copy.
const uint8_t* TVelDataManager::GetRecord(int32_t rec_no) {
  auto lock = Lock();
  if (!open_) NotOpen("GetRecord");
  if (rec_no < 0 || rec_no >= record_count_) {
    throw Exception("TRecordsPage.GetRecordPtr - Cannot find record");
  }
  return cache_->GetRecord(rec_no);
}

// When the table is encrypted, the log gets an encrypted copy, so the caller's plain buffer is
// left untouched.
void TVelDataManager::LogRecord(int32_t rec_no, const uint8_t* plain) {
  if (!encrypted_) {
    log_->AddRecord(rec_no, plain);
    return;
  }
  std::vector<uint8_t> copy(plain, plain + geometry_.RecordSize);
  ChangeBufferEncryption(copy.data(), true);
  log_->AddRecord(rec_no, copy.data());
}

// Counts changes that arrive less than 1000 ticks apart. On a table of at most ten records, the
// 102nd such change in a row (burst count 101) returns false, and then only the active index is
// kept current.
bool TVelDataManager::MaintainAllIndexes() {
  const uint64_t now = GetTickCount();
  burst_changes_ = now - last_change_tick_ < 1000 ? burst_changes_ + 1 : 0;
  last_change_tick_ = now;
  return !(record_count_ <= 10 && burst_changes_ > 100);
}

int32_t TVelDataManager::AppendRecord(const uint8_t* record, int active_index) {
  auto lock = Lock();
  if (!open_) NotOpen("AppendRecord");
  if (ReadOnly()) ReadOnlyTable("AppendRecord");
  // record_count_ is incremented below, so it must not already be at its maximum.
  if (record_count_ == INT32_MAX) {
    throw Exception(
        "Error in TVelDataManager.AppendRecord - the table holds the most records a "
        "table can hold.");
  }
  // At ten records or fewer, indexes marked not current stay that way here.
  if (record_count_ > 10) EnsureIndexesCurrent();
  const uint32_t id = RecordId(record, geometry_);
  CheckRecordId(id, "AppendRecord");
  // An identifier not above every one given so far may be taken already.
  if (id <= last_id_) ids_doubtful_ = true;
  // last_id_ only rises, so a lower identifier leaves it unchanged.
  if (id >= last_id_) last_id_ = id;
  ++change_count_;
  const bool all = MaintainAllIndexes();
  // A new record always takes the next free number, the current count.
  const int32_t rec_no = record_count_;
  if (blob_field_count_ > 0) vlAddBLOBRecord();
  cache_->AppendRecord(record, rec_no);
  ++record_count_;
  int32_t result = 0;
  for (size_t i = 0; i < indexes_.size(); ++i) {
    TvlIndex& index = *indexes_[i];
    // An index skipped here is marked not current rather than left with a missing entry.
    if (index.Current && (all || static_cast<int>(i) == active_index)) {
      size_t pos = KeyPosition(i, record);
      index.List.Insert(pos, static_cast<uint32_t>(rec_no), KeyOf(index, record).data());
      // The result is the new record's place in the active index, or 0 when no index was
      // maintained as active.
      if (static_cast<int>(i) == active_index) result = static_cast<int32_t>(pos);
    } else {
      index.Current = false;
    }
  }
  indexes_changed_ = true;
  LogRecord(rec_no, record);
  NoteChange(TvlRecordChange::Append, rec_no, -1, nullptr);
  FlushIfDue();
  return result;
}

// Searches by the image's key and accepts the entry at that place only if it points at rec_no.
// Otherwise it falls back to FindRecordPosition, whose negative result means not found.
int32_t TVelDataManager::IndexPositionOf(size_t i, const uint8_t* image, int32_t rec_no) {
  const size_t pos = KeyPosition(i, image);
  const TvlIndexList& list = indexes_[i]->List;
  if (pos < list.Count() && list.At(pos) == static_cast<uint32_t>(rec_no)) {
    return static_cast<int32_t>(pos);
  }
  return FindRecordPosition(i, rec_no);
}

bool TVelDataManager::SameIndexEntry(const TvlIndexHeader& h, const uint8_t* a,
                                     const uint8_t* b) const {
  // Lists order by the key fields, then the identifier.
  if (RecordId(a, geometry_) != RecordId(b, geometry_)) return false;
  // Null flags and raw field bytes are compared, so two nulls with different leftover bytes still
  // count as a change.
  for (const int32_t f : h.Fields) {
    if (f < 0) continue;
    const TvlFieldHeader& fh = fields_[static_cast<size_t>(f)];
    if (IsFieldNull(a, f) != IsFieldNull(b, f)) return false;
    if (std::memcmp(a + fh.Offset, b + fh.Offset, static_cast<size_t>(fh.Size)) != 0) return false;
  }
  return true;
}

// Returns the record's position in the active index after the update.
int32_t TVelDataManager::UpdateRecord(const uint8_t* record, int active_index, int32_t rec_no) {
  auto lock = Lock();
  if (!open_) NotOpen("UpdateRecord");
  if (ReadOnly()) ReadOnlyTable("UpdateRecord");
  if (rec_no < 0 || rec_no >= record_count_) {
    throw Exception("Error in TVelDataManager.UpdateRecord - invalid record number " +
                    std::to_string(rec_no));
  }
  if (record_count_ > 10) EnsureIndexesCurrent();
  const uint32_t id = RecordId(record, geometry_);
  CheckRecordId(id, "UpdateRecord");
  if (id >= last_id_) last_id_ = id;
  ++change_count_;
  const bool all = MaintainAllIndexes();
  const int32_t rs = geometry_.RecordSize;
  // The old image is copied before the cache slot is overwritten; index lookup and NoteChange both
  // need it.
  std::vector<uint8_t> old(cache_->GetRecord(rec_no), cache_->GetRecord(rec_no) + rs);
  // A changed identifier may collide with another record's.
  if (RecordId(old.data(), geometry_) != id) ids_doubtful_ = true;
  int32_t result = 0;
  for (size_t i = 0; i < indexes_.size(); ++i) {
    TvlIndex& index = *indexes_[i];
    if (!index.Current || !(all || static_cast<int>(i) == active_index)) {
      index.Current = false;
      continue;
    }
    // An entry whose key and identifier keep their bytes keeps its place:
    // it is searched for only when the caller wants its position.
    const bool same = SameIndexEntry(index.Header, old.data(), record);
    if (same && static_cast<int>(i) != active_index) continue;
    const int32_t old_pos = IndexPositionOf(i, old.data(), rec_no);
    // An old entry that cannot be found marks the index not current instead of failing the update.
    if (old_pos < 0) {
      index.Current = false;
      continue;
    }
    if (same) {
      result = old_pos;
      continue;
    }
    // The old entry is erased before KeyPosition, so the new position is computed without it.
    index.List.Erase(static_cast<size_t>(old_pos));
    size_t pos = KeyPosition(i, record);
    index.List.Insert(pos, static_cast<uint32_t>(rec_no), KeyOf(index, record).data());
    if (static_cast<int>(i) == active_index) result = static_cast<int32_t>(pos);
  }
  indexes_changed_ = true;
  std::memcpy(cache_->GetRecord(rec_no), record, static_cast<size_t>(rs));
  LogRecord(rec_no, record);
  NoteChange(TvlRecordChange::Update, rec_no, -1, &old);
  FlushIfDue();
  return result;
}

// Deleting record 1 of 5 moves record 4 into slot 1. In each index, the entry for 4 is renumbered
// to 1 and the entry for 1 is erased.
int32_t TVelDataManager::vlDeleteRecord(int active_index, int32_t rec_no) {
  auto lock = Lock();
  if (!open_) NotOpen("vlDeleteRecord");
  if (ReadOnly()) ReadOnlyTable("vlDeleteRecord");
  if (rec_no < 0 || rec_no >= record_count_) {
    throw Exception("TVelDataManager.vlDeleteRecord - invalid record Number, recPos = " +
                    std::to_string(rec_no));
  }
  if (record_count_ > 10) EnsureIndexesCurrent();
  ++change_count_;
  const int32_t last = record_count_ - 1;
  const int32_t rs = geometry_.RecordSize;
  const bool all = MaintainAllIndexes();
  // Both images are copied because cache_->DeleteRecord overwrites the slot with the last record.
  std::vector<uint8_t> deleted(cache_->GetRecord(rec_no), cache_->GetRecord(rec_no) + rs);
  std::vector<uint8_t> moved(cache_->GetRecord(last), cache_->GetRecord(last) + rs);
  int32_t result = 0;
  for (size_t i = 0; i < indexes_.size(); ++i) {
    TvlIndex& index = *indexes_[i];
    if (!index.Current || !(all || static_cast<int>(i) == active_index)) {
      index.Current = false;
      continue;
    }
    const int32_t pos = IndexPositionOf(i, deleted.data(), rec_no);
    if (pos < 0) {
      throw Exception("TVelDataManager.vlDeleteRecord - invalid record Number, recPos = " +
                      std::to_string(rec_no));
    }
    if (rec_no != last) {
      const int32_t last_pos = IndexPositionOf(i, moved.data(), last);
      if (last_pos < 0) {
        throw Exception("TVelDataManager.vlDeleteRecord - invalid record Number, last = " +
                        std::to_string(last));
      }
      // Renumbering happens before the erase, while last_pos still indexes the list as it was
      // searched.
      index.List.Set(static_cast<size_t>(last_pos), static_cast<uint32_t>(rec_no));
      if (static_cast<int>(i) == active_index) result = last_pos;
    }
    index.List.Erase(static_cast<size_t>(pos));
  }
  indexes_changed_ = true;
  if (blob_field_count_ > 0) DeleteBLOBRecord(rec_no, last);
  cache_->DeleteRecord(rec_no, last);
  --record_count_;
  // The moved record is logged at its new number. Deleting the last record logs nothing; the
  // surplus file length is cut on flush.
  if (rec_no != last) LogRecord(rec_no, moved.data());
  // Passes the moved record's old number, or -1 when no record moved.
  NoteChange(TvlRecordChange::Delete, rec_no, rec_no != last ? last : -1, &deleted);
  FlushIfDue();
  return result;
}

void TVelDataManager::CheckRecordId(uint32_t id, const char* op) {
  // The counter never wraps: the next identifier after the last one must
  // still be a valid identifier.
  if (id >= kMaxRecordId) {
    // With kMaxRecordId 1000, identifier 999 is rejected and 998 is the largest accepted.
    throw Exception(std::string("Error in TVelDataManager.") + op + " - record identifier " +
                    std::to_string(id) + " is beyond the largest one a table can use (" +
                    std::to_string(kMaxRecordId - 1) + ").");
  }
}

void TVelDataManager::SetNextRecordId(uint32_t id) {
  auto lock = Lock();
  // Id 0 would make id - 1 wrap, so it is passed as kMaxRecordId, which CheckRecordId always
  // rejects.
  if (id == 0 || id > kMaxRecordId - 1)
    CheckRecordId(id == 0 ? kMaxRecordId : id, "SetNextRecordId");
  // Identifiers handed out again may meet records that hold them.
  if (id - 1 < last_id_) ids_doubtful_ = true;
  // The next identifier handed out is id. For example, id 50 with last_id_ 80 sets last_id_ to 49
  // and marks identifiers doubtful.
  last_id_ = id - 1;
  ++change_count_;
}

// When the log reports a flush due, writes the log, the data, the headers, the cut and the BLOB
// headers without the skip checks of FlushBuffers.
void TVelDataManager::FlushIfDue() {
  if (!auto_flush_ || ReadOnly() || !log_) return;
  if (!log_->FlushDue(GetTickCount())) return;
  // The unit spans all the writes below, until this method returns.
  TvlUnit unit(files_);
  log_->FlushBuffers();
  dat_file_->Flush();
  SaveTableHeaders();
  CutDataFile();
  SaveBLOBHeaders();
}

// Order: the records, then the headers that count them, then the file length
// (a longer file is cut at the next open; a header never counts records that
// are not written).
void TVelDataManager::FlushBuffers(bool final) {
  auto lock = Lock();
  if (!open_ || ReadOnly()) return;
  const bool had_entries = log_->EntryCount() > 0;
  // Headers are due whenever the change count moved since the last save.
  bool headers = change_count_ != saved_change_count_;
  if (headers && !final) {
    if (change_count_ == deferred_count_) {
      headers = false;
    } else if (OnlyChangeCountMoved(BuildTableHeaders())) {
      deferred_count_ = change_count_;
      headers = false;
    }
  }
  // For example, records_start_ 512 and three records of 100 bytes give 812.
  const int64_t expected =
      records_start_ + static_cast<int64_t>(record_count_) * geometry_.RecordSize;
  // A file longer than its records (after a delete) is cut when the table
  // closes, not at each statement: a cut rewrites the file's directory
  // entry, and the next append fills the space again. A longer file is
  // also cut at the next opening for writing.
  const int64_t size = dat_file_->GetSize();
  // A final flush corrects any length mismatch; other flushes act only when the file is shorter
  // than its records.
  const bool cut = final ? size != expected : size < expected;
  // BLOB headers are saved when marked dirty or when records were written.
  const bool blobs = blob_field_count_ > 0 && (blob_dirty_ || had_entries);
  // Nothing to write (a table flushed already, at the start and the end of
  // each statement): no unit either.
  if (!had_entries && !headers && !cut && !blobs) return;
  TvlUnit unit(files_);
  log_->FlushBuffers();
  if (had_entries) dat_file_->Flush();
  if (headers) SaveTableHeaders();
  if (cut) CutDataFile();
  // A table with nothing to write (a query's table, parked again) does not
  // wait for the disk.
  if (had_entries || headers || cut) dat_file_->Flush();
  if (blobs) SaveBLOBHeaders();
}

}  // namespace vel
