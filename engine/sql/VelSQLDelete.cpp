/*
 * Handles the DELETE statement. Parse rewrites the command's tokens so that a nested SELECT parses
 * the rest of the statement. Execute runs that select as a cursor on the base table, deletes every
 * row it shows and reports the count. For reruns, the select's WHERE tree is kept and restored.
 */
#include "engine/sql/VelSQLDelete.h"

#include "engine/components/VelSession.h"
#include "engine/dataset/VelTable.h"
#include "engine/sql/VelSQLSelect.h"
#include "engine/sql/VlmDMLSupport.h"
#include "engine/sql/VlmObjectName.h"
#include "engine/values/VlmException.h"

namespace vel {

TVelSQLDelete::TVelSQLDelete(TVelLexer* lexer) : TVelSQLCommand(lexer) { Parse(); }

TVelSQLDelete::~TVelSQLDelete() = default;

void TVelSQLDelete::Parse() {
  if (!CurrentToken()) throw VlmException(2070, "");
  // "DELETE FROM t ..." reads as "select * FROM t ...".
  TSQLCommand& command = lexer_->RewritableCommand();
  // Position is on the DELETE token, which becomes "*"; a copy marked as "select" goes in before
  // it, so "DELETE FROM t" becomes "select * FROM t". Both tokens keep DELETE's line and column
  // for error messages.
  const auto first = static_cast<size_t>(command.Position);
  TToken select = command.Tokens[first];
  select.Kind = TTokenKind::tktReservedWord;
  select.ReservedWord = rwSelect;
  select.Text = "select";
  TToken& star = command.Tokens[first];
  star.Kind = TTokenKind::tktString;
  star.ReservedWord = rwAny;
  star.Text = "*";
  command.Tokens.insert(command.Tokens.begin() + static_cast<std::ptrdiff_t>(first),
                        std::move(select));
  // TokenCount is kept equal to the list size, as RewritableCommand requires after a rewrite.
  command.TokenCount = static_cast<int32_t>(command.Tokens.size());
  // The select parses from the same Position, now on "select", and uses up the rest of the
  // command; CurrentToken then re-reads where it stopped.
  select_ = std::make_unique<TVelSQLSelect>(lexer_);
  CurrentToken();
}

bool TVelSQLDelete::KeepForRerun(std::vector<int32_t>& params) {
  return KeepSelectWhere(*select_, kept_where_, params);
}

void TVelSQLDelete::PrepareRerun(const std::vector<TVlmValue>& params) {
  RestoreSelectWhere(*select_, kept_where_, params);
}

void TVelSQLDelete::ReleaseRun() { select_->ReleaseRun(); }

void TVelSQLDelete::Execute(TVlmStatementContext& context, bool /*top_level*/) {
  for (const auto& ref : select_->TableRefs) {
    if (ref->RefKind == TVlmTableReference::Kind::Table) {
      CheckObjectName(ref->TableName, TVlmObjectKind::okTable);
    }
  }
  // Passing false skips the cursor command's read-only handling, which only a top-level statement
  // applies.
  select_->Execute(context, false);
  TVlmQueryOperator* root = select_->Root();
  RequireBaseTableRoot(root, "TVelSQLDelete.Execute");
  // For a live root, ResultTable is the base table itself, so deletions reach the stored rows.
  TVelTable& table = *root->ResultTable();
  TVelSessionLock lock(table.DatasetSession());
  int32_t count = 0;
  // The loop has no Next: it ends only when Delete leaves the cursor at Eof, and each Delete
  // counts one row.
  for (table.First(); !table.Eof();) {
    table.Delete();
    ++count;
  }
  context.SetRowsAffected(count);
}

}  // namespace vel
