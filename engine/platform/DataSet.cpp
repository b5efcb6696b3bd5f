/*
 * Runs the dataset state machine over two record buffers and drives a derived cursor through its
 * hooks. Opening allocates the buffers and reads the first record. Each move positions the cursor
 * on the buffered record, fetches into the spare buffer and swaps it into slot 0. Edit, Insert and
 * Append lead to Post or Cancel, which resync slot 0 from the cursor. Every change reaches the
 * data sources through DataEvent, which is muted while controls are disabled.
 */
#include "engine/platform/DataSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/platform/Bytes.h"
#include "engine/platform/NumberText.h"
#include "engine/platform/TextConvert.h"
#include "engine/platform/UnicodeCase.h"

namespace vel {

// ---------------------------------------------------------------- TDataSet

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {}

TDataSet::~TDataSet() {
  // The derived dataset closes itself; what is left here are the fields
  // and the data sources that show it.
  for (TField* f : std::vector<TField*>(fields_)) f->SetDataSet(nullptr);
  // Both loops iterate copies because detaching can erase entries from these lists; a source's
  // SetDataSet calls RemoveDataSource on this dataset.
  for (TDataSource* s : std::vector<TDataSource*>(sources_)) s->SetDataSet(nullptr);
}

void TDataSet::Notification(TComponent* component, bool inserted) {
  // Any component reported gone is erased from fields_ if present, so the list keeps no pointer to
  // it.
  if (!inserted) {
    auto it = std::find(fields_.begin(), fields_.end(), component);
    if (it != fields_.end()) fields_.erase(it);
  }
  TComponent::Notification(component, inserted);
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

void TDataSet::DataEvent(TDataEvent event, TField* field) {
  // While controls are disabled, only state updates and browse-mode checks get through, so links
  // still track activity and pending edits; other events are dropped, not queued.
  if (disable_count_ > 0 && event != TDataEvent::deUpdateState &&
      event != TDataEvent::deCheckBrowseMode) {
    return;
  }
  for (TDataSource* s : std::vector<TDataSource*>(sources_)) s->NotifyDataLinks(event, field);
}

void TDataSet::AddField(TField* field) {
  // Fields may be added to an open dataset only when default_fields_ is set, which DoInternalOpen
  // does when the dataset opened with no fields.
  if (Active() && !default_fields_) {
    // Adding fields is a design-time act.
    throw EDatabaseError("Cannot perform this operation on an open dataset");
  }
  fields_.push_back(field);
}

void TDataSet::RemoveField(TField* field) {
  fields_.erase(std::remove(fields_.begin(), fields_.end(), field), fields_.end());
}

TField* TDataSet::FindField(const std::string& name) const {
  for (TField* f : fields_) {
    if (SameText(f->FieldName(), name)) return f;
  }
  return nullptr;
}

TField* TDataSet::FieldByName(const std::string& name) const {
  TField* f = FindField(name);
  if (f == nullptr) {
    // The dataset's name, when set, prefixes the message, e.g. "Orders: Field 'X' not found".
    throw EDatabaseError((Name().empty() ? std::string() : Name() + ": ") + "Field '" + name +
                         "' not found");
  }
  return f;
}

void TDataSet::CheckActive() const {
  if (!Active()) throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckInactive() const {
  if (Active()) throw EDatabaseError("Cannot perform this operation on an open dataset");
}

void TDataSet::SetState(TDataSetState state) {
  // Setting the same state is a no-op and sends no event; every real change clears modified_ and
  // makes links recompute activity.
  if (state_ == state) return;
  state_ = state;
  modified_ = false;
  DataEvent(TDataEvent::deUpdateState);
}

TDataSetState TDataSet::SetTempState(TDataSetState state) {
  // Unlike SetState, this sends no event and keeps modified_; pair each call with RestoreState.
  TDataSetState old = state_;
  state_ = state;
  return old;
}

void TDataSet::RestoreState(TDataSetState state) { state_ = state; }

void TDataSet::InternalHandleException() {}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  (void)mode;
  throw EDatabaseError("Field '" + field->DisplayName() + "' has no BLOB streams");
}

void TDataSet::DoOnNewRecord() { Fire(OnNewRecord, *this); }

void TDataSet::SetFiltered(bool value) { filtered_ = value; }
void TDataSet::SetFilterText(const std::string& value) { filter_text_ = value; }

// --- fields

void TDataSet::CreateFields() {
  // Field numbers are 1-based, in definition order.
  int32_t no = 1;
  for (const TFieldDef& d : field_defs_) {
    TField* f = CreateFieldOfType(this, d.DataType, d.Size);
    f->SetFieldName(d.Name);
    f->SetRequired(d.Required);
    f->SetFieldNo(no++);
    f->SetDataSet(this);
  }
}

void TDataSet::BindFields(bool binding) {
  // With binding false, the calculated-field size stays 0, which makes GetCalcFields do nothing.
  calc_fields_size_ = 0;
  if (!binding) return;
  int32_t offset = 0;
  for (TField* f : fields_) {
    // Calculated fields get number -1 and packed offsets of one byte plus their data size each;
    // sizes 4 and 8 give offsets 0 and 5 and a total of 14.
    if (f->Calculated()) {
      f->SetFieldNo(-1);
      f->SetOffset(offset);
      offset += 1 + f->DataSize();
      continue;
    }
    // Default fields already carry their numbers from CreateFields.
    if (default_fields_) continue;
    // Persistent data fields bind to their definitions by name.
    int32_t no = 0;
    // The first definition whose name matches by SameText gives the number; a name with no match,
    // or a different data type, raises an error.
    for (size_t i = 0; i < field_defs_.size(); ++i) {
      if (SameText(field_defs_[i].Name, f->FieldName())) {
        no = static_cast<int32_t>(i) + 1;
        if (field_defs_[i].DataType != f->DataType()) {
          throw EDatabaseError("Type mismatch for field '" + f->DisplayName() + "'");
        }
        break;
      }
    }
    if (no == 0) throw EDatabaseError("Field '" + f->DisplayName() + "' not found");
    f->SetFieldNo(no);
  }
  calc_fields_size_ = offset;
}

void TDataSet::DestroyFields() {
  for (TField* f : std::vector<TField*>(fields_)) {
    // Fields owned by another component are left alone.
    if (f->Owner() == this) delete f;
  }
}

void TDataSet::FieldChanged(TField* field) {
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) modified_ = true;
  if (field != nullptr) field->Change();
  DataEvent(TDataEvent::deFieldChange, field);
  // Calculated fields are recomputed only after a data field changes in edit or insert state, with
  // a handler assigned and calculated-field space bound.
  if (state_ != TDataSetState::dsSetKey && field != nullptr && !field->Calculated() &&
      (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) && OnCalcFields &&
      calc_fields_size_ > 0) {
    GetCalcFields(ActiveBuffer());
  }
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (calc_fields_size_ == 0 || buffer == nullptr) return;
  // Field access during OnCalcFields goes to buffer in dsCalcFields state; the saved buffer and
  // state come back on both exits, which allows nesting.
  TDataSetState old = SetTempState(TDataSetState::dsCalcFields);
  TRecordBuffer saved = calc_buffer_;
  calc_buffer_ = buffer;
  try {
    ClearCalcFields(buffer);
    Fire(OnCalcFields, *this);
  } catch (...) {
    calc_buffer_ = saved;
    RestoreState(old);
    throw;
  }
  calc_buffer_ = saved;
  RestoreState(old);
}

// --- buffers

TRecordBuffer TDataSet::ActiveBuffer() const {
  // Null when there is no record and nothing is being inserted.
  return record_count_ > 0 || state_ == TDataSetState::dsInsert ? buffers_[active_record_]
                                                                : nullptr;
}

TRecordBuffer TDataSet::CurrentRecordBuffer() const {
  // -1 means the cursor's position is unknown.
  if (current_record_ < 0 || current_record_ > 1) return nullptr;
  return buffers_[current_record_];
}

void TDataSet::AllocateBuffers() {
  // Only empty slots are filled, so a second call allocates nothing more.
  for (auto& b : buffers_) {
    if (b == nullptr) b = AllocRecordBuffer();
  }
}

void TDataSet::FreeBuffers() {
  for (auto& b : buffers_) {
    if (b != nullptr) FreeRecordBuffer(b);
    b = nullptr;
  }
}

void TDataSet::ClearBuffers() {
  // Resets the counters only; the buffers' memory is kept.
  record_count_ = 0;
  active_record_ = 0;
  current_record_ = -1;
  bof_ = true;
  eof_ = true;
}

void TDataSet::SetCurrentRecord(int index) {
  if (current_record_ == index) return;
  // Repositions the cursor by the buffer's flag: a current or inserted record by its own position,
  // BOF and EOF buffers by going to that end.
  TRecordBuffer buffer = buffers_[index];
  switch (GetBookmarkFlag(buffer)) {
    case TBookmarkFlag::bfCurrent:
    case TBookmarkFlag::bfInserted:
      InternalSetToRecord(buffer);
      break;
    case TBookmarkFlag::bfBOF:
      InternalFirst();
      break;
    case TBookmarkFlag::bfEOF:
      InternalLast();
      break;
  }
  current_record_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (record_count_ > 0) SetCurrentRecord(active_record_);
}

// The record fetched into the spare buffer becomes the active one.
void TDataSet::TakeFetchedRecord() {
  // The first record just becomes active; otherwise the swap puts the new record in slot 0 and the
  // old one in the spare slot.
  if (record_count_ == 0) {
    record_count_ = 1;
    active_record_ = 0;
    bof_ = false;
    eof_ = false;
  } else {
    std::swap(buffers_[0], buffers_[1]);
  }
  current_record_ = 0;
  GetCalcFields(buffers_[0]);
}

bool TDataSet::GetNextRecord() {
  TGetMode mode = TGetMode::gmNext;
  // With a record held, the cursor first goes to it (index 0), and the fetch then lands in slot
  // record_count_, i.e. 1; when empty it lands in slot 0.
  if (record_count_ > 0) {
    SetCurrentRecord(record_count_ - 1);
    // A record being inserted whose flag reads bfCurrent is reread in place rather than stepped
    // past.
    if (state_ == TDataSetState::dsInsert && current_record_ == active_record_ &&
        GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfCurrent) {
      mode = TGetMode::gmCurrent;
    }
  }
  const bool ok = GetRecord(buffers_[record_count_], mode, true) == TGetResult::grOK;
  if (ok) {
    TakeFetchedRecord();
  } else {
    // On failure the position is marked unknown so the next SetCurrentRecord repositions the
    // cursor.
    CursorPosChanged();
  }
  return ok;
}

bool TDataSet::GetPriorRecord() {
  // Same as GetNextRecord, but stepping backwards from the held record.
  if (record_count_ > 0) SetCurrentRecord(0);
  const bool ok = GetRecord(buffers_[record_count_], TGetMode::gmPrior, true) == TGetResult::grOK;
  if (ok) {
    TakeFetchedRecord();
  } else {
    CursorPosChanged();
  }
  return ok;
}

void TDataSet::Resync(bool exact) {
  // An exact resync demands the current record and throws when it is gone; otherwise current, next
  // and prior are tried in that order, and none leaves the dataset empty.
  if (exact) {
    CursorPosChanged();
    if (GetRecord(buffers_[0], TGetMode::gmCurrent, true) != TGetResult::grOK) {
      throw EDatabaseError("Record not found");
    }
  } else if (GetRecord(buffers_[0], TGetMode::gmCurrent, false) != TGetResult::grOK &&
             GetRecord(buffers_[0], TGetMode::gmNext, false) != TGetResult::grOK &&
             GetRecord(buffers_[0], TGetMode::gmPrior, false) != TGetResult::grOK) {
    ClearBuffers();
    DataEvent(TDataEvent::deDataSetChange);
    return;
  }
  record_count_ = 1;
  active_record_ = 0;
  current_record_ = 0;
  bof_ = false;
  eof_ = false;
  GetCalcFields(buffers_[0]);
  DataEvent(TDataEvent::deDataSetChange);
}

bool TDataSet::RefreshActiveBuffer() {
  // Rereads slot 0 without checking; false when empty or the read fails.
  if (record_count_ == 0) return false;
  if (GetRecord(buffers_[0], TGetMode::gmCurrent, false) != TGetResult::grOK) return false;
  current_record_ = 0;
  GetCalcFields(buffers_[0]);
  return true;
}

void TDataSet::DataSetChanged() {}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, TBookmarkFlag::bfInserted);
}

