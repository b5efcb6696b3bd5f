#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/codec/EngineCipher.h"
#include "engine/files/AbstractFile.h"
#include "engine/files/TableFileProvider.h"
#include "engine/platform/FieldDefs.h"
#include "engine/tables/BufferLogArray.h"
#include "engine/tables/DataManagerClient.h"
#include "engine/tables/IndexList.h"
#include "engine/tables/KeyPrefixCoder.h"
#include "engine/tables/RecordsArray.h"
#include "engine/tables/TableFormat.h"

namespace vel {

// A stored field.
struct TvlFieldHeader {
  std::string Name;
  TFieldType DataType = TFieldType::ftUnknown;
  int32_t Size = 0;  // slot size in the record
  bool Required = false;
  int32_t Offset = 0;  // of the slot in the record
};

// The definition of one index. Field number -1 is the record ID.
struct TvlIndexHeader {
  std::string Name;
  std::vector<int32_t> Fields;
  std::vector<bool> Ascending;        // per key field
  std::vector<bool> CaseInsensitive;  // per key field (string types only)
  uint8_t CaseInsensitiveAll = 0;
  uint8_t DescendingAll = 0;
  uint8_t Options = 0;

  bool IsTemporary() const { return !Name.empty() && Name[0] == '$'; }
};

struct TvlIndex {
  TvlIndexHeader Header;
  // Record numbers in key order, each with its key prefix (made by Coder
  // from the record image) once known.
  TvlIndexList List;
  TvlKeyPrefixCoder Coder;
  bool Current = false;  // false: stale, rebuilt before use
};

// A BLOB value's header: 32 bytes on disk (int32 RunCount, uint32 RunsOffset,
// int32 StoredSize, int32 Size, 16-byte checksum string), with its runs.
struct TvlBLOBHeader {
  int32_t StoredSize = 0;
  int32_t Size = 0;
  uint8_t Checksum[16] = {};
  std::vector<TvlBlockRun> Runs;
};

// The last change of a record, kept so that the cursors open on a table can
// follow another cursor's change without rebuilding.
struct TvlRecordChange {
  enum TKind : uint8_t { None, Append, Update, Delete };
  TKind Kind = None;
  int32_t ChangeCount = -1;  // the table's change count after it
  int32_t RecNo = -1;        // the record appended, updated or deleted
  // Delete: the former number of the record moved into RecNo's place (-1
  // when the last record was deleted).
  int32_t Moved = -1;
  std::vector<uint8_t> Old;  // update, delete: the record image before
};

// Open result codes.
inline constexpr int kOpenOk = 0;
inline constexpr int kOpenNoTable = 255;
inline constexpr int kOpenFileError = 252;
inline constexpr int kOpenBlobHeaders = 251;
inline constexpr int kOpenBadPassword = 253;

// The storage engine of one table in one database location, shared by every
// cursor open on the table. It owns the headers, the record cache, the
// write-behind log and the indexes, and reaches the table's files only
// through the location's table-file operations.
//
// Every operation takes the manager's re-entrant lock. Lock order: session
// -> database manager -> data manager -> store registry.
//
// Files: <table>.dat (headers and records), <table>.idx (indexes); BLOB files
// come with BLOB fields. At every flush the records are written first, then
// the headers that count them, then the file length; the index file is
// written when the table closes, stamped with the table's ChangeCount so a
// stale one is rebuilt at the next open.
class TVelDataManager {
 public:
  TVelDataManager(std::string table_name, TvlTableFileProvider* files);
  ~TVelDataManager();
  TVelDataManager(const TVelDataManager&) = delete;
  TVelDataManager& operator=(const TVelDataManager&) = delete;

  const std::string& TableName() const { return table_name_; }
  TvlTableFileProvider* Files() const { return files_; }  // not owned

