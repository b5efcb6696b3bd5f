/*
 * Turns SQL text into commands of tokens and lets a parser walk them. TScanner makes one pass over
 * the text, splitting commands at semicolons and skipping comments and whitespace. It sorts bytes
 * into words, reserved words, numbers, quoted and bracketed texts, parameters and punctuation. An
 * open token collects bytes until something breaks it, while whole tokens go straight into the
 * command. Parameters are replaced by literal tokens from TParams, either during the scan or
 * afterwards on commands from Lex. TVelLexer keeps a current command and, in each command, a
 * position that NextToken, PeekToken and SetPosition move or read.
 */
#include "engine/sql/VelLexer.h"

#include <algorithm>
#include <unordered_map>

#include "engine/platform/DateTime.h"
#include "engine/platform/FormatSettings.h"
#include "engine/platform/NumberText.h"
#include "engine/platform/Params.h"
#include "engine/values/NativeErrors.h"
#include "engine/values/VlmException.h"

namespace vel {

// A word's index here is what FindReservedWord returns and what the rw constants name, as
// ReservedWords[rwNull] below relies on, so entries must stay in step with them.
const std::array<std::string_view, kReservedWordCount> ReservedWords = {
    "ABSOLUTE",
    "ACTION",
    "ADD",
    "ALL",
    "ALLOCATE",
    "ALTER",
    "AND",
    "ANY",
    "ARE",
    "AS",
    "ASC",
    "ASSERTION",
    "AT",
    "AUTHORIZATION",
    "AVG",
    "BEGIN",
    "BETWEEN",
    "BIT",
    "BIT_LENGTH",
    "BOTH",
    "BY",
    "CASCADE",
    "CASCADED",
    "CASE",
    "CAST",
    "CATALOG",
    "CHAR",
    "CHARACTER",
    "CHAR_LENGTH",
    "CHARACTER_LENGTH",
    "CHECK",
    "CLOSE",
    "COALESCE",
    "COLLATE",
    "COLLATION",
    "COLUMN",
    "COMMIT",
    "CONNECT",
    "CONNECTION",
    "CONSTRAINT",
    "CONSTRAINTS",
    "CONTINUE",
    "CONVERT",
    "CORRESPONDING",
    "COUNT",
    "CREATE",
    "CROSS",
    "CURRENT",
    "CURRENT_DATE",
    "CURRENT_TIME",
    "CURRENT_TIMESTAMP",
    "CURRENT_USER",
    "CURSOR",
    "DATE",
    "DAY",
    "DEALLOCATE",
    "DEC",
    "DECIMAL",
    "DECLARE",
    "DEFAULT",
    "DEFERRABLE",
    "DEFERRED",
    "DELETE",
    "DESC",
    "DESCRIBE",
    "DESCRIPTOR",
    "DIAGNOSTICS",
    "DISCONNECT",
    "DISTINCT",
    "DOMAIN",
    "DOUBLE",
    "DROP",
    "ELSE",
    "END",
    "END-EXEC",
    "ESCAPE",
    "EXCEPT",
    "EXCEPTION",
    "EXEC",
    "EXECUTE",
    "EXISTS",
    "EXTERNAL",
    "EXTRACT",
    "FALSE",
    "FETCH",
    "FIRST",
    "FLOAT",
    "FOR",
    "FOREIGN",
    "FOUND",
    "FROM",
    "FULL",
    "GET",
    "GLOBAL",
    "GO",
    "GOTO",
    "GRANT",
    "GROUP",
    "HAVING",
    "HOUR",
    "IDENTITY",
    "IMMEDIATE",
    "IN",
    "INDICATOR",
    "INITIALLY",
    "INNER",
    "INPUT",
    "INSENSITIVE",
    "INSERT",
    "INT",
    "INTEGER",
    "INTERSECT",
    "INTERVAL",
    "INTO",
    "IS",
    "ISNULL",
    "ISOLATION",
    "JOIN",
    "KEY",
    "LANGUAGE",
    "LAST",
    "LEADING",
    "LEFT",
    "LEVEL",
    "LIKE",
    "LOCAL",
    "LOWER",
    "MATCH",
    "MAX",
    "MEMORY",
    "MIN",
    "MINUS",
    "MINUTE",
    "MODULE",
    "MONTH",
    "NAMES",
    "NATIONAL",
    "NATURAL",
    "NCHAR",
    "NEXT",
    "NO",
    "NOT",
    "NULL",
    "NULLIF",
    "NUMERIC",
    "OCTET_LENGTH",
    "OF",
    "ON",
    "ONLY",
    "OPEN",
    "OPTION",
    "OR",
    "ORDER",
    "OUTER",
    "OUTPUT",
    "OVERLAPS",
    "PAD",
    "PARTIAL",
    "POSITION",
    "PRECISION",
    "PREPARE",
    "PRESERVE",
    "PRIMARY",
    "PRIOR",
    "PRIVILEGES",
    "PROCEDURE",
    "PUBLIC",
    "READ",
    "REAL",
    "REFERENCES",
    "RELATIVE",
    "RESTRICT",
    "REVOKE",
    "RIGHT",
    "ROLLBACK",
    "ROWS",
    "SCHEMA",
    "SCROLL",
    "SECOND",
    "SECTION",
    "SELECT",
    "SESSION",
    "SESSION_USER",
    "SET",
    "SIZE",
    "SMALLINT",
    "SOME",
    "SPACE",
    "SQL",
    "SQLCODE",
    "SQLERROR",
    "SQLSTATE",
    "SUBSTRING",
    "SUM",
    "SYSTEM_USER",
    "TABLE",
    "TEMPORARY",
    "THEN",
    "TIME",
    "TIMESTAMP",
    "TIMEZONE_HOUR",
    "TIMEZONE_MINUTE",
    "TO",
    "TOP",
    "TRAILING",
    "TRANSACTION",
    "TRANSLATE",
    "TRANSLATION",
    "TRIM",
    "TRUE",
    "UNION",
    "UNIQUE",
    "UNKNOWN",
    "UPDATE",
    "UPPER",
    "USAGE",
    "USER",
    "USING",
    "VALUE",
    "VALUES",
    "VARCHAR",
    "VARYING",
    "VIEW",
    "WHEN",
    "WHENEVER",
    "WHERE",
    "WITH",
    "WORK",
    "WRITE",
    "YEAR",
    "ZONE",
    "PASSWORD",
    "BLOBCOMPRESSIONLEVEL",
    "BLOBBLOCKSIZE",
    "LASTAUTOINC",
    "MODIFY",
    "NEW",
    "INDEX",
    "NOCASE",
    "LTRIM",
    "RTRIM",
    "POS",
    "LENGTH",
    "SYSDATE",
    "NOW",
    "TODATE",
    "TOSTRING",
    "AUTOINDEXES",
    "NOAUTOINDEXES",
    "QUARTER",
    "WEEKDAY",
    "DAYOFWEEK",
    "DAYNAME",
    "MONTHNAME",
    "MSECOND",
    "ABS",
    "CEILING",
    "CEIL",
    "FLOOR",
    "MOD",
    "POWER",
    "POW",
    "RANDOM",
    "RAND",
    "ROUND",
    "SIGN",
    "TRUNCATE",
    "TRUNC",
    "SHL",
    "SHR",
    "XOR",
    "HEX",
};

int16_t FindReservedWord(std::string_view word) {
  // Built once on the first call; the keys view the array's string literals, which live for the
  // whole program.
  static const std::unordered_map<std::string_view, int16_t> index = [] {
    std::unordered_map<std::string_view, int16_t> m;
    for (int16_t i = 0; i < kReservedWordCount; ++i) m.emplace(ReservedWords[i], i);
    return m;
  }();
  // The longest word has 20 letters; longer texts are never reserved.
  char upper[24];
  if (word.size() > sizeof upper) return rwAny;
  for (size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    // Only ASCII letters are upper-cased, so select finds SELECT while other bytes are compared as
    // they are.
    upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  // The key views the local buffer only for this lookup; the map keeps its own keys.
  auto it = index.find(std::string_view(upper, word.size()));
  return it == index.end() ? rwAny : it->second;
}

namespace {

using K = TTokenKind;

// Prefix of the text that replaces a blob parameter, followed by the parameter's name.
constexpr std::string_view kBlobMarker = "$Blob$Marker$";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only tab, CR, LF and space separate tokens; other control bytes become part of a word.
bool IsWhitespace(char c) { return c == '\t' || c == '\r' || c == '\n' || c == ' '; }
// Single-character operators and punctuation that always begin a token of
// their own, even right after a word or a number.
bool IsBreakCharacter(char c) {
  switch (c) {
    case '>':
    case '<':
    case '=':
    case '(':
    case ')':
    case ',':
    case '/':
    case '*':
    case ':':
    case '|':
    case '!':
    case '~':
    case '%':
    case '^':
    case '&':
    case '\'':
    case '"':
    case '[':
      return true;
    default:
      return false;
  }
}

}  // namespace

void TVelLexer::SubstituteParam(TParams& params, TToken& t) {
  const TParam& p = params.ParamByName(t.Text);
  // The name is copied because the branches below overwrite t.Text.
  const std::string name = t.Text;
  // These types are tested before IsNull, so such a parameter becomes the marker even without a
  // value.
  switch (p.DataType()) {
    case TFieldType::ftBlob:
    case TFieldType::ftMemo:
    case TFieldType::ftGraphic:
    case TFieldType::ftFmtMemo:
      // The statement reads the value from the parameter itself.
      t.Kind = K::tktQuotedString;
      t.Text = std::string(kBlobMarker) + name;
      return;
    default:
      break;
  }
  if (p.IsNull()) {
    // A parameter without a value is NULL whatever its type; an empty
    // number would not parse.
    t.Kind = K::tktReservedWord;
    t.ReservedWord = rwNull;
    t.Text = ReservedWords[rwNull];
    return;
  }
  switch (p.DataType()) {
    case TFieldType::ftString:
      t.Kind = K::tktQuotedString;
      t.Text = p.AsString();
      break;
    case TFieldType::ftDate:
      t.Kind = K::tktQuotedString;
      t.Text = DateToStr(p.AsDateTime());
      break;
    case TFieldType::ftTime:
      t.Kind = K::tktQuotedString;
      t.Text = TimeToStr(p.AsDateTime());
      break;
    case TFieldType::ftDateTime:
      t.Kind = K::tktQuotedString;
      t.Text = DateTimeToStr(p.AsDateTime());
      break;
    case TFieldType::ftWideString:
      t.Kind = K::tktQuotedString;
      t.WideText = p.AsWideString();
      t.Text = p.AsString();
      break;
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc:
    case TFieldType::ftLargeint:
      t.Kind = K::tktInt;
      t.Text = std::to_string(p.AsLargeInt());
      break;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD: {
      // Always "." as the decimal separator, whatever the settings say.
      t.Kind = K::tktFloat;
      t.Text = FloatToStr(p.AsFloat());
      // With a comma separator, FloatToStr's 3,5 becomes 3.5.
      const char sep = FormatSettings().DecimalSeparator;
      if (sep != '.') {
        for (char& ch : t.Text) {
          if (ch == sep) ch = '.';
        }
      }
      break;
    }
    case TFieldType::ftBoolean:
      // TRUE or FALSE, so that the parser reads a constant, not a name.
      t.Kind = K::tktReservedWord;
      t.ReservedWord = p.AsBoolean() ? rwTrue : rwFalse;
      t.Text = ReservedWords[t.ReservedWord];
      break;
    default:
      // Other types become a plain word token holding the text of the value.
      t.Kind = K::tktString;
      t.Text = p.AsString();
      break;
  }
}

namespace {

// One pass over the text; see TVelLexer.
class TScanner {
 public:
  // Writes each finished command into commands; params may be null, which leaves parameter tokens
  // as they are.
  TScanner(std::string_view text, TParams* params, std::vector<TSQLCommand>& commands)
      : s_(text), params_(params), commands_(commands) {}

  void Run() {
    while (i_ < s_.size()) {
      // An open word or decimal number first takes a whole run of its bytes; only the byte that
      // stops the run goes through the cases below.
      if (open_ && AppendRun()) continue;
      const char c = s_[i_];
      const char next = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
      // Quoted texts and comments are consumed whole elsewhere, so a semicolon reaching here
      // always ends a command.
      if (c == ';') {
        CloseCommand();
        Advance();
      } else if (c == '-' && next == '-') {
        // The newline is left for the next pass, which counts it as a new line.
        CloseToken();
        while (i_ < s_.size() && s_[i_] != '\n') Advance();
      } else if (c == '/' && next == '*') {
        SkipBlockComment();
      } else if (IsWhitespace(c)) {
        CloseToken();
        Advance();
      } else if (open_ && IsParamMarker() && (c == '\'' || c == '"' || c == '[')) {
        // :"a name" - a parameter whose name is quoted.
        const char close = c == '[' ? ']' : c;
        const int32_t line = line_, column = column_;
        // The quoted name is appended to the open ":" token, so CloseToken makes a parameter with
        // that name; the position passed is that of the opening quote.
        token_.Text += ReadQuoted(close, line, column);
        CloseToken();
      } else if (StartsToken(c)) {
        CloseToken();
        StartToken(c);
      } else {
        Append(c);
      }
    }
    // Text after the last semicolon is a command of its own, and the checks for parentheses and
    // unterminated texts run here too.
    CloseCommand();
  }

 private:
  // Moves past one byte, keeping the line and the column (in characters:
  // UTF-8 continuation bytes do not count; CR and LF are not columns).
  void Advance() {
    const char c = s_[i_++];
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++column_;
    }
  }

  // The open word or decimal number takes the letters, digits and "_" (a
  // word) or the digits (a number) that follow at once: what Append would do
  // one byte at a time, since none of them starts a token or ends a line.
  bool AppendRun() {
    // Hexadecimal numbers and dot tokens take no run, so Append still checks or converts them one
    // byte at a time; a run is ASCII only, so adding its length to the column is exact.
    size_t j = i_;
    const size_t n = s_.size();
    if (token_.Kind == K::tktString) {
      while (j < n && IsWordByte(s_[j])) ++j;
    } else if (token_.Kind == K::tktInt && !hex_) {
      while (j < n && IsDigit(s_[j])) ++j;
    }
    // Nothing taken: the byte goes through the cases in Run.
    if (j == i_) return false;
    token_.Text.append(s_.data() + i_, j - i_);
    column_ += static_cast<int32_t>(j - i_);
    i_ = j;
    return true;
  }

  static bool IsWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_';
  }

  // The whole UTF-8 character at the current position, for messages.
  std::string CharacterAt(size_t pos) const {
    // Takes the lead byte and its continuation bytes, so a message shows "é" rather than half of
    // it.
    size_t end = pos + 1;
    while (end < s_.size() && (static_cast<unsigned char>(s_[end]) & 0xC0) == 0x80) ++end;
    return std::string(s_.substr(pos, end - pos));
  }

  // Only a lone ":" as the open word marks a quoted parameter name.
  bool IsParamMarker() const { return token_.Kind == K::tktString && token_.Text == ":"; }

  void SkipBlockComment() {
    CloseToken();
    const int32_t line = line_, column = column_;
    Advance();
    Advance();
    while (i_ < s_.size()) {
      if (s_[i_] == '*' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
        Advance();
        Advance();
        return;
      }
      Advance();
    }
    // A comment left open would silently swallow the rest of the statement
    // (a WHERE clause, say); it fails like an unterminated literal.
    MarkUnterminated(line, column);
  }

  // Only the first unterminated text or comment is kept; the error is raised when the command
  // closes.
  void MarkUnterminated(int32_t line, int32_t column) {
    if (unterminated_) return;
    unterminated_ = true;
    unterminated_line_ = line;
    unterminated_column_ = column;
  }

  // Reads from the opening character to its closing one; a doubled closing
  // character stands for one. Records an unterminated text at (line, column).
  std::string ReadQuoted(char close, int32_t line, int32_t column) {
    std::string text;
    Advance();
    while (true) {
      // At the end of the text the part read so far is returned; CloseCommand raises the error
      // later.
      if (i_ >= s_.size()) {
        MarkUnterminated(line, column);
        return text;
      }
      const char c = s_[i_];
      if (c == close) {
        // 'it''s' reads it's and [a]]b] reads a]b.
        if (i_ + 1 < s_.size() && s_[i_ + 1] == close) {
          text += close;
          Advance();
          Advance();
          continue;
        }
        Advance();
        return text;
      }
      text += c;
      Advance();
    }
  }

  // With no open token, every byte that reaches here starts one.
  bool StartsToken(char c) const {
    if (!open_) return true;
    if (IsBreakCharacter(c)) return true;
    // A dot stays inside a number token (1.5); after a word it starts its own token (t.a).
    if (c == '.' && token_.Kind != K::tktInt) return true;
    // After a dot token only a digit continues it, which makes .5 a number.
    if (token_.Kind == K::tktDot && !IsDigit(c)) return true;
    if (c == '+' || c == '-') {
      if (token_.Kind == K::tktString) return true;
      if (token_.Kind == K::tktInt) {
        // A sign continues a decimal number only as the sign of its exponent.
        const char prev = token_.Text.empty() ? '\0' : token_.Text.back();
        // In decimal 1e-5 stays one token while 1-5 splits; in hex a sign always splits, since e
        // is a digit there: $1e-2 is 1e, then -, then 2.
        return hex_ || (prev != 'e' && prev != 'E');
      }
    }
    return false;
  }

  // A command begins at its first token, so empty commands between semicolons produce nothing.
  void BeginCommandIfNeeded() {
    if (in_command_) return;
    in_command_ = true;
    tokens_.clear();
    // Room for a short statement's tokens at once: growing one by one moved
    // every token several times.
    tokens_.reserve(std::min<size_t>(s_.size() - std::min(i_, s_.size()), 64) / 2 + 8);
    // Parentheses are counted per command.
    depth_ = 0;
  }

  // Whether a token starting with `c` is complete at once (literals,
  // punctuation, operators) rather than left open for the bytes that follow.
  static bool IsWholeToken(char c) {
    // Whole tokens never stay open, so they skip CloseToken and its reserved-word and parameter
    // checks.
    switch (c) {
      case '\'':
      case '"':
      case '[':
      case '(':
      case ')':
      case ',':
      case '!':
      case '<':
      case '>':
      case '|':
      case '&':
      case '=':
      case '~':
      case '-':
      case '+':
      case '*':
      case '/':
      case '%':
      case '^':
        return true;
      default:
        return false;
    }
  }

  // A token starting at `c`: written straight into the command's list when
  // it is whole, else into the open token (left empty by CloseToken).
  void StartToken(char c) {
    BeginCommandIfNeeded();
    const bool whole = IsWholeToken(c);
    // Callers close the open token first, so a whole token appended here keeps the text's order.
    TToken& t = whole ? tokens_.emplace_back() : token_;
    t.Line = line_;
    t.Column = column_;
    t.ReservedWord = rwAny;
    const char next = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
    switch (c) {
      case '\'':
      case '"':
      case '[':
        t.Kind = c == '[' ? K::tktBracketedString : K::tktQuotedString;
        t.Text = ReadQuoted(c == '[' ? ']' : c, t.Line, t.Column);
        return;
      // $ starts a hexadecimal number whose digits follow; the $ itself is not kept.
      case '$':
        t.Kind = K::tktInt;
        Advance();
        Open(true);
        return;
      case '(':
      case ')':
        t.Kind = c == '(' ? K::tktLeftParenthesis : K::tktRightParenthesis;
        t.Text = c;
        // depth_ may go below zero; CloseCommand reports an unmatched parenthesis at the latest
        // "(" or ")" recorded.
        if (c == '(') {
          ++depth_;
          open_line_ = t.Line;
          open_column_ = t.Column;
        } else {
          --depth_;
          close_line_ = t.Line;
          close_column_ = t.Column;
        }
        Advance();
        return;
      case ',':
        t.Kind = K::tktComma;
        t.Text = c;
        Advance();
        return;
      // A dot token stays open so that a following digit can turn it into a number.
      case '.':
        t.Kind = K::tktDot;
        t.Text = c;
        Advance();
        Open(false);
        return;
      default:
        break;
    }
    if (IsDigit(c)) {
      t.Kind = K::tktInt;
      t.Text = c;
      Advance();
      Open(false);
      return;
    }
    // Anything else starts a word, operators and ":" included.
    t.Kind = K::tktString;
    t.Text = c;
    Advance();
    // Operators are whole tokens: "!=" "<=" "<>" ">=" "||" and the doubled
    // "<<" ">>" "&&" "||" "==" take their second character.
    switch (c) {
      case '!':
      case '<':
      case '>':
        // This gives != <= <> >= << >> and a single ! when nothing fits; !! stays two tokens.
        if (next == '=' || (c == '<' && next == '>') || (c != '!' && next == c)) {
          t.Text += next;
          Advance();
        }
        break;
      case '|':
      case '&':
      case '=':
        if (next == c) {
          t.Text += next;
          Advance();
        }
        break;
      default:
        break;
    }
    // Letters, ":" and other bytes without a case above stay open as a word.
    if (!whole) Open(false);
  }

  void Open(bool hex) {
    open_ = true;
    hex_ = hex;
  }

  // Reports the offending character with the current line and column.
  [[noreturn]] void InvalidNumericSymbol() const {
    throw VlmException(vlm_error::kInvalidNumericSymbol, "", {CharacterAt(i_), line_, column_});
  }

  void Append(char c) {
    if (token_.Kind == K::tktDot) {
      // Only a digit reaches here (anything else starts a token): ".5".
      token_.Kind = K::tktInt;
    } else if (token_.Kind == K::tktInt) {
      if (hex_) {
        if (!IsHexDigit(c)) InvalidNumericSymbol();
      } else if (c == 'x' && token_.Text == "0") {
        // 0x1F: the prefix marks a hexadecimal number.
        token_.Text.clear();
        // For 0x1F the Text is cleared and only 1F is collected, as after $.
        hex_ = true;
        Advance();
        return;
      } else if (!IsDigit(c) && c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') {
        // 12abc raises at a; a sign reaches here only after e or E, so 1e-5 passes.
        InvalidNumericSymbol();
      }
    }
    token_.Text += c;
    Advance();
  }

  void CloseToken() {
    if (!open_) return;
    open_ = false;
    // token_ is moved into the list and then reset field by field, so the next open token starts
    // empty.
    TToken& t = tokens_.emplace_back(std::move(token_));
    token_.Kind = K::tktNone;
    token_.ReservedWord = rwAny;
    token_.Text.clear();
    token_.WideText.clear();
    token_.ParamIndex = -1;
    if (t.Kind == K::tktInt) {
      if (hex_) {
        // Hexadecimal digits, most significant first, in 64 bits (more than
        // 16 digits keep the low 64 bits).
        uint64_t v = 0;
        for (char c : t.Text) {
          // (c | 0x20) lower-cases a letter; Append has let only hexadecimal digits in.
          const int d = IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
          v = (v << 4) | static_cast<uint64_t>(d);
        }
        // $FF and 0x1F are kept as the decimal texts 255 and 31.
        t.Text = std::to_string(static_cast<int64_t>(v));
      } else if (t.Text.find_first_of(".eE") != std::string::npos) {
        // A decimal number with a dot or exponent, 1.5 or 1e5, is a float; 15 stays an integer.
        t.Kind = K::tktFloat;
      }
    } else if (t.Kind == K::tktString) {
      if (t.Text[0] == ':') {
        t.Kind = K::tktParam;
        t.Text.erase(0, 1);
        // Parameters are numbered in order through the whole text, across commands, starting at 0.
        t.ParamIndex = param_count_++;
        if (params_ != nullptr) Substitute(t);
      } else {
        // Only open words reach the reserved-word lookup; quoted texts and operators keep their
        // kind.
        t.ReservedWord = FindReservedWord(t.Text);
        if (t.ReservedWord != rwAny) t.Kind = K::tktReservedWord;
      }
    }
    hex_ = false;
  }

  void Substitute(TToken& t) const { TVelLexer::SubstituteParam(*params_, t); }

  void CloseCommand() {
    CloseToken();
    if (in_command_) {
      // Unbalanced parentheses are checked before unterminated texts and raise for the command
      // that holds them.
      if (depth_ > 0)
        throw VlmException(vlm_error::kMissingRightParenthesis, "", {open_line_, open_column_});
      if (depth_ < 0)
        throw VlmException(vlm_error::kUnexpectedRightParenthesis, "",
                           {close_line_, close_column_});
    }
    // This check runs even outside a command, so an open comment after the last semicolon still
    // fails.
    if (unterminated_)
      throw VlmException(vlm_error::kUnterminatedString, "",
                         {unterminated_line_, unterminated_column_});
    if (!in_command_) return;
    TSQLCommand command;
    command.TokenCount = static_cast<int32_t>(tokens_.size());
    command.Tokens = std::move(tokens_);
    // Leaves the moved-from vector empty for the next command.
    tokens_.clear();
    commands_.push_back(std::move(command));
    in_command_ = false;
  }

  // The text is viewed, not copied; it must outlive the scan.
  std::string_view s_;
  TParams* params_;  // not owned
  std::vector<TSQLCommand>& commands_;
  size_t i_ = 0;
  // Line and column are 1-based and describe the byte at i_.
  int32_t line_ = 1;
  int32_t column_ = 1;

  bool in_command_ = false;
  std::vector<TToken> tokens_;
  // Open minus close parentheses in the current command.
  int32_t depth_ = 0;
  int32_t open_line_ = 0, open_column_ = 0;
  int32_t close_line_ = 0, close_column_ = 0;
  bool unterminated_ = false;
  int32_t unterminated_line_ = 0, unterminated_column_ = 0;

  // open_ is set while token_ is still collecting bytes; hex_ marks that token as hexadecimal.
  bool open_ = false;
  bool hex_ = false;
  TToken token_;
  int32_t param_count_ = 0;
};

}  // namespace

