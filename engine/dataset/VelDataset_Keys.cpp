/*
 * Manages index selection and key-based navigation. RebuildIndexDefs turns the data manager's
 * index headers into name-based definitions, and FindIndexForFields searches those definitions by
 * field list. Index changes go through SetIndexName, SetIndexFieldNames, OpenIndex and ResetIndex.
 * Each updates current_index_ and then rebuilds the cursor, unless a cursor-update batch is open;
 * in that case AfterIndexChange defers repositioning. Key searches and ranges share four key
 * buffers. BeginKey fills one of them, EnterKeyValues writes values through the current index's
 * fields, and SeekKey or ApplyRange then uses the buffers.
 */
#include <algorithm>
#include <cstring>

#include "engine/components/VelSession.h"
#include "engine/dataset/VelDataset.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/tables/VelDataManager.h"
#include "engine/values/VlmException.h"

namespace vel {

// --- index definitions

void TVelDataset::RebuildIndexDefs() {
  // Both lists are rebuilt from scratch, so repeated calls never duplicate definitions.
  index_defs_.clear();
  target_index_defs_.clear();
  const int32_t n = data_manager_->FieldCount();
  // A field number outside 0..FieldCount-1, such as the -1 that index headers use, is named after
  // the ID field.
  auto field_name = [&](int32_t f) {
    return f < 0 || f >= n ? data_manager_->IDFieldName()
                           : data_manager_->FieldHeaders()[static_cast<size_t>(f)].Name;
  };
  for (size_t i = 0; i < data_manager_->IndexCount(); ++i) {
    const TvlIndexHeader& h = data_manager_->Index(i).Header;
    TIndexDef d;
    d.Name = h.Name;
    if (h.CaseInsensitiveAll) d.Options |= ixCaseInsensitive;
    if (h.DescendingAll) d.Options |= ixDescending;
    // Bit 1 of the header options marks a primary index and bit 2 marks a unique one.
    if (h.Options & 1) d.Options |= ixPrimary;
    // Uniqueness is reported unless the ID field is not of the visible kind and the index starts
    // with the ID field (-1).
    if ((h.Options & 2) &&
        (data_manager_->IDFieldKind() == kIdKindVisible || h.Fields.empty() || h.Fields[0] != -1)) {
      d.Options |= ixUnique;
    }
    for (size_t k = 0; k < h.Fields.size(); ++k) {
      const std::string name = field_name(h.Fields[k]);
      // Every field goes into Fields, but only descending fields go into DescFields and only
      // case-insensitive fields go into CaseInsFields. For example, fields {2,-1}, with field 2
      // named Name and descending, give Fields "Name;" followed by the ID field name, and
      // DescFields "Name".
      d.Fields += (k ? ";" : "") + name;
      if (!h.Ascending[k]) d.DescFields += (d.DescFields.empty() ? "" : ";") + name;
      if (h.CaseInsensitive[k]) d.CaseInsFields += (d.CaseInsFields.empty() ? "" : ";") + name;
    }
    index_defs_.push_back(d);
    // Definitions whose names are empty or begin with '@' or '$' are left out of
    // target_index_defs_.
    if (!d.Name.empty() && d.Name[0] != '@' && d.Name[0] != '$') target_index_defs_.push_back(d);
  }
}

// Returns the position of the first definition whose leading fields match the requested ones in
// order, compared with SameText, or -1 if none does. desc_fields "*" accepts any descending
// layout. Any other value must equal the definition's DescFields exactly, so "" asks for an
// all-ascending index.
int TVelDataset::FindIndexForFields(const std::string& fields, const std::string& desc_fields,
                                    bool case_sensitive) {
  const std::vector<std::string> names = SplitFieldNames(fields);
  if (names.empty()) return -1;
  for (size_t i = 0; i < index_defs_.size(); ++i) {
    const TIndexDef& d = index_defs_[i];
    const std::vector<std::string> own = SplitFieldNames(d.Fields);
    if (own.size() < names.size()) continue;
    bool leading = true;
    bool all_strings = true;
    for (size_t k = 0; k < names.size() && leading; ++k) {
      leading = SameText(own[k], names[k]);
      const int f =
          data_manager_ != nullptr ? data_manager_->InternalGetFieldNo(own[k], false) : -2;
      const TFieldType t = f >= 0 ? data_manager_->FieldHeaders()[static_cast<size_t>(f)].DataType
                                  : TFieldType::ftAutoInc;
      if (t != TFieldType::ftString && t != TFieldType::ftWideString) all_strings = false;
    }
    if (!leading) continue;
    // An index that ignores case does not serve a case-sensitive request
    // on text fields (and the other way round).
    bool case_insensitive = (d.Options & ixCaseInsensitive) != 0;
    // Without the whole-index flag, the index counts as case-insensitive only if every requested
    // name appears in CaseInsFields.
    if (!case_insensitive && !d.CaseInsFields.empty()) {
      case_insensitive = true;
      const std::vector<std::string> ci = SplitFieldNames(d.CaseInsFields);
      for (const std::string& name : names) {
        if (std::none_of(ci.begin(), ci.end(),
                         [&](const std::string& c) { return SameText(c, name); })) {
          case_insensitive = false;
        }
      }
    }
    // The case rule decides only when every requested field is text. Indexes on other types match
    // whatever case_sensitive asks for.
    if (all_strings && case_insensitive == !case_sensitive) {
      // fits
    } else if (all_strings) {
      continue;
    }
    if (desc_fields != "*" && desc_fields != d.DescFields) continue;
    return static_cast<int>(i);
  }
  return -1;
}

// --- index selection

void TVelDataset::SelectIndex() {
  current_index_ = 0;
  // A non-empty index name wins over index field names. With neither set, index 0 is used.
  if (!index_name_.empty()) {
    const int i = data_manager_->FindIndex(index_name_);
    if (i < 0) {
      throw Exception("TVelDataSet.InternalOpen - Invalid index name '" + index_name_ + "'");
    }
    current_index_ = i;
    index_opened_ = true;
  } else if (!index_field_names_.empty()) {
    const int i = FindIndexForFields(index_field_names_, "*", true);
    if (i < 0) {
      throw Exception("Index for fields \"" + index_field_names_ + "\" does not exist.");
    }
    current_index_ = i;
    index_opened_ = true;
  }
}

void TVelDataset::AfterIndexChange() {
  // Inside a BeginCursorUpdate batch this does nothing. The code that closes the batch calls it
  // once at the end.
  if (!Active() || cursor_update_depth_ > 0) return;
  CursorPosChanged();
  Resync(false);
}

void TVelDataset::OpenIndex(const std::string& name) {
  TVelSessionLock lock(LockTarget());
  if (!table_open_) throw Exception("Error in TVelDataSet.OpenIndex - table is not opened.");
  if (data_manager_->IndexCount() == 0) {
    throw Exception("Error in TVelDataSet.OpenIndex - empty index header list.");
  }
  const int i = data_manager_->FindIndex(name);
  if (i < 0) {
    throw Exception("Error in TVelDataSet.OpenIndex - index \"" + name + "\" not found!");
  }
  OpenIndex(i);
}

// Checks the number against the data manager's index count and resets distinct_index_. The cursor
// is rebuilt only when the dataset is active and no batch is open.
void TVelDataset::OpenIndex(int number) {
  TVelSessionLock lock(LockTarget());
  if (!table_open_) throw Exception("Error in TVelDataSet.OpenIndex - table is not opened.");
  if (number < 0 || static_cast<size_t>(number) >= data_manager_->IndexCount()) {
    throw Exception("Error in TVelDataSet.OpenIndex - index number \"" + std::to_string(number) +
                    "\" not found!");
  }
  current_index_ = number;
  index_opened_ = true;
  distinct_index_ = -1;
  if (Active() && cursor_update_depth_ == 0) {
    RebuildCursor();
    AfterIndexChange();
  }
}

// Returns to index 0 and drops any active range, then rebuilds the cursor.
void TVelDataset::ResetIndex() {
  TVelSessionLock lock(LockTarget());
  index_opened_ = true;
  current_index_ = 0;
  range_active_ = false;
  RebuildCursor();
  AfterIndexChange();
}

void TVelDataset::SetIndexName(const std::string& value) {
  TVelSessionLock lock(LockTarget());
  const std::string old_name = index_name_;
  const std::string old_fields = index_field_names_;
  index_name_ = value;
  index_field_names_.clear();
  // While the table is closed, only the name is stored. It is resolved later.
  if (!table_open_) return;
  // Choosing the index that is already current, compared by SameText, changes nothing.
  if (!value.empty() &&
      SameText(data_manager_->Index(static_cast<size_t>(current_index_)).Header.Name, value)) {
    return;
  }
  if (Active()) CheckBrowseMode();
  if (value.empty()) {
    ResetIndex();
    return;
  }
  const int old_index = current_index_;
  const bool old_range = range_active_;
  // In the batch, OpenIndex skips its own rebuild. The repositioning happens once, at 186.
  BeginCursorUpdate();
  try {
    range_active_ = false;
    current_index_ = 0;
    OpenIndex(value);
  } catch (...) {
    // The previous selection stays in force, index and range alike.
    index_name_ = old_name;
    // A name and a field list are never both kept, so the old field list comes back only if no old
    // name was set.
    index_field_names_ = old_name.empty() ? old_fields : std::string();
    current_index_ = old_index;
    range_active_ = old_range;
    // The batch is closed before the rethrow, so BeginCursorUpdate and EndCursorUpdate stay
    // paired.
    EndCursorUpdate(true);
    throw;
  }
  EndCursorUpdate(false);
  AfterIndexChange();
}

void TVelDataset::SetIndexFieldNames(const std::string& value) {
  TVelSessionLock lock(LockTarget());
  if (!table_open_) {
    index_field_names_ = value;
    index_name_.clear();
    return;
  }
  if (Active()) CheckBrowseMode();
  // An index that does not exist leaves the previous selection in force.
  const int i = value.empty() ? 0 : FindIndexForFields(value, "*", true);
  if (i < 0) throw Exception("Index for fields \"" + value + "\" does not exist.");
  index_field_names_ = value;
  index_name_.clear();
  // ResetIndex drops the range and returns to index 0. For a non-empty list, OpenIndex then moves
  // to the matching index.
  ResetIndex();
  if (value.empty()) return;
  OpenIndex(i);
}

TField* TVelDataset::GetIndexField(int i) {
  const TvlIndexHeader& h = data_manager_->Index(static_cast<size_t>(current_index_)).Header;
  if (i < 0 || static_cast<size_t>(i) >= h.Fields.size()) {
    throw Exception(
        "Error in TVelDataSet.GetIndexField - invalid index, index = " + std::to_string(i) + ".");
  }
  const int32_t f = h.Fields[static_cast<size_t>(i)];
  // A negative field number in the header stands for the ID field, which is found by name.
  if (f < 0) return FindField(data_manager_->IDFieldName());
  for (TField* field : Fields()) {
    if (!field->Calculated() && StoredFieldIndex(field) == f) return field;
  }
  // The message reports the stored number one-based, so stored field 3 appears as FieldNo = 4.
  throw Exception("Error in TVelDataSet.GetIndexField - no such field, FieldNo = " +
                  std::to_string(f + 1) + ".");
}

int TVelDataset::IndexFieldCount() const {
  if (!table_open_) return 0;
  return static_cast<int>(
      data_manager_->Index(static_cast<size_t>(current_index_)).Header.Fields.size());
}

bool TVelDataset::GetIsIndexField(const TField* field) {
  // Fields numbered below 1 never count as index fields.
  if (field->FieldNo() < 1 || !table_open_) return false;
  const int32_t i = StoredFieldIndex(field);
  // A stored index equal to FieldCount is mapped to -1, the ID marker in index headers. With 5
  // fields, stored index 5 becomes -1.
  const int32_t f = i == data_manager_->FieldCount() ? -1 : i;
  const auto& fields = data_manager_->Index(static_cast<size_t>(current_index_)).Header.Fields;
  return std::find(fields.begin(), fields.end(), f) != fields.end();
}

// --- key entry, seeking and ranges

void TVelDataset::BeginKey(int buffer) {
  TVelSessionLock lock(LockTarget());
  CheckBrowseMode();
  // The four key buffers exist only while the table is open, so their count doubles as the open
  // check.
  if (key_buffers_.size() != 4) throw Exception("TVelDataSet.SetKey - table is not opened.");
  std::vector<uint8_t>& k = key_buffers_[static_cast<size_t>(buffer)];
  std::fill(k.begin(), k.end(), 0);
  // The record image starts after kKeyBufferHeader bytes. Bytes 2..5 of the header hold the number
  // of key fields to compare, which defaults to all fields of the current index.
  InternalInitRecord(k.data() + kKeyBufferHeader);
  const int32_t fields = IndexFieldCount();
  std::memcpy(&k[2], &fields, 4);
  current_key_buffer_ = buffer;
  SetState(TDataSetState::dsSetKey);
}

void TVelDataset::SetKeyFieldCount(int32_t count) {
  if (key_buffers_.size() != 4) return;
  // Overwrites bytes 2..5 of the current key buffer. For example, two values entered for a
  // three-field index make the search compare only the first two fields.
  std::memcpy(&key_buffers_[static_cast<size_t>(current_key_buffer_)][2], &count, 4);
}

bool TVelDataset::SeekKey(bool exact) {
  TVelSessionLock lock(LockTarget());
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  CursorPosChanged();
  CheckTableChanged();
  // Seeking always reads key buffer 0.
  const std::vector<uint8_t>& k = key_buffers_[0];
  int32_t fields;
  std::memcpy(&fields, &k[2], 4);
  const int32_t p = FindKeyInCursor(k.data() + kKeyBufferHeader, fields, exact, false);
  // A result of -1, or a position past the cursor's end, returns false and leaves the position
  // unchanged.
  if (p < 0 || p >= cursor_count_) return false;
  cursor_position_ = p;
  pending_record_id_ = -1;
  Resync(true);
  DoAfterScroll();
  return true;
}

void TVelDataset::EnterKeyValues(const std::vector<std::string>& values) {
  try {
    for (size_t i = 0; i < values.size(); ++i) {
      // The values go to the current index's fields in order. More values than index fields makes
      // GetIndexField throw.
      GetIndexField(static_cast<int>(i))->SetAsString(values[i]);
    }
    SetKeyFieldCount(static_cast<int32_t>(values.size()));
  } catch (...) {
    // A value that does not convert leaves the dataset browsing, as it was.
    if (State() == TDataSetState::dsSetKey) SetState(TDataSetState::dsBrowse);
    throw;
  }
}

bool TVelDataset::FindKey(const std::vector<std::string>& values) {
  SetKey();
  EnterKeyValues(values);
  return GotoKey();
}

void TVelDataset::FindNearest(const std::vector<std::string>& values) {
  SetKey();
  EnterKeyValues(values);
  GotoNearest();
}

void TVelDataset::ApplyRange() {
  TVelSessionLock lock(LockTarget());
  CheckBrowseMode();
  SetState(TDataSetState::dsBrowse);
  range_active_ = true;
  // The cursor is rebuilt with the range in force, and the dataset moves to its first record.
  RebuildCursor();
  First();
}

void TVelDataset::CancelRange() {
  TVelSessionLock lock(LockTarget());
  CheckBrowseMode();
  SetState(TDataSetState::dsBrowse);
  // The position is updated before the range is dropped. Unlike ApplyRange, this resyncs in place
  // instead of moving to the first record.
  UpdateCursorPos();
  range_active_ = false;
  RebuildCursor();
  if (Active()) {
    CursorPosChanged();
    Resync(false);
  }
}

void TVelDataset::SetRange(const std::vector<std::string>& start,
                           const std::vector<std::string>& end) {
  // The start values are entered before the end values. If the end values fail, nothing is applied
  // and the dataset returns to browsing.
  SetRangeStart();
  EnterKeyValues(start);
  SetRangeEnd();
  EnterKeyValues(end);
  ApplyRange();
}

}  // namespace vel
