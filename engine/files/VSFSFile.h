#pragma once

#include <string>

#include "engine/files/AbstractFile.h"

namespace vel {

class TVSingleFileSystem;

// A logical file of a container, reached through the container's handles.
class TVSFSFile : public TAbstractFile {
 public:
  TVSFSFile(TAbstractPlainFileSystem* owner, std::string file_name, TVSingleFileSystem* container);
  ~TVSFSFile() override;

  bool IsOpen() const { return handle_ >= 0; }

  void SetExclusive(bool value) override;
  void SetReadOnly(bool value) override;
  void SetSize(int64_t new_size) override;
  int64_t GetSize() override;
  void Close() override;
  void Flush() override;
  // Raises "Cannot create file ..." / "Cannot open file ..."; a file that
  // cannot be opened for writing is opened read-only.
  void Open(bool create) override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Write(const void* buffer, int64_t count) override;

 private:
  bool TryOpen(bool create);

  TVSingleFileSystem* container_;  // not owned
  int32_t handle_ = -1;
};

}  // namespace vel
