#pragma once

#include <memory>
#include <vector>

#include "engine/exec/VelAO.h"
#include "engine/sql/VlmExprAggregate.h"
#include "engine/sql/VlmFields.h"

namespace vel {

// GROUP BY: delivers one row per group in ascending order of the group
// columns (NULL first; one row in all without a group list, also over no
// rows), with the aggregates of its computed columns and of its filter
// (HAVING) taken over the group. The filter is judged on the group's row,
// after the aggregates are complete.
//
// When every group column is of a type whose equal values hash alike
// (integers, Boolean, Float, Currency, the date types, String), the child is
// read once in its own order: each row finds its group in a hash table and
// is added to that group's aggregate states; the groups are then sorted.
// Otherwise the child is read sorted by the group columns and each run of
// equal keys is a group.
class TVelAOGroupBy : public TVelAO {
 public:
  // Each group column must match exactly one column of the child (46).
  TVelAOGroupBy(std::unique_ptr<TVelAO> child, const TVlmFields& group_fields);
  ~TVelAOGroupBy() override;

  // Plain items must be group columns (48 when missing, 49 when not grouped).
  void Project(const std::vector<TVlmSelectListItem>& list, bool distinct) override;
  // A group's columns read the group's first row, kept when the child moved
  // on to find the group's end.
  void GetValue(TVlmValue& value, int32_t index, bool include_hidden, bool copy) override;

 protected:
  void DoFirst() override;
  void DoNext() override;
  bool DoEof() override { return eof_; }
  int32_t DoRecordCount() override { return 0; }
  bool StarUnhides() const override { return false; }
  void Materialize() override;

 private:
  using TState = TVlmExprNodeAggregated::TState;
  struct TGroup {
    std::vector<TVlmValue> row;        // the child's columns on the group's first row
    std::unique_ptr<TState[]> states;  // one per aggregate node
    uint64_t hash = 0;
  };

  // Reads the next group from the sorted child.
  void Step();
  bool SameGroup();
  std::vector<TVlmExpression*> Aggregates();
  // The aggregate nodes of the computed columns and the filter, each kept
  // alive by the operator until their states are given back.
  void CollectAggregateNodes();
  // Hash grouping: every group of the child, sorted, the first one shown.
  void BuildGroups();
  // Reads the child's group columns into key_; their hash.
  uint64_t ReadKey();
  // Whether the key read belongs to the group.
  bool KeyEquals(const TGroup& group) const;
  // The group at group_ becomes the current row (or the end).
  void ShowGroup();
  // The aggregate nodes work on their own states again; the groups go.
  void ReleaseGroups();

  std::vector<int32_t> group_columns_;  // indexes of the group columns (child's = ours)
  std::vector<TVlmValue> row_;          // the child's columns on the group's first row
  int32_t child_columns_ = 0;
  bool eof_ = true;
  bool first_step_ = false;
  bool accumulating_ = false;
  bool hashing_ = false;
  // Hash grouping.
  std::vector<TVlmExprNodeAggregated*> nodes_;
  std::vector<std::shared_ptr<TVlmExpression>> node_owners_;
  std::vector<TGroup> groups_;
  size_t group_ = 0;
  std::vector<TVlmValue> key_;  // the current child row's group columns (borrowed)
};

}  // namespace vel
