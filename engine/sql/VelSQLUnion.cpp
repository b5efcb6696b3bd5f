/*
 * Parses a query expression into a tree of TVlmQueryExprNode by precedence levels. Expression
 * handles UNION and EXCEPT/MINUS, Term handles the tighter INTERSECT, and Primary handles a
 * parenthesised expression or a single SELECT, which TVelSQLSelect parses from the same lexer. For
 * example, "A UNION B INTERSECT C" becomes Union(A, Intersect(B, C)). BuildTree passes the
 * finished tree to the context's tree builder.
 */
#include "engine/sql/VelSQLUnion.h"

#include "engine/sql/VelSQLSelect.h"
#include "engine/sql/VelSQLWords.h"
#include "engine/values/VlmException.h"

namespace vel {

using namespace sqlwords;

TVelSQLUnion::TVelSQLUnion(TVelLexer* lexer) : TVelSQLCursorCommand(lexer) { Parse(); }

std::unique_ptr<TVlmQueryOperator> TVelSQLUnion::BuildTree(TVlmStatementContext& context) {
  return context.TreeBuilder().BuildUnion(*this, context);
}

void TVelSQLUnion::Parse() {
  if (!CurrentToken()) throw VlmException(1004, "");
  root_node_ = Expression();
  // The INTO target is copied only when the whole query is one SELECT; combined queries keep no
  // INTO target.
  if (root_node_->Op == TVlmQueryExprNode::Operation::Select) {
    const TVelSQLSelect& select = *root_node_->Select;
    into_table_ = select.IntoTable();
    into_database_ = select.IntoDatabase();
    memory_ = select.Memory();
  }
}

std::unique_ptr<TVlmQueryExprNode> TVelSQLUnion::Expression() {
  std::unique_ptr<TVlmQueryExprNode> node = Term();
  for (;;) {
    TVlmQueryExprNode::Operation op;
    if (IsWord(token_, "UNION")) {
      op = TVlmQueryExprNode::Operation::Union;
    } else if (IsWord(token_, "EXCEPT") || IsWord(token_, "MINUS")) {
      op = TVlmQueryExprNode::Operation::Except;
    } else {
      return node;
    }
    // Each new operator takes the tree so far as its left side, which makes "A EXCEPT B UNION C"
    // become Union(Except(A, B), C).
    auto parent = std::make_unique<TVlmQueryExprNode>();
    parent->Op = op;
    NextToken();
    // The modifiers sit right after the operator word and before the right operand.
    ParseModifiers(*parent);
    parent->Left = std::move(node);
    parent->Right = Term();
    node = std::move(parent);
  }
}

std::unique_ptr<TVlmQueryExprNode> TVelSQLUnion::Term() {
  std::unique_ptr<TVlmQueryExprNode> node = Primary();
  while (IsWord(token_, "INTERSECT")) {
    auto parent = std::make_unique<TVlmQueryExprNode>();
    parent->Op = TVlmQueryExprNode::Operation::Intersect;
    NextToken();
    ParseModifiers(*parent);
    parent->Left = std::move(node);
    parent->Right = Primary();
    node = std::move(parent);
  }
  return node;
}

std::unique_ptr<TVlmQueryExprNode> TVelSQLUnion::Primary() {
  if (token_.Kind == K::tktLeftParenthesis) {
    NextToken();
    std::unique_ptr<TVlmQueryExprNode> node = Expression();
    // A missing ")" is left for the caller to find as a stray token.
    if (token_.Kind == K::tktRightParenthesis) NextToken();
    return node;
  }
  if (!IsWord(token_, "SELECT")) RaiseAtToken(1061, {"SELECT"});
  auto node = std::make_unique<TVlmQueryExprNode>();
  // The SELECT parses itself in its constructor, so `token_` must then be resynchronised with the
  // lexer.
  node->Select = std::make_unique<TVelSQLSelect>(lexer_);
  CurrentToken();
  return node;
}

// CORRESPONDING without BY leaves CorrespondingBy null. With BY, a parenthesised list of at least
// one name is required.
void TVelSQLUnion::ParseModifiers(TVlmQueryExprNode& node) {
  if (IsWord(token_, "ALL")) {
    node.All = true;
    NextToken();
  }
  if (!IsWord(token_, "CORRESPONDING")) return;
  node.Corresponding = true;
  NextToken();
  if (!IsWord(token_, "BY")) return;
  NextToken();
  if (token_.Kind != K::tktLeftParenthesis) RaiseAtToken(1060, {"("});
  node.CorrespondingBy = std::make_unique<std::vector<std::string>>();
  for (;;) {
    Expect(kName, 1036, true);
    node.CorrespondingBy->push_back(token_.Text);
    NextToken();
    if (token_.Kind != K::tktComma) break;
  }
  if (token_.Kind != K::tktRightParenthesis) RaiseAtToken(1060, {")"});
  NextToken();
}

// Gives an empty string when there is no root.
std::string TVelSQLUnion::Dump() const { return root_node_ ? root_node_->Dump() : ""; }

}  // namespace vel
