#include "odbc/ResultCursor.h"

#include <algorithm>
#include <climits>
#include <string>

#include "engine/platform/DataSet.h"
#include "odbc/OdbcError.h"

namespace vel {

TVelResultCursor::TVelResultCursor(TDataSet& dataset, int64_t max_rows)
    : dataset_(dataset), row_count_(dataset.RecordCount()) {
  if (max_rows > 0) row_count_ = std::min(row_count_, max_rows);
}

int32_t TVelResultCursor::ColumnCount() const { return dataset_.FieldCount(); }

TField& TVelResultCursor::Column(int32_t number) const {
  if (number < 1 || number > ColumnCount()) {
    throw EOdbcError("S1002", "Invalid column number " + std::to_string(number) +
                                  " (the result has " + std::to_string(ColumnCount()) +
                                  " columns)");
  }
  return *dataset_.Fields()[static_cast<size_t>(number - 1)];
}

void TVelResultCursor::MoveTo(int64_t row) {
  if (row < 1 || row > row_count_) {
    throw EOdbcError("S1107", "Row " + std::to_string(row) + " is outside the result");
  }
  if (row == row_) return;
  // The dataset moves by distance from where it stands; the first move (or
  // one nearer the first row than to the current one) starts from there.
  if (row_ == 0 || row - 1 < std::abs(row - row_)) {
    dataset_.First();
    row_ = dataset_.Eof() ? 0 : 1;
    if (row_ == 0) throw EOdbcError("S1000", "The result has no rows any more");
  }
  while (row_ != row) {
    const int64_t step = std::clamp<int64_t>(row - row_, INT_MIN, INT_MAX);
    const int moved = dataset_.MoveBy(static_cast<int>(step));
    if (moved != step) {
      row_ = 0;
      throw EOdbcError("S1000", "The result no longer has row " + std::to_string(row));
    }
    row_ += step;
  }
}

}  // namespace vel
