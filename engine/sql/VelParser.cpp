/*
 * Implements the parser base's token movement and error raising. Each step asks the shared lexer
 * for a token and stores it in token_, so every parser on the same command sees the same position.
 * Each raise builds a VlmException from a code, optional leading arguments and the current token's
 * text, line and column.
 */
#include "engine/sql/VelParser.h"

#include <vector>

#include "engine/values/VlmException.h"

namespace vel {

namespace {
constexpr int32_t kEndOfCommandTemplate = 73;
constexpr int32_t kUnexpectedEnd = 1008;
}  // namespace

// The code's template index decides this, not the code itself, so any code that uses the
// end-of-command message gets only a line number.
bool IsEndOfCommandCode(int32_t code) {
  return VlmException::TemplateIndexOf(code) == kEndOfCommandTemplate;
}

TVelParser::TVelParser(TVelLexer* lexer) : lexer_(lexer) {}

// With a null lexer, such as a parser that only wraps an existing tree, every move reports no
// token.
bool TVelParser::NextToken() { return lexer_ != nullptr && lexer_->NextToken(token_); }

bool TVelParser::CurrentToken() { return lexer_ != nullptr && lexer_->CurrentToken(token_); }

int32_t TVelParser::Position() const { return lexer_ != nullptr ? lexer_->GetPosition() : 0; }

void TVelParser::Restore(int32_t position) {
  // SetPosition's result is dropped; token_ still holds the token at that position, or Kind
  // tktNone past the end.
  if (lexer_ != nullptr) (void)lexer_->SetPosition(position, token_);
}

void TVelParser::RequireNext(int32_t code) {
  if (!NextToken()) RaiseAtToken(code);
}

bool TVelParser::Expect(TTokenKindSet kinds, int32_t code, bool mandatory) {
  if (!NextToken()) {
    if (mandatory) RaiseAtToken(kUnexpectedEnd);
    return false;
  }
  // Code -1 accepts any kind; otherwise the kind's bit must be in the set, so KindBit(tktInt) |
  // KindBit(tktFloat) accepts both 3 and 1.5.
  if (code == -1 || (kinds & KindBit(token_.Kind)) != 0) return true;
  if (mandatory) RaiseAtToken(code);
  return false;
}

void TVelParser::RaiseAtToken(int32_t code) const { RaiseAtToken(code, {}); }

void TVelParser::RaiseAtToken(int32_t code, std::initializer_list<FormatArg> leading) const {
  if (IsEndOfCommandCode(code)) throw VlmException(code, "", {token_.Line});
  std::vector<FormatArg> args(leading);
  args.emplace_back(token_.Text);
  args.emplace_back(token_.Line);
  args.emplace_back(token_.Column);
  // The switch matches the argument count: no leading arguments gives 3, one gives 4, two give 5.
  switch (args.size()) {
    case 3:
      throw VlmException(code, "", {args[0], args[1], args[2]});
    case 4:
      throw VlmException(code, "", {args[0], args[1], args[2], args[3]});
    default:
      throw VlmException(code, "", {args[0], args[1], args[2], args[3], args[4]});
  }
}

void TVelParser::RaiseAtLine(int32_t code, std::initializer_list<FormatArg> leading) const {
  std::vector<FormatArg> args(leading);
  args.emplace_back(token_.Line);
  args.emplace_back(token_.Column);
  if (args.size() == 2) throw VlmException(code, "", {args[0], args[1]});
  throw VlmException(code, "", {args[0], args[1], args[2]});
}

}  // namespace vel
