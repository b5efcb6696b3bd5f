#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/VelSQLCommand.h"
#include "engine/sql/VlmExpression.h"
#include "engine/sql/VlmFields.h"
#include "engine/sql/VlmSortSpecification.h"
#include "engine/sql/VlmTableReference.h"

namespace vel {

// SELECT [ALL | DISTINCT] [TOP n [, start]] list [INTO [MEMORY] [db.]table]
// FROM refs [WHERE c] [GROUP BY cols] [HAVING c] [ORDER BY columns]. Parsing
// starts at the current token and stops at the first token that does not
// belong to the statement (UNION, ")" or a stray token for the caller).
class TVelSQLSelect final : public TVelSQLCursorCommand {
 public:
  explicit TVelSQLSelect(TVelLexer* lexer);

  void Parse() override;
  std::unique_ptr<TVlmQueryOperator> BuildTree(TVlmStatementContext& context) override;

  // Compact text of the parsed statement (tests and debugging).
  std::string Dump() const;

  bool IsDistinct = false;
  int32_t TopCount = -1;
  int32_t TopStart = -1;  // 1-based number of the first row delivered
  bool SelectAll = false;
  std::vector<TVlmSelectListItem> SelectList;
  std::vector<std::unique_ptr<TVlmTableReference>> TableRefs;
  std::unique_ptr<TVlmExpression> WhereExpr;
  std::unique_ptr<TVlmExpression> HavingExpr;
  TVlmFields GroupFields;
  std::vector<TVlmSortSpecification> SortSpecs;

 private:
  void ParseSelectList();
  void ParseInto();
  void ParseFrom();
  void ParseGroupBy();
  void ParseOrderBy();
  std::unique_ptr<TVlmExpression> ParseConditionHere();
  bool HasToken() const { return token_.Kind != TTokenKind::tktNone; }
};

}  // namespace vel