// --- open and close

void TDataSet::SetActive(bool value) {
  if (value == Active()) return;
  if (value) {
    Fire(BeforeOpen, *this);
    try {
      // On a failed open, the state is forced back to inactive and errors from the cleanup close
      // are swallowed, so the open error is the one that propagates.
      OpenCursor(false);
      SetState(TDataSetState::dsBrowse);
    } catch (...) {
      if (state_ != TDataSetState::dsInactive) state_ = TDataSetState::dsInactive;
      try {
        CloseCursor();
      } catch (...) {
      }
      throw;
    }
    Fire(AfterOpen, *this);
    // AfterScroll fires only when there is a record.
    if (!IsEmpty()) DoAfterScroll();
  } else {
    // Closing discards an unposted edit or insert and ignores errors from that cancel.
    if (state_ != TDataSetState::dsBrowse && state_ != TDataSetState::dsInactive) {
      // Closing discards an unposted edit or insert.
      try {
        InternalCancel();
      } catch (...) {
      }
    }
    Fire(BeforeClose, *this);
    SetState(TDataSetState::dsInactive);
    CloseCursor();
    Fire(AfterClose, *this);
  }
}

void TDataSet::OpenCursor(bool info_query) {
  if (info_query) {
    InternalInitFieldDefs();
    return;
  }
  DoInternalOpen();
}

