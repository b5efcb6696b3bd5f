/*
 * Checks SplitSqlText, which cuts SQL text into consecutive spans of code, literal and comment.
 * Render turns the spans into a compact string and checks on the way that they cover the text
 * exactly. A table of cases pins down the quoting rules, and a randomized test compares where
 * literals start with where the lexer's quoted tokens start. Position converts byte offsets into
 * the lexer's line and column so that both sides use the same coordinates.
 */
#include "engine/sql/VelTextSpans.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/sql/VelLexer.h"
#include "engine/values/VlmException.h"

namespace vel {
namespace {

using S = TVelTextSpanKind;

// Spans as "c:text|l:text|m:text" (code, literal, comment).
std::string Render(const std::string& text) {
  std::string out;
  size_t expected_begin = 0;
  for (const TVelTextSpan& s : SplitSqlText(text)) {
    // The first span starts at 0 and each later one starts where the previous one ended, so spans
    // can neither leave gaps nor overlap.
    EXPECT_EQ(s.Begin, expected_begin) << text;
    // Empty spans are rejected.
    EXPECT_LT(s.Begin, s.End) << text;
    expected_begin = s.End;
    if (!out.empty()) out += "|";
    // Any kind other than code or literal is rendered as "m:", the comment prefix used in the
    // expected strings.
    out += s.Kind == S::tsCode ? "c:" : s.Kind == S::tsLiteral ? "l:" : "m:";
    out += text.substr(s.Begin, s.End - s.Begin);
  }
  // The last span must end at the end of the text; for "" there are no spans, expected_begin stays
  // 0, and Render returns "".
  EXPECT_EQ(expected_begin, text.size()) << text;
  return out;
}

TEST(VelTextSpansTest, LiteralsAndCommentsHideWhatTheyHold) {
  struct Case {
    const char* text;
    const char* spans;
  } cases[] = {
      {"a=? and b='?'", "c:a=? and b=|l:'?'"},
      {"'it''s ?' ?", "l:'it''s ?'|c: ?"},
      {"\"a\"\".\"\"b\"", "l:\"a\"\".\"\"b\""},
      {"[a]]?] ?", "l:[a]]?]|c: ?"},
      {"x -- ? 'y\n?", "c:x |m:-- ? 'y|c:\n?"},
      {"x /* ? ' */ ?", "c:x |m:/* ? ' */|c: ?"},
      {"'--?' \"/*\" ?", "l:'--?'|c: |l:\"/*\"|c: ?"},
      {"\"a\".\"b\"", "l:\"a\"|c:.|l:\"b\""},
      {"'a''b'", "l:'a''b'"},
      {"'open ?", "l:'open ?"},
      {"/* open ?", "m:/* open ?"},
      {"a-b/c*d", "c:a-b/c*d"},
      {"", ""},
  };
  // Doubled quotes stay inside their literal: in "'it''s ?' ?" only the final ? is code.
  for (const Case& c : cases) EXPECT_EQ(Render(c.text), c.spans) << c.text;
  // This text splits as literal, code " ", literal, code " ", literal, so indexes 0, 2 and 4 are
  // the three literals and Quote holds each one's opening character.
  const auto spans = SplitSqlText("[x] \"y\" 'z'");
  EXPECT_EQ(spans[0].Quote, '[');
  EXPECT_EQ(spans[2].Quote, '"');
  EXPECT_EQ(spans[4].Quote, '\'');
}

// The lexer's line and column of a byte offset.
std::pair<int32_t, int32_t> Position(const std::string& text, size_t offset) {
  // Lines and columns both count from 1.
  int32_t line = 1, column = 1;
  for (size_t i = 0; i < offset; ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      column = 1;
    } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      // '\r' and UTF-8 continuation bytes (10xxxxxx) are not counted, so a multibyte character
      // advances the column once.
      ++column;
    }
  }
  return {line, column};
}

// Random texts over the characters that steer both: wherever the lexer
// reads the text, its quoted tokens are exactly the literal spans (a quoted
// parameter name, ':' before a quote, is a literal to the spans only).
TEST(VelTextSpansTest, AgreesWithTheLexerOnRandomTexts) {
  // The alphabet holds every character that opens or closes a quote or comment, plus ':' and ';',
  // so short random texts hit span boundaries often.
  const std::string alphabet = "'\"[]-/*?;:ab 1.\n";
  // A fixed seed makes every run draw the same texts.
  std::mt19937 random(20261215);
  int compared = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    // Lengths run from 0 to 29.
    const int length = static_cast<int>(random() % 30);
    for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    std::vector<std::pair<int32_t, int32_t>> lexed;
    try {
      const TVelLexer lexer(text, nullptr);
      for (const TSQLCommand& c : lexer.Commands()) {
        for (const TToken& t : c.Tokens) {
          if (t.Kind == TTokenKind::tktQuotedString || t.Kind == TTokenKind::tktBracketedString) {
            // Positions are collected in command order, then token order, which is text order;
            // this lets the two vectors be compared element by element.
            lexed.emplace_back(t.Line, t.Column);
          }
        }
      }
    } catch (const VlmException&) {
      continue;  // not a text the engine runs
    }
    std::vector<std::pair<int32_t, int32_t>> spans;
    for (const TVelTextSpan& s : SplitSqlText(text)) {
      // A literal directly after ':' is skipped here, because the lexer does not report it as a
      // quoted token.
      if (s.Kind == S::tsLiteral && !(s.Begin > 0 && text[s.Begin - 1] == ':')) {
        spans.push_back(Position(text, s.Begin));
      }
    }
    EXPECT_EQ(spans, lexed) << text;
    ++compared;
  }
  // At least 1000 of the 4000 texts must get past the lexer, so the comparison is not satisfied by
  // rejected texts alone.
  EXPECT_GT(compared, 1000);
}

}  // namespace
}  // namespace vel
