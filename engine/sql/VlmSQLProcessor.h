#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/sql/VelLexer.h"
#include "engine/sql/VelSQLCommand.h"

namespace vel {

class TParams;

// Runs a text of statements separated by ";". Constructing it lexes the whole
// text (substituting the parameters) and parses every statement, so a text
// with an error runs nothing; ExecuteAll then runs them in order. Only the
// last statement may leave a cursor, which the processor keeps until it is
// freed.
class TSQLScriptProcessor {
 public:
  // params may be null; not owned.
  TSQLScriptProcessor(std::string_view sql, TParams* params);
  // The same for a text lexed before (TVelLexer::Lex): only the parameters
  // are substituted again.
  TSQLScriptProcessor(std::string_view sql, TParams* params, const std::vector<TSQLCommand>& lexed);
  ~TSQLScriptProcessor();

  // Keeping the parsed statements for further runs with new parameter
  // values (the text lexed before, `lexed`, with the same parameters
  // substituted). True when every statement can run again as parsed
  // (TVelSQLCommand::KeepForRerun); `value_params` then holds, for every
  // parameter marker of the text (TToken::ParamIndex), whether the kept
  // statements take its value at every run (true) or hold it as parsed.
  // From then on ExecuteAll keeps the statements (releasing what a run
  // opened) instead of freeing them.
  bool KeepForRerun(const std::vector<TSQLCommand>& lexed, std::vector<bool>& value_params);
  // Before a further run: the parameter values, indexed as above.
  void PrepareRerun(const std::vector<TVlmValue>& params);
  TSQLScriptProcessor(const TSQLScriptProcessor&) = delete;
  TSQLScriptProcessor& operator=(const TSQLScriptProcessor&) = delete;

  // Runs every statement in order (top-level); each but the last is freed
  // once it has run. The context brackets each statement with
  // BeginStatement / EndStatement. The first failure stops the run.
  void ExecuteAll(TVlmStatementContext& context);

  // The last statement's result table; null when it yields none.
  TVelTable* GetResultDataset();
  // The root operator of the last statement's tree; 1068 when it is not a
  // cursor statement (or has not run).
  TVlmQueryOperator& GetResultTree();
  int32_t StatementCount() const { return static_cast<int32_t>(statements_.size()); }
  // The statement at index (parsed; null once it has run and been freed).
  TVelSQLCommand* Statement(int32_t index) const {
    return statements_.at(static_cast<size_t>(index)).get();
  }

 private:
  std::unique_ptr<TVelSQLCommand> CreateStatement();
  void ParseAll();

  std::unique_ptr<TVelLexer> lexer_;
  [[maybe_unused]] TParams* params_;  // not owned
  std::vector<std::unique_ptr<TVelSQLCommand>> statements_;
  bool kept_ = false;
};

}  // namespace vel
