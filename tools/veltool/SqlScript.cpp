/*
 * Splits SQL text, fed line by line, into statements and tracks where each one starts. It uses the
 * lexer's split into code, literal and comment spans, so only a ";" inside code ends a statement.
 * StatementSplitter keeps the lines not yet taken in a buffer: Next scans that buffer from
 * scanned_, and Take cuts a statement off its front, moving the buffer's start line and column
 * past the cut text. The free helpers read a statement through the same spans: HasCode finds
 * stretches that are only blanks and comments, FirstWords and FirstKeyword serve messages and
 * dispatch, and MapErrorPosition turns an engine position inside a statement into a script
 * position.
 */
#include "tools/veltool/SqlScript.h"

#include <cctype>
#include <regex>

#include "engine/sql/VelTextSpans.h"

namespace veltool {

namespace {

using vel::TVelTextSpanKind;

// The blanks skipped when trimming a statement and when deciding whether a stretch holds code; a
// vertical tab is not one of them.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Moves a position over text: line breaks start a line, every character
// but UTF-8 continuation bytes takes a column.
void Advance(int64_t& line, int64_t& column, std::string_view text) {
  for (const char c : text) {
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++column;
    }
  }
}

}  // namespace

bool HasCode(std::string_view text) {
  for (const vel::TVelTextSpan& s : vel::SplitSqlText(text)) {
    // A literal counts as code even when it holds only blanks, because it belongs to a statement.
    if (s.Kind == TVelTextSpanKind::tsLiteral) return true;
    if (s.Kind != TVelTextSpanKind::tsCode) continue;
    for (size_t i = s.Begin; i < s.End; ++i) {
      if (!IsBlank(text[i])) return true;
    }
  }
  return false;
}

void StatementSplitter::AddLine(std::string_view line) {
  buffer_.append(line);
  buffer_ += '\n';
  ++lines_;
}

bool StatementSplitter::Take(size_t end, size_t next, ScriptStatement& statement) {
  // Everything before `end` (the ";" or the buffer's end) is the statement; `next` is where the
  // buffer resumes, one past the ";", so the ";" is dropped with it.
  const std::string_view raw = std::string_view(buffer_).substr(0, end);
  const bool code = HasCode(raw);
  if (code) {
    size_t first = 0;
    while (first < raw.size() && IsBlank(raw[first])) ++first;
    size_t last = raw.size();
    while (last > first && IsBlank(raw[last - 1])) --last;
    statement.Text = std::string(raw.substr(first, last - first));
    statement.Number = ++count_;
    statement.Line = line_;
    statement.Column = column_;
    // The statement's position is the buffer's position moved over the blanks trimmed off its
    // front.
    Advance(statement.Line, statement.Column, raw.substr(0, first));
  }
  // The buffer's position moves over the whole cut, taken or not, so later statements keep their
  // true line and column; a cut of only blanks and comments uses no statement number.
  Advance(line_, column_, std::string_view(buffer_).substr(0, next));
  buffer_.erase(0, next);
  // What remains starts right after a ";" in code, outside any literal or comment, so scanning
  // restarts at its start.
  scanned_ = 0;
  return code;
}

bool StatementSplitter::Next(ScriptStatement& statement) {
  for (;;) {
    // Only the text from scanned_ is split again, since the text before it held no ";" in code.
    const std::string_view rest = std::string_view(buffer_).substr(scanned_);
    const std::vector<vel::TVelTextSpan> spans = vel::SplitSqlText(rest);
    size_t semicolon = std::string::npos;
    for (const vel::TVelTextSpan& s : spans) {
      if (s.Kind != TVelTextSpanKind::tsCode) continue;
      const size_t at = rest.substr(s.Begin, s.End - s.Begin).find(';');
      if (at != std::string_view::npos) {
        // Span offsets are relative to `rest`, so scanned_ is added back to get a position in
        // buffer_.
        semicolon = scanned_ + s.Begin + at;
        break;
      }
    }
    if (semicolon == std::string::npos) {
      // The last span may still grow (an open literal or comment): the next
      // scan starts there, where the text is outside literals and comments.
      if (!spans.empty()) scanned_ += spans.back().Begin;
      return false;
    }
    // A stretch of only blanks and comments, such as the gap in ";;", is skipped and the loop
    // looks for the next ";".
    if (Take(semicolon, semicolon + 1, statement)) return true;
  }
}

