/*
 * Renders a query-expression tree as text. A leaf prints its SELECT's dump, or nothing when it has
 * none. A set operation prints both operands in parentheses around its keyword and modifiers.
 */
#include "engine/sql/VlmQueryExprNode.h"

#include "engine/sql/VelSQLSelect.h"

namespace vel {

TVlmQueryExprNode::TVlmQueryExprNode() = default;
TVlmQueryExprNode::~TVlmQueryExprNode() = default;

std::string TVlmQueryExprNode::Dump() const {
  if (Op == Operation::Select) return Select ? Select->Dump() : "";
  // Indexed by the Operation value, so entry 0 (Select) is never used here.
  static constexpr std::string_view kNames[] = {"", "UNION", "EXCEPT", "INTERSECT"};
  std::string s = "(" + Left->Dump() + ") ";
  s += kNames[static_cast<size_t>(Op)];
  if (All) s += " ALL";
  if (Corresponding) s += " CORRESPONDING";
  if (CorrespondingBy) {
    s += " BY (";
    for (size_t i = 0; i < CorrespondingBy->size(); ++i) {
      if (i > 0) s += ", ";
      s += (*CorrespondingBy)[i];
    }
    s += ")";
  }
  return s + " (" + Right->Dump() + ")";
}

}  // namespace vel
