#pragma once

namespace vel::test {

// Creates table "Probe" in the directory, appends records through a dataset
// that stays open, and returns without stopping the engine.
int FillAndLeaveOpen(const char* directory, int records);

}  // namespace vel::test
