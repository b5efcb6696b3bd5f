/*
 * Carries out the editing side of a dataset over one table: starting, cancelling, posting and
 * deleting records, and the checks that guard a post. A post runs InternalPost, which checks
 * state, required fields and unique keys, finds an edited record again by its identifier, and then
 * hands the record to InsertIntoCursor or UpdateInCursor inside a TFlushGuard. Those methods
 * change the table through the data manager and keep the cursor's own list, count and position in
 * step with the index, a view or a filter. BLOB values edited through cache streams are written by
 * WriteCachedBlobs at the post. The direct-insert calls fill a separate buffer and post it without
 * the usual dataset navigation.
 */
#include <algorithm>
#include <cstring>

#include "engine/components/VelSession.h"
#include "engine/dataset/VelDataset.h"
#include "engine/tables/VelDataManager.h"
#include "engine/values/FieldTypes.h"
#include "engine/values/VlmException.h"

namespace vel {

namespace {

// Resumes automatic flushing and flushes, whatever happened.
class TFlushGuard {
 public:
  // Automatic flushing stays off for the guard's lifetime, so a post or delete that makes several
  // table changes flushes them together when the guard goes out of scope.
  explicit TFlushGuard(TVelDataManager* dm) : dm_(dm) { dm_->AutoFlush(false); }
  ~TFlushGuard() {
    dm_->AutoFlush(true);
    try {
      // Any exception is swallowed: the destructor can run while another exception is unwinding,
      // and a second one thrown from here would end the program.
      dm_->FlushIfDue();
    } catch (...) {
    }
  }
  TFlushGuard(const TFlushGuard&) = delete;
  TFlushGuard& operator=(const TFlushGuard&) = delete;

 private:
  TVelDataManager* dm_;
};

// Wraps the text in double quotes and doubles each quote inside it, e.g. ab"c becomes "ab""c", for
// the key-violation message.
std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

}  // namespace

// Zeroes the stored image, fills the null-flag bytes with 255 instead of zero, and gives the
// buffer the identifier one past the table's last.
void TVelDataset::InternalInitRecord(TRecordBuffer buffer) {
  const int32_t s = StoredImageSize();
  std::memset(buffer, 0, static_cast<size_t>(s));
  const TvlRecordGeometry& g = data_manager_->Geometry();
  std::memset(buffer + g.NullOffset(), 255, static_cast<size_t>(g.NullBytes));
  SetBufferRecordId(buffer, data_manager_->LastID() + 1);
}

void TVelDataset::InternalInsert() { inserting_ = true; }

// Remembers the identifier of the record about to be edited, or 0 when there is none, so
// InternalPost can find it again and CheckKeys can let it match itself.
void TVelDataset::InternalEdit() {
  const uint8_t* record = CurrentRecord();
  editing_id_ = record != nullptr ? BufferRecordId(record) : 0;
}

// Drops the unsaved BLOB streams and any direct-insert buffer and forgets the insert or edit, so
// nothing of the cancelled record reaches the next post.
void TVelDataset::InternalCancel() {
  FreeBlobCache();
  if (direct_insert_) {
    direct_buffer_.clear();
    direct_insert_ = false;
  }
  inserting_ = false;
  editing_id_ = 0;
}

void TVelDataset::Post() {
  TDataSet::Post();
  if (State() == TDataSetState::dsSetKey) {
    // The key buffer is kept as it is; leaving the key state is enough.
    SetState(TDataSetState::dsBrowse);
  }
}

// Throws on the first field, in field-header order, that is marked required but is NULL in the
// record.
void TVelDataset::CheckRequiredFields(const uint8_t* record) {
  const auto& fields = data_manager_->FieldHeaders();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].Required && BufferFieldNull(record, static_cast<int32_t>(i))) {
      throw Exception("Field '" + fields[i].Name + "' must have a value");
    }
  }
}

