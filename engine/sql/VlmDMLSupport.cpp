/*
 * Shared helpers for the INSERT, UPDATE and DELETE commands. One part writes a value into a column
 * of the record being edited: the column's type comes from the data manager's field headers (-1 is
 * the AutoInc identifier), the value is converted to it, and AutoInc uniqueness is checked before
 * the dataset write. The other part keeps parsed trees so that a statement can run again. The Keep
 * functions clone each tree while passing an int32_t list; the Restore functions clone the kept
 * copy once more with a list of values. The kept copy itself is never handed out, so it can be
 * restored for every run.
 */
#include "engine/sql/VlmDMLSupport.h"

#include <cstring>

#include "engine/dataset/VelTable.h"
#include "engine/platform/Exception.h"
#include "engine/platform/Params.h"
#include "engine/sql/VelSQLCommand.h"
#include "engine/sql/VelSQLSelect.h"
#include "engine/sql/VlmExpression.h"
#include "engine/tables/VelDataManager.h"
#include "engine/values/FieldTypes.h"
#include "engine/values/NativeErrors.h"
#include "engine/values/VlmException.h"

namespace vel {

namespace {

// The prefix that marks a String value as a reference to a BLOB parameter.
constexpr std::string_view kBlobMarker = "$Blob$Marker$";

}  // namespace

void ResolveBlobMarker(TVlmValue& value, TParams* params) {
  if (value.IsNull() || value.DataType() != TFieldType::ftString) return;
  const std::string_view text = value.TextView();
  // The parameter name is everything after the first kBlobMarker.size() characters. For example,
  // "$Blob$Marker$Photo" names the parameter "Photo".
  if (text.find(kBlobMarker) == std::string_view::npos || text.size() < kBlobMarker.size()) return;
  const std::string name(text.substr(kBlobMarker.size()));
  if (params == nullptr) throw Exception("Parameter '" + name + "' not found");
  const std::string bytes = params->ParamByName(name).AsString();
  // A parameter with no bytes gives a NULL Blob, never an empty one.
  if (bytes.empty()) {
    value.SetNull(TFieldType::ftBlob);
  } else {
    value.SetData(TFieldType::ftBlob, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
}

int32_t ColumnNumber(TVelDataset& target, const std::string& name) {
  return target.DataManager()->InternalGetFieldNo(name, true);
}

void StoreColumnValue(TVelDataset& target, int32_t column, TVlmValue& value, int32_t autoinc_code,
                      uint32_t own_id) {
  TVelDataManager& dm = *target.DataManager();
  // Valid columns run from -1 (the record identifier) to FieldCount() - 1; anything else raises
  // with the table name and the number.
  if (column < -1 || column >= dm.FieldCount()) {
    throw VlmException(vlm_error::kInvalidFieldNumber, "", {target.TableName(), column});
  }
  const TFieldType type =
      column < 0 ? TFieldType::ftAutoInc : dm.FieldHeaders()[static_cast<size_t>(column)].DataType;
  // A non-NULL Blob, such as one ResolveBlobMarker built, is written as it is. Every other value,
  // and a NULL Blob, is converted to the column's type.
  if (value.DataType() != TFieldType::ftBlob || value.IsNull()) ConvertValueForStore(value, type);
  if (type == TFieldType::ftAutoInc && !value.IsNull()) {
    const auto id = static_cast<uint32_t>(value.AsInteger());
    // The identifier is compared with own_id first, so an UPDATE that keeps its own record's
    // identifier does not clash with itself. A position of -1 means that no record carries the
    // identifier.
    if (id != own_id && target.PositionOfRecordId(id, true, true) != -1) {
      throw VlmException(autoinc_code, "", {static_cast<int32_t>(id)});
    }
  }
  target.SetFieldValue(value, column);
}

void RequireBaseTableRoot(TVlmQueryOperator* root, const char* where) {
  TVelTable* table = root != nullptr ? root->ResultTable() : nullptr;
  // Rejects a missing root, a root that is not live, one without a result table, and a table with
  // DISTINCT fields.
  if (root == nullptr || !root->IsLive() || table == nullptr || !table->DistinctFields().empty()) {
    throw Exception(std::string(where) +
                    " - the statement must name one table without grouping, DISTINCT or "
                    "computed columns: its rows are not stored rows");
  }
}

bool KeepValueTrees(const std::vector<std::unique_ptr<TVlmExpression>>& values,
                    std::vector<TVlmNodePtr>& kept, std::vector<int32_t>& params) {
  // The list is cleared first. If a later tree fails, the copies already made stay in `kept` and
  // the result is false.
  kept.clear();
  for (const auto& value : values) {
    // A missing expression or an empty tree makes the whole statement unkeepable.
    if (!value || value->Root() == nullptr) return false;
    TVlmNodePtr copy = CloneParsedTree(*value->Root(), nullptr, &params);
    if (!copy) return false;
    kept.push_back(std::move(copy));
  }
  return true;
}

void RestoreValueTrees(std::vector<std::unique_ptr<TVlmExpression>>& values,
                       const std::vector<TVlmNodePtr>& kept, const std::vector<TVlmValue>& params) {
  for (size_t i = 0; i < kept.size(); ++i) {
    // Each run gets a fresh clone bound to `params`, and the kept tree is left as it was. at(i)
    // throws when `values` has fewer entries than `kept`.
    values.at(i) = std::make_unique<TVlmExpression>(CloneParsedTree(*kept[i], &params, nullptr));
  }
}

bool KeepSelectWhere(const TVelSQLSelect& select, TVlmNodePtr& kept, std::vector<int32_t>& params) {
  kept.reset();
  // Only a plain SELECT over one base table can be kept: no DISTINCT, HAVING, GROUP BY, join or
  // derived table.
  if (select.IsDistinct || (select.HavingExpr && select.HavingExpr->Root() != nullptr) ||
      !select.GroupFields.Empty() || select.TableRefs.size() != 1 ||
      select.TableRefs[0]->RefKind != TVlmTableReference::Kind::Table) {
    return false;
  }
  for (const TVlmSelectListItem& item : select.SelectList) {
    if (item.IsExpression) return false;
  }
  // A statement without WHERE can still be kept. `kept` then stays null, and RestoreSelectWhere
  // turns that back into no WHERE.
  if (!select.WhereExpr || select.WhereExpr->Root() == nullptr) return true;
  kept = CloneParsedTree(*select.WhereExpr->Root(), nullptr, &params);
  return kept != nullptr;
}

void RestoreSelectWhere(TVelSQLSelect& select, const TVlmNodePtr& kept,
                        const std::vector<TVlmValue>& params) {
  if (!kept) {
    // A null kept tree clears WhereExpr, so a condition that a previous run left behind does not
    // survive into the next run.
    select.WhereExpr.reset();
    return;
  }
  select.WhereExpr = std::make_unique<TVlmExpression>(CloneParsedTree(*kept, &params, nullptr));
}

}  // namespace vel
