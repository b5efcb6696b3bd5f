/*
 * Manages one table's files on behalf of the cursors (clients) connected to it. ConnectDataset
 * opens the table for the first client through OpenTable, which runs OpenFiles, ReadHeaders,
 * CutDataFile and the BLOB and index loaders in that order. Later clients join only when their
 * store mode, access and password agree. When the last client leaves, DisconnectDataset either
 * closes the table or keeps it open (parked) and flushes it. CreateTable, EmptyTable, DeleteTable,
 * RenameTable and SaveTableToStore work on the whole table inside a TvlUnit. The cached header
 * bytes (saved_header_, saved_change_count_) let OnlyChangeCountMoved tell when the header differs
 * only by its change count.
 */
#include "engine/tables/VelDataManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/files/AbstractPlainFileSystem.h"
#include "engine/files/Journal.h"
#include "engine/platform/Bytes.h"
#include "engine/platform/Clock.h"
#include "engine/platform/Exception.h"
#include "engine/platform/NumberText.h"
#include "engine/platform/Random.h"
#include "engine/platform/UnicodeCase.h"

namespace vel {

using enum TFieldType;

namespace {

// ReadHeaders treats a field count outside 0 to this value as damage.
constexpr int32_t kMaxFieldCount = 65536;
constexpr int64_t kMaxRecordSize = int64_t{1} << 26;  // 64 MB
// CreateTable rejects string, wide string and bytes fields declared larger than this.
constexpr int32_t kMaxDeclaredSize = 1 << 24;

// Field, index and table names compare without case.
std::string Lower(const std::string& s) { return LowerCase(s); }

// Used to show a version in error messages with two decimals, for example 4.5 as "4.50".
std::string Fixed2(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// A name is valid without ".", "[" and "]" and without leading or trailing
// characters at or below the blank.
bool IsValidName(const std::string& name) {
  // An empty name passes here. CreateTable rejects an empty field name, and ValidateNames rejects
  // an empty index name.
  if (name.find_first_of(".[]") != std::string::npos) return false;
  if (name.empty()) return true;
  return static_cast<unsigned char>(name.front()) > ' ' &&
         static_cast<unsigned char>(name.back()) > ' ';
}

const char* kInvalidNameTail =
    ". Make sure that the name doen't contain a period (.),bracket ([]) leading or trailing space, "
    "or non-printable character such as a carriage return";

}  // namespace

TVelDataManager::TVelDataManager(std::string table_name, TvlTableFileProvider* files)
    : table_name_(std::move(table_name)), files_(files) {}

// If CloseTable throws, CloseFiles is tried again on its own, so that the handles are still given
// back to the provider.
TVelDataManager::~TVelDataManager() {
  try {
    CloseTable();
  } catch (...) {
    // Destruction never throws; what could not be written stays unwritten.
    try {
      CloseFiles();
    } catch (...) {
    }
  }
}

std::string TVelDataManager::FileNameOf(const char* extension) const {
  return table_name_ + extension;
}

uint8_t TVelDataManager::FileStoreMode() const { return store_mode_; }

void TVelDataManager::SetSettings(const TvlTableSettings& settings) {
  auto lock = Lock();
  settings_ = settings;
  // Cut to 255 characters, the same limit ConnectDataset applies.
  if (settings_.Password.size() > 255) settings_.Password.resize(255);
  // A parked table is closed here so that the new settings take effect at the next opening. The
  // store mode is only taken while the table is closed.
  CloseIfParked();
  if (!open_) store_mode_ = settings_.StoreMode;
}

void TVelDataManager::CloseIfParked() {
  auto lock = Lock();
  if (Parked()) CloseTable();
}

// Example: client modes {0, 0} give 0, and {3, 3} give 3. {0, 3} raises because both kinds are
// present, and {4, 0} raises at the second client because it follows a temporary one.
uint8_t TVelDataManager::DetectFileStoreMode() const {
  if (clients_.empty()) {
    throw Exception(
        "TVelDataManager.DetectFileStoreMode - there is no datasets, datasetList.count = 0");
  }
  bool temporary = false, memory = false, other = false;
  for (size_t i = 0; i < clients_.size(); ++i) {
    uint8_t mode = clients_[i]->TableSettings().StoreMode;
    if (mode == 4) {
      temporary = true;
    } else if (temporary) {
      throw Exception(
          "TVelDataManager.DetectFileStoreMode - more then one dataset was opened in temporary "
          "mode!");
    } else if (mode == 3) {
      memory = true;
    } else {
      other = true;
    }
  }
  if (temporary) return 4;
  if (memory && other) {
    throw Exception(
        "TVelDataManager.DetectFileStoreMode - Cannot open table in both InMemory and not InMemory "
        "modes.");
  }
  return memory ? 3 : 0;
}

// Every change is in the write log until it reaches the file, so a fresh
// cache reads the same records the old one held.
void TVelDataManager::EnableCacheFor(const TvlTableSettings& s) {
  // This only ever turns caching on. It does nothing when the table is closed, has no cache
  // object, or already caches.
  if (!s.CacheEnabled || settings_.CacheEnabled || !open_ || !cache_) return;
  settings_.CacheEnabled = true;
  // The old records array is replaced, not filled.
  cache_ = std::make_unique<TvlRecordsArray>(this, settings_.ExpectedRecordCount, false);
}

int TVelDataManager::ConnectDataset(TvlDataManagerClient* client) {
  auto lock = Lock();
  TvlTableSettings s = client->TableSettings();
  if (s.Password.size() > 255) s.Password.resize(255);
  if (Parked()) {
    // Kept open since its last cursor left: taken as it is when the cursor
    // asks for the same store, access and password, else opened afresh.
    const uint8_t mode = s.StoreMode == 4 ? 4 : (s.StoreMode == 3 ? 3 : 0);
    if (mode == store_mode_ && s.ReadOnly == settings_.ReadOnly &&
        (!encrypted_ || s.Password == settings_.Password)) {
      clients_.push_back(client);
      EnableCacheFor(s);
      return kOpenOk;
    }
    CloseTable();
  }
  // The table is already open for other clients. A new client must agree on in-memory versus other
  // storage and on the password of an encrypted table, and may join a temporary table only as
  // another temporary client.
  if (!clients_.empty()) {
    if ((s.StoreMode == 3) != (store_mode_ == 3)) {
      throw Exception(
          "TVelDataManager.ConnectDataset - Cannot open dataset in both InMemory and other modes.");
    }
    if (s.StoreMode == 4 && store_mode_ != 4) {
      throw Exception(
          "TVelDataManager.ConnectDataset - Cannot open dataset in both Temporary and other "
          "modes.");
    }
    if (encrypted_ && s.Password != settings_.Password) {
      throw Exception("TVelDataManager.ConnectDataset - Inavlid password for table \"" +
                      table_name_ + "\"");
    }
    clients_.push_back(client);
    // The first writable client makes the table writable, unless the file could only be opened for
    // reading.
    if (!s.ReadOnly && !forced_read_only_) read_only_ = false;
    if (forced_read_only_) client->ForceReadOnly();
    EnableCacheFor(s);
    return kOpenOk;
  }
  // The client is added before the opening because DetectFileStoreMode reads the store mode from
  // clients_.
  clients_.push_back(client);
  int code;
  try {
    settings_.Password = s.Password;
    settings_.ExpectedRecordCount = s.ExpectedRecordCount;
    settings_.CacheEnabled = s.CacheEnabled;
    settings_.ReadOnly = s.ReadOnly;
    store_mode_ = DetectFileStoreMode();
    read_only_ = s.ReadOnly;
    // What an opening writes (a cut, a conversion) is one unit.
    TvlUnit unit(s.ReadOnly ? nullptr : files_);
    code = OpenTable();
  } catch (...) {
    // At this point the list holds only this client, so clearing it undoes the push above.
    clients_.clear();
    throw;
  }
  // A refusal that was not an exception, such as a missing table or a wrong password, comes back
  // as a code after the client has been removed.
  if (code != kOpenOk) {
    clients_.clear();
    return code;
  }
  if (forced_read_only_) client->ForceReadOnly();
  return kOpenOk;
}

// Returns false while other clients remain, and true once the table is closed or parked.
bool TVelDataManager::DisconnectDataset(TvlDataManagerClient* client) {
  auto lock = Lock();
  auto it = std::find(clients_.begin(), clients_.end(), client);
  if (it != clients_.end()) clients_.erase(it);
  if (!clients_.empty()) return false;
  // In a directory database other processes may use the table and the
  // database's other tables: a table kept open holds its write lock and the
  // database's journal, so there the last cursor closes it, unless a
  // transaction of this process holds the database anyway (its end closes
  // the tables kept).
  if (!keep_open_ || !open_ || ReadOnly() || store_mode_ != 0 ||
      (files_->LocationStoreMode() == kStoreDisk && !files_->TransactionHeld())) {
    CloseTable();
    return true;
  }
  // Records and headers written as at a close; the cursors' work indexes
  // go. The index lists are written when the table really closes: until
  // then the index file's stamp marks them stale, so that parking after
  // every statement does not rewrite the whole file.
  try {
    FlushBuffers();
    // Temporary indexes belong to the cursors that have left, so they are removed before the table
    // is parked.
    indexes_.erase(std::remove_if(indexes_.begin(), indexes_.end(),
                                  [](const auto& x) { return x->Header.IsTemporary(); }),
                   indexes_.end());
    if (index_definitions_changed_) SaveIndexes();
  } catch (...) {
    // After a failed flush the in-memory state is thrown away without writing, so nothing
    // half-written is kept as open.
    DropOpenState();
    throw;
  }
  return true;
}

// Puts the table-wide state back to a new table's defaults. Compression and encryption come from
// the settings because CreateTable writes them into the new header.
void TVelDataManager::ResetState() {
  fields_.clear();
  indexes_.clear();
  record_count_ = 0;
  last_id_ = 0;
  version_ = kCurrentTableVersion;
  id_field_kind_ = kIdKindHidden;
  change_count_ = 0;
  saved_change_count_ = 0;
  ForgetSavedHeader();
  index_stamp_ = kNoIndexStamp;
  ForgetLastChange();
  blob_field_count_ = 0;
  blob_compression_ = settings_.BLOBCompression;
  encrypted_ = settings_.Encrypted;
  cipher_.reset();
}

// Offsets follow field order, and BLOB slots take 0 bytes. Example: a string of size 10 (slot 11),
// an integer (4) and a BLOB (0) get offsets 0, 11 and 15, so DataSize is 15. Three fields need 1
// null byte, so the trailer is 32 and RecordSize is 47. With the long layout, records start at 284
// + 3 × 267 = 1085.
void TVelDataManager::ComputeGeometry() {
  int64_t data_size = 0;
  blob_field_count_ = 0;
  for (TvlFieldHeader& f : fields_) {
    f.Offset = static_cast<int32_t>(data_size);
    data_size += f.Size;
    if (IsBlobType(f.DataType)) ++blob_field_count_;
  }
  geometry_ = TvlRecordGeometry::Compute(static_cast<int32_t>(data_size), FieldCount(), version_);
  TvlTableLayout layout = TvlTableLayout::ForVersion(version_);
  records_start_ = static_cast<int64_t>(layout.HeaderSize) +
                   static_cast<int64_t>(layout.FieldHeaderSize) * FieldCount();
}

// Names that start with '@' are the automatic indexes, which CreateAutomaticIndexes names itself,
// so they are not checked.
void TVelDataManager::ValidateNames(const TFieldDefs& field_defs,
                                    const TIndexDefs& index_defs) const {
  for (const TFieldDef& f : field_defs) {
    if (f.Name.size() > 253) {
      throw Exception("Field name must have <= 253 chars. Please shorten field name \"" + f.Name +
                      "\"");
    }
    if (!IsValidName(f.Name)) {
      throw Exception("Invalid field name \"" + f.Name + "\"" + kInvalidNameTail);
    }
  }
  for (const TIndexDef& d : index_defs) {
    if (!d.Name.empty() && d.Name[0] == '@') continue;
    if (d.Name.size() > 253) {
      throw Exception("Index name must have <= 253 chars. Please shorten index name \"" + d.Name +
                      "\"");
    }
    if (d.Name.empty()) {
      throw Exception("Index name cannot be not blank. Please set non-blank index name.");
    }
    if (!IsValidName(d.Name)) {
      throw Exception("Invalid index name \"" + d.Name + "\"" + kInvalidNameTail);
    }
  }
}

// Builds the table in memory, writes the headers, an empty data file, the BLOB headers and the
// index file, then closes it. The table is therefore closed when this returns.
void TVelDataManager::CreateTable(const TFieldDefs& field_defs, const TIndexDefs& index_defs,
                                  int32_t expected_record_count, bool auto_indexes) {
  auto lock = Lock();
  TvlUnit unit(files_);
  if (open_) CloseTable();
  ValidateNames(field_defs, index_defs);
  ResetState();
  settings_.ExpectedRecordCount = expected_record_count;
  store_mode_ = settings_.StoreMode;
  read_only_ = false;
  forced_read_only_ = false;

  bool have_id = false;
  // Only the first AutoInc field becomes the ID field, and a visible one. Any other AutoInc field
  // is stored below as an ordinary integer.
  for (const TFieldDef& d : field_defs) {
    if (d.DataType == ftAutoInc && !have_id) {
      have_id = true;
      id_field_name_ = d.Name;
      id_field_kind_ = kIdKindVisible;
    }
  }
  for (const TFieldDef& d : field_defs) {
    if (d.DataType == ftAutoInc && d.Name == id_field_name_ && have_id) continue;
    if (d.Name.empty()) throw Exception("TVelDataManager.CreateTable - field name is empty.");
    TFieldType type = d.DataType == ftAutoInc ? ftInteger : d.DataType;
    // The declared sizes are checked before FieldSlotSize runs, so an out-of-range size never
    // reaches the slot size arithmetic.
    if (type == ftString && (d.Size <= -1 || d.Size > kMaxDeclaredSize)) {
      throw Exception("Error in TVelDataManager.CreateTable - illegal string size !");
    }
    if (type == ftWideString && (d.Size <= -2 || d.Size > kMaxDeclaredSize)) {
      throw Exception("Error in TVelDataManager.CreateTable - illegal wide string size !");
    }
    if (type == ftBytes && (d.Size <= 0 || d.Size > kMaxDeclaredSize)) {
      throw Exception("Error in TVelDataManager.CreateTable - illegal ftBytes size !");
    }
    int32_t slot = FieldSlotSize(type, d.Size);
    if (slot < 0) throw Exception("Error in TVelDataManager.CreateTable - Unsupported DB type!");
    fields_.push_back({d.Name, type, slot, d.Required, 0});
  }
  // With no AutoInc field, the ID keeps the hidden kind set by ResetState and gets a random name.
  if (!have_id) {
    do {
      id_field_name_ = "id" + std::to_string(RandomInt(2147483647u));
    } while (InternalGetFieldNo(id_field_name_, false) >= 0);
  }
  int64_t data_size = 0;
  for (const TvlFieldHeader& f : fields_) data_size += f.Size;
  // The total is summed in 64 bits and checked before ComputeGeometry narrows it to int32.
  if (data_size > kMaxRecordSize) {
    throw Exception("Error in TVelDataManager.CreateTable - record size is too large.");
  }
  ComputeGeometry();

  if (blob_field_count_ > 0 && settings_.BLOBBlockSize < 1) {
    throw Exception("TVelDataSet.InternalCreateTable - BlobBlockSize must be > 0");
  }
  blob_block_size_ = settings_.BLOBBlockSize;
  OpenFiles(true);
  try {
    SaveTableHeaders();
    // Cuts the new data file to the end of the field headers, so the table starts with no records.
    dat_file_->SetSize(records_start_);
    if (blob_field_count_ > 0) {
      OpenBlobFiles(true);
      blob_headers_.clear();
      free_runs_.clear();
      pending_runs_.clear();
      next_block_ = 0;
      SaveBLOBHeaders(true);
    }
    cache_ = std::make_unique<TvlRecordsArray>(this, settings_.ExpectedRecordCount,
                                               !settings_.CacheEnabled);
    // The write log is sized to one twentieth of physical memory; the + 1 keeps the size above
    // zero.
    log_ = std::make_unique<TvlBufferLogArray>(dat_file_, records_start_, geometry_.RecordSize,
                                               SystemInfo().AvailablePhysicalMemory() / 20 + 1);
    if (bdf_file_) log_->SetBlobFile(bdf_file_, blob_block_size_);
    // open_ is set before the indexes are added.
    open_ = true;
    CreateAutomaticIndexes(auto_indexes);
    for (const TIndexDef& d : index_defs) {
      if (!d.Name.empty() && d.Name[0] == '@') continue;
      InternalAddIndex(d.Name, d.Fields, d.CaseInsFields, d.DescFields, d.Options, false);
    }
    SaveIndexes();
  } catch (...) {
    // On any failure the half-built open state is dropped and the files are closed. The unit
    // decides what becomes of the writes.
    DropOpenState();
    throw;
  }
  CloseTable();
}

// Always adds a unique index "@" + ID name on the record ID. With per_field, it also adds "@" +
// name for each field that is not BLOB or bytes, and "@@" + name, case-insensitive, for string
// fields.
void TVelDataManager::CreateAutomaticIndexes(bool per_field) {
  InternalAddIndex("@" + id_field_name_, id_field_name_, "", "", ixUnique, false);
  if (!per_field) return;
  for (const TvlFieldHeader& f : fields_) {
    if (IsBlobType(f.DataType) || f.DataType == ftBytes) continue;
    InternalAddIndex("@" + f.Name, f.Name, "", "", 0, false);
    if (f.DataType == ftString || f.DataType == ftWideString) {
      InternalAddIndex("@@" + f.Name, f.Name, f.Name, "", ixCaseInsensitive, false);
    }
  }
}

// Returns false only when not creating and the .dat file is missing. Every other failure closes
// what was opened and raises.
bool TVelDataManager::OpenFiles(bool create) {
  const uint8_t mode = FileStoreMode();
  const std::string dat = FileNameOf(".dat");
  const std::string idx = FileNameOf(".idx");
  if (!create) {
    bool exists = files_->TableFileExists(dat, mode);
    // An in-memory table whose location is not itself in memory may still exist only on disk, so
    // mode 0 is checked too.
    if (!exists && mode == 3 && files_->LocationStoreMode() != 3) {
      exists = files_->TableFileExists(dat, 0);
    }
    if (!exists) return false;
  }
  auto fail = [&](const std::string& name) {
    CloseFiles();
    throw Exception("TVelDataManager.OpenFiles - can not open file \"" + name + "\", bCreated = " +
                    (create ? "1" : "0") + ", ReadOnly = " + (read_only_ ? "1" : "0"));
  };
  try {
    dat_file_ = files_->OpenTableFile(dat, mode, read_only_, false, create);
  } catch (const ENeedsRecovery&) {
    CloseFiles();
    throw;
  } catch (const std::exception&) {
    fail(dat);
  }
  // The store gave a read-only file to a writable request. The table stays read-only for every
  // client from now on.
  if (dat_file_->ReadOnly() && !read_only_) forced_read_only_ = true;
  const bool ro = ReadOnly();
  try {
    bool idx_exists =
        create || files_->TableFileExists(idx, mode) ||
        (mode == 3 && files_->LocationStoreMode() != 3 && files_->TableFileExists(idx, 0));
    // A missing index file is created only when the table is writable. A read-only opening goes
    // ahead without creating one.
    idx_file_ = files_->OpenTableFile(idx, mode, ro, false, create || (!idx_exists && !ro));
  } catch (const std::exception&) {
    fail(idx);
  }
  return true;
}

// Every pointer is set to null, so a second call closes nothing twice.
void TVelDataManager::CloseFiles() {
  if (bif_file_) files_->CloseTableFile(bif_file_);
  if (bdf_file_) files_->CloseTableFile(bdf_file_);
  bif_file_ = nullptr;
  bdf_file_ = nullptr;
  if (key_file_) files_->CloseTableFile(key_file_);
  key_file_ = nullptr;
  saved_key_starts_.clear();
  saved_key_widths_.clear();
  if (idx_file_) files_->CloseTableFile(idx_file_);
  if (dat_file_) files_->CloseTableFile(dat_file_);
  idx_file_ = nullptr;
  dat_file_ = nullptr;
}

void TVelDataManager::RaiseDamaged(const std::string& what) const {
  throw Exception("Error in TVelDataManager.OpenTable - table file \"" + FileNameOf(".dat") +
                      "\" is damaged (" + what + ").",
                  TFailureCause::fcDamaged);
}

// The version is searched for at 40, where the short layout before 4.49 keeps it, and at 268,
// where the long layout keeps it. Example: a long 4.5 header has 4.5 at 268, which passes the
// second test. The probes run in the order shown, and the first range that matches decides.
void TVelDataManager::ReadHeaders() {
  auto damaged = [&](const std::string& what) { RaiseDamaged(what); };
  const int64_t size = dat_file_->GetSize();
  auto read_double = [&](int64_t pos, double& out) {
    uint8_t b[8];
    if (pos + 8 > size || dat_file_->ReadAt(pos, b, 8) != 8) return false;
    out = LoadLe<double>(b);
    return std::isfinite(out);
  };
  double at40 = 0, at268 = 0;
  bool has40 = read_double(40, at40);
  bool has268 = size > 272 && read_double(268, at268);
  if (has40 && at40 > 1.11 && at40 < 4.5 + 0.001) {
    version_ = at40;
  } else if (has268 && at268 > 4.499 && at268 < 4.501) {
    version_ = at268;
  } else if (has268 && at268 > 0 && at268 < 1000) {
    version_ = at268;  // a long header of an unknown version: refused below
  } else if (has40 && at40 >= 1 && at40 <= 1.11) {
    version_ = at40;
  } else {
    // No version where any layout keeps it: not a table this engine wrote.
    version_ = has40 ? at40 : 0;
  }
  if (version_ < 1) {
    throw Exception("Error opening table - invalid version = " + FloatToStr(version_));
  }
  // A version newer than this engine by more than 0.001 is refused rather than read with the wrong
  // offsets.
  if (version_ > kCurrentTableVersion + 0.001) {
    throw Exception("Error in TVelDataManager.OpenTable - Invalid db engine version in file " +
                    table_name_ + ".dat (version = " + Fixed2(version_) +
                    ", internalCurrentVersion = " + kCurrentTableVersionText + ") !");
  }
  const TvlTableLayout l = TvlTableLayout::ForVersion(version_);
  // Every length below is checked against the file size before it is used, so a short or damaged
  // file raises fcDamaged instead of being read past its end.
  if (size < static_cast<int64_t>(l.HeaderSize)) damaged("header cut short");
  std::vector<uint8_t> h(l.HeaderSize);
  dat_file_->ReadBufferAt(0, h.data(), static_cast<int64_t>(h.size()));
  last_id_ = LoadLe<uint32_t>(&h[0]);
  // The length byte of the short string must fit its slot, for example at most 255 in a 256-byte
  // slot.
  if (ShortStringLength(&h[4]) > l.IdNameSize - 1) damaged("ID field name");
  id_field_name_ = LoadShortString(&h[4], l.IdNameSize);
  int32_t field_count = LoadLe<int32_t>(&h[l.FieldCountOffset]);
  record_count_ = LoadLe<int32_t>(&h[l.RecordCountOffset]);
  id_field_kind_ = h[l.IdKindOffset];
  blob_compression_ = h[l.CompressionOffset];
  encrypted_ = h[l.EncryptedOffset] != 0;
  change_count_ = LoadLe<int32_t>(&h[l.ChangeCountOffset]);
  saved_change_count_ = change_count_;
  ForgetSavedHeader();
  ForgetLastChange();
  if (id_field_name_.empty()) id_field_name_ = "id";
  if (field_count < 0 || field_count > kMaxFieldCount) damaged("field count");
  if (record_count_ < 0) damaged("record count");
  if (blob_compression_ > 3) damaged("BLOB compression mode");

  const int64_t fields_end =
      static_cast<int64_t>(l.HeaderSize) + static_cast<int64_t>(l.FieldHeaderSize) * field_count;
  if (fields_end > size) damaged("field headers cut short");
  std::vector<uint8_t> fh(static_cast<size_t>(l.FieldHeaderSize) * field_count);
  dat_file_->ReadBufferAt(static_cast<int64_t>(l.HeaderSize), fh.data(),
                          static_cast<int64_t>(fh.size()));
  fields_.clear();
  int64_t data_size = 0;
  for (int32_t i = 0; i < field_count; ++i) {
    const uint8_t* p = &fh[static_cast<size_t>(i) * l.FieldHeaderSize];
    if (ShortStringLength(p) > l.FieldNameSize - 1) damaged("field name");
    TvlFieldHeader f;
    f.Name = LoadShortString(p, l.FieldNameSize);
    f.DataType = static_cast<TFieldType>(p[l.FieldTypeOffset]);
    f.Size = LoadLe<int32_t>(p + l.FieldSizeOffset);
    f.Required = p[l.FieldRequiredOffset] != 0;
    int32_t min = MinimumSlotSize(f.DataType);
    // The type must have both a minimum size and a slot size. A type that FieldSlotSize cannot
    // store is damage even when MinimumSlotSize knows it.
    if (min < 0 || FieldSlotSize(f.DataType, 1) < 0) damaged("type of field " + f.Name);
    // BLOB fields must store size 0, because their values live in the .bif and .bdf files.
    if (f.Size < min || (IsBlobType(f.DataType) && f.Size != 0) || f.Size > kMaxRecordSize) {
      damaged("size of field " + f.Name);
    }
    data_size += f.Size;
    // The running total keeps the data size inside int32 before ComputeGeometry narrows it.
    if (data_size > kMaxRecordSize) damaged("record size");
    fields_.push_back(std::move(f));
  }
  ComputeGeometry();
  const int64_t expected =
      records_start_ + static_cast<int64_t>(record_count_) * geometry_.RecordSize;
  // A file longer than RecordCount records is accepted here. CutDataFile trims it when the table
  // is writable.
  if (size < expected) damaged("records cut short");
}

// ReadHeaders has already made sure the file is at least this long, so in practice this removes
// trailing bytes. Example: with records starting at 1085 and 10 records of 47 bytes, a 1580-byte
// file is cut to 1555.
void TVelDataManager::CutDataFile() {
  const int64_t expected =
      records_start_ + static_cast<int64_t>(record_count_) * geometry_.RecordSize;
  if (!ReadOnly() && dat_file_->GetSize() != expected) dat_file_->SetSize(expected);
}

// Returns kOpenNoTable, kOpenFileError, kOpenBlobHeaders or kOpenBadPassword for a refusal.
// Damaged headers and failures after the files are open raise instead, after the open state is
// dropped.
int TVelDataManager::OpenTable() {
  forced_read_only_ = false;
  try {
    if (!OpenFiles(false)) return kOpenNoTable;
  } catch (const ENeedsRecovery&) {
    throw;  // its message tells what to do
  } catch (const std::exception&) {
    return kOpenFileError;
  }
  try {
    ReadHeaders();
    if (!ReadOnly()) CutDataFile();
    if (blob_field_count_ > 0) {
      try {
        OpenBlobFiles(false);
      } catch (const std::exception&) {
        CloseFiles();
        return kOpenFileError;
      }
    }
    cache_ = std::make_unique<TvlRecordsArray>(this, settings_.ExpectedRecordCount,
                                               !settings_.CacheEnabled);
    if (blob_field_count_ > 0) {
      bool loaded = false;
      try {
        loaded = LoadBLOBHeaders();
      } catch (const Exception& e) {
        // Only the unsupported-format error passes on. Any other failure while loading the BLOB
        // headers is reported as the kOpenBlobHeaders code.
        if (std::string(e.what()).rfind("Unsupported table format.", 0) == 0) throw;
        loaded = false;
      }
      if (!loaded) {
        // "Table is corrupted - blob headers cannot be decompressed."
        cache_.reset();
        blob_headers_.clear();
        CloseFiles();
        return kOpenBlobHeaders;
      }
    }
    if (encrypted_ && !CheckTablePassword()) {
      cache_.reset();
      CloseFiles();
      return kOpenBadPassword;
    }
    log_ = std::make_unique<TvlBufferLogArray>(dat_file_, records_start_, geometry_.RecordSize,
                                               SystemInfo().AvailablePhysicalMemory() / 20 + 1);
    if (bdf_file_) log_->SetBlobFile(bdf_file_, blob_block_size_);
    open_ = true;
    LoadIndexes();
    if (blob_field_count_ > 0) {
      // The BLOB headers follow the record count (a crash between the two
      // saves leaves them apart): missing records get empty values.
      const size_t want = static_cast<size_t>(record_count_) * blob_field_count_;
      // Extra headers give their block runs back before they are cut off, so the blocks can be
      // reused. Missing headers are added as empty values, and blob_dirty_ makes them get written.
      if (blob_headers_.size() != want) {
        if (blob_headers_.size() > want) {
          for (size_t i = want; i < blob_headers_.size(); ++i) ReleaseRuns(blob_headers_[i].Runs);
        }
        blob_headers_.resize(want);
        blob_dirty_ = true;
      }
    }
    // An ID kind that is neither known value is read as visible.
    if (id_field_kind_ != kIdKindVisible && id_field_kind_ != kIdKindHidden) {
      id_field_kind_ = kIdKindVisible;
    }
    // Tables older than 2.199 are converted during the opening, inside the unit ConnectDataset
    // holds.
    if (version_ < 2.199) ConvertToCurrentTable();
  } catch (...) {
    DropOpenState();
    throw;
  }
  return kOpenOk;
}

// Flushes, checks that there is one BLOB header per record and BLOB field, and saves changed
// indexes when writable. DropOpenState runs on both the success and the failure path.
void TVelDataManager::CloseTable() {
  auto lock = Lock();
  if (!open_) return;
  TvlUnit unit(ReadOnly() ? nullptr : files_);
  try {
    FlushBuffers(true);
    if (blob_field_count_ > 0 &&
        blob_headers_.size() != static_cast<size_t>(record_count_) * blob_field_count_) {
      throw Exception(
          "TVelDataManager.CloseTable - tableHeader.RecordCount <> blobFileHeader.RecordCount");
    }
    if (indexes_changed_ && !ReadOnly()) SaveIndexes();
  } catch (...) {
    DropOpenState();
    throw;
  }
  DropOpenState();
}

void TVelDataManager::DiscardOpenState() {
  auto lock = Lock();
  if (open_) DropOpenState();
}

// Reopens only a table that is closed but still has clients, and returns the code from OpenTable.
int TVelDataManager::ReloadTable() {
  auto lock = Lock();
  if (open_ || clients_.empty()) return kOpenOk;
  return OpenTable();
}

// Writes nothing: buffered changes that were not flushed are lost, and the files are closed.
void TVelDataManager::DropOpenState() {
  open_ = false;
  // A rollback may put back other headers than the last written.
  ForgetSavedHeader();
  ForgetLastChange();
  cache_.reset();
  log_.reset();
  indexes_.clear();
  cipher_.reset();
  CloseFiles();
}

void TVelDataManager::SetBlobFieldType(int field, TFieldType type) {
  auto lock = Lock();
  // Every BLOB type has slot size 0, so changing between them leaves the record geometry as it is.
  if (field < 0 || static_cast<size_t>(field) >= fields_.size() ||
      !IsBlobType(fields_[static_cast<size_t>(field)].DataType) || !IsBlobType(type)) {
    throw Exception("Error in TVelDataManager.SetBlobFieldType - not a BLOB field.");
  }
  fields_[static_cast<size_t>(field)].DataType = type;
}

std::vector<uint8_t> TVelDataManager::BuildTableHeaders() const {
  const TvlTableLayout l = TvlTableLayout::ForVersion(version_);
  // The buffer starts zeroed, so unused name bytes and the zero tail of each field header are
  // written as zeros.
  std::vector<uint8_t> h(l.HeaderSize + l.FieldHeaderSize * fields_.size(), 0);
  StoreLe<uint32_t>(&h[0], last_id_);
  StoreShortString(&h[4], l.IdNameSize, id_field_name_);
  StoreLe<int32_t>(&h[l.FieldCountOffset], FieldCount());
  StoreLe<int32_t>(&h[l.RecordCountOffset], record_count_);
  StoreLe<double>(&h[l.VersionOffset], version_);
  h[l.IdKindOffset] = id_field_kind_;
  h[l.CompressionOffset] = blob_compression_;
  h[l.EncryptedOffset] = encrypted_ ? 1 : 0;
  // Only the low byte is copied: a change count of 300 stores 44 here.
  h[l.ChangeCopyOffset] = static_cast<uint8_t>(change_count_);
  StoreLe<int32_t>(&h[l.ChangeCountOffset], change_count_);
  for (size_t i = 0; i < fields_.size(); ++i) {
    uint8_t* p = &h[l.HeaderSize + i * l.FieldHeaderSize];
    StoreShortString(p, l.FieldNameSize, fields_[i].Name);
    p[l.FieldTypeOffset] = static_cast<uint8_t>(fields_[i].DataType);
    StoreLe<int32_t>(p + l.FieldSizeOffset, fields_[i].Size);
    p[l.FieldRequiredOffset] = fields_[i].Required ? 1 : 0;
  }
  return h;
}

namespace {

// The header with its change count fields zeroed.
std::vector<uint8_t> WithoutChangeCount(std::vector<uint8_t> h, double version) {
  const TvlTableLayout l = TvlTableLayout::ForVersion(version);
  if (h.size() >= l.HeaderSize) {
    h[l.ChangeCopyOffset] = 0;
    StoreLe<int32_t>(&h[l.ChangeCountOffset], 0);
  }
  return h;
}

}  // namespace

bool TVelDataManager::OnlyChangeCountMoved(const std::vector<uint8_t>& h) const {
  // The index file is trusted at an open only when its count is the
  // header's: a header count that already differs keeps it marked stale
  // however far the count moves on.
  if (index_stamp_ == kNoIndexStamp || index_stamp_ == saved_change_count_) return false;
  // True when the header h matches the last written one apart from its change count, and the index
  // file's stamp already differs from the saved count.
  return !saved_header_.empty() && WithoutChangeCount(h, version_) == saved_header_;
}

// Does nothing without a data file or on a read-only table.
void TVelDataManager::SaveTableHeaders() {
  auto lock = Lock();
  if (!dat_file_ || ReadOnly()) return;
  const std::vector<uint8_t> h = BuildTableHeaders();
  // Until the write is through, what the disk holds is not known.
  ForgetSavedHeader();
  dat_file_->WriteBufferAt(0, h.data(), static_cast<int64_t>(h.size()));
  // The saved copy is taken only after the write succeeded. If the write throws, the cache stays
  // cleared.
  saved_change_count_ = change_count_;
  saved_header_ = WithoutChangeCount(h, version_);
}

// Opens a closed table for the call and closes it again afterwards. The open state is kept when
// the table was already open.
void TVelDataManager::EmptyTable() {
  auto lock = Lock();
  TvlUnit unit(files_);
  const bool was_open = open_;
  if (!was_open) {
    store_mode_ = settings_.StoreMode;
    read_only_ = false;
    int code = OpenTable();
    if (code != kOpenOk) {
      throw Exception("Error in TVelDataManager.EmptyTable - table \"" + table_name_ +
                      "\" cannot be opened, code = " + std::to_string(code));
    }
  }
  if (ReadOnly()) {
    // Opened read-only because another process writes it, or the location
    // cannot be written: nothing was emptied, so say so.
    if (!was_open) CloseTable();
    throw Exception(
        "Error in TVelDataManager.EmptyTable - table \"" + table_name_ + "\" is in ReadOnly mode!",
        TFailureCause::fcReadOnly);
  }
  // Buffered records are discarded before the file is cut, so none of them are written back past
  // the new end.
  log_->Clear();
  cache_->Invalidate();
  record_count_ = 0;
  last_id_ = 0;
  change_count_ = 0;
  ForgetLastChange();
  // The header with RecordCount 0 is written before the records are cut off.
  SaveTableHeaders();
  dat_file_->SetSize(records_start_);
  dat_file_->Flush();
  if (blob_field_count_ > 0) {
    EmptyBlobFiles();
    SaveBLOBHeaders();
  }
  // Emptied lists are marked current, so SaveIndexes writes them as matching the empty table.
  for (auto& index : indexes_) {
    index->List.Clear();
    index->Current = true;
  }
  SaveIndexes();
  if (!was_open) CloseTable();
}

// Returns null when there is no .dat file. Otherwise it returns the data file opened exclusively
// and writable, which the caller must close. Failures raise with fcInUse unless the store gave a
// more specific cause.
TAbstractFile* TVelDataManager::ClaimTableFiles(const char* op) {
  const uint8_t mode = settings_.StoreMode;
  const std::string dat = FileNameOf(".dat");
  if (!files_->TableFileExists(dat, mode)) return nullptr;
  try {
    // An exclusive opening fails while anybody else, in this process or
    // another, has the table open.
    TAbstractFile* file = files_->OpenTableFile(dat, mode, false, true, false);
    if (file->ReadOnly()) {
      // Opened for reading only: another opener writes it.
      files_->CloseTableFile(file);
      // Thrown inside the try, so the catch below rewraps it with the operation and table name.
      throw Exception("", TFailureCause::fcInUse);
    }
    return file;
  } catch (const Exception& e) {
    const TFailureCause cause =
        e.Cause() == TFailureCause::fcUnspecified ? TFailureCause::fcInUse : e.Cause();
    throw Exception(std::string("Error in TVelDataManager.") + op + " - table \"" + table_name_ +
                        "\" cannot be changed: " + FailureCauseText(cause) + ".",
                    cause);
  }
}

// Opens the closed table's files only to check the stored password. The files are closed again
// whatever the outcome.
bool TVelDataManager::StoredPasswordRefused() {
  if (open_) return false;
  bool refused = false;
  try {
    if (OpenFiles(false)) {
      ReadHeaders();
      refused = encrypted_ && !CheckTablePassword();
    }
  } catch (const std::exception&) {
    // A damaged table has nothing to protect: it may be deleted.
  }
  CloseFiles();
  return refused;
}

void TVelDataManager::DeleteTable() {
  auto lock = Lock();
  TvlUnit unit(files_);
  if (open_) CloseTable();
  if (StoredPasswordRefused()) {
    // An encrypted table is deleted only by someone who could open it.
    throw Exception(settings_.Password.empty()
                        ? "Error in TVelDataManager.DeleteTable - no password specified."
                        : "Error in TVelDataManager.DeleteTable - invalid password.",
                    TFailureCause::fcWrongPassword);
  }
  const uint8_t mode = settings_.StoreMode;
  TAbstractFile* claim = ClaimTableFiles("DeleteTable");
  const uint8_t effective = mode == 0 ? files_->LocationStoreMode() : mode;
  // With a disk store, the claim stays open while the files are deleted, and TRelease closes it on
  // every exit.
  if (claim != nullptr && effective != kStoreDisk) {
    // Only plain files can be removed while held; other stores have no
    // other process to keep out.
    files_->CloseTableFile(claim);
    claim = nullptr;
  }
  struct TRelease {
    TvlTableFileProvider* files;
    TAbstractFile*& file;
    ~TRelease() {
      if (file) files->CloseTableFile(file);
    }
  } release{files_, claim};
  // .dat goes last because its presence is what OpenFiles and ClaimTableFiles treat as the table
  // existing. A failure partway through leaves a table that can still be found.
  for (const char* ext : {".bdf", ".bif", ".ikp", ".idx", ".dat"}) {
    std::string name = FileNameOf(ext);
    if (files_->TableFileExists(name, mode) && !files_->DeleteTableFile(name, mode)) {
      throw Exception("Error in TVelDataManager.DeleteTable - " + name +
                      " file cannot be deleted.");
    }
  }
}

void TVelDataManager::RenameTable(const std::string& new_name) {
  auto lock = Lock();
  TvlUnit unit(files_);
  if (open_) CloseTable();
  const uint8_t mode = settings_.StoreMode;
  // The claim is let go before the files move: a store renames only files
  // that are closed.
  if (TAbstractFile* claim = ClaimTableFiles("RenameTable")) files_->CloseTableFile(claim);
  for (const char* ext : {".bdf", ".bif", ".ikp", ".idx", ".dat"}) {
    std::string old_file = FileNameOf(ext);
    std::string new_file = new_name + ext;
    if (!files_->TableFileExists(old_file, mode)) {
      // Saved keys of a table that had the new name before are not kept.
      if (std::string(ext) == ".ikp" && Lower(old_file) != Lower(new_file) &&
          files_->TableFileExists(new_file, mode)) {
        files_->DeleteTableFile(new_file, mode);
      }
      continue;
    }
    // A rename that changes only letter case, such as "Orders" to "orders", must not delete the
    // target, because it is the same file.
    if (Lower(old_file) != Lower(new_file) && files_->TableFileExists(new_file, mode) &&
        !files_->DeleteTableFile(new_file, mode)) {
      throw Exception("Error in TVelDataManager.RenameTable - " + old_file +
                      " file cannot be overwritten");
    }
    if (!files_->RenameTableFile(old_file, new_file, mode)) {
      throw Exception("Error in TVelDataManager.RenameTable - " + old_file +
                      " file cannot be renamed.");
    }
  }
  // The new name is taken only after every file has been renamed.
  table_name_ = new_name;
}

void TVelDataManager::SaveTableToStore() {
  auto lock = Lock();
  TvlUnit unit(files_);
  // Buffers and changed indexes are written first, so the saved files hold the current data.
  if (open_) FlushBuffers(true);
  if (open_ && indexes_changed_) SaveIndexes();
  for (const char* ext : {".dat", ".idx", ".bif", ".bdf"}) {
    std::string name = FileNameOf(ext);
    // Only files that exist in the memory store are saved. Missing BLOB files are skipped.
    if (!files_->TableFileExists(name, kStoreMemory)) continue;
    if (!files_->SaveTableFile(name)) {
      throw Exception("Error in TVelDataManager.SaveTableToStore - " + name +
                      " file cannot be saved.");
    }
  }
}

// Returns -1 for the record ID, the field's position for a stored field, and -2 for an unknown
// name unless raise_if_missing is set.
int TVelDataManager::InternalGetFieldNo(const std::string& name, bool raise_if_missing) const {
  // Compared in place (SameText lowers both names only when one is not ASCII).
  if (SameText(id_field_name_, name)) return -1;
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (SameText(fields_[i].Name, name)) return static_cast<int>(i);
  }
  if (raise_if_missing) {
    throw Exception("Error in TVelDataManager.InternalGetFieldNo - field \"" + name +
                    "\" not found!");
  }
  return -2;
}

// Each connected client receives the progress call, in connection order.
void TVelDataManager::NotifyProgress(int percent, bool start, bool finish) {
  for (TvlDataManagerClient* c : clients_) c->BuildIndexesProgress(percent, start, finish);
}

}  // namespace vel
