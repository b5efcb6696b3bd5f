#pragma once

#include <string>

#include "engine/sql/VelDDLTableManipulation.h"

namespace vel {

// DROP INDEX [IF EXISTS] [MEMORY] table.index [PASSWORD 'p'].
class TVelDDLDropIndex final : public TVelDDLTableManipulation {
 public:
  // The lexer's current token is INDEX.
  explicit TVelDDLDropIndex(TVelLexer* lexer);

  // Deletes the index; errors of the table layer pass unchanged. With IF
  // EXISTS a missing table or index is no error.
  void Execute(TVlmStatementContext& context, bool top_level) override;

  std::string IndexName;

 protected:
  void ParseStatement() override;
  int32_t EndOfStatementCode() const override { return 2061; }
};

}  // namespace vel
