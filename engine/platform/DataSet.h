#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/Component.h"
#include "engine/platform/DataLink.h"
#include "engine/platform/DateTime.h"
#include "engine/platform/Exception.h"
#include "engine/platform/Field.h"
#include "engine/platform/FieldDefs.h"
#include "engine/platform/FieldType.h"
#include "engine/platform/Stream.h"

namespace vel {

// The record-oriented dataset framework the cursor layer plugs into: the
// state machine, the record buffers, field objects and events. A dataset
// keeps one active record buffer (the window a program without data-aware
// controls sees) plus one buffer to fetch into; the engine's cursor supplies
// the records through the hooks below.

class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

// A silent exception: an operation given up on purpose (an event handler
// answered daAbort).
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
};

enum class TDataSetState : uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

enum class TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum class TBlobStreamMode : uint8_t { bmRead = 0, bmWrite = 1, bmReadWrite = 2 };
enum class TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum class TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum class TDataAction : uint8_t { daFail, daAbort, daRetry };

using TRecordBuffer = uint8_t*;
// A bookmark; empty means none.
using TBookmark = std::vector<uint8_t>;

class TDataSet;

using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;
using TDataSetErrorEvent = std::function<void(TDataSet&, EDatabaseError&, TDataAction&)>;

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner);
  ~TDataSet() override;

  // --- state
  bool Active() const { return state_ != TDataSetState::dsInactive; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return state_; }
  bool Modified() const { return modified_; }
  bool CanModify() { return GetCanModify(); }

  // --- navigation
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  int MoveBy(int distance);
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return active_record_ >= record_count_; }
  int32_t RecordCount() { return GetRecordCount(); }
  int32_t RecNo() { return GetRecNo(); }
  void SetRecNoValue(int32_t value) { SetRecNo(value); }
  void Refresh();

  // --- editing
  void Insert();
  void Append();
  void Edit();
  virtual void Post();
  void Cancel();
  void Delete();
  void CheckBrowseMode();

  // --- bookmarks
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  bool BookmarkValidFor(const TBookmark& bookmark) { return BookmarkValid(bookmark); }
  int CompareBookmarksOf(const TBookmark& a, const TBookmark& b) {
    return CompareBookmarks(a.empty() ? nullptr : a.data(), b.empty() ? nullptr : b.data());
  }
  int32_t BookmarkSize() const { return bookmark_size_; }

  // --- fields
  TFieldDefs& FieldDefs() { return field_defs_; }
  const std::vector<TField*>& Fields() const { return fields_; }
  int32_t FieldCount() const { return static_cast<int32_t>(fields_.size()); }
  TField* FindField(const std::string& name) const;
  TField* FieldByName(const std::string& name) const;
  bool DefaultFields() const { return default_fields_; }

  // --- filter
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool value);
  const std::string& Filter() const { return filter_text_; }
  virtual void SetFilterText(const std::string& value);

  void DisableControls() { ++disable_count_; }
  void EnableControls() {
    if (disable_count_ > 0) --disable_count_;
  }
  bool ControlsDisabled() const { return disable_count_ > 0; }

  // --- events
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
  TDataSetNotifyEvent OnCalcFields, OnNewRecord;
  TFilterRecordEvent OnFilterRecord;
  TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;

  // For the fields: native value access through the hooks.
  virtual bool GetFieldData(TField* field, void* buffer) = 0;
  virtual void SetFieldData(TField* field, const void* buffer) = 0;
  // A stream over a BLOB field of the current record.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
  // Sent by field writes.
  void FieldChanged(TField* field);
  void AddField(TField* field);
  // Data sources showing this dataset, and the events they pass on.
  void AddDataSource(TDataSource* source) { sources_.push_back(source); }
  void RemoveDataSource(TDataSource* source);
  void DataEvent(TDataEvent event, TField* field = nullptr);
  void RemoveField(TField* field);

 protected:
  void Notification(TComponent* component, bool inserted) override;

  // --- hooks of the cursor
  virtual void OpenCursor(bool info_query);
  virtual void CloseCursor();
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalHandleException();
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual int32_t GetRecordCount() = 0;
  virtual int32_t GetRecNo() = 0;
  virtual void SetRecNo(int32_t value) = 0;
  virtual void InternalRefresh() = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  virtual void InternalGotoBookmark(const uint8_t* bookmark) = 0;
  virtual int CompareBookmarks(const uint8_t* a, const uint8_t* b) = 0;
  virtual bool BookmarkValid(const TBookmark& bookmark) = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void InternalInsert() {}
  virtual void InternalEdit() {}
  virtual void InternalPost() = 0;
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
  virtual bool GetCanModify() { return true; }
  virtual void ClearCalcFields(TRecordBuffer buffer) { (void)buffer; }
  virtual void DoOnNewRecord();

  // --- framework helpers for the cursor
  // The after-scroll event, after the links heard of the move.
  void DoAfterScroll() {
    DataEvent(TDataEvent::deDataSetScroll);
    Fire(AfterScroll, *this);
  }
  TRecordBuffer ActiveBuffer() const;
  // The buffer of the record the framework's cursor stands on, or null.
  TRecordBuffer CurrentRecordBuffer() const;
  bool CurrentRecordInRing() const { return current_record_ >= 0 && current_record_ < 2; }
  TRecordBuffer CalcBuffer() const { return calc_buffer_; }
  int32_t CalcFieldsSize() const { return calc_fields_size_; }
  void SetBookmarkSize(int32_t size) { bookmark_size_ = size; }
  void SetState(TDataSetState state);
  void SetModified(bool value) { modified_ = value; }
  void CheckActive() const;
  void CheckInactive() const;
  void CreateFields();
  void BindFields(bool binding);
  void DestroyFields();
  // Calls OnCalcFields for a buffer (in dsCalcFields state).
  void GetCalcFields(TRecordBuffer buffer);
  void ClearBuffers();
  // The framework's resync: rmExact demands the current record, rmCenter
  // is accepted and means nothing with one buffer.
  void Resync(bool exact);
  void UpdateCursorPos();
  void CursorPosChanged() { current_record_ = -1; }
  void DataSetChanged();
  bool InternalOpenComplete() const { return internal_open_complete_; }
  void InitRecord(TRecordBuffer buffer);
  // Temporarily switches state (calc/filter evaluations); returns the old.
  TDataSetState SetTempState(TDataSetState state);
  void RestoreState(TDataSetState state);
  // Runs op; a database error goes to the error event, which may retry.
  void CheckOperation(const std::function<void()>& op, const TDataSetErrorEvent& event);
  // Replaces the active buffer's content by a fresh read of the current record.
  bool RefreshActiveBuffer();

 private:
  void DoInternalOpen();
  void DoInternalClose();
  void AllocateBuffers();
  void FreeBuffers();
  void TakeFetchedRecord();
  bool GetNextRecord();
  bool GetPriorRecord();
  void SetCurrentRecord(int index);
  void BeginInsertAppend();
  void EndInsertAppend();
  static void Fire(const TDataSetNotifyEvent& e, TDataSet& ds) {
    if (e) e(ds);
  }

  TDataSetState state_ = TDataSetState::dsInactive;
  TFieldDefs field_defs_;
  std::vector<TField*> fields_;  // owned by this dataset as components, or by others
  bool default_fields_ = false;
  bool internal_open_complete_ = false;
  // Two buffers: [0] the active record, [1] the one fetched into.
  TRecordBuffer buffers_[2] = {nullptr, nullptr};
  TRecordBuffer calc_buffer_ = nullptr;
  int record_count_ = 0;
  int active_record_ = 0;
  int current_record_ = -1;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  int32_t bookmark_size_ = 0;
  int32_t calc_fields_size_ = 0;
  bool filtered_ = false;
  std::string filter_text_;
  int disable_count_ = 0;
  std::vector<TDataSource*> sources_;
};

}  // namespace vel