// Only unique indexes, and primary ones when include_primary is set, are checked; a stale index is
// built first so the lookup sees every record.
void TVelDataset::CheckKeys(uint8_t* record, const char* prefix, bool include_primary,
                            bool inserting) {
  for (size_t i = 0; i < data_manager_->IndexCount(); ++i) {
    const TvlIndexHeader& h = data_manager_->Index(i).Header;
    const bool unique = (h.Options & ixUnique) != 0;
    const bool primary = include_primary && (h.Options & ixPrimary) != 0;
    if (!unique && !primary) continue;
    if (!data_manager_->Index(i).Current) data_manager_->BuildIndex(i, false);
    const int32_t p = FindKeyInIndex(i, record, static_cast<int>(h.Fields.size()), true, true);
    // No entry with the same key in this index, so nothing to clash with.
    if (p < 0) continue;
    const int32_t rec_no =
        static_cast<int32_t>(data_manager_->Index(i).List.At(static_cast<size_t>(p)));
    // An index on the identifier alone (field -1): on insert a clash does not fail, the record
    // just gets the next free identifier, LastID() + 1.
    if (inserting && h.Fields.size() == 1 && h.Fields[0] == -1) {
      SetBufferRecordId(record, data_manager_->LastID() + 1);
      continue;
    }
    const uint32_t found_id = BufferRecordId(data_manager_->GetRecord(rec_no));
    // The match is the record itself, not another one.
    if (found_id == BufferRecordId(record)) continue;
    // The edited record itself, under the identifier it is given.
    if (!inserting && editing_id_ != 0 && found_id == editing_id_ &&
        !(h.Fields.size() == 1 && h.Fields[0] == -1)) {
      continue;
    }
    throw EDatabaseError(std::string(prefix) + "\r\nTable name = " + Quoted(table_name_) +
                         ".\r\nUnique index name = " + Quoted(h.Name) + ".");
  }
}

// Binary-searches the cursor's own list, which stays sorted by the current index, and returns
// where the record belongs among its cursor_count_ entries, fetching each compared record by its
// physical number.
int32_t TVelDataset::CursorInsertPosition(const uint8_t* record) {
  const size_t index = static_cast<size_t>(current_index_);
  return static_cast<int32_t>(data_manager_->ListBound(
      index, cursor_records_, record, 0, true, false, 0, static_cast<size_t>(cursor_count_),
      [&](uint32_t r) { return data_manager_->GetRecord(static_cast<int32_t>(r)); }));
}

// With a first row, a row limit or distinct fields, whether a record belongs in the cursor depends
// on its neighbours, so edits rebuild the cursor instead of patching it.
bool TVelDataset::CursorHasPositionalRestriction() const {
  return first_row_ >= 0 || max_rows_ >= 0 || !distinct_fields_.empty();
}

// Rebuilds the cursor and stands on the record with the given identifier; if it is gone, fallback
// is used, clamped to the last entry. E.g. fallback 5 with 3 entries gives 2; an empty cursor
// gives -1.
void TVelDataset::RebuildCursorAt(uint32_t id, int32_t fallback) {
  RebuildCursor();
  int32_t p = -1;
  for (int32_t k = 0; k < cursor_count_ && p < 0; ++k) {
    if (BufferRecordId(data_manager_->GetRecord(CursorRec(k))) == id) p = k;
  }
  if (p < 0) p = std::min(fallback, cursor_count_ - 1);
  cursor_position_ = cursor_count_ == 0 ? -1 : std::max(p, 0);
  cursor_changed_ = true;
}

void TVelDataset::InsertIntoCursor(const uint8_t* record) {
  CheckTableChanged();
  // p is the record's position in the current index; the new record is the table's last physical
  // record, hence rec_no.
  const int32_t p = data_manager_->AppendRecord(record, current_index_);
  const int32_t rec_no = data_manager_->RecordCount() - 1;
  if (CursorHasPositionalRestriction()) {
    RebuildCursorAt(BufferRecordId(record), cursor_position_);
    return;
  }
  if (cursor_view_) {
    // The index list already holds the record; the view moves its bounds.
    RefreshView();
    if (RecordMatchesCursor(record, false)) cursor_position_ = p - view_lower_;
  } else if (CursorRestricted()) {
    if (RecordMatchesCursor(record, false)) {
      // The bound search needs at least one entry; an empty cursor takes the record at position 0.
      const int32_t at = cursor_count_ == 0 ? 0 : CursorInsertPosition(record);
      cursor_records_.Insert(static_cast<size_t>(at), static_cast<uint32_t>(rec_no));
      cursor_position_ = at;
      ++cursor_count_;
    }
  } else {
    // Without a filter the cursor mirrors the index, so the index position, clamped to
    // 0..cursor_count_, is the cursor position.
    const int32_t at = std::min(std::max(p, 0), cursor_count_);
    cursor_records_.Insert(static_cast<size_t>(at), static_cast<uint32_t>(rec_no));
    cursor_position_ = at;
    ++cursor_count_;
  }
  cursor_changed_ = true;
}

