#pragma once

#include <cstdint>
#include <string>

#include "engine/values/VlmValue.h"

namespace vel {

class TParams;
class TVelDataset;
class TVlmQueryOperator;

// What INSERT, UPDATE and DELETE share: writing one value into a column of
// the record being edited, and the checks around it.

// A value whose text holds the BLOB marker stands for a BLOB parameter: it
// becomes a BLOB value with the parameter's bytes (NULL when there are none).
void ResolveBlobMarker(TVlmValue& value, TParams* params);

// The column's number as the data manager counts it (-1: the record
// identifier, the auto-increment column); raises for a missing name.
int32_t ColumnNumber(TVelDataset& target, const std::string& name);

// Converts the value to the column's type (a value that does not fit raises
// 2093), applies the AutoInc check (autoinc_code when another record carries
// the identifier; own_id is the identifier of the record being updated, 0
// for an insert) and writes it into the edited record.
void StoreColumnValue(TVelDataset& target, int32_t column, TVlmValue& value, int32_t autoinc_code,
                      uint32_t own_id);

// Raises unless the root is a base table whose cursor shows the table's own
// records (no join, grouping, computed column or DISTINCT): the rows UPDATE
// and DELETE change must be stored ones.
void RequireBaseTableRoot(TVlmQueryOperator* root, const char* where);

}  // namespace vel
