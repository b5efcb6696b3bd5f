#pragma once

#include <string>

namespace veltool {

// Reads a password from the terminal without echoing it; false without a
// terminal.
bool AskPassword(const std::string& what, std::string& password);

}  // namespace veltool
