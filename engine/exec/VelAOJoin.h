#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/exec/VelAO.h"
#include "engine/sql/VlmTableReference.h"

namespace vel {

// A join of two operators. CROSS joins run nested loops; the others merge
// the two children's rows, each side sorted ascending by its key columns in
// memory, in one pass.
// NULL keys never match. For LEFT, RIGHT and FULL joins the rest of the ON
// condition is part of matching: a pair that fails it is no match, and a row
// left without a passing partner comes out once with the other side NULL.
// Filters (WHERE conjuncts, the rest of an INNER join's ON) apply to the
// joined rows.
class TVelAOJoin : public TVelAO {
 public:
  // `left_keys` and `right_keys` name the key columns pairwise (either list
  // may hold the left or the right column of a pair); NATURAL pairs equally
  // named columns instead.
  TVelAOJoin(std::unique_ptr<TVelAO> left, const std::vector<TVlmColumnName>& left_keys,
             const std::vector<TVlmColumnName>& right_keys, bool natural, TVlmJoinKind kind,
             std::unique_ptr<TVelAO> right);

  bool IsOuterJoin() const override;
  // The rest of an outer join's ON condition, judged while matching.
  void SetMatchCondition(std::unique_ptr<TVlmExpression> condition);

 protected:
  void DoFirst() override;
  void DoNext() override;
  bool DoEof() override;
  int32_t DoRecordCount() override;

 private:
  // The merge: every output row as a pair of child positions (-1: that side
  // is NULL).
  void Merge();
  // Key comparison of a left and a right row's keys: <0 left smaller (also a
  // NULL left key), >0 left greater (also a NULL right key), 0 equal.
  int CompareKeys(const TVlmValue* left, const TVlmValue* right) const;
  bool Matches();
  void ShowRow();

  TVlmJoinKind kind_;
  std::vector<int32_t> left_key_;   // key columns of the left child (its indexes)
  std::vector<int32_t> right_key_;  // key columns of the right child (its indexes)
  std::unique_ptr<TVlmExpression> match_;
  std::vector<std::pair<int32_t, int32_t>> pairs_;
  size_t row_ = 0;
};

}  // namespace vel
