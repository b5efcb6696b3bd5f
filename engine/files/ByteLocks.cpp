/*
 * Takes, drops and tests advisory locks on single bytes through fcntl's open-file-description
 * commands.
 */
#include "engine/files/ByteLocks.h"

#include <errno.h>
#include <fcntl.h>

#include <cstring>

namespace vel {

namespace {

struct flock ByteRange(off_t offset, short type) {
  // Zeroing also leaves l_pid at 0, which open-file-description locks require.
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = 1;
  return fl;
}

}  // namespace

bool vlSetByteLock(int fd, off_t offset, short type) {
  struct flock fl = ByteRange(offset, type);
  int rc;
  do {
    rc = fcntl(fd, F_OFD_SETLK, &fl);
  } while (rc < 0 && errno == EINTR);
  return rc == 0;
}

bool vlByteLockHeldByOther(int fd, off_t offset) {
  struct flock fl = ByteRange(offset, F_WRLCK);
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;
  // When nothing conflicts, GETLK sets l_type to F_UNLCK; probing as a write lock finds a lock of
  // either kind.
  return fl.l_type != F_UNLCK;
}

}  // namespace vel
