#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vel {

class TVelSQLSelect;

// A node of a query expression: a single SELECT, or UNION / EXCEPT (MINUS) /
// INTERSECT of two nodes.
class TVlmQueryExprNode {
 public:
  enum class Operation : uint8_t { Select = 0, Union = 1, Except = 2, Intersect = 3 };

  TVlmQueryExprNode();
  ~TVlmQueryExprNode();
  TVlmQueryExprNode(const TVlmQueryExprNode&) = delete;
  TVlmQueryExprNode& operator=(const TVlmQueryExprNode&) = delete;

  Operation Op = Operation::Select;
  std::unique_ptr<TVlmQueryExprNode> Left;
  std::unique_ptr<TVlmQueryExprNode> Right;
  bool All = false;
  bool Corresponding = false;
  std::unique_ptr<std::vector<std::string>> CorrespondingBy;  // null without BY
  std::unique_ptr<TVelSQLSelect> Select;                      // a leaf's statement

  std::string Dump() const;
};

}  // namespace vel
