/*
 * Wraps one logical file of a container as a TAbstractFile, holding an integer handle from the
 * container. Size, read, seek, write and flush calls are forwarded to the container through that
 * handle. A handle of -1 means closed: reads, seeks and sizes then give 0 and writes do nothing.
 * Changing the read-only or exclusive flag on an open file reopens it, so the container sees the
 * new mode.
 */
#include "engine/files/VSFSFile.h"

#include "engine/files/VSingleFileSystem.h"
#include "engine/platform/Exception.h"

namespace vel {

TVSFSFile::TVSFSFile(TAbstractPlainFileSystem* owner, std::string file_name,
                     TVSingleFileSystem* container)
    : TAbstractFile(owner, std::move(file_name)), container_(container) {}

TVSFSFile::~TVSFSFile() {
  // Failures from the flush and close are swallowed in the destructor.
  try {
    Close();
  } catch (const std::exception&) {
  }
}

bool TVSFSFile::TryOpen(bool create) {
  using TPages = TPageFileManager;
  // Creation uses the create mode alone; otherwise the access and sharing bits come from the
  // file's flags.
  uint16_t mode =
      create ? TPages::kModeCreate
             : static_cast<uint16_t>(
                   (ReadOnly() ? TPages::kModeRead : TPages::kModeReadWrite) |
                   (Exclusive() ? TPages::kModeShareExclusive : TPages::kModeShareDenyNone));
  // A read-write open of a read-only container fails at once, without asking the container, so
  // Open can retry read-only.
  if (!create && !ReadOnly() && container_->ReadOnly()) return false;
  int32_t h = container_->FileOpen(FileName(), mode, "");
  if (h < 0) return false;
  handle_ = h;
  return true;
}

void TVSFSFile::Open(bool create) {
  // A handle that is already open is closed first, so the new open does not lose it.
  if (handle_ >= 0) Close();
  if (create) {
    if (!TryOpen(true)) throw Exception("Cannot create file \"" + FileName() + "\"");
    return;
  }
  if (TryOpen(false)) return;
  // A writable open that failed is retried read-only; if that also fails, the flag is restored
  // before raising.
  if (!ReadOnly()) {
    // The base setter is used so that this class's SetReadOnly does not trigger a reopen.
    TAbstractFile::SetReadOnly(true);
    if (TryOpen(false)) return;
    TAbstractFile::SetReadOnly(false);
  }
  throw Exception("Cannot open file \"" + FileName() + "\"");
}

void TVSFSFile::Close() {
  if (handle_ < 0) return;
  // Pending data is flushed before the handle is given back.
  Flush();
  container_->FileClose(handle_);
  handle_ = -1;
}

void TVSFSFile::Flush() {
  if (handle_ >= 0) container_->FileFlush(handle_);
}

void TVSFSFile::SetExclusive(bool value) {
  if (value == Exclusive()) return;
  TAbstractFile::SetExclusive(value);
  if (handle_ >= 0) Reopen();
}

void TVSFSFile::SetReadOnly(bool value) {
  if (value == ReadOnly()) return;
  TAbstractFile::SetReadOnly(value);
  if (handle_ >= 0) Reopen();
}

void TVSFSFile::SetSize(int64_t new_size) {
  // A closed file, a read-only file or a container failure raises with the container's last error
  // code.
  if (handle_ < 0 || ReadOnly() || container_->FileSetSize(handle_, new_size) < 0) {
    throw Exception("TVSFSFile.SetSize - the size of \"" + FileName() + "\" cannot be set, code " +
                    std::to_string(container_->LastError()));
  }
}

int64_t TVSFSFile::GetSize() { return handle_ < 0 ? 0 : container_->FileGetSize(handle_); }

int64_t TVSFSFile::Read(void* buffer, int64_t count) {
  return handle_ < 0 ? 0 : container_->FileRead(handle_, buffer, count);
}

int64_t TVSFSFile::Seek(int64_t offset, int origin) {
  // The container takes origin before offset.
  return handle_ < 0 ? 0 : container_->FileSeek(handle_, origin, offset);
}

int64_t TVSFSFile::Write(const void* buffer, int64_t count) {
  if (handle_ < 0 || ReadOnly()) return 0;
  return container_->FileWrite(handle_, buffer, count);
}

}  // namespace vel
