/*
 * Parses one SELECT statement by recursive descent and renders it back as text. The constructor
 * parses at once, so a TVelSQLSelect is complete as soon as it is built. Parse visits the clauses
 * in a fixed order, and each helper leaves `token_` on the first token after its clause. The
 * results go into the public fields, which BuildTree hands to the context's tree builder. Dump
 * reads those same fields. Aliases are resolved only after every clause is parsed, because WHERE,
 * HAVING and the table references may use names defined in the select list.
 */
#include "engine/sql/VelSQLSelect.h"

#include <climits>

#include "engine/sql/VelSQLWords.h"
#include "engine/values/VlmException.h"

namespace vel {

using namespace sqlwords;

TVelSQLSelect::TVelSQLSelect(TVelLexer* lexer) : TVelSQLCursorCommand(lexer) { Parse(); }

std::unique_ptr<TVlmQueryOperator> TVelSQLSelect::BuildTree(TVlmStatementContext& context) {
  return context.TreeBuilder().BuildSelect(*this, context);
}

namespace {

// Reads leading decimal digits and stops at the first non-digit. For example, "123" gives 123, and
// "4294967296" gives INT32_MAX.
int32_t IntegerToken(const TToken& t) {
  // The lexer gives integers in decimal; a value beyond 32 bits saturates.
  int64_t v = 0;
  for (char c : t.Text) {
    if (c < '0' || c > '9') break;
    v = v * 10 + (c - '0');
    // Checking after each digit keeps `v` at most INT32_MAX before the next multiply, so the int64
    // never overflows.
    if (v > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(v);
}

}  // namespace

void TVelSQLSelect::Parse() {
  // If CurrentToken reports no token, there is no command to parse, and the exception carries no
  // position.
  if (!CurrentToken()) throw VlmException(1004, "");
  if (!IsWord(token_, "SELECT")) RaiseAtToken(1005);
  NextToken();
  if (IsWord(token_, "ALL")) {
    NextToken();
  } else if (IsWord(token_, "DISTINCT")) {
    IsDistinct = true;
    NextToken();
  }
  // "TOP 10, 5" sets TopCount 10 and TopStart 5. Without TOP both stay -1, and Dump then prints no
  // TOP.
  if (IsWord(token_, "TOP")) {
    NextToken();
    if (token_.Kind != K::tktInt) RaiseAtToken(1091);
    TopCount = IntegerToken(token_);
    NextToken();
    if (token_.Kind == K::tktComma) {
      NextToken();
      if (token_.Kind != K::tktInt) RaiseAtToken(1092);
      TopStart = IntegerToken(token_);
      NextToken();
    }
  }
  ParseSelectList();
  // INTO is optional but must come before the required FROM.
  if (IsWord(token_, "INTO")) ParseInto();
  if (!IsWord(token_, "FROM")) RaiseAtToken(1014);
  ParseFrom();
  if (IsWord(token_, "WHERE")) WhereExpr = ParseConditionHere();
  if (IsWord(token_, "GROUP")) ParseGroupBy();
  if (IsWord(token_, "HAVING")) HavingExpr = ParseConditionHere();
  if (IsWord(token_, "ORDER")) ParseOrderBy();
  // Names in WHERE, ON and HAVING may be the aliases of plain-column items.
  if (!SelectAll) {
    if (WhereExpr) WhereExpr->ResolveAliases(SelectList);
    if (HavingExpr) HavingExpr->ResolveAliases(SelectList);
    for (auto& ref : TableRefs) ref->ResolveAliases(SelectList);
  }
}

// A lone "*" is taken as the whole list. Otherwise each item is parsed as a value expression. A
// plain column reference is stored by qualifier and name, and a name of "*" (as in "t.*") marks
// Star. Any other expression is kept whole. For example, "a.b x" gives qualifier a, field b and
// alias x.
void TVelSQLSelect::ParseSelectList() {
  if (IsSymbol(token_, "*")) {
    SelectAll = true;
    NextToken();
    return;
  }
  for (;;) {
    if (!HasToken()) RaiseAtToken(1039);
    auto expr = std::make_shared<TVlmExpression>(lexer_);
    expr->RequireValue();
    // The expression parser advanced the shared lexer, so `token_` must be refreshed before the
    // alias is tested.
    CurrentToken();
    TVlmSelectListItem item;
    if (expr->IsColumnRef()) {
      item.TableQualifier = expr->ColumnQualifier();
      item.FieldName = expr->ColumnName();
      item.Star = item.FieldName == "*";
    } else {
      item.IsExpression = true;
      item.Expression = std::move(expr);
    }
    if (IsWord(token_, "AS")) {
      Expect(kName, 1010, true);
      item.Alias = token_.Text;
      NextToken();
    } else if (IsIdentifier(token_) || token_.Kind == K::tktQuotedString) {
      item.Alias = token_.Text;
      NextToken();
    }
    SelectList.push_back(std::move(item));
    if (token_.Kind != K::tktComma) return;
    NextToken();
  }
}

// MEMORY is a reserved word that can also be a table name. It counts as the modifier only when the
// peeked next token is a name or reserved word, so "INTO MEMORY t" sets `memory_` and targets t.
void TVelSQLSelect::ParseInto() {
  Expect(kNameOrReserved, 1012, true);
  if (IsWord(token_, "MEMORY")) {
    TToken next;
    if (lexer_->PeekToken(next) && InSet(next, kNameOrReserved)) {
      memory_ = true;
      NextToken();
    }
  }
  into_table_ = token_.Text;
  NextToken();
  // In "db.t" the first name becomes the database and the second the table.
  if (token_.Kind == K::tktDot) {
    Expect(kNameOrReserved, 1012, true);
    into_database_ = std::move(into_table_);
    into_table_ = token_.Text;
    NextToken();
  }
}

// Each table reference parses itself from the shared lexer. A failed TryParse raises a different
// error code for the first reference than for later ones.
void TVelSQLSelect::ParseFrom() {
  Expect(kReferenceStart, 1015, true);
  bool first = true;
  for (;;) {
    auto ref = std::make_unique<TVlmTableReference>(lexer_);
    if (!ref->TryParse()) {
      CurrentToken();
      RaiseAtToken(first ? 1019 : 1020);
    }
    CurrentToken();
    TableRefs.push_back(std::move(ref));
    if (token_.Kind != K::tktComma) return;
    Expect(kReferenceStart, 1016, true);
    first = false;
  }
}

std::unique_ptr<TVlmExpression> TVelSQLSelect::ParseConditionHere() {
  // The end of the command is reported at the keyword's line.
  if (!NextToken()) RaiseAtToken(1039);
  auto expr = std::make_unique<TVlmExpression>(lexer_);
  expr->ParseCondition();
  CurrentToken();
  return expr;
}

// Every GROUP BY item must be a plain column reference. An empty slot raises a different error
// code when it is the first item.
void TVelSQLSelect::ParseGroupBy() {
  NextToken();
  if (!IsWord(token_, "BY")) RaiseAtToken(1063, {"BY"});
  NextToken();
  bool first = true;
  for (;;) {
    if (!HasToken()) RaiseAtToken(first ? 1066 : 1064);
    const TToken start = token_;
    TVlmExpression column(lexer_);
    column.ParseValue();
    CurrentToken();
    if (column.Root() == nullptr) RaiseAtToken(first ? 1066 : 1065);
    if (!column.IsColumnRef()) {
      token_ = start;  // names the expression that is not a column
      RaiseAtToken(1066);
    }
    GroupFields.Add(column.ColumnQualifier(), column.ColumnName());
    if (token_.Kind != K::tktComma) return;
    NextToken();
    first = false;
  }
}

// ORDER BY accepts only column names, each optionally qualified and followed by ASC or DESC and
// then NOCASE. For example, "t.c DESC NOCASE" gives qualifier t, column c, Descending and
// CaseInsensitive.
void TVelSQLSelect::ParseOrderBy() {
  NextToken();
  if (!IsWord(token_, "BY")) RaiseAtToken(1045, {"BY"});
  NextToken();
  if (!HasToken()) RaiseAtToken(1048);
  if (!InSet(token_, kNameOrReserved)) RaiseAtToken(1049);
  for (;;) {
    TVlmSortSpecification sort_item;
    sort_item.ColumnName = token_.Text;
    NextToken();
    if (token_.Kind == K::tktDot) {
      NextToken();
      if (!InSet(token_, kNameOrReserved)) RaiseAtToken(1050);
      sort_item.TableQualifier = std::move(sort_item.ColumnName);
      sort_item.ColumnName = token_.Text;
      NextToken();
    }
    if (IsWord(token_, "ASC")) {
      NextToken();
    } else if (IsWord(token_, "DESC")) {
      sort_item.Descending = true;
      NextToken();
    }
    if (IsWord(token_, "NOCASE")) {
      sort_item.CaseInsensitive = true;
      NextToken();
    }
    SortSpecs.push_back(std::move(sort_item));
    if (token_.Kind != K::tktComma) return;
    // A comma must be followed by another name.
    RequireNext(1047);
    if (!InSet(token_, kNameOrReserved)) RaiseAtToken(1046);
  }
}

// Prints only the parts that are set. Expression items are wrapped in braces. FROM is always
// printed. For example: "SELECT TOP 10,5 {expr} AS x FROM ...".
std::string TVelSQLSelect::Dump() const {
  std::string s = "SELECT ";
  if (IsDistinct) s += "DISTINCT ";
  if (TopCount >= 0) {
    s += "TOP " + std::to_string(TopCount);
    if (TopStart >= 0) s += "," + std::to_string(TopStart);
    s += " ";
  }
  if (SelectAll) {
    s += "*";
  } else {
    for (size_t i = 0; i < SelectList.size(); ++i) {
      const TVlmSelectListItem& item = SelectList[i];
      if (i > 0) s += ", ";
      if (item.IsExpression) {
        s += "{" + item.Expression->GetText(nullptr) + "}";
      } else {
        if (!item.TableQualifier.empty()) s += item.TableQualifier + ".";
        s += item.FieldName;
      }
      if (!item.Alias.empty()) s += " AS " + item.Alias;
    }
  }
  if (!into_table_.empty()) {
    s += " INTO ";
    if (memory_) s += "MEMORY ";
    if (!into_database_.empty()) s += into_database_ + ".";
    s += into_table_;
  }
  s += " FROM ";
  for (size_t i = 0; i < TableRefs.size(); ++i) {
    if (i > 0) s += ", ";
    s += TableRefs[i]->Dump();
  }
  if (WhereExpr) s += " WHERE " + WhereExpr->GetText(nullptr);
  if (!GroupFields.Empty()) {
    s += " GROUP BY ";
    for (int32_t i = 0; i < GroupFields.Count(); ++i) {
      if (i > 0) s += ", ";
      if (!GroupFields[i].TableQualifier.empty()) s += GroupFields[i].TableQualifier + ".";
      s += GroupFields[i].FieldName;
    }
  }
  if (HavingExpr) s += " HAVING " + HavingExpr->GetText(nullptr);
  if (!SortSpecs.empty()) {
    s += " ORDER BY ";
    for (size_t i = 0; i < SortSpecs.size(); ++i) {
      if (i > 0) s += ", ";
      if (!SortSpecs[i].TableQualifier.empty()) s += SortSpecs[i].TableQualifier + ".";
      s += SortSpecs[i].ColumnName;
      if (SortSpecs[i].Descending) s += " DESC";
      if (SortSpecs[i].CaseInsensitive) s += " NOCASE";
    }
  }
  return s;
}

}  // namespace vel
