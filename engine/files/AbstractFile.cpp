/*
 * Builds the generic file operations on the primitive Read, Write, Seek and position calls.
 * Positioned transfers set the position first. The Buffer variants demand the full count and turn
 * a short transfer into an exception carrying a cause. Copying and reopening work through the same
 * calls.
 */
#include "engine/files/AbstractFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/platform/Exception.h"

namespace vel {

TAbstractFile::TAbstractFile(TAbstractPlainFileSystem* owner, std::string file_name)
    : owner_(owner), file_name_(std::move(file_name)) {}

int64_t TAbstractFile::GetSize() {
  // Seeking to the end yields the size, and the old position is then restored.
  int64_t pos = GetPosition();
  int64_t size = Seek(0, kSeekEnd);
  Seek(pos, kSeekBeginning);
  return size;
}

int64_t TAbstractFile::ReadAt(int64_t pos, void* buffer, int64_t count) {
  SetPosition(pos);
  return Read(buffer, count);
}

int64_t TAbstractFile::WriteAt(int64_t pos, const void* buffer, int64_t count) {
  SetPosition(pos);
  return Write(buffer, count);
}

void TAbstractFile::RaiseTransferError(bool writing) const {
  std::string message = writing ? "TAbstractFile.WriteBuffer - Stream write error"
                                : "TAbstractFile.ReadBuffer - Stream read error";
  // A nonzero error number decides the cause. Without one, a short write to a read-only file gets
  // fcReadOnly and a short read gets fcDamaged; any other short write stays fcIoError.
  const int error = LastTransferError();
  TFailureCause cause = TFailureCause::fcIoError;
  if (error != 0) {
    cause = CauseOfErrno(error);
    if (cause == TFailureCause::fcDiskFull) {
      message += ": disk full while writing \"" + DisplayName() + "\"";
    } else {
      message += std::string(": ") + std::strerror(error) + " (\"" + DisplayName() + "\")";
    }
  } else if (writing && ReadOnly()) {
    cause = TFailureCause::fcReadOnly;
    message += ": \"" + DisplayName() + "\" is open read-only";
  } else if (!writing) {
    // A short read of stored data: the file is shorter than its headers say.
    cause = TFailureCause::fcDamaged;
    message += ": \"" + DisplayName() + "\" ends early";
  }
  throw Exception(message, cause);
}

void TAbstractFile::ReadBuffer(void* buffer, int64_t count) {
  // A count of zero or less transfers nothing and never raises.
  if (count > 0 && Read(buffer, count) != count) RaiseTransferError(false);
}

void TAbstractFile::WriteBuffer(const void* buffer, int64_t count) {
  if (count > 0 && Write(buffer, count) != count) RaiseTransferError(true);
}

void TAbstractFile::ReadBufferAt(int64_t pos, void* buffer, int64_t count) {
  if (count > 0 && ReadAt(pos, buffer, count) != count) RaiseTransferError(false);
}

void TAbstractFile::WriteBufferAt(int64_t pos, const void* buffer, int64_t count) {
  if (count > 0 && WriteAt(pos, buffer, count) != count) RaiseTransferError(true);
}

int64_t TAbstractFile::CopyFrom(TAbstractFile& source, int64_t count) {
  // A count of 0 copies the whole source from its start. Any other count copies from the source's
  // current position.
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  constexpr int64_t kMaxBuffer = 61440;
  // Chunks are at most 61440 bytes: a 100000-byte copy moves 61440 bytes and then 38560.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(count, kMaxBuffer)));
  for (int64_t left = count; left > 0;) {
    int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buffer.size()));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return count;
}

void TAbstractFile::Reopen() {
  // The position is saved before closing and set again after reopening.
  int64_t pos = GetPosition();
  Close();
  Open(false);
  SetPosition(pos);
}

}  // namespace vel
