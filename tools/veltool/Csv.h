#pragma once

#include <optional>
#include <string>
#include <vector>

namespace veltool {

// One CSV value: empty unquoted fields are NULL (nullopt); "" is the empty
// string.
using CsvValue = std::optional<std::string>;

struct CsvRecord {
  std::vector<CsvValue> Values;
  int Line = 0;  // where the record starts, from 1
};

// RFC 4180 text: fields separated by commas, records by CRLF or LF, quoted
// fields may hold commas, quotes (doubled) and line breaks. A blank line
// ends nothing and is skipped. Throws CsvError naming the line on a quote
// that is never closed or text after a closing quote.
class CsvError : public std::exception {
 public:
  CsvError(int line, std::string message)
      : line_(line), message_("line " + std::to_string(line) + ": " + std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  int Line() const { return line_; }

 private:
  int line_;
  std::string message_;
};

std::vector<CsvRecord> ParseCsv(const std::string& text);

// A value as a CSV field: NULL as nothing, the empty string as "", values
// holding commas, quotes, line breaks or edge spaces quoted.
std::string CsvField(const CsvValue& value);

}  // namespace veltool