bool StatementSplitter::Finish(ScriptStatement& statement) {
  // With end and next both at the buffer's end, the whole rest is taken and the buffer is emptied,
  // even when it holds no code.
  const bool code = Take(buffer_.size(), buffer_.size(), statement);
  return code;
}

bool StatementSplitter::Pending() const {
  if (buffer_.empty()) return false;
  // Any code or literal left over waits for its ";".
  if (HasCode(buffer_)) return true;
  const std::vector<vel::TVelTextSpan> spans = vel::SplitSqlText(buffer_);
  // Without code, only a comment at the very end can keep the text open.
  if (spans.empty() || spans.back().Kind != TVelTextSpanKind::tsComment) return false;
  const std::string_view last =
      std::string_view(buffer_).substr(spans.back().Begin, spans.back().End - spans.back().Begin);
  // A block comment that is not closed yet.
  return last.substr(0, 2) == "/*" && (last.size() < 4 || last.substr(last.size() - 2) != "*/");
}

void StatementSplitter::Discard() {
  // The dropped text still moves the position, so the following statements count the lines that
  // were dropped.
  Advance(line_, column_, buffer_);
  buffer_.clear();
  scanned_ = 0;
}

void StatementSplitter::RestartLines() {
  Discard();
  lines_ = 0;
  line_ = 1;
  column_ = 1;
}

// Comments and blanks in code only set a pending separator, so a run of them gives one space;
// blanks inside literals are kept, each as a space. Example with width 5: "select  *\nfrom t"
// gives "selec...".
std::string FirstWords(std::string_view text, size_t width) {
  std::string out;
  bool blank = false;
  for (const vel::TVelTextSpan& s : vel::SplitSqlText(text)) {
    if (s.Kind == TVelTextSpanKind::tsComment) {
      blank = true;
      continue;
    }
    for (size_t i = s.Begin; i < s.End; ++i) {
      const char c = text[i];
      if (IsBlank(c) && s.Kind == TVelTextSpanKind::tsCode) {
        blank = true;
        continue;
      }
      // The pending separator is written only between words, never at the front.
      if (blank && !out.empty()) out += ' ';
      blank = false;
      // The cut is made only at the start of a character, so a UTF-8 sequence is never split and
      // the text may run a few bytes past `width`.
      if (out.size() >= width && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
        return out + "...";
      }
      out += IsBlank(c) ? ' ' : c;
    }
  }
  return out;
}

// Stops at the first code span holding a non-blank character. Example: "-- note\n  select 1" gives
// "SELECT" and "(select 1)" gives "("; a statement that opens with a literal gives "".
std::string FirstKeyword(std::string_view text) {
  for (const vel::TVelTextSpan& s : vel::SplitSqlText(text)) {
    if (s.Kind == TVelTextSpanKind::tsComment) continue;
    if (s.Kind == TVelTextSpanKind::tsLiteral) return "";
    size_t i = s.Begin;
    while (i < s.End && IsBlank(text[i])) ++i;
    if (i == s.End) continue;
    if (text[i] == '(') return "(";
    std::string word;
    while (i < s.End && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) {
      word += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
      ++i;
    }
    // Code that starts with any other sign gives an empty word.
    return word;
  }
  return "";
}

bool MapErrorPosition(std::string& message, const ScriptStatement& statement, int64_t& line,
                      int64_t& column) {
  static const std::regex kPosition(R"(line (\d{1,9})(, column (\d{1,9}))?)");
  std::smatch last;
  bool found = false;
  // Every match is walked so that the last one is used.
  for (auto it = std::sregex_iterator(message.begin(), message.end(), kPosition);
       it != std::sregex_iterator(); ++it) {
    last = *it;
    found = true;
  }
  if (!found) return false;
  // Each number has at most nine digits, so stoll cannot overflow.
  const int64_t at_line = std::stoll(last[1].str());
  line = statement.Line + at_line - 1;
  std::string text = "line " + std::to_string(line);
  column = 0;
  if (last[3].matched) {
    const int64_t at_column = std::stoll(last[3].str());
    column = at_line == 1 ? statement.Column + at_column - 1 : at_column;
    text += ", column " + std::to_string(column);
  }
  // Only the last match is rewritten; `column` stays 0 when that match had no column.
  message.replace(static_cast<size_t>(last.position(0)), static_cast<size_t>(last.length(0)), text);
  return true;
}

}  // namespace veltool
