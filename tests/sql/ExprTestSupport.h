/*
 * Gives expression tests a one-row operator and helpers that parse, bind, evaluate and print SQL
 * expressions. TRowOperator keeps two parallel vectors, one of column descriptions and one of cell
 * values. Add appends to both, so an index from Add or FindColumns addresses the same column in
 * each. ParseText builds a lexer over the text, moves it onto the command, and parses either a
 * condition or a value. EvalText then binds the expression to an operator, evaluates it, and turns
 * the value or the error into a string through Render, so tests compare plain text.
 */
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/NumberText.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/sql/VelLexer.h"
#include "engine/sql/VlmExpression.h"
#include "engine/values/FieldTypes.h"
#include "engine/values/VlmException.h"

namespace vel::test {

// A stand-in relational operator: named, typed columns and one current row.
class TRowOperator : public TVlmExprOperator {
 public:
  // Each column's qualifier is the operator's table name given at construction, so FindColumns
  // with a qualifier matches only that name.
  struct Column {
    std::string qualifier;
    std::string name;
    TFieldType type;
    int32_t size;
  };

  explicit TRowOperator(std::string table = "t") : table_(std::move(table)) {}

  // Appends a column together with a NULL cell of its type, so a new column reads as NULL until a
  // test sets it through Cell. Returns the column's index, e.g. 0 for the first Add.
  int32_t Add(const std::string& name, TFieldType type, int32_t size = 0) {
    columns_.push_back({table_, name, type, size});
    row_.emplace_back();
    row_.back().SetNull(type);
    return static_cast<int32_t>(columns_.size() - 1);
  }
  // Looks up the name without regard to case and returns the first match, so a later column with
  // the same name is never reached. An unknown name throws instead of returning.
  TVlmValue& Cell(const std::string& name) {
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (SameText(columns_[i].name, name)) return row_[i];
    }
    throw std::runtime_error("no column " + name);
  }

  // Counts the columns whose name matches and, when a qualifier is given, whose qualifier matches
  // too; an empty qualifier matches any column. Indices go into list only when one is passed, so a
  // null list just counts. The unnamed bool is ignored.
  int FindColumns(std::string_view name, std::string_view qualifier, std::vector<int32_t>* list,
                  bool) override {
    int n = 0;
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (!qualifier.empty() && !SameText(qualifier, columns_[i].qualifier)) continue;
      if (!SameText(name, columns_[i].name)) continue;
      ++n;
      if (list != nullptr) list->push_back(static_cast<int32_t>(i));
    }
    return n;
  }
  TFieldType ColumnType(int32_t i) override { return columns_[static_cast<size_t>(i)].type; }
  int32_t ColumnSize(int32_t i) override { return columns_[static_cast<size_t>(i)].size; }
  std::string ColumnName(int32_t i) override { return columns_[static_cast<size_t>(i)].name; }
  // A NULL cell is passed on as NULL of the same type without its data being read. Any other cell
  // is set through SetBorrowed from the cell's type, data pointer and size.
  void GetValue(TVlmValue& value, int32_t i) override {
    const TVlmValue& v = row_[static_cast<size_t>(i)];
    if (v.IsNull()) {
      value.SetNull(v.DataType());
    } else {
      value.SetBorrowed(v.DataType(), v.Data(), v.Size());
    }
  }
  TVlmExprOperator* LeftChild() override { return left_; }
  TVlmExprOperator* RightChild() override { return right_; }
  bool IsOuterJoin() const override { return outer_; }
  // Calls accumulate: each new filter is merged with the one held before through Combine, and
  // FilterText prints the result.
  void SetFilter(std::unique_ptr<TVlmExpression> filter) override {
    filter_ = TVlmExpression::Combine(std::move(filter_), std::move(filter));
  }
  // Empty text when no filter has been set.
  std::string FilterText() { return filter_ ? filter_->GetText(nullptr) : ""; }

  // Public, so a test can wire up children and the outer-join flag that the operator interface
  // reports.
  TVlmExprOperator* left_ = nullptr;
  TVlmExprOperator* right_ = nullptr;
  bool outer_ = false;

 private:
  std::string table_;
  std::vector<Column> columns_;
  std::vector<TVlmValue> row_;
  std::unique_ptr<TVlmExpression> filter_;
};

// "Type:text" of a value ("NULL:Integer" for a NULL, floats in their
// shortest text).
inline std::string Render(const TVlmValue& v) {
  const std::string type(FieldTypeName(v.DataType()));
  if (v.IsNull()) return "NULL:" + type;
  // The conversion below works on the copy s, so v keeps its type.
  TVlmValue s;
  s.CopyFrom(v);
  // Memo text is read from v directly, without conversion to String.
  if (v.DataType() == TFieldType::ftMemo) return "Memo:" + std::string(v.TextView());
  ConvertValue(s, TFieldType::ftString);
  return type + ":" + std::string(s.TextView());
}

// A parsed expression over a lexer of its own text.
struct TParsed {
  // The lexer is declared before expr, so members are destroyed in reverse order and the
  // expression goes first.
  std::unique_ptr<TVelLexer> lexer;
  std::unique_ptr<TVlmExpression> expr;
  bool consumed = false;  // no token left after the expression
};

// NextCommand must run before the expression is built so the lexer stands on the first token. With
// condition set the text is parsed by ParseCondition, otherwise by RequireValue. Parse errors
// propagate to the caller.
inline TParsed ParseText(const std::string& text, bool condition, TParams* params = nullptr) {
  TParsed p;
  p.lexer = std::make_unique<TVelLexer>(text, params);
  p.lexer->NextCommand();
  p.expr = std::make_unique<TVlmExpression>(p.lexer.get());
  if (condition) {
    p.expr->ParseCondition();
  } else {
    p.expr->RequireValue();
  }
  TToken t;
  p.consumed = !p.lexer->CurrentToken(t);
  return p;
}

// The value of an expression over the operator's row, or "E<native code>"
// for an engine error, or "X:<message>" for another error.
inline std::string EvalText(const std::string& text, TVlmExprOperator* op, bool condition = false,
                            TVlmQueryContext* query = nullptr) {
  try {
    TParsed p = ParseText(text, condition);
    // Text with tokens left after the expression is not evaluated.
    if (!p.consumed) return "trailing tokens";
    // A null op skips Bind, which only suits text without column references.
    if (op != nullptr) p.expr->Bind(op);
    TVlmEvalContext context;
    context.Query = query;
    return Render(p.expr->Evaluate(context));
  } catch (const VlmException& e) {
    return "E" + std::to_string(e.NativeError());
  } catch (const std::exception& e) {
    return std::string("X:") + e.what();
  }
}

}  // namespace vel::test