// Scans at once, substituting parameters during the scan when params is given.
TVelLexer::TVelLexer(std::string_view sql_text, TParams* params)
    : sql_text_(sql_text), params_(params) {
  TScanner(sql_text_, params_, commands_).Run();
}

// Takes commands from Lex and replaces each parameter token with its value when params is given.
TVelLexer::TVelLexer(std::string_view sql_text, TParams* params,
                     const std::vector<TSQLCommand>& lexed)
    : sql_text_(sql_text), params_(params), commands_(lexed) {
  if (params_ == nullptr) return;
  for (TSQLCommand& c : commands_) {
    for (TToken& t : c.Tokens) {
      if (t.Kind == K::tktParam) SubstituteParam(*params_, t);
    }
  }
}

// Scans without parameters, so parameter tokens stay and the result can later be passed with
// values to the second constructor.
std::vector<TSQLCommand> TVelLexer::Lex(std::string_view sql_text) {
  std::vector<TSQLCommand> commands;
  TScanner(sql_text, nullptr, commands).Run();
  return commands;
}

// Null when the command index lies outside the list.
TSQLCommand* TVelLexer::Current() {
  if (current_command_ < 0 || current_command_ >= CommandCount()) return nullptr;
  return &commands_[static_cast<size_t>(current_command_)];
}

