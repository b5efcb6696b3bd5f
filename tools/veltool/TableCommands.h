#pragma once

#include <cstdio>
#include <string_view>

namespace veltool {

// tables, describe, create, import, export, add-index, drop-index, empty,
// drop.
bool IsTableCommand(std::string_view command);
// Exit status: 0 done, 1 failed (message on standard error), 2 bad usage.
int RunTableCommand(std::string_view command, int argc, char** argv);
void PrintTableUsage(std::FILE* out);

}  // namespace veltool
