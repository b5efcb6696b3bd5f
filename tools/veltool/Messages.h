#pragma once

#include <exception>
#include <string>

namespace veltool {

// A failure the command reports as it stands and exits with status 1.
struct Failure {
  std::string message;
};

// The message a person can act on for an engine error met while working on
// `what` (a database, table or file name): "permission denied: PATH",
// "disk full while writing PATH", "database is in use by another process",
// "wrong password for table S". Errors without a cause keep the engine's
// text after `context`.
std::string Explain(const std::exception& e, const std::string& what,
                    const std::string& context = "");

// Fails before the engine opens anything: "not found: PATH",
// "permission denied: PATH", "PATH is not a regular file or directory"
// (a FIFO would block, a device would be read as a database).
void RequireReadable(const std::string& path);
// As RequireReadable, and writable too (for commands that change data).
void RequireWritable(const std::string& path);

// Standard descriptors 0-2 that are closed are opened on /dev/null, so that
// no database or output file is ever given one of them. Returns which were
// closed (bit 0 for standard input, 1 for output, 2 for error).
int OpenStandardDescriptors();

}  // namespace veltool