  // --- cursors
  // Attaches a cursor; the first one opens the table. Returns 0 or an open
  // code (the cursor is then detached again).
  int ConnectDataset(TvlDataManagerClient* client);
  // Detaches a cursor; the last one closes the table (or, with KeepOpen,
  // leaves it open with everything written). True when none is left.
  bool DisconnectDataset(TvlDataManagerClient* client);
  // Whether the table stays open when its last cursor leaves, so that the
  // next cursor finds it ready. Only a table the manager may write is kept
  // (it holds its files' write locks, so nobody else changes them meanwhile),
  // only in the location's own store, and in a directory database (which
  // other processes share: the locks would keep them from writing) only while
  // a transaction of this process holds it.
  void SetKeepOpen(bool keep) { keep_open_ = keep; }
  // Open with no cursor connected.
  bool Parked() const { return open_ && clients_.empty(); }
  // Closes a parked table; nothing when a cursor is connected.
  void CloseIfParked();
  size_t DatasetCount() const { return clients_.size(); }
  uint8_t DetectFileStoreMode() const;

  // --- table operations on a closed table (no cursor connected)
  // Settings for CreateTable, EmptyTable, DeleteTable and RenameTable.
  void SetSettings(const TvlTableSettings& settings);
  const TvlTableSettings& Settings() const { return settings_; }
  void CreateTable(const TFieldDefs& field_defs, const TIndexDefs& index_defs,
                   int32_t expected_record_count, bool auto_indexes);
  void EmptyTable();
  void DeleteTable();
  void RenameTable(const std::string& new_name);
  // Copies an in-memory table's files into the location's own store.
  void SaveTableToStore();

  // --- open table
  bool IsOpen() const { return open_; }
  bool ReadOnly() const { return read_only_ || forced_read_only_; }
  void CloseTable();
  // For a rollback of the location's files: the open table forgets what it
  // holds (cache, write-behind log, indexes, BLOB headers) without writing
  // it, then, once the files are back, reads the table again for the
  // cursors still attached (an open code).
  void DiscardOpenState();
  int ReloadTable();
  void SaveTableHeaders();
  // Changes the type of a BLOB field to another BLOB type (the slot stays
  // as it is); the headers are written by SaveTableHeaders.
  void SetBlobFieldType(int field, TFieldType type);
  void ConvertToCurrentTable();
  // Field number by name without case, from 0; -1 for the ID field; -2 or
  // a raise for a missing name.
  int InternalGetFieldNo(const std::string& name, bool raise_if_missing) const;

  // Header state.
  uint32_t LastID() const { return last_id_; }
  const std::string& IDFieldName() const { return id_field_name_; }
  uint8_t IDFieldKind() const { return id_field_kind_; }
  int32_t RecordCount() const { return record_count_; }
  double Version() const { return version_; }
  uint8_t BLOBCompressionMode() const { return blob_compression_; }
  bool Encrypted() const { return encrypted_; }
  int32_t ChangeCount() const { return change_count_; }
  const std::vector<TvlFieldHeader>& FieldHeaders() const { return fields_; }
  int32_t FieldCount() const { return static_cast<int32_t>(fields_.size()); }
  int32_t BlobFieldCount() const { return blob_field_count_; }
  const TvlRecordGeometry& Geometry() const { return geometry_; }
  int64_t RecordsStart() const { return records_start_; }
  // A cursor's record buffer: the stored image plus the 8-byte bookmark area.
  int32_t RecordBufferSize() const { return geometry_.RecordSize + 8; }

