#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vel {

enum class TVelTextSpanKind : uint8_t {
  tsCode,     // everything the lexer cuts into tokens
  tsLiteral,  // '...', "..." or [...], delimiters included
  tsComment,  // -- to the end of the line (the line break excluded), or /* ... */
};

// One stretch of an SQL text; Begin and End are byte offsets, End exclusive.
struct TVelTextSpan {
  TVelTextSpanKind Kind = TVelTextSpanKind::tsCode;
  size_t Begin = 0;
  size_t End = 0;
  char Quote = '\0';  // the opening character of a literal
};

// Cuts an SQL text into code, literals and comments by the rules TVelLexer
// reads it with: a quote or "[" opens a literal that its closing character
// ends (doubled, it stands for itself), "--" comments to the end of the
// line and "/*" to the next "*/", neither inside a literal. An unterminated
// literal or comment runs to the end of the text (the lexer rejects such a
// text). Adjacent spans of one kind stay separate; together the spans cover
// the whole text in order.
std::vector<TVelTextSpan> SplitSqlText(std::string_view text);

}  // namespace vel
