// Fetching: row sets, bound columns, SQLGetData and SQLSetPos.
#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/platform/DataSet.h"
#include "engine/platform/Exception.h"
#include "engine/platform/Field.h"
#include "odbc/EngineGuard.h"
#include "odbc/OdbcError.h"
#include "odbc/OdbcStatement.h"
#include "odbc/OdbcTypes.h"
#include "odbc/ResultCursor.h"
#include "odbc/ValueConvert.h"

namespace vel {
namespace {

// Length and indicator buffers of row-wise bindings need not be aligned.
void StoreLength(SQLLEN* at, SQLLEN value) {
  if (at != nullptr) std::memcpy(at, &value, sizeof value);
}

SQLLEN* Advance(SQLLEN* p, int64_t bytes) {
  return reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(p) + bytes);
}

int64_t SaturatedAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return r;
}

// Writes one value. False when it was cut.
bool WriteCell(TField& field, SQLSMALLINT c_type, void* value, SQLLEN length, SQLLEN* indicator,
               int64_t max_length) {
  if (field.IsNull()) {
    if (indicator == nullptr) {
      throw EOdbcError("22002", "Indicator variable required but not supplied: column '" +
                                    field.FieldName() + "' is NULL");
    }
    StoreLength(indicator, SQL_NULL_DATA);
    return true;
  }
  if (const size_t size = FixedCTypeSize(c_type); size > 0) {
    WriteFixedValue(field, c_type, value);
    StoreLength(indicator, static_cast<SQLLEN>(size));
    return true;
  }
  auto source = VariableValue(field, c_type);
  const TVelPiece piece = WritePiece(*source, c_type, 0, max_length, value, length);
  StoreLength(indicator, static_cast<SQLLEN>(piece.Remaining));
  return !piece.Truncated;
}

}  // namespace

void TVelOdbcStatement::ResetGetData() {
  get_data_.column = 0;
  get_data_.c_type = 0;
  get_data_.offset = 0;
  get_data_.done = false;
  get_data_.source.reset();
}

int64_t TVelOdbcStatement::RowNumber() const {
  return rowset_rows_ > 0 ? rowset_start_ + current_row_ - 1 : 0;
}

bool TVelOdbcStatement::TransferRow(int64_t index, bool& truncated) {
  if (!options_.RetrieveData()) return false;
  const int64_t bind_type = static_cast<int64_t>(options_.BindType());
  const int64_t max_length = static_cast<int64_t>(options_.MaxLength());
  bool failed = false;
  for (const auto& [column, b] : columns_) {
    try {
      TField& field = result_->Column(column);
      const SQLSMALLINT c_type = ResolveCType(b.CType, field);
      // Column-wise, a fixed C type's values lie at the C type's size, the
      // others at the buffer length; row-wise, everything of a row lies at
      // the row structure's size.
      const size_t fixed = FixedCTypeSize(c_type);
      const int64_t stride =
          bind_type != 0 ? bind_type : (fixed > 0 ? static_cast<int64_t>(fixed) : b.BufferLength);
      void* value = static_cast<char*>(b.Buffer) + index * stride;
      SQLLEN* indicator = nullptr;
      if (b.Indicator != nullptr) {
        indicator = bind_type != 0 ? Advance(b.Indicator, index * bind_type)
                                   : Advance(b.Indicator, index * int64_t{sizeof(SQLLEN)});
      }
      if (!WriteCell(field, c_type, value, b.BufferLength, indicator, max_length)) {
        truncated = true;
      }
    } catch (const EOdbcError& e) {
      if (e.SqlState() == "S1002") throw;
      Diagnostics().Add(e.SqlState().c_str(), "Row " + std::to_string(result_->Row()) +
                                                  ", column " + std::to_string(column) + ": " +
                                                  e.Message());
      failed = true;
    } catch (const EConvertError& e) {
      Diagnostics().Add("22018", "Row " + std::to_string(result_->Row()) + ", column " +
                                     std::to_string(column) + ": " + e.Message());
      failed = true;
    }
  }
  return failed;
}

