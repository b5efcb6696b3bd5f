#include "engine/sql/VlmExprAggregate.h"

#include "engine/sql/VlmArithmetic.h"
#include "engine/values/FieldTypes.h"
#include "engine/values/VlmException.h"

namespace vel {

using enum TFieldType;

TVlmExprNodeAggregated::TVlmExprNodeAggregated(uint8_t code, bool distinct)
    : TVlmExprNode(code), distinct_(distinct) {}

bool TVlmExprNodeAggregated::TValueLess::operator()(const TVlmValue& a, const TVlmValue& b) const {
  return CompareValues(a, b, false, false) == crLess;
}

void TVlmExprNodeAggregated::GetText(TVlmExprOperator* op, std::string& text) {
  if (code_ == opCountStar) {
    text = "COUNT(*)";
    return;
  }
  std::string a;
  if (!children_.empty()) children_[0]->GetText(op, a);
  text = std::string(OperatorName(code_)) + "(" + (distinct_ ? "DISTINCT " : "") + a + ")";
}

void TVlmExprNodeAggregated::Dump(int level, std::string& text) {
  std::string t;
  GetText(nullptr, t);
  text += std::string(static_cast<size_t>(level) * 2, ' ') + t + '\n';
}

TFieldType TVlmExprNodeAggregated::GetResultType() {
  const TFieldType t = children_.empty() ? ftUnknown : children_[0]->GetResultType();
  switch (code_) {
    case opCount:
    case opCountStar:
      return ftInteger;
    case opSum:
      return t == ftFloat || t == ftCurrency ? t : ftLargeint;
    default:
      return t;
  }
}

void TVlmExprNodeAggregated::ResetAggregate() {
  count_ = 0;
  has_value_ = false;
  float_sum_ = false;
  int_sum_ = 0;
  float_total_ = 0;
  accumulator_.SetNull(GetResultType());
  seen_.clear();
  if (distinct_ && children_.empty()) throw VlmException(76, "");
}

bool TVlmExprNodeAggregated::IsNew(const TVlmValue& v) {
  if (!distinct_) return true;
  TVlmValue copy;
  copy.CopyFrom(v);
  return seen_.insert(std::move(copy)).second;
}

void TVlmExprNodeAggregated::Accumulate(const TVlmEvalContext& context) {
  if (code_ == opCountStar) {
    ++count_;
    return;
  }
  if (children_.empty()) throw VlmException(76, "");
  const TVlmValue& v = children_[0]->Evaluate(context);
  if (v.IsNull()) return;
  switch (code_) {
    case opCount:
      if (IsNew(v)) ++count_;
      return;
    case opSum:
    case opAvg: {
      const TFieldType t = v.DataType();
      if (!IsNumericType(t)) throw VlmException(2109, "", {code_ == opSum ? "sum" : "avg"});
      if (!IsNew(v)) return;
      if (IsIntegerType(t)) {
        int_sum_ = WrapAdd(int_sum_, IntegerValueOf(v));
      } else {
        float_sum_ = true;
        float_total_ += FloatIn(v);
      }
      has_value_ = true;
      ++count_;
      return;
    }
    case opMin:
    case opMax: {
      if (!IsNew(v)) return;
      if (accumulator_.IsNull()) {
        accumulator_.CopyFrom(v);
        return;
      }
      const int c = CompareValues(v, accumulator_, false, false);
      if ((code_ == opMin && c == crLess) || (code_ == opMax && c == crGreater)) {
        accumulator_.CopyFrom(v);
      }
      return;
    }
    default:
      return;
  }
}

const TVlmValue& TVlmExprNodeAggregated::Evaluate(const TVlmEvalContext&) {
  TFieldType rt = GetResultType();
  switch (code_) {
    case opCount:
    case opCountStar:
      result_.SetInteger(count_);
      return result_;
    case opMin:
    case opMax:
      return accumulator_;
    case opSum:
      // Float values under an undeclared type (a column read from a dataset)
      // sum as Float.
      if (float_sum_ && rt != ftFloat && rt != ftCurrency) rt = ftFloat;
      if (!has_value_) {
        result_.SetNull(rt);
      } else if (rt == ftFloat || rt == ftCurrency) {
        const double total = float_total_ + static_cast<double>(int_sum_);
        rt == ftFloat ? result_.SetFloat(total) : result_.SetCurrency(total);
      } else {
        const int64_t total =
            float_sum_ ? WrapAdd(int_sum_, CheckedInt64(float_total_, ftLargeint)) : int_sum_;
        result_.SetLargeInt(total);
      }
      return result_;
    case opAvg: {
      if (count_ == 0) {
        result_.SetNull(rt);
        return result_;
      }
      if (!float_sum_ && (IsIntegerType(rt) || rt == ftUnknown)) {
        // Integers divide as integers, in the argument's type.
        SetWrapped(result_, rt == ftUnknown ? ftLargeint : rt, int_sum_ / count_);
        return result_;
      }
      const double avg = (float_total_ + static_cast<double>(int_sum_)) / count_;
      if (rt == ftCurrency) {
        result_.SetCurrency(avg);
      } else {
        result_.SetFloat(avg);
        if (rt != ftFloat && rt != ftUnknown) ConvertValue(result_, rt);
      }
      return result_;
    }
    default:
      throw VlmException(1053, "", {static_cast<int>(code_)});
  }
}

}  // namespace vel
