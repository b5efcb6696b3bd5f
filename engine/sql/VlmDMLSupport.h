#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/VlmExprNode.h"
#include "engine/values/VlmValue.h"

namespace vel {

class TParams;
class TVelDataset;
class TVelSQLSelect;
class TVlmExpression;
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

// A statement run again as parsed (TVelSQLCommand::KeepForRerun): copies of
// its value expressions, and of the WHERE of the SELECT that UPDATE and
// DELETE read through (a run moves that condition into its operators).
// False when a tree cannot be copied or the SELECT uses more than one
// table, a computed column, grouping or DISTINCT.
bool KeepValueTrees(const std::vector<std::unique_ptr<TVlmExpression>>& values,
                    std::vector<TVlmNodePtr>& kept, std::vector<int32_t>& params);
void RestoreValueTrees(std::vector<std::unique_ptr<TVlmExpression>>& values,
                       const std::vector<TVlmNodePtr>& kept, const std::vector<TVlmValue>& params);
bool KeepSelectWhere(const TVelSQLSelect& select, TVlmNodePtr& kept, std::vector<int32_t>& params);
void RestoreSelectWhere(TVelSQLSelect& select, const TVlmNodePtr& kept,
                        const std::vector<TVlmValue>& params);

}  // namespace vel
