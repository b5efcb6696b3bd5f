#pragma once

#include <string>

#include "engine/files/AbstractFile.h"

namespace vel {

class TDiskFile;

// Told before a disk file's bytes or length change (the rollback journal).
// A raise stops the change.
class TvlDiskWriteObserver {
 public:
  virtual ~TvlDiskWriteObserver() = default;
  virtual void BeforeWrite(TDiskFile& file, int64_t pos, int64_t count) = 0;
  virtual void BeforeResize(TDiskFile& file, int64_t new_size) = 0;
  // A write or resize did not happen whole.
  virtual void WriteFailed() = 0;
};

// A file of the operating system. Opening for writing takes an advisory
// lock (an open-file-description lock) that keeps every other writer out, in
// this process or another; an exclusive open keeps out every other opener.
// A file that cannot be opened for writing is opened read-only instead.
// A temporary file is removed from its directory as soon as it is open.
// Only regular files are opened; a file is never created or truncated
// through a symbolic link, nor truncated while it has other names.
class TDiskFile : public TAbstractFile {
 public:
  TDiskFile(TAbstractPlainFileSystem* owner, std::string file_name, std::string directory);
  ~TDiskFile() override;

  const std::string& FullPath() const { return full_path_; }
  bool IsOpen() const { return handle_ >= 0; }

  void SetExclusive(bool value) override;
  void SetReadOnly(bool value) override;
  void SetSize(int64_t new_size) override;
  int64_t GetSize() override;
  void Close() override;
  void Flush() override;
  void Open(bool create) override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t ReadAt(int64_t pos, void* buffer, int64_t count) override;
  int64_t WriteAt(int64_t pos, const void* buffer, int64_t count) override;

  int LastTransferError() const override { return transfer_errno_; }
  std::string DisplayName() const override { return full_path_; }

  // Sets the path the file is opened at (the store resolves names).
  void SetFullPath(std::string path) { full_path_ = std::move(path); }
  // Whether Open(false) falls back to read-only when the file cannot be
  // opened for writing (on by default; container parts turn it off).
  void SetReadOnlyFallback(bool value) { read_only_fallback_ = value; }
  // Creating fails when the file exists already (never opens another's file).
  void SetCreateNew(bool value) { create_new_ = value; }
  void SetWriteObserver(TvlDiskWriteObserver* observer) { observer_ = observer; }
  int Handle() const { return handle_; }

 private:
  bool TryOpen(bool create);
  // Raises the open failure with its cause (from last_errno_).
  [[noreturn]] void RaiseOpenError(const char* what) const;

  int handle_ = -1;
  TvlDiskWriteObserver* observer_ = nullptr;  // not owned
  int last_errno_ = 0;                        // why the last open failed
  int transfer_errno_ = 0;                    // why the last short read or write stopped
  bool read_only_fallback_ = true;
  bool create_new_ = false;
  int64_t position_ = 0;
  std::string directory_;
  std::string full_path_;
};

}  // namespace vel
