#pragma once

#include <string_view>

#include "tools/veltool/Options.h"

namespace veltool {

// tables, describe, create, import, export, add-index, drop-index, empty,
// drop. Exit status: 0 done, 1 failed (message on standard error). Throws
// Failure and UsageError.
int RunTableCommand(std::string_view command, Options& o);

// check DB: the container structure (for a container) and every table.
int CheckDatabase(Options& o);
// info DIRECTORY: its tables.
int DirectoryInfo(Options& o);

}  // namespace veltool
