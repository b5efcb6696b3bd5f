/*
 * A session registers itself with the process session list when built and becomes the default one
 * if the list was empty. Activation gives it a TVelSessionManager handle: the default session
 * shares the one in DefaultSessionHandle, while any other session first activates the default one
 * and then makes its own. CurrentSessionHandle follows whichever session was last activated,
 * locked or asked for its handle. OpenDatabase and CloseDatabase count a database's users,
 * creating temporary databases when none matches. Auto session names take a number from the list
 * and are pushed to the owner's databases.
 */
#include "engine/components/VelSession.h"

#include <algorithm>

#include "engine/components/VelDatabase.h"
#include "engine/components/VelDatabaseManager.h"
#include "engine/components/VelEngine.h"
#include "engine/components/VelSessionList.h"
#include "engine/components/VelSessionManager.h"
#include "engine/platform/Format.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/values/NativeErrors.h"
#include "engine/values/VlmException.h"

namespace vel {

TVelSession::TVelSession(TComponent* owner) : TComponent(owner) {
  TVelSessionList& list = Sessions();
  // Runs before the session is added, so a sibling session with an auto name rejects this one
  // without leaving it listed.
  CheckOwnerSessions(false);
  is_default_ = list.Count() == 0;
  list.AddSession(this);
}

TVelSession::~TVelSession() {
  try {
    SetActive(false);
  } catch (...) {
  }
  // Databases that are left (not temporary ones, which went with the
  // deactivation) stay as components of their owners, without a session.
  for (TVelDatabase* d : std::vector<TVelDatabase*>(databases_)) d->SessionGone();
  databases_.clear();
  BeginDestroy();
  if (auto_name_number_ >= 0) Sessions().ReleaseAutoNameNumber(auto_name_number_);
  Sessions().RemoveSession(this);
}

void TVelSession::CheckInactive() {
  if (Active()) throw VlmException(vlm_error::kSessionActive, Name());
}

void TVelSession::SetActive(bool value) {
  if (value == Active()) return;
  StartSession(value);
}

void TVelSession::StartSession(bool value) {
  std::lock_guard<std::recursive_mutex> lock(Sessions().SessionLock());
  if (value) {
    // OnStartup runs before the name check, so the handler can still supply a session name.
    if (OnStartup) OnStartup(*this);
    if (session_name_.empty()) throw VlmException(vlm_error::kSessionNameMissing, Name());
    if (!is_default_) {
      // The recursive session lock lets this nested StartSession take the lock again.
      DefaultSession()->SetActive(true);
      own_handle_ = std::make_unique<TVelSessionManager>();
      handle_ = own_handle_.get();
    } else {
      std::unique_ptr<TVelSessionManager>& shared = DefaultSessionHandle();
      if (shared == nullptr) shared = std::make_unique<TVelSessionManager>();
      handle_ = shared.get();
    }
    CurrentSessionHandle() = handle_;
    return;
  }
  // Made current before the databases are closed, so the calls below run under this session's
  // handle.
  CurrentSessionHandle() = handle_;
  // Walks from the back and re-checks the bound each step, in case an earlier close or delete
  // shrank databases_.
  for (size_t i = databases_.size(); i-- > 0;) {
    if (i >= databases_.size()) continue;
    TVelDatabase* d = databases_[i];
    if (d->Temporary()) {
      delete d;
    } else {
      d->Close();
    }
  }
  if (is_default_) {
    DefaultSessionHandle().reset();
    CurrentSessionHandle() = nullptr;
  } else {
    own_handle_.reset();
    TVelSession* def = DefaultSession();
    // A named session hands current status back to the default session, or to none when that one
    // is inactive.
    CurrentSessionHandle() = def != nullptr ? def->Handle() : nullptr;
  }
  handle_ = nullptr;
}

TVelSessionManager* TVelSession::GetHandle() {
  if (handle_ == nullptr) SetActive(true);
  CurrentSessionHandle() = handle_;
  return handle_;
}

void TVelSession::SetSessionName(const std::string& value) {
  if (auto_session_name_ && !updating_auto_name_)
    throw VlmException(vlm_error::kAutoSessionNameSet, Name());
  CheckInactive();
  if (!value.empty()) {
    // Names are unique without case: "Main" while another session is named "MAIN" throws; an empty
    // name skips the check.
    TVelSession* other = Sessions().FindSession(value);
    if (other != nullptr && other != this)
      throw VlmException(vlm_error::kDuplicateSessionName, Name(), {value});
  }
  session_name_ = value;
}

void TVelSession::SetAutoSessionName(bool value) {
  if (value == auto_session_name_) return;
  if (value) {
    CheckInactive();
    // Auto naming needs the session to be the only one under its owner; the lowest free number is
    // taken under the session lock.
    CheckOwnerSessions(true);
    {
      std::lock_guard<std::recursive_mutex> lock(Sessions().SessionLock());
      auto_name_number_ = Sessions().TakeAutoNameNumber();
    }
    auto_session_name_ = true;
    UpdateAutoSessionName();
  } else {
    if (auto_name_number_ >= 0) {
      Sessions().ReleaseAutoNameNumber(auto_name_number_);
      auto_name_number_ = -1;
    }
    auto_session_name_ = false;
  }
}

void TVelSession::SetName(const std::string& name) {
  TComponent::SetName(name);
  if (auto_session_name_) UpdateAutoSessionName();
}

void TVelSession::UpdateAutoSessionName() {
  updating_auto_name_ = true;
  try {
    // With Name "Session1" and number 0 this gives "Session1_1". The flag is cleared on both paths
    // so that a failed update leaves outside callers still blocked.
    SetSessionName(Format("%s_%d", {Name(), auto_name_number_ + 1}));
  } catch (...) {
    updating_auto_name_ = false;
    throw;
  }
  updating_auto_name_ = false;
  if (Owner() == nullptr) return;
  // Every database among the owner's components is moved to the new name unless it already matches
  // without case.
  for (TComponent* c : Owner()->Components()) {
    if (auto* d = dynamic_cast<TVelDatabase*>(c)) {
      if (!SameText(d->SessionName(), session_name_)) d->SetSessionName(session_name_);
    }
  }
}

void TVelSession::CheckOwnerSessions(bool enabling) {
  if (Owner() == nullptr) return;
  for (TComponent* c : Owner()->Components()) {
    auto* other = dynamic_cast<TVelSession*>(c);
    if (other == nullptr || other == this) continue;
    if (enabling) throw VlmException(vlm_error::kAutoSessionNameWithSessions, Name());
    if (other->AutoSessionName())
      throw VlmException(vlm_error::kSessionWithAutoSessionName, Name(), {other->Name()});
  }
}

void TVelSession::Notification(TComponent* component, bool inserted) {
  TComponent::Notification(component, inserted);
  if (inserted && auto_session_name_) {
    if (auto* d = dynamic_cast<TVelDatabase*>(component)) d->SetSessionName(session_name_);
  }
}

TVelDatabase* TVelSession::FindDatabase(const std::string& database_name,
                                        const std::string& database_file_name, TComponent* owner) {
  // Names match without case; with an empty name the file name must match exactly, and a
  // non-temporary database with no name never matches.
  auto matches = [&](TVelDatabase* d) {
    if (!SameText(d->DatabaseName(), database_name)) return false;
    if (database_name.empty() && d->DatabaseFileName() != database_file_name) return false;
    if (!d->Temporary() && d->DatabaseName().empty()) return false;
    return true;
  };
  // The first pass prefers a database of the given owner whose handle is shared, before any match
  // in the session.
  if (owner != nullptr) {
    for (TVelDatabase* d : databases_) {
      if (d->Owner() == owner && d->HandleShared() && matches(d)) return d;
    }
  }
  for (TVelDatabase* d : databases_) {
    if (matches(d)) return d;
  }
  return nullptr;
}

TVelDatabaseManager* TVelSession::FindSharedHandle(const std::string& database_name) {
  for (TVelDatabase* d : databases_) {
    if (d->Handle() != nullptr && SameText(d->DatabaseName(), database_name) && d->HandleShared()) {
      return d->Handle();
    }
  }
  return nullptr;
}

TVelDatabase* TVelSession::OpenDatabase(const std::string& database_name,
                                        const std::string& database_file_name, TComponent* owner) {
  TVelSessionLock lock(this);
  TVelDatabase* d = FindDatabase(database_name, database_file_name, owner);
  // A temporary database made here is freed if it does not open; once open
  // it belongs to the session (closed and freed when no dataset uses it).
  std::unique_ptr<TVelDatabase> created;
  if (d == nullptr) {
    created = std::make_unique<TVelDatabase>(this);
    d = created.get();
    d->SetTemporary(true);
    d->SetSessionName(session_name_);
    d->SetDatabaseName(database_name);
    d->SetDatabaseFileName(database_file_name);
    d->SetKeepConnection(keep_connections_);
    if (SameText(database_name, "MEMORY")) d->SetInMemory(true);
  }
  // If Open throws, created still owns a database made here and frees it; after success, release
  // hands it to the session, and every call adds one reference.
  d->Open();
  created.release();
  d->AddRef();
  return d;
}

void TVelSession::CloseDatabase(TVelDatabase* database) {
  if (database == nullptr) return;
  TVelSessionLock lock(this);
  database->Release();
  // At zero references without KeepConnection, a named database is only closed, while a temporary
  // one is deleted unless it is already being destroyed or closed.
  if (database->RefCount() == 0 && !database->KeepConnection()) {
    if (!database->Temporary()) {
      database->Close();
    } else if (!database->Destroying() && !database->Closing()) {
      delete database;
    }
  }
}

void TVelSession::LockSession() {
  Sessions().SessionLock().lock();
  try {
    // Activates only on the outermost lock of an inactive session; if that throws, the lock just
    // taken is released before rethrowing.
    if (lock_depth_ == 0 && handle_ == nullptr) SetActive(true);
  } catch (...) {
    Sessions().SessionLock().unlock();
    throw;
  }
  ++lock_depth_;
  CurrentSessionHandle() = handle_;
}

void TVelSession::UnlockSession() {
  if (lock_depth_ > 0) --lock_depth_;
  Sessions().SessionLock().unlock();
}

void TVelSession::AddDatabase(TVelDatabase* database) {
  if (std::find(databases_.begin(), databases_.end(), database) == databases_.end()) {
    databases_.push_back(database);
    DBNotification(*database, 2);
  }
}

void TVelSession::RemoveDatabase(TVelDatabase* database) {
  auto it = std::find(databases_.begin(), databases_.end(), database);
  if (it == databases_.end()) return;
  databases_.erase(it);
  DBNotification(*database, 3);
}

void TVelSession::DBNotification(TVelDatabase& database, int event) {
  if (DatabaseEvent) DatabaseEvent(database, event);
}

}  // namespace vel
