#pragma once

#include <memory>

#include "engine/sql/VelSQLCommand.h"
#include "engine/sql/VlmQueryExprNode.h"

namespace vel {

class TVelAO;

// Builds the operator trees of SELECT statements and query expressions.
class TVelTreeBuilder : public TVlmTreeBuilder {
 public:
  std::unique_ptr<TVlmQueryOperator> BuildSelect(TVelSQLSelect& select,
                                                 TVlmStatementContext& context) override;
  std::unique_ptr<TVlmQueryOperator> BuildUnion(TVelSQLUnion& query,
                                                TVlmStatementContext& context) override;

 private:
  std::unique_ptr<TVelAO> BuildNode(TVlmQueryExprNode& node, TVlmStatementContext& context);
};

}  // namespace vel
