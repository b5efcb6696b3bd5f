/*
 * Moves field values between record buffers and their two users: TField objects through
 * GetFieldData and SetFieldData, and SQL engine values through GetFieldValue and SetFieldValue.
 * CurrentRecord chooses the buffer for the dataset's state or mode, and StoredFieldIndex maps a
 * field object to a stored field, with the index equal to the field count standing for the record
 * identifier. Empty strings, a zero date and a date-time whose day is 0 are read and written as
 * NULL. Output field lists rebuild the field definitions from chosen stored fields, with
 * output_field_map_ linking each definition to its stored field. BLOB values pass through
 * per-field memory streams in blob_cache_, loaded from the table on demand and kept until a post
 * writes them.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "engine/components/VelSession.h"
#include "engine/dataset/VelBlobStream.h"
#include "engine/dataset/VelDataset.h"
#include "engine/platform/Bytes.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/tables/VelDataManager.h"
#include "engine/values/FieldTypes.h"
#include "engine/values/NativeErrors.h"
#include "engine/values/VlmException.h"

namespace vel {

namespace {

// The value is milliseconds; its day number is floor(ms / 86400000), so anything from 0 up to
// 86399999 ms counts as an empty date.
bool DateTimeDayIsZero(const uint8_t* slot) {
  const double ms = LoadLe<double>(slot);
  return std::floor(ms / 86400000.0) == 0.0;
}

}  // namespace

// Direct insert and a record under test take precedence over the dataset state; a browse over an
// empty dataset and a key state without its four key buffers give no record.
uint8_t* TVelDataset::CurrentRecord() {
  if (direct_insert_) return direct_buffer_.data();
  if (testing_record_ != nullptr) return testing_record_;
  switch (State()) {
    case TDataSetState::dsBrowse:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      return ActiveBuffer();
    case TDataSetState::dsSetKey:
      return key_buffers_.size() == 4
                 ? key_buffers_[static_cast<size_t>(current_key_buffer_)].data() + kKeyBufferHeader
                 : nullptr;
    case TDataSetState::dsCalcFields:
      return CalcBuffer();
    default:
      return nullptr;
  }
}

// FieldNo is 1-based; in output-field mode the map entry is used, and an entry of -1 becomes
// FieldCount(), the identifier slot. E.g. FieldNo 3 with map[2] == -1 gives FieldCount().
int32_t TVelDataset::StoredFieldIndex(const TField* field) const {
  int32_t i = field->FieldNo() - 1;
  if (output_field_mode_ && i >= 0 && static_cast<size_t>(i) < output_field_map_.size()) {
    i = output_field_map_[static_cast<size_t>(i)];
    if (i < 0) i = data_manager_->FieldCount();
  }
  return i;
}

bool TVelDataset::GetFieldData(TField* field, void* buffer) {
  TVelSessionLock lock(LockTarget());
  uint8_t* record = CurrentRecord();
  if (record == nullptr || !table_open_) return false;
  // Calculated fields: a has-value byte, then the data.
  if (field->Calculated()) {
    // Calculated values sit after the stored image and 8 more bytes, at the field's offset.
    const uint8_t* p = record + StoredImageSize() + 8 + field->Offset();
    if (p[0] && buffer != nullptr)
      std::memcpy(buffer, p + 1, static_cast<size_t>(field->DataSize()));
    return p[0] != 0;
  }
  const int32_t n = data_manager_->FieldCount();
  const int32_t i = StoredFieldIndex(field);
  // The identifier slot: 4 bytes, always reported as having a value.
  if (i == n) {
    if (buffer != nullptr) std::memcpy(buffer, record + data_manager_->Geometry().IdOffset(), 4);
    return true;
  }
  if (i < 0 || i > n) return false;
  if (BufferFieldNull(record, i)) return false;
  // With no buffer the caller only asks whether the field has a value: a date must be above 0 and
  // a date-time must not fall on day 0.
  if (buffer == nullptr) {
    const TvlFieldHeader& h = data_manager_->FieldHeaders()[static_cast<size_t>(i)];
    if (h.DataType == TFieldType::ftDate) return LoadLe<int32_t>(record + h.Offset) > 0;
    if (h.DataType == TFieldType::ftDateTime) return !DateTimeDayIsZero(record + h.Offset);
    return true;
  }
  const TvlFieldHeader& h = data_manager_->FieldHeaders()[static_cast<size_t>(i)];
  const uint8_t* slot = record + h.Offset;
  // BLOB data is read through the blob streams, not the slot; only the has-value answer is given
  // here.
  if (IsBlobType(h.DataType)) return true;
  switch (h.DataType) {
    case TFieldType::ftWideString: {
      // Slots need not be aligned for 16-bit units: the field reads an
      // aligned copy, valid until the next read of a wide field.
      size_t units = 0;
      // Counts 16-bit units up to a zero unit or the end of the slot; a slot of 10 bytes yields at
      // most 5 units.
      while (units * 2 + 1 < static_cast<size_t>(h.Size) &&
             (slot[units * 2] | slot[units * 2 + 1]) != 0) {
        ++units;
      }
      wide_scratch_.assign(units, u'\0');
      std::memcpy(wide_scratch_.data(), slot, units * 2);
      const char16_t* chars = wide_scratch_.c_str();
      // The caller receives a pointer to wide_scratch_, not the characters themselves.
      std::memcpy(buffer, &chars, sizeof(chars));
      return true;
    }
    case TFieldType::ftString:
      std::memcpy(buffer, slot, static_cast<size_t>(h.Size));
      return true;
    case TFieldType::ftDate:
      std::memcpy(buffer, slot, 4);
      return LoadLe<int32_t>(slot) > 0;
    case TFieldType::ftDateTime:
      std::memcpy(buffer, slot, 8);
      return !DateTimeDayIsZero(slot);
    default: {
      // The native form never holds more than the field object expects.
      const int32_t size = field->DataSize() > 0 ? std::min(h.Size, field->DataSize()) : h.Size;
      std::memcpy(buffer, slot, static_cast<size_t>(size));
      return true;
    }
  }
}

void TVelDataset::SetFieldData(TField* field, const void* buffer) {
  TVelSessionLock lock(LockTarget());
  const TDataSetState s = State();
  // Any other state, outside a direct insert, means the dataset is not being edited.
  if (!direct_insert_ && s != TDataSetState::dsEdit && s != TDataSetState::dsInsert &&
      s != TDataSetState::dsSetKey && s != TDataSetState::dsCalcFields &&
      s != TDataSetState::dsFilter && s != TDataSetState::dsNewValue &&
      s != TDataSetState::dsInternalCalc) {
    throw VlmException(vlm_error::kNotEditing, Name());
  }
  if (s == TDataSetState::dsSetKey) {
    if (field->FieldNo() < 0)
      throw VlmException(vlm_error::kFieldNotIndexed, Name(), {field->DisplayName()});
    const TvlIndexHeader& h = data_manager_->Index(static_cast<size_t>(current_index_)).Header;
    const int32_t i = StoredFieldIndex(field);
    const int32_t f = i == data_manager_->FieldCount() ? -1 : i;
    // In key state only fields of the current index may be set; an index with no listed fields
    // accepts any, and the identifier is matched as field -1.
    if (!h.Fields.empty() && std::find(h.Fields.begin(), h.Fields.end(), f) == h.Fields.end()) {
      throw VlmException(vlm_error::kFieldNotIndexed, Name(), {field->DisplayName()});
    }
  }
  uint8_t* record = CurrentRecord();
  if (field->Calculated()) {
    if (record == nullptr) return;
    uint8_t* p = record + StoredImageSize() + 8 + field->Offset();
    // The has-value byte is 1 for a value and 0 for NULL.
    p[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) std::memcpy(p + 1, buffer, static_cast<size_t>(field->DataSize()));
    // Values set while calculating, filtering or in the new-value state do not report a field
    // change.
    if (s != TDataSetState::dsCalcFields && s != TDataSetState::dsFilter &&
        s != TDataSetState::dsNewValue) {
      FieldChanged(field);
    }
    return;
  }
  const int32_t n = data_manager_ != nullptr ? data_manager_->FieldCount() : 0;
  const int32_t i = StoredFieldIndex(field);
  if (i < 0) return;
  if (i < n) {
    // Validation runs before the record check, so it happens even when no record is available.
    field->Validate(buffer);
    const TvlFieldHeader& h = data_manager_->FieldHeaders()[static_cast<size_t>(i)];
    const auto* src = static_cast<const uint8_t*>(buffer);
    bool is_null = src == nullptr;
    if (!is_null) {
      switch (h.DataType) {
        case TFieldType::ftString:
          // An empty text counts as NULL for strings and wide strings alike, as does a date of 0
          // and a date-time on day 0.
          is_null = src[0] == 0;
          break;
        case TFieldType::ftWideString: {
          const char16_t* chars;
          std::memcpy(&chars, src, sizeof(chars));
          is_null = chars == nullptr || chars[0] == 0;
          break;
        }
        case TFieldType::ftDate:
          is_null = LoadLe<int32_t>(src) == 0;
          break;
        case TFieldType::ftDateTime:
          is_null = DateTimeDayIsZero(src);
          break;
        default:
          break;
      }
    }
    if (record == nullptr || !table_open_) return;
    if (is_null) {
      SetBufferFieldNull(record, i, true);
    } else {
      SetBufferFieldNull(record, i, false);
      uint8_t* slot = record + h.Offset;
      switch (h.DataType) {
        case TFieldType::ftString:
          // Copies Size - 1 bytes and forces the terminator, so longer texts are cut to fit.
          std::memcpy(slot, src, static_cast<size_t>(h.Size - 1));
          slot[h.Size - 1] = 0;
          break;
        case TFieldType::ftWideString: {
          const char16_t* chars;
          std::memcpy(&chars, src, sizeof(chars));
          size_t len = 0;
          while (chars[len] != 0) ++len;
          size_t bytes = len * 2;
          // Cut to an even byte count that leaves 2 bytes for the terminator: a 10-byte slot
          // holding 6 characters (12 bytes) keeps 8 bytes, 4 characters.
          if (static_cast<size_t>(h.Size) < bytes + 2)
            bytes = static_cast<size_t>(h.Size - 2) & ~size_t{1};
          std::memcpy(slot, chars, bytes);
          slot[bytes] = 0;
          slot[bytes + 1] = 0;
          break;
        }
        case TFieldType::ftDate:
        case TFieldType::ftTime:
          std::memset(slot, 0, static_cast<size_t>(h.Size));
          std::memcpy(slot, src, 4);
          break;
        default: {
          // BLOB content lives in the cache streams; only the null flag above is kept in the
          // record.
          if (IsBlobType(h.DataType)) break;
          // Copies no more than both the slot and the field object hold, after zeroing the rest of
          // the slot.
          const int32_t size = field->DataSize() > 0 ? std::min(h.Size, field->DataSize()) : h.Size;
          std::memset(slot, 0, static_cast<size_t>(h.Size));
          std::memcpy(slot, src, static_cast<size_t>(size));
          break;
        }
      }
    }
  } else {
    // The identifier slot is written only in key state or when allow_id_write_ is set, and only a
    // visible identifier field reports the change.
    if (s != TDataSetState::dsSetKey && !allow_id_write_) return;
    if (record == nullptr || buffer == nullptr) return;
    std::memcpy(record + data_manager_->Geometry().IdOffset(), buffer, 4);
    if (data_manager_->IDFieldKind() != kIdKindVisible) return;
  }
  if (s != TDataSetState::dsCalcFields && s != TDataSetState::dsFilter &&
      s != TDataSetState::dsNewValue) {
    FieldChanged(field);
  }
}

// --- values for the SQL engine

void TVelDataset::GetFieldValue(TVlmValue& value, int32_t field_index, bool copy) {
  // While the SQL filter judges a record the session lock is already held
  // (by the rebuild or the edit that asked).
  std::optional<TVelSessionLock> lock;
  // The optional lock is taken only outside a filter evaluation.
  if (evaluating_record_ == nullptr) lock.emplace(LockTarget());
  if (data_manager_ == nullptr) throw Exception("TVelDataSet.GetFieldValue - DMHandle = nil");
  const int32_t n = data_manager_->FieldCount();
  // -1 asks for the record identifier, which sits at index FieldCount().
  if (field_index == -1) field_index = n;
  value.Clear();
  if (!table_open_) throw VlmException(vlm_error::kTableNotOpen, Name(), {table_name_});
  const uint8_t* record = evaluating_record_ != nullptr ? evaluating_record_ : CurrentRecord();
  if (record == nullptr) throw VlmException(vlm_error::kRecordBufferNil, Name(), {table_name_});
  if (field_index == n) {
    const uint8_t* p = record + data_manager_->Geometry().IdOffset();
    if (copy) {
      value.SetData(TFieldType::ftAutoInc, p, 4);
    } else {
      value.SetBorrowed(TFieldType::ftAutoInc, p, 4);
    }
    return;
  }
  if (field_index < 0 || field_index > n) {
    throw VlmException(vlm_error::kInvalidFieldNumber, Name(), {table_name_, field_index});
  }
  const TvlFieldHeader& h = data_manager_->FieldHeaders()[static_cast<size_t>(field_index)];
  if (BufferFieldNull(record, field_index)) {
    value.SetNull(h.DataType);
    return;
  }
  // The record is found in index 0 by its identifier and its stored BLOB read by BLOB number; a
  // missing record or empty data gives NULL.
  if (IsBlobType(h.DataType)) {
    // The whole value, read by the record's identifier.
    const uint32_t id = BufferRecordId(record);
    const int32_t p = PositionOfRecordId(id, true, true);
    int blob_no = 0;
    for (int32_t f = 0; f < field_index; ++f) {
      if (IsBlobType(data_manager_->FieldHeaders()[static_cast<size_t>(f)].DataType)) ++blob_no;
    }
    std::vector<uint8_t> data;
    if (p >= 0) {
      const int32_t rec_no =
          static_cast<int32_t>(data_manager_->Index(0).List.At(static_cast<size_t>(p)));
      data = data_manager_->ReadBLOBValue(blob_no, rec_no);
    }
    if (data.empty()) {
      value.SetNull(h.DataType);
    } else {
      value.SetData(h.DataType, data.data(), static_cast<uint32_t>(data.size()));
    }
    return;
  }
  const uint8_t* slot = record + h.Offset;
  uint32_t size = static_cast<uint32_t>(h.Size);
  // Dates and times pass 4 bytes whatever the slot size.
  if (h.DataType == TFieldType::ftDate || h.DataType == TFieldType::ftTime) size = 4;
  if (h.DataType == TFieldType::ftString) {
    // The size includes the terminator: "abc" in a 21-byte slot gives 4.
    size = static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(slot), h.Size)) + 1;
  } else if (h.DataType == TFieldType::ftWideString) {
    uint32_t len = 0;
    while (len * 2 + 1 < static_cast<uint32_t>(h.Size) && (slot[len * 2] | slot[len * 2 + 1])) {
      ++len;
    }
    // Also counts the terminating unit: 3 characters give 8 bytes.
    size = (len + 1) * 2;
  }
  if ((h.DataType == TFieldType::ftDate && LoadLe<int32_t>(slot) == 0) ||
      (h.DataType == TFieldType::ftDateTime && DateTimeDayIsZero(slot))) {
    value.SetNull(h.DataType);
    return;
  }
  // copy chooses SetData over SetBorrowed for the slot's bytes.
  if (copy) {
    value.SetData(h.DataType, slot, size);
  } else {
    value.SetBorrowed(h.DataType, slot, size);
  }
}

// Maps an output position to its stored field through output_field_map_; a mapped -1 reaches
// GetFieldValue as the identifier.
void TVelDataset::GetFieldValueByOutputField(TVlmValue& value, int32_t position, bool copy) {
  int32_t i = position;
  if (output_field_mode_ && position >= 0 &&
      static_cast<size_t>(position) < output_field_map_.size()) {
    i = output_field_map_[static_cast<size_t>(position)];
  }
  GetFieldValue(value, i, copy);
}

void TVelDataset::SetFieldValue(const TVlmValue& value, int32_t field_index) {
  TVelSessionLock lock(LockTarget());
  const int32_t n = data_manager_->FieldCount();
  TField* field = nullptr;
  // Looks up the field object for the stored index; in output-field mode the last output position
  // mapped to it wins, and none may be found.
  if (output_field_mode_) {
    for (size_t p = 0; p < output_field_map_.size(); ++p) {
      if (output_field_map_[p] == field_index && p < Fields().size()) field = Fields()[p];
    }
  } else if (field_index >= 0 && static_cast<size_t>(field_index) < Fields().size()) {
    field = Fields()[static_cast<size_t>(field_index)];
  }
  if (field_index == -1) field_index = n;
  uint8_t* record = CurrentRecord();
  if (field_index < n) {
    if (field != nullptr) field->Validate(value.IsNull() ? nullptr : value.Data());
    const TvlFieldHeader& h = data_manager_->FieldHeaders()[static_cast<size_t>(field_index)];
    bool is_null = value.IsNull() || value.Data() == nullptr;
    if (!is_null) {
      const uint8_t* d = value.Data();
      if (h.DataType == TFieldType::ftString) is_null = value.Size() == 0 || d[0] == 0;
      if (h.DataType == TFieldType::ftWideString) {
        is_null = value.Size() < 2 || (d[0] == 0 && d[1] == 0);
      }
      // A date or date-time is NULL only when its value is long enough to read and is 0 or on day
      // 0.
      if (h.DataType == TFieldType::ftDate) is_null = value.Size() >= 4 && LoadLe<int32_t>(d) == 0;
      if (h.DataType == TFieldType::ftDateTime) {
        is_null = value.Size() >= 8 && DateTimeDayIsZero(d);
      }
    }
    if (IsBlobType(h.DataType)) {
      // The whole value through the field's cache stream (written at the post).
      if (record == nullptr) throw VlmException(vlm_error::kArrayEmpty, Name(), {table_name_});
      // The value goes into the field's cache stream, replacing what was there, and reaches the
      // table at the next post.
      std::shared_ptr<TMemoryStream> stream = SlotStream(field_index, TBlobStreamMode::bmWrite);
      if (stream != nullptr) {
        stream->SetSize(0);
        if (!is_null) stream->Write(value.Data(), value.Size());
        stream->SetPosition(0);
      }
      SetBufferFieldNull(record, field_index, is_null);
    } else if (is_null) {
      if (record == nullptr) return;
      SetBufferFieldNull(record, field_index, true);
    } else {
      if (record == nullptr) throw VlmException(vlm_error::kArrayEmpty, Name(), {table_name_});
      if (value.Data() == nullptr)
        throw VlmException(vlm_error::kFieldHidden, Name(), {table_name_});
      SetBufferFieldNull(record, field_index, false);
      // The slot is zeroed first and filled with at most its size less the terminator room: a
      // 21-byte string slot takes 20 bytes, a wide slot an even count below Size - 1.
      uint32_t slot_size = static_cast<uint32_t>(h.Size);
      if (h.DataType == TFieldType::ftString) slot_size -= 1;
      if (h.DataType == TFieldType::ftWideString) slot_size -= 2;
      uint32_t len = std::min(value.Size(), slot_size);
      uint8_t* slot = record + h.Offset;
      std::memset(slot, 0, static_cast<size_t>(h.Size));
      if (h.DataType == TFieldType::ftWideString) len &= ~1u;
      std::memcpy(slot, value.Data(), len);
    }
  } else {
    if (record == nullptr) return;
    uint32_t id = 0;
    if (value.Data() != nullptr && value.Size() >= 4) std::memcpy(&id, value.Data(), 4);
    std::memcpy(record + data_manager_->Geometry().IdOffset(), &id, 4);
    // An identifier above the table's last moves the next record identifier past it; negative
    // values read as int32 are skipped.
    if (static_cast<int32_t>(id) >= 0 && id > data_manager_->LastID()) SetNextRecordId(id);
    if (data_manager_->IDFieldKind() != kIdKindVisible) return;
    return;
  }
  const TDataSetState s = State();
  if (field != nullptr && s != TDataSetState::dsCalcFields && s != TDataSetState::dsFilter &&
      s != TDataSetState::dsNewValue) {
    FieldChanged(field);
  }
}

// --- output field lists

void TVelDataset::SetOutputFields(const std::vector<std::string>& names,
                                  const std::vector<std::string>& aliases, bool remember_only) {
  // remember_only just stores the lists, for ReapplyOutputFields or a later call; otherwise the
  // table is opened if needed and the dataset reopened with the new definitions.
  TVelSessionLock lock(LockTarget());
  output_names_ = names;
  output_aliases_ = aliases;
  if (remember_only) return;
  if (data_manager_ == nullptr) OpenTable();
  BuildOutputFieldDefs();
  ReopenForOutputFields();
}

void TVelDataset::BuildOutputFieldDefs() {
  FieldDefs().clear();
  target_field_defs_.clear();
  output_field_map_.clear();
  // Compares names without regard to case, as SameText does elsewhere.
  auto name_used = [&](const std::string& name) {
    for (const TFieldDef& d : FieldDefs()) {
      if (SameText(d.Name, name)) return true;
    }
    return false;
  };
  for (size_t p = 0; p < output_names_.size(); ++p) {
    const std::string& name = output_names_[p];
    const std::string alias =
        p < output_aliases_.size() && !output_aliases_[p].empty() ? output_aliases_[p] : name;
    TFieldDef d;
    // The identifier column becomes an autoincrement definition, mapped to -1.
    if (SameText(name, data_manager_->IDFieldName())) {
      d.Name = alias;
      d.DataType = TFieldType::ftAutoInc;
      output_field_map_.push_back(-1);
    } else {
      const int f = data_manager_->InternalGetFieldNo(name, false);
      if (f < 0) throw VlmException(vlm_error::kInvalidTableName, Name(), {table_name_, name});
      const TvlFieldHeader& h = data_manager_->FieldHeaders()[static_cast<size_t>(f)];
      output_field_map_.push_back(f);
      std::string unique = alias;
      // A taken name gets _1, _2 and so on: alias A, with A already defined, becomes A_1.
      for (int k = 1; name_used(unique); ++k) unique = alias + "_" + std::to_string(k);
      d.Name = unique;
      d.DataType = h.DataType;
      d.Required = h.Required;
      // String sizes leave out the terminator room: 1 byte for strings, 2 for wide strings.
      d.Size = h.DataType == TFieldType::ftString       ? h.Size - 1
               : h.DataType == TFieldType::ftWideString ? h.Size - 2
               : h.DataType == TFieldType::ftBytes      ? h.Size
                                                        : 0;
    }
    FieldDefs().push_back(d);
    target_field_defs_.push_back(d);
  }
}

void TVelDataset::ReopenForOutputFields() {
  const bool was_active = Active();
  // The flag is set only while the dataset closes and reopens, and is reset even when that throws.
  reopening_for_output_ = true;
  try {
    if (was_active) Close();
    output_field_mode_ = true;
    if (was_active) Open();
  } catch (...) {
    reopening_for_output_ = false;
    throw;
  }
  reopening_for_output_ = false;
}

// Builds the definitions again from the remembered lists; without any, nothing happens.
void TVelDataset::ReapplyOutputFields() {
  if (!output_names_.empty()) SetOutputFields(output_names_, output_aliases_, false);
}

// --- BLOB streams

int TVelDataset::BlobNumber(int32_t field_index) const {
  // Counts the BLOB fields before field_index, giving the field's BLOB number.
  int n = 0;
  for (int32_t f = 0; f < field_index; ++f) {
    if (IsBlobType(data_manager_->FieldHeaders()[static_cast<size_t>(f)].DataType)) ++n;
  }
  return n;
}

std::unique_ptr<TStream> TVelDataset::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  TVelSessionLock lock(LockTarget());
  // Only reading is allowed on a read-only dataset.
  if (mode != TBlobStreamMode::bmRead && read_only_) {
    throw Exception("Error in TVelDataset.CreateBlobStream - Dataset is read only!");
  }
  return std::make_unique<TVelBlobStream>(*this, *field, mode);
}

std::shared_ptr<TMemoryStream> TVelDataset::InternalCreateBLOBStream(TField& field,
                                                                     TBlobStreamMode mode) {
  TVelSessionLock lock(LockTarget());
  if (CurrentRecord() == nullptr) return nullptr;
  if (!table_open_) {
    throw Exception("Error in TVelDataSet.InternalCreateBLOBStream - table is not opened.");
  }
  // Returns nullptr when no record is available.
  return SlotStream(StoredFieldIndex(&field), mode);
}

std::shared_ptr<TMemoryStream> TVelDataset::SlotStream(int32_t i, TBlobStreamMode mode) {
  uint8_t* record = CurrentRecord();
  if (record == nullptr) return nullptr;
  // The cache belongs to one cursor position; when the record now stands elsewhere, the position
  // is updated and every cached stream dropped.
  if (!direct_insert_ && !inserting_) {
    // The cache belongs to the record the dataset stands on.
    const int32_t p = PositionOfRecordId(BufferRecordId(record));
    if (p != cursor_position_) {
      cursor_position_ = p;
      FreeBlobCache();
    }
  }
  if (i < 0 || static_cast<size_t>(i) >= blob_cache_.size() ||
      !IsBlobType(data_manager_->FieldHeaders()[static_cast<size_t>(i)].DataType)) {
    throw Exception("Error in TVelDataSet.InternalCreateBLOBStream - not a BLOB field.");
  }
  const bool editing =
      State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert || direct_insert_;
  TBlobSlot& slot = blob_cache_[static_cast<size_t>(i)];
  if (slot.Stream != nullptr) {
    // Outside edit and insert an existing stream is replaced and reloaded, so readers see the
    // stored value; while editing it keeps the unsaved content.
    if (!editing) slot.Stream = std::make_shared<TMemoryStream>();
    if (mode == TBlobStreamMode::bmWrite) slot.Stream->SetSize(0);
    // Writing always starts from an empty stream.
    if (mode != TBlobStreamMode::bmWrite && !editing) LoadBlob(i);
  } else {
    slot.Stream = std::make_shared<TMemoryStream>();
    if (mode != TBlobStreamMode::bmWrite) LoadBlob(i);
  }
  slot.Mode = mode;
  slot.Stream->SetPosition(0);
  return slot.Stream;
}

void TVelDataset::LoadBlob(int32_t i) {
  TVelSessionLock lock(LockTarget());
  CheckTableChanged();
  // An inserted record has no stored BLOB yet, and a position outside the cursor reads nothing.
  if (inserting_ || direct_insert_) return;
  if (cursor_position_ < 0 || cursor_position_ >= cursor_count_) return;
  std::vector<uint8_t> data =
      data_manager_->ReadBLOBValue(BlobNumber(i), CursorRec(cursor_position_));
  blob_cache_[static_cast<size_t>(i)].Stream->Assign(std::move(data));
}

void TVelDataset::CloseBlob(TField& field) {
  TVelSessionLock lock(LockTarget());
  uint8_t* record = CurrentRecord();
  if (record == nullptr || !table_open_) return;
  const int32_t i = StoredFieldIndex(&field);
  if (i < 0 || static_cast<size_t>(i) >= blob_cache_.size()) return;
  const TBlobSlot& slot = blob_cache_[static_cast<size_t>(i)];
  // Closing a stream marks its field NULL when the stream is empty and not NULL otherwise.
  if (slot.Stream != nullptr) SetBufferFieldNull(record, i, slot.Stream->Size() == 0);
}

}  // namespace vel
