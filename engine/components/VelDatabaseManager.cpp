/*
 * Keeps one manager per canonical location in a shared list guarded by a recursive lock, handing
 * it out through GetDatabaseManager. Databases connect to it and datasets register with it; once
 * neither list holds anything and no scan is running, FreeIfUnused takes it out of the list and
 * destroys it. Stores come from the plain-file-system registry, with the last result cached until
 * the registry's generation changes. Transactions, savepoints and rollbacks flush the open tables
 * of the location first, and after a restore they have those tables read their files again.
 */
#include "engine/components/VelDatabaseManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "engine/components/VelDatabase.h"
#include "engine/components/VelDatabaseClient.h"
#include "engine/components/VelEngine.h"
#include "engine/components/VelSession.h"
#include "engine/files/PFSManager.h"
#include "engine/files/VSFSPlainFileSystem.h"
#include "engine/platform/Exception.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/tables/VelDataManager.h"

namespace vel {

namespace {

using TLock = std::lock_guard<std::recursive_mutex>;

// Case-insensitive, so "Memory" and "MEMORY" both name the in-memory location.
bool IsMemoryName(const std::string& name) { return LowerCase(name) == "memory"; }

// An empty path tests the current directory; a failed stat or the wrong kind of entry (a directory
// asked for as a file) gives false.
bool PathExists(const std::string& path, bool directory) {
  struct stat st {};
  if (stat(path.empty() ? "." : path.c_str(), &st) != 0) return false;
  return directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

// Examples: "a.db" gives ".", "/a.db" gives "/", "/data/a.db" gives "/data".
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

// The key follows the same precedence the constructor uses for path_ (directory, then memory name,
// then container file, then the default disk location), so a manager created here has a Path equal
// to the key it was searched by.
TVelDatabaseManager* GetDatabaseManager(TVelDatabase& database) {
  TLock lock(DatabaseManagerLock());
  std::string key;

  if (!database.Directory().empty()) {
    key = TPFSManager::CanonicalName(database.Directory(), kStoreDisk);

  } else if (IsMemoryName(database.DatabaseName())) {
    key = TPFSManager::CanonicalName(database.DatabaseName(), kStoreMemory);

  } else if (!database.DatabaseFileName().empty()) {
    key = TPFSManager::CanonicalName(database.DatabaseFileName(), kStoreContainer);

  } else {
    key = TPFSManager::CanonicalName("", kStoreDisk);
  }
  auto& list = DatabaseManagers();
  // Searched newest first; the first manager whose path equals the key is shared.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if ((*it)->Path() == key) return it->get();
  }
  // The list owns the new manager through its unique_ptr.
  list.push_back(std::make_unique<TVelDatabaseManager>(database));
  return list.back().get();
}

TVelDatabaseManager::TVelDatabaseManager(TVelDatabase& d) {
  if (!d.Directory().empty()) {
    path_ = TPFSManager::CanonicalName(d.Directory(), kStoreDisk);
    single_file_ = false;
    store_mode_ = kStoreDisk;
  } else if (!d.DatabaseFileName().empty() && !IsMemoryName(d.DatabaseName())) {
    path_ = TPFSManager::CanonicalName(d.DatabaseFileName(), kStoreContainer);
    single_file_ = true;
    store_mode_ = kStoreContainer;
    file_mode_ = d.DatabaseFileMode();
  } else if (!IsMemoryName(d.DatabaseName())) {
    path_ = TPFSManager::CanonicalName("", kStoreDisk);
    single_file_ = false;
    store_mode_ = kStoreDisk;
  } else {
    path_ = TPFSManager::CanonicalName(d.DatabaseName(), kStoreMemory);
    single_file_ = false;
    store_mode_ = kStoreMemory;
    file_mode_ = d.DatabaseFileMode();
  }
  read_only_ = d.ReadOnly();
  in_memory_ = d.InMemory();
  // The session handle is taken once, from the database that caused the creation.
  session_handle_ = d.Session() != nullptr ? d.Session()->GetHandle() : nullptr;
}

TVelDatabaseManager::~TVelDatabaseManager() {
  // Set first so that FreeIfUnused, if reached while kept tables close, returns false instead of
  // destroying this object a second time.
  destroying_ = true;
  vlCloseKeptTables(this);
  // The destructor must not throw, so a failing release is dropped.
  try {
    ReleaseContainer();
  } catch (...) {
  }
}

void TVelDatabaseManager::ConnectDatabase(TVelDatabase* d) {
  TLock lock(DatabaseManagerLock());
  // The first database sets the manager's read-only, in-memory and file-mode values and opens the
  // container; if opening throws, the database is taken back out of the list and the exception
  // does not leave this method.
  if (databases_.empty()) {
    read_only_ = d->ReadOnly();
    in_memory_ = d->InMemory();
    file_mode_ = d->DatabaseFileMode();
    databases_.push_back(d);
    try {
      OpenContainer();
    } catch (...) {
      databases_.erase(std::remove(databases_.begin(), databases_.end(), d), databases_.end());
    }
    // Read-only spreads both ways: a read-only manager makes the database read-only, and a
    // read-only database makes the manager read-only.
    if (read_only_) d->SetReadOnly(true);
    if (d->ReadOnly()) read_only_ = true;
    return;
  }
  // Connecting the same database twice changes nothing.
  if (std::find(databases_.begin(), databases_.end(), d) != databases_.end()) return;
  if (read_only_ && !d->ReadOnly()) d->SetReadOnly(true);
  // Every later database must agree on in-memory mode; read-only is forced on it rather than
  // checked.
  if (d->InMemory() != in_memory_) {
    throw Exception(
        "TVelDatabaseManager.ConnectDatabase - database is already open with other in-memory "
        "mode value.");
  }
  databases_.push_back(d);
}

void TVelDatabaseManager::DisconnectDatabase(TVelDatabase* d) {
  TLock lock(DatabaseManagerLock());
  // A database that is not connected only gets the chance to free an unused manager.
  if (std::find(databases_.begin(), databases_.end(), d) == databases_.end()) {
    FreeIfUnused();
    return;
  }
  // Closing a dataset may release the database (and call back here); this
  // manager is not destroyed before the scan ends.
  ++busy_;
  try {
    for (size_t i = 0; i < datasets_.size();) {
      TVelDatabaseClient* c = datasets_[i];
      if (c->ClientDatabase() == d && c->ClientActive()) {
        c->ClientClose();
        // ClientClose normally unregisters the client, moving the next one into slot i, so i
        // advances only when c is still there. Example: [A, B] both of d; closing A leaves [B], i
        // stays 0 and B is closed next.
        if (i < datasets_.size() && datasets_[i] == c) ++i;
      } else {
        ++i;
      }
    }
  } catch (...) {
    --busy_;
    throw;
  }
  --busy_;
  databases_.erase(std::remove(databases_.begin(), databases_.end(), d), databases_.end());
  FreeIfUnused();
}

bool TVelDatabaseManager::FreeIfUnused() {
  TLock lock(DatabaseManagerLock());
  // Nothing is freed during destruction, during a dataset scan, or while any database or dataset
  // is attached.
  if (destroying_ || busy_ > 0 || !databases_.empty() || !datasets_.empty()) return false;
  auto& list = DatabaseManagers();
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& m) { return m.get() == this; });
  if (it == list.end()) return false;
  // Out of the list first, then destroyed (this object ends here).
  std::unique_ptr<TVelDatabaseManager> self = std::move(*it);
  list.erase(it);
  // The object is gone after this reset; only the return value may follow.
  self.reset();
  return true;
}

