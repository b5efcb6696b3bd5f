#pragma once

#include <memory>
#include <vector>

#include "engine/exec/VelAO.h"
#include "engine/sql/VlmFields.h"

namespace vel {

// GROUP BY: reads its child sorted by the group columns and delivers one row
// per group (one row in all without a group list, also over no rows), with
// the aggregates of its computed columns and of its filter (HAVING) taken
// over the group. The filter is judged on the group's row, after the
// aggregates are complete.
class TVelAOGroupBy : public TVelAO {
 public:
  // Each group column must match exactly one column of the child (46).
  TVelAOGroupBy(std::unique_ptr<TVelAO> child, const TVlmFields& group_fields);

  // Plain items must be group columns (48 when missing, 49 when not grouped).
  void Project(const std::vector<TVlmSelectListItem>& list, bool distinct) override;
  // A group's columns read the group's first row, kept when the child moved
  // on to find the group's end.
  void GetValue(TVlmValue& value, int32_t index, bool include_hidden, bool copy) override;

 protected:
  void DoFirst() override;
  void DoNext() override { Step(); }
  bool DoEof() override { return eof_; }
  int32_t DoRecordCount() override { return 0; }
  bool StarUnhides() const override { return false; }

 private:
  // Reads the next group from the child.
  void Step();
  bool SameGroup();
  std::vector<TVlmExpression*> Aggregates();

  std::vector<int32_t> group_columns_;  // indexes of the group columns (child's = ours)
  std::vector<TVlmValue> row_;          // the child's columns on the group's first row
  int32_t child_columns_ = 0;
  bool eof_ = true;
  bool first_step_ = false;
  bool accumulating_ = false;
};

}  // namespace vel
