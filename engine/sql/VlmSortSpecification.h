#pragma once

#include <string>

namespace vel {

// One column of ORDER BY: [qualifier "."] column [ASC | DESC] [NOCASE].
struct TVlmSortSpecification {
  std::string TableQualifier;
  std::string ColumnName;
  bool Descending = false;
  bool CaseInsensitive = false;
};

}  // namespace vel