void TVelDatabaseManager::AddDataSet(TVelDatabaseClient* ds) {
  TLock lock(DatabaseManagerLock());
  // Every dataset of a read-only location is forced read-only.
  if (read_only_) ds->ClientForceReadOnly();
  // Only a directory location takes its in-memory flag from its first dataset; container and
  // memory locations keep theirs.
  if (datasets_.empty() && !single_file_ && store_mode_ != kStoreMemory) {
    in_memory_ = ds->ClientInMemory();
  }
  if (std::find(datasets_.begin(), datasets_.end(), ds) == datasets_.end()) {
    datasets_.push_back(ds);
  }
}

void TVelDatabaseManager::RemoveDataSet(TVelDatabaseClient* ds) {
  TLock lock(DatabaseManagerLock());
  auto it = std::find(datasets_.begin(), datasets_.end(), ds);
  // An unknown dataset is ignored; removing the last user may destroy this manager, so callers
  // must not touch it afterwards.
  if (it == datasets_.end()) return;
  datasets_.erase(it);
  FreeIfUnused();
}

// Mode 0 means the location's own mode. Example: a container location opened in memory and asked
// for kStoreMemory resolves to kStoreContainer; other nonzero modes pass through.
uint8_t TVelDatabaseManager::ResolveMode(uint8_t mode) const {
  if (mode == kStoreMemory && in_memory_ && store_mode_ == kStoreContainer) mode = 0;
  return mode == 0 ? store_mode_ : mode;
}

