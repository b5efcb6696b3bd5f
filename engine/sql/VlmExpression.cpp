/*
 * Parses SQL expression text from the lexer's tokens into trees of TVlmExprNode by recursive
 * descent, and gives the rest of the query engine one handle on such a tree. Conditions descend
 * from OR through AND, NOT and IS to predicates, and values from sums through terms and factors to
 * primaries: literals, column references, sub-query text and function calls shaped by each
 * function entry's syntax. Most rules return null instead of raising when their form does not
 * match, after going back with Restore, so the caller can try another form from the same token.
 * Once parsed, the root serves the forwarding calls, while Combine, PushDown and ExtractJoinPairs
 * treat the children of a root AND node as separate conjuncts that move between expressions and
 * operators.
 */
#include "engine/sql/VlmExpression.h"

#include <charconv>
#include <cstdlib>

#include "engine/platform/Exception.h"
#include "engine/platform/TextConvert.h"
#include "engine/sql/VlmExprFunctions.h"
#include "engine/values/FieldTypes.h"
#include "engine/values/VlmException.h"

namespace vel {

using enum TFieldType;
using K = TTokenKind;
using S = TVlmFunctionSyntax;

namespace {

// Reserved words the expression grammar names.
const int16_t rwAnd = FindReservedWord("AND");
const int16_t rwAs = FindReservedWord("AS");
const int16_t rwBetween = FindReservedWord("BETWEEN");
const int16_t rwDistinct = FindReservedWord("DISTINCT");
const int16_t rwExists = FindReservedWord("EXISTS");
const int16_t rwFor = FindReservedWord("FOR");
const int16_t rwIn = FindReservedWord("IN");
const int16_t rwIs = FindReservedWord("IS");
const int16_t rwIsNull = FindReservedWord("ISNULL");
const int16_t rwLike = FindReservedWord("LIKE");
const int16_t rwMemory = FindReservedWord("MEMORY");
const int16_t rwMod = FindReservedWord("MOD");
const int16_t rwNot = FindReservedWord("NOT");
const int16_t rwOr = FindReservedWord("OR");
const int16_t rwPassword = FindReservedWord("PASSWORD");
const int16_t rwShl = FindReservedWord("SHL");
const int16_t rwShr = FindReservedWord("SHR");
const int16_t rwUnknown = FindReservedWord("UNKNOWN");
const int16_t rwXor = FindReservedWord("XOR");

// Picks the node class by code range: 1 to 6 are comparisons, 7 to 15 plus the two null tests are
// boolean nodes, and every other code, such as opNegate or opBitNot, becomes an arithmetic node. A
// null b or c is left out, so the node gets only the operands given.
TVlmNodePtr Node(uint8_t code, TVlmNodePtr a, TVlmNodePtr b = nullptr, TVlmNodePtr c = nullptr) {
  TVlmNodePtr n;
  if (code >= opEqual && code <= opLessEqual) {
    n = std::make_unique<TVlmExprNodeComparison>(code);
  } else if ((code >= opNot && code <= opNotLike) || code == opIsNull || code == opIsNotNull) {
    n = std::make_unique<TVlmExprNodeBoolean>(code);
  } else {
    n = std::make_unique<TVlmExprNodeArithmetic>(code);
  }
  n->AddChild(std::move(a));
  if (b) n->AddChild(std::move(b));
  if (c) n->AddChild(std::move(c));
  return n;
}

TVlmNodePtr BooleanConst(bool v) {
  TVlmValue value;
  value.SetBoolean(v);
  return std::make_unique<TVlmExprNodeConst>(std::move(value));
}

TVlmNodePtr NullConst(TFieldType type) {
  TVlmValue value;
  value.SetNull(type);
  return std::make_unique<TVlmExprNodeConst>(std::move(value));
}

// A name token: a word that is not an operator, a bracketed name or a
// reserved word.
bool IsNameToken(const TToken& t) {
  // Operator symbols such as "=" or "+" also arrive as tktString, so a plain string is a name only
  // when its first byte is a letter, '_', '#', '@' or 0x80 and above (any non-ASCII byte).
  if (t.Kind == K::tktBracketedString || t.Kind == K::tktReservedWord) return true;
  if (t.Kind != K::tktString || t.Text.empty()) return false;
  const auto c = static_cast<unsigned char>(t.Text[0]);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '#' || c == '@' ||
         c >= 0x80;
}

// NumericPrimary uses this to keep string literals out of arithmetic, so that 'a' + 'b' is
// reparsed as a concatenation.
bool IsStringConst(TVlmExprNode* n) {
  auto* c = dynamic_cast<TVlmExprNodeConst*>(n);
  return c != nullptr && IsStringType(c->Value().DataType());
}

// The text a token contributes to a rebuilt sub-query.
std::string TokenSQL(const TToken& t) {
  // Quotes inside are doubled so the rebuilt text lexes back to the same token: O'Brien becomes
  // 'O''Brien', and a bracketed name a]b becomes [a]]b]. Wide literals are converted to UTF-8
  // first.
  switch (t.Kind) {
    case K::tktQuotedString: {
      const std::string text = t.WideText.empty() ? t.Text : Utf16ToUtf8(t.WideText);
      std::string out = "'";
      for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
      }
      return out + "'";
    }
    case K::tktBracketedString: {
      std::string out = "[";
      for (char c : t.Text) {
        out += c;
        if (c == ']') out += ']';
      }
      return out + "]";
    }
    case K::tktParam:
      return ":" + t.Text;
    default:
      return t.Text;
  }
}

// The types CAST ... AS accepts; for any other type FunctionCall raises the entry's
// second-argument error with the type's name.
bool IsCastTarget(TFieldType t) {
  switch (t) {
    case ftString:
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftWideString:
    case ftLargeint:
      return true;
    default:
      return false;
  }
}

}  // namespace

TVlmExpression::TVlmExpression(TVelLexer* lexer) : TVelParser(lexer) {}

