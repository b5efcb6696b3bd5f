#pragma once

#include <cstdint>
#include <functional>

namespace vel {

// A seam for crash tests at the level of the operating system's files: when
// set, every write to a disk file (table files, container parts, journals)
// asks it how many of its bytes may reach the file, and every other change
// (a new length, a new, deleted or renamed file) asks it with count 0. A
// write allowed fewer bytes than asked stops there, as a process killed in
// the middle of it would; a negative answer refuses the change.
using TvlDiskWriteHook = std::function<int64_t(int64_t position, int64_t count)>;

void vlSetDiskWriteHook(TvlDiskWriteHook hook);
// The bytes of a write that may be written (count when no hook is set).
int64_t vlDiskWriteAllowance(int64_t position, int64_t count);
// Whether a change other than a write may be made.
bool vlDiskChangeAllowed();

}  // namespace vel
