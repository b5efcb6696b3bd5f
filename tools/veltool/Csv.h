#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace veltool {

// One CSV value: NULL is nullopt. Without a NULL text an empty unquoted field
// is NULL and "" the empty string; with one (--null TEXT) an unquoted field
// equal to TEXT is NULL.
using CsvValue = std::optional<std::string>;

struct CsvRecord {
  std::vector<CsvValue> Values;
  int64_t Line = 0;    // where the record starts, from 1
  bool Blank = false;  // an empty line: one NULL value
};

// A malformed file, with the line where the problem is.
class CsvError : public std::exception {
 public:
  CsvError(int64_t line, std::string message)
      : line_(line), message_("line " + std::to_string(line) + ": " + std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  int64_t Line() const { return line_; }

 private:
  int64_t line_;
  std::string message_;
};

// RFC 4180 text read record by record from a stream (the file is never held
// whole): fields separated by the delimiter, records by CRLF, LF or CR;
// quoted fields may hold delimiters, quotes (doubled) and line breaks. A
// byte order mark at the start is skipped.
class CsvReader {
 public:
  // No delimiter: a comma, unless the header line holds no comma but a
  // semicolon or a tab.
  CsvReader(std::FILE* in, std::optional<char> delimiter, std::optional<std::string> null_text);

  // The next record; false at the end of the input. Throws CsvError on a
  // quote that is never closed or text after a closing quote, and
  // std::runtime_error when the input cannot be read.
  bool Next(CsvRecord& record);
  char Delimiter() const { return delimiter_; }
  uint64_t BytesRead() const { return consumed_; }

 private:
  int Peek();
  int Get();
  bool Fill();

  std::FILE* in_;
  char delimiter_ = ',';
  std::optional<std::string> null_text_;
  std::vector<char> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  uint64_t consumed_ = 0;
  int64_t line_ = 1;
};

// A value as a CSV field: NULL as nothing (or the NULL text), the empty
// string as "", values holding the delimiter, quotes, line breaks, edge
// spaces or equal to the NULL text quoted.
std::string CsvField(const CsvValue& value, char delimiter = ',',
                     const std::optional<std::string>& null_text = std::nullopt);

}  // namespace veltool
