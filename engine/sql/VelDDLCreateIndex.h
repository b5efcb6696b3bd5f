#pragma once

#include <string>
#include <vector>

#include "engine/sql/VelDDLTableManipulation.h"

namespace vel {

// A column of CREATE INDEX with its ordering words.
struct TVlmIndexColumn {
  std::string Name;
  bool Descending = false;       // DESC (ASC clears it)
  bool CaseInsensitive = false;  // NOCASE (CASE clears it)
};

// CREATE [UNIQUE] INDEX name ON [MEMORY] table ( column [ASC | DESC]
// [CASE | NOCASE] {, ...} [, PASSWORD 'p'] ).
class TVelDDLCreateIndex final : public TVelDDLTableManipulation {
 public:
  // The lexer's current token is UNIQUE or INDEX.
  explicit TVelDDLCreateIndex(TVelLexer* lexer);

  // Adds and builds the index; errors of the table layer pass unchanged.
  void Execute(TVlmStatementContext& context, bool top_level) override;

  std::string IndexName;
  bool Unique = false;
  std::vector<TVlmIndexColumn> Columns;

 protected:
  void ParseStatement() override;
  int32_t EndOfStatementCode() const override { return 2050; }
};

}  // namespace vel
