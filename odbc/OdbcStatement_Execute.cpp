// Running a statement's text through the query component.
#include <string>
#include <utility>

#include "engine/components/VelDatabase.h"
#include "engine/components/VelSession.h"
#include "engine/query/VelQuery.h"
#include "odbc/EngineGuard.h"
#include "odbc/OdbcConnection.h"
#include "odbc/OdbcError.h"
#include "odbc/OdbcStatement.h"

namespace vel {

void TVelOdbcStatement::Execute() {
  const TVelStatementText& text = PreparedText();
  if (HasResult()) throw EOdbcError("24000", "Invalid cursor state: the cursor is open");
  row_count_ = -1;
  if (param_sets_ <= 1) {
    if (params_processed_ != nullptr) *params_processed_ = 1;
    // The parameters are read before anything runs: a failure here leaves
    // the database untouched.
    Run(CommandText(text));
    return;
  }
  if (TVelStatementText::YieldsCursor(text.Text())) {
    throw EOdbcError("S1C00",
                     "A query runs with one parameter set, not " + std::to_string(param_sets_));
  }
  SQLLEN rows = 0;
  for (SQLULEN set = 0; set < param_sets_; ++set) {
    if (params_processed_ != nullptr) *params_processed_ = set + 1;
    try {
      Run(CommandText(text, set));
    } catch (...) {
      row_count_ = rows;
      throw;
    }
    if (row_count_ > 0) rows += row_count_;
  }
  row_count_ = rows;
}

void TVelOdbcStatement::Run(const TVelCommandText& command) {
  TVelEngineGuard engine;
  if (!query_) {
    query_ = std::make_unique<TVelQuery>();
  }
  TVelQuery& query = *query_;
  query.Close();
  query.SetDatabaseName(connection_->Database()->DatabaseName());
  query.SetSessionName(connection_->Session()->SessionName());
  query.SetSQL(command.Text);
  // BLOB values travel as parameters that the text names.
  for (int32_t i = 0; i < command.Params.Count(); ++i) {
    const TParam& blob = command.Params.Items(i);
    TParam* target = query.Params().FindParam(blob.Name());
    if (target == nullptr) target = &query.Params().CreateParam(blob.DataType(), blob.Name());
    *target = blob;
  }
  connection_->EnsureTransaction();
  row_count_ = -1;
  if (command.Cursor) {
    query.Open();
    OpenResult(query);
  } else {
    query.ExecSQL();
    row_count_ = query.RowsAffected();
  }
}

void TVelOdbcStatement::ExecDirect(std::string text) {
  Prepare(std::move(text));
  Execute();
}

}  // namespace vel