void TDataSet::DoInternalOpen() {
  // Decided before InternalOpen, so a dataset opened with no fields treats the fields it then gets
  // as defaults.
  default_fields_ = fields_.empty();
  InternalOpen();
  internal_open_complete_ = true;
  AllocateBuffers();
  ClearBuffers();
  GetNextRecord();
  // The first record was just read, so the cursor counts as being at the start.
  bof_ = true;
}

void TDataSet::CloseCursor() { DoInternalClose(); }

void TDataSet::DoInternalClose() {
  ClearBuffers();
  FreeBuffers();
  internal_open_complete_ = false;
  InternalClose();
}

// --- navigation

void TDataSet::First() {
  // Pending edits are posted or cancelled before the buffers are cleared; bof_ ends true even when
  // the fetch throws.
  CheckBrowseMode();
  Fire(BeforeScroll, *this);
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecord();
  } catch (...) {
    bof_ = true;
    throw;
  }
  bof_ = true;
  DoAfterScroll();
}

void TDataSet::Last() {
  // The mirror of First, ending with eof_ set.
  CheckBrowseMode();
  Fire(BeforeScroll, *this);
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecord();
  } catch (...) {
    eof_ = true;
    throw;
  }
  eof_ = true;
  DoAfterScroll();
}

int TDataSet::MoveBy(int distance) {
  // Returns the signed number of records actually moved: 3 with two records ahead gives 2 and sets
  // eof_. A move into an end already reached, or distance 0, moves nothing, yet AfterScroll still
  // fires.
  CheckBrowseMode();
  int result = 0;
  Fire(BeforeScroll, *this);
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = false;
    eof_ = false;
    while (distance > 0) {
      if (!GetNextRecord()) {
        eof_ = true;
        break;
      }
      --distance;
      ++result;
    }
    while (distance < 0) {
      if (!GetPriorRecord()) {
        bof_ = true;
        break;
      }
      ++distance;
      --result;
    }
  }
  DoAfterScroll();
  return result;
}