// A tree-only expression has no lexer, so SubQueryText always fails on it; Combine, PushDown and
// the filters they hand out use this form.
TVlmExpression::TVlmExpression(TVlmNodePtr root) : TVelParser(nullptr), root_(std::move(root)) {}

// Expressions are parsed only through ParseCondition, ParseValue or RequireValue.
void TVlmExpression::Parse() { throw Exception("This Method is not supported"); }

bool TVlmExpression::IsConstant() { return root_ != nullptr && root_->IsConstant(); }

// --- entry points

void TVlmExpression::ParseCondition() {
  // Error 1039 when there is no token at all, 1041 when tokens remain but no condition starts
  // there.
  if (!CurrentToken()) RaiseAtToken(1039);
  root_ = Condition();
  if (!root_) RaiseAtToken(1041);
  // A parenthesised AND inside an AND, as in (a AND b) AND c, arrives as a nested AND child;
  // lifting its children gives one AND over a, b and c, so Conjuncts and PushDown see each one.
  // Only one level is lifted: an AND that was a grandchild stays nested.
  if (root_->Code() == opAnd) {
    std::vector<TVlmNodePtr> flat;
    for (auto& c : root_->Children()) {
      if (c->Code() == opAnd && dynamic_cast<TVlmExprNodeBoolean*>(c.get()) != nullptr) {
        for (auto& g : c->Children()) flat.push_back(std::move(g));
      } else {
        flat.push_back(std::move(c));
      }
    }
    root_->Children() = std::move(flat);
  }
}

void TVlmExpression::ParseValue() {
  if (!CurrentToken()) RaiseAtToken(1039);
  // Leaves root_ null when no value starts at the token; RequireValue turns that into error 1090.
  root_ = Value();
}

void TVlmExpression::RequireValue() {
  ParseValue();
  if (!root_) RaiseAtToken(1090);
}

// --- token tests

bool TVlmExpression::IsWord(int16_t word) const { return TVelLexer::IsReservedWord(token_, word); }

bool TVlmExpression::IsSymbol(std::string_view text) const {
  // Operators are tktString tokens compared by exact text, so "<" does not match "<=".
  return token_.Kind == K::tktString && token_.Text == text;
}

void TVlmExpression::RaiseSyntax(int32_t code, const TVlmFunctionEntry& entry,
                                 std::string_view expected) const {
  // How an error is reported follows its message template: a template naming a function gets the
  // entry's message_name, at the token when the template also says "found" and at the line
  // otherwise; a template starting with "Token '%s'" gets the expected text; any other is raised
  // at the token with no argument.
  const std::string_view tpl = VlmException::TemplateText(VlmException::TemplateIndexOf(code));
  if (tpl.find("function '%s'") != std::string_view::npos) {
    if (tpl.find("found") != std::string_view::npos) RaiseAtToken(code, {entry.message_name});
    RaiseAtLine(code, {entry.message_name});
  }
  if (tpl.rfind("Token '%s'", 0) == 0) RaiseAtToken(code, {expected});
  RaiseAtToken(code);
}

void TVlmExpression::OpenParenthesis(const TVlmFunctionEntry& entry) {
  // Called on the function's name token: skips it, requires "(" and leaves the position on the
  // first argument.
  NextToken();
  if (!IsKind(K::tktLeftParenthesis)) RaiseSyntax(entry.open_error, entry);
  NextToken();
}

void TVlmExpression::CloseParenthesis(const TVlmFunctionEntry& entry, int32_t code) {
  if (!IsKind(K::tktRightParenthesis)) RaiseSyntax(code, entry);
  NextToken();
}

// --- conditions

TVlmNodePtr TVlmExpression::Condition() {
  // OR is binary and left-associative: a OR b OR c becomes OR(OR(a, b), c). Null at the start lets
  // callers try another form; after an OR a missing operand is error 1037.
  TVlmNodePtr left = AndCondition();
  if (!left) return nullptr;
  while (IsWord(rwOr)) {
    NextToken();
    TVlmNodePtr right = AndCondition();
    if (!right) RaiseAtToken(1037);
    left = Node(opOr, std::move(left), std::move(right));
  }
  return left;
}

TVlmNodePtr TVlmExpression::AndCondition() {
  // Unlike OR, every AND or "&&" in a row adds a child to one AND node: a AND b AND c is a single
  // node with three children, the shape Conjuncts relies on.
  TVlmNodePtr first = NotCondition();
  if (!first) return nullptr;
  if (!IsWord(rwAnd) && !IsSymbol("&&")) return first;
  TVlmNodePtr node = Node(opAnd, std::move(first));
  while (IsWord(rwAnd) || IsSymbol("&&")) {
    NextToken();
    TVlmNodePtr next = NotCondition();
    if (!next) RaiseAtToken(1038);
    node->AddChild(std::move(next));
  }
  return node;
}

TVlmNodePtr TVlmExpression::NotCondition() {
  // EXISTS is tried first, with its own optional NOT, so NOT EXISTS (...) becomes one negated
  // sub-query node; otherwise the position goes back to where it was.
  const int32_t p = Position();
  if (TVlmNodePtr e = ExistsPredicate()) return e;
  Restore(p);
  // NOT applies to one IS condition only, so NOT a = 1 AND b = 2 is (NOT a = 1) AND b = 2; a NOT
  // with nothing after it is error 1040.
  if (IsWord(rwNot) || IsSymbol("!")) {
    NextToken();
    TVlmNodePtr c = IsCondition();
    if (!c) RaiseAtToken(1040);
    return Node(opNot, std::move(c));
  }
  return IsCondition();
}

