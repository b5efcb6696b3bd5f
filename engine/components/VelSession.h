#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/Component.h"

namespace vel {

class TVelDatabase;
class TVelSessionManager;

// A named context of engine work. The first session created is the default
// one ("Default"); datasets and databases that name no session use it.
class TVelSession : public TComponent {
 public:
  explicit TVelSession(TComponent* owner = nullptr);
  ~TVelSession() override;

  bool Active() const { return handle_ != nullptr; }
  void SetActive(bool value);
  bool AutoSessionName() const { return auto_session_name_; }
  void SetAutoSessionName(bool value);
  bool KeepConnections() const { return keep_connections_; }
  void SetKeepConnections(bool value) { keep_connections_ = value; }
  const std::string& SessionName() const { return session_name_; }
  void SetSessionName(const std::string& value);
  bool IsDefault() const { return is_default_; }
  void SetName(const std::string& name) override;

  std::function<void(TVelSession&, bool& continue_)> OnPassword;
  std::function<void(TVelSession&)> OnStartup;
  // Told 0 after a database opened, 1 before one closes, 2 after one was
  // attached, 3 after one was detached.
  std::function<void(TVelDatabase&, int)> DatabaseEvent;

  TVelSessionManager* Handle() const { return handle_; }
  // The handle, making this session current (activating it when needed).
  TVelSessionManager* GetHandle();
  const std::vector<TVelDatabase*>& Databases() const { return databases_; }

  TVelDatabase* OpenDatabase(const std::string& database_name,
                             const std::string& database_file_name, TComponent* owner);
  void CloseDatabase(TVelDatabase* database);
  TVelDatabase* FindDatabase(const std::string& database_name,
                             const std::string& database_file_name, TComponent* owner = nullptr);
  class TVelDatabaseManager* FindSharedHandle(const std::string& database_name);

  // Re-entrant: only the outermost unlock releases the engine lock.
  void LockSession();
  void UnlockSession();
  int32_t LockDepth() const { return lock_depth_; }

  // For databases.
  void AddDatabase(TVelDatabase* database);
  void RemoveDatabase(TVelDatabase* database);
  void DBNotification(TVelDatabase& database, int event);

 protected:
  void Notification(TComponent* component, bool inserted) override;

 private:
  void StartSession(bool value);
  void UpdateAutoSessionName();
  void CheckOwnerSessions(bool enabling);
  void CheckInactive();

  bool auto_session_name_ = false;
  bool keep_connections_ = true;
  std::string session_name_;
  bool is_default_ = false;
  bool updating_auto_name_ = false;
  int32_t auto_name_number_ = -1;
  int32_t lock_depth_ = 0;
  TVelSessionManager* handle_ = nullptr;            // not owned: own_handle_ or the default one
  std::unique_ptr<TVelSessionManager> own_handle_;  // a named session's own handle
  std::vector<TVelDatabase*> databases_;
};

// RAII bracket of LockSession / UnlockSession.
class TVelSessionLock {
 public:
  explicit TVelSessionLock(TVelSession* session) : session_(session) {
    if (session_) session_->LockSession();
  }
  ~TVelSessionLock() {
    if (session_) session_->UnlockSession();
  }
  TVelSessionLock(const TVelSessionLock&) = delete;
  TVelSessionLock& operator=(const TVelSessionLock&) = delete;

 private:
  TVelSession* session_;
};

}  // namespace vel
