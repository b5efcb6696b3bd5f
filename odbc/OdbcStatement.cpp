/*
 * Holds an ODBC statement handle's state: its options, prepared text, parameter and column
 * bindings, result cursor and cursor name. Construction copies the connection's statement defaults
 * and registers the statement with its connection, and destruction closes the cursor and
 * unregisters it. CommandText works out where each parameter's value lies for one parameter set,
 * then hands that to ParamLiteral. OpenResult and OpenCatalogResult replace any open cursor with a
 * new TVelResultCursor, and CloseCursor drops it along with the catalog table and the query's
 * result. Calls into the engine run under a TVelEngineGuard.
 */
#include "odbc/OdbcStatement.h"

#include <atomic>

#include "engine/dataset/VelTable.h"
#include "engine/platform/DataSet.h"
#include "engine/query/VelQuery.h"
#include "odbc/CatalogTable.h"
#include "odbc/EngineGuard.h"
#include "odbc/OdbcConnection.h"
#include "odbc/OdbcError.h"
#include "odbc/OdbcTypes.h"
#include "odbc/ResultCursor.h"
#include "odbc/ValueConvert.h"

namespace vel {
namespace {

// Shared by every statement, so generated cursor names are unique across connections and threads.
std::atomic<uint64_t> g_cursor_number{0};

// Only letters in s are upper-cased, so the prefix must be written in capitals. "sql_cur2" starts
// with "SQL_CUR".
bool StartsWithText(const std::string& s, const char* prefix) {
  for (size_t i = 0; prefix[i] != '\0'; ++i) {
    if (i >= s.size()) return false;
    char c = s[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

TVelOdbcStatement::TVelOdbcStatement(TVelOdbcConnection* connection)
    : TVelOdbcHandle(kKind), connection_(connection) {
  // The defaults are copied before the statement joins its connection, so the connection never
  // lists a statement without its options.
  for (const auto& [option, value] : connection_->StatementDefaults()) {
    options_.Set(option, value);
  }
  connection_->AddStatement(this);
}

TVelOdbcStatement::~TVelOdbcStatement() {
  // A destructor must not throw, so any failure while closing is ignored; the statement must still
  // leave its connection's list.
  try {
    CloseCursor();
  } catch (...) {
  }
  connection_->RemoveStatement(this);
}

// Statement diagnostics hide the connection's password.
const std::string& TVelOdbcStatement::Secret() const { return connection_->Secret(); }

bool TVelOdbcStatement::SetOption(uint16_t option, SQLULEN value) {
  // The row number and the bookmark can only be read; setting either fails with S1092.
  if (option == SQL_ROW_NUMBER || option == SQL_GET_BOOKMARK) {
    throw EOdbcError("S1092",
                     "Option type out of range: " + std::to_string(option) + " can only be read");
  }
  return options_.Set(option, value);
}

SQLULEN TVelOdbcStatement::GetOption(uint16_t option) const {
  // Reading SQL_ROW_NUMBER with no result fails with 24000.
  if (option == SQL_ROW_NUMBER) {
    CheckResult();
    return static_cast<SQLULEN>(RowNumber());
  }
  return options_.Get(option);
}

void TVelOdbcStatement::Prepare(std::string text) {
  if (HasResult()) throw EOdbcError("24000", "Invalid cursor state: the cursor is open");
  prepared_ = std::make_unique<TVelStatementText>(std::move(text));
  // The row count returns to -1, so no count from an earlier execution is reported for the new
  // text.
  row_count_ = -1;
}

const TVelStatementText& TVelOdbcStatement::PreparedText() const {
  if (!prepared_) throw EOdbcError("S1010", "Function sequence error: no statement is prepared");
  return *prepared_;
}

void TVelOdbcStatement::BindParameter(uint16_t number, const TVelParamBinding& binding) {
  if (number == 0) throw EOdbcError("S1093", "Invalid parameter number 0");
  CheckParamBinding(binding);
  params_[number] = binding;
}

void TVelOdbcStatement::SetParamSets(SQLULEN sets, SQLULEN* processed) {
  // SQL_ATTR_PARAM_BIND_TYPE semantics aside, this sets the set count and also records where the
  // processed count goes; SetParamSetSize only changes the count.
  if (sets == 0) throw EOdbcError("S1107", "Row value out of range: 0 parameter sets");
  param_sets_ = sets;
  params_processed_ = processed;
}

void TVelOdbcStatement::SetRowArraySize(SQLULEN rows) {
  if (rows == 0) throw EOdbcError("S1009", "Invalid argument value: a row set of 0 rows");
  row_array_size_ = rows;
}

void TVelOdbcStatement::SetParamSetSize(SQLULEN sets) {
  if (sets == 0) throw EOdbcError("S1009", "Invalid argument value: 0 parameter sets");
  param_sets_ = sets;
}

TVelCommandText TVelOdbcStatement::CommandText(const TVelStatementText& text, SQLULEN set) const {
  // Build calls this function with a parameter number and the BLOB collection, and it returns the
  // text to put in place of that marker.
  return text.Build(connection_->DatabasePath(), [&](int32_t number, TParams& blobs) {
    auto it = params_.find(static_cast<uint16_t>(number));
    // The bound check runs before the cast can matter: without it, 65537 would be narrowed to 1
    // and take parameter 1's binding.
    if (number > UINT16_MAX || it == params_.end()) {
      throw EOdbcError("07001", "Wrong number of parameters: the statement has " +
                                    std::to_string(text.MarkerCount()) + " markers and parameter " +
                                    std::to_string(number) + " is not bound");
    }
    // The bind offset (read now, as the values) moves every address.
    const int64_t offset = param_bind_offset_ != nullptr ? *param_bind_offset_ : 0;
    // For the first set with no offset, the binding is used as bound.
    if (set == 0 && offset == 0) return ParamLiteral(it->second, number, blobs);
    TVelParamBinding b = it->second;
    const auto move = [&](int64_t bytes) {
      if (b.Value != nullptr) b.Value = static_cast<char*>(b.Value) + bytes;
      if (b.Indicator != nullptr) {
        b.Indicator = reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(b.Indicator) + bytes);
      }
    };
    move(offset);
    // The element size comes from the resolved C type, as in ReadValue.
    const SQLSMALLINT c_type = b.CType == SQL_C_DEFAULT ? DefaultCType(b.SqlType, false) : b.CType;
    const size_t fixed = FixedCTypeSize(c_type);
    const int64_t at = static_cast<int64_t>(set);
    // With row-wise binding, param_bind_type_ is the byte size of one row, and the value and
    // indicator both move by that much per set. For example, set 2 with 24-byte rows moves both by
    // 48 bytes.
    if (param_bind_type_ != 0) {
      move(at * static_cast<int64_t>(param_bind_type_));
      return ParamLiteral(b, number, blobs);
    }
    // Column-wise, each parameter has its own array: elements are the C type's fixed size, or
    // BufferLength bytes for text and binary. With a fixed size of 8, set 3 moves the value 24
    // bytes.
    const int64_t stride = fixed > 0 ? static_cast<int64_t>(fixed) : b.BufferLength;
    if (b.Value != nullptr) b.Value = static_cast<char*>(b.Value) + at * stride;
    // Indicators are a separate array of SQLLEN, so this pointer steps by one SQLLEN for each set.
    if (b.Indicator != nullptr) b.Indicator += at;
    return ParamLiteral(b, number, blobs);
  });
}

void TVelOdbcStatement::OpenResult(TDataSet& dataset) {
  CloseCursor();
  TVelEngineGuard engine;
  // The cursor gets the MaxRows option. RowCount below is read from the new cursor.
  result_ = std::make_unique<TVelResultCursor>(dataset, static_cast<int64_t>(options_.MaxRows()));
  plan_valid_ = false;
  row_count_ = static_cast<SQLLEN>(result_->RowCount());
  rowset_start_ = 0;
  rowset_rows_ = 0;
  // A fresh cursor starts on row 1 with a row set of one row.
  rowset_size_ = 1;
  current_row_ = 1;
}

void TVelOdbcStatement::OpenCatalogResult(std::unique_ptr<TVelCatalogTable> table) {
  CloseCursor();
  TVelEngineGuard engine;
  // OpenResult closes the cursor, and closing resets catalog_, so the table is stored only
  // afterwards. Keeping it keeps alive the table that Finish built.
  OpenResult(table->Finish());
  catalog_ = std::move(table);
}

void TVelOdbcStatement::CloseCursor() {
  // With nothing open, the function returns without taking the engine guard or closing the query.
  if (!result_ && !catalog_) return;
  TVelEngineGuard engine;
  // State for reading column data is reset before the cursor it reads from is destroyed.
  ResetGetData();
  plan_.clear();
  plan_valid_ = false;
  result_.reset();
  catalog_.reset();
  rowset_start_ = 0;
  rowset_rows_ = 0;
  // A query's result closes with its cursor (dropping a temporary table).
  if (query_) query_->Close();
}

int32_t TVelOdbcStatement::NumResultCols() const {
  if (!result_) return 0;
  TVelEngineGuard engine;
  return result_->ColumnCount();
}

TVelColumnDescription TVelOdbcStatement::DescribeColumn(int32_t column) const {
  if (!result_) throw EOdbcError("S1010", "Function sequence error: the statement has no result");
  TVelEngineGuard engine;
  return DescribeField(result_->Column(column));
}

void TVelOdbcStatement::CheckResult() const {
  if (!result_) throw EOdbcError("24000", "Invalid cursor state: the statement has no result");
}

void TVelOdbcStatement::BindColumn(uint16_t column, const TVelColumnBinding& binding) {
  if (column == 0)
    throw EOdbcError("S1002", "Invalid column number 0: bookmarks are not supported");
  if (CTypeClass(binding.CType) == TVelCTypeClass::ccUnknown) {
    throw EOdbcError("S1003", "Program type out of range: " + std::to_string(binding.CType));
  }
  if (binding.BufferLength < 0) throw EOdbcError("S1090", "Invalid string or buffer length");
  // A column can be checked against the result only when one is open; otherwise any nonzero number
  // is accepted.
  if (result_ && column > NumResultCols()) {
    throw EOdbcError("S1002", "Invalid column number " + std::to_string(column));
  }
  plan_valid_ = false;
  // Binding a null buffer unbinds the column.
  if (binding.Buffer == nullptr) {
    columns_.erase(column);
  } else {
    columns_[column] = binding;
  }
}

const std::string& TVelOdbcStatement::CursorName() {
  // The name is made on first use. For example, "SQL_CUR1" is made if the counter stood at 0.
  if (cursor_name_.empty()) cursor_name_ = "SQL_CUR" + std::to_string(++g_cursor_number);
  return cursor_name_;
}

void TVelOdbcStatement::SetCursorName(const std::string& name) {
  if (HasResult()) throw EOdbcError("24000", "Invalid cursor state: the cursor is open");
  // Names starting with SQL_CUR or SQLCUR, in any case, are refused, so a chosen name can never
  // match a generated one. At most 18 characters are allowed.
  if (name.empty() || name.size() > 18 || StartsWithText(name, "SQL_CUR") ||
      StartsWithText(name, "SQLCUR")) {
    throw EOdbcError("34000", "Invalid cursor name '" + name + "'");
  }
  // A name must be unique among the statements of the same connection; the statement being renamed
  // is skipped.
  for (TVelOdbcStatement* other : connection_->Statements()) {
    if (other != this && other->cursor_name_ == name) {
      throw EOdbcError("3C000", "Duplicate cursor name '" + name + "'");
    }
  }
  cursor_name_ = name;
}

}  // namespace vel
