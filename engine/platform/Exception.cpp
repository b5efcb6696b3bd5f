/*
 * Maps operating-system error numbers onto TFailureCause and gives each cause a short English name
 * for messages.
 */
#include "engine/platform/Exception.h"

#include <errno.h>

namespace vel {

// Every number not listed, including 0, falls to fcIoError; EAGAIN is grouped with the in-use
// causes.
TFailureCause CauseOfErrno(int error_number) {
  switch (error_number) {
    case ENOENT:
    case ENOTDIR:
      return TFailureCause::fcNotFound;
    case EACCES:
    case EPERM:
      return TFailureCause::fcPermissionDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return TFailureCause::fcDiskFull;
    case EROFS:
      return TFailureCause::fcReadOnly;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
      return TFailureCause::fcInUse;
    default:
      return TFailureCause::fcIoError;
  }
}

const char* FailureCauseText(TFailureCause cause) {
  switch (cause) {
    case TFailureCause::fcNotFound:
      return "not found";
    case TFailureCause::fcPermissionDenied:
      return "permission denied";
    case TFailureCause::fcDiskFull:
      return "disk full";
    case TFailureCause::fcInUse:
      return "in use by another process";
    case TFailureCause::fcWrongPassword:
      return "wrong password";
    case TFailureCause::fcDamaged:
      return "damaged";
    case TFailureCause::fcReadOnly:
      return "read-only";
    case TFailureCause::fcIoError:
      return "input/output error";
    case TFailureCause::fcUnspecified:
      break;
  }
  // Reached for fcUnspecified and for any value outside the listed enumerators.
  return "unspecified";
}

}  // namespace vel
