#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/exec/VelAO.h"

namespace vel {

// UNION (kind 0), INTERSECT (1) and EXCEPT (2) of two operators' output
// columns, paired by position, by name (CORRESPONDING) or by a BY list. A
// pair's column takes the two types' common type (no common type is an
// error) and every value is stored in it. UNION delivers the left rows, then
// the right ones; INTERSECT and EXCEPT merge the two children sorted by their
// paired columns. Without ALL the result shows each distinct row once.
class TVelAOUnion : public TVelAO {
 public:
  enum Kind : uint8_t { kUnion = 0, kIntersect = 1, kExcept = 2 };

  // `by` may be null (no BY list).
  TVelAOUnion(std::unique_ptr<TVelAO> left, const std::vector<std::string>* by, bool distinct,
              bool corresponding, Kind kind, std::unique_ptr<TVelAO> right);

  void GetValue(TVlmValue& value, int32_t index, bool include_hidden, bool copy) override;

 protected:
  void DoFirst() override;
  void DoNext() override;
  bool DoEof() override { return row_ >= row_count_; }
  int32_t DoRecordCount() override { return static_cast<int32_t>(row_count_); }

 private:
  // Paired columns of the current left and right rows, column by column:
  // <0, 0, >0 (both NULL equal, a NULL alone smaller).
  int CompareRows();

  Kind kind_;
  std::vector<int32_t> left_columns_;   // the left child's column of each pair
  std::vector<int32_t> right_columns_;  // the right child's column of each pair
  // Copies the current row of a child (its paired columns, in each pair's
  // type) to the end of the rows delivered, unless an equal row is there
  // already and duplicates go.
  void KeepRow(TVelAO& child, const std::vector<int32_t>& columns);

  // The rows delivered, one value per pair each, row after row: copied
  // while the children are read, so that no child is positioned again.
  std::vector<TVlmValue> rows_;
  size_t row_count_ = 0;
  size_t row_ = 0;
  // Without ALL over pairs whose equal values hash alike: duplicates are
  // left out while the rows are kept (the first of each stays), and the
  // result needs no distinct cursor. Open addressing over row numbers.
  bool dedupe_ = false;
  std::vector<int32_t> slots_;
  std::vector<uint64_t> hashes_;
};

}  // namespace vel
