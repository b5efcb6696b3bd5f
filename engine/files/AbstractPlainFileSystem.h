#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/AbstractFile.h"

namespace vel {

// Store modes.
inline constexpr uint8_t kStoreDisk = 1;
inline constexpr uint8_t kStoreContainer = 2;
inline constexpr uint8_t kStoreMemory = 3;
inline constexpr uint8_t kStoreTemporary = 4;

// A plain file system (store): the place a table's virtual files live in.
// It owns its open files; destroying it destroys them. Used by one thread at
// a time (the layers above serialise).
class TAbstractPlainFileSystem {
 public:
  TAbstractPlainFileSystem(std::string name, uint8_t store_mode);
  virtual ~TAbstractPlainFileSystem();
  TAbstractPlainFileSystem(const TAbstractPlainFileSystem&) = delete;
  TAbstractPlainFileSystem& operator=(const TAbstractPlainFileSystem&) = delete;

  const std::string& Name() const { return name_; }
  uint8_t StoreMode() const { return store_mode_; }

  // The returned file belongs to the store.
  virtual TAbstractFile* OpenFile(const std::string& name, bool create, bool read_only,
                                  bool exclusive) = 0;
  virtual void CloseFile(TAbstractFile* file) = 0;
  virtual bool DeleteFile(const std::string& name) = 0;
  virtual bool RenameFile(const std::string& old_name, const std::string& new_name) = 0;
  virtual bool FileExists(const std::string& name) = 0;
  virtual void GetFileNames(const std::string& extension, std::vector<std::string>& list) = 0;

  // Units of work: what is written between the outermost BeginUnit and
  // EndUnit(true) reaches the store's files all or nothing. EndUnit(false)
  // ends a unit without committing (a failed one, or a part of a larger
  // change); what it wrote is committed by the next unit that commits, or
  // rolled back by recovery. A transaction holds every commit back until
  // CommitTransaction; RollBackTransaction restores the files to the state
  // the transaction started from. Stores without a journal do nothing.
  virtual void BeginUnit() {}
  virtual void EndUnit(bool /*commit*/) {}
  virtual void StartTransaction() {}
  virtual void CommitTransaction() {}
  virtual void RollBackTransaction() {}
  virtual bool InTransaction() const { return false; }
  // A savepoint inside a transaction (one statement of it): what is changed
  // after MarkSavepoint is undone by RollBackToSavepoint, which leaves the
  // transaction open with what it did before, or kept by ReleaseSavepoint.
  // MarkSavepoint is false when nothing was marked (no transaction, a
  // failed write in it, a savepoint marked already, no journal). The files
  // are closed before a rollback to a savepoint.
  virtual bool MarkSavepoint() { return false; }
  virtual void ReleaseSavepoint() {}
  virtual void RollBackToSavepoint() {}

  // The open file of that name, compared without case; null when none.
  TAbstractFile* FindOpenFile(const std::string& name) const;
  size_t OpenFileCount() const { return files_.size(); }
  const std::vector<std::unique_ptr<TAbstractFile>>& OpenFiles() const { return files_; }

 protected:
  TAbstractFile* AddFile(std::unique_ptr<TAbstractFile> file);
  // Removes the file from the list and destroys it (closing it).
  void DestroyFile(TAbstractFile* file);

 private:
  std::vector<std::unique_ptr<TAbstractFile>> files_;
  std::string name_;
  uint8_t store_mode_;
};

// ASCII lower-casing for file-name comparisons.
std::string LowerFileName(const std::string& name);

// Opens name in the memory store as a fresh copy of the same file in own
// (the first use of a stored table in memory). Nothing is left in memory
// when the copy fails.
TAbstractFile* OpenMemoryCopy(TAbstractPlainFileSystem& memory, TAbstractPlainFileSystem& own,
                              const std::string& name, bool read_only, bool exclusive);

}  // namespace vel
