#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/VelSQLCommand.h"
#include "engine/sql/VlmExpression.h"

namespace vel {

class TVelSQLUnion;

// INSERT INTO [MEMORY] table [PASSWORD 'p'] [(columns)] VALUES (values) or
// ... query expression. Without a column list values go to the columns in
// table order (the one after the last stored column is the auto-increment
// column). The rows of a query are all read before the first is inserted.
class TVelSQLInsert final : public TVelSQLCommand {
 public:
  explicit TVelSQLInsert(TVelLexer* lexer);

  void Parse() override;
  void Execute(TVlmStatementContext& context, bool top_level) override;

  const std::string& TableName() const { return table_; }
  const std::vector<std::string>& Columns() const { return columns_; }
  size_t ValueCount() const { return values_.size(); }

  bool KeepForRerun(std::vector<int32_t>& params) override;
  void PrepareRerun(const std::vector<TVlmValue>& params) override;

 private:
  // The target column of the value at `position`.
  int32_t TargetColumn(TVelDataset& target, size_t position) const;

  std::string table_;
  std::string password_;
  std::vector<std::string> columns_;
  std::vector<std::unique_ptr<TVlmExpression>> values_;
  std::unique_ptr<TVelSQLUnion> select_;
  std::vector<TVlmNodePtr> kept_values_;
};

}  // namespace vel
