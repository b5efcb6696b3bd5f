/*
 * Splits SQL text into consecutive spans of code, comments and literals that cover the whole text
 * in order with no gaps. A literal span records its opening character. For example, "a -- x\nb"
 * gives code "a ", comment "-- x" and code "\nb".
 */
#include "engine/sql/VelTextSpans.h"

namespace vel {

std::vector<TVelTextSpan> SplitSqlText(std::string_view text) {
  std::vector<TVelTextSpan> spans;
  const size_t n = text.size();
  size_t code_begin = 0;
  // Emits any pending code span before each special span.
  auto add = [&](TVelTextSpanKind kind, size_t begin, size_t end, char quote) {
    if (code_begin < begin) spans.push_back({TVelTextSpanKind::tsCode, code_begin, begin, '\0'});
    spans.push_back({kind, begin, end, quote});
    code_begin = end;
  };
  size_t i = 0;
  while (i < n) {
    const char c = text[i];
    const char next = i + 1 < n ? text[i + 1] : '\0';
    // A line comment stops before its newline, which stays in the next code span.
    if (c == '-' && next == '-') {
      size_t end = text.find('\n', i);
      if (end == std::string_view::npos) end = n;
      add(TVelTextSpanKind::tsComment, i, end, '\0');
      i = end;
    } else if (c == '/' && next == '*') {
      // An unclosed block comment runs to the end of the text.
      const size_t close = text.find("*/", i + 2);
      const size_t end = close == std::string_view::npos ? n : close + 2;
      add(TVelTextSpanKind::tsComment, i, end, '\0');
      i = end;
    } else if (c == '\'' || c == '"' || c == '[') {
      const char closing = c == '[' ? ']' : c;
      size_t j = i + 1;
      while (j < n) {
        if (text[j] == closing) {
          // A doubled closing character is escaped, so 'it''s' stays one literal. An unterminated
          // literal runs to the end.
          if (j + 1 < n && text[j + 1] == closing) {
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        ++j;
      }
      add(TVelTextSpanKind::tsLiteral, i, j, c);
      i = j;
    } else {
      ++i;
    }
  }
  // Adds any code after the last special span.
  if (code_begin < n) spans.push_back({TVelTextSpanKind::tsCode, code_begin, n, '\0'});
  return spans;
}

}  // namespace vel
