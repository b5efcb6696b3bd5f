/*
 * Maps a statement's rows and columns, both numbered from 1, onto an open dataset. The constructor
 * decides once whether the dataset is read directly, meaning an engine dataset with a data manager
 * and no filter event, and if so records where each column lies in the stored record. MoveTo only
 * sets the current row. RowImage copies that row's stored record once per row. Sync walks the
 * dataset itself onto the row and keeps its place in dataset_row_, so later moves are relative.
 */
#include "odbc/ResultCursor.h"

#include <algorithm>
#include <climits>
#include <string>

#include "engine/dataset/VelDataset.h"
#include "engine/platform/DataSet.h"
#include "engine/tables/VelDataManager.h"
#include "odbc/OdbcError.h"

namespace vel {

TVelResultCursor::TVelResultCursor(TDataSet& dataset, int64_t max_rows)
    : dataset_(dataset), row_count_(dataset.RecordCount()) {
  // A positive max_rows caps the count, so 1000 records with max_rows 50 offer rows 1..50; zero or
  // a negative value leaves every record.
  if (max_rows > 0) row_count_ = std::min(row_count_, max_rows);
  // Records are read by their place in the engine's cursor unless a filter
  // event picks them one by one.
  auto* engine = dynamic_cast<TVelDataset*>(&dataset);
  if (engine != nullptr && engine->DataManager() != nullptr &&
      !(engine->Filtered() && engine->OnFilterRecord)) {
    direct_ = engine;
  }
  slots_.resize(static_cast<size_t>(dataset.FieldCount()));
  for (int32_t i = 0; i < dataset.FieldCount(); ++i) {
    TField& field = *dataset.Fields()[static_cast<size_t>(i)];
    slots_[static_cast<size_t>(i)] =
        direct_ != nullptr ? ColumnSlotOf(*direct_, field) : TVelColumnSlot{};
    // Field is set after the slot is chosen, so it also holds for the default slot of a dataset
    // that is not read directly.
    slots_[static_cast<size_t>(i)].Field = &field;
  }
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
  // Moving to another row drops the cached image; a move to the same row keeps it.
  if (row != row_) image_read_ = false;
  row_ = row;
  if (direct_ == nullptr) Sync();
}

const uint8_t* TVelResultCursor::RowImage() {
  if (direct_ == nullptr || row_ == 0) return nullptr;
  if (image_read_) return image_.data();
  // Rows count from 1 and the engine cursor's places from 0, so row 3 is place 2; a negative
  // record number means the place no longer exists.
  const int32_t rec_no = direct_->CursorRecordAt(static_cast<int32_t>(row_ - 1));
  if (rec_no < 0) {
    throw EOdbcError("S1000", "The result no longer has row " + std::to_string(row_));
  }
  TVelDataManager& manager = *direct_->DataManager();
  const uint8_t* record = manager.GetRecord(rec_no);
  image_.assign(record, record + manager.Geometry().RecordSize);
  image_read_ = true;
  return image_.data();
}

void TVelResultCursor::Sync() {
  const int64_t row = row_;
  if (row == 0 || row == dataset_row_) return;
  // The dataset moves by distance from where it stands; the first move (or
  // one nearer the first row than to the current one) starts from there.
  if (dataset_row_ == 0 || row - 1 < std::abs(row - dataset_row_)) {
    dataset_.First();
    dataset_row_ = dataset_.Eof() ? 0 : 1;
    if (dataset_row_ == 0) throw EOdbcError("S1000", "The result has no rows any more");
  }
  while (dataset_row_ != row) {
    // MoveBy takes an int, so a distance beyond its range is covered in several steps.
    const int64_t step = std::clamp<int64_t>(row - dataset_row_, INT_MIN, INT_MAX);
    const int moved = dataset_.MoveBy(static_cast<int>(step));
    if (moved != step) {
      // A short move leaves the dataset's place unknown, so the next Sync starts again from First.
      dataset_row_ = 0;
      throw EOdbcError("S1000", "The result no longer has row " + std::to_string(row));
    }
    dataset_row_ += step;
  }
}

}  // namespace vel
