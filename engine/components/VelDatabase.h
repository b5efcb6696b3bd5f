#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/files/PFSManager.h"
#include "engine/platform/Component.h"

namespace vel {

class TVelSession;
class TVelDatabaseManager;
class TVelDatabaseClient;

// One database location as a component: a container file
// (DatabaseFileName), a directory (a DatabaseName containing "/") or the
// in-memory location ("MEMORY").
class TVelDatabase : public TComponent {
 public:
  explicit TVelDatabase(TComponent* owner = nullptr);
  ~TVelDatabase() override;

  bool Connected() const { return handle_ != nullptr; }
  void SetConnected(bool value);
  TDatabaseFileMode DatabaseFileMode() const { return file_mode_; }
  void SetDatabaseFileMode(TDatabaseFileMode mode) { file_mode_ = mode; }
  const std::string& DatabaseFileName() const { return database_file_name_; }
  void SetDatabaseFileName(const std::string& value);
  const std::string& DatabaseName() const { return database_name_; }
  void SetDatabaseName(const std::string& value);
  bool Encrypted();
  bool InMemory() const { return in_memory_; }
  void SetInMemory(bool value);
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& value) { password_ = value; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value) { read_only_ = value; }
  bool HandleShared() const { return handle_shared_; }
  void SetHandleShared(bool value) { handle_shared_ = value; }
  bool KeepConnection() const { return keep_connection_; }
  void SetKeepConnection(bool value);
  const std::string& SessionName() const { return session_name_; }
  void SetSessionName(const std::string& value);

  bool Temporary() const { return temporary_; }
  // Close is running (its datasets are being closed).
  bool Closing() const { return closing_; }
  void SetTemporary(bool value) { temporary_ = value; }
  int32_t RefCount() const { return ref_count_; }
  void AddRef() { ++ref_count_; }
  void Release() {
    if (ref_count_ > 0) --ref_count_;
  }
  TVelDatabaseManager* Handle() const { return handle_; }
  bool HandleBorrowed() const { return handle_borrowed_; }
  TVelSession* Session() const { return session_; }
  const std::string& Directory() const { return directory_; }
  const std::vector<TVelDatabaseClient*>& DataSets() const { return datasets_; }
  void AddDataSet(TVelDatabaseClient* dataset);
  void RemoveDataSet(TVelDatabaseClient* dataset);

  void Open();
  void Close();
  void CreateDatabase();
  void CreateDatabase(const std::string& file_name);
  void CloseDataSets();
  void GetTableNames(std::vector<std::string>& list);
  // Every table open in this database writes what it holds; one unit.
  void FlushBuffers();
  // A transaction: every change made through any dataset of the database's
  // location until Commit is one all-or-nothing unit; Rollback restores the
  // files and the datasets' view of them.
  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction();
  bool Exists();
  static bool DatabaseFileValid(const std::string& path);
  void AttachHandle(TVelDatabaseManager* manager);

  std::function<void(TComponent&, double percent, int process, bool& cancel)> OnProgress;

  // For sessions: the session is going (or deactivating) without this one.
  void SessionGone();

 protected:
  void Notification(TComponent* component, bool inserted) override;

 private:
  void AttachSession(bool required);
  void ValidateName(const std::string& name);
  void CheckInactive();
  void SetDirectory(const std::string& value);
  void Connect();
  void Disconnect();

  TDatabaseFileMode file_mode_ = TDatabaseFileMode::dfmNormal;
  std::string database_file_name_;
  std::string database_name_;
  bool in_memory_ = false;
  std::string password_;
  bool read_only_ = false;
  bool handle_shared_ = false;
  bool keep_connection_ = true;
  std::string session_name_;
  bool temporary_ = false;
  bool handle_borrowed_ = false;
  bool closing_ = false;
  int32_t ref_count_ = 0;
  TVelDatabaseManager* handle_ = nullptr;
  TVelSession* session_ = nullptr;
  std::string directory_;
  std::vector<TVelDatabaseClient*> datasets_;
};

}  // namespace vel
