#pragma once

#include <string>

#include "engine/files/DiskPlainFileSystem.h"

namespace vel {

// A directory of self-deleting work files (store mode 4). Files stay open
// until deleted or until the store is destroyed; opening an open name again
// reuses it.
class TTemporaryPlainFileSystem : public TDiskPlainFileSystem {
 public:
  explicit TTemporaryPlainFileSystem(std::string name);

  TAbstractFile* OpenFile(const std::string& name, bool create, bool read_only,
                          bool exclusive) override;
  void CloseFile(TAbstractFile* file) override;
  bool DeleteFile(const std::string& name) override;
  // The open file is destroyed (which deletes it); renaming an open work file
  // therefore reports false.
  bool RenameFile(const std::string& old_name, const std::string& new_name) override;
  bool FileExists(const std::string& name) override;
};

}  // namespace vel