TVlmNodePtr TVlmExpression::IsCondition() {
  const int32_t p = Position();
  TVlmNodePtr b = BoolPrimary();
  // When no predicate starts here, ISNULL used as a condition is parsed as the ISNULL function
  // call.
  if (!b) {
    Restore(p);
    if (IsWord(rwIsNull)) {
      const TVlmFunctionEntry* isnull = FindFunction("ISNULL");
      return FunctionCall(*isnull);
    }
    return nullptr;
  }
  if (!IsWord(rwIs)) return b;
  // Errors 1042 and 1043: the word after IS or IS NOT must be a reserved word.
  if (!NextToken() || token_.Kind != K::tktReservedWord) RaiseAtToken(1042);
  bool negated = false;
  if (IsWord(rwNot)) {
    negated = true;
    if (!NextToken() || token_.Kind != K::tktReservedWord) RaiseAtToken(1043);
  }
  // IS TRUE and IS NOT FALSE keep the operand, IS FALSE and IS NOT TRUE wrap it in NOT, and IS
  // [NOT] UNKNOWN becomes a null test on it.
  TVlmNodePtr result;
  if (IsWord(rwTrue)) {
    result = negated ? Node(opNot, std::move(b)) : std::move(b);
  } else if (IsWord(rwFalse)) {
    result = negated ? std::move(b) : Node(opNot, std::move(b));
  } else if (IsWord(rwUnknown)) {
    result = Node(negated ? opIsNotNull : opIsNull, std::move(b));
  } else {
    RaiseAtToken(1044, {"TRUE, FALSE or UNKNOWN"});
  }
  NextToken();
  return result;
}

TVlmNodePtr TVlmExpression::BoolPrimary() {
  // Once a condition inside the parentheses has parsed, its closing parenthesis is required (error
  // 2111).
  if (IsKind(K::tktLeftParenthesis)) {
    const int32_t p = Position();
    NextToken();
    if (TVlmNodePtr c = Condition()) {
      if (!IsKind(K::tktRightParenthesis)) RaiseAtToken(2111);
      NextToken();
      return c;
    }
    // Not a parenthesised condition: a predicate whose first operand is a
    // parenthesised value, as in (a + b) > c.
    Restore(p);
  }
  return Predicate();
}

TVlmNodePtr TVlmExpression::ExistsPredicate() {
  const int32_t p = Position();
  // Recognises [NOT] EXISTS (SELECT ...); anything else restores the start and returns null so the
  // caller can parse the tokens another way.
  bool negated = false;
  if (IsWord(rwNot)) {
    negated = true;
    NextToken();
  }
  if (!IsWord(rwExists)) {
    Restore(p);
    return nullptr;
  }
  NextToken();
  std::string sql;
  if (!IsKind(K::tktLeftParenthesis) || !SubQueryText(sql)) {
    Restore(p);
    return nullptr;
  }
  return std::make_unique<TVlmExprNodeSubQuery>(TVlmExprNodeSubQuery::Kind::Exists, sql, negated);
}

TVlmNodePtr TVlmExpression::Predicate() {
  const int32_t p = Position();
  // Every failure path restores the start, so NotCondition, IsCondition and BoolPrimary can retry
  // the same tokens as another form.
  auto fail = [&]() -> TVlmNodePtr {
    Restore(p);
    return nullptr;
  };
  if (IsWord(rwTrue) || IsWord(rwFalse)) {
    const bool v = IsWord(rwTrue);
    NextToken();
    // TRUE = x is a comparison, not the constant alone.
    if (!(IsKind(K::tktString) &&
          (IsSymbol("=") || IsSymbol("==") || IsSymbol("<>") || IsSymbol("!=") || IsSymbol("<") ||
           IsSymbol(">") || IsSymbol("<=") || IsSymbol(">=")))) {
      return BooleanConst(v);
    }
    Restore(p);
  }
  if (IsWord(rwExists) || IsWord(rwNot)) {
    if (TVlmNodePtr e = ExistsPredicate()) return e;
    Restore(p);
  }
  TVlmNodePtr left = Operand();
  if (!left) return fail();
  static constexpr struct {
    std::string_view text;
    uint8_t code;
  } kComparisons[] = {{"=", opEqual},         {"==", opEqual},    {"<>", opNotEqual},
                      {"!=", opNotEqual},     {">", opGreater},   {"<", opLess},
                      {">=", opGreaterEqual}, {"<=", opLessEqual}};
  // The right operand is an Operand, so a NULL literal there is an ftUnknown constant.
  for (const auto& c : kComparisons) {
    if (!IsSymbol(c.text)) continue;
    NextToken();
    TVlmNodePtr right = Operand();
    if (!right) return fail();
    return Node(c.code, std::move(left), std::move(right));
  }
  // A NOT here belongs to LIKE, BETWEEN or IN and is kept in the node's code instead of a NOT
  // node.
  bool negated = false;
  if (IsWord(rwNot)) {
    negated = true;
    NextToken();
  }
  if (IsWord(rwLike)) {
    NextToken();
    TVlmNodePtr pattern = Operand();
    if (!pattern) return fail();
    return Node(negated ? opNotLike : opLike, std::move(left), std::move(pattern));
  }
  if (IsWord(rwBetween)) {
    NextToken();
    TVlmNodePtr low = Operand();
    // The AND inside BETWEEN is never taken as a conjunction, because Operand parses only values
    // and stops before it.
    if (!low || !IsWord(rwAnd)) return fail();
    NextToken();
    TVlmNodePtr high = Operand();
    if (!high) return fail();
    return Node(negated ? opNotBetween : opBetween, std::move(left), std::move(low),
                std::move(high));
  }
  if (IsWord(rwIn)) {
    NextToken();
    if (!IsKind(K::tktLeftParenthesis)) return fail();
    std::string sql;
    // IN (SELECT ...) makes an IN sub-query node whose only child is the tested value; otherwise a
    // value list follows.
    if (SubQueryText(sql)) {
      auto n = std::make_unique<TVlmExprNodeSubQuery>(TVlmExprNodeSubQuery::Kind::In, sql, negated);
      n->AddChild(std::move(left));
      return n;
    }
    TVlmNodePtr n = Node(negated ? opNotIn : opIn, std::move(left));
    // The first NextToken skips "(", later ones skip each ","; child 0 is the tested value and the
    // items follow in order, so x IN (1, 2) has three children.
    do {
      NextToken();
      TVlmNodePtr item = Value();
      if (!item) return fail();
      n->AddChild(std::move(item));
    } while (IsKind(K::tktComma));
    if (!IsKind(K::tktRightParenthesis)) return fail();
    NextToken();
    return n;
  }
  // IS [NOT] NULL is taken here only without a preceding NOT, and "!" may stand for NOT; IS
  // followed by anything else fails the whole predicate.
  if (!negated && IsWord(rwIs)) {
    NextToken();
    bool not_null = false;
    if (IsWord(rwNot) || IsSymbol("!")) {
      not_null = true;
      NextToken();
    }
    if (IsWord(rwNull)) {
      NextToken();
      return Node(not_null ? opIsNotNull : opIsNull, std::move(left));
    }
  }
  return fail();
}

