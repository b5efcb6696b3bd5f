#pragma once

#include "tools/veltool/Options.h"

namespace veltool {

// sql DB ["SQL"]: runs the SQL argument, or a script from standard input,
// or (on a terminal) an interactive shell. A script stops at its first
// failure, which names the statement and its line and column; exit status
// 1 then.
int RunSqlShell(Options& o);

}  // namespace veltool
