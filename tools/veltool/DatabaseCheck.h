#pragma once

#include "tools/veltool/Options.h"

namespace veltool {

// check DB [--deep]: a container's structure, then every table of the
// container or directory (engine/tables/TableCheck.h). Prints each problem
// with its table and record, and a summary line per table and for the
// database. 0 when sound, 1 on damage.
int CheckDatabaseTables(Options& o);

}  // namespace veltool
