/*
 * Manages one database component bound to a session. Its name, directory, file and memory settings
 * can change only while it is disconnected. Open attaches the session, then either reuses a shared
 * manager handle or connects a manager for a directory or a container file, creating the file when
 * it is missing. Close detaches every registered dataset before releasing the handle. A handle
 * given through AttachHandle is dropped on close instead of disconnected. The session is notified
 * after each open and before each close.
 */
#include "engine/components/VelDatabase.h"

#include <sys/stat.h>

#include <algorithm>

#include "engine/components/VelDatabaseClient.h"
#include "engine/components/VelDatabaseManager.h"
#include "engine/components/VelEngine.h"
#include "engine/components/VelSession.h"
#include "engine/components/VelSessionList.h"
#include "engine/files/PageFileManager.h"
#include "engine/files/VSFSPlainFileSystem.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/values/NativeErrors.h"
#include "engine/values/VlmException.h"

namespace vel {

namespace {

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  // An empty path checks the current directory.
  return stat(path.empty() ? "." : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  // An empty path is never reported as an existing file.
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

TVelDatabase::TVelDatabase(TComponent* owner) : TComponent(owner) {
  // An owner that is not a session leaves the database on the default session, where it registers
  // immediately.
  auto* s = dynamic_cast<TVelSession*>(owner);
  session_ = s != nullptr ? s : DefaultSession();
  session_->AddDatabase(this);
}

TVelDatabase::~TVelDatabase() {
  try {
    Close();
  } catch (...) {
  }
  BeginDestroy();
  if (session_ != nullptr) session_->RemoveDatabase(this);
  session_ = nullptr;
}

// session_ is cleared so that the destructor does not call RemoveDatabase on the departing
// session.
void TVelDatabase::SessionGone() {
  try {
    Close();
  } catch (...) {
  }
  session_ = nullptr;
}

void TVelDatabase::Notification(TComponent* component, bool inserted) {
  TComponent::Notification(component, inserted);
  // Only the loss of a non-default session matters here. The database closes, falls back to the
  // default session and forgets the session name.
  if (!inserted && component == session_ && session_ != DefaultSession()) {
    try {
      Close();
    } catch (...) {
    }
    session_ = DefaultSession();
    session_name_.clear();
  }
}

void TVelDatabase::CheckInactive() {
  if (Connected()) throw VlmException(vlm_error::kDatabaseOpen, Name());
}

void TVelDatabase::SetConnected(bool value) {
  if (value == Connected()) return;
  if (value) {
    Open();
  } else {
    Close();
  }
}

void TVelDatabase::SetDatabaseName(const std::string& value) {
  if (value == database_name_) return;
  CheckInactive();
  ValidateName(value);
  // A directory taken from the old name goes with it: renamed to "MEMORY"
  // or to another path, the database must not open the old directory.
  if (!directory_.empty() && directory_ == database_name_) directory_.clear();
  database_name_ = value;
}

void TVelDatabase::SetDatabaseFileName(const std::string& value) {
  if (value == database_file_name_) return;
  // Unlike the other setters, this one disconnects instead of throwing. A non-empty file name and
  // a non-empty directory exclude each other; SetDirectory clears the file name in the same way.
  SetConnected(false);
  database_file_name_ = value;
  if (!value.empty()) SetDirectory("");
}

void TVelDatabase::SetDirectory(const std::string& value) {
  if (value == directory_) return;
  CheckInactive();
  directory_ = value;
  if (!value.empty()) database_file_name_.clear();
}

void TVelDatabase::SetInMemory(bool value) {
  if (value == in_memory_) return;
  CheckInactive();
  in_memory_ = value;
}

void TVelDatabase::SetKeepConnection(bool value) {
  if (value == keep_connection_) return;
  keep_connection_ = value;
  // Dropping keep-connection while no references remain closes the database at once.
  if (!value && ref_count_ == 0) Close();
}

void TVelDatabase::SetSessionName(const std::string& value) {
  // The connection check comes before the equality test, so even an unchanged name throws while
  // connected.
  CheckInactive();
  if (value == session_name_) return;
  session_name_ = value;
  if (!Destroying()) AttachSession(false);
}

// With required, GetSession is used and the session is also activated. Otherwise a name that
// FindSession cannot match leaves the current session in place. On a switch, the database name is
// revalidated in the new session. If that fails, the name is cleared and the error propagates,
// with the database left attached to the new session.
void TVelDatabase::AttachSession(bool required) {
  TVelSession* s =
      required ? Sessions().GetSession(session_name_) : Sessions().FindSession(session_name_);
  if (s == nullptr) return;
  if (s != session_) {
    if (session_ != nullptr) {
      session_->RemoveDatabase(this);
      RemoveFreeNotification(session_);
    }
    session_ = s;
    s->AddDatabase(this);
    FreeNotification(s);
    try {
      ValidateName(database_name_);
    } catch (...) {
      database_name_.clear();
      throw;
    }
  }
  if (required) s->SetActive(true);
}

void TVelDatabase::ValidateName(const std::string& name) {
  if (name.empty() || session_ == nullptr) return;
  TVelDatabase* other = session_->FindDatabase(name, database_file_name_);
  // A name clashes only with another database that does not share its handle with this one. A
  // clashing temporary database with no references is deleted to free the name. Any other clash
  // throws.
  if (other == nullptr || other == this || (other->HandleShared() && handle_shared_)) return;
  if (!other->Temporary() || other->RefCount() != 0)
    throw VlmException(vlm_error::kDatabaseOpen, Name());
  delete other;
}

void TVelDatabase::AddDataSet(TVelDatabaseClient* dataset) {
  if (std::find(datasets_.begin(), datasets_.end(), dataset) == datasets_.end()) {
    datasets_.push_back(dataset);
  }
}

void TVelDatabase::RemoveDataSet(TVelDatabaseClient* dataset) {
  datasets_.erase(std::remove(datasets_.begin(), datasets_.end(), dataset), datasets_.end());
}

void TVelDatabase::Connect() {
  // If ConnectDatabase fails, handle_ is reset and the manager is freed if unused, so a failed
  // connect leaves nothing connected.
  std::lock_guard<std::recursive_mutex> lock(DatabaseManagerLock());
  TVelDatabaseManager* m = GetDatabaseManager(*this);
  handle_ = m;
  try {
    m->ConnectDatabase(this);
  } catch (...) {
    handle_ = nullptr;
    m->FreeIfUnused();
    throw;
  }
  handle_borrowed_ = false;
}

void TVelDatabase::Disconnect() {
  std::lock_guard<std::recursive_mutex> lock(DatabaseManagerLock());
  // handle_ is cleared before DisconnectDatabase runs, so the database already reads as
  // disconnected during that call.
  TVelDatabaseManager* m = handle_;
  handle_ = nullptr;
  if (m != nullptr) m->DisconnectDatabase(this);
}

void TVelDatabase::Open() {
  if (Connected()) return;
  // A temporary database may open without a name.
  if (database_name_.empty() && !temporary_)
    throw VlmException(vlm_error::kDatabaseNameMissing, Name());
  AttachSession(true);
  if (handle_shared_) {
    if (TVelDatabaseManager* m = session_->FindSharedHandle(database_name_)) {
      handle_ = m;
      handle_borrowed_ = false;
      return;
    }
  }
  TVelSessionLock lock(session_);
  // A name containing '/' is taken as a directory path and overrides any directory already set.
  if (database_name_.find('/') != std::string::npos) directory_ = database_name_;
  if (!directory_.empty()) {
    if (!DirectoryExists(directory_)) {
      throw Exception("TVelDatabase.Open - Directory \"" + directory_ + "\" doesn't exist.");
    }
    Connect();
  } else if (!database_file_name_.empty()) {
    if (in_memory_) {
      // An in-memory container is created through CreateDatabase only when the file-system manager
      // does not already hold one under this file name.
      if (!Exists()) CreateDatabase(database_file_name_);
    } else if (!FileExists(database_file_name_)) {
      // Created exclusively: a file that appeared meanwhile is opened, never
      // replaced.
      Connect();
      try {
        handle_->CreateDatabase(true);
      } catch (...) {
        Disconnect();
        throw;
      }
      Disconnect();
    }
    Connect();
    const bool encrypted = Encrypted();
    // A password is kept only for an encrypted container.
    if (!encrypted) password_.clear();
    TAbstractPlainFileSystem* store = handle_->GetStore(2);
    // Another database may have opened the container: it must know the key.
    if (store == nullptr || (encrypted && !handle_->PasswordMatches(password_))) {
      Disconnect();
      throw Exception("TVelDatabase.Open - Invalid password or corrupted database file.");
    }
  } else {
    Connect();
  }
  // The same notification call receives 0 here and 1 in Close.
  session_->DBNotification(*this, 0);
}

void TVelDatabase::Close() {
  if (!Connected()) return;
  if (session_ != nullptr) session_->DBNotification(*this, 1);
  // closing_ is raised only while datasets detach and is lowered even on failure. After a failure
  // the database stays connected.
  closing_ = true;
  try {
    CloseDataSets();
  } catch (...) {
    closing_ = false;
    throw;
  }
  closing_ = false;
  // A borrowed handle is forgotten without calling DisconnectDatabase.
  if (handle_borrowed_) {
    handle_borrowed_ = false;
    handle_ = nullptr;
  } else {
    Disconnect();
  }
  handle_ = nullptr;
  ref_count_ = 0;
}

void TVelDatabase::CloseDataSets() {
  // DetachFromDatabase may already remove the client through RemoveDataSet. Popping only when it
  // is still last keeps each client detached once and lets the loop end.
  while (!datasets_.empty()) {
    TVelDatabaseClient* c = datasets_.back();
    c->DetachFromDatabase();
    if (!datasets_.empty() && datasets_.back() == c) datasets_.pop_back();
  }
}

// Needs a file name and a closed database. It connects only for the duration of the creation.
void TVelDatabase::CreateDatabase() {
  if (database_file_name_.empty()) throw Exception("DatabaseFileName property is blank.");
  if (Connected()) throw Exception("CreateDatabase error. Database is connected.");
  Connect();
  try {
    handle_->CreateDatabase();
  } catch (...) {
    Disconnect();
    throw;
  }
  Disconnect();
}

void TVelDatabase::CreateDatabase(const std::string& file_name) {
  // The file name is stored directly, so the directory is not cleared and the name stays changed
  // even if creation then throws.
  database_file_name_ = file_name;
  CreateDatabase();
}

namespace {

// Operations that need a connection throw with their own name instead of dereferencing a null
// handle.
TVelDatabaseManager* ConnectedHandle(TVelDatabaseManager* handle, const char* operation) {
  if (handle == nullptr) {
    throw Exception(std::string("TVelDatabase.") + operation + " - the database is not connected.");
  }
  return handle;
}

}  // namespace

void TVelDatabase::FlushBuffers() { ConnectedHandle(handle_, "FlushBuffers")->FlushTables(); }

void TVelDatabase::StartTransaction() {
  ConnectedHandle(handle_, "StartTransaction")->StartTransaction();
}

void TVelDatabase::Commit() { ConnectedHandle(handle_, "Commit")->CommitTransaction(); }

void TVelDatabase::Rollback() { ConnectedHandle(handle_, "Rollback")->RollBackTransaction(); }

// Reports false, instead of throwing, when disconnected.
bool TVelDatabase::InTransaction() { return handle_ != nullptr && handle_->InTransaction(); }

void TVelDatabase::GetTableNames(std::vector<std::string>& list) {
  // Opens the database first if needed.
  SetConnected(true);
  handle_->GetTableNames(list);
}

bool TVelDatabase::Exists() {
  if (Connected()) return handle_->Exists();
  // Without a file name, existence means the directory exists; an empty directory checks the
  // current one.
  if (database_file_name_.empty()) return DirectoryExists(directory_);
  if (in_memory_) return TPFSManager::Instance().FindPFS(database_file_name_, 2) != nullptr;
  return FileExists(database_file_name_);
}

bool TVelDatabase::DatabaseFileValid(const std::string& path) {
  return TPageFileManager::IsContainerFile(path);
}

bool TVelDatabase::Encrypted() {
  // While connected, the answer comes from the open container. Otherwise the file on disk is
  // checked, and a missing file counts as unencrypted.
  if (Connected() && !database_file_name_.empty()) {
    if (auto* store = dynamic_cast<TVSFSPlainFileSystem*>(
            TPFSManager::Instance().FindPFS(database_file_name_, 2))) {
      return store->Container().Encrypted();
    }
  }
  if (FileExists(database_file_name_))
    return TPageFileManager::IsContainerEncrypted(database_file_name_);
  return false;
}

void TVelDatabase::AttachHandle(TVelDatabaseManager* manager) {
  if (Connected()) Close();
  if (manager == nullptr) return;
  if (database_name_.empty()) throw VlmException(vlm_error::kDatabaseNameMissing, Name());
  AttachSession(true);
  // The manager must belong to this database's session. It is marked as borrowed, so Close will
  // not disconnect it.
  if (manager->SessionHandle() != session_->Handle())
    throw VlmException(vlm_error::kHandleOfOtherSession, Name());
  handle_ = manager;
  handle_borrowed_ = true;
  session_->DBNotification(*this, 0);
}

}  // namespace vel
