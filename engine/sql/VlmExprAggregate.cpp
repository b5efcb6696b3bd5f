/*
 * Computes the SQL aggregate functions over a group of rows. ResetAggregate clears the current
 * TState before a group. Accumulate folds one row's argument into that state: NULL arguments are
 * skipped, and for DISTINCT each value must first be new to the state's set. Evaluate turns the
 * state into the group's value in result_; for MIN and MAX it returns the accumulator itself.
 * Integer arguments are summed with 64-bit wrapping and float arguments in a separate double
 * total, and the two are combined only in Evaluate.
 */
#include "engine/sql/VlmExprAggregate.h"

#include "engine/sql/VlmArithmetic.h"
#include "engine/values/FieldTypes.h"
#include "engine/values/VlmException.h"

namespace vel {

using enum TFieldType;

TVlmExprNodeAggregated::TVlmExprNodeAggregated(uint8_t code, bool distinct)
    : TVlmExprNode(code), distinct_(distinct) {}

bool TVlmExprNodeAggregated::TValueLess::operator()(const TVlmValue& a, const TVlmValue& b) const {
  // A strict ordering for the DISTINCT set: two values count as one when neither compares less
  // than the other.
  return CompareValues(a, b, false, false) == crLess;
}

void TVlmExprNodeAggregated::GetText(TVlmExprOperator* op, std::string& text) {
  // COUNT(*) has no child, so its text is fixed.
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
      // SUM stays Float or Currency for those argument types; for every other type, ftUnknown
      // included, it is LargeInt.
      return t == ftFloat || t == ftCurrency ? t : ftLargeint;
    default:
      return t;
  }
}

void TVlmExprNodeAggregated::ResetAggregate() {
  TState& s = *state_;
  s.count = 0;
  s.has_value = false;
  s.float_sum = false;
  s.int_sum = 0;
  s.float_total = 0;
  // The accumulator starts as a NULL of the result type, so MIN and MAX over a group with only
  // NULLs give NULL.
  s.accumulator.SetNull(GetResultType());
  s.seen.clear();
  // The check for DISTINCT without an argument raises 76, but only after the state has been
  // cleared.
  if (distinct_ && children_.empty()) throw VlmException(76, "");
}

bool TVlmExprNodeAggregated::IsNew(const TVlmValue& v) {
  if (!distinct_) return true;
  TVlmValue copy;
  copy.CopyFrom(v);
  // insert's second member is false when an equal value is already in the set. Storing a copy
  // keeps the value alive after the row is gone.
  return state_->seen.insert(std::move(copy)).second;
}

void TVlmExprNodeAggregated::Accumulate(const TVlmEvalContext& context) {
  if (code_ == opCountStar) {
    // COUNT(*) counts every row, including rows whose values are NULL.
    ++state_->count;
    return;
  }
  if (children_.empty()) throw VlmException(76, "");
  const TVlmValue& v = children_[0]->Evaluate(context);
  // Every other aggregate ignores NULL arguments, so COUNT(col) counts only the rows where col is
  // not NULL.
  if (v.IsNull()) return;
  switch (code_) {
    case opCount:
      if (IsNew(v)) ++state_->count;
      return;
    case opSum:
    case opAvg: {
      const TFieldType t = v.DataType();
      // A non-numeric argument to SUM or AVG raises 2109 with the function's name. This check
      // comes before the DISTINCT filter.
      if (!IsNumericType(t)) throw VlmException(2109, "", {code_ == opSum ? "sum" : "avg"});
      // With DISTINCT each value is added only once: SUM(DISTINCT) over 2, 2, 3 gives 5.
      if (!IsNew(v)) return;
      if (IsIntegerType(t)) {
        // Integer and float parts are kept apart, and count covers both. Integer addition wraps
        // instead of overflowing.
        state_->int_sum = WrapAdd(state_->int_sum, IntegerValueOf(v));
      } else {
        state_->float_sum = true;
        state_->float_total += FloatIn(v);
      }
      state_->has_value = true;
      ++state_->count;
      return;
    }
    case opMin:
    case opMax: {
      if (!IsNew(v)) return;
      // The first non-NULL value seeds MIN and MAX.
      if (state_->accumulator.IsNull()) {
        state_->accumulator.CopyFrom(v);
        return;
      }
      // The accumulator changes only on a strictly smaller or larger value, so among equal values
      // the first one stays.
      const int c = CompareValues(v, state_->accumulator, false, false);
      if ((code_ == opMin && c == crLess) || (code_ == opMax && c == crGreater)) {
        state_->accumulator.CopyFrom(v);
      }
      return;
    }
    default:
      return;
  }
}

const TVlmValue& TVlmExprNodeAggregated::Evaluate(const TVlmEvalContext&) {
  // The result type is computed again on each call from the argument's declared type.
  TFieldType rt = GetResultType();
  switch (code_) {
    case opCount:
    case opCountStar:
      result_.SetInteger(state_->count);
      return result_;
    case opMin:
    case opMax:
      // Returns a reference to the state's accumulator, not a copy in result_.
      return state_->accumulator;
    case opSum:
      // Float values under an undeclared type (a column read from a dataset)
      // sum as Float.
      if (state_->float_sum && rt != ftFloat && rt != ftCurrency) rt = ftFloat;
      if (!state_->has_value) {
        result_.SetNull(rt);
      } else if (rt == ftFloat || rt == ftCurrency) {
        // Integer and float parts are added as doubles: integers summing to 5 plus a Float of 1.5
        // give 6.5.
        const double total = state_->float_total + static_cast<double>(state_->int_sum);
        rt == ftFloat ? result_.SetFloat(total) : result_.SetCurrency(total);
      } else {
        const int64_t total =
            state_->float_sum
                ? WrapAdd(state_->int_sum, CheckedInt64(state_->float_total, ftLargeint))
                : state_->int_sum;
        result_.SetLargeInt(total);
      }
      return result_;
    case opAvg: {
      // AVG over no non-NULL values is NULL.
      if (state_->count == 0) {
        result_.SetNull(rt);
        return result_;
      }
      // Integer division truncates toward zero: a sum of 7 over 2 rows gives 3, and -7 gives -3.
      // SetWrapped stores the quotient in the argument's integer type.
      if (!state_->float_sum && (IsIntegerType(rt) || rt == ftUnknown)) {
        // Integers divide as integers, in the argument's type.
        SetWrapped(result_, rt == ftUnknown ? ftLargeint : rt, state_->int_sum / state_->count);
        return result_;
      }
      // Any float part makes the average a double: the combined total divided by the count.
      const double avg =
          (state_->float_total + static_cast<double>(state_->int_sum)) / state_->count;
      if (rt == ftCurrency) {
        result_.SetCurrency(avg);
      } else {
        result_.SetFloat(avg);
        // A result type other than Float (or untyped) gets the double converted to that type.
        if (rt != ftFloat && rt != ftUnknown) ConvertValue(result_, rt);
      }
      return result_;
    }
    default:
      // A code that is not an aggregate raises 1053 with the code.
      throw VlmException(1053, "", {static_cast<int>(code_)});
  }
}

}  // namespace vel
