/*
 * Handles INSERT INTO. Parse reads an optional MEMORY, the table name, an optional quoted PASSWORD
 * and an optional column list. It then reads either a VALUES list of expressions or a query parsed
 * as a union. Execute opens the target in the statement's session and database, or MEMORY, and
 * posts one row for VALUES or one row per query row, placing each value through TargetColumn.
 * Reruns keep only the VALUES trees.
 */
#include "engine/sql/VelSQLInsert.h"

#include <functional>

#include "engine/dataset/VelTable.h"
#include "engine/platform/Exception.h"
#include "engine/platform/Field.h"
#include "engine/sql/VelSQLSelect.h"
#include "engine/sql/VelSQLUnion.h"
#include "engine/sql/VelSQLWords.h"
#include "engine/sql/VlmDMLSupport.h"
#include "engine/sql/VlmObjectName.h"
#include "engine/tables/VelDataManager.h"
#include "engine/values/VlmException.h"

namespace vel {

using namespace sqlwords;

TVelSQLInsert::TVelSQLInsert(TVelLexer* lexer) : TVelSQLCommand(lexer) { Parse(); }

void TVelSQLInsert::Parse() {
  // Position must be on the INSERT token; an empty command raises 2070.
  if (!CurrentToken()) throw VlmException(2070, "");
  RequireNext(2071);
  if (!IsWord(token_, "INTO")) RaiseAtToken(2071);
  RequireNext(2072);
  if (IsWord(token_, "MEMORY")) {
    memory_ = true;
    RequireNext(2150);
    if (!InSet(token_, kNameOrReserved)) RaiseAtToken(2150);
  } else if (!InSet(token_, kNameOrReserved)) {
    RaiseAtToken(2072);
  }
  table_ = token_.Text;
  RequireNext(2075);
  if (IsWord(token_, "PASSWORD")) {
    RequireNext(2080);
    if (token_.Kind != K::tktQuotedString) RaiseAtToken(2080);
    password_ = token_.Text;
    RequireNext(2079);
  }
  if (token_.Kind == K::tktLeftParenthesis) {
    // The names are separated by commas up to ")", so "(a, b)" gives columns_ {a, b}. An empty
    // "()" raises 2156, because the first token read is ")".
    for (;;) {
      RequireNext(2156);
      if (!InSet(token_, kNameOrReserved)) RaiseAtToken(2156);
      columns_.push_back(token_.Text);
      RequireNext(2074);
      if (token_.Kind == K::tktComma) continue;
      if (token_.Kind != K::tktRightParenthesis) RaiseAtToken(2074);
      break;
    }
    RequireNext(2076);
  }
  if (IsWord(token_, "VALUES")) {
    RequireNext(2077);
    if (token_.Kind != K::tktLeftParenthesis) RaiseAtToken(2077);
    for (;;) {
      RequireNext(2073);
      // Each value is an expression parsed from the current token; CurrentToken then re-reads the
      // token where it stopped, which must be "," or ")".
      auto value = std::make_unique<TVlmExpression>(lexer_);
      value->RequireValue();
      values_.push_back(std::move(value));
      if (!CurrentToken()) RaiseAtToken(2073);
      if (token_.Kind == K::tktComma) continue;
      if (token_.Kind != K::tktRightParenthesis) RaiseAtToken(2074);
      // Steps past ")"; the result is ignored because nothing may follow.
      NextToken();
      break;
    }
    // A column list pairs its names with the values one to one.
    if (!columns_.empty() && columns_.size() != values_.size()) {
      throw Exception("TVelSQLInsert.Parse - the column list names " +
                      std::to_string(columns_.size()) + " columns but VALUES gives " +
                      std::to_string(values_.size()) + " values");
    }
    return;
  }
  if (IsWord(token_, "SELECT") || token_.Kind == K::tktLeftParenthesis) {
    select_ = std::make_unique<TVelSQLUnion>(lexer_);
    CurrentToken();
  }
  // Anything else is left for the script processor to reject.
}

bool TVelSQLInsert::KeepForRerun(std::vector<int32_t>& params) {
  // INSERT ... SELECT runs a query: it is parsed again for every run.
  if (select_) return false;
  return KeepValueTrees(values_, kept_values_, params);
}

void TVelSQLInsert::PrepareRerun(const std::vector<TVlmValue>& params) {
  RestoreValueTrees(values_, kept_values_, params);
}

// With a column list, a position maps to that name's column. Without one, the position is the
// field number: in a table of 3 fields, positions 0 to 2 map to themselves, 3 gives -1 and 4
// raises 9.
int32_t TVelSQLInsert::TargetColumn(TVelDataset& target, size_t position) const {
  if (!columns_.empty()) {
    if (position >= columns_.size()) {
      throw Exception(
          "TVelSQLInsert.Execute - the query gives more columns than the column "
          "list names (" +
          std::to_string(columns_.size()) + ")");
    }
    return ColumnNumber(target, columns_[position]);
  }
  const int32_t n = target.DataManager()->FieldCount();
  const auto p = static_cast<int32_t>(position);
  if (p > n) throw VlmException(9, "", {target.TableName(), p});
  return p == n ? -1 : p;
}

namespace {

// The target's new record is cancelled when writing it fails.
void PostRow(TVelTable& target, const std::function<void()>& fill) {
  target.Insert();
  try {
    fill();
    target.Post();
  } catch (...) {
    // Cancel runs only while the record is still being inserted, since a failed Post may have
    // changed the state; the error is then raised again.
    if (target.State() == TDataSetState::dsInsert) target.Cancel();
    throw;
  }
}

}  // namespace

void TVelSQLInsert::Execute(TVlmStatementContext& context, bool top_level) {
  CheckObjectName(table_, TVlmObjectKind::okTable);
  // A separate table object, so the target's cursor is independent of the query's result cursor.
  TVelTable target;
  const bool in_memory = memory_ || context.InMemory();
  target.SetSessionName(context.SessionName());
  if (in_memory) {
    target.SetDatabaseName("MEMORY");
  } else {
    target.SetDatabaseName(context.DatabaseName());
    // The file name is set only when the context has one; otherwise the database name alone
    // selects the database.
    if (!context.DatabaseFileName().empty()) target.SetDatabaseFileName(context.DatabaseFileName());
  }
  target.SetInMemory(in_memory);
  target.SetTableName(table_);
  target.SetPassword(password_);
  target.SetCacheEnabled(false);
  target.Open();

  if (!select_) {
    const TVlmEvalContext eval{nullptr, &context};
    // One row: each value is evaluated, copied, its BLOB marker resolved against the statement's
    // parameters, and stored at its target column, with 2158 for a failed store.
    PostRow(target, [&] {
      for (size_t i = 0; i < values_.size(); ++i) {
        TVlmValue v;
        v.CopyFrom(values_[i]->Evaluate(eval));
        ResolveBlobMarker(v, context.StatementParams());
        StoreColumnValue(target, TargetColumn(target, i), v, 2158, 0);
      }
    });
    context.SetRowsAffected(1);
    return;
  }

  // The query runs with the INSERT's own top_level, so a top-level INSERT ... SELECT also applies
  // the cursor command's read-only handling to the context.
  select_->Execute(context, top_level);
  TVelTable* result = select_->GetResultDataset();
  if (result == nullptr) throw VlmException(1068, "");
  int32_t rows = 0;
  // Posts one target row of `columns` values, each fetched by position through `read`, with 2159
  // for a failed store, and counts it.
  auto insert_row = [&](int32_t columns, const std::function<void(TVlmValue&, int32_t)>& read) {
    PostRow(target, [&] {
      for (int32_t c = 0; c < columns; ++c) {
        TVlmValue v;
        read(v, c);
        StoreColumnValue(target, TargetColumn(target, static_cast<size_t>(c)), v, 2159, 0);
      }
    });
    ++rows;
  };
  if (select_->Root()->IsLive()) {
    // A live result is the base table itself (one SELECT of plain columns):
    // its listed columns, or all of them, are read in full first, since the
    // target may be the queried table.
    const TVelSQLSelect& query = *select_->RootNode()->Select;
    TVelDataManager& source = *result->DataManager();
    bool star = query.SelectAll;
    for (const TVlmSelectListItem& item : query.SelectList) star = star || item.Star;
    std::vector<int32_t> fields;
    if (star) {
      // With a star, every result field is read; a field past the data manager's field count is
      // read as field number -1.
      for (int32_t c = 0; c < result->FieldCount(); ++c) {
        fields.push_back(c < source.FieldCount() ? c : -1);
      }
    } else {
      for (const TVlmSelectListItem& item : query.SelectList) {
        // Otherwise each listed column is looked up by name in the source data manager.
        fields.push_back(source.InternalGetFieldNo(item.FieldName, true));
      }
    }
    const auto columns = static_cast<int32_t>(fields.size());
    std::vector<std::vector<TVlmValue>> copy;
    // For example, "INSERT INTO t SELECT a FROM t" on 2 rows copies both rows here first, then
    // posts 2 new rows, so the new rows are never read back by this loop.
    for (result->First(); !result->Eof(); result->Next()) {
      std::vector<TVlmValue>& row = copy.emplace_back(fields.size());
      for (size_t c = 0; c < fields.size(); ++c) result->GetFieldValue(row[c], fields[c], true);
    }
    for (std::vector<TVlmValue>& row : copy) {
      insert_row(columns,
                 [&](TVlmValue& v, int32_t c) { v = std::move(row[static_cast<size_t>(c)]); });
    }
  } else {
    // A materialised result is a copy already; its fields are the output.
    for (result->First(); !result->Eof(); result->Next()) {
      // Output fields are read by position, so query column c goes to target position c.
      insert_row(result->FieldCount(),
                 [&](TVlmValue& v, int32_t c) { result->GetFieldValueByOutputField(v, c, true); });
    }
  }
  // Only rows that were posted are counted; a failure raises before anything is reported.
  context.SetRowsAffected(rows);
}

}  // namespace vel