  // --- records (Part of the cursor's contract: record numbers are the
  // dense positions 0 .. RecordCount - 1; a delete moves the last record)
  // Returns the record's position in the active index.
  int32_t AppendRecord(const uint8_t* record, int active_index);
  int32_t UpdateRecord(const uint8_t* record, int active_index, int32_t rec_no);
  int32_t vlDeleteRecord(int active_index, int32_t rec_no);
  // The plain cached record; valid until the next call on the manager.
  const uint8_t* GetRecord(int32_t rec_no);
  // Writes the records held back and the headers. A header in which only
  // the change count moved is not rewritten while the count on the disk
  // already tells the index file stale (at each statement of a run of
  // updates); closing passes final and writes it.
  void FlushBuffers(bool final = false);
  // The change that brought the table to the change count `count`: null
  // unless it is one of the last kFollowedChanges and a record was appended,
  // updated or deleted.
  static constexpr int32_t kFollowedChanges = 32;
  const TvlRecordChange* ChangeTo(int32_t count) const {
    if (count <= 0 || count > change_count_ || change_count_ - count >= kFollowedChanges) {
      return nullptr;
    }
    const TvlRecordChange& c = changes_[static_cast<size_t>(count % kFollowedChanges)];
    return c.ChangeCount == count ? &c : nullptr;
  }
  // Makes id the next identifier a new record gets (LastID = id - 1).
  void SetNextRecordId(uint32_t id);
  // Identifiers run from 1 to kMaxRecordId - 1; the counter never wraps.
  static constexpr uint32_t kMaxRecordId = 0xFFFFFFFFu;
  // Raises for an identifier a record may not carry.
  static void CheckRecordId(uint32_t id, const char* op);
  void AutoFlush(bool enabled) { auto_flush_ = enabled; }
  void FlushIfDue();
  const TvlRecordsArray* Cache() const { return cache_.get(); }

  // Record field helpers on a record image.
  static uint32_t RecordId(const uint8_t* record, const TvlRecordGeometry& g);
  bool IsFieldNull(const uint8_t* record, int field_no) const;

  // --- indexes
  size_t IndexCount() const { return indexes_.size(); }
  const TvlIndex& Index(size_t i) const { return *indexes_[i]; }
  int FindIndex(const std::string& name) const;
  void InternalAddIndex(const std::string& name, const std::string& field_names,
                        const std::string& case_insensitive_fields,
                        const std::string& descending_fields, uint8_t options, bool save);
  int DeleteIndex(const std::string& name, bool save);
  void LoadIndexes();
  void SaveIndexes();
  // With require_distinct, false when two records have equal keys.
  bool BuildIndex(size_t i, bool notify, bool require_distinct = false);
  void RebuildIndexes();
  void EnsureIndexesCurrent();
  // Key order of two record images: -1, 0, 1.
  int CompareRecords(size_t index, const uint8_t* a, const uint8_t* b) const;
  // One field (-1: the record ID) of two record images, ascending, NULL
  // first: -1, 0, 1.
  int CompareFieldValues(int32_t field_no, const uint8_t* a, const uint8_t* b,
                         bool case_insensitive) const;
  // The same on the first key_fields fields of the index.
  int CompareKeyPrefix(size_t index, const uint8_t* a, const uint8_t* b, size_t key_fields) const;
  // Keys, then record IDs: the order entries have in an index list.
  int CompareTotalOrder(size_t index, const uint8_t* a, const uint8_t* b) const {
    return CompareTotal(index, a, b);
  }
  // Position of a record number in an index list, -1 when absent.
  int32_t FindRecordPosition(size_t index, int32_t rec_no);

  // Searches of an index list (current). They compare the key prefixes kept
  // beside the entries and read a record only when two prefixes tie.
  // The first position in [from, to) whose record does not order before
  // image on the first key_fields key fields (with upper: not before and not
  // equal). image: a record image holding the key fields.
  size_t IndexBound(size_t index, const uint8_t* image, size_t key_fields, bool upper,
                    size_t from = 0, size_t to = SIZE_MAX);
  // The same in the order of the entries: every key field, then the record
  // ID (image must then hold the ID as well).
  size_t IndexBoundTotal(size_t index, const uint8_t* image, size_t from = 0, size_t to = SIZE_MAX);
  // The key order of the record at pos against image on the first key_fields
  // key fields: -1, 0, 1.
  int CompareIndexEntry(size_t index, size_t pos, const uint8_t* image, size_t key_fields);
  // Key prefixes for a list of one's own kept in the order of an index (a
  // cursor's records): their width, and the prefix of a record image.
  size_t IndexKeyWidth(size_t index) const { return indexes_[index]->Coder.Width(); }
  void EncodeIndexKey(size_t index, const uint8_t* image, uint8_t* out) const;
  // The same searches over such a list (with keys of IndexKeyWidth, or
  // none): with total, in the order of the entries (image must hold the
  // ID), else on the first key_fields key fields (upper as IndexBound).
  // image_of(record number) gives an entry's image where its key is unknown
  // (and is kept) or ties.
  size_t ListBound(size_t index, const TvlIndexList& list, const uint8_t* image, size_t key_fields,
                   bool total, bool upper, size_t from, size_t to,
                   const std::function<const uint8_t*(uint32_t)>& image_of);