void TVelDataset::UpdateInCursor(const uint8_t* record) {
  CheckTableChanged();
  const int32_t rec_no = CursorRec(cursor_position_);
  // p is the record's position in the current index after the update.
  const int32_t p = data_manager_->UpdateRecord(record, current_index_, rec_no);
  // The entry's key prefix was the record's before the change.
  if (!cursor_view_) cursor_records_.ForgetKey(static_cast<size_t>(cursor_position_));
  if (CursorHasPositionalRestriction()) {
    RebuildCursorAt(BufferRecordId(record), cursor_position_);
    return;
  }
  if (cursor_view_) {
    RefreshView();
    if (RecordMatchesCursor(record, false)) {
      cursor_position_ = p - view_lower_;
    } else if (cursor_position_ >= cursor_count_) {
      --cursor_position_;
    }
  } else if (CursorRestricted()) {
    if (RecordMatchesCursor(record, false)) {
      // With a single entry there is nowhere else for the record to go, so the list is left alone.
      if (cursor_count_ > 1) {
        cursor_records_.Erase(static_cast<size_t>(cursor_position_));
        --cursor_count_;
        const int32_t at = CursorInsertPosition(record);
        cursor_records_.Insert(static_cast<size_t>(at), static_cast<uint32_t>(rec_no));
        ++cursor_count_;
        cursor_position_ = at;
      }
    } else {
      // The record no longer passes the filter: it leaves the cursor and the position steps back
      // if it was the last entry.
      cursor_records_.Erase(static_cast<size_t>(cursor_position_));
      --cursor_count_;
      if (cursor_position_ >= cursor_count_) --cursor_position_;
    }
  } else if (p != cursor_position_) {
    // Unfiltered: the entry moves from its old position to the record's new index position.
    cursor_records_.Erase(static_cast<size_t>(cursor_position_));
    const int32_t at = std::min(p, static_cast<int32_t>(cursor_records_.Count()));
    cursor_records_.Insert(static_cast<size_t>(at), static_cast<uint32_t>(rec_no));
    cursor_position_ = std::min(p, data_manager_->RecordCount() - 1);
  }
  cursor_changed_ = true;
}

// Deleting record n moves the table's last physical record into slot n, so any cursor entry that
// named the last record must be renamed to n before the deleted entry is erased.
void TVelDataset::DeleteFromCursor() {
  CheckTableChanged();
  const int32_t n = CursorRec(cursor_position_);
  const int32_t last = data_manager_->RecordCount() - 1;
  const bool restricted = CursorRestricted();
  int32_t last_pos = -1;
  // In a filtered list the moved record's position has to be found while it still sits at its old
  // number, before the delete.
  if (n < last && restricted && !cursor_view_) {
    const int32_t rs = StoredImageSize();
    const uint8_t* src = data_manager_->GetRecord(last);
    std::vector<uint8_t> image(src, src + rs);
    if (RecordMatchesCursor(image.data(), false)) last_pos = PositionOfPhysRecNo(last);
  }
  const int32_t q = data_manager_->vlDeleteRecord(current_index_, n);
  if (CursorHasPositionalRestriction()) {
    // The record that followed the deleted one takes its place.
    RebuildCursorAt(0, cursor_position_);
    return;
  }
  if (cursor_view_) {
    RefreshView();
    if (cursor_count_ == 0) {
      cursor_position_ = -1;
    } else if (cursor_position_ >= cursor_count_) {
      cursor_position_ = cursor_count_ - 1;
    }
    cursor_changed_ = true;
    return;
  }
  if (n < last) {
    if (!restricted) {
      // The moved record keeps its place in the index, which the cursor
      // mirrors; before the deleted entry goes, q is its cursor position.
      if (q >= 0 && q < cursor_count_)
        cursor_records_.Set(static_cast<size_t>(q), static_cast<uint32_t>(n));
    } else if (last_pos >= 0) {
      cursor_records_.Set(static_cast<size_t>(last_pos), static_cast<uint32_t>(n));
    }
  }
  // The deleted record's entry goes; the position stays put unless it ran past the end, and an
  // empty cursor gets -1.
  cursor_records_.Erase(static_cast<size_t>(cursor_position_));
  --cursor_count_;
  if (cursor_count_ == 0) {
    cursor_position_ = -1;
  } else if (cursor_position_ >= cursor_count_) {
    cursor_position_ = cursor_count_ - 1;
  }
  cursor_changed_ = true;
}

