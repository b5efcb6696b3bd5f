#pragma once

#include <cstdint>
#include <string>

namespace vel {

class TAbstractPlainFileSystem;

// Seek origins.
inline constexpr int kSeekBeginning = 0;
inline constexpr int kSeekCurrent = 1;
inline constexpr int kSeekEnd = 2;

// A virtual file reached through a store. Positions, sizes and counts are
// 64-bit. A file is used by one thread at a time; its store owns it.
class TAbstractFile {
 public:
  TAbstractFile(TAbstractPlainFileSystem* owner, std::string file_name);
  virtual ~TAbstractFile() = default;
  TAbstractFile(const TAbstractFile&) = delete;
  TAbstractFile& operator=(const TAbstractFile&) = delete;

  const std::string& FileName() const { return file_name_; }
  void SetFileName(std::string name) { file_name_ = std::move(name); }
  TAbstractPlainFileSystem* Owner() const { return owner_; }  // not owned

  bool Exclusive() const { return exclusive_; }
  virtual void SetExclusive(bool value) { exclusive_ = value; }
  bool ReadOnly() const { return read_only_; }
  virtual void SetReadOnly(bool value) { read_only_ = value; }
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool value) { temporary_ = value; }

  void SetPosition(int64_t pos) { Seek(pos, kSeekBeginning); }
  int64_t GetPosition() { return Seek(0, kSeekCurrent); }
  virtual void SetSize(int64_t new_size) = 0;
  // The base form seeks to the end and back.
  virtual int64_t GetSize();

  virtual void Close() = 0;
  virtual void Flush() = 0;
  // Raises "Cannot create file ..." / "Cannot open file ..." (disk files) or
  // the memory file's message on failure.
  virtual void Open(bool create) = 0;
  // Return the bytes transferred; fewer than asked at the end of the file or
  // when the file cannot be written.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, int origin) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;

  // Positioned forms; the file position ends after the transferred bytes.
  virtual int64_t ReadAt(int64_t pos, void* buffer, int64_t count);
  virtual int64_t WriteAt(int64_t pos, const void* buffer, int64_t count);

  // All-or-error forms: "TAbstractFile.ReadBuffer - Stream read error",
  // "TAbstractFile.WriteBuffer - Stream write error".
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  void ReadBufferAt(int64_t pos, void* buffer, int64_t count);
  void WriteBufferAt(int64_t pos, const void* buffer, int64_t count);

  // Copies count bytes from the source's position (count 0: the whole source
  // from its beginning) in pieces of at most 61440 bytes; returns count.
  int64_t CopyFrom(TAbstractFile& source, int64_t count);
  // Close and open again at the same position.
  void Reopen();

  // The operating system's error number of the last transfer that moved
  // fewer bytes than asked (0 when there was none or it was not an error),
  // and a name for messages.
  virtual int LastTransferError() const { return 0; }
  virtual std::string DisplayName() const { return file_name_; }

 private:
  [[noreturn]] void RaiseTransferError(bool writing) const;

  TAbstractPlainFileSystem* owner_;  // not owned
  std::string file_name_;
  bool exclusive_ = false;
  bool read_only_ = false;
  bool temporary_ = false;
};

}  // namespace vel
