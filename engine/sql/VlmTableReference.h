#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/VelParser.h"
#include "engine/sql/VlmExpression.h"

namespace vel {

enum class TVlmJoinKind : uint8_t { Cross = 0, Inner = 1, Left = 3, Right = 4, Full = 5 };

// An entry of FROM: a table ([MEMORY] [database "."] name [[AS] alias]
// [PASSWORD 'p']) or a join of two references. Joins nest to the left:
// "a JOIN b JOIN c" is (a JOIN b) JOIN c.
class TVlmTableReference : public TVelParser {
 public:
  enum class Kind : uint8_t { Table = 0, Join = 1 };

  // Reads nothing; Parse reads the reference at the current token.
  explicit TVlmTableReference(TVelLexer* lexer);

  // A table or a parenthesised reference, then its joins. Raises for a form
  // that breaks off where the language has an error code; throws 1019 (the
  // caller's code) when the tokens do not form a reference at all.
  void Parse() override;
  // The same without raising for a reference that does not start here.
  bool TryParse();

  Kind RefKind = Kind::Table;
  std::string DatabaseName;
  std::string TableName;
  std::string Alias;
  std::string Password;
  bool Memory = false;

  // --- a join
  bool Natural = false;
  TVlmJoinKind JoinKind = TVlmJoinKind::Inner;
  std::unique_ptr<TVlmTableReference> Left;
  std::unique_ptr<TVlmTableReference> Right;
  std::unique_ptr<std::vector<std::string>> UsingColumns;  // null without USING
  std::unique_ptr<TVlmExpression> OnCondition;             // null without ON

  // The alias or, without one, the table name (a table reference).
  const std::string& Name() const { return Alias.empty() ? TableName : Alias; }
  // Replaces select-list aliases in every ON condition below this reference.
  void ResolveAliases(const std::vector<TVlmSelectListItem>& list);
  // Compact text of the reference (tests and debugging).
  std::string Dump() const;

 private:
  // A table or "(" reference [")"], without joins; false when none starts here.
  bool ParsePrimary();
  void ParseJoins();
  void TakeFrom(TVlmTableReference&& other);
  bool HasToken() const { return token_.Kind != TTokenKind::tktNone; }
};

}  // namespace vel
