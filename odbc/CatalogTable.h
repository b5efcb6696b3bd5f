#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/platform/FieldType.h"

namespace vel {

class TVelTable;

// The result of a catalog function: an in-memory table of the engine with
// a name no other table has, filled row by row and then read like any
// result. It belongs to the statement whose result it is; destroying it
// drops the table. Every call must hold the engine lock.
class TVelCatalogTable {
 public:
  struct TColumn {
    const char* Name;
    TFieldType Type;
    int32_t Size;   // strings: bytes
    bool Required;  // described as not nullable
  };
  // A value of a row: NULL, a number or a text.
  using TCell = std::variant<std::monostate, int64_t, std::string>;

  explicit TVelCatalogTable(const std::vector<TColumn>& columns);
  ~TVelCatalogTable();
  TVelCatalogTable(const TVelCatalogTable&) = delete;
  TVelCatalogTable& operator=(const TVelCatalogTable&) = delete;

  // One value for each column, in order.
  void AddRow(const std::vector<TCell>& row);
  // Marks the columns read-only; the table is then the result to fetch from.
  TVelTable& Finish();
  TVelTable& Table() { return *table_; }

 private:
  std::unique_ptr<TVelTable> table_;
};

}  // namespace vel
