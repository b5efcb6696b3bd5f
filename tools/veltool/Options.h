#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veltool {

// The command line after the command name: arguments and options.
struct Options {
  std::vector<std::string> args;
  std::string password;
  bool has_password = false;
  std::string mode = "normal";
  int64_t part_size = -1;
  std::vector<std::string> fields;
  std::vector<std::string> indexes;
  bool unique = false;
  bool primary = false;
  bool descending = false;
  bool case_insensitive = false;
  bool encrypted = false;
  // An option without its value, or one veltool does not know.
  bool bad = false;
};

// "--password -" reads the password from a line of standard input.
Options ParseOptions(int argc, char** argv);

}  // namespace veltool
