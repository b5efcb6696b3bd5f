#pragma once

#include <memory>

#include "engine/sql/VelSQLCommand.h"
#include "engine/sql/VlmQueryExprNode.h"

namespace vel {

class TVelAO;
class TVelScratchPool;

// Builds the operator trees of SELECT statements and query expressions.
// The trees it builds share its pool of result tables.
class TVelTreeBuilder : public TVlmTreeBuilder {
 public:
  TVelTreeBuilder();
  ~TVelTreeBuilder() override;

  std::unique_ptr<TVlmQueryOperator> BuildSelect(TVelSQLSelect& select,
                                                 TVlmStatementContext& context) override;
  std::unique_ptr<TVlmQueryOperator> BuildUnion(TVelSQLUnion& query,
                                                TVlmStatementContext& context) override;

 private:
  std::unique_ptr<TVelAO> BuildNode(TVlmQueryExprNode& node, TVlmStatementContext& context);

  // Shared with the operators: a tree may outlive the builder.
  std::shared_ptr<TVelScratchPool> pool_;
};

}  // namespace vel
