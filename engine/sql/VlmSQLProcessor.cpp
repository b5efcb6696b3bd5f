/*
 * Turns a script into one parsed statement per lexed command, then runs those statements in order.
 * The lexer holds the tokens and command boundaries, and each statement object reads the tokens of
 * its own command through it. KeepForRerun checks that every statement can keep its parsed tree
 * and records which parameter markers feed constants. From then on, PrepareRerun sets new values
 * and ExecuteAll releases runs instead of destroying statements. The last statement always
 * survives ExecuteAll, so its dataset or operator tree can be read.
 */
#include "engine/sql/VlmSQLProcessor.h"

#include "engine/sql/VelDDLAlterTable.h"
#include "engine/sql/VelDDLCreateIndex.h"
#include "engine/sql/VelDDLCreateTable.h"
#include "engine/sql/VelDDLDropIndex.h"
#include "engine/sql/VelDDLDropTable.h"
#include "engine/sql/VelSQLDelete.h"
#include "engine/sql/VelSQLInsert.h"
#include "engine/sql/VelSQLUnion.h"
#include "engine/sql/VelSQLUpdate.h"
#include "engine/sql/VelSQLWords.h"
#include "engine/values/VlmException.h"

namespace vel {

using namespace sqlwords;

namespace {

[[noreturn]] void RaiseAt(int32_t code, const TToken& t) {
  throw VlmException(code, "", {t.Text, t.Line, t.Column});
}

// The statement classes of the second word of ALTER, CREATE and DROP.
enum class TDdl { AlterTable, CreateTable, CreateIndex, DropTable, DropIndex };

std::unique_ptr<TVelSQLCommand> CreateDdl(TDdl kind, TVelLexer* lexer, const TToken& first) {
  switch (kind) {
    case TDdl::AlterTable:
      return std::make_unique<TVelDDLAlterTable>(lexer);
    case TDdl::CreateTable:
      return std::make_unique<TVelDDLCreateTable>(lexer);
    case TDdl::CreateIndex:
      return std::make_unique<TVelDDLCreateIndex>(lexer);
    case TDdl::DropTable:
      return std::make_unique<TVelDDLDropTable>(lexer);
    case TDdl::DropIndex:
      return std::make_unique<TVelDDLDropIndex>(lexer);
  }
  // Reached only for a kind outside the enum; raises 1003 at the command's first token.
  RaiseAt(1003, first);
}

}  // namespace

TSQLScriptProcessor::TSQLScriptProcessor(std::string_view sql, TParams* params)
    : lexer_(std::make_unique<TVelLexer>(sql, params)), params_(params) {
  ParseAll();
}

TSQLScriptProcessor::TSQLScriptProcessor(std::string_view sql, TParams* params,
                                         const std::vector<TSQLCommand>& lexed)
    : lexer_(std::make_unique<TVelLexer>(sql, params, lexed)), params_(params) {
  ParseAll();
}

void TSQLScriptProcessor::ParseAll() {
  // An empty script raises 1001 before any statement is built.
  if (lexer_->CommandCount() == 0) throw VlmException(1001, "");
  while (lexer_->NextCommand()) statements_.push_back(CreateStatement());
}

TSQLScriptProcessor::~TSQLScriptProcessor() = default;

std::unique_ptr<TVelSQLCommand> TSQLScriptProcessor::CreateStatement() {
  TToken first;
  // A command without a current token raises 1002.
  if (!lexer_->CurrentToken(first)) throw VlmException(1002, "");
  // ALTER, CREATE and DROP: the second word chooses the statement, which
  // starts parsing at it.
  auto second_word = [&](int32_t other_code, int32_t end_code) -> TToken {
    // Peeking means a wrong word raises other_code at that word before it is consumed. A command
    // ending after the first word raises end_code with the first word's line.
    TToken second;
    if (!lexer_->PeekToken(second)) throw VlmException(end_code, "", {first.Line});
    if (!IsWord(second, "TABLE") && !IsWord(second, "INDEX") && !IsWord(second, "UNIQUE")) {
      RaiseAt(other_code, second);
    }
    lexer_->NextToken(second);
    return second;
  };
  std::unique_ptr<TVelSQLCommand> statement;
  // Zero means no check that the command is used up; CREATE and DROP set none.
  int32_t trailing_code = 0;
  if (IsWord(first, "ALTER")) {
    const TToken second = second_word(2035, 2036);
    // INDEX and UNIQUE pass the lambda but ALTER takes only TABLE, so they raise 2035 here.
    if (!IsWord(second, "TABLE")) RaiseAt(2035, second);
    statement = CreateDdl(TDdl::AlterTable, lexer_.get(), first);
    trailing_code = 2043;
  } else if (IsWord(first, "CREATE")) {
    const TToken second = second_word(2002, 2001);
    // UNIQUE, like INDEX, chooses the index statement.
    statement = CreateDdl(IsWord(second, "TABLE") ? TDdl::CreateTable : TDdl::CreateIndex,
                          lexer_.get(), first);
  } else if (IsWord(first, "DROP")) {
    const TToken second = second_word(2035, 2036);
    // DROP UNIQUE passes the lambda but is rejected here with 2035.
    if (IsWord(second, "UNIQUE")) RaiseAt(2035, second);
    statement =
        CreateDdl(IsWord(second, "TABLE") ? TDdl::DropTable : TDdl::DropIndex, lexer_.get(), first);
  } else if (IsWord(first, "DELETE")) {
    statement = std::make_unique<TVelSQLDelete>(lexer_.get());
    trailing_code = 2067;
  } else if (IsWord(first, "INSERT")) {
    statement = std::make_unique<TVelSQLInsert>(lexer_.get());
    trailing_code = 2068;
  } else if (IsWord(first, "UPDATE")) {
    statement = std::make_unique<TVelSQLUpdate>(lexer_.get());
    trailing_code = 2069;
  } else if (IsWord(first, "SELECT") || first.Kind == TTokenKind::tktLeftParenthesis) {
    statement = std::make_unique<TVelSQLUnion>(lexer_.get());
    trailing_code = 1006;
  } else if (first.Kind == TTokenKind::tktReservedWord) {
    RaiseAt(1003, first);
  } else {
    RaiseAt(1059, first);
  }
  // Every statement uses up its command.
  TToken rest;
  // A token still current after parsing raises that statement's own code at it, e.g. 2068 for text
  // left after an INSERT.
  if (trailing_code != 0 && lexer_->CurrentToken(rest)) RaiseAt(trailing_code, rest);
  return statement;
}

bool TSQLScriptProcessor::KeepForRerun(const std::vector<TSQLCommand>& lexed,
                                       std::vector<bool>& value_params) {
  // Counted over all commands, so the count sizes value_params for the whole script.
  size_t markers = 0;
  for (const TSQLCommand& c : lexed) {
    for (const TToken& t : c.Tokens) {
      if (t.Kind == TTokenKind::tktParam) ++markers;
    }
  }
  std::vector<int32_t> taken;
  for (const auto& statement : statements_) {
    // A statement already reset by a failed run, or one that cannot keep its tree, makes the whole
    // script unfit for rerun.
    if (!statement || !statement->KeepForRerun(taken)) return false;
  }
  // A marker whose value the kept trees take must stand in exactly one
  // constant; the others (TOP, PASSWORD, a sub-query's text, ...) keep the
  // value they were parsed with.
  value_params.assign(markers, false);
  // With 3 markers and taken {0, 2}, value_params becomes {true, false, true}. Taken {1, 1} fails
  // as a duplicate, and {3} fails as out of range.
  for (const int32_t index : taken) {
    if (index < 0 || static_cast<size_t>(index) >= markers) return false;
    if (value_params[static_cast<size_t>(index)]) return false;
    value_params[static_cast<size_t>(index)] = true;
  }
  // From here ExecuteAll releases runs instead of destroying statements.
  kept_ = true;
  return true;
}

void TSQLScriptProcessor::PrepareRerun(const std::vector<TVlmValue>& params) {
  // Expects a successful KeepForRerun, since only then is every statement still present after
  // earlier runs.
  for (const auto& statement : statements_) statement->PrepareRerun(params);
}

void TSQLScriptProcessor::ExecuteAll(TVlmStatementContext& context) {
  for (size_t i = 0; i < statements_.size(); ++i) {
    TVelSQLCommand& statement = *statements_[i];
    // Each BeginStatement is paired with EndStatement(false) when Execute throws, or
    // EndStatement(true) when it succeeds.
    context.BeginStatement(statement.Writes());
    try {
      statement.Execute(context, true);
    } catch (...) {
      // The failed statement's tables close before its changes are undone.
      if (kept_) {
        statements_[i]->ReleaseRun();
      } else {
        statements_[i].reset();
      }
      context.EndStatement(false);
      // The original exception reaches the caller after the statement's end is recorded.
      throw;
    }
    // A statement that leaves no cursor has nothing more to keep open.
    if (kept_) {
      statement.ReleaseRun();
    } else if (i + 1 < statements_.size()) {
      statements_[i].reset();
    }
    context.EndStatement(true);
  }
}

TVelTable* TSQLScriptProcessor::GetResultDataset() {
  // Null when there are no statements or the last one was reset after a failure.
  if (statements_.empty() || !statements_.back()) return nullptr;
  return statements_.back()->GetResultDataset();
}

TVlmQueryOperator& TSQLScriptProcessor::GetResultTree() {
  // Only a cursor command has an operator tree; any other last statement, or a cursor without a
  // root, raises 1068.
  auto* cursor =
      statements_.empty() ? nullptr : dynamic_cast<TVelSQLCursorCommand*>(statements_.back().get());
  if (cursor == nullptr || cursor->Root() == nullptr) throw VlmException(1068, "");
  return *cursor->Root();
}

}  // namespace vel
