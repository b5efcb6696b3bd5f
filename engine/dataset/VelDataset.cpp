/*
 * Implements a dataset over one table of a database, reached through a session, a database and a
 * shared data manager. OpenCursor takes a database use and runs the base class, which calls
 * InternalOpen. InternalOpen connects the table with OpenTable and builds field defs, fields,
 * buffers and the index. Closing unwinds through InternalClose, CloseTable and CloseCursor.
 * database_use_ is a bitmask of reasons that keep the database open, and the nested TClient is
 * what the database, database manager and data manager see of the dataset. Most operations hold a
 * session lock from LockTarget while they run.
 */
#include "engine/dataset/VelDataset.h"

#include <algorithm>
#include <cstring>

#include "engine/components/VelDatabase.h"
#include "engine/components/VelDatabaseManager.h"
#include "engine/components/VelEngine.h"
#include "engine/components/VelSession.h"
#include "engine/components/VelSessionList.h"
#include "engine/components/VlmBuildIndex.h"
#include "engine/dataset/SearchParser.h"
#include "engine/dataset/VelMasterDataLink.h"
#include "engine/platform/Random.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/tables/VelDataManager.h"
#include "engine/values/FieldTypes.h"
#include "engine/values/VlmException.h"

namespace vel {

// The dataset as its database, database manager and data manager see it.
class TVelDataset::TClient : public TVelDatabaseClient, public TvlDataManagerClient {
 public:
  // Owned by the dataset through client_; its pointer is the key under which the dataset is
  // registered with and removed from databases and managers.
  explicit TClient(TVelDataset& ds) : ds_(ds) {}

  bool ClientActive() const override { return ds_.Active(); }
  void ClientClose() override { ds_.Close(); }
  void DetachFromDatabase() override { ds_.DetachFromDatabase(); }
  bool ClientInMemory() const override { return ds_.in_memory_; }
  void ClientForceReadOnly() override { ds_.read_only_ = true; }
  TVelDatabase* ClientDatabase() const override { return ds_.database_; }

  TvlTableSettings TableSettings() const override {
    TvlTableSettings s;
    s.BLOBCompression = static_cast<uint8_t>(ds_.blob_compression_);
    s.BLOBBlockSize = ds_.blob_block_size_;
    s.Encrypted = ds_.encrypted_;
    // Only the first 255 characters of the password are handed over.
    s.Password = ds_.password_.substr(0, 255);
    // Store mode is 4 for a temporary table, 3 for in-memory and 0 otherwise; temporary wins if
    // both flags are set.
    s.StoreMode = ds_.temporary_ ? 4 : (ds_.in_memory_ ? 3 : 0);
    s.ExpectedRecordCount = ds_.initial_capacity_;
    s.CacheEnabled = !ds_.cache_disabled_;
    s.ReadOnly = ds_.read_only_;
    return s;
  }
  void ForceReadOnly() override { ds_.read_only_ = true; }
  void BuildIndexesProgress(int percent_done, bool start, bool finish) override {
    // The data manager passes the percentage first; the dataset method takes it last.
    ds_.DoBuildIndexesProgress(start, finish, percent_done);
  }