TVlmNodePtr TVlmExpression::Operand() {
  // NULL in operand position gives an ftUnknown constant, while NULL reached through Value or
  // Primary becomes ftInteger.
  if (IsWord(rwNull)) {
    NextToken();
    return NullConst(ftUnknown);
  }
  return Value();
}

// --- values

TVlmNodePtr TVlmExpression::Value() {
  const int32_t p = Position();
  // Arithmetic is tried first and concatenation from the same start when it fails: for name + 'x'
  // the term 'x' is rejected by NumericPrimary, Additive returns null, and Concatenation reparses
  // the whole as name joined with 'x'.
  if (TVlmNodePtr a = Additive()) return a;
  Restore(p);
  if (TVlmNodePtr c = Concatenation()) return c;
  Restore(p);
  if (IsWord(rwTrue) || IsWord(rwFalse)) {
    const bool v = IsWord(rwTrue);
    NextToken();
    return BooleanConst(v);
  }
  if (IsWord(rwNull)) {
    NextToken();
    return NullConst(ftInteger);
  }
  return nullptr;
}

TVlmNodePtr TVlmExpression::Additive() {
  TVlmNodePtr first = Term();
  if (!first) return nullptr;
  std::vector<TVlmNodePtr> terms;
  terms.push_back(std::move(first));
  // Terms are collected flat into one opAdd node with subtraction as a negated term: a - b + c
  // becomes ADD(a, NEGATE(b), c), and a lone term is returned unwrapped.
  while (IsSymbol("+") || IsSymbol("-")) {
    const bool minus = IsSymbol("-");
    NextToken();
    TVlmNodePtr t = Term();
    // A missing term after a sign returns null without restoring; Value restores the start before
    // trying Concatenation.
    if (!t) return nullptr;
    terms.push_back(minus ? Node(opNegate, std::move(t)) : std::move(t));
  }
  // Strings joined with "||" are a concatenation.
  if (IsSymbol("||")) return nullptr;
  if (terms.size() == 1) return std::move(terms[0]);
  auto n = std::make_unique<TVlmExprNodeArithmetic>(opAdd);
  for (auto& t : terms) n->AddChild(std::move(t));
  return n;
}

TVlmNodePtr TVlmExpression::Concatenation() {
  // Operands are primaries only, so arithmetic inside a concatenation needs parentheses.
  TVlmNodePtr first = Primary();
  if (!first) return nullptr;
  if (!IsSymbol("||") && !IsSymbol("+")) return first;
  auto n = std::make_unique<TVlmExprNodeConcat>();
  n->AddChild(std::move(first));
  while (IsSymbol("||") || IsSymbol("+")) {
    const int32_t q = Position();
    NextToken();
    TVlmNodePtr next = Primary();
    // An operator not followed by a primary is given back by restoring to it, ending the
    // concatenation there.
    if (!next) {
      Restore(q);
      break;
    }
    n->AddChild(std::move(next));
  }
  // When no operand was joined, the lone child is moved out and returned and the empty node is
  // dropped.
  if (n->Children().size() == 1) return std::move(n->Children()[0]);
  return n;
}

TVlmNodePtr TVlmExpression::Term() {
  // "!" before a factor is a logical NOT at term level; when no factor follows, the position is
  // restored and the "!" is left to the caller.
  if (IsSymbol("!")) {
    const int32_t p = Position();
    NextToken();
    if (TVlmNodePtr f = Factor()) return Node(opNot, std::move(f));
    Restore(p);
  }
  if (IsSymbol("~")) {
    NextToken();
    TVlmNodePtr f = Factor();
    if (!f) return nullptr;
    return Node(opBitNot, std::move(f));
  }
  TVlmNodePtr f = Factor();
  if (!f) return nullptr;
  // All of *, /, %, MOD, &, |, <<, SHL, >>, SHR, ^ and XOR share one precedence, above + and -,
  // and group left to right: a * b & c is BITAND(MULTIPLY(a, b), c).
  for (;;) {
    uint8_t code = 0;
    if (IsSymbol("*")) {
      code = opMultiply;
    } else if (IsSymbol("/")) {
      code = opDivide;
    } else if (IsSymbol("%") || IsWord(rwMod)) {
      code = opMod;
    } else if (IsSymbol("&")) {
      code = opBitAnd;
    } else if (IsSymbol("|")) {
      code = opBitOr;
    } else if (IsSymbol("<<") || IsWord(rwShl)) {
      code = opShl;
    } else if (IsSymbol(">>") || IsWord(rwShr)) {
      code = opShr;
    } else if (IsSymbol("^") || IsWord(rwXor)) {
      code = opXor;
    } else {
      return f;
    }
    NextToken();
    TVlmNodePtr g = Factor();
    if (!g) return nullptr;
    f = Node(code, std::move(f), std::move(g));
  }
}

