#pragma once

#include "engine/sql/VelDDLTableManipulation.h"

namespace vel {

// CREATE TABLE [IF NOT EXISTS] [MEMORY] name ( element {, element} ), the
// elements being column definitions (name type [(size)] [NOT NULL | NULL]
// [PRIMARY KEY]), PRIMARY KEY (columns), PASSWORD 'p', BLOBCOMPRESSIONLEVEL
// level, BLOBBLOCKSIZE n, LASTAUTOINC n, AUTOINDEXES and NOAUTOINDEXES.
class TVelDDLCreateTable final : public TVelDDLTableManipulation {
 public:
  // The lexer's current token is TABLE.
  explicit TVelDDLCreateTable(TVelLexer* lexer);

  // Raises 2117 for an existing table (unless IF NOT EXISTS) and 2014 with
  // the message of any other failure; a failed statement leaves no table.
  void Execute(TVlmStatementContext& context, bool top_level) override;

 protected:
  void ParseStatement() override;
  int32_t EndOfStatementCode() const override { return 2015; }

 private:
  void ParseColumnDefinition();
};

}  // namespace vel
