#pragma once

#include <functional>

namespace vel {

// A seam for crash tests: when set, every write and resize of a container's
// part files asks it first, and a false answer makes that operation (and so
// the container operation around it) fail as if the disk had stopped.
using TvlContainerWriteHook = std::function<bool()>;

void vlSetContainerWriteHook(TvlContainerWriteHook hook);
// True when no hook is set or the hook allows the write.
bool vlContainerWriteAllowed();

}  // namespace vel
