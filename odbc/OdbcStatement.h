#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "odbc/ColumnDescription.h"
#include "odbc/DirectRead.h"
#include "odbc/OdbcHandle.h"
#include "odbc/OdbcParameter.h"
#include "odbc/StatementOptions.h"
#include "odbc/StatementText.h"

namespace vel {

class TDataSet;
class TField;
class TVelCatalogTable;
class TVelOdbcConnection;
class TVelResultCursor;
class TVelQuery;
class TVelValueSource;

// Where a column's values go: SQLBindCol's buffers for the first row of a
// row set (later rows follow at the binding's stride), or SQLGetData's
// buffer. Addresses are kept at full width and used only while fetching.
struct TVelColumnBinding {
  SQLSMALLINT CType = SQL_C_DEFAULT;
  SQLPOINTER Buffer = nullptr;
  SQLLEN BufferLength = 0;
  SQLLEN* Indicator = nullptr;  // length or indicator; may be null
};

// A statement record, allocated on a connected connection; it lives until
// it is dropped or its connection disconnects. It keeps its options, the
// prepared text, the parameter and column bindings, and the result being
// fetched (a dataset handed over by whatever ran the statement).
//
// The fetch calls return the ODBC return code and post their warnings and
// row errors on the statement's diagnostics; a failure of the whole call
// is raised (EOdbcError with its SQLSTATE, or an engine error).
class TVelOdbcStatement : public TVelOdbcHandle {
 public:
  static constexpr TVelHandleKind kKind = TVelHandleKind::hkStatement;

  explicit TVelOdbcStatement(TVelOdbcConnection* connection);
  ~TVelOdbcStatement() override;

  TVelOdbcConnection* Connection() const { return connection_; }
  const std::string& Secret() const override;

  // --- options (the connection's statement options are the defaults)
  // False when another value than the one asked for was kept (01S02).
  bool SetOption(uint16_t option, SQLULEN value);
  SQLULEN GetOption(uint16_t option) const;
  const TVelStatementOptions& Options() const { return options_; }

  // --- text and parameters
  // Keeps the text and counts its markers; nothing runs. 24000 while a
  // cursor is open.
  void Prepare(std::string text);
  bool Prepared() const { return prepared_ != nullptr; }
  // The prepared text; S1010 before Prepare.
  const TVelStatementText& PreparedText() const;
  // The markers of the prepared text; S1010 before Prepare.
  int32_t NumParams() const { return PreparedText().MarkerCount(); }
  // Binding a number again replaces its binding. S1093 for number 0 and
  // CheckParamBinding's errors.
  void BindParameter(uint16_t number, const TVelParamBinding& binding);
  void ResetParams() { params_.clear(); }
  const std::map<uint16_t, TVelParamBinding>& Params() const { return params_; }
  // Parameter arrays (SQLParamOptions): every execution runs the text once
  // for each of `sets` sets of values, the values of set i lying i elements
  // after the bound ones (column-wise: fixed C types at their size, the
  // others at the buffer length; indicators at sizeof(SQLLEN)). `processed`
  // (may be null) receives the number of the set running. S1107 for 0.
  void SetParamSets(SQLULEN sets, SQLULEN* processed);
  // The same pieces one at a time, as ODBC 3 statement attributes set them,
  // with two more: `status` (may be null) receives one element a set
  // (SQL_PARAM_SUCCESS, SQL_PARAM_ERROR for the set that failed,
  // SQL_PARAM_UNUSED for the sets that did not run), and a non-zero bind
  // type binds parameters row-wise: the values and indicators of set i lie
  // i row structures of that size after the bound ones.
  void SetParamSetSize(SQLULEN sets);
  void SetParamsProcessed(SQLULEN* processed) { params_processed_ = processed; }
  void SetParamStatus(SQLUSMALLINT* status) { param_status_ = status; }
  void SetParamBindType(SQLULEN bind_type) { param_bind_type_ = bind_type; }
  // An offset (read at every execution; null for none) added to the
  // addresses of every bound parameter value and indicator.
  void SetParamBindOffset(SQLLEN* offset) { param_bind_offset_ = offset; }
  SQLLEN* ParamBindOffset() const { return param_bind_offset_; }
  SQLULEN ParamSetSize() const { return param_sets_; }
  SQLULEN* ParamsProcessed() const { return params_processed_; }
  SQLUSMALLINT* ParamStatus() const { return param_status_; }
  SQLULEN ParamBindType() const { return param_bind_type_; }
  // The row set of SQLFetch and SQLFetchScroll (ODBC 3 statement
  // attributes): its size, and where the number of rows fetched and the
  // status of each row go (may be null). SQLExtendedFetch keeps its own
  // SQL_ROWSET_SIZE option.
  void SetRowArraySize(SQLULEN rows);
  void SetRowsFetched(SQLULEN* rows_fetched) { rows_fetched_ = rows_fetched; }
  void SetRowStatus(SQLUSMALLINT* row_status) { row_status_ = row_status; }
  SQLULEN RowArraySize() const { return row_array_size_; }
  SQLULEN* RowsFetched() const { return rows_fetched_; }
  SQLUSMALLINT* RowStatus() const { return row_status_; }
  // SQLFetchScroll: FetchScroll with the row-set attributes.
  SQLRETURN FetchRowSet(SQLUSMALLINT orientation, SQLLEN offset) {
    return FetchScroll(orientation, offset, row_array_size_, rows_fetched_, row_status_);
  }
  // The text to run for `text` with the values of parameter set `set` read
  // now. 07001 when a marker has no bound parameter; ParamLiteral's errors.
  TVelCommandText CommandText(const TVelStatementText& text, SQLULEN set = 0) const;

