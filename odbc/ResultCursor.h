#pragma once

#include <cstdint>

namespace vel {

class TDataSet;
class TField;

// A statement's result as the fetch functions see it: the fields of an
// open dataset (the columns, numbered from 1) and its records (the rows,
// numbered from 1 to RowCount). Whatever produces a result (the query
// component, a catalog function) hands over its open dataset; the cursor
// only reads and moves it. Every call must hold the engine lock.
class TVelResultCursor {
 public:
  // `dataset` (not owned) must stay open while the cursor lives. A
  // non-zero `max_rows` offers at most that many rows.
  TVelResultCursor(TDataSet& dataset, int64_t max_rows);

  TDataSet& DataSet() const { return dataset_; }
  int32_t ColumnCount() const;
  // Raises EOdbcError S1002 for a number outside 1..ColumnCount.
  TField& Column(int32_t number) const;
  int64_t RowCount() const { return row_count_; }

  // Moves the dataset to `row` (1..RowCount). Raises EOdbcError S1107 for
  // a row outside the result, S1000 when the dataset no longer has it.
  void MoveTo(int64_t row);
  // The row the dataset stands on; 0 before the first move.
  int64_t Row() const { return row_; }

 private:
  TDataSet& dataset_;
  int64_t row_count_;
  int64_t row_ = 0;
};

}  // namespace vel
