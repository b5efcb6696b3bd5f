/*
 * Parses an UPDATE and executes it through a rewritten SELECT. Parse reads the target table,
 * optional password and SET list. It then rewrites the lexer's token list in place so the command
 * reads "SELECT columns FROM [MEMORY] table" followed by the original WHERE and any later tokens,
 * and parses that with TVelSQLSelect. Execute runs that select for a live cursor on the base table
 * and edits each row it found. KeepForRerun and PrepareRerun save and restore the value trees and
 * the select's WHERE between runs.
 */
#include "engine/sql/VelSQLUpdate.h"

#include <cstring>

#include "engine/components/VelSession.h"
#include "engine/dataset/VelTable.h"
#include "engine/platform/Exception.h"
#include "engine/sql/VelSQLSelect.h"
#include "engine/sql/VelSQLWords.h"
#include "engine/sql/VlmDMLSupport.h"
#include "engine/sql/VlmObjectName.h"
#include "engine/values/VlmException.h"

namespace vel {

using namespace sqlwords;

TVelSQLUpdate::TVelSQLUpdate(TVelLexer* lexer) : TVelSQLCommand(lexer) { Parse(); }

TVelSQLUpdate::~TVelSQLUpdate() = default;

namespace {

// Synthetic tokens take the line and column of the UPDATE word, so errors in the rewritten part
// point at the start of the command.
TToken MakeToken(const TToken& at, TTokenKind kind, std::string text) {
  TToken t;
  t.Kind = kind;
  t.Line = at.Line;
  t.Column = at.Column;
  if (kind == TTokenKind::tktReservedWord) t.ReservedWord = FindReservedWord(text);
  t.Text = std::move(text);
  return t;
}

}  // namespace

void TVelSQLUpdate::Parse() {
  if (!CurrentToken()) throw VlmException(2082, "");
  const TToken first = token_;
  // Tokens before this position are kept unchanged by the rewrite.
  const int32_t start = Position();
  RequireNext(2083);
  if (IsWord(token_, "MEMORY")) {
    memory_ = true;
    RequireNext(2151);
    if (!InSet(token_, kNameOrReserved)) RaiseAtToken(2151);
  } else if (!InSet(token_, kNameOrReserved)) {
    RaiseAtToken(2083);
  }
  table_ = token_.Text;
  RequireNext(2085);
  if (IsWord(token_, "PASSWORD")) {
    RequireNext(2084);
    if (token_.Kind != K::tktQuotedString) RaiseAtToken(2084);
    password_ = token_.Text;
    RequireNext(2085);
  }
  if (!IsWord(token_, "SET")) RaiseAtToken(2085);
  RequireNext(2086);
  for (;;) {
    columns_.push_back(token_.Text);
    RequireNext(2086);
    if (!IsSymbol(token_, "=")) RaiseAtToken(2086);
    RequireNext(2087);
    auto value = std::make_unique<TVlmExpression>(lexer_);
    value->RequireValue();
    values_.push_back(std::move(value));
    CurrentToken();
    // The SET list ends at the end of the command or at WHERE.
    if (token_.Kind == K::tktNone || IsWord(token_, "WHERE")) break;
    if (token_.Kind != K::tktComma) RaiseAtToken(2088, {","});
    RequireNext(2087);
  }

  // "SELECT columns FROM [MEMORY] table" followed by WHERE and the rest.
  TSQLCommand& command = lexer_->RewritableCommand();
  // For "UPDATE t SET a = 1, b = 2 WHERE c > 0", `rest` points at WHERE, and the tokens become
  // "SELECT a, b FROM t WHERE c > 0".
  const int32_t rest = token_.Kind == K::tktNone ? command.TokenCount : Position();
  std::vector<TToken> tokens(command.Tokens.begin(), command.Tokens.begin() + start);
  tokens.push_back(MakeToken(first, K::tktReservedWord, "SELECT"));
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (i > 0) tokens.push_back(MakeToken(first, K::tktComma, ","));
    tokens.push_back(MakeToken(first, K::tktString, columns_[i]));
  }
  tokens.push_back(MakeToken(first, K::tktReservedWord, "FROM"));
  if (memory_) tokens.push_back(MakeToken(first, K::tktReservedWord, "MEMORY"));
  tokens.push_back(MakeToken(first, K::tktString, table_));
  tokens.insert(tokens.end(), command.Tokens.begin() + rest,
                command.Tokens.begin() + command.TokenCount);
  command.Tokens = std::move(tokens);
  command.TokenCount = static_cast<int32_t>(command.Tokens.size());
  // Rewinding to `start` makes the new select begin at the synthetic SELECT.
  command.Position = start;
  select_ = std::make_unique<TVelSQLSelect>(lexer_);
  // The password goes on the first table reference, which is the table named in the rewritten
  // FROM.
  if (!password_.empty() && !select_->TableRefs.empty()) {
    select_->TableRefs[0]->Password = password_;
  }
  CurrentToken();
}