SQLRETURN TVelOdbcStatement::TransferRows(int64_t first, int64_t last, SQLUSMALLINT* row_status) {
  for (const auto& [column, b] : columns_) result_->Column(column);  // S1002 before any row
  bool truncated = false;
  int64_t failed = 0;
  for (int64_t i = first; i < last; ++i) {
    result_->MoveTo(rowset_start_ + i);
    const bool row_failed = TransferRow(i, truncated);
    if (row_failed) ++failed;
    if (row_status != nullptr) row_status[i] = row_failed ? SQL_ROW_ERROR : SQL_ROW_SUCCESS;
  }
  if (truncated) Diagnostics().Add("01004", "Data truncated");
  if (failed > 0 && failed == last - first) return SQL_ERROR;
  return failed > 0 || truncated ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN TVelOdbcStatement::FetchScroll(SQLUSMALLINT orientation, SQLLEN offset,
                                         SQLULEN rowset_size, SQLULEN* rows_fetched,
                                         SQLUSMALLINT* row_status) {
  if (rows_fetched != nullptr) *rows_fetched = 0;
  CheckResult();
  if (rowset_size == 0) throw EOdbcError("S1009", "The row set size must be at least 1");
  TVelEngineGuard engine;
  const int64_t count = result_->RowCount();
  const int64_t size =
      static_cast<int64_t>(std::min<SQLULEN>(rowset_size, std::numeric_limits<int32_t>::max()));
  const bool before = rowset_start_ < 1;
  const bool after = rowset_start_ > count;
  int64_t start = 0;
  switch (orientation) {
    case SQL_FETCH_NEXT:
      start = before ? 1 : after ? count + 1 : rowset_start_ + rowset_size_;
      break;
    case SQL_FETCH_FIRST:
      start = 1;
      break;
    case SQL_FETCH_LAST:
      start = std::max<int64_t>(1, count - size + 1);
      break;
    case SQL_FETCH_PRIOR:
      if (before || rowset_start_ == 1) {
        start = 0;
      } else if (after) {
        start = std::max<int64_t>(1, count - size + 1);
      } else {
        start = std::max<int64_t>(1, rowset_start_ - size);
      }
      break;
    case SQL_FETCH_ABSOLUTE:
      // Negative numbers count from the last row (-1 is the last).
      start = offset >= 0 ? offset : SaturatedAdd(count + 1, offset);
      break;
    case SQL_FETCH_RELATIVE:
      start = SaturatedAdd(rowset_start_, offset);
      break;
    case SQL_FETCH_BOOKMARK:
      throw EOdbcError("S1C00", "Bookmarks are not supported");
    default:
      throw EOdbcError("S1106", "Fetch type out of range: " + std::to_string(orientation));
  }
  ResetGetData();
  current_row_ = 1;
  rowset_size_ = size;
  if (start < 1 || start > count) {
    rowset_start_ = start < 1 ? 0 : count + 1;
    rowset_rows_ = 0;
    return SQL_NO_DATA_FOUND;
  }
  rowset_start_ = start;
  rowset_rows_ = std::min(size, count - start + 1);
  if (rows_fetched != nullptr) *rows_fetched = static_cast<SQLULEN>(rowset_rows_);
  const SQLRETURN rc = TransferRows(0, rowset_rows_, row_status);
  if (row_status != nullptr) {
    for (int64_t i = rowset_rows_; i < size; ++i) row_status[i] = SQL_ROW_NOROW;
  }
  result_->MoveTo(rowset_start_);
  return rc;
}

SQLRETURN TVelOdbcStatement::GetData(uint16_t column, const TVelColumnBinding& target) {
  CheckResult();
  if (rowset_rows_ == 0) {
    throw EOdbcError("24000", "Invalid cursor state: the cursor is not on a row");
  }
  if (column == 0)
    throw EOdbcError("S1002", "Invalid column number 0: bookmarks are not supported");
  if (CTypeClass(target.CType) == TVelCTypeClass::ccUnknown) {
    throw EOdbcError("S1003", "Program type out of range: " + std::to_string(target.CType));
  }
  if (target.BufferLength < 0) throw EOdbcError("S1090", "Invalid string or buffer length");
  TVelEngineGuard engine;
  TField& field = result_->Column(column);
  const SQLSMALLINT c_type = ResolveCType(target.CType, field);
  result_->MoveTo(RowNumber());
  if (get_data_.column != column || get_data_.c_type != c_type) {
    ResetGetData();
    get_data_.column = column;
    get_data_.c_type = c_type;
  }
  if (get_data_.done) return SQL_NO_DATA_FOUND;
  if (field.IsNull()) {
    if (target.Indicator == nullptr) {
      throw EOdbcError("22002", "Indicator variable required but not supplied: column " +
                                    std::to_string(column) + " is NULL");
    }
    StoreLength(target.Indicator, SQL_NULL_DATA);
    get_data_.done = true;
    return SQL_SUCCESS;
  }
  if (const size_t size = FixedCTypeSize(c_type); size > 0) {
    if (target.Buffer == nullptr) throw EOdbcError("S1009", "Invalid use of null pointer");
    WriteFixedValue(field, c_type, target.Buffer);
    StoreLength(target.Indicator, static_cast<SQLLEN>(size));
    get_data_.done = true;
    return SQL_SUCCESS;
  }
  if (!get_data_.source) get_data_.source = VariableValue(field, c_type);
  const TVelPiece piece =
      WritePiece(*get_data_.source, c_type, get_data_.offset,
                 static_cast<int64_t>(options_.MaxLength()), target.Buffer, target.BufferLength);
  StoreLength(target.Indicator, static_cast<SQLLEN>(piece.Remaining));
  get_data_.offset += piece.Written;
  if (piece.Truncated) {
    Diagnostics().Add("01004", "Data truncated: column " + std::to_string(column) + " has " +
                                   std::to_string(piece.Remaining - piece.Written) + " more bytes");
    return SQL_SUCCESS_WITH_INFO;
  }
  get_data_.done = true;
  get_data_.source.reset();
  return SQL_SUCCESS;
}

SQLRETURN TVelOdbcStatement::SetPos(SQLUSMALLINT row, SQLUSMALLINT operation, SQLUSMALLINT lock) {
  CheckResult();
  if (operation > SQL_ADD) throw EOdbcError("S1009", "Invalid SQLSetPos operation");
  if (lock > SQL_LOCK_UNLOCK) throw EOdbcError("S1009", "Invalid SQLSetPos lock type");
  if (operation != SQL_POSITION && operation != SQL_REFRESH) {
    throw EOdbcError("S1C00", "Changing rows through the cursor is not supported");
  }
  if (lock != SQL_LOCK_NO_CHANGE) throw EOdbcError("S1C00", "Row locks are not supported");
  if (rowset_rows_ == 0) {
    throw EOdbcError("24000", "Invalid cursor state: no row set has been fetched");
  }
  if (row > rowset_rows_) {
    throw EOdbcError("S1107", "Row value out of range: the row set holds " +
                                  std::to_string(rowset_rows_) + " rows");
  }
  if (row == 0 && operation == SQL_POSITION) {
    throw EOdbcError("S1109", "Invalid cursor position 0");
  }
  TVelEngineGuard engine;
  ResetGetData();
  SQLRETURN rc = SQL_SUCCESS;
  if (operation == SQL_REFRESH) {
    rc = row == 0 ? TransferRows(0, rowset_rows_, nullptr) : TransferRows(row - 1, row, nullptr);
  }
  current_row_ = row == 0 ? 1 : row;
  result_->MoveTo(RowNumber());
  return rc;
}

}  // namespace vel
