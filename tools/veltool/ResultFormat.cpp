/*
 * Writes a dataset's rows as an aligned text table, as CSV or as a JSON array, and returns the row
 * count. For a table, TableWriter keeps up to kLayoutRows rows to size the columns from the header
 * names and those values. It writes the header, a dash rule and the kept rows, then streams the
 * remaining rows padded to the same widths. CSV and JSON stream row by row. The fetched callback
 * runs before anything is written: for a table after the layout rows are read, otherwise before
 * the first row.
 */
#include "tools/veltool/ResultFormat.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/platform/Field.h"
#include "tools/veltool/Csv.h"
#include "tools/veltool/TableCommands.h"

namespace veltool {

namespace {

using vel::TFieldType;

// Rows read before a table is laid out.
constexpr size_t kLayoutRows = 1000;

bool IsNumber(TFieldType t) {
  switch (t) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftAutoInc:
    case TFieldType::ftLargeint:
      return true;
    default:
      return false;
  }
}

// A value as one line of a table: control characters escaped, long values
// cut at a character boundary.
std::string TableCell(const CsvValue& value, size_t max_width) {
  if (!value) return "NULL";
  std::string out;
  size_t width = 0;
  for (size_t i = 0; i < value->size(); ++i) {
    const unsigned char c = static_cast<unsigned char>((*value)[i]);
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so only character starts count. With
    // max_width 3, "abcd" becomes "abc...".
    if ((c & 0xC0) != 0x80) {
      if (width == max_width) {
        out += "...";
        break;
      }
      ++width;
    }
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += '?';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string JsonValue(const CsvValue& value, TFieldType type) {
  if (!value) return "null";
  // Only the exact text "True" maps to true; anything else, for a non-null value, is false.
  if (type == TFieldType::ftBoolean) return *value == "True" ? "true" : "false";
  if (IsNumber(type)) {
    double d = 0;
    const auto r = std::from_chars(value->data(), value->data() + value->size(), d);
    // Numeric text passes through only if all of it parses as a finite double; "inf", "nan" or
    // trailing text become null.
    if (r.ec == std::errc() && r.ptr == value->data() + value->size() && std::isfinite(d)) {
      return *value;
    }
    return "null";
  }
  return JsonString(*value);
}

class TableWriter {
 public:
  TableWriter(const std::vector<vel::TField*>& fields, Output& out)
      : fields_(fields), out_(out), widths_(fields.size()) {
    for (size_t c = 0; c < fields.size(); ++c) {
      // A column starts as wide as its header name, so it is never narrower than its title.
      widths_[c] = DisplayWidth(fields[c]->FieldName());
      right_.push_back(IsNumber(fields[c]->DataType()));
    }
  }

  void Keep(std::vector<std::string> row) {
    for (size_t c = 0; c < row.size(); ++c) {
      widths_[c] = std::max(widths_[c], DisplayWidth(row[c]));
    }
    kept_.push_back(std::move(row));
  }

  void WriteKept() {
    std::vector<std::string> header;
    std::string rule;
    for (size_t c = 0; c < fields_.size(); ++c) {
      header.push_back(fields_[c]->FieldName());
      if (c) rule += "  ";
      rule += std::string(widths_[c], '-');
    }
    WriteRow(header);
    out_.Write(rule + "\n");
    for (const auto& row : kept_) WriteRow(row);
    kept_.clear();
  }

  void WriteRow(const std::vector<std::string>& row) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      if (c) line += "  ";
      // Widths come from the rows read for layout; a longer later value gets no padding and pushes
      // the rest of its line right.
      const size_t pad = widths_[c] > DisplayWidth(row[c]) ? widths_[c] - DisplayWidth(row[c]) : 0;
      if (right_[c]) line += std::string(pad, ' ');
      line += row[c];
      // The last column is not padded on the right; trailing spaces are stripped below in any
      // case.
      if (!right_[c] && c + 1 < row.size()) line += std::string(pad, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out_.Write(line + "\n");
  }

  size_t Kept() const { return kept_.size(); }

 private:
  const std::vector<vel::TField*>& fields_;
  Output& out_;
  std::vector<size_t> widths_;
  std::vector<bool> right_;
  std::vector<std::vector<std::string>> kept_;
};

}  // namespace

std::optional<ResultFormat> ParseResultFormat(std::string_view name) {
  if (name == "table") return ResultFormat::kTable;
  if (name == "csv") return ResultFormat::kCsv;
  if (name == "json") return ResultFormat::kJson;
  return std::nullopt;
}

const char* ResultFormatName(ResultFormat format) {
  switch (format) {
    case ResultFormat::kTable:
      return "table";
    case ResultFormat::kCsv:
      return "csv";
    case ResultFormat::kJson:
      return "json";
  }
  // Reached only for a value outside the enum, which is written as a table.
  return "table";
}

size_t DisplayWidth(std::string_view text) {
  size_t n = 0;
  for (const char c : text) {
    // A character of any byte length counts once.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

int64_t WriteResult(vel::TDataSet& data, const ResultStyle& style, Output& out,
                    const std::function<void()>& fetched) {
  const std::vector<vel::TField*>& fields = data.Fields();
  int64_t rows = 0;
  // Rewinds the dataset, so every row is written and counted from the first.
  data.First();
  if (style.Format == ResultFormat::kTable) {
    TableWriter table(fields, out);
    // Stops at 1000 kept rows; the column widths come only from these rows.
    for (; !data.Eof() && table.Kept() < kLayoutRows; data.Next()) {
      std::vector<std::string> row;
      for (vel::TField* f : fields)
        row.push_back(TableCell(FieldText(data, f), style.MaxCellWidth));
      table.Keep(std::move(row));
      ++rows;
    }
    if (fetched) fetched();
    table.WriteKept();
    for (; !data.Eof(); data.Next()) {
      std::vector<std::string> row;
      for (vel::TField* f : fields)
        row.push_back(TableCell(FieldText(data, f), style.MaxCellWidth));
      table.WriteRow(row);
      ++rows;
    }
    return rows;
  }
  if (fetched) fetched();
  std::string line;
  if (style.Format == ResultFormat::kCsv) {
    for (size_t c = 0; c < fields.size(); ++c) {
      if (c) line += style.Delimiter;
      line += CsvField(fields[c]->FieldName(), style.Delimiter, style.NullText);
    }
    // CSV lines end in CR LF, header included; the header is quoted the same way values are.
    out.Write(line + "\r\n");
    for (; !data.Eof(); data.Next()) {
      line.clear();
      for (size_t c = 0; c < fields.size(); ++c) {
        if (c) line += style.Delimiter;
        line += CsvField(FieldText(data, fields[c]), style.Delimiter, style.NullText);
      }
      out.Write(line + "\r\n");
      ++rows;
    }
    return rows;
  }
  // JSON: an array of objects, one a line.
  out.Write("[");
  for (; !data.Eof(); data.Next()) {
    // Two rows give "[\n  {...},\n  {...}\n]\n"; no rows give "[]\n".
    line = rows == 0 ? "\n  {" : ",\n  {";
    for (size_t c = 0; c < fields.size(); ++c) {
      if (c) line += ", ";
      line += JsonString(fields[c]->FieldName()) + ": " +
              JsonValue(FieldText(data, fields[c]), fields[c]->DataType());
    }
    out.Write(line + "}");
    ++rows;
  }
  out.Write(rows == 0 ? "]\n" : "\n]\n");
  return rows;
}

}  // namespace veltool