  // --- BLOB values (field_no counts the BLOB fields of a record, from 0)
  // Stores a value; an empty one deletes it. graphic_field: the field is an
  // ftGraphic field, whose streams may carry an 8-byte header to strip.
  void WriteBLOBValue(const uint8_t* data, size_t size, int field_no, int32_t rec_no,
                      bool graphic_field);
  std::vector<uint8_t> ReadBLOBValue(int field_no, int32_t rec_no);
  void DeleteBLOBValue(int field_no, int32_t rec_no);
  const TvlBLOBHeader& BLOBHeader(int field_no, int32_t rec_no) const;
  int32_t BLOBBlockSize() const { return blob_block_size_; }
  const std::vector<TvlBlockRun>& FreeBLOBRuns() const { return free_runs_; }
  int64_t NextBLOBBlock() const { return next_block_; }
  void SaveBLOBHeaders(bool force = false);

  // --- encryption
  void CountBufferCrc(const uint8_t* record, int32_t length, uint8_t* slot) const;
  void ChangeBufferEncryption(uint8_t* record, bool encode);
  bool CheckTablePassword();

  // Called by the cache: loads count records from the log or the file.
  void ReadRecordsFromStore(int32_t start_rec_no, int32_t count, uint8_t* dest);

 private:
  using TLock = std::unique_lock<std::recursive_mutex>;
  TLock Lock() const { return TLock(mutex_); }

