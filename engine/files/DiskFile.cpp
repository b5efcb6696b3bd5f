/*
 * Wraps a POSIX descriptor for one file at its directory plus its name. Opening checks that it is
 * a regular file, locks two bytes through vlSetByteLock to mark the writer and those sharing the
 * file, and may fall back to reading. Reads and writes use pread and pwrite with EINTR retries.
 * Before a write or a resize the observer is told, so it can keep the old contents, and a short or
 * failed change is reported through WriteFailed. The hook in DiskFaults can cut writes short or
 * refuse other changes.
 */
#include "engine/files/DiskFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "engine/files/ByteLocks.h"
#include "engine/files/DiskFaults.h"
#include "engine/files/FileSettings.h"
#include "engine/platform/Exception.h"

namespace vel {
namespace {

// Lock bytes far beyond any data: one taken for writing by the writer, one
// shared by every opener (taken for writing by an exclusive one).
constexpr off_t kWriterLockByte = kFirstLockByte;
constexpr off_t kShareLockByte = kWriterLockByte + 1;

bool LockByte(int fd, off_t offset, short type) { return vlSetByteLock(fd, offset, type); }

// errno is read first, because building the message can change it.
[[noreturn]] void RaiseErrno(const char* where) {
  const int error = errno;
  throw Exception(std::string(where) + " - " + std::strerror(error), CauseOfErrno(error));
}

}  // namespace

TDiskFile::TDiskFile(TAbstractPlainFileSystem* owner, std::string file_name, std::string directory)
    : TAbstractFile(owner, std::move(file_name)), directory_(std::move(directory)) {
  // No separator is added, so the directory is empty or ends with a slash.
  full_path_ = directory_ + FileName();
}

TDiskFile::~TDiskFile() {
  if (handle_ >= 0) ::close(handle_);
}

bool TDiskFile::TryOpen(bool create) {
  // O_NONBLOCK keeps a FIFO or device from blocking the open; anything but a
  // regular file is refused below. A file being created is never reached
  // through a symbolic link.
  int flags = O_CLOEXEC | O_NONBLOCK | (ReadOnly() ? O_RDONLY : O_RDWR) |
              (create ? O_CREAT | O_NOFOLLOW : 0) | (create && create_new_ ? O_EXCL : 0);
  int fd;
  do {
    fd = ::open(full_path_.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    last_errno_ = errno;
    return false;
  }
  // Closes the descriptor and sets both last_errno_ and errno, so the caller's error report shows
  // the cause.
  auto fail = [&](int error) {
    ::close(fd);
    last_errno_ = error;
    errno = error;
    return false;
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  // Truncating a file with other names would change it behind them.
  if (create && st.st_nlink > 1) return fail(EMLINK);
  const int status = ::fcntl(fd, F_GETFL);
  // Once the file is known to be regular, O_NONBLOCK is cleared so later reads and writes block as
  // usual.
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return fail(errno);
  bool locked = true;
  // A writable opener locks the writer byte for writing. The share byte is locked for writing only
  // by an opener that is exclusive and writable, and for reading otherwise. Any lock refused fails
  // with EBUSY.
  if (!ReadOnly()) locked = LockByte(fd, kWriterLockByte, F_WRLCK);
  if (locked) {
    locked = LockByte(fd, kShareLockByte, Exclusive() && !ReadOnly() ? F_WRLCK : F_RDLCK);
  }
  if (!locked) return fail(EBUSY);
  // Truncate only once the locks show that nobody else writes the file.
  if (create && !vlDiskChangeAllowed()) return fail(EIO);
  if (create && ::ftruncate(fd, 0) != 0) return fail(errno);
  // A temporary file is unlinked at once; the open descriptor keeps it usable until it is closed.
  if (Temporary()) ::unlink(full_path_.c_str());
  handle_ = fd;
  position_ = 0;
  last_errno_ = 0;
  return true;
}

void TDiskFile::RaiseOpenError(const char* what) const {
  const TFailureCause cause = CauseOfErrno(last_errno_);
  std::string reason;
  switch (last_errno_) {
    case EINVAL:
      reason = "not a regular file";
      break;
    case EMLINK:
      reason = "the file has other links";
      break;
    case ELOOP:
      reason = "a symbolic link is in the way";
      break;
    case EBUSY:
      reason = "in use by another process";
      break;
    default:
      reason = std::strerror(last_errno_);
      break;
  }
  // EINVAL, EMLINK and ELOOP are reported as fcIoError whatever CauseOfErrno would give.
  throw Exception(std::string(what) + " \"" + full_path_ + "\": " + reason,
                  last_errno_ == EINVAL || last_errno_ == EMLINK || last_errno_ == ELOOP
                      ? TFailureCause::fcIoError
                      : cause);
}

void TDiskFile::Open(bool create) {
  if (handle_ >= 0) Close();
  if (create) {
    if (!TryOpen(true)) RaiseOpenError("Cannot create file");
    return;
  }
  if (TryOpen(false)) return;
  // Only a file that exists but may not be written falls back to reading.
  const int first_error = last_errno_;
  // Falls back to reading only when enabled, not read-only already, and the error means the file
  // is locked or may not be written. If reading fails too, the flag and the first error are
  // restored.
  if (!ReadOnly() && read_only_fallback_ &&
      (first_error == EBUSY || first_error == EACCES || first_error == EPERM ||
       first_error == EROFS)) {
    TAbstractFile::SetReadOnly(true);
    if (TryOpen(false)) return;
    TAbstractFile::SetReadOnly(false);
    last_errno_ = first_error;
  }
  RaiseOpenError("Cannot open file");
}

void TDiskFile::Close() {
  if (handle_ < 0) return;
  // Flushed before close, so the data is synced when SyncOnFlush is set.
  Flush();
  ::close(handle_);
  handle_ = -1;
}

void TDiskFile::Flush() {
  if (handle_ >= 0 && FileSettings().SyncOnFlush && !ReadOnly()) ::fdatasync(handle_);
}

void TDiskFile::SetExclusive(bool value) {
  if (value == Exclusive()) return;
  TAbstractFile::SetExclusive(value);
  // An open file is reopened, so its locks follow the new mode.
  if (handle_ >= 0) Reopen();
}

void TDiskFile::SetReadOnly(bool value) {
  if (value == ReadOnly()) return;
  TAbstractFile::SetReadOnly(value);
  if (handle_ >= 0) Reopen();
}

void TDiskFile::SetSize(int64_t new_size) {
  // The position moves to the new size first; the observer is told before the cut, so it can keep
  // the blocks cut off.
  Seek(new_size, kSeekBeginning);
  if (handle_ >= 0 && observer_ && !ReadOnly()) observer_->BeforeResize(*this, new_size);
  if (handle_ < 0 || !vlDiskChangeAllowed() || ::ftruncate(handle_, new_size) != 0) {
    if (observer_) observer_->WriteFailed();
    RaiseErrno("TDiskFile.SetSize");
  }
}

int64_t TDiskFile::GetSize() {
  struct stat st;
  // A closed file, or one fstat cannot read, reports size 0.
  if (handle_ < 0 || ::fstat(handle_, &st) != 0) return 0;
  return st.st_size;
}

int64_t TDiskFile::Seek(int64_t offset, int origin) {
  int64_t base = origin == kSeekCurrent ? position_ : (origin == kSeekEnd ? GetSize() : 0);
  int64_t pos = base + offset;
  // A target before the start leaves the position unchanged.
  if (pos >= 0) position_ = pos;
  return position_;
}

int64_t TDiskFile::ReadAt(int64_t pos, void* buffer, int64_t count) {
  if (handle_ < 0 || pos < 0 || count <= 0) return 0;
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  transfer_errno_ = 0;
  while (done < count) {
    ssize_t n = ::pread(handle_, p + done, static_cast<size_t>(count - done), pos + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) transfer_errno_ = errno;
    // A short count means end of file or an error; transfer_errno_ is set only on an error.
    if (n <= 0) break;
    done += n;
  }
  position_ = pos + done;
  return done;
}

int64_t TDiskFile::WriteAt(int64_t pos, const void* buffer, int64_t count) {
  if (handle_ < 0 || pos < 0 || count < 0) return 0;
  position_ = pos;
  if (count == 0) {
    // A zero-length write sets the end of the file here.
    if (ReadOnly()) return 0;
    // A failed cut is reported to the observer but not to the caller, who gets 0 either way.
    if (observer_) observer_->BeforeResize(*this, pos);
    if (!vlDiskChangeAllowed() || ::ftruncate(handle_, pos) != 0) {
      if (observer_) observer_->WriteFailed();
    }
    return 0;
  }
  if (ReadOnly()) return 0;
  if (observer_) observer_->BeforeWrite(*this, pos, count);
  const auto* p = static_cast<const uint8_t*>(buffer);
  // The hook can cut the write short: allowed 100 of 4096 bytes, 100 are written and WriteFailed
  // is reported.
  const int64_t allowed = vlDiskWriteAllowance(pos, count);
  int64_t done = 0;
  transfer_errno_ = 0;
  while (done < allowed) {
    ssize_t n = ::pwrite(handle_, p + done, static_cast<size_t>(allowed - done), pos + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) transfer_errno_ = errno;
    // A write of zero bytes is taken as a full disk.
    if (n == 0) transfer_errno_ = ENOSPC;
    if (n <= 0) break;
    done += n;
  }
  position_ = pos + done;
  if (done < count && observer_) observer_->WriteFailed();
  return done;
}

int64_t TDiskFile::Read(void* buffer, int64_t count) { return ReadAt(position_, buffer, count); }

int64_t TDiskFile::Write(const void* buffer, int64_t count) {
  return WriteAt(position_, buffer, count);
}

}  // namespace vel
