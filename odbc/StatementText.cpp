/*
 * Prepares a statement's text for the engine. SplitSqlText cuts the text into code, literal and
 * comment spans, and every helper here changes only code spans, so quoted text and comments pass
 * through byte for byte. Rewrite chains the replacements in a fixed order. Build then puts each
 * marker's literal into the rewritten text and asks the lexer whether the result opens a cursor.
 */
#include "odbc/StatementText.h"

#include "engine/platform/UnicodeCase.h"
#include "engine/sql/VelLexer.h"
#include "engine/sql/VelTextSpans.h"

namespace vel {
namespace {

using S = TVelTextSpanKind;

std::string_view SpanText(const std::string& text, const TVelTextSpan& s) {
  return std::string_view(text).substr(s.Begin, s.End - s.Begin);
}

// Every occurrence of `from` in the code of `text` becomes `to`.
std::string ReplaceInCode(const std::string& text, std::string_view from, std::string_view to) {
  // When `from` appears nowhere, not even inside literals, the span split is skipped.
  if (text.find(from) == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (const TVelTextSpan& s : SplitSqlText(text)) {
    const std::string_view part = SpanText(text, s);
    if (s.Kind != S::tsCode) {
      out += part;
      continue;
    }
    size_t at = 0;
    // The search resumes after each hit, so hits never overlap and replaced text is not searched
    // again.
    for (size_t hit = part.find(from); hit != std::string_view::npos; hit = part.find(from, at)) {
      out += part.substr(at, hit - at);
      out += to;
      at = hit + from.size();
    }
    out += part.substr(at);
  }
  return out;
}

bool IsDoubleQuoted(const std::string& text, const TVelTextSpan& s) {
  // A literal at the end of the text may lack its closing quote; only a complete quoted name
  // counts.
  return s.Kind == S::tsLiteral && s.Quote == '"' && s.End - s.Begin >= 2 && text[s.End - 1] == '"';
}

// "a"."b" becomes "a.b"; "ALL_DEFAULT"."b" becomes "b".
std::string JoinQuotedNames(const std::string& text) {
  if (text.find("\".\"") == std::string::npos) return text;
  const std::vector<TVelTextSpan> spans = SplitSqlText(text);
  std::string out;
  out.reserve(text.size());
  bool skip_opening_quote = false;
  bool last_whole = false;  // the last span was appended unchanged
  for (size_t i = 0; i < spans.size(); ++i) {
    const TVelTextSpan& s = spans[i];
    std::string_view part = SpanText(text, s);
    // A span whose opening quote was dropped is not whole, so a name already joined is never taken
    // for an ALL_DEFAULT owner.
    const bool whole = !skip_opening_quote;
    if (skip_opening_quote) {
      part.remove_prefix(1);
      skip_opening_quote = false;
    }
    // Joins only a lone period with no spaces around it, between a complete double-quoted name and
    // a following double-quoted literal.
    const bool joins = s.Kind == S::tsCode && part == "." && i > 0 && i + 1 < spans.size() &&
                       IsDoubleQuoted(text, spans[i - 1]) && spans[i + 1].Kind == S::tsLiteral &&
                       spans[i + 1].Quote == '"';
    if (!joins) {
      out += part;
      last_whole = whole;
      continue;
    }
    const std::string_view owner = SpanText(text, spans[i - 1]);
    // For "ALL_DEFAULT"."T" the owner already appended is cut off again and the period is skipped,
    // leaving "T"; last_whole stays true because "T" is appended unchanged.
    if (last_whole && owner == "\"ALL_DEFAULT\"") {
      // The owner goes with its period; the next name stays as it is.
      out.resize(out.size() - owner.size());
      last_whole = true;
      continue;
    }
    // For "a"."b" the output holds "a", loses its closing quote and gains a period, and the next
    // span loses its opening quote, giving "a.b".
    out.pop_back();  // the closing quote of the first name
    out += '.';
    skip_opening_quote = true;
  }
  return out;
}

}  // namespace

TVelStatementText::TVelStatementText(std::string text)
    : text_(std::move(text)), marker_count_(CountMarkers(text_)) {}

int32_t TVelStatementText::CountMarkers(const std::string& text) {
  int32_t n = 0;
  for (const TVelTextSpan& s : SplitSqlText(text)) {
    if (s.Kind != S::tsCode) continue;
    for (size_t i = s.Begin; i < s.End; ++i) n += text[i] == '?' ? 1 : 0;
  }
  return n;
}

std::string TVelStatementText::Rewrite(const std::string& text, const std::string& database_path) {
  std::string s = ReplaceInCode(text, "_vdb", ".vdb");
  s = JoinQuotedNames(s);
  s = ReplaceInCode(s, "ALL_DEFAULT.", "");
  s = ReplaceInCode(s, "ALL_DEFAULT .", "");
  if (!database_path.empty() && !SameText(database_path, "MEMORY")) {
    s = ReplaceInCode(s, database_path + " ", "");
  }
  return s;
}

bool TVelStatementText::YieldsCursor(const std::string& text) {
  const TVelLexer lexer(text, nullptr);
  // A text without commands, or whose last command has no tokens, is executed, not opened.
  if (lexer.CommandCount() == 0) return false;
  const TSQLCommand& last = lexer.Commands().back();
  if (last.Tokens.empty()) return false;
  const TToken& first = last.Tokens.front();
  return TVelLexer::IsReservedWord(first, rwSelect) || first.Kind == TTokenKind::tktLeftParenthesis;
}

TVelCommandText TVelStatementText::Build(const std::string& database_path,
                                         const TLiteralOf& literal_of) const {
  TVelCommandText command;
  const std::string rewritten = Rewrite(text_, database_path);
  std::string& out = command.Text;
  out.reserve(rewritten.size());
  int32_t number = 0;
  for (const TVelTextSpan& s : SplitSqlText(rewritten)) {
    if (s.Kind != S::tsCode) {
      out.append(rewritten, s.Begin, s.End - s.Begin);
      continue;
    }
    for (size_t i = s.Begin; i < s.End; ++i) {
      if (rewritten[i] == '?') {
        // Numbers run across the whole text from 1, in marker order; the callback may add BLOB
        // parameters to command.Params.
        out += literal_of(++number, command.Params);
      } else {
        out += rewritten[i];
      }
    }
  }
  // Decided on the final text, after every literal is in place.
  command.Cursor = YieldsCursor(out);
  return command;
}

}  // namespace vel