  int OpenTable();
  // A cursor that wants the record cache gets it on a table that is open
  // already: whoever opened it first (a statement turns caching off) must
  // not leave later cursors one record a page.
  void EnableCacheFor(const TvlTableSettings& settings);
  bool OpenFiles(bool create);
  void CloseFiles();
  // Forgets the open table: cache, log, indexes, cipher and files.
  void DropOpenState();
  void ReadHeaders();
  // The table header and field headers as SaveTableHeaders writes them.
  std::vector<uint8_t> BuildTableHeaders() const;
  // Only the change count differs from the header on the disk, and that
  // count already differs from the index file's.
  bool OnlyChangeCountMoved(const std::vector<uint8_t>& h) const;
  void ComputeGeometry();
  void CutDataFile();
  void ResetState();
  void CreateAutomaticIndexes(bool per_field);
  std::string FileNameOf(const char* extension) const;
  uint8_t FileStoreMode() const;
  // Whether indexes other than the active one are maintained for this change.
  bool MaintainAllIndexes();
  size_t KeyPosition(size_t i, const uint8_t* record) { return IndexBoundTotal(i, record); }
  // Makes the key prefix coder of index i for record images (and sets the
  // list's key width, forgetting its keys).
  void PrepareIndexKeys(size_t i);
  // The key prefix of record rec_no in index i, for a search whose previous
  // key read was in page last_page (updated): from the cache when the
  // record's page is there, or when the search stays in one page and the
  // page fits without pushing another out; else from the record alone, read
  // without loading its page (a search over a list in random record order
  // reads single records, not pages, and turns no cache over).
  void EncodeRecordKey(size_t i, uint32_t rec_no, uint8_t* out, int32_t& last_page);
  // Fills the unknown key prefixes of index i from compact keys (as made by
  // ExtractKeys).
  void FillIndexKeys(size_t i, const std::vector<uint8_t>& compact_keys);
  // Where record rec_no (whose image is given) stands in index i: found by
  // its key, else by a scan; -1 when absent.
  int32_t IndexPositionOf(size_t i, const uint8_t* image, int32_t rec_no);
  // Records a and b sit at the same place of a list with header h (their
  // key fields and identifiers are the same bytes).
  bool SameIndexEntry(const TvlIndexHeader& h, const uint8_t* a, const uint8_t* b) const;
  int CompareTotal(size_t index, const uint8_t* a, const uint8_t* b) const;
  bool IndexInOrder(size_t i);
  std::vector<uint8_t> ExtractKeys(size_t i);
  void LogRecord(int32_t rec_no, const uint8_t* plain);
  void NotifyProgress(int percent, bool start, bool finish);
  void ValidateNames(const TFieldDefs& field_defs, const TIndexDefs& index_defs) const;
  TvlEngineCipher& Cipher();
  void KeepDamagedIndexFile();
  // The saved key prefixes (<table>.ikp): a copy of every saved list's keys,
  // stamped with the index file's checksums and the table's change count.
  // Whether this table keeps one (a store on disk, not encrypted).
  bool KeepsSavedKeys() const;
  // After the lists of a vouched index file were loaded: the lists read
  // their unknown keys from the saved copy when it matches (stamp, header
  // checksum, size); each block read is checked again.
  void AttachSavedKeys(const uint8_t* tag);
  // Reads count saved keys of list k from saved position first and checks
  // the blocks' checksums.
  bool ReadSavedKeys(size_t k, size_t first, size_t count, uint8_t* out);
  // Whether a few saved keys of list k, spread over it, are those of their
  // records.
  bool SavedKeysMatchRecords(size_t k, const std::vector<uint8_t>& fence);
  // After the index file was saved (tag: its checksum slot; null when it
  // carries none): makes every key known, then writes the saved copy, or
  // removes it when none is kept.
  void WriteSavedKeys(const uint8_t* tag);
  // Stops reading the saved copy (the lists forget their source).
  void CloseSavedKeys();
  // Whether the table is encrypted and the settings' password does not open
  // it (false for a table that cannot be read at all).
  bool StoredPasswordRefused();
  // Opens the table's .dat exclusively (null when it does not exist), so
  // that a table in use elsewhere is not deleted or renamed under its users;
  // raises with the cause otherwise.
  TAbstractFile* ClaimTableFiles(const char* op);
  // Whether an index orders by the record identifier alone.
  static bool IsIdentifierIndex(const TvlIndexHeader& h);
  // Raises the damaged-table error with the reason given.
  [[noreturn]] void RaiseDamaged(const std::string& what) const;
  void WriteIndexFile();
  void RelocateRecords(int64_t old_records_start, const TvlRecordGeometry& old_geometry);
  void OpenBlobFiles(bool create);
  // False when the stored BLOB headers are damaged or unreadable.
  bool LoadBLOBHeaders();
  void ValidateBlobField(int field_no, int32_t rec_no, const char* op) const;
  void vlAddBLOBRecord();
  void DeleteBLOBRecord(int32_t rec_no, int32_t last);
  void EmptyBlobFiles();
  void ReleaseRuns(std::vector<TvlBlockRun>& runs);

  std::string table_name_;
  TvlTableFileProvider* files_;  // not owned
  mutable std::recursive_mutex mutex_;
  std::vector<TvlDataManagerClient*> clients_;  // not owned
  TvlTableSettings settings_;

