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

  bool KeepForRerun(std::vector<int32_t>& params) override;
  void PrepareRerun(const std::vector<TVlmValue>& params) override;
  void ReleaseRun() override;

 private:
  std::unique_ptr<TVelSQLSelect> select_;
  TVlmNodePtr kept_where_;
};

}  // namespace vel
