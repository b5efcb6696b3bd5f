#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/VelParser.h"
#include "engine/sql/VlmExprNode.h"

namespace vel {

class TParams;
class TVelTable;
class TVelSQLSelect;
class TVelSQLUnion;

// A relational operator as the statements see it: the root of a statement's
// tree (the operators themselves live in the execution layer).
class TVlmQueryOperator : public TVlmExprOperator {
 public:
  // Where a root writes its result instead of a scratch table: a table of
  // the database with that name or else of that file (or of MEMORY).
  virtual void SetInto(const std::string& table, const std::string& database_name,
                       const std::string& database_file, bool in_memory) = 0;
  // Opens the children and materialises the operator (a live base table is
  // not copied).
  virtual void Open(bool top_level) = 0;
  // The operator is a base table read through its own cursor.
  virtual bool IsLive() const = 0;
  // The table that holds or shows the result (the base table when live).
  virtual TVelTable* ResultTable() = 0;
};

class TVlmStatementContext;

// Builds operator trees for cursor statements (implemented by the execution
// layer, handed out by the component that runs the statements).
class TVlmTreeBuilder {
 public:
  virtual ~TVlmTreeBuilder() = default;
  virtual std::unique_ptr<TVlmQueryOperator> BuildSelect(TVelSQLSelect& select,
                                                         TVlmStatementContext& context) = 0;
  virtual std::unique_ptr<TVlmQueryOperator> BuildUnion(TVelSQLUnion& query,
                                                        TVlmStatementContext& context) = 0;
};

// The query component that runs a statement, as statements need it.
class TVlmStatementContext : public TVlmQueryContext {
 public:
  virtual std::string DatabaseName() = 0;
  virtual std::string DatabaseFileName() = 0;
  virtual std::string SessionName() = 0;
  virtual bool InMemory() = 0;
  // The component asks for an editable result.
  virtual bool RequestLive() = 0;
  // The read-only flag that the component's CanModify reflects.
  virtual void SetReadOnly(bool read_only) = 0;
  virtual TVlmTreeBuilder& TreeBuilder() = 0;
  // The parameters of the statement text (BLOB markers read their bytes
  // there); null for none.
  virtual TParams* StatementParams() { return nullptr; }
  // Rows changed by an INSERT, UPDATE or DELETE.
  virtual void SetRowsAffected(int32_t /*rows*/) {}
  // Bracket every statement the script processor runs: `writes` tells
  // whether the statement changes stored data; EndStatement learns whether
  // it succeeded (it is called while the failure propagates, and may raise
  // only when it succeeded).
  virtual void BeginStatement(bool /*writes*/) {}
  virtual void EndStatement(bool /*succeeded*/) {}
};

// A statement: parses itself from the lexer's current command when
// constructed (each final class's constructor calls Parse), runs with Execute.
class TVelSQLCommand : public TVelParser {
 public:
  explicit TVelSQLCommand(TVelLexer* lexer) : TVelParser(lexer) {}

  // Does the statement's work; top_level for a statement run by the script
  // processor itself (not a sub-query). The base does nothing.
  virtual void Execute(TVlmStatementContext& context, bool top_level);
  // The dataset that holds or shows the result; null for statements without one.
  virtual TVelTable* GetResultDataset() { return nullptr; }

  // The statement named its table with MEMORY.
  bool Memory() const { return memory_; }
  // The statement changes stored data (every statement but a query without
  // INTO).
  virtual bool Writes() const { return true; }

  // Running the parsed statement again (a prepared statement's next run).
  // KeepForRerun, once after parsing: keeps a copy of what a run uses up
  // (expression trees) and appends to `params` the parameter indexes
  // (TToken::ParamIndex) whose values the copy takes at every run; false
  // when the statement cannot run again as parsed. Nothing kept depends on
  // the database: names are looked up again at every run.
  virtual bool KeepForRerun(std::vector<int32_t>& /*params*/) { return false; }
  // Before each further run: the kept trees again, with these parameter
  // values (indexed by TToken::ParamIndex).
  virtual void PrepareRerun(const std::vector<TVlmValue>& /*params*/) {}
  // After a run (also a failed one): drops what the run built and opened.
  virtual void ReleaseRun() {}

 protected:
  bool memory_ = false;
};

// A statement that yields a cursor: builds an operator tree and opens it.
class TVelSQLCursorCommand : public TVelSQLCommand {
 public:
  using TVelSQLCommand::TVelSQLCommand;
  ~TVelSQLCursorCommand() override;

  virtual std::unique_ptr<TVlmQueryOperator> BuildTree(TVlmStatementContext& context) = 0;
  void Execute(TVlmStatementContext& context, bool top_level) override;
  TVelTable* GetResultDataset() override;
  bool Writes() const override { return !into_table_.empty(); }

  const std::string& IntoDatabase() const { return into_database_; }
  const std::string& IntoTable() const { return into_table_; }
  TVlmQueryOperator* Root() const { return root_.get(); }
  TVlmStatementContext* Context() const { return context_; }
  void ReleaseRun() override {
    root_.reset();
    context_ = nullptr;
  }

 protected:
  TVlmStatementContext* context_ = nullptr;  // not owned
  std::unique_ptr<TVlmQueryOperator> root_;
  std::string into_database_;
  std::string into_table_;
};

}  // namespace vel
