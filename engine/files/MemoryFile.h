#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/AbstractFile.h"

namespace vel {

// A file held in memory. It can only be created, never opened: its content
// lives as long as the object (the memory store keeps it until deleted).
// ReadOnly is only recorded: the table layer decides what it writes.
class TMemoryFile : public TAbstractFile {
 public:
  using TAbstractFile::TAbstractFile;

  bool IsOpen() const { return stream_ != nullptr; }

  void SetSize(int64_t new_size) override;
  int64_t GetSize() override;
  void Close() override;
  void Flush() override {}
  // Raises "TMemoryFile.Open - File cannot be open, only creation is
  // available." without create.
  void Open(bool create) override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Write(const void* buffer, int64_t count) override;

 private:
  void EnsureOpen() const;

  std::unique_ptr<std::vector<uint8_t>> stream_;
  int64_t position_ = 0;
};

}  // namespace vel
