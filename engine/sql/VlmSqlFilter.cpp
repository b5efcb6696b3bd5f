/*
 * Adapts a parsed condition to the dataset filter interface. Matches evaluates the whole condition
 * against the record the dataset is judging, with the dataset and the optional query in the
 * evaluation context. IndexTerms walks the top-level conjuncts and turns each one that compares a
 * single field of the dataset with constant values into a term. Every other conjunct is left out,
 * so the terms describe only part of the condition.
 */
#include "engine/sql/VlmSqlFilter.h"

#include "engine/dataset/VelDataset.h"
#include "engine/tables/VelDataManager.h"
#include "engine/values/VlmException.h"

namespace vel {

using enum TFieldType;
using TTermOp = TVelSqlFilter::TTermOp;

namespace {

// The dataset's field number of a column reference (-1 the identifier), or
// -2 when the node is not one or names no field.
int32_t FieldOf(TVlmExprNode* node, TVelDataset& dataset) {
  // Only a field reference node qualifies. Without a data manager there is no field numbering, so
  // the node counts as none.
  auto* f = dynamic_cast<TVlmExprNodeField*>(node);
  if (f == nullptr || dataset.DataManager() == nullptr) return -2;
  return dataset.DataManager()->InternalGetFieldNo(f->FieldName(), false);
}

// The value of a constant sub-tree (no columns, aggregates, sub-queries or
// clocks); false when it is not one, is NULL or fails.
bool ConstantOf(TVlmExprNode* node, TVlmValue& out) {
  // The tree is evaluated with an empty context, so only trees without column references can
  // succeed. An exception during evaluation counts as no constant.
  if (!node->IsConstant() || node->HasAggregate()) return false;
  try {
    const TVlmValue& v = node->Evaluate({});
    if (v.IsNull()) return false;
    out.CopyFrom(v);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool TVlmSqlFilter::Matches(TVelDataset& dataset, int32_t non_boolean_code) {
  TVlmEvalContext context;
  context.Dataset = &dataset;
  context.Query = query_;
  const TVlmValue& v = condition_.Evaluate(context);
  // A result that is not boolean raises the caller's code, with the type it got as the argument. A
  // boolean NULL counts as no match.
  if (v.DataType() != ftBoolean) {
    throw VlmException(non_boolean_code, "", {static_cast<int>(v.DataType())});
  }
  return !v.IsNull() && v.AsBoolean();
}

std::vector<TVelSqlFilter::TTerm> TVlmSqlFilter::IndexTerms(TVelDataset& dataset) {
  std::vector<TTerm> terms;
  const std::vector<TVlmExprNode*> conjuncts = condition_.Conjuncts();
  for (TVlmExprNode* c : conjuncts) {
    TTerm term;
    const auto& ch = c->Children();
    const uint8_t code = c->Code();
    const bool comparison = dynamic_cast<TVlmExprNodeComparison*>(c) != nullptr;
    const bool boolean = dynamic_cast<TVlmExprNodeBoolean*>(c) != nullptr;
    // Not-equal is left out, as are comparisons without exactly two operands.
    if (comparison && code != opNotEqual && ch.size() == 2) {
      // field op constant, or constant op field (the operator turned round).
      bool flipped = false;
      term.Field = FieldOf(ch[0].get(), dataset);
      // When the left side is not a field, the right side is tried and the constant is then looked
      // for on the left. With a field on the left, the right side must be the constant, so a field
      // compared with a field yields no term.
      if (term.Field == -2) {
        term.Field = FieldOf(ch[1].get(), dataset);
        flipped = true;
      }
      TVlmValue v;
      if (term.Field == -2 || !ConstantOf(ch[flipped ? 0 : 1].get(), v)) continue;
      switch (code) {
        case opEqual:
          term.Op = TTermOp::Equal;
          break;
        // A flipped comparison is mirrored: "5 < x" becomes x Greater 5.
        case opLess:
          term.Op = flipped ? TTermOp::Greater : TTermOp::Less;
          break;
        case opLessEqual:
          term.Op = flipped ? TTermOp::GreaterEqual : TTermOp::LessEqual;
          break;
        case opGreater:
          term.Op = flipped ? TTermOp::Less : TTermOp::Greater;
          break;
        case opGreaterEqual:
          term.Op = flipped ? TTermOp::LessEqual : TTermOp::GreaterEqual;
          break;
        default:
          continue;
      }
      term.Values.push_back(std::move(v));
    } else if (boolean && code == opBetween && ch.size() == 3) {
      term.Field = FieldOf(ch[0].get(), dataset);
      TVlmValue low, high;
      if (term.Field == -2 || !ConstantOf(ch[1].get(), low) || !ConstantOf(ch[2].get(), high)) {
        continue;
      }
      term.Op = TTermOp::Between;
      term.Values.push_back(std::move(low));
      term.Values.push_back(std::move(high));
    } else if (boolean && code == opIn && ch.size() >= 2) {
      term.Field = FieldOf(ch[0].get(), dataset);
      if (term.Field == -2) continue;
      term.Op = TTermOp::In;
      bool all_constant = true;
      for (size_t i = 1; i < ch.size(); ++i) {
        // The term is kept only when every list item is constant; a single non-constant item drops
        // the whole conjunct.
        if (!ch[i]->IsConstant()) all_constant = false;
        TVlmValue v;
        // A NULL item never equals: it adds no candidate.
        if (ConstantOf(ch[i].get(), v)) term.Values.push_back(std::move(v));
      }
      if (!all_constant) continue;
    } else if (boolean && code == opIsNull && ch.size() == 1) {
      term.Field = FieldOf(ch[0].get(), dataset);
      if (term.Field == -2) continue;
      term.Op = TTermOp::IsNull;
    } else {
      continue;
    }
    // Whole is set only when the condition consists of this one conjunct.
    term.Whole = conjuncts.size() == 1;
    terms.push_back(std::move(term));
  }
  return terms;
}

}  // namespace vel
