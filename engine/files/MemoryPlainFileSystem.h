#pragma once

#include <string>
#include <vector>

#include "engine/files/AbstractPlainFileSystem.h"

namespace vel {

// Files held in memory (store mode 3); nothing touches the disk. A file and
// its content live until deleted or until the store is destroyed. Names
// compare without case.
class TMemoryPlainFileSystem : public TAbstractPlainFileSystem {
 public:
  explicit TMemoryPlainFileSystem(std::string name);

  // Without create, a name that does not exist raises the memory file's
  // "cannot be open" message.
  TAbstractFile* OpenFile(const std::string& name, bool create, bool read_only,
                          bool exclusive) override;
  void CloseFile(TAbstractFile* file) override;
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& old_name, const std::string& new_name) override;
  bool FileExists(const std::string& name) override;
  // Names with the extension kept.
  void GetFileNames(const std::string& extension, std::vector<std::string>& list) override;
};

}  // namespace vel