  // --- running
  // Runs the prepared text with the bound parameters' values read now. A
  // text whose last command is a query becomes the statement's result;
  // any other runs for its effect, and RowCount gives the rows it changed.
  // With autocommit off the statement joins the connection's transaction;
  // otherwise it is committed when it returns, and a statement that fails
  // changes nothing. With several parameter sets the text runs once per set
  // (each run one statement) and RowCount sums their rows; a failing set
  // stops the runs (the sets before it stay done, the processed count
  // names it), and a query takes one set only (S1C00). 24000 while a
  // cursor is open, S1010 before Prepare, 07001 for a marker without a
  // bound parameter.
  void Execute();
  // Prepare and Execute in one.
  void ExecDirect(std::string text);

  // --- the result
  // Makes the open `dataset` (not owned; it must stay open until the
  // cursor is closed) the statement's result, positioned before its first
  // row. Only the statement moves it from then on.
  void OpenResult(TDataSet& dataset);
  // Makes a catalog function's table the result. The statement owns it and
  // drops the table when the cursor is closed, the statement runs again or
  // is freed.
  void OpenCatalogResult(std::unique_ptr<TVelCatalogTable> table);
  // Closes the cursor (SQL_CLOSE); bindings and parameters stay.
  void CloseCursor();
  bool HasResult() const { return result_ != nullptr; }
  // The result's columns; 0 without a result.
  int32_t NumResultCols() const;
  // Result column `column` described; S1010 without a result, S1002 for a
  // number outside 1..NumResultCols.
  TVelColumnDescription DescribeColumn(int32_t column) const;
  // The rows of the open result, else the rows the last execution changed;
  // -1 when unknown.
  SQLLEN RowCount() const { return row_count_; }

  // --- binding and fetching
  // Binding a column again replaces its binding; a null buffer unbinds it.
  // S1002 for column 0 (no bookmarks) or one beyond an open result, S1003
  // for an unknown C type, S1090 for a negative buffer length.
  void BindColumn(uint16_t column, const TVelColumnBinding& binding);
  void UnbindColumns() {
    columns_.clear();
    plan_valid_ = false;
  }
  const std::map<uint16_t, TVelColumnBinding>& Columns() const { return columns_; }

  // Positions the row set (SQL_FETCH_NEXT, FIRST, LAST, PRIOR, ABSOLUTE,
  // RELATIVE) and fills the bound columns of its rows. `rows_fetched` and
  // `row_status` (one element a row of the row set) may be null. A row set
  // past either end gives SQL_NO_DATA_FOUND, the cursor then standing
  // before the first or after the last row. Truncated values give
  // SQL_SUCCESS_WITH_INFO (01004); a row whose value cannot be given is
  // marked SQL_ROW_ERROR with its diagnostic (SQL_ERROR when every row
  // failed). 24000 without a result, S1106 for an unknown orientation,
  // S1C00 for SQL_FETCH_BOOKMARK.
  SQLRETURN FetchScroll(SQLUSMALLINT orientation, SQLLEN offset, SQLULEN rowset_size,
                        SQLULEN* rows_fetched, SQLUSMALLINT* row_status);
  // FetchScroll with the SQL_ROWSET_SIZE option.
  SQLRETURN ExtendedFetch(SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rows_fetched,
                          SQLUSMALLINT* row_status) {
    return FetchScroll(orientation, offset, options_.RowsetSize(), rows_fetched, row_status);
  }
  // The next row alone.
  SQLRETURN Fetch() { return FetchScroll(SQL_FETCH_NEXT, 0, 1, nullptr, nullptr); }