TAbstractPlainFileSystem* TVelDatabaseManager::GetStore(uint8_t store_mode) {
  TLock lock(DatabaseManagerLock());
  const uint8_t mode = ResolveMode(store_mode);
  TPFSManager& registry = TPFSManager::Instance();
  // A store still registered is the one the registry would find again (the
  // password only matters when a store is built).
  const uint64_t generation = registry.Generation();
  // The cache is valid only for the same resolved mode and registry generation, and for a
  // container only while it is marked open; the cached container's read-only state is copied back
  // each time.
  if (found_store_ != nullptr && found_mode_ == mode && found_generation_ == generation &&
      (mode != kStoreContainer || container_open_)) {
    if (mode == kStoreContainer) {
      read_only_ = static_cast<TVSFSPlainFileSystem*>(found_store_)->ReadOnly();
    }
    return found_store_;
  }
  const std::string password = mode == kStoreContainer ? GetPassword() : std::string();
  TAbstractPlainFileSystem* store = registry.GetPFSHandle(
      path_, password, TDatabaseFileMode::dfmNormal, in_memory_, read_only_, mode);
  // The first successful container open records the password that PasswordMatches later compares
  // against.
  if (store != nullptr && mode == kStoreContainer && !container_open_) {
    container_open_ = true;
    container_password_ = password;
  }
  // A null result is cached too, but a null found_store_ never satisfies the check above, so the
  // next call asks the registry again.
  found_store_ = store;
  found_mode_ = mode;
  found_generation_ = generation;
  return store;
}

TAbstractPlainFileSystem* TVelDatabaseManager::RequireStore(uint8_t store_mode) {
  TAbstractPlainFileSystem* store = GetStore(store_mode);
  if (store == nullptr) {
    throw Exception("TVelDatabaseManager.GetStore - can not open the store of \"" + path_ + "\"");
  }
  return store;
}

void TVelDatabaseManager::OpenContainer() {
  // Only an on-disk container is opened ahead of use; the store returned is not kept here beyond
  // the cache.
  if (single_file_ && !in_memory_) (void)GetStore(kStoreContainer);
}

void TVelDatabaseManager::ReleaseContainer() {
  if (single_file_ && !in_memory_) {
    // Releasing the registry handle also forgets the recorded password.
    TPFSManager::Instance().ReleasePFS(path_, false);
    container_open_ = false;
    container_password_.clear();
  }
}

