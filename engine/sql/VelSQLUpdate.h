#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/VelSQLCommand.h"
#include "engine/sql/VlmExpression.h"

namespace vel {

class TVelSQLSelect;

// UPDATE [MEMORY] table [PASSWORD 'p'] SET column = value {, column = value}
// [WHERE ...]. The command is read again as "SELECT columns FROM table
// WHERE ...", whose live cursor on the table finds the rows; every row found
// is then changed once, by its record identifier.
class TVelSQLUpdate final : public TVelSQLCommand {
 public:
  explicit TVelSQLUpdate(TVelLexer* lexer);
  ~TVelSQLUpdate() override;

  void Parse() override;
  void Execute(TVlmStatementContext& context, bool top_level) override;

  const std::string& TableName() const { return table_; }
  const std::vector<std::string>& Columns() const { return columns_; }
  TVelSQLSelect* Select() const { return select_.get(); }

  bool KeepForRerun(std::vector<int32_t>& params) override;
  void PrepareRerun(const std::vector<TVlmValue>& params) override;
  void ReleaseRun() override;

 private:
  std::string table_;
  std::string password_;
  std::vector<std::string> columns_;
  std::vector<std::unique_ptr<TVlmExpression>> values_;
  std::unique_ptr<TVelSQLSelect> select_;
  std::vector<TVlmNodePtr> kept_values_;
  TVlmNodePtr kept_where_;
};

}  // namespace vel
