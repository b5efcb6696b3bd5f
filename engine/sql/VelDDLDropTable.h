#pragma once

#include "engine/sql/VelDDLTableManipulation.h"

namespace vel {

// DROP TABLE [IF EXISTS] [MEMORY] name [PASSWORD 'p'] (the password of an
// encrypted table).
class TVelDDLDropTable final : public TVelDDLTableManipulation {
 public:
  // The lexer's current token is TABLE.
  explicit TVelDDLDropTable(TVelLexer* lexer);

  // Deletes the table's files; any failure, a missing table among them
  // (unless IF EXISTS), raises 2033 with its message.
  void Execute(TVlmStatementContext& context, bool top_level) override;

 protected:
  void ParseStatement() override;
  int32_t EndOfStatementCode() const override { return 2015; }
};

}  // namespace vel
