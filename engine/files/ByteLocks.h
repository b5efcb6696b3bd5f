#pragma once

#include <sys/types.h>

namespace vel {

// Advisory locks on single bytes of an open file (open-file-description
// locks: held per opening, released when it closes, effective between
// openings of one process as between processes). The bytes used lie far
// beyond any data.
inline constexpr off_t kFirstLockByte = 0x7FFFFFFF00000000LL;

// Takes (F_RDLCK, F_WRLCK) or drops (F_UNLCK) the lock on one byte without
// waiting; false when another opening holds a conflicting lock.
bool vlSetByteLock(int fd, off_t offset, short type);
// Whether another opening holds any lock on the byte (true when unknown).
bool vlByteLockHeldByOther(int fd, off_t offset);

}  // namespace vel
