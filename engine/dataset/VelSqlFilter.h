#pragma once

#include <cstdint>
#include <vector>

#include "engine/values/VlmValue.h"

namespace vel {

class TVelDataset;

// A boolean SQL condition that restricts a dataset's cursor (SetSqlFilter).
// The SQL layer implements it; the dataset layer only asks it to judge the
// record it is looking at, and which of its conjuncts compare one field with
// constants, so that an index on that field can find the candidates.
class TVelSqlFilter {
 public:
  enum class TTermOp : uint8_t {
    Equal,         // field = Values[0]
    Less,          // field < Values[0]
    LessEqual,     // field <= Values[0]
    Greater,       // field > Values[0]
    GreaterEqual,  // field >= Values[0]
    Between,       // Values[0] <= field <= Values[1]
    In,            // field equals one of Values
    IsNull,        // field IS NULL
  };
  // A conjunct of the condition: a comparison of a field with constants as
  // CompareValues decides it (case-sensitive). A record for which a term does
  // not hold never satisfies the condition.
  struct TTerm {
    int32_t Field = 0;  // field number; -1 the record identifier
    TTermOp Op = TTermOp::Equal;
    std::vector<TVlmValue> Values;
    // The term is the whole condition: where an index decides it exactly,
    // the records it leaves need not be judged.
    bool Whole = false;
  };

  virtual ~TVelSqlFilter() = default;
  // The condition on the record the dataset's field access reads
  // (GetFieldValue): true only for a Boolean true. A result of another type
  // raises native error `non_boolean_code` with the type.
  virtual bool Matches(TVelDataset& dataset, int32_t non_boolean_code) = 0;
  // The conjuncts that an index on their field could answer.
  virtual std::vector<TTerm> IndexTerms(TVelDataset& dataset) = 0;
};

}  // namespace vel
