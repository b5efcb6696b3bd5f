#pragma once

#include <vector>

#include "engine/dataset/VelSqlFilter.h"
#include "engine/sql/VlmExpression.h"

namespace vel {

// A condition handed to a dataset as its SQL filter: evaluated with the
// dataset as context (column references read the record the dataset is
// judging), and offering its conjuncts that compare a column with constants
// (=, <, <=, >, >=, BETWEEN, IN with constants, IS NULL) to the dataset's
// indexes.
class TVlmSqlFilter : public TVelSqlFilter {
 public:
  // `condition` and `query` are not owned and must outlive the filter.
  explicit TVlmSqlFilter(TVlmExpression& condition, TVlmQueryContext* query = nullptr)
      : condition_(condition), query_(query) {}

  bool Matches(TVelDataset& dataset, int32_t non_boolean_code) override;
  std::vector<TTerm> IndexTerms(TVelDataset& dataset) override;

 private:
  TVlmExpression& condition_;
  TVlmQueryContext* query_;  // not owned
};

}  // namespace vel
