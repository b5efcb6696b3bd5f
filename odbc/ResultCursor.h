#pragma once

#include <cstdint>
#include <vector>

#include "odbc/DirectRead.h"

namespace vel {

class TDataSet;
class TField;
class TVelDataset;

// A statement's result as the fetch functions see it: the fields of an
// open dataset (the columns, numbered from 1) and its records (the rows,
// numbered from 1 to RowCount). Whatever produces a result (the query
// component, a catalog function) hands over its open dataset; the cursor
// only reads and moves it. Every call must hold the engine lock.
//
// The engine's own datasets are read directly: the cursor keeps its row
// and reads the row's stored record (RowImage) without moving the
// dataset; the dataset follows only when a value is read through its field
// objects (Sync).
class TVelResultCursor {
 public:
  // `dataset` (not owned) must stay open while the cursor lives. A
  // non-zero `max_rows` offers at most that many rows.
  TVelResultCursor(TDataSet& dataset, int64_t max_rows);

  TDataSet& DataSet() const { return dataset_; }
  int32_t ColumnCount() const;
  // Raises EOdbcError S1002 for a number outside 1..ColumnCount.
  TField& Column(int32_t number) const;
  // Where column `number` (checked by Column) lies in RowImage's record;
  // skField for a column read through its field object.
  const TVelColumnSlot& Slot(int32_t number) const {
    return slots_[static_cast<size_t>(number - 1)];
  }
  int64_t RowCount() const { return row_count_; }

  // Makes `row` (1..RowCount) the current row. Raises EOdbcError S1107 for
  // a row outside the result.
  void MoveTo(int64_t row);
  // The next RowImage reads the stored record again (a fetch reads the
  // rows as they are now).
  void Reread() { image_read_ = false; }
  // The current row; 0 before the first move.
  int64_t Row() const { return row_; }
  // A copy of the stored record of the current row, read at the first call
  // on the row (or after Reread) and kept while the cursor stays on it;
  // null when the result is not read directly. Raises EOdbcError S1000 when the dataset no longer
  // has the row.
  const uint8_t* RowImage();
  // Moves the dataset onto the current row, for reads through the field
  // objects. Raises EOdbcError S1000 when the dataset no longer has it.
  void Sync();

 private:
  TDataSet& dataset_;
  TVelDataset* direct_ = nullptr;  // the dataset when it is read directly
  std::vector<TVelColumnSlot> slots_;
  int64_t row_count_;
  int64_t row_ = 0;
  int64_t dataset_row_ = 0;  // where the dataset stands (0: not on a row)
  std::vector<uint8_t> image_;
  bool image_read_ = false;
};

}  // namespace vel
