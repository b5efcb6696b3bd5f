#pragma once

#include <string>
#include <vector>

#include "engine/exec/VelAO.h"

namespace vel {

// A base table: its result table is the table itself, opened when the
// operator is constructed. It is live: reading it reads the table's cursor,
// restricted by the operator's filter (answered from indexes where it can),
// row window and sort order; as the root of a tree the cursor can edit the
// table.
class TVelAOTable : public TVelAO {
 public:
  // An empty database name uses the database file; in memory without either
  // opens the table in the "MEMORY" database. Any failure raises native
  // error 4 naming the table.
  TVelAOTable(const std::string& table_name, const std::string& password, bool in_memory,
              const std::string& session_name, const std::string& database_name,
              const std::string& database_file, const std::string& alias);

  // Qualifiers must name this table (14); without "t.*" the table's cursor is
  // told to show the listed columns under their aliases.
  void Project(const std::vector<TVlmSelectListItem>& list, bool distinct) override;

  // The listed columns and their aliases (empty: every column).
  const std::vector<std::string>& OutputNames() const { return output_names_; }
  const std::vector<std::string>& OutputAliases() const { return output_aliases_; }

  TVelDataset* BaseTable() override;

 private:
  std::vector<std::string> output_names_;
  std::vector<std::string> output_aliases_;
};

}  // namespace vel
