#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/platform/Params.h"

namespace vel {

// What the engine runs for a statement: the text after the driver's
// rewrites with every parameter marker replaced, the BLOB parameters that
// text names, and whether it yields a cursor.
struct TVelCommandText {
  std::string Text;
  TParams Params;
  bool Cursor = false;
};

// The text of a statement, kept byte for byte as the application gave it.
// Markers ("?") and the rewrites count only outside literals and comments,
// as the engine's lexer reads the text.
class TVelStatementText {
 public:
  explicit TVelStatementText(std::string text);

  const std::string& Text() const { return text_; }
  // The parameter markers outside literals and comments.
  int32_t MarkerCount() const { return marker_count_; }

  // The literal for parameter `number` (from 1); it may add BLOB parameters.
  using TLiteralOf = std::function<std::string(int32_t number, TParams& blobs)>;
  // Rewrites the text (Rewrite), then replaces each marker, in order, by
  // its parameter's literal; the markers are found in the rewritten text,
  // so nothing a literal holds is ever taken for a marker or rewritten.
  TVelCommandText Build(const std::string& database_path, const TLiteralOf& literal_of) const;

  // The rewrites that undo the decorations of query front ends, outside
  // literals and comments, in this order: "_vdb" becomes ".vdb"; two
  // double-quoted names joined by a period become one ("a"."b" is "a.b",
  // and an owner "ALL_DEFAULT" is dropped with its period); "ALL_DEFAULT."
  // and then "ALL_DEFAULT ." are removed; the database path followed by
  // one space is removed (not for the in-memory database "MEMORY").
  static std::string Rewrite(const std::string& text, const std::string& database_path);
  // True when the last command of the text begins with SELECT or "(":
  // only such a text is opened as a cursor, others are executed. Raises the
  // lexer's errors for a text it cannot read.
  static bool YieldsCursor(const std::string& text);
  static int32_t CountMarkers(const std::string& text);

 private:
  std::string text_;
  int32_t marker_count_;
};

}  // namespace vel
