#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/VelParser.h"
#include "engine/sql/VlmExprNode.h"

namespace vel {

struct TVlmFunctionEntry;

// The value of a literal token (tktInt, tktFloat, tktQuotedString) as an
// expression reads it; false for another kind or a malformed number.
bool LiteralValue(const TToken& token, TVlmValue& value);

// A copy of a parsed tree for another run of its statement, with the
// constants that stand for parameters set from `params` (indexed by
// TToken::ParamIndex) when given, and their indexes appended to `slots` when
// given. Null when the tree holds a node kind that is not copied.
TVlmNodePtr CloneParsedTree(const TVlmExprNode& node, const std::vector<TVlmValue>* params,
                            std::vector<int32_t>* slots);

// A column named in a join pair or a column list: table qualifier and name.
struct TVlmColumnName {
  std::string TableQualifier;
  std::string FieldName;
};

// An expression: parsed from the lexer's tokens of the current command
// (starting at the current token and stopping at the first token that does
// not belong to it), or wrapping a tree built elsewhere. Owns its tree.
class TVlmExpression : public TVelParser {
 public:
  explicit TVlmExpression(TVelLexer* lexer);
  // Wraps an existing tree (push-down, combined filters); no lexer.
  explicit TVlmExpression(TVlmNodePtr root);

  // Expressions parse through ParseCondition or ParseValue: raises
  // "This Method is not supported".
  void Parse() override;
  virtual bool IsConstant();

  // A condition (native error 1039 when there is no token, 1041 when no
  // condition starts here); an AND of ANDs is flattened one level.
  void ParseCondition();
  // A value expression; the root stays empty when none starts here.
  void ParseValue();
  // ParseValue, raising 1090 ("Expression expected") when none starts here.
  void RequireValue();

  TVlmExprNode* Root() const { return root_.get(); }
  TVlmNodePtr ReleaseRoot() { return std::move(root_); }

  // The root's value (1070 without a root); valid until the next evaluation.
  const TVlmValue& Evaluate(const TVlmEvalContext& context);

  // The root is a column reference (its qualifier and name; 1062 otherwise).
  bool IsColumnRef() const;
  const std::string& ColumnQualifier() const;
  const std::string& ColumnName() const;

  void ResolveAliases(const std::vector<TVlmSelectListItem>& list);
  void Bind(TVlmExprOperator* op);
  bool HasAggregate();
  TFieldType GetResultType();
  int32_t GetResultSize();
  void ResetAggregate();
  void Accumulate(const TVlmEvalContext& context);
  std::string GetText(TVlmExprOperator* op);
  std::string Dump();

  // Moves every conjunct (the whole condition when it is not an AND) that the
  // operator can evaluate into the deepest operator that can, as that
  // operator's filter; outer joins keep conditions out of their children.
  // What no operator takes stays here (empty when everything went).
  void PushDown(TVlmExprOperator* op);
  // Takes the equality conjuncts between a column of `left` and a column of
  // `right` out of the condition: the first column of each goes to
  // `second_list`, the second to `first_list`. Returns how many.
  int ExtractJoinPairs(TVlmExprOperator* left, TVlmExprOperator* right,
                       std::vector<TVlmColumnName>& first_list,
                       std::vector<TVlmColumnName>& second_list);
  // The conjuncts of the condition: the operands of an AND root, else the root.
  std::vector<TVlmExprNode*> Conjuncts() const;
  // The AND of two conditions (either may be empty).
  static std::unique_ptr<TVlmExpression> Combine(std::unique_ptr<TVlmExpression> a,
                                                 std::unique_ptr<TVlmExpression> b);

 private:
  // Grammar; each returns null when its form does not start at the current
  // token (restoring the position) and raises for a form that starts but
  // breaks off where the language gives an error code.
  TVlmNodePtr Condition();
  TVlmNodePtr AndCondition();
  TVlmNodePtr NotCondition();
  TVlmNodePtr IsCondition();
  TVlmNodePtr BoolPrimary();
  TVlmNodePtr Predicate();
  TVlmNodePtr ExistsPredicate();
  TVlmNodePtr Operand();
  TVlmNodePtr Value();
  TVlmNodePtr Additive();
  TVlmNodePtr Concatenation();
  TVlmNodePtr Term();
  TVlmNodePtr Factor();
  TVlmNodePtr NumericPrimary();
  TVlmNodePtr Primary();
  TVlmNodePtr ColumnRef();
  TVlmNodePtr FunctionCall(const TVlmFunctionEntry& entry);
  // At "(" followed by SELECT: the sub-query's text up to the matching ")",
  // which is consumed. False (position kept) when the tokens end first.
  bool SubQueryText(std::string& sql);

  bool HasToken() const { return token_.Kind != TTokenKind::tktNone; }
  bool IsWord(int16_t word) const;
  bool IsSymbol(std::string_view text) const;
  bool IsKind(TTokenKind kind) const { return token_.Kind == kind; }
  // A function's syntax error: the template decides which of the function's
  // name and the expected text go before the token.
  [[noreturn]] void RaiseSyntax(int32_t code, const TVlmFunctionEntry& entry,
                                std::string_view expected = "") const;
  // Expects "(" (else the entry's open error) and moves past it.
  void OpenParenthesis(const TVlmFunctionEntry& entry);
  // Expects ")" (else `code`) and moves past it.
  void CloseParenthesis(const TVlmFunctionEntry& entry, int32_t code);

  TVlmNodePtr root_;
};

}  // namespace vel
