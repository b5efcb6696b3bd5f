#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veltool {

// One statement of a script: its text from its first non-blank character to
// the last one before its ";", and where that text starts.
struct ScriptStatement {
  std::string Text;
  int64_t Number = 0;  // among the statements of the script, from 1
  int64_t Line = 0;    // from 1
  int64_t Column = 0;  // from 1, in characters (a UTF-8 sequence counts once)
};

// Cuts SQL text, given line by line, into statements at each ";" that is
// neither in a literal nor in a comment (the lexer's rules), so statements
// may span lines and lines may hold several statements. Stretches holding
// only blanks and comments are no statements.
class StatementSplitter {
 public:
  // Appends one line (its line break, if any, is left out).
  void AddLine(std::string_view line);
  // Takes the next complete statement; false when none is complete.
  bool Next(ScriptStatement& statement);
  // At the end of the input: the text after the last ";" as a statement,
  // when it holds more than blanks and comments.
  bool Finish(ScriptStatement& statement);
  // Text of an unfinished statement waits (code, or an open literal or
  // comment): the next line continues it.
  bool Pending() const;
  // Forgets the unfinished statement.
  void Discard();
  // Line numbers start again at 1 with the next line.
  void RestartLines();
  // Lines given so far.
  int64_t Lines() const { return lines_; }

 private:
  bool Take(size_t end, size_t next, ScriptStatement& statement);

  std::string buffer_;
  size_t scanned_ = 0;  // where scanning resumes: a point outside literals and comments
  int64_t line_ = 1;    // where buffer_ starts
  int64_t column_ = 1;
  int64_t lines_ = 0;
  int64_t count_ = 0;
};

// Whether an SQL text holds anything but blanks and comments.
bool HasCode(std::string_view text);

// The first words of a statement, comments left out, line breaks and runs of
// blanks as one blank, cut after about `width` characters with "...".
std::string FirstWords(std::string_view text, size_t width = 40);

// The first word of a statement's code, upper-cased ("(" when it starts
// with a parenthesis).
std::string FirstKeyword(std::string_view text);

// An engine message's "line L[, column C]" (the last one) is relative to
// the statement's text: rewritten to the script's line and column. Returns
// whether the message had a position, and that position.
bool MapErrorPosition(std::string& message, const ScriptStatement& statement, int64_t& line,
                      int64_t& column);

}  // namespace veltool
