#pragma once

#include <memory>

#include "engine/sql/VelSQLCommand.h"

namespace vel {

class TVelSQLSelect;

// DELETE FROM ...: the command reads as "SELECT * FROM ...", so every part of
// SELECT's grammar follows DELETE; the rows of its live cursor on the table
// are deleted.
class TVelSQLDelete final : public TVelSQLCommand {
 public:
  explicit TVelSQLDelete(TVelLexer* lexer);
  ~TVelSQLDelete() override;

  void Parse() override;
  void Execute(TVlmStatementContext& context, bool top_level) override;

  TVelSQLSelect* Select() const { return select_.get(); }

 private:
  std::unique_ptr<TVelSQLSelect> select_;
};

}  // namespace vel