void TDataSet::Refresh() {
  // Repositions the cursor before InternalRefresh, then resyncs inexactly because the record may
  // be gone.
  CheckBrowseMode();
  Fire(BeforeRefresh, *this);
  UpdateCursorPos();
  InternalRefresh();
  Resync(false);
  Fire(AfterRefresh, *this);
}

// --- editing

void TDataSet::CheckBrowseMode() {
  CheckActive();
  switch (state_) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      // An unmodified edit or insert is cancelled rather than posted.
      if (modified_) {
        Post();
      } else {
        Cancel();
      }
      break;
    case TDataSetState::dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::CheckOperation(const std::function<void()>& op, const TDataSetErrorEvent& event) {
  // daRetry reruns op, daFail rethrows the original error, and daAbort raises EAbort; with no
  // handler the action stays daFail.
  for (;;) {
    try {
      op();
      return;
    } catch (EDatabaseError& e) {
      TDataAction action = TDataAction::daFail;
      if (event) event(*this, e, action);
      if (action == TDataAction::daFail) throw;
      if (action == TDataAction::daAbort) throw EAbort();
    }
  }
}

void TDataSet::BeginInsertAppend() {
  // Shared start of Insert and Append: pending edits are settled and modifiability is checked
  // before any event fires.
  CheckBrowseMode();
  if (!GetCanModify()) throw EDatabaseError("Cannot modify a read-only dataset");
  Fire(BeforeInsert, *this);
  Fire(BeforeScroll, *this);
}

void TDataSet::EndInsertAppend() {
  // If OnNewRecord throws, the new record is abandoned and the dataset returns to browse on a
  // resynced record.
  SetState(TDataSetState::dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    UpdateCursorPos();
    InternalCancel();
    SetState(TDataSetState::dsBrowse);
    Resync(false);
    throw;
  }
  // Values set by OnNewRecord do not count as modifications.
  modified_ = false;
  Fire(AfterInsert, *this);
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  TBookmark old_current;
  // The old record's bookmark is read into at least 4 bytes so the new record can take its
  // position.
  if (record_count_ > 0) {
    old_current.resize(static_cast<size_t>(std::max(bookmark_size_, 4)));
    GetBookmarkData(ActiveBuffer(), old_current.data());
    UpdateCursorPos();
  }
  // The record that was active moves to the spare buffer; the active one
  // becomes the new record.
  std::swap(buffers_[0], buffers_[1]);
  TRecordBuffer buffer = buffers_[0];
  InitRecord(buffer);
  // Inserting into an empty dataset marks the new record as lying before the first.
  if (record_count_ == 0) {
    SetBookmarkFlag(buffer, TBookmarkFlag::bfBOF);
  } else {
    SetBookmarkData(buffer, old_current.data());
  }
  record_count_ = 1;
  active_record_ = 0;
  // The cursor is not on the new record, so its position is left unknown.
  current_record_ = -1;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer buffer = buffers_[0];
  InitRecord(buffer);
  // The new record is flagged as lying past the end, and the cursor is moved to the last record.
  SetBookmarkFlag(buffer, TBookmarkFlag::bfEOF);
  record_count_ = 1;
  bof_ = false;
  InternalLast();
  current_record_ = 0;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Edit() {
  // Already editing is a no-op; an empty dataset gets Insert instead.
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
  if (record_count_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  if (!GetCanModify()) throw EDatabaseError("Cannot modify a read-only dataset");
  Fire(BeforeEdit, *this);
  UpdateCursorPos();
  // InternalEdit runs under OnEditError, which may retry it.
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  // Calculated fields are recomputed for the record about to be edited.
  GetCalcFields(ActiveBuffer());
  SetState(TDataSetState::dsEdit);
  Fire(AfterEdit, *this);
}

void TDataSet::Post() {
  // Post does nothing outside edit and insert states.
  switch (state_) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      Fire(BeforePost, *this);
      UpdateCursorPos();
      CheckOperation([this] { InternalPost(); }, OnPostError);
      // Browse state is set before the resync rereads the posted record from the cursor.
      SetState(TDataSetState::dsBrowse);
      Resync(false);
      Fire(AfterPost, *this);
      break;
    default:
      break;
  }
}

void TDataSet::Cancel() {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  Fire(BeforeCancel, *this);
  // Scroll events fire only when cancelling an insert, because that record disappears.
  const bool scroll_events = state_ == TDataSetState::dsInsert;
  if (scroll_events) Fire(BeforeScroll, *this);
  // The position is marked unknown so UpdateCursorPos repositions the cursor on the active buffer.
  CursorPosChanged();
  UpdateCursorPos();
  InternalCancel();
  SetState(TDataSetState::dsBrowse);
  Resync(false);
  Fire(AfterCancel, *this);
  if (scroll_events) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  // Deleting a record that is being inserted just cancels it.
  if (state_ == TDataSetState::dsInsert || state_ == TDataSetState::dsSetKey) {
    Cancel();
    return;
  }
  if (record_count_ == 0) {
    throw EDatabaseError("Cannot perform this operation on an empty dataset");
  }
  CheckBrowseMode();
  Fire(BeforeDelete, *this);
  Fire(BeforeScroll, *this);
  UpdateCursorPos();
  // InternalDelete runs under OnDeleteError; the resync then lands on a neighbour or leaves the
  // dataset empty.
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  SetState(TDataSetState::dsBrowse);
  Resync(false);
  Fire(AfterDelete, *this);
  DoAfterScroll();
}

// --- bookmarks

TBookmark TDataSet::GetBookmark() {
  // Empty when closed, when there is no record, or when the active buffer's flag is not bfCurrent,
  // e.g. an unposted insert.
  if (!Active() || record_count_ == 0) return {};
  TRecordBuffer b = ActiveBuffer();
  if (GetBookmarkFlag(b) != TBookmarkFlag::bfCurrent) return {};
  TBookmark bm(static_cast<size_t>(bookmark_size_));
  GetBookmarkData(b, bm.data());
  return bm;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  // An empty bookmark is ignored; one whose record is gone throws from the exact resync.
  if (bookmark.empty()) return;
  CheckBrowseMode();
  Fire(BeforeScroll, *this);
  InternalGotoBookmark(bookmark.data());
  Resync(true);
  DoAfterScroll();
}

}  // namespace vel
