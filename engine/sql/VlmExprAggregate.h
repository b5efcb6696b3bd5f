#pragma once

#include <cstdint>
#include <set>

#include "engine/sql/VlmExprNode.h"

namespace vel {

// SUM, AVG, MIN, MAX, COUNT and COUNT(*), [DISTINCT]. The group-by operator
// calls ResetAggregate at the start of a group and Accumulate for each of its
// rows; Evaluate then gives the group's value.
//
// SUM and AVG add integers in 64 bits (wrapping) and floats in double. SUM is
// LargeInt for integer arguments, Float or Currency for those; AVG has the
// argument's type, and over integers divides as integers (truncating).
// DISTINCT keeps the values seen in an ordered set in memory (CompareValues
// order, case-sensitive).
class TVlmExprNodeAggregated : public TVlmExprNode {
 public:
  TVlmExprNodeAggregated(uint8_t code, bool distinct);
  bool Distinct() const { return distinct_; }

  void GetText(TVlmExprOperator* op, std::string& text) override;
  const TVlmValue& Evaluate(const TVlmEvalContext& context) override;
  void ResetAggregate() override;
  void Accumulate(const TVlmEvalContext& context) override;
  TFieldType GetResultType() override;
  bool HasAggregate() override { return true; }
  bool IsConstant() override { return false; }
  void Dump(int level, std::string& text) override;

 private:
  struct TValueLess {
    bool operator()(const TVlmValue& a, const TVlmValue& b) const;
  };
  // Whether the value is new to the DISTINCT set (then it is added).
  bool IsNew(const TVlmValue& v);

  bool distinct_;
  int32_t count_ = 0;
  bool has_value_ = false;
  bool float_sum_ = false;
  int64_t int_sum_ = 0;
  double float_total_ = 0;
  TVlmValue accumulator_;  // MIN, MAX
  std::set<TVlmValue, TValueLess> seen_;
};

}  // namespace vel
