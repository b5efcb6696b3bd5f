/*
 * Parses a command's words with getopt_long, driven by one table of long options. kLongOptions
 * gives each option's name, whether it takes a value and its Option bit. ParseOptions builds the
 * getopt array from it, giving each entry the code kFirstValue plus its index, so a returned code
 * leads straight back to its entry. Each option is checked against the command's option mask and
 * stored in Options. Once the loop ends, the words after "--" are added and the argument count is
 * checked against the command's limits. ParseSize reads byte counts with binary suffixes.
 */
#include "tools/veltool/Options.h"

#include <getopt.h>

#include <charconv>
#include <iostream>

namespace veltool {

namespace {

struct LongOption {
  const char* name;
  bool has_value;
  Option bit;
};

// An entry's getopt code is kFirstValue plus its index here; an entry without a case in the switch
// in ParseOptions is accepted and then ignored.
constexpr LongOption kLongOptions[] = {
    {"password", true, kOptPassword},
    {"mode", true, kOptMode},
    {"part-size", true, kOptPartSize},
    {"force", false, kOptForce},
    {"field", true, kOptField},
    {"index", true, kOptIndex},
    {"unique", false, kOptUnique},
    {"primary", false, kOptPrimary},
    {"descending", false, kOptDescending},
    {"case-insensitive", false, kOptCaseInsensitive},
    {"encrypted", false, kOptEncrypted},
    {"table-password", true, kOptTablePassword},
    {"deep", false, kOptDeep},
    {"delimiter", true, kOptDelimiter},
    {"null", true, kOptNull},
    {"format", true, kOptFormat},
};
constexpr size_t kLongOptionCount = sizeof kLongOptions / sizeof kLongOptions[0];
// getopt_long values of the long options: clear of characters and of 1 (an
// argument in place).
constexpr int kFirstValue = 256;
// Lies above every long-option code (256 to 271 for the 16 entries), so help never collides with
// them.
constexpr int kHelpValue = 1000;

std::string Hint(const CommandInfo& command) {
  return " (see veltool help " + std::string(command.name) + ")";
}

std::string ReadPasswordLine() {
  std::string line;
  std::getline(std::cin, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

char ParseDelimiter(const std::string& text, const CommandInfo& command) {
  if (text == "tab" || text == "\\t") return '\t';
  // A quote, CR or LF would clash with CSV quoting and line ends. size() counts bytes, so a
  // multi-byte character is refused too.
  if (text.size() != 1 || text[0] == '"' || text[0] == '\r' || text[0] == '\n') {
    throw UsageError("--delimiter takes one character (or \"tab\"), not \"" + text + "\"" +
                     Hint(command));
  }
  return text[0];
}

}  // namespace

std::optional<int64_t> ParseSize(std::string_view text) {
  int64_t value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  // Zero and negative values fail, so "0" gives nullopt; from_chars also rejects a leading '+' or
  // a space.
  if (r.ec != std::errc() || value <= 0) return std::nullopt;
  // The rest after the digits, for example "K" from "64K".
  std::string_view unit = text.substr(static_cast<size_t>(r.ptr - text.data()));
  int shift = 0;
  if (!unit.empty()) {
    switch (unit[0]) {
      case 'k':
      case 'K':
        shift = 10;
        break;
      case 'm':
      case 'M':
        shift = 20;
        break;
      case 'g':
      case 'G':
        shift = 30;
        break;
      case 't':
      case 'T':
        shift = 40;
        break;
      case 'b':
      case 'B':
        break;
      default:
        return std::nullopt;
    }
    if (shift != 0) unit.remove_prefix(1);
    // "1MiB" gives shift 20 and an emptied unit, so 1 << 20 = 1048576. "512B" takes the 'b' case,
    // keeps shift 0 and then clears "B". "5x" fails in the default case.
    if (unit == "iB" || unit == "B" || unit == "b") unit = {};
    if (!unit.empty()) return std::nullopt;
  }
  // INT64_MAX >> 40 is 8388607, so "8388608T" returns nullopt instead of shifting past the range.
  if (shift != 0 && value > (INT64_MAX >> shift)) return std::nullopt;
  return value << shift;
}

Options ParseOptions(const CommandInfo& command, int argc, char** argv) {
  // getopt_long wants the program name in argv[0].
  std::vector<char*> av;
  // The argv passed in starts after the command name, so the name fills slot 0 and getopt starts
  // reading at index 1.
  av.push_back(const_cast<char*>(command.name));
  for (int i = 0; i < argc; ++i) av.push_back(argv[i]);
  av.push_back(nullptr);

  std::vector<option> table;
  for (size_t i = 0; i < kLongOptionCount; ++i) {
    table.push_back({kLongOptions[i].name,
                     kLongOptions[i].has_value ? required_argument : no_argument, nullptr,
                     kFirstValue + static_cast<int>(i)});
  }
  table.push_back({"help", no_argument, nullptr, kHelpValue});
  table.push_back({nullptr, 0, nullptr, 0});

  Options o;
  // Silences getopt's own messages; every error becomes a UsageError below.
  opterr = 0;
  optind = 0;  // a full reset in glibc
  // n leaves out the terminating null pointer.
  const int n = static_cast<int>(av.size()) - 1;
  for (;;) {
    int index = -1;
    // "-": arguments come back in place (code 1), so options may follow
    // them whatever POSIXLY_CORRECT says; ":": a missing value is ':'.
    const int c = getopt_long(n, av.data(), "-:h", table.data(), &index);
    if (c == -1) break;
    if (c == 1) {
      o.args.push_back(optarg);
      continue;
    }
    // optind has moved past what was just read; for an unknown option or a missing value, this is
    // the word being reported, such as "--bogus=3".
    const char* given = av[static_cast<size_t>(optind) - 1];
    if (c == 'h' || c == kHelpValue) {
      o.help = true;
      continue;
    }
    if (c == '?') {
      // optopt is set for an unknown short letter; for an unknown long option it is 0, so the word
      // itself is shown, cut at '=' so "--bogus=3" reads "--bogus".
      const std::string name = optopt != 0 ? std::string("-") + static_cast<char>(optopt) : given;
      throw UsageError("unknown option " + name.substr(0, name.find('=')) + " for " + command.name +
                       Hint(command));
    }
    if (c == ':') {
      throw UsageError(std::string("option ") + given + " needs a value" + Hint(command));
    }
    // Every remaining code is a long-option code, so subtracting kFirstValue gives the table index
    // it was built from.
    const LongOption& lo = kLongOptions[c - kFirstValue];
    if ((command.options & lo.bit) == 0) {
      throw UsageError(std::string("--") + lo.name + " does not apply to " + command.name +
                       Hint(command));
    }
    const std::string value = optarg != nullptr ? optarg : "";
    switch (lo.bit) {
      case kOptPassword:
        // Given twice, the later value wins; "--password -" together with "--table-password -"
        // read two successive lines of standard input.
        o.password = value == "-" ? ReadPasswordLine() : value;
        o.has_password = true;
        break;
      case kOptTablePassword:
        o.table_password = value == "-" ? ReadPasswordLine() : value;
        o.has_table_password = true;
        break;
      case kOptMode:
        if (value != "compact" && value != "normal" && value != "large") {
          throw UsageError("unknown mode " + value + " (compact, normal or large)");
        }
        o.mode = value;
        break;
      case kOptPartSize: {
        const auto size = ParseSize(value);
        if (!size) {
          throw UsageError("--part-size takes a size such as 1048576, 64K, 1M or 2G, not \"" +
                           value + "\"");
        }
        o.part_size = *size;
        break;
      }
      case kOptForce:
        o.force = true;
        break;
      case kOptField:
        // May be repeated; each value is appended in command-line order.
        o.fields.push_back(value);
        break;
      case kOptIndex:
        o.indexes.push_back(value);
        break;
      case kOptUnique:
        o.unique = true;
        break;
      case kOptPrimary:
        o.primary = true;
        break;
      case kOptDescending:
        o.descending = true;
        break;
      case kOptCaseInsensitive:
        o.case_insensitive = true;
        break;
      case kOptEncrypted:
        o.encrypted = true;
        break;
      case kOptDeep:
        o.deep = true;
        break;
      case kOptDelimiter:
        o.delimiter = ParseDelimiter(value, command);
        break;
      case kOptNull:
        o.null_text = value;
        break;
      case kOptFormat:
        if (value != "table" && value != "csv" && value != "json") {
          throw UsageError("unknown format " + value + " (table, csv or json)" + Hint(command));
        }
        o.format = value;
        break;
    }
  }
  // With help requested, the argument count is not checked, so "veltool NAME -h" works without the
  // required arguments.
  if (o.help) return o;
  // Words after "--" are kept as arguments even when they begin with '-'.
  for (int i = optind; i < n; ++i) o.args.push_back(av[static_cast<size_t>(i)]);  // after "--"
  // For example, min 1 and max 1 with none given reads "NAME takes 1 argument, not 0"; min 2 with
  // max SIZE_MAX reads "takes 2 or more arguments".
  if (o.args.size() < command.min_args || o.args.size() > command.max_args) {
    std::string want = std::to_string(command.min_args);
    if (command.max_args == SIZE_MAX) {
      want += " or more";
    } else if (command.max_args != command.min_args) {
      want += " to " + std::to_string(command.max_args);
    }
    throw UsageError(std::string(command.name) + " takes " + want + " argument" +
                     (command.max_args == 1 && command.min_args == 1 ? "" : "s") + ", not " +
                     std::to_string(o.args.size()) + Hint(command));
  }
  return o;
}

void PrintCommandUsage(const CommandInfo& command, std::FILE* out) {
  std::fprintf(out, "usage: veltool %s %s\n  %s\n", command.name, command.synopsis,
               command.summary);
}

}  // namespace veltool
