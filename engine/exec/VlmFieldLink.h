#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/sql/VlmExpression.h"
#include "engine/values/FieldTypes.h"

namespace vel {

class TVelAO;
class TVelTable;

// One column of a relational operator: where its values come from (a child
// operator's column, a dataset's output position, or an expression it owns).
struct TVlmFieldLink {
  std::string Name;  // the column's name in this operator
  TFieldType DataType = TFieldType::ftUnknown;
  int32_t Size = 0;                  // declared size (strings: characters)
  std::string DisplayName;           // the select-list alias or written name; empty until projected
  TVelAO* SourceOperator = nullptr;  // not owned
  TVelTable* SourceDataset = nullptr;  // not owned
  int32_t FieldNumber = -1;  // the column in SourceOperator, or the field in SourceDataset
  bool Hidden = true;        // not part of the output until referenced
  bool IsAggregate = false;
  // A computed column's expression (shared with the select list it came from).
  std::shared_ptr<TVlmExpression> Expression;
};

}  // namespace vel
