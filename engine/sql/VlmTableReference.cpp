/*
 * Parses one FROM entry by recursive descent over a lexer shared by several parser objects.
 * ParsePrimary reads a table or a parenthesised reference into this object. ParseJoins then
 * repeatedly turns this object into a join node whose Left holds what it was before and whose
 * Right is a freshly parsed primary, which yields left-nested trees. TakeFrom moves a reference's
 * fields between objects. Each object keeps its own token_, so CurrentToken is called before
 * inspecting it once another object has consumed tokens.
 */
#include "engine/sql/VlmTableReference.h"

#include "engine/sql/VelSQLWords.h"
#include "engine/values/VlmException.h"

namespace vel {

using namespace sqlwords;

TVlmTableReference::TVlmTableReference(TVelLexer* lexer) : TVelParser(lexer) {}

void TVlmTableReference::Parse() {
  // TryParse returns false only when no reference starts at the current token. Malformed forms
  // inside a reference raise their own codes before that.
  if (!TryParse()) RaiseAtToken(1019);
}

bool TVlmTableReference::TryParse() {
  CurrentToken();
  if (!ParsePrimary()) return false;
  ParseJoins();
  return true;
}

void TVlmTableReference::TakeFrom(TVlmTableReference&& other) {
  RefKind = other.RefKind;
  DatabaseName = std::move(other.DatabaseName);
  TableName = std::move(other.TableName);
  Alias = std::move(other.Alias);
  Password = std::move(other.Password);
  Memory = other.Memory;
  Natural = other.Natural;
  JoinKind = other.JoinKind;
  Left = std::move(other.Left);
  Right = std::move(other.Right);
  UsingColumns = std::move(other.UsingColumns);
  OnCondition = std::move(other.OnCondition);
}

bool TVlmTableReference::ParsePrimary() {
  if (token_.Kind == K::tktLeftParenthesis) {
    NextToken();
    TVlmTableReference inner(lexer_);
    // An opening parenthesis commits to a reference: an empty or invalid inside raises 1022
    // instead of returning false.
    if (!inner.TryParse()) {
      CurrentToken();
      RaiseAtToken(1022);
    }
    CurrentToken();
    TakeFrom(std::move(inner));
    // The closing parenthesis is consumed when present but is not required.
    if (token_.Kind == K::tktRightParenthesis) NextToken();
    return true;
  }
  if (!InSet(token_, kNameOrReserved)) return false;
  RefKind = Kind::Table;
  if (IsWord(token_, "MEMORY")) {
    TToken next;
    // MEMORY is taken as a prefix only when a name follows, so a table named MEMORY still parses
    // as that table.
    if (lexer_->PeekToken(next) && InSet(next, kNameOrReserved)) {
      Memory = true;
      NextToken();
    }
  }
  TableName = token_.Text;
  NextToken();
  if (token_.Kind == K::tktDot) {
    NextToken();
    if (!InSet(token_, kNameOrReserved)) return false;
    // With a dot, the first name was the database.
    DatabaseName = std::move(TableName);
    TableName = token_.Text;
    NextToken();
  }
  if (IsWord(token_, "AS")) {
    // Expect advances and checks the next token, so token_ is the alias afterwards.
    Expect(kName, 1018, true);
    Alias = token_.Text;
    NextToken();
  } else if (IsIdentifier(token_)) {
    Alias = token_.Text;
    NextToken();
  }
  if (IsWord(token_, "PASSWORD")) {
    NextToken();
    if (token_.Kind != K::tktQuotedString) RaiseAtToken(1058);
    Password = token_.Text;
    NextToken();
  }
  return true;
}

void TVlmTableReference::ParseJoins() {
  for (;;) {
    bool natural = false;
    bool has_kind = false;
    TVlmJoinKind kind = TVlmJoinKind::Inner;
    // CROSS excludes NATURAL and the other prefixes, which are read only in the else branch. OUTER
    // is accepted only after LEFT, RIGHT or FULL.
    if (IsWord(token_, "CROSS")) {
      Expect(kReserved, 1026, true);
      kind = TVlmJoinKind::Cross;
      has_kind = true;
    } else {
      if (IsWord(token_, "NATURAL")) {
        Expect(kReserved, 1025, true);
        natural = true;
      }
      struct Prefix {
        std::string_view word;
        TVlmJoinKind kind;
        int32_t code;
        bool outer;
      };
      static constexpr Prefix kPrefixes[] = {{"INNER", TVlmJoinKind::Inner, 1027, false},
                                             {"LEFT", TVlmJoinKind::Left, 1028, true},
                                             {"RIGHT", TVlmJoinKind::Right, 1029, true},
                                             {"FULL", TVlmJoinKind::Full, 1030, true}};
      for (const Prefix& p : kPrefixes) {
        if (!IsWord(token_, p.word)) continue;
        Expect(kReserved, p.code, true);
        kind = p.kind;
        has_kind = true;
        if (p.outer && IsWord(token_, "OUTER")) Expect(kReserved, 1031, true);
        break;
      }
    }
    // No prefix and no JOIN ends the loop. A prefix or NATURAL not followed by JOIN raises 1024.
    if (!has_kind && !natural && !IsWord(token_, "JOIN")) return;
    if (!IsWord(token_, "JOIN")) RaiseAtToken(1024, {"JOIN"});
    Expect(kReferenceStart, 1032, true);
    auto right = std::make_unique<TVlmTableReference>(lexer_);
    right->CurrentToken();
    // The right side is a primary only, so in "a JOIN b JOIN c" the next round takes c with (a
    // JOIN b) as Left. A join nested on the right needs parentheses.
    if (!right->ParsePrimary()) {
      right->CurrentToken();
      right->RaiseAtToken(1032);
    }
    CurrentToken();

    std::unique_ptr<std::vector<std::string>> using_columns;
    std::unique_ptr<TVlmExpression> on;
    // ON and USING are both optional; without either, both members stay null.
    if (IsWord(token_, "ON")) {
      if (!NextToken()) RaiseAtToken(1039);
      on = std::make_unique<TVlmExpression>(lexer_);
      on->ParseCondition();
      CurrentToken();
    } else if (IsWord(token_, "USING")) {
      NextToken();
      if (token_.Kind != K::tktLeftParenthesis) RaiseAtToken(1033, {"("});
      using_columns = std::make_unique<std::vector<std::string>>();
      Expect(kName, 1036, true);
      using_columns->push_back(token_.Text);
      NextToken();
      while (token_.Kind == K::tktComma) {
        RequireNext(1034);
        if (!InSet(token_, kName)) RaiseAtToken(1035);
        using_columns->push_back(token_.Text);
        NextToken();
      }
      if (token_.Kind != K::tktRightParenthesis) RaiseAtToken(1033, {")"});
      NextToken();
    }

    auto left = std::make_unique<TVlmTableReference>(lexer_);
    // Moved-from strings have unspecified contents, so the table fields are cleared explicitly
    // after being moved into the new left child.
    left->TakeFrom(std::move(*this));
    RefKind = Kind::Join;
    DatabaseName.clear();
    TableName.clear();
    Alias.clear();
    Password.clear();
    Memory = false;
    Natural = natural;
    JoinKind = kind;
    Left = std::move(left);
    Right = std::move(right);
    UsingColumns = std::move(using_columns);
    OnCondition = std::move(on);
  }
}

void TVlmTableReference::ResolveAliases(const std::vector<TVlmSelectListItem>& list) {
  if (OnCondition) OnCondition->ResolveAliases(list);
  if (Left) Left->ResolveAliases(list);
  if (Right) Right->ResolveAliases(list);
}

std::string TVlmTableReference::Dump() const {
  if (RefKind == Kind::Table) {
    std::string s = Memory ? "MEMORY " : "";
    if (!DatabaseName.empty()) s += DatabaseName + ".";
    s += TableName;
    if (!Alias.empty()) s += " AS " + Alias;
    if (!Password.empty()) s += " PASSWORD '" + Password + "'";
    return s;
  }
  // Indexed by the numeric JoinKind value; position 2 has no enum member and holds a placeholder.
  static constexpr std::string_view kKinds[] = {"CROSS", "INNER", "?", "LEFT", "RIGHT", "FULL"};
  std::string s = "(" + Left->Dump() + " ";
  if (Natural) s += "NATURAL ";
  s += kKinds[static_cast<size_t>(JoinKind)];
  s += " JOIN " + Right->Dump();
  if (OnCondition) s += " ON " + OnCondition->GetText(nullptr);
  if (UsingColumns) {
    s += " USING (";
    for (size_t i = 0; i < UsingColumns->size(); ++i) {
      if (i > 0) s += ", ";
      s += (*UsingColumns)[i];
    }
    s += ")";
  }
  return s + ")";
}

}  // namespace vel