TVlmNodePtr TVlmExpression::Factor() {
  // A sign applies only to a numeric primary: -5 becomes NEGATE(5), not a negative literal, and a
  // sign before a string literal restores and fails. A unary + is dropped.
  if (IsSymbol("+") || IsSymbol("-")) {
    const bool minus = IsSymbol("-");
    const int32_t p = Position();
    NextToken();
    TVlmNodePtr n = NumericPrimary();
    if (!n) {
      Restore(p);
      return nullptr;
    }
    return minus ? Node(opNegate, std::move(n)) : std::move(n);
  }
  return NumericPrimary();
}

TVlmNodePtr TVlmExpression::NumericPrimary() {
  const int32_t p = Position();
  TVlmNodePtr n = Primary();
  // Rejecting a string literal here and restoring lets Concatenation parse it from the same token.
  if (n && IsStringConst(n.get())) {
    Restore(p);
    return nullptr;
  }
  return n;
}

bool LiteralValue(const TToken& token, TVlmValue& v) {
  switch (token.Kind) {
    case K::tktInt:
      // An integer token with empty text gives a NULL of type Integer.
      if (token.Text.empty()) {
        v.SetNull(ftInteger);
      } else {
        int64_t n = 0;
        const char* b = token.Text.data();
        const char* e = b + token.Text.size();
        const auto r = std::from_chars(b, e, n);
        // Example: "42" is an Integer and "3000000000" a LargeInt; text that from_chars cannot
        // read to its end as an int64, such as a value beyond the int64 range, is read by strtod
        // as a Float.
        if (r.ec == std::errc() && r.ptr == e) {
          // 32-bit when it fits; a wider literal is a LargeInt.
          if (n >= INT32_MIN && n <= INT32_MAX) {
            v.SetInteger(static_cast<int32_t>(n));
          } else {
            v.SetLargeInt(n);
          }
        } else {
          v.SetFloat(std::strtod(token.Text.c_str(), nullptr));
        }
      }
      return true;
    case K::tktFloat: {
      double d = 0;
      const char* b = token.Text.data();
      const char* e = b + token.Text.size();
      const auto r = std::from_chars(b, e, d);
      // Only text that does not start a number or leaves characters over is refused; Primary then
      // raises error 44.
      if (r.ec == std::errc::invalid_argument || r.ptr != e) return false;
      v.SetFloat(d);
      return true;
    }
    case K::tktQuotedString:
      // Wide text, when the lexer filled it, gives a WideString value; otherwise the narrow text
      // gives a String.
      if (!token.WideText.empty()) {
        v.SetWideString(token.WideText);
      } else {
        v.SetString(token.Text);
      }
      return true;
    default:
      return false;
  }
}

TVlmNodePtr CloneParsedTree(const TVlmExprNode& node, const std::vector<TVlmValue>* params,
                            std::vector<int32_t>* slots) {
  // Copies node by node in pre-order; a single node whose kind gives no CloneParsed copy makes the
  // whole copy null.
  TVlmNodePtr copy = node.CloneParsed();
  if (!copy) return nullptr;
  if (auto* c = dynamic_cast<TVlmExprNodeConst*>(copy.get()); c != nullptr) {
    const int32_t index = c->ParamIndex();
    // A constant taken from a parameter records its index in slots, in tree order, and with params
    // takes the value at that index (at throws on an index out of range).
    if (index >= 0) {
      if (slots != nullptr) slots->push_back(index);
      if (params != nullptr) c->SetValue(params->at(static_cast<size_t>(index)));
    }
  }
  for (const TVlmNodePtr& child : node.Children()) {
    TVlmNodePtr c = CloneParsedTree(*child, params, slots);
    if (!c) return nullptr;
    copy->AddChild(std::move(c));
  }
  return copy;
}

TVlmNodePtr TVlmExpression::Primary() {
  switch (token_.Kind) {
    case K::tktInt:
    case K::tktFloat:
    case K::tktQuotedString: {
      TVlmValue v;
      // The token's ParamIndex is kept on the constant so CloneParsedTree can find and rebind
      // parameter values later.
      if (!LiteralValue(token_, v)) RaiseAtToken(44, {token_.Text});
      const int32_t param = token_.ParamIndex;
      NextToken();
      auto n = std::make_unique<TVlmExprNodeConst>(std::move(v));
      n->SetParamIndex(param);
      return n;
    }
    case K::tktLeftParenthesis: {
      const int32_t p = Position();
      std::string sql;
      // SubQueryText only peeks for SELECT, so a plain parenthesised value is parsed from the same
      // "("; if no value follows, the position goes back and null is returned.
      if (SubQueryText(sql)) {
        return std::make_unique<TVlmExprNodeSubQuery>(TVlmExprNodeSubQuery::Kind::Scalar, sql,
                                                      false);
      }
      NextToken();
      TVlmNodePtr v = Value();
      if (!v) {
        Restore(p);
        return nullptr;
      }
      if (!IsKind(K::tktRightParenthesis)) RaiseAtToken(2111);
      NextToken();
      return v;
    }
    case K::tktReservedWord:
      if (IsWord(rwNull)) {
        NextToken();
        return NullConst(ftInteger);
      }
      // A reserved word is NULL, a function when the function table knows it, and otherwise tried
      // as a column reference, which accepts it only as a qualifier.
      if (const TVlmFunctionEntry* f = FindFunction(token_.Text)) return FunctionCall(*f);
      return ColumnRef();
    case K::tktString:
    case K::tktBracketedString:
      return ColumnRef();
    default:
      return nullptr;
  }
}