  // One value of the current row. Character and binary values come in
  // pieces: a cut piece gives SQL_SUCCESS_WITH_INFO (01004) and the length
  // still to come, the next call on the column continues, and a call after
  // the last piece gives SQL_NO_DATA_FOUND (a fixed value comes once).
  // 24000 without a current row, S1002, S1003, S1090 as BindColumn, 22002
  // for a NULL without an indicator.
  SQLRETURN GetData(uint16_t column, const TVelColumnBinding& target);

  // SQL_POSITION makes row `row` of the row set the current row;
  // SQL_REFRESH fills the bound columns of that row again (all rows for
  // row 0) and positions on it. Changes through the cursor (SQL_UPDATE,
  // SQL_DELETE, SQL_ADD) and locks are not supported (S1C00).
  SQLRETURN SetPos(SQLUSMALLINT row, SQLUSMALLINT operation, SQLUSMALLINT lock);
  // The result row the current row is; 0 when there is none.
  int64_t RowNumber() const;

  // --- cursor names
  // The name given, or one made up ("SQL_CUR" and a number) on first use.
  const std::string& CursorName();
  // 34000 for an invalid name, 3C000 for one another statement of the
  // connection has, 24000 while a cursor is open.
  void SetCursorName(const std::string& name);

 private:
  // 24000 without a result.
  void CheckResult() const;
  // Runs one command: a query becomes the result, anything else gives its
  // changed rows.
  void Run(const TVelCommandText& command);
  // Forgets SQLGetData's progress (the cursor moved).
  void ResetGetData();
  // How the bound columns are filled, decided once per result, binding
  // and binding type: columns read straight from the stored record first,
  // then those read through their field objects.
  void PlanTransfer();
  // Fills the bound columns of row set row `index` (0-based); the result
  // stands on that row. True when a value of the row could not be given
  // (its diagnostic is posted); `truncated` is set for a cut value.
  bool TransferRow(int64_t index, bool& truncated);
  // Fills rows [first, last) of the row set and their status elements.
  SQLRETURN TransferRows(int64_t first, int64_t last, SQLUSMALLINT* row_status);

  TVelOdbcConnection* connection_;  // not owned
  TVelStatementOptions options_;
  std::unique_ptr<TVelStatementText> prepared_;
  std::map<uint16_t, TVelParamBinding> params_;
  SQLULEN param_sets_ = 1;
  SQLULEN* params_processed_ = nullptr;
  SQLUSMALLINT* param_status_ = nullptr;
  SQLULEN param_bind_type_ = 0;
  SQLLEN* param_bind_offset_ = nullptr;
  SQLULEN row_array_size_ = 1;
  SQLULEN* rows_fetched_ = nullptr;
  SQLUSMALLINT* row_status_ = nullptr;
  std::map<uint16_t, TVelColumnBinding> columns_;
  // One bound column as PlanTransfer decided.
  struct TTransfer {
    uint16_t Column = 0;
    TVelColumnBinding Binding;
    SQLSMALLINT CType = SQL_C_DEFAULT;  // resolved
    int64_t Stride = 0;                 // of values between rows of a row set
    const TVelColumnSlot* Slot = nullptr;
    TVelSlotWriter Writer = nullptr;  // null: through the field object
  };
  std::vector<TTransfer> plan_;
  bool plan_valid_ = false;
  SQLULEN plan_bind_type_ = 0;
  std::string cursor_name_;
  SQLLEN row_count_ = -1;

  // Runs the statement's texts; the result cursor reads it while open.
  std::unique_ptr<TVelQuery> query_;
  std::unique_ptr<TVelResultCursor> result_;
  std::unique_ptr<TVelCatalogTable> catalog_;  // the result's table, if a catalog function made it
  // The row set: its first row (0 before the first row of the result,
  // RowCount + 1 after the last), the rows it holds, the size it was
  // fetched with, and the current row in it (from 1).
  int64_t rowset_start_ = 0;
  int64_t rowset_rows_ = 0;
  int64_t rowset_size_ = 1;
  int64_t current_row_ = 1;

  // SQLGetData's progress on one column of the current row.
  struct TGetData {
    uint16_t column = 0;
    SQLSMALLINT c_type = 0;
    int64_t offset = 0;
    bool done = false;
    std::unique_ptr<TVelValueSource> source;
  } get_data_;
};

}  // namespace vel
