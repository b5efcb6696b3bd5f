/*
 * Parses and runs one SELECT against a stub statement context and turns its output into strings
 * for comparison. TTestContext answers the statement's context queries with fixed values, exposes
 * request_live for the statement to read, and records SetReadOnly calls in read_only for tests to
 * check. ExecuteSelect keeps the lexer, the statement and the root it produced together in one
 * TRun, and RunRows walks that root's cursor and renders each projected column.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/exec/VelAO.h"
#include "engine/exec/VelTreeBuilder.h"
#include "engine/sql/VelLexer.h"
#include "engine/sql/VelSQLUnion.h"
#include "engine/values/VlmException.h"
#include "tests/sql/ExprTestSupport.h"

namespace vel::test {

// The query component as far as statements need it.
class TTestContext : public TVlmStatementContext {
 public:
  explicit TTestContext(std::string database) : database_(std::move(database)) {}
  // Sub-queries are never opened here; any request gets nullptr.
  std::unique_ptr<TVlmSubQuery> OpenSubQuery(const std::string&) override { return nullptr; }
  int32_t LastAutoInc(const std::string&, const std::string&, bool) override { return 0; }
  std::string DatabaseName() override { return database_; }
  std::string DatabaseFileName() override { return ""; }
  std::string SessionName() override { return ""; }
  bool InMemory() override { return false; }
  bool RequestLive() override { return request_live; }
  void SetReadOnly(bool value) override { read_only = value; }
  TVlmTreeBuilder& TreeBuilder() override { return builder_; }

  bool request_live = false;
  bool read_only = false;

 private:
  std::string database_;
  TVelTreeBuilder builder_;
};

// A parsed and executed statement.
struct TRun {
  std::unique_ptr<TVelLexer> lexer;
  std::unique_ptr<TVelSQLUnion> statement;
  TVelAO* root = nullptr;
};

inline std::unique_ptr<TRun> ExecuteSelect(const std::string& sql, TTestContext& context) {
  auto run = std::make_unique<TRun>();
  run->lexer = std::make_unique<TVelLexer>(sql, nullptr);
  // The lexer is moved to the first command before the statement is built from it.
  run->lexer->NextCommand();
  run->statement = std::make_unique<TVelSQLUnion>(run->lexer.get());
  run->statement->Execute(context, true);
  run->root = static_cast<TVelAO*>(run->statement->Root());
  return run;
}

// The output rows, "v1|v2|..." each, or "E<code>" for an engine error.
inline std::vector<std::string> RunRows(const std::string& sql, TTestContext& context) {
  try {
    std::unique_ptr<TRun> run = ExecuteSelect(sql, context);
    TVelAO& root = *run->root;
    std::vector<std::string> rows;
    for (root.First(); !root.Eof(); root.Next()) {
      std::string row;
      for (const int32_t c : root.Projection()) {
        TVlmValue v;
        root.GetValue(v, c, false, true);
        if (!row.empty()) row += "|";
        if (v.IsNull()) {
          row += "NULL";
        } else {
          const std::string text = Render(v);
          // Keeps the text after the first ':'; when there is none, find returns npos and npos + 1
          // wraps to 0, so the whole text is kept.
          row += text.substr(text.find(':') + 1);
        }
      }
      rows.push_back(row);
    }
    return rows;
  } catch (const VlmException& e) {
    // An engine error replaces all rows with a single entry, so a failing query compares as one
    // row.
    return {"E" + std::to_string(e.NativeError())};
  }
}

}  // namespace vel::test
