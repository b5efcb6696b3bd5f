#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/files/AbstractPlainFileSystem.h"
#include "engine/files/PFSManager.h"
#include "engine/files/VSingleFileSystem.h"

namespace vel {

// A container file as a store (store mode 2).
class TVSFSPlainFileSystem : public TAbstractPlainFileSystem {
 public:
  // create_new: creating fails when the file exists (it is never replaced).
  TVSFSPlainFileSystem(const std::string& file_name, bool create, bool in_memory, bool read_only,
                       TDatabaseFileMode file_mode, const std::string& password,
                       bool create_new = false);
  ~TVSFSPlainFileSystem() override;

  bool ReadOnly() const { return read_only_; }
  bool InMemory() const { return in_memory_; }
  TVSingleFileSystem& Container() { return *container_; }

  // Raises "TVSFSPlainFileSystem.OpenFile - File "<name>" is already open."
  TAbstractFile* OpenFile(const std::string& name, bool create, bool read_only,
                          bool exclusive) override;
  void CloseFile(TAbstractFile* file) override;
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& old_name, const std::string& new_name) override;
  bool FileExists(const std::string& name) override;
  // Names without the extension, each once.
  void GetFileNames(const std::string& extension, std::vector<std::string>& list) override;

  void BeginUnit() override;
  void EndUnit(bool commit) override;
  void StartTransaction() override;
  void CommitTransaction() override;
  void RollBackTransaction() override;
  bool InTransaction() const override;
  bool MarkSavepoint() override;
  void ReleaseSavepoint() override;
  void RollBackToSavepoint() override;

  // Page size and pages per extent of a new container.
  static void Geometry(TDatabaseFileMode mode, int32_t& page_size, int32_t& extent_pages);

 private:
  bool read_only_;
  bool in_memory_;
  std::unique_ptr<TVSingleFileSystem> container_;
};

}  // namespace vel
