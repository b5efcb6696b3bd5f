#include "engine/sql/VlmDMLSupport.h"

#include <cstring>

#include "engine/dataset/VelTable.h"
#include "engine/platform/Exception.h"
#include "engine/platform/Params.h"
#include "engine/sql/VelSQLCommand.h"
#include "engine/tables/VelDataManager.h"
#include "engine/values/FieldTypes.h"
#include "engine/values/NativeErrors.h"
#include "engine/values/VlmException.h"

namespace vel {

namespace {

constexpr std::string_view kBlobMarker = "$Blob$Marker$";

}  // namespace

void ResolveBlobMarker(TVlmValue& value, TParams* params) {
  if (value.IsNull() || value.DataType() != TFieldType::ftString) return;
  const std::string_view text = value.TextView();
  if (text.find(kBlobMarker) == std::string_view::npos || text.size() < kBlobMarker.size()) return;
  const std::string name(text.substr(kBlobMarker.size()));
  if (params == nullptr) throw Exception("Parameter '" + name + "' not found");
  const std::string bytes = params->ParamByName(name).AsString();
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
  if (column < -1 || column >= dm.FieldCount()) {
    throw VlmException(vlm_error::kInvalidFieldNumber, "", {target.TableName(), column});
  }
  const TFieldType type =
      column < 0 ? TFieldType::ftAutoInc : dm.FieldHeaders()[static_cast<size_t>(column)].DataType;
  if (value.DataType() != TFieldType::ftBlob || value.IsNull()) ConvertValueForStore(value, type);
  if (type == TFieldType::ftAutoInc && !value.IsNull()) {
    const auto id = static_cast<uint32_t>(value.AsInteger());
    if (id != own_id && target.PositionOfRecordId(id, true, true) != -1) {
      throw VlmException(autoinc_code, "", {static_cast<int32_t>(id)});
    }
  }
  target.SetFieldValue(value, column);
}

void RequireBaseTableRoot(TVlmQueryOperator* root, const char* where) {
  TVelTable* table = root != nullptr ? root->ResultTable() : nullptr;
  if (root == nullptr || !root->IsLive() || table == nullptr || !table->DistinctFields().empty()) {
    throw Exception(std::string(where) +
                    " - the statement must name one table without grouping, DISTINCT or "
                    "computed columns: its rows are not stored rows");
  }
}

}  // namespace vel