// Stores the cached BLOB values of a record (an empty one drops the value
// and makes the field NULL; a NULL field without a cached value drops its
// stored value) and empties the cache.
void TVelDataset::WriteCachedBlobs(uint8_t* record, int32_t rec_no) {
  // BLOB values are numbered by counting only BLOB fields in field order, e.g. the second BLOB
  // field in the table is number 1 whatever its field index.
  int blob_no = 0;
  for (size_t f = 0; f < data_manager_->FieldHeaders().size(); ++f) {
    const TvlFieldHeader& h = data_manager_->FieldHeaders()[f];
    if (!IsBlobType(h.DataType)) continue;
    const auto i = static_cast<int32_t>(f);
    if (f < blob_cache_.size() && blob_cache_[f].Stream != nullptr) {
      const std::vector<uint8_t>& data = blob_cache_[f].Stream->Data();
      if (data.empty()) {
        data_manager_->DeleteBLOBValue(blob_no, rec_no);
      } else {
        data_manager_->WriteBLOBValue(data.data(), data.size(), blob_no, rec_no,
                                      h.DataType == TFieldType::ftGraphic);
      }
      SetBufferFieldNull(record, i, data.empty());
    } else if (BufferFieldNull(record, i)) {
      data_manager_->DeleteBLOBValue(blob_no, rec_no);
    }
    ++blob_no;
  }
  FreeBlobCache();
}

// The checks come first and throw before any change; the table work then runs under a flush guard,
// and the identifiers are cleared only when it all succeeds.
void TVelDataset::InternalPost() {
  TVelSessionLock lock(LockTarget());
  if (read_only_) throw Exception("Error in TVelDataSet.InternalPost - table is read only.");
  if (!table_open_) throw Exception("Error in TVelDataSet.InternalPost - table is not open.");
  const TDataSetState s = State();
  if (s != TDataSetState::dsEdit && s != TDataSetState::dsInsert) {
    throw Exception("Error in TVelDataSet.InternalPost - invalid state.");
  }
  uint8_t* record = CurrentRecord();
  if (record == nullptr)
    throw Exception("Error in TVelDataSet.InternalPost - 0 pointer to buffer.");
  CheckTableChanged();
  // Clamps the position into the cursor; with an empty cursor it ends at -1.
  if (cursor_position_ < 0) cursor_position_ = 0;
  if (cursor_position_ >= cursor_count_) cursor_position_ = cursor_count_ - 1;
  CheckRequiredFields(record);
  CheckKeys(record, "TVelDataSet.InternalPost - key violation.", true,
            s == TDataSetState::dsInsert);
  int32_t edit_position = -1;
  if (s == TDataSetState::dsEdit) {
    // Find the record again by its identifier: another dataset may have
    // moved it (or deleted it) since it was read.
    edit_position = PositionOfRecordId(editing_id_ != 0 ? editing_id_ : BufferRecordId(record));
    if (edit_position < 0) {
      throw Exception("Error in TVelDataSet.InternalPost - the record is no longer in the table.");
    }
  }
  {
    TFlushGuard flush(data_manager_);
    pending_record_id_ = BufferRecordId(record);
    const int32_t blob_fields = data_manager_->BlobFieldCount();
    // The stored record already tells which BLOB fields hold a value.
    for (size_t f = 0; f < blob_cache_.size(); ++f) {
      if (blob_cache_[f].Stream != nullptr) {
        SetBufferFieldNull(record, static_cast<int32_t>(f), blob_cache_[f].Stream->Size() == 0);
      }
    }
    if (s == TDataSetState::dsInsert) {
      // On insert the record's physical number exists only after the append, so the BLOBs are
      // written to the new last record afterwards.
      InsertIntoCursor(record);
      if (blob_fields > 0) WriteCachedBlobs(record, data_manager_->RecordCount() - 1);
    } else {
      cursor_position_ = edit_position;
      // On edit the BLOBs are written first, because WriteCachedBlobs adjusts the record's null
      // flags and UpdateInCursor then stores that image.
      if (blob_fields > 0) WriteCachedBlobs(record, CursorRec(cursor_position_));
      UpdateInCursor(record);
    }
  }
  inserting_ = false;
  editing_id_ = 0;
  // Records the data manager's change count after this dataset's own change.
  table_change_stamp_ = data_manager_->ChangeCount();
}

