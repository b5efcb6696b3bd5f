#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "engine/platform/Format.h"
#include "engine/sql/VelLexer.h"

namespace vel {

// A set of token kinds, bit i for TTokenKind i.
using TTokenKindSet = uint16_t;

inline constexpr TTokenKindSet KindBit(TTokenKind kind) {
  return static_cast<TTokenKindSet>(1u << static_cast<unsigned>(kind));
}

// Base of the recursive-descent parsers (statements and expressions). All
// parsers of one command share the lexer's position of its current command;
// the current token is the one at that position.
class TVelParser {
 public:
  // `lexer` may be null for a parser that only wraps an existing tree; not owned.
  explicit TVelParser(TVelLexer* lexer);
  virtual ~TVelParser() = default;
  TVelParser(const TVelParser&) = delete;
  TVelParser& operator=(const TVelParser&) = delete;

  virtual void Parse() = 0;

  TVelLexer* Lexer() const { return lexer_; }
  const TToken& Token() const { return token_; }

 protected:
  // Moves to the next token; false (the token's Kind tktNone, its other
  // fields those of the last token) when the command has no more.
  bool NextToken();
  // Re-reads the token at the lexer's position.
  bool CurrentToken();
  int32_t Position() const;
  // Back-tracks to a position saved with Position().
  void Restore(int32_t position);

  // NextToken; without a token raises `code` with the last token (its text,
  // line and column, or its line alone for the end-of-command template).
  void RequireNext(int32_t code);
  // NextToken, then tests the kind (code -1: any kind). Mandatory: a missing
  // token raises 1008, a wrong kind raises `code`; otherwise false.
  bool Expect(TTokenKindSet kinds, int32_t code, bool mandatory);

  // Raises `code` about the current token: with its text, line and column, or
  // with its line alone when the code uses the end-of-command template.
  [[noreturn]] void RaiseAtToken(int32_t code) const;
  // The same with leading arguments (an expected text, a function name)
  // before the token's text, line and column.
  [[noreturn]] void RaiseAtToken(int32_t code, std::initializer_list<FormatArg> leading) const;

  // Raises `code` with the arguments followed by the current token's line and
  // column (templates without the token's text).
  [[noreturn]] void RaiseAtLine(int32_t code, std::initializer_list<FormatArg> leading) const;

  TVelLexer* lexer_;  // not owned
  TToken token_;
};

// The end-of-command template "Unexpected end of SQL command found at line %d".
bool IsEndOfCommandCode(int32_t code);

}  // namespace vel
