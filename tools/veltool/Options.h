#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace veltool {

// The options veltool knows; each command takes a set of them.
enum Option : uint32_t {
  kOptPassword = 1u << 0,
  kOptMode = 1u << 1,
  kOptPartSize = 1u << 2,
  kOptForce = 1u << 3,
  kOptField = 1u << 4,
  kOptIndex = 1u << 5,
  kOptUnique = 1u << 6,
  kOptPrimary = 1u << 7,
  kOptDescending = 1u << 8,
  kOptCaseInsensitive = 1u << 9,
  kOptEncrypted = 1u << 10,
  kOptTablePassword = 1u << 11,
  kOptDeep = 1u << 12,
  kOptDelimiter = 1u << 13,
  kOptNull = 1u << 14,
  kOptFormat = 1u << 15,
};

// One command: its name, arguments, the options it takes and its usage.
struct CommandInfo {
  const char* name;
  size_t min_args;
  size_t max_args;  // SIZE_MAX for "one or more"
  uint32_t options;
  const char* synopsis;  // after "veltool NAME "
  const char* summary;   // one line
};

// The command line after the command name: arguments and options.
struct Options {
  std::vector<std::string> args;
  std::string password;
  bool has_password = false;
  std::string table_password;
  bool has_table_password = false;
  std::string mode = "normal";
  int64_t part_size = -1;
  bool force = false;
  std::vector<std::string> fields;
  std::vector<std::string> indexes;
  bool unique = false;
  bool primary = false;
  bool descending = false;
  bool case_insensitive = false;
  bool encrypted = false;
  bool deep = false;
  std::optional<char> delimiter;  // unset: comma, or detected from the header
  std::optional<std::string> null_text;
  std::string format = "table";  // results of SQL statements: table, csv or json
  bool help = false;             // -h or --help: show the command's usage, nothing else
};

// A command line veltool cannot run; the message names what is wrong in one
// line. Exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses with getopt_long: options may come before, between or after the
// arguments, "--opt=value" and "--opt value" both work, "--" ends options
// (so a table named "-h" can be given). Options the command does not take
// and wrong argument counts throw UsageError. "--password -" reads the
// password from a line of standard input.
Options ParseOptions(const CommandInfo& command, int argc, char** argv);

// "4096", "64K", "1M", "2G" (binary multiples; a trailing "B" or "iB" is
// allowed) as bytes; nullopt when the text is not such a size.
std::optional<int64_t> ParseSize(std::string_view text);

// "veltool NAME SYNOPSIS" and the summary, for help.
void PrintCommandUsage(const CommandInfo& command, std::FILE* out);

}  // namespace veltool