// Adds a record from a caller's buffer without the dataset's edit state; primary keys are left out
// of the key check, and append does not change where the record goes.
void TVelDataset::InternalAddRecord(TRecordBuffer buffer, bool append) {
  (void)append;
  TVelSessionLock lock(LockTarget());
  if (buffer == nullptr) {
    throw Exception("Error in TVelDataSet.InternalAddRecord - 0 pointer to Buffer.");
  }
  if (read_only_) throw Exception("Error in TVelDataSet.InternalAddRecord - table is read only.");
  CheckRequiredFields(buffer);
  CheckKeys(buffer, "TVelDataSet.InternalAddRecord - key violation.", false, false);
  {
    TFlushGuard flush(data_manager_);
    InsertIntoCursor(buffer);
    pending_record_id_ = BufferRecordId(buffer);
    if (data_manager_->BlobFieldCount() > 0) {
      WriteCachedBlobs(buffer, data_manager_->RecordCount() - 1);
    }
  }
  table_change_stamp_ = data_manager_->ChangeCount();
}

// Checks access and state, finds the active record again, deletes it under a flush guard, then
// reloads the active buffer with the record now at the cursor position.
void TVelDataset::InternalDelete() {
  TVelSessionLock lock(LockTarget());
  if (read_only_) throw Exception("Error in TVelDataSet.InternalDelete - table is read only.");
  if (!table_open_) throw Exception("Error in TVelDataSet.InternalDelete - table is not open.");
  CheckTableChanged();
  if (cursor_count_ == 0)
    throw Exception("Error in TVelDataSet.InternalDelete - no records in table.");
  // The record to delete is the active one, found by its identifier (the
  // table may have changed under the cursor since it was read).
  TRecordBuffer active = ActiveBuffer();
  if (active != nullptr) {
    const int32_t p = PositionOfRecordId(BufferRecordId(active));
    if (p < 0) {
      throw Exception(
          "Error in TVelDataSet.InternalDelete - the record is no longer in the table.");
    }
    cursor_position_ = p;
  }
  if (cursor_position_ < 0 || cursor_position_ >= cursor_count_) {
    throw Exception("Error in TVelDataSet.InternalDelete - no records in table.");
  }
  FreeBlobCache();
  {
    TFlushGuard flush(data_manager_);
    DeleteFromCursor();
  }
  table_change_stamp_ = data_manager_->ChangeCount();
  // The buffer is refreshed with resynchronizing switched off; the flag is reset whether the read
  // succeeds or throws.
  if (active != nullptr && cursor_count_ > 0) {
    suppress_resync_ = true;
    try {
      GetRecord(active, TGetMode::gmCurrent, false);
    } catch (...) {
      suppress_resync_ = false;
      throw;
    }
    suppress_resync_ = false;
  }
}

// --- direct insert

void TVelDataset::BeginDirectInsert() {
  // Gives the direct insert its own zeroed buffer of the dataset's record buffer size, which
  // CurrentRecord returns while direct_insert_ is set.
  TVelSessionLock lock(LockTarget());
  direct_buffer_.assign(static_cast<size_t>(record_buffer_size_), 0);
  inserting_ = true;
  direct_insert_ = true;
  SetTempState(TDataSetState::dsInsert);
}

void TVelDataset::PostDirectInsert() {
  TVelSessionLock lock(LockTarget());
  // Does nothing unless BeginDirectInsert ran.
  if (!direct_insert_) return;
  try {
    InternalPost();
  } catch (...) {
    // State, buffer and flag are reset on failure as on success, so a failed post leaves no direct
    // insert open.
    RestoreState(TDataSetState::dsBrowse);
    direct_buffer_.clear();
    direct_insert_ = false;
    throw;
  }
  RestoreState(TDataSetState::dsBrowse);
  direct_buffer_.clear();
  direct_insert_ = false;
}

}  // namespace vel
