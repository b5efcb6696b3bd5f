#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/platform/DataSet.h"
#include "tools/veltool/Output.h"

namespace veltool {

enum class ResultFormat { kTable, kCsv, kJson };

// "table", "csv", "json"; nullopt for another name.
std::optional<ResultFormat> ParseResultFormat(std::string_view name);
const char* ResultFormatName(ResultFormat format);

struct ResultStyle {
  ResultFormat Format = ResultFormat::kTable;
  char Delimiter = ',';                 // CSV
  std::optional<std::string> NullText;  // CSV: NULL as this text
  size_t MaxCellWidth = 80;             // table: longer values are cut
};

// Writes the rows of an open dataset, from its first, in the style asked
// for; returns how many there were. A table is aligned on the widths of its
// first rows (kept in memory); later rows are written as they come.
// `fetched` is called once those first rows are read, before anything is
// written.
int64_t WriteResult(vel::TDataSet& data, const ResultStyle& style, Output& out,
                    const std::function<void()>& fetched = nullptr);

// A string as a JSON string literal, quotes included.
std::string JsonString(std::string_view text);

// Characters a value takes on a terminal: UTF-8 sequences count once.
size_t DisplayWidth(std::string_view text);

}  // namespace veltool