  // Files, owned by their stores.
  TAbstractFile* dat_file_ = nullptr;
  TAbstractFile* idx_file_ = nullptr;
  TAbstractFile* key_file_ = nullptr;  // the saved key prefixes, while read
  // Per list read from key_file_: where its blocks start.
  std::vector<int64_t> saved_key_starts_;
  std::vector<size_t> saved_key_widths_;
  size_t saved_key_count_ = 0;  // entries per list in key_file_
  bool open_ = false;
  bool read_only_ = false;
  bool forced_read_only_ = false;
  uint8_t store_mode_ = 0;

  // Table header.
  uint32_t last_id_ = 0;
  std::string id_field_name_;
  double version_ = kCurrentTableVersion;
  uint8_t id_field_kind_ = kIdKindHidden;
  uint8_t blob_compression_ = 0;
  bool encrypted_ = false;
  int32_t change_count_ = 0;
  int32_t saved_change_count_ = 0;  // as last read or written
  // The header as last read or written, change count fields zeroed.
  std::vector<uint8_t> saved_header_;
  // The change count the index file on the disk was written with; unknown
  // while it is being replaced or before it is read.
  static constexpr int64_t kNoIndexStamp = INT64_MIN;
  int64_t index_stamp_ = kNoIndexStamp;
  // The change count found to need no header write (only the count moved).
  int64_t deferred_count_ = kNoIndexStamp;
  void ForgetSavedHeader() {
    saved_header_.clear();
    deferred_count_ = kNoIndexStamp;
  }
  int32_t record_count_ = 0;
  std::vector<TvlFieldHeader> fields_;
  int32_t blob_field_count_ = 0;
  TvlRecordGeometry geometry_;
  int64_t records_start_ = kLongHeaderSize;

  std::unique_ptr<TvlRecordsArray> cache_;
  std::unique_ptr<TvlBufferLogArray> log_;
  std::vector<std::unique_ptr<TvlIndex>> indexes_;
  bool indexes_changed_ = false;
  // Index definitions changed since the index file was written (a parked
  // table writes them; a stale list alone is rebuilt at the next open).
  bool index_definitions_changed_ = false;
  bool auto_flush_ = true;
  std::unique_ptr<TvlEngineCipher> cipher_;

  // BLOB storage: headers of every record (BlobFieldCount per record, in
  // record order), free runs, and runs released since the last save (reused
  // only once a saved <table>.bif no longer refers to them).
  TAbstractFile* bif_file_ = nullptr;
  TAbstractFile* bdf_file_ = nullptr;
  int32_t blob_block_size_ = 512;
  std::vector<TvlBLOBHeader> blob_headers_;
  std::vector<TvlBlockRun> free_runs_;
  std::vector<TvlBlockRun> pending_runs_;
  int64_t next_block_ = 0;
  bool blob_dirty_ = false;

  bool keep_open_ = false;
  // A change since the open may have given two records one identifier: the
  // index file then goes without its checksum, so the next open checks the
  // lists against the records (and reports the duplicate).
  bool ids_doubtful_ = false;

  // The last record changes, by change count modulo kFollowedChanges.
  TvlRecordChange changes_[kFollowedChanges];
  void ForgetLastChange() {
    for (TvlRecordChange& c : changes_) {
      c.Kind = TvlRecordChange::None;
      c.ChangeCount = -1;
    }
  }
  // Remembers the change just made (the change count already counts it).
  void NoteChange(TvlRecordChange::TKind kind, int32_t rec_no, int32_t moved,
                  std::vector<uint8_t>* old) {
    if (change_count_ <= 0) return;
    TvlRecordChange& c = changes_[static_cast<size_t>(change_count_ % kFollowedChanges)];
    c.Kind = kind;
    c.ChangeCount = change_count_;
    c.RecNo = rec_no;
    c.Moved = moved;
    if (old != nullptr) {
      c.Old.swap(*old);
    } else {
      c.Old.clear();
    }
  }

  // Scratch image for EncodeRecordKey.
  std::vector<uint8_t> key_record_;

  // Maintenance throttle.
  uint64_t last_change_tick_ = 0;
  int32_t burst_changes_ = 0;
};

}  // namespace vel
