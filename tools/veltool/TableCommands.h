#pragma once

#include <string>
#include <string_view>

#include "engine/platform/DataSet.h"
#include "tools/veltool/Csv.h"
#include "tools/veltool/Options.h"

namespace veltool {

// tables, describe, create, import, export, add-index, drop-index, empty,
// drop. Exit status: 0 done, 1 failed (message on standard error). Throws
// Failure and UsageError.
int RunTableCommand(std::string_view command, Options& o);

class Location;
class Output;

// import: appends the CSV file (or "-", standard input) to the table, which
// is made with string fields when it does not exist; all or nothing.
int ImportTable(Location& loc, const std::string& table, const std::string& file, const Options& o);
// export: the table as CSV (with --delimiter and --null).
void ExportTable(Location& loc, const std::string& table, const Options& o, Output& out);

// A field's value as text: NULL as nullopt, binary data as Base64, floats
// in their shortest exact form, times with milliseconds when they have any.
CsvValue FieldText(vel::TDataSet& data, vel::TField* field);

// check DB: the container structure (for a container) and every table.
int CheckDatabase(Options& o);
// info DIRECTORY: its tables.
int DirectoryInfo(Options& o);

}  // namespace veltool