 private:
  TVelDataset& ds_;
};

TVelDataset::TVelDataset(TComponent* owner)
    : TDataSet(owner),
      client_(std::make_unique<TClient>(*this)),
      filter_parser_(std::make_unique<TSearchParser>(*this)),
      find_parser_(std::make_unique<TSearchParser>(*this)),
      master_parser_(std::make_unique<TSearchParser>(*this)),
      master_link_(std::make_unique<TVelMasterDataLink>(*this)) {
  // Master values are compared whole, never as prefixes.
  master_parser_->Options = foNoPartialCompare;
  (void)Sessions();
}

void TVelDataset::DoProgress(double percent) {
  if (OnProgress) OnProgress(*this, percent, progress_process_);
}

void TVelDataset::DoBuildIndexesProgress(bool start, bool finish, double percent) {
  // An installed handler replaces the built-in progress window entirely.
  if (OnBuildIndexesProgress) {
    OnBuildIndexesProgress(*this, percent, start, finish);
    return;
  }
  if (no_progress_window_ || !vlDisplayAvailable()) return;
  if (start) {
    DisableControls();
    progress_window_shown_ = true;
    vlBuildIndexWindowStart(table_name_, percent);
  } else if (finish) {
    vlBuildIndexWindowFinish(percent);
    // Controls are re-enabled only if this dataset showed the window, so a finish without a start
    // leaves them alone.
    if (progress_window_shown_) {
      progress_window_shown_ = false;
      EnableControls();
    }
  } else {
    vlBuildIndexWindowStep(percent);
  }
}

TVelDataset::~TVelDataset() {
  try {
    Close();
  } catch (...) {
  }
  try {
    // A table connected without an open cursor (maintenance) is let go too.
    if (table_open_) CloseTable();
    // Each of the 16 reason bits still set is released. Each call clears its bit, and the last one
    // closes the database through its session.
    while (database_use_ != 0) {
      for (int r = 0; r < 16; ++r) {
        if (database_use_ & (1u << r)) SetDatabaseUse(r, false);
      }
    }
  } catch (...) {
  }
  master_link_->SetDataSource(nullptr);
  BeginDestroy();
}

// --- properties

void TVelDataset::SetTableName(const std::string& value) {
  // Table and session name can change only while inactive, whereas database name, file name and
  // read-only close the dataset first.
  CheckInactive();
  table_name_ = value;
}

void TVelDataset::SetDatabaseName(const std::string& value) {
  Close();
  database_name_ = value;
  // A non-empty database name clears the file name; setting a file name keeps the name.
  if (!value.empty()) database_file_name_.clear();
}

void TVelDataset::SetDatabaseFileName(const std::string& value) {
  Close();
  database_file_name_ = value;
}

void TVelDataset::SetSessionName(const std::string& value) {
  CheckInactive();
  session_name_ = value;
}

void TVelDataset::SetReadOnly(bool value) {
  Close();
  read_only_ = value;
}

void TVelDataset::SetExclusive(bool value) {
  CheckInactive();
  exclusive_ = value;
}

void TVelDataset::SetInMemory(bool value) {
  if (value == in_memory_) return;
  const bool was_active = Active();
  // Turning in-memory off while active saves the in-memory table to the store before Close drops
  // it.
  if (was_active && !value) {
    // Back to the database's own store: save the in-memory table first.
    TVelDataManager* dm = data_manager_;
    if (dm != nullptr) {
      dm->FlushBuffers();
      dm->SaveTableToStore();
    }
  }
  Close();
  in_memory_ = value;
  // In-memory and temporary exclude each other: setting either true clears the other.
  if (value) temporary_ = false;
  if (was_active) Open();
}

void TVelDataset::SetTemporary(bool value) {
  CheckInactive();
  temporary_ = value;
  if (value) in_memory_ = false;
}

void TVelDataset::SetTemporaryMode(bool on) {
  TVelSessionLock lock(LockTarget());
  // Only the table connection is cycled; fields and cursor are not rebuilt.
  const bool reopen = table_open_;
  if (reopen) CloseTable();
  temporary_ = on;
  if (on) in_memory_ = false;
  if (reopen) OpenTable();
}

TCompressionLevel TVelDataset::BLOBCompression() const {
  // While the table is open, the data manager's value wins and the setters are ignored, so these
  // settings take effect at the next open.
  if (table_open_ && data_manager_ != nullptr) {
    return static_cast<TCompressionLevel>(data_manager_->BLOBCompressionMode());
  }
  return blob_compression_;
}

void TVelDataset::SetBLOBCompression(TCompressionLevel value) {
  if (!table_open_) blob_compression_ = value;
}

int32_t TVelDataset::BLOBBlockSize() const {
  if (table_open_ && data_manager_ != nullptr) return data_manager_->BLOBBlockSize();
  return blob_block_size_;
}

void TVelDataset::SetBLOBBlockSize(int32_t value) {
  if (!table_open_) blob_block_size_ = value;
}

bool TVelDataset::Encrypted() const {
  if (table_open_ && data_manager_ != nullptr) return data_manager_->Encrypted();
  return encrypted_;
}

void TVelDataset::SetEncrypted(bool value) {
  if (!table_open_) encrypted_ = value;
}

bool TVelDataset::AutoIndexes() const {
  // Closed, this returns the stored setting. Open, it is true only with more than one index named
  // with a leading '@'; a single such index gives false.
  if (!Active() || data_manager_ == nullptr) return auto_indexes_;
  int n = 0;
  for (size_t i = 0; i < data_manager_->IndexCount(); ++i) {
    const std::string& name = data_manager_->Index(i).Header.Name;
    if (!name.empty() && name[0] == '@') ++n;
  }
  return n > 1;
}

std::string TVelDataset::CurrentVersion() { return "8.00 "; }

bool TVelDataset::Exists() {
  if (Active()) return true;
  TVelSession* session = LockTarget();
  TVelSessionLock lock(session);
  const std::string file = table_name_ + ".dat";
  // Mode 3 asks about an in-memory store and is used only when no file name is given.
  const uint8_t mode = in_memory_ && database_file_name_.empty() ? 3 : 0;
  TVelDatabase* d = session->FindDatabase(database_name_, database_file_name_);
  if (d != nullptr && d->Connected()) return d->Handle()->TableFileExists(file, mode);
  // A known but closed database is opened just for the question. It is closed again on error, or
  // afterwards if it is temporary and no longer referenced.
  if (d != nullptr) {
    d->Open();
    bool result = false;
    try {
      result = d->Handle()->TableFileExists(file, mode);
    } catch (...) {
      d->Close();
      throw;
    }
    if (d->RefCount() == 0 && d->Temporary()) d->Close();
    return result;
  }
  // A private database for the question.
  TVelDatabase probe(session);
  // The random name survives only with a file name. Without one, the probe takes the dataset's
  // database name or "temp", and the name "memory" in any case makes it in-memory.
  probe.SetDatabaseName("temp" + std::to_string(RandomInt(1000000000)));
  probe.SetDatabaseFileName(database_file_name_);
  if (database_file_name_.empty()) {
    probe.SetDatabaseName(database_name_.empty() ? "temp" : database_name_);
    if (SameText(database_name_, "memory")) probe.SetInMemory(true);
  }
  // For an in-memory dataset without a file, the probe keeps the in-memory setting it got from its
  // name; otherwise it takes the dataset's flag.
  probe.SetInMemory(in_memory_ && database_file_name_.empty() ? probe.InMemory() : in_memory_);
  if (!database_file_name_.empty()) {
    // Asking must not create the container.
    if (!TVelDatabase::DatabaseFileValid(database_file_name_)) return false;
  }
  probe.Open();
  bool result = probe.Handle()->TableFileExists(file, mode);
  probe.Close();
  return result;
}

// --- sessions and databases

TVelSession* TVelDataset::LockTarget() {
  // The attached database's session comes first, then the named session, then the default one; an
  // unknown session name falls back to the default.
  if (database_ != nullptr && database_->Session() != nullptr) return database_->Session();
  if (!session_name_.empty()) {
    if (TVelSession* s = Sessions().FindSession(session_name_)) return s;
  }
  return DefaultSession();
}

TVelSession* TVelDataset::DatasetSession() { return LockTarget(); }

void TVelDataset::SetDatabaseUse(int reason, bool in_use) {
  // reason must lie in 0..15 to fit the 16-bit mask. Setting a reason that is already set, or
  // clearing one that is clear, returns here, so each reason counts once.
  const uint16_t bit = static_cast<uint16_t>(1u << reason);
  if (in_use == ((database_use_ & bit) != 0)) return;
  if (in_use) {
    // The first reason opens the database through the session named by session_name_ and registers
    // the client; clearing the last reason undoes both.
    if (database_use_ == 0) {
      TVelSession* session = Sessions().GetSession(session_name_);
      TVelDatabase* d = session->OpenDatabase(database_name_, database_file_name_, Owner());
      d->AddDataSet(client_.get());
      database_ = d;
      database_manager_ = d->Handle();
    }
    database_use_ |= bit;
    return;
  }
  database_use_ &= static_cast<uint16_t>(~bit);
  if (database_use_ != 0) return;
  TVelDatabase* d = database_;
  database_ = nullptr;
  database_manager_ = nullptr;
  if (d != nullptr) {
    d->RemoveDataSet(client_.get());
    if (d->Session() != nullptr) d->Session()->CloseDatabase(d);
  }
}

void TVelDataset::DetachFromDatabase() {
  // Close releases the cursor's database use through CloseCursor; an inactive dataset is
  // unregistered directly.
  if (Active()) {
    Close();
  } else if (database_ != nullptr) {
    database_->RemoveDataSet(client_.get());
  }
  if (table_open_) CloseTable();
  // Pointers and all use bits are dropped without asking the session to close the database.
  if (database_ != nullptr) {
    database_->RemoveDataSet(client_.get());
    database_ = nullptr;
    database_manager_ = nullptr;
    database_use_ = 0;
  }
}

// --- opening and closing

void TVelDataset::OpenCursor(bool info_query) {
  TVelSessionLock lock(LockTarget());
  SetDatabaseUse(kUseCursor, true);
  try {
    TDataSet::OpenCursor(info_query);
  } catch (...) {
    // The table goes before the database: closing it unregisters the
    // dataset from the database manager, which needs the manager.
    try {
      if (table_open_) CloseTable();
    } catch (...) {
    }
    SetDatabaseUse(kUseCursor, false);
    throw;
  }
}

void TVelDataset::CloseCursor() {
  TDataSet::CloseCursor();
  SetDatabaseUse(kUseCursor, false);
}

void TVelDataset::InternalOpen() {
  TVelSessionLock lock(LockTarget());
  pending_record_id_ = -1;
  BeginCursorUpdate();
  try {
    // When reopening for output, the connected table and its field defs are kept.
    if (!reopening_for_output_) OpenTable();
    // Change count at open; SetNextRecordId compares against it to see whether records changed
    // since.
    table_change_stamp_ = data_manager_->ChangeCount();
    if (!reopening_for_output_) InternalInitFieldDefs();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    SetBookmarkSize(8);
    // Each record buffer holds the data manager's record buffer followed by the calc fields.
    record_buffer_size_ = data_manager_->RecordBufferSize() + CalcFieldsSize();
    // AllocKeyBuffers reads current_index_, so SelectIndex must run first.
    SelectIndex();
    AllocKeyBuffers();
    range_active_ = false;
  } catch (...) {
    // On failure the update depth is forced to zero instead of calling EndCursorUpdate, and only a
    // table opened here is closed.
    cursor_update_depth_ = 0;
    if (DefaultFields()) DestroyFields();
    if (table_open_ && !reopening_for_output_) CloseTable();
    throw;
  }
  EndCursorUpdate(true);
}

void TVelDataset::RaiseOpenError(int code) {
  const std::string head = "TVelDataset.OpenTable - table \"" + table_name_ + "\"";
  switch (code) {
    case -1:
      throw Exception(head + " does not exist.");
    case -2:
      throw Exception("TVelDataset.OpenTable - no password specified.");
    case -3:
      throw Exception("TVelDataset.OpenTable - invalid password.");
    case -4:
      throw Exception(head + " does not exist or some files of table are missed or locked.");
    case -5:
      throw Exception(head + " has a corrupted blob headers.");
    default:
      throw Exception("TVelDataset.OpenTable - error.");
  }
}

void TVelDataset::OpenTable() {
  TVelSessionLock lock(LockTarget());
  if (table_open_) return;
  // Called without a database manager, as outside OpenCursor, the method takes its own cursor use
  // and releases it again on failure.
  const bool own_use = database_manager_ == nullptr;
  if (own_use) SetDatabaseUse(kUseCursor, true);
  int code = 0;
  std::exception_ptr error;
  try {
    database_manager_->AddDataSet(client_.get());
    registered_ = true;
    {
      std::lock_guard<std::recursive_mutex> dm_lock(DataManagerLock());
      data_manager_ = vlGetDataManager(table_name_, database_manager_);
      // A bad password gives -2 when no password was set and -3 otherwise; unknown results give
      // -6.
      const int result = data_manager_->ConnectDataset(client_.get());
      switch (result) {
        case kOpenOk:
          code = 0;
          break;
        case kOpenNoTable:
          code = -1;
          break;
        case kOpenBadPassword:
          code = password_.empty() ? -2 : -3;
          break;
        case kOpenFileError:
          code = -4;
          break;
        case kOpenBlobHeaders:
          code = -5;
          break;
        default:
          code = -6;
          break;
      }
    }
  } catch (...) {
    // An exception is held as code 1, so the undo below runs before it is rethrown.
    error = std::current_exception();
    code = 1;
  }
  if (code != 0) {
    // Undo: unregister, release the data manager, forget both managers.
    TVelDataManager* dm = data_manager_;
    data_manager_ = nullptr;
    if (dm != nullptr) {
      dm->DisconnectDataset(client_.get());
      vlReleaseDataManager(dm);
    }
    if (registered_ && database_manager_ != nullptr) {
      registered_ = false;
      TVelDatabaseManager* m = database_manager_;
      m->RemoveDataSet(client_.get());
    }
    table_open_ = false;
    if (own_use) SetDatabaseUse(kUseCursor, false);
    if (error) std::rethrow_exception(error);
  }
  // A nonzero code reaches here only for a refused connection, which the undo above does not
  // rethrow; it becomes a message by code.
  if (code != 0) RaiseOpenError(code);
  table_open_ = true;
  cursor_built_ = false;
  cursor_records_.Clear();
  cursor_view_ = false;
  cursor_count_ = 0;
  RebuildIndexDefs();
  cursor_position_ = -1;
  inserting_ = false;
  has_blob_fields_ = data_manager_->BlobFieldCount() > 0;
  // One cache slot per field, kept only when the table has BLOB fields.
  if (has_blob_fields_) blob_cache_.assign(static_cast<size_t>(data_manager_->FieldCount()), {});
  suppress_resync_ = false;
}

void TVelDataset::CloseTable() {
  TVelSessionLock lock(LockTarget());
  // State is cleared before disconnecting, so even a failed disconnect leaves the dataset without
  // a table.
  FreeBlobCache();
  blob_cache_.clear();
  TVelDataManager* dm = data_manager_;
  data_manager_ = nullptr;
  table_open_ = false;
  std::exception_ptr error;
  if (dm != nullptr) {
    try {
      std::lock_guard<std::recursive_mutex> dm_lock(DataManagerLock());
      // A true result from DisconnectDataset means the manager can be released. On an exception,
      // it is released only if no dataset remains, and the error is rethrown after the rest of the
      // cleanup.
      if (dm->DisconnectDataset(client_.get())) vlReleaseDataManager(dm);
    } catch (...) {
      error = std::current_exception();
      std::lock_guard<std::recursive_mutex> dm_lock(DataManagerLock());
      if (dm->DatasetCount() == 0) vlReleaseDataManager(dm);
    }
  }
  if (registered_ && database_manager_ != nullptr) {
    registered_ = false;
    database_manager_->RemoveDataSet(client_.get());
  }
  index_opened_ = false;
  cursor_count_ = 0;
  cursor_records_.Clear();
  cursor_view_ = false;
  cursor_position_ = -1;
  if (error) std::rethrow_exception(error);
}

void TVelDataset::InternalClose() {
  TVelSessionLock lock(LockTarget());
  FreeKeyBuffers();
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  if (direct_insert_) {
    direct_buffer_.clear();
    direct_insert_ = false;
  }
  // A reopen for output keeps the table connected.
  if (table_open_ && !reopening_for_output_) {
    CloseTable();
    output_field_mode_ = false;
  }
}

void TVelDataset::InternalInitFieldDefs() {
  TVelSessionLock lock(LockTarget());
  if (reopening_for_output_) return;
  // Without a table, the method connects just to read the definitions and disconnects again, also
  // on error.
  if (data_manager_ == nullptr) {
    OpenTable();
    try {
      InternalInitFieldDefs();
    } catch (...) {
      CloseTable();
      throw;
    }
    CloseTable();
    return;
  }
  if (output_field_mode_ && !output_names_.empty()) {
    BuildOutputFieldDefs();
    return;
  }
  FieldDefs().clear();
  target_field_defs_.clear();
  FieldDefs().reserve(data_manager_->FieldHeaders().size() + 1);
  target_field_defs_.reserve(data_manager_->FieldHeaders().size() + 1);
  for (const TvlFieldHeader& h : data_manager_->FieldHeaders()) {
    TFieldDef d;
    d.Name = h.Name;
    d.DataType = h.DataType;
    d.Required = h.Required;
    switch (h.DataType) {
      case TFieldType::ftString:
        // A string def is one less than the stored header size, so header Size 21 gives 20. Wide
        // strings are two less, bytes keep the header size, and other types get 0.
        d.Size = h.Size - 1;
        break;
      case TFieldType::ftWideString:
        d.Size = h.Size - 2;
        break;
      case TFieldType::ftBytes:
        d.Size = h.Size;
        break;
      default:
        d.Size = 0;
        break;
    }
    FieldDefs().push_back(d);
    target_field_defs_.push_back(d);
  }
  // A visible record ID is appended last as ftAutoInc, which is what the extra reserved slot is
  // for.
  if (data_manager_->IDFieldKind() == kIdKindVisible) {
    TFieldDef d;
    d.Name = data_manager_->IDFieldName();
    d.DataType = TFieldType::ftAutoInc;
    FieldDefs().push_back(d);
    target_field_defs_.push_back(d);
  }
}

// --- buffers

int32_t TVelDataset::StoredImageSize() const { return data_manager_->Geometry().RecordSize; }

TRecordBuffer TVelDataset::AllocRecordBuffer() {
  // The trailing () zero-fills the buffer. nothrow turns an allocation failure into null and the
  // explicit error below. Release goes through FreeRecordBuffer with delete[].
  auto* b = new (std::nothrow) uint8_t[static_cast<size_t>(record_buffer_size_)]();
  if (b == nullptr) {
    throw Exception("Error in TVelDataSet.AllocRecordBuffer - AllocMem returns 0 pointer.");
  }
  return b;
}

void TVelDataset::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

void TVelDataset::AllocKeyBuffers() {
  // Four key buffers, each a kKeyBufferHeader-byte header followed by a record image. Bytes 0 and
  // 1 are zeroed, and bytes 2 to 5 hold the field count of the current index.
  key_buffers_.assign(
      4, std::vector<uint8_t>(static_cast<size_t>(record_buffer_size_) + kKeyBufferHeader, 0));
  const int32_t fields = static_cast<int32_t>(
      data_manager_->Index(static_cast<size_t>(current_index_)).Header.Fields.size());
  for (auto& k : key_buffers_) {
    InternalInitRecord(k.data() + kKeyBufferHeader);
    k[0] = 0;
    k[1] = 0;
    std::memcpy(&k[2], &fields, 4);
  }
}

void TVelDataset::FreeKeyBuffers() { key_buffers_.clear(); }

void TVelDataset::FreeBlobCache() {
  // Streams are released but the slots kept; CloseTable clears the vector afterwards.
  for (auto& b : blob_cache_) b.Stream.reset();
}

uint32_t TVelDataset::BufferRecordId(const uint8_t* buffer) const {
  return TVelDataManager::RecordId(buffer, data_manager_->Geometry());
}

void TVelDataset::SetBufferRecordId(uint8_t* buffer, uint32_t id) const {
  std::memcpy(buffer + data_manager_->Geometry().IdOffset(), &id, 4);
}

bool TVelDataset::BufferFieldNull(const uint8_t* buffer, int32_t field) const {
  return data_manager_->IsFieldNull(buffer, field);
}

void TVelDataset::SetBufferFieldNull(uint8_t* buffer, int32_t field, bool is_null) const {
  // Bit field%8 of byte field/8 in the null area: field 10 uses byte 1, mask 0x04.
  uint8_t* bits = buffer + data_manager_->Geometry().NullOffset();
  const uint8_t mask = static_cast<uint8_t>(1u << (field % 8));
  if (is_null) {
    bits[field / 8] |= mask;
  } else {
    bits[field / 8] &= static_cast<uint8_t>(~mask);
  }
}

void TVelDataset::ClearCalcFields(TRecordBuffer buffer) {
  if (CalcFieldsSize() > 0 && buffer != nullptr && data_manager_ != nullptr) {
    // The calc-field area starts 8 bytes past the stored record image.
    std::memset(buffer + StoredImageSize() + 8, 0, static_cast<size_t>(CalcFieldsSize()));
  }
}

uint32_t TVelDataset::GetLastRecordId() {
  TVelSessionLock lock(LockTarget());
  return table_open_ ? data_manager_->LastID() : 0;
}

void TVelDataset::SetNextRecordId(uint32_t id) {
  TVelSessionLock lock(LockTarget());
  if (!table_open_) return;
  // No record changes: a cursor that was current stays current.
  const bool current = table_change_stamp_ == data_manager_->ChangeCount();
  data_manager_->SetNextRecordId(id);
  // A cursor that was already stale stays stale.
  if (current) table_change_stamp_ = data_manager_->ChangeCount();
}

}  // namespace vel
