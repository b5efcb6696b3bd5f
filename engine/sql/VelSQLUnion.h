#pragma once

#include <memory>
#include <string>

#include "engine/sql/VelSQLCommand.h"
#include "engine/sql/VlmQueryExprNode.h"

namespace vel {

// A query expression: SELECTs combined by UNION, EXCEPT / MINUS and
// INTERSECT (which binds tighter; all left-associative), with "(" ")"
// grouping. The statement created for every command that begins with SELECT
// or "(".
class TVelSQLUnion final : public TVelSQLCursorCommand {
 public:
  explicit TVelSQLUnion(TVelLexer* lexer);

  void Parse() override;
  std::unique_ptr<TVlmQueryOperator> BuildTree(TVlmStatementContext& context) override;

  TVlmQueryExprNode* RootNode() const { return root_node_.get(); }
  // Compact text of the parsed query (tests and debugging).
  std::string Dump() const;

 private:
  std::unique_ptr<TVlmQueryExprNode> Expression();
  std::unique_ptr<TVlmQueryExprNode> Term();
  std::unique_ptr<TVlmQueryExprNode> Primary();
  // [ALL] [CORRESPONDING [BY "(" column {"," column} ")"]] after the operator word.
  void ParseModifiers(TVlmQueryExprNode& node);

  std::unique_ptr<TVlmQueryExprNode> root_node_;
};

}  // namespace vel