TVlmNodePtr TVlmExpression::ColumnRef() {
  if (!IsNameToken(token_)) return nullptr;
  const int32_t p = Position();
  const TToken first = token_;
  TToken last = first;
  std::string qualifier;
  NextToken();
  // Accepts name or qualifier.name, including qualifier.* whose name is "*".
  if (IsKind(K::tktDot)) {
    NextToken();
    if (!IsNameToken(token_) && !IsSymbol("*")) {
      Restore(p);
      return nullptr;
    }
    qualifier = first.Text;
    last = token_;
    NextToken();
  }
  // The final name may not be a reserved word, so reserved words work only as qualifiers, and a
  // name followed by "(" is refused as a column.
  if (last.Kind == K::tktReservedWord || IsKind(K::tktLeftParenthesis)) {
    Restore(p);
    return nullptr;
  }
  return std::make_unique<TVlmExprNodeField>(qualifier, last.Text);
}

bool TVlmExpression::SubQueryText(std::string& sql) {
  const int32_t p = Position();
  TToken next;
  // Called on "(": peeks at the next token and goes on only when it is SELECT, so nothing is
  // consumed otherwise; a tree-only expression has no lexer and always fails here.
  if (lexer_ == nullptr || !lexer_->PeekToken(next) || !TVelLexer::IsReservedWord(next, rwSelect)) {
    return false;
  }
  NextToken();
  sql.clear();
  // depth counts the opening parenthesis already passed; inner parentheses are copied into the
  // text and only the matching ")" ends it.
  int depth = 1;
  bool after_dot = true;  // no space before the first token
  for (;;) {
    // Running out of tokens before the matching ")" restores the position to "(" and fails.
    if (!HasToken()) {
      Restore(p);
      return false;
    }
    if (IsKind(K::tktLeftParenthesis)) ++depth;
    if (IsKind(K::tktRightParenthesis) && --depth == 0) break;
    const bool dot = IsKind(K::tktDot);
    // Tokens are joined by single spaces except on either side of a dot: ( SELECT t.a FROM t )
    // gives "SELECT t.a FROM t".
    if (!after_dot && !dot) sql += ' ';
    sql += TokenSQL(token_);
    after_dot = dot;
    NextToken();
  }
  NextToken();
  return true;
}

// --- function calls

