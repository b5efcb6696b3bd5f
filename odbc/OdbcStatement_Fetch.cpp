// Fetching: row sets, bound columns, SQLGetData and SQLSetPos.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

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
  // A null indicator pointer is skipped silently. Callers that need one check for it first
  // (22002).
  if (at != nullptr) std::memcpy(at, &value, sizeof value);
}

// Moves by a byte count, not by elements, because row-wise strides are sizes of structures.
SQLLEN* Advance(SQLLEN* p, int64_t bytes) {
  return reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(p) + bytes);
}

// Clamps instead of wrapping. For example, a start of 5 plus an offset of INT64_MAX gives
// INT64_MAX, which is past any row count and therefore ends after the last row.
int64_t SaturatedAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return r;
}

[[noreturn]] void NullWithoutIndicator(const TField& field) {
  throw EOdbcError("22002", "Indicator variable required but not supplied: column '" +
                                field.FieldName() + "' is NULL");
}

// Writes one value through its field object. False when it was cut.
bool WriteCell(TField& field, SQLSMALLINT c_type, void* value, SQLLEN length, SQLLEN* indicator,
               int64_t max_length) {
  // The indicator receives SQL_NULL_DATA, the C type's size, or the piece's Remaining length. A
  // variable value is always written from offset 0, so a bound column gets only its first piece.
  if (field.IsNull()) {
    if (indicator == nullptr) NullWithoutIndicator(field);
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
  // Numbers the current row within the result. A row set starting at row 11 with current row 3
  // gives 13.
  return rowset_rows_ > 0 ? rowset_start_ + current_row_ - 1 : 0;
}

// The plan is cached until UnbindColumns clears plan_valid_ or the bind type option changes.
// Columns with a direct slot writer come first, then those read through fields. Each group keeps
// ascending column order because columns_ is a map.
void TVelOdbcStatement::PlanTransfer() {
  const SQLULEN bind_type = options_.BindType();
  if (plan_valid_ && plan_bind_type_ == bind_type) return;
  plan_.clear();
  std::vector<TTransfer> through_fields;
  for (const auto& [column, b] : columns_) {
    TField& field = result_->Column(column);  // S1002 before any row
    TTransfer t;
    t.Column = column;
    t.Binding = b;
    t.CType = ResolveCType(b.CType, field);
    // Column-wise, a fixed C type's values lie at the C type's size, the
    // others at the buffer length; row-wise, everything of a row lies at
    // the row structure's size.
    const size_t fixed = FixedCTypeSize(t.CType);
    // For example, column-wise SQL_C_SLONG steps 4 bytes, column-wise SQL_C_CHAR with buffer
    // length 21 steps 21, and row-wise with bind type 40 steps 40 for every column.
    t.Stride = bind_type != 0 ? static_cast<int64_t>(bind_type)
                              : (fixed > 0 ? static_cast<int64_t>(fixed) : b.BufferLength);
    t.Slot = &result_->Slot(column);
    if (t.Slot->Kind != TVelSlotKind::skField) t.Writer = SlotWriterFor(t.Slot->Kind, t.CType);
    (t.Writer != nullptr ? plan_ : through_fields).push_back(t);
  }
  plan_.insert(plan_.end(), through_fields.begin(), through_fields.end());
  plan_bind_type_ = bind_type;
  plan_valid_ = true;
}

bool TVelOdbcStatement::TransferRow(int64_t index, bool& truncated) {
  // With data retrieval switched off, the row set is positioned but no buffer is touched and no
  // row fails.
  if (!options_.RetrieveData()) return false;
  const int64_t bind_type = static_cast<int64_t>(plan_bind_type_);
  const int64_t max_length = static_cast<int64_t>(options_.MaxLength());
  bool failed = false;
  // The stored record serves the direct columns, which come first: reading
  // through a field object moves the dataset and may evict it.
  const uint8_t* image = nullptr;
  for (const TTransfer& t : plan_) {
    const TVelColumnBinding& b = t.Binding;
    try {
      // Row 2 of a column with stride 21 writes at Buffer + 42.
      void* value = static_cast<char*>(b.Buffer) + index * t.Stride;
      SQLLEN* indicator = nullptr;
      if (b.Indicator != nullptr) {
        // Column-wise indicators are SQLLEN arrays, so row 2 is 2 * sizeof(SQLLEN) bytes on.
        // Row-wise indicators move by the row structure's size.
        indicator = bind_type != 0 ? Advance(b.Indicator, index * bind_type)
                                   : Advance(b.Indicator, index * int64_t{sizeof(SQLLEN)});
      }
      if (t.Writer != nullptr) {
        // The record image is fetched lazily, once per row, and only when a direct column needs
        // it.
        if (image == nullptr) image = result_->RowImage();
        if (SlotIsNull(*t.Slot, image)) {
          if (indicator == nullptr) NullWithoutIndicator(*t.Slot->Field);
          StoreLength(indicator, SQL_NULL_DATA);
          continue;
        }
        const TVelPiece piece = t.Writer(*t.Slot, image, value, b.BufferLength, 0, max_length);
        StoreLength(indicator, static_cast<SQLLEN>(piece.Remaining));
        if (piece.Truncated) truncated = true;
        continue;
      }
      result_->Sync();
      if (!WriteCell(*const_cast<TField*>(t.Slot->Field), t.CType, value, b.BufferLength, indicator,
                     max_length)) {
        truncated = true;
      }
    } catch (const EOdbcError& e) {
      // S1002 fails the whole call. Any other conversion error becomes a diagnostic for that row,
      // and the loop goes on to the next column.
      if (e.SqlState() == "S1002") throw;
      Diagnostics().Add(e.SqlState().c_str(), "Row " + std::to_string(result_->Row()) +
                                                  ", column " + std::to_string(t.Column) + ": " +
                                                  e.Message());
      failed = true;
    } catch (const EConvertError& e) {
      Diagnostics().Add("22018", "Row " + std::to_string(result_->Row()) + ", column " +
                                     std::to_string(t.Column) + ": " + e.Message());
      failed = true;
    }
  }
  return failed;
}

// Moves the result to each row before filling it. Status elements are indexed by row set position.
// The call is SQL_ERROR only when every row in the range failed; 1 failed row out of 3 gives
// SQL_SUCCESS_WITH_INFO.
SQLRETURN TVelOdbcStatement::TransferRows(int64_t first, int64_t last, SQLUSMALLINT* row_status) {
  PlanTransfer();
  bool truncated = false;
  int64_t failed = 0;
  for (int64_t i = first; i < last; ++i) {
    result_->MoveTo(rowset_start_ + i);
    const bool row_failed = TransferRow(i, truncated);
    if (row_failed) ++failed;
    if (row_status != nullptr) row_status[i] = row_failed ? SQL_ROW_ERROR : SQL_ROW_SUCCESS;
  }
  // Posts one 01004 for the whole call, however many values were cut.
  if (truncated) Diagnostics().Add("01004", "Data truncated");
  if (failed > 0 && failed == last - first) return SQL_ERROR;
  return failed > 0 || truncated ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN TVelOdbcStatement::FetchScroll(SQLUSMALLINT orientation, SQLLEN offset,
                                         SQLULEN rowset_size, SQLULEN* rows_fetched,
                                         SQLUSMALLINT* row_status) {
  // Zeroed before any check, so a raised error leaves the count at 0.
  if (rows_fetched != nullptr) *rows_fetched = 0;
  CheckResult();
  if (rowset_size == 0) throw EOdbcError("S1009", "The row set size must be at least 1");
  TVelEngineGuard engine;
  const int64_t count = result_->RowCount();
  // Caps the row set at the int32_t maximum, so the later start and length arithmetic stays in
  // range.
  const int64_t size =
      static_cast<int64_t>(std::min<SQLULEN>(rowset_size, std::numeric_limits<int32_t>::max()));
  const bool before = rowset_start_ < 1;
  const bool after = rowset_start_ > count;
  int64_t start = 0;
  switch (orientation) {
    case SQL_FETCH_NEXT:
      // Steps by the size of the previous fetch, not the new one. A 10-row set starting at 1 is
      // followed by a set starting at 11.
      start = before ? 1 : after ? count + 1 : rowset_start_ + rowset_size_;
      break;
    case SQL_FETCH_FIRST:
      start = 1;
      break;
    case SQL_FETCH_LAST:
      // With 25 rows and a size of 10 the start is 16. With 5 rows it is clamped to 1.
      start = std::max<int64_t>(1, count - size + 1);
      break;
    case SQL_FETCH_PRIOR:
      // From before the first row, or from a set starting at row 1, the start becomes 0, which
      // means no data and a position before the first row. Otherwise the start steps back by the
      // new size, clamped to 1: start 3 with size 10 gives 1.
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
  // The reset, reread and size update happen even when the fetch ends with no data, so the next
  // NEXT or PRIOR steps from the new position.
  ResetGetData();
  result_->Reread();
  current_row_ = 1;
  rowset_size_ = size;
  if (start < 1 || start > count) {
    rowset_start_ = start < 1 ? 0 : count + 1;
    rowset_rows_ = 0;
    return SQL_NO_DATA_FOUND;
  }
  rowset_start_ = start;
  // With 25 rows and size 10, a start of 16 holds 10 rows. A start of 21 holds 5, and elements 5
  // to 9 of the status array get SQL_ROW_NOROW.
  rowset_rows_ = std::min(size, count - start + 1);
  if (rows_fetched != nullptr) *rows_fetched = static_cast<SQLULEN>(rowset_rows_);
  const SQLRETURN rc = TransferRows(0, rowset_rows_, row_status);
  if (row_status != nullptr) {
    for (int64_t i = rowset_rows_; i < size; ++i) row_status[i] = SQL_ROW_NOROW;
  }
  // Leaves the result on the first row of the set, matching current_row_ = 1.
  result_->MoveTo(rowset_start_);
  return rc;
}

// Progress is kept per column and resolved C type. Asking for another column or type starts that
// value again from offset 0. The result is moved back to the current row, because fetching a row
// set leaves it elsewhere.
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
  // A finished value, including a NULL or a fixed value already given, returns no data until the
  // column or type changes or the cursor moves.
  if (get_data_.done) return SQL_NO_DATA_FOUND;
  const int64_t max_length = static_cast<int64_t>(options_.MaxLength());
  const size_t fixed = FixedCTypeSize(c_type);
  const TVelColumnSlot& slot = result_->Slot(column);
  const TVelSlotWriter writer =
      slot.Kind != TVelSlotKind::skField ? SlotWriterFor(slot.Kind, c_type) : nullptr;
  const uint8_t* image = nullptr;
  bool is_null;
  if (writer != nullptr) {
    image = result_->RowImage();
    is_null = SlotIsNull(slot, image);
  } else {
    result_->Sync();
    is_null = field.IsNull();
  }
  if (is_null) {
    if (target.Indicator == nullptr) NullWithoutIndicator(field);
    StoreLength(target.Indicator, SQL_NULL_DATA);
    get_data_.done = true;
    return SQL_SUCCESS;
  }
  // A fixed C type needs a buffer. A null buffer for a variable type is passed on to the piece
  // writers.
  if (fixed > 0 && target.Buffer == nullptr) {
    throw EOdbcError("S1009", "Invalid use of null pointer");
  }
  TVelPiece piece;
  if (writer != nullptr) {
    piece = writer(slot, image, target.Buffer, target.BufferLength, get_data_.offset, max_length);
  } else if (fixed > 0) {
    WriteFixedValue(field, c_type, target.Buffer);
    piece.Remaining = piece.Written = static_cast<int64_t>(fixed);
  } else {
    // The source is kept across calls so that every piece comes from the same value.
    if (!get_data_.source) get_data_.source = VariableValue(field, c_type);
    piece = WritePiece(*get_data_.source, c_type, get_data_.offset, max_length, target.Buffer,
                       target.BufferLength);
  }
  StoreLength(target.Indicator, static_cast<SQLLEN>(piece.Remaining));
  if (fixed > 0) {
    get_data_.done = true;
    return SQL_SUCCESS;
  }
  // Each call continues where the last piece ended. The truncation diagnostic reports Remaining
  // minus Written as the bytes still to come.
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

// Checks run in a fixed order: first the ranges of operation and lock (S1009), then unsupported
// operations and locks (S1C00), then the cursor state, then the row. Row 0 with SQL_REFRESH
// refills every row and positions on row 1. Row 3 refills only row set position 2.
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
    result_->Reread();
    rc = row == 0 ? TransferRows(0, rowset_rows_, nullptr) : TransferRows(row - 1, row, nullptr);
  }
  current_row_ = row == 0 ? 1 : row;
  result_->MoveTo(RowNumber());
  return rc;
}

}  // namespace vel
