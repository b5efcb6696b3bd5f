#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/files/AbstractPlainFileSystem.h"
#include "engine/files/PFSManager.h"
#include "engine/files/TableFileProvider.h"

namespace vel {

class TVelDatabase;
class TVelDatabaseClient;
class TVelSessionManager;
class TVelDataManager;

// The one shared handle of a database location: every database (of any
// session) and every dataset that names the location uses it. It holds the
// location's store and is the table layer's way to its files. It lives as
// long as it has databases or datasets.
class TVelDatabaseManager : public TvlTableFileProvider {
 public:
  // Created by GetDatabaseManager, which adds it to the manager list that
  // owns it.
  explicit TVelDatabaseManager(TVelDatabase& database);
  ~TVelDatabaseManager() override;

  const std::vector<TVelDatabase*>& Databases() const { return databases_; }
  const std::vector<TVelDatabaseClient*>& DataSets() const { return datasets_; }
  bool ReadOnly() const { return read_only_; }
  bool InMemory() const { return in_memory_; }
  TDatabaseFileMode FileMode() const { return file_mode_; }
  TVelSessionManager* SessionHandle() const { return session_handle_; }
  bool SingleFile() const { return single_file_; }
  // The canonical container file name, directory, or "MEMORY".
  const std::string& Path() const { return path_; }
  uint8_t StoreMode() const { return store_mode_; }

  void ConnectDatabase(TVelDatabase* database);
  void DisconnectDatabase(TVelDatabase* database);
  void AddDataSet(TVelDatabaseClient* dataset);
  void RemoveDataSet(TVelDatabaseClient* dataset);
  // Destroys this manager when nothing uses it; true when it did.
  bool FreeIfUnused();
  // create_new: a file that exists (or appears meanwhile) is not replaced;
  // false then.
  bool CreateDatabase(bool create_new = false);
  TAbstractPlainFileSystem* GetStore(uint8_t store_mode);
  void OpenContainer();
  void ReleaseContainer();
  std::string GetPassword() const;
  bool Exists();
  void GetTableNames(std::vector<std::string>& list);
  // The password the container store was opened with matches.
  bool PasswordMatches(const std::string& password) const;
  bool ContainerEncrypted();

  // Table-file operations.
  std::string LocationPath() const override { return path_; }
  uint8_t LocationStoreMode() const override { return store_mode_; }
  void BeginUnit() override;
  void EndUnit(bool commit) override;

  // Every table open at this location writes what it holds, as one unit.
  void FlushTables();
  // Transactions over the location's files: everything any dataset changes
  // until Commit is one unit; RollBackTransaction puts the files back and
  // has every open table read them again. Raise for a read-only location, a
  // location without files (memory) and a transaction already active (or,
  // committing and rolling back, none).
  void StartTransaction();
  void CommitTransaction();
  void RollBackTransaction();
  bool InTransaction();
  // After a commit or rollback.
  void EndHeldTransaction();
  bool TransactionHeld() const override { return transaction_held_; }
  // A savepoint of the active transaction (one statement of it): every
  // table writes what it holds, then the store marks the savepoint. False
  // when none was marked (no transaction, one marked already, or a failed
  // write in the transaction). RollBackToSavepoint puts the files back as
  // they were at the mark and has every open table read them again; the
  // transaction goes on with what it did before. ReleaseSavepoint keeps the
  // changes in the transaction.
  bool MarkSavepoint();
  void ReleaseSavepoint();
  void RollBackToSavepoint();

 protected:
  TAbstractPlainFileSystem* StoreFor(uint8_t store_mode) override {
    return RequireStore(store_mode);
  }
  uint8_t EffectiveMode(uint8_t store_mode) const override { return ResolveMode(store_mode); }

 private:
  uint8_t ResolveMode(uint8_t store_mode) const;
  TAbstractPlainFileSystem* RequireStore(uint8_t store_mode);
  // The open data managers of this location's tables.
  std::vector<TVelDataManager*> OpenTables();
  TAbstractPlainFileSystem* TransactionStore(const char* operation);
  // Has every open table forget what it holds, runs restore on the files,
  // then has the tables read them again.
  template <typename TRestore>
  void RestoreTables(const char* operation, TRestore&& restore);

  std::vector<TVelDatabase*> databases_;
  std::vector<TVelDatabaseClient*> datasets_;
  bool read_only_ = false;
  bool in_memory_ = false;
  TDatabaseFileMode file_mode_ = TDatabaseFileMode::dfmNormal;
  TVelSessionManager* session_handle_ = nullptr;
  bool single_file_ = false;
  std::string path_;
  uint8_t store_mode_ = 1;
  bool container_open_ = false;
  std::string container_password_;
  // The store found last, while the registry's generation was the one kept:
  // statements ask for it several times each.
  TAbstractPlainFileSystem* found_store_ = nullptr;
  uint8_t found_mode_ = 0;
  uint64_t found_generation_ = 0;
  bool destroying_ = false;
  // Set while a transaction is active (read without the manager lock).
  std::atomic<bool> transaction_held_{false};
  int busy_ = 0;
};

// The manager of a database's location, created when none exists.
TVelDatabaseManager* GetDatabaseManager(TVelDatabase& database);

}  // namespace vel