TVlmNodePtr TVlmExpression::FunctionCall(const TVlmFunctionEntry& entry) {
  std::vector<TVlmNodePtr> args;
  // Parses one argument as a Value and raises the given error through RaiseSyntax when none starts
  // here.
  auto argument = [&](int32_t code) {
    TVlmNodePtr v = Value();
    if (!v) RaiseSyntax(code, entry);
    args.push_back(std::move(v));
  };
  switch (entry.syntax) {
    case S::fsString:
    case S::fsLength:
    case S::fsNumeric1:
    case S::fsDatePart:
      OpenParenthesis(entry);
      argument(entry.arg_error);
      CloseParenthesis(entry, entry.close_error);
      break;
    case S::fsPos:
    case S::fsPosition:
      OpenParenthesis(entry);
      argument(entry.arg_error);
      // POSITION accepts IN as well as a comma between its two arguments.
      if (!IsKind(K::tktComma) && !IsWord(rwIn)) {
        RaiseSyntax(entry.separator_error, entry, entry.separator_text);
      }
      NextToken();
      argument(entry.arg2_error);
      CloseParenthesis(entry, entry.close_error);
      break;
    case S::fsSubstring: {
      OpenParenthesis(entry);
      argument(entry.arg_error);
      if (!IsKind(K::tktComma) && !IsWord(rwFrom)) {
        RaiseSyntax(entry.separator_error, entry, entry.separator_text);
      }
      NextToken();
      // Start and length are parsed as sums, not full values, and may follow FROM and FOR or
      // commas.
      TVlmNodePtr start = Additive();
      if (!start) RaiseSyntax(entry.arg2_error, entry);
      args.push_back(std::move(start));
      if (IsKind(K::tktComma) || IsWord(rwFor)) {
        NextToken();
        TVlmNodePtr length = Additive();
        if (!length) RaiseSyntax(entry.arg2_error, entry);
        args.push_back(std::move(length));
        CloseParenthesis(entry, entry.close_error);
      } else {
        // Without a length the only token allowed is ")", else error 2130 naming the three tokens
        // that would fit.
        if (!IsKind(K::tktRightParenthesis)) RaiseSyntax(2130, entry, ")' or ',' or 'FOR");
        NextToken();
      }
      break;
    }
    case S::fsNumeric2:
      OpenParenthesis(entry);
      argument(entry.arg_error);
      if (!IsKind(K::tktComma)) RaiseSyntax(entry.separator_error, entry, ",");
      NextToken();
      argument(entry.arg2_error);
      CloseParenthesis(entry, entry.close_error);
      break;
    case S::fsNumeric12:
      OpenParenthesis(entry);
      argument(entry.arg_error);
      if (IsKind(K::tktComma)) {
        NextToken();
        argument(entry.arg2_error);
      }
      CloseParenthesis(entry, entry.close_error);
      break;
    case S::fsRandom:
      // RANDOM may be written with no parentheses; with them it takes one argument.
      NextToken();
      if (IsKind(K::tktLeftParenthesis)) {
        NextToken();
        argument(entry.arg_error);
        CloseParenthesis(entry, entry.close_error);
      }
      break;
    case S::fsNoArgs:
      NextToken();
      break;
    case S::fsExtract: {
      OpenParenthesis(entry);
      // The part name must itself be a date-part function; EXTRACT(YEAR FROM d) is built as that
      // function applied to d, the same node YEAR(d) gives.
      const TVlmFunctionEntry* part = FindFunction(token_.Text);
      if (part == nullptr || part->syntax != S::fsDatePart) RaiseSyntax(entry.arg_error, entry);
      NextToken();
      if (!IsKind(K::tktComma) && !IsWord(rwFrom)) RaiseSyntax(entry.separator_error, entry);
      NextToken();
      TVlmNodePtr v = Value();
      if (!v) RaiseSyntax(part->arg_error, *part);
      args.push_back(std::move(v));
      CloseParenthesis(entry, entry.close_error);
      return MakeFunctionNode(*part, std::move(args), false);
    }
    case S::fsToDate:
    case S::fsToString: {
      OpenParenthesis(entry);
      argument(entry.arg_error);
      // FROM may replace the comma only for the string-format form; the format must be a quoted
      // literal and is passed as text, not as a node.
      const bool from_ok = entry.syntax == S::fsToString && IsWord(rwFrom);
      if (!IsKind(K::tktComma) && !from_ok) RaiseSyntax(entry.separator_error, entry, ",");
      NextToken();
      if (!IsKind(K::tktQuotedString)) RaiseSyntax(entry.arg2_error, entry);
      const std::string format = token_.Text;
      NextToken();
      CloseParenthesis(entry, entry.close_error);
      return MakeDateFormatNode(entry.code, std::move(args[0]), format);
    }
    case S::fsCast: {
      // CAST not followed by "(", or without a comma or AS after the operand, restores and returns
      // null instead of raising.
      const int32_t p = Position();
      NextToken();
      if (!IsKind(K::tktLeftParenthesis)) {
        Restore(p);
        return nullptr;
      }
      NextToken();
      TVlmNodePtr v = Operand();
      if (!v || !(IsKind(K::tktComma) || IsWord(rwAs))) {
        Restore(p);
        return nullptr;
      }
      NextToken();
      const TFieldType target = SQLTypeToFieldType(token_.Text);
      if (!IsCastTarget(target)) throw VlmException(entry.arg2_error, "", {FieldTypeName(target)});
      NextToken();
      CloseParenthesis(entry, entry.close_error);
      auto n = std::make_unique<TVlmExprNodeCast>(target);
      n->AddChild(std::move(v));
      return n;
    }
    case S::fsIsNull: {
      OpenParenthesis(entry);
      // Both ISNULL operands are Operands, so a NULL literal is untyped here.
      TVlmNodePtr a = Operand();
      if (!a) RaiseSyntax(entry.arg_error, entry);
      args.push_back(std::move(a));
      if (IsKind(K::tktComma)) {
        NextToken();
        TVlmNodePtr b = Operand();
        if (!b) RaiseSyntax(entry.arg_error, entry);
        args.push_back(std::move(b));
      }
      CloseParenthesis(entry, entry.close_error);
      break;
    }
    case S::fsLastAutoInc: {
      OpenParenthesis(entry);
      std::string table, password;
      bool memory = false;
      // Empty parentheses leave table and password empty; otherwise MEMORY is optional, the table
      // may be any name or quoted token, and PASSWORD must be followed by a quoted string.
      if (!IsKind(K::tktRightParenthesis)) {
        if (IsWord(rwMemory)) {
          memory = true;
          NextToken();
        }
        if (!IsKind(K::tktString) && !IsKind(K::tktQuotedString) &&
            !IsKind(K::tktBracketedString) && !IsKind(K::tktReservedWord)) {
          RaiseSyntax(entry.separator_error, entry);
        }
        table = token_.Text;
        NextToken();
        if (IsWord(rwPassword)) {
          NextToken();
          if (!IsKind(K::tktQuotedString)) RaiseSyntax(entry.arg2_error, entry);
          password = token_.Text;
          NextToken();
        }
      }
      CloseParenthesis(entry, entry.close_error);
      return std::make_unique<TVlmExprNodeSystem>(table, password, memory);
    }
    case S::fsAggregate: {
      // DISTINCT is accepted before or after "(".
      bool distinct = false;
      NextToken();
      if (IsWord(rwDistinct)) {
        distinct = true;
        NextToken();
      }
      if (!IsKind(K::tktLeftParenthesis)) RaiseSyntax(entry.open_error, entry);
      NextToken();
      if (IsWord(rwDistinct)) {
        distinct = true;
        NextToken();
      }
      // COUNT(*) becomes a copy of the entry with code opCountStar and no arguments, ignoring any
      // DISTINCT; a "*" not followed by ")" is error 2103.
      if (entry.code == opCount && IsSymbol("*")) {
        NextToken();
        if (!IsKind(K::tktRightParenthesis)) RaiseAtToken(2103);
        NextToken();
        TVlmFunctionEntry star = entry;
        star.code = opCountStar;
        return MakeFunctionNode(star, {}, false);
      }
      argument(entry.arg_error);
      CloseParenthesis(entry, entry.close_error);
      return MakeFunctionNode(entry, std::move(args), distinct);
    }
  }
  return MakeFunctionNode(entry, std::move(args), false);
}

// --- evaluation and the forwarded node operations

const TVlmValue& TVlmExpression::Evaluate(const TVlmEvalContext& context) {
  // Error 1070 when there is no tree, as after PushDown or ExtractJoinPairs moved every conjunct
  // out, or when ParseValue found no value.
  if (!root_) throw VlmException(1070, "");
  return root_->Evaluate(context);
}

bool TVlmExpression::IsColumnRef() const {
  return dynamic_cast<TVlmExprNodeField*>(root_.get()) != nullptr;
}

const std::string& TVlmExpression::ColumnQualifier() const {
  auto* f = dynamic_cast<TVlmExprNodeField*>(root_.get());
  // ColumnQualifier and ColumnName raise 1062 unless the whole expression is one column reference.
  if (f == nullptr) throw VlmException(1062, "");
  return f->TableQualifier();
}

const std::string& TVlmExpression::ColumnName() const {
  auto* f = dynamic_cast<TVlmExprNodeField*>(root_.get());
  if (f == nullptr) throw VlmException(1062, "");
  return f->FieldName();
}

// The forwarding calls below do nothing, or give ftUnknown, 0 or empty text, for an empty tree.
void TVlmExpression::ResolveAliases(const std::vector<TVlmSelectListItem>& list) {
  if (root_) root_->ResolveAliases(list);
}

void TVlmExpression::Bind(TVlmExprOperator* op) {
  if (root_) root_->Bind(op);
}

