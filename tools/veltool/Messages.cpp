/*
 * Turns failures into one-line messages and checks paths and descriptors before the engine opens
 * anything. Explain maps an engine exception's failure cause to a fixed phrase around `what`, and
 * otherwise falls back to the exception text with an optional context prefix. RequireReadable and
 * RequireWritable stat and probe a path, throwing Failure. OpenStandardDescriptors puts /dev/null
 * on closed descriptors 0-2.
 */
#include "tools/veltool/Messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/platform/Exception.h"

namespace veltool {

std::string Explain(const std::exception& e, const std::string& what, const std::string& context) {
  // Only a vel::Exception carries a cause; any other exception goes to the fallback text at the
  // end.
  const auto* engine = dynamic_cast<const vel::Exception*>(&e);
  const vel::TFailureCause cause =
      engine != nullptr ? engine->Cause() : vel::TFailureCause::fcUnspecified;
  switch (cause) {
    case vel::TFailureCause::fcNotFound:
      return "not found: " + what;
    case vel::TFailureCause::fcPermissionDenied:
      return "permission denied: " + what;
    case vel::TFailureCause::fcDiskFull:
      return "disk full while writing " + what;
    case vel::TFailureCause::fcInUse:
      return what + " is in use by another process";
    case vel::TFailureCause::fcWrongPassword:
      return "wrong password for " + what;
    case vel::TFailureCause::fcDamaged:
      // Damage and I/O errors keep the engine's text, because the cause alone does not say what
      // went wrong.
      return what + " is damaged: " + e.what();
    case vel::TFailureCause::fcReadOnly:
      return what + " is read-only";
    case vel::TFailureCause::fcIoError:
      return "input/output error on " + what + ": " + e.what();
    case vel::TFailureCause::fcUnspecified:
      break;
  }
  // With context "import" and engine text "x" the result is "import: x"; with an empty context it
  // is just "x".
  return context.empty() ? std::string(e.what()) : context + ": " + e.what();
}

void RequireReadable(const std::string& path) {
  struct stat st {};
  // Only EACCES becomes permission denied; any other stat error, ENOTDIR for one, is reported as
  // not found.
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == EACCES) throw Failure{"permission denied: " + path};
    throw Failure{"not found: " + path};
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    throw Failure{path + " is not a regular file or directory"};
  }
  // A directory needs search permission as well as read permission before the files in it can be
  // reached.
  if (::access(path.c_str(), S_ISDIR(st.st_mode) ? R_OK | X_OK : R_OK) != 0) {
    throw Failure{"permission denied: " + path};
  }
}

void RequireWritable(const std::string& path) {
  RequireReadable(path);
  if (::access(path.c_str(), W_OK) != 0) {
    throw Failure{errno == EROFS ? path + " is on a read-only file system"
                                 : "permission denied: " + path};
  }
}

int OpenStandardDescriptors() {
  int closed = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    // Skipped when the descriptor is open, and also when fcntl fails for any reason other than
    // EBADF.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one: every lower one is open.
    const int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got != fd) {
      if (got >= 0) close(got);
      _exit(125);  // nothing safe is left to report through
    }
    // Closed standard input and standard error give bits 0 and 2, so the result is 5.
    closed |= 1 << fd;
  }
  return closed;
}

}  // namespace veltool
