// Running a statement's text through the query component.
#include <algorithm>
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

// Reads PreparedText before the cursor check, so an unprepared statement gives S1010 even while a
// cursor is open. The status array is filled with SQL_PARAM_UNUSED and the processed count is set
// to 0 before anything runs. With one set, the row count that Run leaves stands. With several
// sets, only positive counts are summed, so an unknown -1 adds nothing: sets changing 2, -1 and 4
// rows give RowCount 6.
void TVelOdbcStatement::Execute() {
  const TVelStatementText& text = PreparedText();
  if (HasResult()) throw EOdbcError("24000", "Invalid cursor state: the cursor is open");
  row_count_ = -1;
  const SQLULEN sets = param_sets_;
  SQLUSMALLINT* status = param_status_;
  if (status != nullptr) std::fill(status, status + sets, SQLUSMALLINT{SQL_PARAM_UNUSED});
  if (params_processed_ != nullptr) *params_processed_ = 0;
  // The query check happens before any set runs, so a refused query changes nothing.
  if (sets > 1 && TVelStatementText::YieldsCursor(text.Text())) {
    throw EOdbcError("S1C00", "A query runs with one parameter set, not " + std::to_string(sets));
  }
  SQLLEN rows = 0;
  for (SQLULEN set = 0; set < sets; ++set) {
    // The count is stored before the set runs, so after a failure it names the failing set: if the
    // second set (index 1) fails, it reads 2.
    if (params_processed_ != nullptr) *params_processed_ = set + 1;
    try {
      // A set's values are read before it runs: a failure there leaves the
      // database as the sets before it left it.
      Run(sets <= 1 ? CommandText(text) : CommandText(text, set));
    } catch (...) {
      if (status != nullptr) status[set] = SQL_PARAM_ERROR;
      // Leaves RowCount as the sum of the sets that succeeded before the failing one.
      if (sets > 1) row_count_ = rows;
      throw;
    }
    if (status != nullptr) status[set] = SQL_PARAM_SUCCESS;
    // A single set returns here and keeps Run's row_count_, which is -1 for a query and the
    // affected rows otherwise.
    if (sets <= 1) return;
    if (row_count_ > 0) rows += row_count_;
  }
  row_count_ = rows;
}

// Reuses one query object across executions, closing any earlier cursor first. The connection's
// transaction is ensured before the query opens or executes.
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
    // A BLOB parameter the query does not yet have is created with its type and name, then given
    // the value by assignment.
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