const TSQLCommand* TVelLexer::Current() const {
  if (current_command_ < 0 || current_command_ >= CommandCount()) return nullptr;
  return &commands_[static_cast<size_t>(current_command_)];
}

// The index stops at CommandCount, so calls after the last command keep returning false.
bool TVelLexer::NextCommand() {
  if (current_command_ < CommandCount()) ++current_command_;
  return current_command_ < CommandCount();
}

bool TVelLexer::TokenAt(int64_t index, TToken& token) const {
  const TSQLCommand* c = Current();
  // Outside the command the token gets kind tktNone, so reading past either end is no error.
  if (c == nullptr || index < 0 || index >= c->TokenCount) {
    token.Kind = K::tktNone;
    return false;
  }
  token = c->Tokens[static_cast<size_t>(index)];
  return true;
}

bool TVelLexer::CurrentToken(TToken& token) const { return TokenAt(GetPosition(), token); }

bool TVelLexer::PeekToken(TToken& token) const {
  // Widened to 64 bits so that position + 1 cannot overflow.
  return TokenAt(int64_t{GetPosition()} + 1, token);
}

bool TVelLexer::NextToken(TToken& token) {
  const bool found = PeekToken(token);
  TSQLCommand* c = Current();
  // Returns the token after the current one and moves onto it; the position stops one past
  // TokenCount.
  if (c != nullptr && c->Position <= c->TokenCount) ++c->Position;
  return found;
}

int32_t TVelLexer::GetPosition() const {
  const TSQLCommand* c = Current();
  return c == nullptr ? 0 : c->Position;
}

// The index is not checked; an out-of-range one reads as tktNone.
bool TVelLexer::SetPosition(int32_t index, TToken& token) {
  TSQLCommand* c = Current();
  if (c != nullptr) c->Position = index;
  return CurrentToken(token);
}

bool TVelLexer::IsReservedWord(const TToken& token, int16_t word) {
  // rwAny accepts any reserved word.
  return token.Kind == K::tktReservedWord && (word == rwAny || token.ReservedWord == word);
}

}  // namespace vel
