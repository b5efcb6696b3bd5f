#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

class TParams;

enum class TTokenKind : uint8_t {
  tktNone = 0,             // end of command: no token left
  tktString = 1,           // words, identifiers, operators
  tktQuotedString = 2,     // '...' or "..." literal; substituted text parameters
  tktBracketedString = 3,  // [...] name
  tktInt = 4,              // decimal or hexadecimal integer (text always decimal)
  tktFloat = 5,            // number with "." or an exponent
  tktReservedWord = 6,     // a word of ReservedWords
  tktParam = 7,            // :name, when the lexer has no parameter collection
  tktLeftParenthesis = 8,
  tktRightParenthesis = 9,
  tktComma = 10,
  tktDot = 11,
};

inline constexpr std::array<std::string_view, 12> kTokenKindNames = {
    "tktNone",  "tktString",       "tktQuotedString", "tktBracketedString", "tktInt",
    "tktFloat", "tktReservedWord", "tktParam",        "tktLeftParenthesis", "tktRightParenthesis",
    "tktComma", "tktDot"};

// The reserved words, by index. The parsers name words by these indexes, so
// the order is fixed; words compare after ASCII upper-casing.
inline constexpr int16_t kReservedWordCount = 272;
// "Any reserved word" in IsReservedWord; also the index of a token that is not one.
inline constexpr int16_t rwAny = 272;
inline constexpr int16_t rwFalse = 83;
inline constexpr int16_t rwFrom = 90;
inline constexpr int16_t rwNull = 142;
inline constexpr int16_t rwSelect = 180;
inline constexpr int16_t rwTrue = 209;
inline constexpr int16_t rwWhere = 225;

extern const std::array<std::string_view, kReservedWordCount> ReservedWords;
// Index of a word (any case), or rwAny when it is not reserved.
int16_t FindReservedWord(std::string_view word);

struct TToken {
  TTokenKind Kind = TTokenKind::tktNone;
  int16_t ReservedWord = rwAny;
  std::string Text;         // without quotes or brackets; words in the case written
  std::u16string WideText;  // only for a substituted wide-string parameter
  int32_t Line = 0;         // 1-based, of the token's first character
  int32_t Column = 0;       // 1-based, in characters (UTF-8 sequences count once)
  // A parameter marker's number in the whole text (0, 1, ... in order); kept
  // when the parameter is substituted, -1 for every other token.
  int32_t ParamIndex = -1;
};

struct TSQLCommand {
  std::vector<TToken> Tokens;
  int32_t TokenCount = 0;
  int32_t Position = 0;  // the current token; the parsers' shared cursor
};

// Cuts an SQL text into commands (at ";" outside literals and comments) and
// tokens, substituting ":name" parameters from the collection. The whole text
// is lexed by the constructor, which raises VlmException for lexical errors
// (1, 2, 3, 44) and the collection's errors for a parameter; the parsers then
// walk the tokens of one command at a time.
class TVelLexer {
 public:
  // `params` may be null (then parameters stay tktParam tokens); not owned.
  TVelLexer(std::string_view sql_text, TParams* params);
  // The commands of a text lexed before without parameters (Lex), with the
  // parameters substituted now: what the constructor above gives for the
  // same text, without lexing it again.
  TVelLexer(std::string_view sql_text, TParams* params, const std::vector<TSQLCommand>& lexed);
  // The commands of a text, parameters left as tktParam tokens; raises what
  // the constructor raises for lexical errors.
  static std::vector<TSQLCommand> Lex(std::string_view sql_text);
  // Replaces a tktParam token by its parameter's value, as a literal of the
  // kind the parameter's type calls for (what the constructors do).
  static void SubstituteParam(TParams& params, TToken& token);

  const std::string& SQLText() const { return sql_text_; }
  TParams* Params() const { return params_; }
  int32_t CommandCount() const { return static_cast<int32_t>(commands_.size()); }
  const std::vector<TSQLCommand>& Commands() const { return commands_; }
  int32_t CurrentCommand() const { return current_command_; }

  // Moves to the next command (the first after construction); false past the last.
  bool NextCommand();
  // The token at Position; false (and only token.Kind set to tktNone) when
  // there is none.
  bool CurrentToken(TToken& token) const;
  // The same for the token at Position + 1.
  bool PeekToken(TToken& token) const;
  // PeekToken, then Position + 1 whether or not there was a token.
  bool NextToken(TToken& token);
  int32_t GetPosition() const;
  // Sets Position (for back-tracking), then CurrentToken.
  bool SetPosition(int32_t index, TToken& token);

  // True when the token is the reserved word `word`, or any reserved word
  // when `word` is rwAny.
  static bool IsReservedWord(const TToken& token, int16_t word);

  // The current command, for statements that rewrite its tokens before they
  // parse them (UPDATE and DELETE read as a SELECT); TokenCount must follow
  // the token list.
  TSQLCommand& RewritableCommand() { return *Current(); }

 private:
  bool TokenAt(int64_t index, TToken& token) const;
  TSQLCommand* Current();
  const TSQLCommand* Current() const;

  std::string sql_text_;
  TParams* params_;  // not owned
  std::vector<TSQLCommand> commands_;
  int32_t current_command_ = -1;
};

}  // namespace vel