bool TVelDatabaseManager::PasswordMatches(const std::string& password) const {
  // Before the container is opened, any password matches.
  if (!container_open_) return true;
  // Compare without an early exit on the first differing byte.
  const std::string& a = container_password_;
  // The size difference is folded in, and the shorter string is padded with zeros, so a prefix
  // never matches: "ab" against "abc" differs in size and in the third byte.
  unsigned diff = static_cast<unsigned>(a.size() ^ password.size());
  for (size_t i = 0; i < std::max(a.size(), password.size()); ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < password.size() ? static_cast<unsigned char>(password[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

bool TVelDatabaseManager::ContainerEncrypted() {
  if (!single_file_) return false;
  auto* store =
      dynamic_cast<TVSFSPlainFileSystem*>(TPFSManager::Instance().FindPFS(path_, kStoreContainer));
  return store != nullptr && store->Container().Encrypted();
}

std::string TVelDatabaseManager::GetPassword() const {
  // The first connected database that names this place (not a temporary
  // one, which has no password of its own) gives the key.
  for (TVelDatabase* d : databases_) {
    if (d->Temporary()) continue;
    if ((!d->DatabaseFileName().empty() &&
         TPFSManager::CanonicalName(d->DatabaseFileName(), kStoreContainer) == path_) ||
        d->DatabaseName() == path_) {
      return d->Password();
    }
  }
  // Failing a database that names the path, any non-empty password of a connected database is
  // used; otherwise the password is empty.
  for (TVelDatabase* d : databases_) {
    if (!d->Password().empty()) return d->Password();
  }
  return {};
}

bool TVelDatabaseManager::Exists() {
  if (single_file_) {
    // An in-memory container exists only if its store can be obtained; an on-disk one must be a
    // regular file.
    return in_memory_ ? GetStore(kStoreContainer) != nullptr : PathExists(path_, false);
  }
  // A memory location always exists; a directory location needs the directory.
  return in_memory_ || store_mode_ == kStoreMemory || PathExists(path_, true);
}

bool TVelDatabaseManager::CreateDatabase(bool create_new) {
  TLock lock(DatabaseManagerLock());
  // Creation is refused while any dataset uses the location.
  if (!datasets_.empty()) {
    throw Exception("TVelDatabaseManager.CreateDatabase - Some datasets are connected.");
  }
  // Directories and memory locations have nothing to create.
  if (!single_file_) return true;
  const std::string dir = DirectoryOf(path_);
  if (!PathExists(dir, true)) {
    throw Exception("TVelDatabaseManager.CreateDatabase - Cannot create database file \"" + path_ +
                    "\" as the directory \"" + dir + "\" does not exist");
  }
  if (!TPFSManager::Instance().CreateDatabaseFile(path_, GetPassword(), file_mode_, in_memory_,
                                                  create_new)) {
    // With create_new, an existing file gives false instead of an exception.
    if (create_new && PathExists(path_, false)) return false;
    throw Exception("TVelDatabaseManager.CreateDatabase - Cannot create database file \"" + path_ +
                    "\"");
  }
  return true;
}

void TVelDatabaseManager::GetTableNames(std::vector<std::string>& list) {
  // Table names are the ".dat" files of the location's resolved store.
  RequireStore(0)->GetFileNames(".dat", list);
}

std::vector<TVelDataManager*> TVelDatabaseManager::OpenTables() {
  // Uses the data-manager lock, not the manager lock, since it walks the global data-manager list.
  std::lock_guard<std::recursive_mutex> lock(DataManagerLock());
  std::vector<TVelDataManager*> out;
  for (const auto& dm : DataManagers()) {
    if (dm->Files() == this && dm->IsOpen()) out.push_back(dm.get());
  }
  return out;
}

void TVelDatabaseManager::FlushTables() {
  TLock lock(DatabaseManagerLock());
  // All flushes happen inside one unit of the store.
  TvlUnit unit(this);
  for (TVelDataManager* dm : OpenTables()) dm->FlushBuffers();
}

TAbstractPlainFileSystem* TVelDatabaseManager::TransactionStore(const char* operation) {
  const std::string where = std::string("TVelDatabaseManager.") + operation + " - ";
  // Read-only locations raise with the read-only cause so callers can tell it apart from other
  // failures.
  if (read_only_) {
    throw Exception(where + "the database \"" + path_ + "\" is read-only",
                    TFailureCause::fcReadOnly);
  }
  if (store_mode_ == kStoreMemory || in_memory_) {
    throw Exception(where + "transactions need a database stored on disk");
  }
  return RequireStore(0);
}

void TVelDatabaseManager::StartTransaction() {
  TLock lock(DatabaseManagerLock());
  TAbstractPlainFileSystem* store = TransactionStore("StartTransaction");
  if (store->InTransaction()) {
    throw Exception("TVelDatabaseManager.StartTransaction - a transaction is already active");
  }
  // The transaction starts from a committed state of every table.
  FlushTables();
  store->StartTransaction();
  transaction_held_ = store->InTransaction();
  // A store that does not enter the transaction is treated as not writable.
  if (!store->InTransaction()) {
    throw Exception(
        "TVelDatabaseManager.StartTransaction - the database \"" + path_ + "\" cannot be written",
        TFailureCause::fcReadOnly);
  }
}

void TVelDatabaseManager::CommitTransaction() {
  TLock lock(DatabaseManagerLock());
  TAbstractPlainFileSystem* store = TransactionStore("Commit");
  if (!store->InTransaction()) {
    throw Exception("TVelDatabaseManager.Commit - no transaction is active");
  }
  // Buffered rows are written first so they belong to the committed transaction.
  FlushTables();
  try {
    store->CommitTransaction();
  } catch (...) {
    // After a failed commit the held flag follows whether the store still has the transaction
    // open.
    transaction_held_ = store->InTransaction();
    throw;
  }
  EndHeldTransaction();
}

void TVelDatabaseManager::EndHeldTransaction() {
  transaction_held_ = false;
  // A directory's tables stay open only while a transaction holds it (other
  // processes share it): the tables no cursor uses close now.
  if (!single_file_) vlCloseKeptTables(this);
}

template <typename TRestore>
void TVelDatabaseManager::RestoreTables(const char* operation, TRestore&& restore) {
  // The list is taken before discarding so exactly those tables are read again.
  const std::vector<TVelDataManager*> open = OpenTables();
  for (TVelDataManager* dm : open) dm->DiscardOpenState();
  restore();
  std::string failed;
  for (TVelDataManager* dm : open) {
    // Every table is tried; the names of all that fail are gathered and raised together.
    if (dm->ReloadTable() != kOpenOk) failed += " " + dm->TableName();
  }
  if (!failed.empty()) {
    throw Exception(std::string("TVelDatabaseManager.") + operation +
                    " - tables could not be read again:" + failed);
  }
}

void TVelDatabaseManager::RollBackTransaction() {
  TLock lock(DatabaseManagerLock());
  TAbstractPlainFileSystem* store = TransactionStore("Rollback");
  if (!store->InTransaction()) {
    throw Exception("TVelDatabaseManager.Rollback - no transaction is active");
  }
  // Ends the held transaction on both normal return and exception; its own errors are dropped.
  struct TEnd {
    TVelDatabaseManager* m;
    ~TEnd() {
      try {
        m->EndHeldTransaction();
      } catch (...) {
      }
    }
  } end{this};
  RestoreTables("Rollback", [&] {
    if (single_file_) {
      // The container's own structures are read again too: it is closed with
      // the transaction pending and opened again, which rolls it back.
      TPFSManager::Instance().ReleasePFS(path_, false);
      container_open_ = false;
      // container_open_ is false here, so the cache is bypassed and the container is opened again
      // with its password recorded.
      RequireStore(0);
    } else {
      store->RollBackTransaction();
    }
  });
}

bool TVelDatabaseManager::MarkSavepoint() {
  TLock lock(DatabaseManagerLock());
  if (read_only_ || store_mode_ == kStoreMemory || in_memory_) return false;
  TAbstractPlainFileSystem* store = GetStore(0);
  // Without an active transaction no savepoint is marked and false is returned.
  if (store == nullptr || !store->InTransaction()) return false;
  // The savepoint starts from what every table holds.
  FlushTables();
  return store->MarkSavepoint();
}

void TVelDatabaseManager::ReleaseSavepoint() {
  TLock lock(DatabaseManagerLock());
  // Asks the store even outside a transaction; an unavailable store makes this a no-op.
  if (TAbstractPlainFileSystem* store = GetStore(0)) store->ReleaseSavepoint();
}

void TVelDatabaseManager::RollBackToSavepoint() {
  TLock lock(DatabaseManagerLock());
  // Whether a savepoint exists is left to the store; this only checks that the location can hold
  // transactions.
  TAbstractPlainFileSystem* store = TransactionStore("RollBackToSavepoint");
  RestoreTables("RollBackToSavepoint", [&] { store->RollBackToSavepoint(); });
}

bool TVelDatabaseManager::InTransaction() {
  TLock lock(DatabaseManagerLock());
  // Read-only and memory locations report false without asking the store.
  if (read_only_ || store_mode_ == kStoreMemory || in_memory_) return false;
  TAbstractPlainFileSystem* store = GetStore(0);
  return store != nullptr && store->InTransaction();
}

void TVelDatabaseManager::BeginUnit() {
  // Units are skipped when the store cannot be obtained.
  if (TAbstractPlainFileSystem* store = GetStore(0)) store->BeginUnit();
}

void TVelDatabaseManager::EndUnit(bool commit) {
  if (TAbstractPlainFileSystem* store = GetStore(0)) store->EndUnit(commit);
}

}  // namespace vel