bool TVlmExpression::HasAggregate() { return root_ && root_->HasAggregate(); }

TFieldType TVlmExpression::GetResultType() {
  return root_ ? root_->GetResultType() : TFieldType::ftUnknown;
}

int32_t TVlmExpression::GetResultSize() { return root_ ? root_->GetResultSize() : 0; }

void TVlmExpression::ResetAggregate() {
  if (root_) root_->ResetAggregate();
}

void TVlmExpression::Accumulate(const TVlmEvalContext& context) {
  if (root_) root_->Accumulate(context);
}

std::string TVlmExpression::GetText(TVlmExprOperator* op) {
  std::string text;
  if (root_) root_->GetText(op, text);
  return text;
}

std::string TVlmExpression::Dump() {
  std::string text;
  if (root_) root_->Dump(0, text);
  return text;
}

// --- conjuncts, push-down, join pairs

std::vector<TVlmExprNode*> TVlmExpression::Conjuncts() const {
  // The pointers are borrowed from the tree and stay valid only until PushDown, ExtractJoinPairs
  // or Combine moves its nodes.
  std::vector<TVlmExprNode*> out;
  if (!root_) return out;
  if (root_->Code() == opAnd && dynamic_cast<TVlmExprNodeBoolean*>(root_.get()) != nullptr) {
    for (auto& c : root_->Children()) out.push_back(c.get());
  } else {
    out.push_back(root_.get());
  }
  return out;
}

std::unique_ptr<TVlmExpression> TVlmExpression::Combine(std::unique_ptr<TVlmExpression> a,
                                                        std::unique_ptr<TVlmExpression> b) {
  // An empty side is dropped and the other returned as it is; with both empty the result is b.
  if (!a || !a->root_) return b;
  if (!b || !b->root_) return a;
  TVlmNodePtr root = a->ReleaseRoot();
  // a's root AND node is reused when it is one and b's AND children are spliced in, so the result
  // stays one flat AND: (x AND y) with z gives AND(x, y, z), and x with (y AND z) gives the same.
  // Both inputs are left without a tree.
  if (root->Code() != opAnd || dynamic_cast<TVlmExprNodeBoolean*>(root.get()) == nullptr) {
    root = Node(opAnd, std::move(root));
  }
  TVlmNodePtr other = b->ReleaseRoot();
  if (other->Code() == opAnd && dynamic_cast<TVlmExprNodeBoolean*>(other.get()) != nullptr) {
    for (auto& c : other->Children()) root->AddChild(std::move(c));
  } else {
    root->AddChild(std::move(other));
  }
  return std::make_unique<TVlmExpression>(std::move(root));
}

void TVlmExpression::PushDown(TVlmExprOperator* op) {
  if (!root_ || op == nullptr) return;
  // Children are served first, so each conjunct lands in the deepest operator that can evaluate
  // it; an outer join keeps every conjunct at its own level.
  if (!op->IsOuterJoin()) {
    if (op->LeftChild() != nullptr) PushDown(op->LeftChild());
    // The left child may have taken the last conjunct, hence the second check of root_.
    if (root_ && op->RightChild() != nullptr) PushDown(op->RightChild());
  }
  if (!root_) return;
  TVlmNodePtr taken;
  if (root_->Code() == opAnd && dynamic_cast<TVlmExprNodeBoolean*>(root_.get()) != nullptr) {
    std::vector<TVlmNodePtr> keep, take;
    // Conjuncts the operator can evaluate move to take and the rest stay in order; one taken
    // conjunct goes as it is, several under a new AND, and an AND left with no children empties
    // the expression.
    for (auto& c : root_->Children()) {
      (c->CanEvaluateOn(op) ? take : keep).push_back(std::move(c));
    }
    root_->Children() = std::move(keep);
    if (take.size() == 1) {
      taken = std::move(take[0]);
    } else if (take.size() > 1) {
      taken = std::make_unique<TVlmExprNodeBoolean>(opAnd);
      for (auto& t : take) taken->AddChild(std::move(t));
    }
    if (root_->Children().empty()) root_.reset();
  } else if (root_->CanEvaluateOn(op)) {
    taken = std::move(root_);
  }
  // The operator receives a new tree-only expression to add to its filter.
  if (taken) op->SetFilter(std::make_unique<TVlmExpression>(std::move(taken)));
}

int TVlmExpression::ExtractJoinPairs(TVlmExprOperator* left, TVlmExprOperator* right,
                                     std::vector<TVlmColumnName>& first_list,
                                     std::vector<TVlmColumnName>& second_list) {
  if (!root_) return 0;
  // The static casts rely on IsJoinCondition having accepted only two column references; child 0's
  // column goes to second_list and child 1's to first_list, so the two lists stay aligned pair by
  // pair.
  auto take_pair = [&](TVlmExprNode* eq) {
    auto* a = static_cast<TVlmExprNodeField*>(eq->Child(0));
    auto* b = static_cast<TVlmExprNodeField*>(eq->Child(1));
    second_list.push_back({a->TableQualifier(), a->FieldName()});
    first_list.push_back({b->TableQualifier(), b->FieldName()});
  };
  int count = 0;
  if (root_->Code() == opAnd && dynamic_cast<TVlmExprNodeBoolean*>(root_.get()) != nullptr) {
    std::vector<TVlmNodePtr> keep;
    // Each conjunct that is a join condition between left and right is removed and counted; the
    // others keep their order, and the tree empties when none remain.
    for (auto& c : root_->Children()) {
      if (c->IsJoinCondition(left, right)) {
        take_pair(c.get());
        ++count;
      } else {
        keep.push_back(std::move(c));
      }
    }
    root_->Children() = std::move(keep);
    if (root_->Children().empty()) root_.reset();
  } else if (root_->IsJoinCondition(left, right)) {
    take_pair(root_.get());
    root_.reset();
    count = 1;
  }
  return count;
}

}  // namespace vel