// Values are kept first. If they cannot be kept, the WHERE is not kept either.
bool TVelSQLUpdate::KeepForRerun(std::vector<int32_t>& params) {
  if (!KeepValueTrees(values_, kept_values_, params)) return false;
  return KeepSelectWhere(*select_, kept_where_, params);
}

void TVelSQLUpdate::PrepareRerun(const std::vector<TVlmValue>& params) {
  RestoreValueTrees(values_, kept_values_, params);
  RestoreSelectWhere(*select_, kept_where_, params);
}

void TVelSQLUpdate::ReleaseRun() { select_->ReleaseRun(); }

// The select must yield a base-table root so that its result table is the real table being
// changed. The session lock covers the whole loop. Column numbers and value bindings are resolved
// before any row is edited.
void TVelSQLUpdate::Execute(TVlmStatementContext& context, bool /*top_level*/) {
  CheckObjectName(table_, TVlmObjectKind::okTable);
  select_->Execute(context, false);
  TVlmQueryOperator* root = select_->Root();
  RequireBaseTableRoot(root, "TVelSQLUpdate.Execute");
  TVelTable& table = *root->ResultTable();
  TVelSessionLock lock(table.DatasetSession());
  std::vector<int32_t> columns;
  for (const std::string& name : columns_) columns.push_back(ColumnNumber(table, name));
  for (auto& value : values_) value->Bind(root);

  // The rows are found first and then changed one by one through their
  // identifiers: a changed row may leave the cursor or move in it (a new
  // key, a new identifier), which must neither skip a row nor change one
  // twice.
  std::vector<TBookmark> rows;
  for (table.First(); !table.Eof(); table.Next()) rows.push_back(table.GetBookmark());
  const TVlmEvalContext eval{nullptr, &context};
  int32_t count = 0;
  for (const TBookmark& row : rows) {
    table.GotoBookmark(row);
    // A bookmark that no longer leads to the same row stops the whole update.
    if (table.Eof() || table.GetBookmark() != row) {
      throw Exception("TVelSQLUpdate.Execute - a row to update has left the table");
    }
    uint32_t id = 0;
    // The first four bytes of the bookmark are read as the record identifier passed to
    // StoreColumnValue.
    std::memcpy(&id, row.data(), 4);
    // Every value is computed from the row as it was.
    std::vector<TVlmValue> values(values_.size());
    for (size_t i = 0; i < values_.size(); ++i) {
      values[i].CopyFrom(values_[i]->Evaluate(eval));
      ResolveBlobMarker(values[i], context.StatementParams());
    }
    table.Edit();
    try {
      for (size_t i = 0; i < values.size(); ++i) {
        StoreColumnValue(table, columns[i], values[i], 2157, id);
      }
      table.Post();
    } catch (...) {
      if (table.State() == TDataSetState::dsEdit) table.Cancel();
      throw;
    }
    ++count;
  }
  context.SetRowsAffected(count);
}

}  // namespace vel
