/*
 * Gathers output in a string and writes it with raw write calls once 64 KiB builds up, on Flush
 * and on Finish. Drain first flushes stdio so earlier printf output comes before the buffer, then
 * loops over partial writes. Finish syncs and closes, and WriteFailed turns any error into a
 * Failure. It is meant to be called once, after the last Write.
 */
#include "tools/veltool/Output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/veltool/Messages.h"

namespace veltool {

namespace {

[[noreturn]] void WriteFailed(const std::string& name, int err) {
  // A quota or file-size limit is reported as a full disk as well.
  if (err == ENOSPC || err == EDQUOT || err == EFBIG) {
    throw Failure{"disk full while writing " + name};
  }
  throw Failure{"cannot write " + name + ": " + std::strerror(err)};
}

}  // namespace

Output::~Output() {
  if (fd_ != STDOUT_FILENO && fd_ >= 0) ::close(fd_);
}

void Output::Write(std::string_view data) {
  buffer_.append(data);
  // Below 65536 bytes, data only gathers in the buffer.
  if (buffer_.size() >= (1u << 16)) Drain();
}

void Output::Drain() {
  std::fflush(stdout);  // anything printed before goes first
  size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      WriteFailed(name_, errno);
    }
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
}

void Output::Finish() {
  Drain();
  if (fd_ != STDOUT_FILENO) {
    const int fd = fd_;
    // Cleared before the checks so the destructor does not close the descriptor again when a
    // Failure is thrown.
    fd_ = -1;
    // EINVAL and EROFS mean the descriptor, for example a pipe or terminal, cannot be synced; they
    // do not mean data was lost.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
      const int err = errno;
      ::close(fd);
      WriteFailed(name_, err);
    }
    if (::close(fd) != 0 && errno != EINTR) WriteFailed(name_, errno);
    return;
  }
  // A file system may report a failed write only at the close; descriptor 1
  // stays taken (by /dev/null) afterwards.
  const int copy = ::dup(STDOUT_FILENO);
  if (copy >= 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::close(null);
    }
    if (::fsync(copy) != 0 && errno != EINVAL && errno != EROFS && errno != EBADF) {
      const int err = errno;
      ::close(copy);
      WriteFailed(name_, err);
    }
    if (::close(copy) != 0 && errno != EINTR) WriteFailed(name_, errno);
  }
}

}  // namespace veltool
