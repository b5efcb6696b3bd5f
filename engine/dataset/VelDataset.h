#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/codec/Compression.h"
#include "engine/components/VelDatabaseClient.h"
#include "engine/platform/DataSet.h"
#include "engine/platform/FieldDefs.h"
#include "engine/platform/Variant.h"
#include "engine/tables/DataManagerClient.h"
#include "engine/tables/IndexList.h"
#include "engine/values/VlmValue.h"

namespace vel {

class TVelDatabase;
class TSearchParser;
class TVelMasterDataLink;
struct TSearchOperation;
class TVelDatabaseManager;
class TVelDataManager;
class TVelSession;
class TVelSqlFilter;

// A key buffer: Modified (1 byte), Exclusive (1), FieldCount (int32), then
// a record buffer.
inline constexpr size_t kKeyBufferHeader = 6;

// What a long operation reporting progress is doing.
enum class TvlProgressProcess : uint8_t {
  vlppImport,
  vlppExport,
  vlppRestructure,
  vlppRepair,
  vlppChangeCompression,
  vlppCompactDB,
  vlppRepairDB,
  vlppChangeEncryption,
  vlppChangeEncryptionDB,
  vlppAddingRecords
};

class TVelDataset;
using TvlProgressEvent = std::function<void(TVelDataset&, double, TvlProgressProcess)>;
// Sender, percent done, start, finish.
using TBuildIndexesProgressEvent = std::function<void(TVelDataset&, double, bool, bool)>;

// Database use reasons (SetDatabaseUse).
inline constexpr int kUseCursor = 0;
inline constexpr int kUseMaintenance = 3;
inline constexpr int kUseProvider = 10;
inline constexpr int kUseDelete = 12;
// A statement that runs its steps as one unit of the database.
inline constexpr int kUseStatement = 14;

// The engine's cursor over one stored table. In index order, restricted by
// nothing or by a key range, the cursor is a window of the index list; else
// it is materialised: an array of physical record numbers in the order of
// the current index, restricted by filters, row window and duplicate
// removal, holding only the records that pass. Navigation moves a position
// in it. Another dataset's change to the table is noticed through the
// table's change counter: a window finds its bounds again, a materialised
// cursor moves the entries of the records the last changes touched (or is
// rebuilt when it cannot); this dataset's own inserts, updates and deletes
// patch it in place.
//
// Every operation runs under the lock of the dataset's session.
class TVelDataset : public TDataSet {
 public:
  explicit TVelDataset(TComponent* owner = nullptr);
  ~TVelDataset() override;

  // --- where the table is
  const std::string& TableName() const { return table_name_; }
  void SetTableName(const std::string& value);
  const std::string& DatabaseName() const { return database_name_; }
  void SetDatabaseName(const std::string& value);
  const std::string& DatabaseFileName() const { return database_file_name_; }
  void SetDatabaseFileName(const std::string& value);
  const std::string& SessionName() const { return session_name_; }
  void SetSessionName(const std::string& value);

