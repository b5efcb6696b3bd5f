/*
 * Holds one process-wide hook in a static and answers the write and change queries from it; with
 * no hook set, everything is allowed.
 */
#include "engine/files/DiskFaults.h"

#include <algorithm>

namespace vel {
namespace {

TvlDiskWriteHook& Hook() {
  static TvlDiskWriteHook hook;
  return hook;
}

}  // namespace

void vlSetDiskWriteHook(TvlDiskWriteHook hook) { Hook() = std::move(hook); }

int64_t vlDiskWriteAllowance(int64_t position, int64_t count) {
  if (!Hook()) return count;
  // A hook answering 5000 for 4096 bytes allows 4096; one answering -1 allows 0.
  return std::clamp<int64_t>(Hook()(position, count), 0, count);
}

bool vlDiskChangeAllowed() { return !Hook() || Hook()(0, 0) >= 0; }

}  // namespace vel
