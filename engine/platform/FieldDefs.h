#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/platform/FieldType.h"

namespace vel {

// A field definition of the dataset framework: what a table is created from.
// Size is the declared size (characters of a string, bytes of a bytes field;
// 0 for fixed-size types).
struct TFieldDef {
  std::string Name;
  TFieldType DataType = TFieldType::ftUnknown;
  int32_t Size = 0;
  bool Required = false;
};

// Index options, as stored in index headers.
enum TIndexOption : uint8_t {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
  ixExpression = 16,
  ixNonMaintained = 32,
};

// An index definition: key fields, and the fields among them that sort
// without case or descending, each a list separated by ";" or ",".
struct TIndexDef {
  std::string Name;
  std::string Fields;
  std::string CaseInsFields;
  std::string DescFields;
  uint8_t Options = 0;
};

using TFieldDefs = std::vector<TFieldDef>;
using TIndexDefs = std::vector<TIndexDef>;

// The names of a field list separated by ";" or ",", each trimmed; empty
// names are dropped.
std::vector<std::string> SplitFieldNames(const std::string& list);

}  // namespace vel