  // --- settings
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& value) { password_ = value; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value);
  bool InMemory() const { return in_memory_; }
  void SetInMemory(bool value);
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool value);
  // Switches to or from temporary files (on clears InMemory); an open
  // table is closed and opened again in the new mode.
  void SetTemporaryMode(bool on);
  bool CacheEnabled() const { return !cache_disabled_; }
  void SetCacheEnabled(bool value) { cache_disabled_ = !value; }
  TCompressionLevel BLOBCompression() const;
  void SetBLOBCompression(TCompressionLevel value);
  int32_t BLOBBlockSize() const;
  void SetBLOBBlockSize(int32_t value);
  bool Encrypted() const;
  void SetEncrypted(bool value);
  bool AutoIndexes() const;
  void SetAutoIndexes(bool value) { auto_indexes_ = value; }
  // Records a new table is sized for, and a table opens expecting.
  int32_t InitialCapacity() const { return initial_capacity_; }
  void SetInitialCapacity(int32_t value) { initial_capacity_ = value; }
  bool NoProgressWindow() const { return no_progress_window_; }
  void SetNoProgressWindow(bool value) { no_progress_window_ = value; }

  // --- progress of imports, restructures and index builds
  TvlProgressEvent OnProgress;
  TBuildIndexesProgressEvent OnBuildIndexesProgress;
  void DoProgress(double percent);
  // Without an OnBuildIndexesProgress handler (and unless NoProgressWindow)
  // the index-building window shows the progress when a display is there.
  void DoBuildIndexesProgress(bool start, bool finish, double percent);
  double PercentDone() const { return percent_done_; }
  TvlProgressProcess ProgressProcess() const { return progress_process_; }
  // The engine version: "8.00 ".
  static std::string CurrentVersion();
  // The table's data file exists (always true while open).
  bool Exists();

  // --- indexes
  const std::string& IndexName() const { return index_name_; }
  void SetIndexName(const std::string& value);
  const std::string& IndexFieldNames() const { return index_field_names_; }
  void SetIndexFieldNames(const std::string& value);
  TIndexDefs& IndexDefs() { return index_defs_; }
  TFieldDefs& TargetFieldDefs() { return target_field_defs_; }
  TIndexDefs& TargetIndexDefs() { return target_index_defs_; }
  int32_t CurrentIndex() const { return current_index_; }
  // IndexDefs (and TargetIndexDefs) from the open table's indexes.
  void RebuildIndexDefs();
  void OpenIndex(const std::string& name);
  void OpenIndex(int number);
  // Back to index 0 (record-identifier order); cancels a range.
  void ResetIndex();
  // Position in IndexDefs of the first index whose leading fields are
  // fields; desc_fields "*" accepts any descending fields. -1 for none.
  int FindIndexForFields(const std::string& fields, const std::string& desc_fields,
                         bool case_sensitive);
  TField* GetIndexField(int i);
  int IndexFieldCount() const;
  bool GetIsIndexField(const TField* field);

  // --- keys: entry (dsSetKey), seeking and ranges over the current index
  void SetKey() { BeginKey(0); }
  void SetRangeStart() { BeginKey(1); }
  void SetRangeEnd() { BeginKey(2); }
  // How many leading index fields the key being entered uses.
  void SetKeyFieldCount(int32_t count);
  bool GotoKey() { return SeekKey(true); }
  void GotoNearest() { SeekKey(false); }
  // Values as text for the leading index fields.
  // With BDELikeFilter set, the find operations (FindFirst, FindNext, ...)
  // follow Filter only while Filtered is on; otherwise they navigate plainly.
  bool BDELikeFilter() const { return bde_like_filter_; }
  void SetBDELikeFilter(bool value) { bde_like_filter_ = value; }
  bool FindKey(const std::vector<std::string>& values);
  void FindNearest(const std::vector<std::string>& values);
  void ApplyRange();
  void CancelRange();
  void SetRange(const std::vector<std::string>& start, const std::vector<std::string>& end);
  bool RangeActive() const { return range_active_; }

  // --- table level
  void OpenTable();
  void CloseTable();
  bool TableOpen() const { return table_open_; }
  TVelDataManager* DataManager() const { return data_manager_; }
  TVelDatabaseManager* DatabaseManager() const { return database_manager_; }
  TVelDatabase* Database() const { return database_; }
  uint32_t GetLastRecordId();
  void SetNextRecordId(uint32_t id);
  void SetDatabaseUse(int reason, bool in_use);
  virtual void DetachFromDatabase();
  TVelSession* DatasetSession();

  // --- cursor
  void CheckTableChanged();
  void BeginCursorUpdate();
  void EndCursorUpdate(bool reset);
  void RebuildCursor();
  // A list of records up to this size is searched by reading its records.
  static constexpr int32_t kSmallCursor = 8;
  int32_t PositionOfRecordId(uint32_t id, bool via_id_index = false,
                             bool raw_id_index_position = false);
  int32_t PositionOfPhysRecNo(int32_t rec_no);
  void SetTablePositionByPhysRecNo(int32_t rec_no);
  int32_t CursorRecordAt(int32_t position);
  bool RecordMatchesCursor(const uint8_t* record, bool call_filter_event);
  bool CursorRestricted() const;
  void SetRowLimits(int32_t first_row, int32_t max_rows);
  void SetCursorRecords(const std::vector<int32_t>& list);
  // A boolean SQL condition that also restricts the cursor (not owned; null
  // for none); takes effect at the next rebuild. Comparisons of a field that
  // leads an index with constants are answered from that index, the rest of
  // the condition is evaluated on the records the index leaves.
  void SetSqlFilter(TVelSqlFilter* filter) { sql_filter_ = filter; }
  TVelSqlFilter* SqlFilter() const { return sql_filter_; }
  void SetDistinctFields(const std::string& fields);
  const std::string& DistinctFields() const { return distinct_fields_; }
  int32_t CursorCount() const { return cursor_count_; }
  int32_t CursorPosition() const { return cursor_position_; }
  bool CursorChanged() const { return cursor_changed_; }
  void SetCursorChanged(bool v) { cursor_changed_ = v; }

  // --- values for the SQL engine
  void GetFieldValue(TVlmValue& value, int32_t field_index, bool copy);
  void GetFieldValueByOutputField(TVlmValue& value, int32_t position, bool copy);
  void SetFieldValue(const TVlmValue& value, int32_t field_index);
  void SetOutputFields(const std::vector<std::string>& names,
                       const std::vector<std::string>& aliases, bool remember_only);
  void ReapplyOutputFields();
  bool OutputFieldMode() const { return output_field_mode_; }
  const std::vector<std::string>& OutputNames() const { return output_names_; }
  const std::vector<std::string>& OutputAliases() const { return output_aliases_; }

  // --- direct insert (no framework buffers)
  void BeginDirectInsert();
  void PostDirectInsert();
  bool DirectInsertPending() const { return direct_insert_; }

  // Identifier writes (import and restructure).
  void SetAllowIdWrite(bool value) { allow_id_write_ = value; }

  // --- field access
  // --- master/detail
  TDataSource* MasterSource() const;
  void SetMasterSource(TDataSource* source);
  const std::string& MasterFields() const;
  void SetMasterFields(const std::string& names);
  // Called by the master link.
  void OnMasterChange();
  void OnMasterDisable();
  bool MasterUsable();

  // --- filters
  void SetFiltered(bool value) override;
  void SetFilterText(const std::string& value) override;
  uint8_t FilterOptions() const { return filter_options_; }
  void SetFilterOptions(uint8_t options) { filter_options_ = options; }
  // Find operations over the records the Filter text selects (plain
  // navigation without one); true when a record was found.
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool FindRecord(bool restart, bool go_forward);
  // Key fields separated by ";" or ","; one value per field.
  bool Locate(const std::string& key_fields, const std::vector<TVariant>& values,
              bool case_insensitive, bool partial_key);
  // The values of result_fields (one per name) of the record found; empty
  // when none is. The position does not change.
  std::vector<TVariant> Lookup(const std::string& key_fields, const std::vector<TVariant>& values,
                               const std::string& result_fields);
  // Physical record number of the best match, or -1.
  int32_t PrepareAndLocate(const std::string& key_fields, const std::vector<TVariant>& values,
                           uint8_t options);
  // For the filter language.
  int32_t SearchFieldNo(const std::string& name);
  void PrepareValueBuffer(TSearchOperation& item);
  bool IsRecordMatches(const TSearchOperation& item, uint8_t options, const uint8_t* record);
  void MatchAll(const TSearchOperation& item, uint8_t options, std::vector<uint8_t>& flags);
  bool MatchByIndex(const TSearchOperation& item, uint8_t options, std::vector<uint8_t>& flags);
  // The index that answers one condition and the positions [from, to) and
  // [from2, to2) of its list that satisfy it; -1 when no index answers it.
  int IndexRangeFor(const TSearchOperation& item, uint8_t options, size_t& from, size_t& to,
                    size_t& from2, size_t& to2);
  // When an index answers the whole filter and leaves a small part of the
  // table: the current index's positions of the matching records, sorted.
  bool FilterCandidates(std::vector<int32_t>& positions);

  // --- BLOB streams
  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;
  // The cache stream of the field for the current record (loaded unless
  // written), or null without a current record.
  std::shared_ptr<TMemoryStream> InternalCreateBLOBStream(TField& field, TBlobStreamMode mode);
  // The field's NULL bit follows its cache stream's size.
  void CloseBlob(TField& field);

  // The stored field a field object shows (its slot in the data manager's
  // field headers); the data manager's field count for the record
  // identifier, negative for none. Readers of many records (the ODBC
  // driver's fetch) read the slots of CursorRecordAt's records directly.
  int32_t StoredFieldIndex(const TField* field) const;

  bool GetFieldData(TField* field, void* buffer) override;
  void SetFieldData(TField* field, const void* buffer) override;
  void Post() override;

 protected:
  void SetProgress(TvlProgressProcess process, double percent_done) {
    progress_process_ = process;
    percent_done_ = percent_done;
  }
  void AddPercentDone(double step) { percent_done_ += step; }

  void OpenCursor(bool info_query) override;
  void CloseCursor() override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return table_open_; }
  void InternalInitFieldDefs() override;
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  int32_t GetRecordCount() override;
  int32_t GetRecNo() override;
  void SetRecNo(int32_t value) override;
  void InternalRefresh() override;
  void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) override;
  void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void InternalGotoBookmark(const uint8_t* bookmark) override;
  int CompareBookmarks(const uint8_t* a, const uint8_t* b) override;
  bool BookmarkValid(const TBookmark& bookmark) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InternalInsert() override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  bool GetCanModify() override { return !read_only_; }
  void ClearCalcFields(TRecordBuffer buffer) override;

  // For components that open over a result table: the next open shows only
  // the remembered output fields (SetOutputFields with remember_only).
  void SetOutputFieldMode(bool value) { output_field_mode_ = value; }

  // Record buffer geometry.
  int32_t StoredImageSize() const;  // S: the stored record image
  uint32_t BufferRecordId(const uint8_t* buffer) const;
  void SetBufferRecordId(uint8_t* buffer, uint32_t id) const;
  bool BufferFieldNull(const uint8_t* buffer, int32_t field) const;
  void SetBufferFieldNull(uint8_t* buffer, int32_t field, bool is_null) const;
  // The record that field access works on, or null.
  uint8_t* CurrentRecord();
  int32_t CursorRec(int32_t position) const;
  // Whether the cursor is a window [view_lower_, view_lower_ + count) of the
  // current index's list rather than a list of its own.
  bool CursorIsView() const { return cursor_view_; }

 private:
  // The stored BLOB or memo value of a field of the record a record image
  // shows (found by its identifier); empty when the record is gone.
  std::vector<uint8_t> StoredBlobOf(const uint8_t* record, int32_t field_no);
  // A row window or distinct fields choose records by their places among
  // the others, so one change can move any number of records in or out of
  // the cursor: after its own change such a cursor is rebuilt and the
  // changed record found again (by identifier; else the place it was at).
  bool CursorHasPositionalRestriction() const;
  void RebuildCursorAt(uint32_t id, int32_t fallback);
  // Follows the one change another dataset made since the cursor was last
  // brought up to date (an append, update or delete) by moving the entries
  // it touches; false when the cursor must be rebuilt instead.
  bool FollowChange();
  bool bde_like_filter_ = false;
  // Writes key values into the key buffer being edited; on a value that does
  // not convert, returns to browsing and raises.
  void EnterKeyValues(const std::vector<std::string>& values);
  class TClient;
  friend class TClient;

  // Lock of the dataset's session (database's, named, or the default).
  TVelSession* LockTarget();
  void RaiseOpenError(int code);
  void SelectIndex();
  // The bounds of the current index's list the cursor covers: the key range
  // when one applies, else the whole list. upper < lower when empty.
  void CursorBounds(int32_t& lower, int32_t& upper);
  // A view's bounds and count after a change of the table.
  void RefreshView();
  void AfterIndexChange();
  void BeginKey(int buffer);
  bool SeekKey(bool exact);
  void AllocKeyBuffers();
  void FreeKeyBuffers();
  void FreeBlobCache();
  // Binary search in index order over the cursor or an index.
  int32_t FindKeyInIndex(size_t index, const uint8_t* key, int key_fields, bool exact,
                         bool last_of_equal);
  int32_t FindKeyInCursor(const uint8_t* key, int key_fields, bool exact, bool last_of_equal);
  int CompareKey(size_t index, const uint8_t* a, const uint8_t* b, int key_fields) const;
  int32_t CursorInsertPosition(const uint8_t* record);
  void CheckRequiredFields(const uint8_t* record);
  void WriteCachedBlobs(uint8_t* record, int32_t rec_no);
  void LoadBlob(int32_t field_index);
  std::shared_ptr<TMemoryStream> SlotStream(int32_t field_index, TBlobStreamMode mode);
  // Number of the field among the table's BLOB fields.
  int BlobNumber(int32_t field_index) const;
  void CheckKeys(uint8_t* record, const char* prefix, bool include_primary, bool inserting);
  void InsertIntoCursor(const uint8_t* record);
  void UpdateInCursor(const uint8_t* record);
  void DeleteFromCursor();
  void CopyRecordToBuffer(int32_t rec_no, uint8_t* buffer);
  int DistinctIndex();
  void MarkDistinct(std::vector<uint8_t>& flags);
  void ReopenForOutputFields();
  // FieldDefs and the output field map from the remembered output fields.
  void BuildOutputFieldDefs();

  bool FilterApplies() const;
  // The SQL filter on one record image (copied first: field access may move
  // the record cache).
  bool SqlFilterMatches(const uint8_t* record, int32_t non_boolean_code);
  // The positions, in the list of index `index`, of the records that an index
  // leaves for the SQL filter's most selective indexed term; false when no
  // index answers a term or it leaves more than `limit` records. `exact`:
  // the positions are exactly the records the whole condition selects.
  bool SqlFilterCandidates(size_t limit, size_t& index, std::vector<size_t>& positions,
                           bool& exact);
  // The records of a cursor restricted by the SQL filter, in its order.
  void BuildSqlCursor(bool master, bool filter, std::vector<uint32_t>& built);
  // OnFilterRecord with record shown as the current one (dsFilter).
  bool FilterEventAccepts(uint8_t* record);
  // Compiles the condition of the current master values.
  void BuildMasterCondition();
  void DoOnNewRecord() override;

  std::unique_ptr<TClient> client_;
  std::unique_ptr<TSearchParser> filter_parser_;
  uint8_t filter_options_ = 0;
  std::unique_ptr<TSearchParser> find_parser_;
  std::unique_ptr<TSearchParser> master_parser_;
  std::unique_ptr<TVelMasterDataLink> master_link_;
  std::vector<int32_t> find_list_;
  int32_t find_index_ = -1;

  std::string table_name_;
  std::string database_name_;
  std::string database_file_name_;
  std::string session_name_;
  std::string password_;
  bool read_only_ = false;
  bool exclusive_ = false;
  bool in_memory_ = false;
  bool temporary_ = false;
  bool cache_disabled_ = false;
  TCompressionLevel blob_compression_ = TCompressionLevel::clNone;
  int32_t blob_block_size_ = 512;
  bool encrypted_ = false;
  bool auto_indexes_ = false;
  bool no_progress_window_ = false;
  int32_t initial_capacity_ = 1000;
  double percent_done_ = 0;
  TvlProgressProcess progress_process_ = TvlProgressProcess::vlppImport;
  bool progress_window_shown_ = false;

  std::string index_name_;
  std::string index_field_names_;
  TIndexDefs index_defs_;
  TFieldDefs target_field_defs_;
  TIndexDefs target_index_defs_;
  int32_t current_index_ = 0;
  bool index_opened_ = false;

  uint16_t database_use_ = 0;
  TVelDatabase* database_ = nullptr;
  TVelDatabaseManager* database_manager_ = nullptr;
  TVelDataManager* data_manager_ = nullptr;
  bool table_open_ = false;
  bool registered_ = false;
  int32_t record_buffer_size_ = 0;

  // Chunked: inserting or removing one entry moves a bounded part.
  TvlIndexList cursor_records_;
  bool cursor_view_ = false;
  // The list came from SetCursorRecords: a change of the table rebuilds it.
  bool cursor_supplied_ = false;
  int32_t view_lower_ = 0;
  int32_t cursor_count_ = 0;
  int32_t cursor_position_ = -1;
  int32_t table_change_stamp_ = 0;
  int32_t cursor_update_depth_ = 0;
  bool cursor_built_ = false;
  bool cursor_changed_ = false;
  int64_t pending_record_id_ = -1;
  bool suppress_resync_ = false;

  std::vector<std::vector<uint8_t>> key_buffers_;
  bool range_active_ = false;
  int current_key_buffer_ = 0;
  bool inserting_ = false;
  // The identifier the record being edited has in the table: the edit may
  // give it a new one (the auto-increment column).
  uint32_t editing_id_ = 0;

  TVelSqlFilter* sql_filter_ = nullptr;  // not owned
  std::vector<uint8_t> sql_record_;      // the record the SQL filter judges

  std::string distinct_fields_;
  int distinct_index_ = -1;
  int32_t first_row_ = -1;
  int32_t max_rows_ = -1;

  std::vector<std::string> output_names_;
  std::vector<std::string> output_aliases_;
  std::vector<int32_t> output_field_map_;
  bool output_field_mode_ = false;
  bool reopening_for_output_ = false;

  std::vector<uint8_t> direct_buffer_;
  bool direct_insert_ = false;
  bool allow_id_write_ = false;
  // The record under test for cursor membership, when set.
  uint8_t* testing_record_ = nullptr;
  // The record being evaluated by an SQL filter over the whole table.
  const uint8_t* evaluating_record_ = nullptr;
  bool has_blob_fields_ = false;
  struct TBlobSlot {
    std::shared_ptr<TMemoryStream> Stream;
    TBlobStreamMode Mode = TBlobStreamMode::bmRead;
  };
  std::vector<TBlobSlot> blob_cache_;
  std::u16string wide_scratch_;
};

}  // namespace vel
