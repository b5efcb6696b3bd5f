#pragma once

#include <cstdint>
#include <set>

#include "engine/sql/VlmExprNode.h"

namespace vel {

// SUM, AVG, MIN, MAX, COUNT and COUNT(*), [DISTINCT]. The group-by operator
// calls ResetAggregate at the start of a group and Accumulate for each of its
// rows; Evaluate then gives the group's value.
//
// What has been accumulated lives in a state the node works on: its own, or
// one the caller hands it (SetState), so that many groups can be accumulated
// side by side, each in a state of its own.
//
// SUM and AVG add integers in 64 bits (wrapping) and floats in double. SUM is
// LargeInt for integer arguments, Float or Currency for those; AVG has the
// argument's type, and over integers divides as integers (truncating).
// DISTINCT keeps the values seen in an ordered set in memory (CompareValues
// order, case-sensitive).
class TVlmExprNodeAggregated : public TVlmExprNode {
 private:
  struct TValueLess {
    bool operator()(const TVlmValue& a, const TVlmValue& b) const;
  };

 public:
  struct TState {
    int32_t count = 0;
    bool has_value = false;
    bool float_sum = false;
    int64_t int_sum = 0;
    double float_total = 0;
    TVlmValue accumulator;  // MIN, MAX
    std::set<TVlmValue, TValueLess> seen;
  };

  TVlmExprNodeAggregated(uint8_t code, bool distinct);
  bool Distinct() const { return distinct_; }
  // The state ResetAggregate, Accumulate and Evaluate work on from now on
  // (not owned; null: the node's own).
  void SetState(TState* state) { state_ = state != nullptr ? state : &own_; }

  void GetText(TVlmExprOperator* op, std::string& text) override;
  const TVlmValue& Evaluate(const TVlmEvalContext& context) override;
  void ResetAggregate() override;
  void Accumulate(const TVlmEvalContext& context) override;
  TFieldType GetResultType() override;
  bool HasAggregate() override { return true; }
  bool IsConstant() override { return false; }
  void Dump(int level, std::string& text) override;

 private:
  // Whether the value is new to the DISTINCT set (then it is added).
  bool IsNew(const TVlmValue& v);

  bool distinct_;
  TState own_;
  TState* state_ = &own_;  // not owned when it is not own_
};

}  // namespace vel
