#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/values/VlmValue.h"

namespace vel {

class TVelDataset;
class TVlmExpression;

// Operator codes of expression nodes (stored in nodes, named in messages by
// OperatorName).
enum TVlmOperator : uint8_t {
  opNone = 0,
  opEqual = 1,
  opNotEqual = 2,
  opGreater = 3,
  opLess = 4,
  opGreaterEqual = 5,
  opLessEqual = 6,
  opNot = 7,
  opAnd = 8,
  opOr = 9,
  opIn = 10,
  opNotIn = 11,
  opBetween = 12,
  opNotBetween = 13,
  opLike = 14,
  opNotLike = 15,
  opIsNullFunction = 16,
  opIsNull = 17,
  opIsNotNull = 18,
  opAdd = 21,
  opNegate = 22,
  opMultiply = 23,
  opDivide = 24,
  opConcat = 26,
  opUpper = 27,
  opLower = 28,
  opTrim = 29,
  opLTrim = 30,
  opRTrim = 31,
  opLength = 32,
  opPos = 33,
  opSubstring = 34,
  opSum = 35,
  opAvg = 36,
  opMin = 37,
  opMax = 38,
  opCount = 39,
  opCountStar = 40,
  opNow = 41,
  opCurrentDate = 42,
  opCurrentTime = 43,
  opToDate = 44,
  opToString = 45,
  opYear = 46,
  opQuarter = 47,
  opMonth = 48,
  opDay = 49,
  opWeekday = 50,
  opDayOfWeek = 51,
  opDayName = 52,
  opMonthName = 53,
  opHour = 54,
  opMinute = 55,
  opSecond = 56,
  opMSecond = 57,
  opAbs = 58,
  opCeiling = 59,
  opFloor = 60,
  opMod = 61,
  opPower = 62,
  opRandom = 63,
  opRound = 64,
  opSign = 65,
  opTruncate = 66,
  opBitNot = 67,
  opBitAnd = 68,
  opBitOr = 69,
  opShl = 70,
  opShr = 71,
  opXor = 72,
  opHex = 73,
  opCast = 74,
};

// The name of an operator code in messages ("unknown" for codes without one).
std::string_view OperatorName(uint8_t code);

// What expressions see of a relational operator (and of a dataset used as a
// single table): its columns, and for push-down its children and filter.
// Names and qualifiers compare ignoring case.
class TVlmExprOperator {
 public:
  virtual ~TVlmExprOperator() = default;
  // How many columns match the name (and the qualifier when not empty); their
  // indexes are appended to `list` when given. With `mark` the matched columns
  // become part of the operator's output.
  virtual int FindColumns(std::string_view name, std::string_view qualifier,
                          std::vector<int32_t>* list, bool mark) = 0;
  virtual TFieldType ColumnType(int32_t index) = 0;
  // Declared size (strings: characters); 0 for fixed-size types.
  virtual int32_t ColumnSize(int32_t index) = 0;
  virtual std::string ColumnName(int32_t index) = 0;
  // The column's value on the current row (it may borrow the row's data,
  // valid until the row moves).
  virtual void GetValue(TVlmValue& value, int32_t index) = 0;

  // --- push-down
  virtual TVlmExprOperator* LeftChild() { return nullptr; }
  virtual TVlmExprOperator* RightChild() { return nullptr; }
  // LEFT, RIGHT and FULL joins take no conditions into their children.
  virtual bool IsOuterJoin() const { return false; }
  // Adds a conjunct to the operator's filter (AND with the one it has; see
  // TVlmExpression::Combine).
  virtual void SetFilter(std::unique_ptr<TVlmExpression> filter) = 0;

  // The first base table found through first children (LASTAUTOINC takes its
  // session and database); null when there is none.
  virtual TVelDataset* BaseTable() { return nullptr; }
};

// A query run for a sub-query node, open until freed.
class TVlmSubQuery {
 public:
  virtual ~TVlmSubQuery() = default;
  virtual bool Eof() = 0;
  virtual void Next() = 0;
  // The first column of the current row, as an owned copy.
  virtual void FirstColumn(TVlmValue& value) = 0;
  // Whether some row's first column equals the value (exact, case-sensitive).
  virtual bool Locate(const TVlmValue& value) = 0;
};

// The query component that runs a statement, as sub-queries and LASTAUTOINC
// need it: sub-queries run in its database and session.
class TVlmQueryContext {
 public:
  virtual ~TVlmQueryContext() = default;
  virtual std::unique_ptr<TVlmSubQuery> OpenSubQuery(const std::string& sql) = 0;
  // The last AutoInc value given out in a table of the context's database
  // (or the in-memory database with `memory`).
  virtual int32_t LastAutoInc(const std::string& table, const std::string& password,
                              bool memory) = 0;
};

// What Evaluate receives. With a dataset, column references read its current
// record (the dataset layer evaluating a filter); the query context serves
// sub-queries. Column references without a dataset read their bound operator.
struct TVlmEvalContext {
  TVelDataset* Dataset = nullptr;     // not owned
  TVlmQueryContext* Query = nullptr;  // not owned
};

// An item of a select list (aliases are resolved against these).
struct TVlmSelectListItem {
  std::string TableQualifier;
  bool Star = false;
  std::string FieldName;
  bool IsExpression = false;
  std::shared_ptr<TVlmExpression> Expression;
  std::string Alias;
};

class TVlmExprNode;
using TVlmNodePtr = std::unique_ptr<TVlmExprNode>;

// A node of an expression tree: its children (owned, in the order written),
// its operator code and its result value, which each evaluation overwrites and
// hands out by reference (valid until the next evaluation of the node).
class TVlmExprNode {
 public:
  explicit TVlmExprNode(uint8_t code) : code_(code) {}
  virtual ~TVlmExprNode() = default;
  TVlmExprNode(const TVlmExprNode&) = delete;
  TVlmExprNode& operator=(const TVlmExprNode&) = delete;

  uint8_t Code() const { return code_; }
  std::vector<TVlmNodePtr>& Children() { return children_; }
  const std::vector<TVlmNodePtr>& Children() const { return children_; }
  TVlmExprNode* Child(size_t i) const { return children_[i].get(); }
  void AddChild(TVlmNodePtr child) { children_.push_back(std::move(child)); }

  // True when every child can (a leaf: true).
  virtual bool CanEvaluateOn(TVlmExprOperator* op);
  // The children's texts joined with single spaces.
  virtual void GetText(TVlmExprOperator* op, std::string& text);
  virtual bool IsJoinCondition(TVlmExprOperator* left, TVlmExprOperator* right);
  virtual void ResolveAliases(const std::vector<TVlmSelectListItem>& list);
  virtual void Bind(TVlmExprOperator* op);
  virtual const TVlmValue& Evaluate(const TVlmEvalContext& context) = 0;
  virtual void ResetAggregate();
  virtual void Accumulate(const TVlmEvalContext& context);
  // Width of a computed string column (see VlmExprNode.cpp).
  virtual int32_t GetResultSize();
  // CommonType folded over the children; ftUnknown without children.
  virtual TFieldType GetResultType();
  virtual bool HasAggregate();
  virtual bool IsConstant();
  // Indented debug text; nothing depends on it.
  virtual void Dump(int level, std::string& text);
  // A new node of the same kind as parsed, without children and without
  // anything binding or evaluation left in it; null for the kinds a kept
  // statement does not copy (see CloneParsedTree).
  virtual TVlmNodePtr CloneParsed() const { return nullptr; }

 protected:
  uint8_t code_;
  std::vector<TVlmNodePtr> children_;
  TVlmValue result_;
};

// The text width of a value of the type in a string result: 6 SmallInt, 11
// Integer and AutoInc, 5 Word and Boolean, 26 Float and the date types, 21
// Currency, 20 LargeInt; the declared size for the string types.
int32_t TextWidthOf(TFieldType type, int32_t declared_size);
bool IsMemoType(TFieldType type);

// --- core nodes

class TVlmExprNodeConst : public TVlmExprNode {
 public:
  TVlmExprNodeConst();
  // Takes the value (which must own its data).
  explicit TVlmExprNodeConst(TVlmValue value);
  bool CanEvaluateOn(TVlmExprOperator*) override { return true; }
  void GetText(TVlmExprOperator* op, std::string& text) override;
  const TVlmValue& Evaluate(const TVlmEvalContext& context) override;
  int32_t GetResultSize() override;
  TFieldType GetResultType() override { return result_.DataType(); }
  bool IsConstant() override { return true; }
  void Dump(int level, std::string& text) override;
  TVlmNodePtr CloneParsed() const override;
  const TVlmValue& Value() const { return result_; }
  void SetValue(const TVlmValue& value) { result_.CopyFrom(value); }
  // The parameter whose value the constant is (TToken::ParamIndex), -1 for
  // a literal of the text.
  int32_t ParamIndex() const { return param_index_; }
  void SetParamIndex(int32_t index) { param_index_ = index; }

 private:
  int32_t param_index_ = -1;
};

class TVlmExprNodeField : public TVlmExprNode {
 public:
  TVlmExprNodeField(std::string qualifier, std::string name);
  const std::string& FieldName() const { return name_; }
  const std::string& TableQualifier() const { return qualifier_; }
  TVlmExprOperator* BoundOperator() const { return bound_; }
  int32_t ColumnIndex() const { return column_; }

  bool CanEvaluateOn(TVlmExprOperator* op) override;
  void GetText(TVlmExprOperator* op, std::string& text) override;
  void ResolveAliases(const std::vector<TVlmSelectListItem>& list) override;
  // Exactly one column must match (else native error 2108).
  void Bind(TVlmExprOperator* op) override;
  const TVlmValue& Evaluate(const TVlmEvalContext& context) override;
  int32_t GetResultSize() override;
  TFieldType GetResultType() override;
  bool IsConstant() override { return false; }
  void Dump(int level, std::string& text) override;
  TVlmNodePtr CloneParsed() const override;

 private:
  int32_t DatasetField(TVelDataset* dataset);

  std::string qualifier_;
  std::string name_;
  TVlmExprOperator* bound_ = nullptr;  // not owned
  int32_t column_ = -1;
  TVelDataset* field_dataset_ = nullptr;  // not owned: the dataset field_no_ belongs to
  int32_t field_no_ = -1;
};

// "+" (all terms; a - b is a + (-b)), negation, "*", "/", "%"/MOD and the bit
// operators.
class TVlmExprNodeArithmetic : public TVlmExprNode {
 public:
  using TVlmExprNode::TVlmExprNode;
  void GetText(TVlmExprOperator* op, std::string& text) override;
  const TVlmValue& Evaluate(const TVlmEvalContext& context) override;
  int32_t GetResultSize() override;
  TFieldType GetResultType() override;
  TVlmNodePtr CloneParsed() const override;

 private:
  std::vector<const TVlmValue*> operands_;  // this evaluation's operand values
};

// "||" and "+" between strings: every operand's text, NULL as empty; NULL
// only when every operand is NULL.
class TVlmExprNodeConcat : public TVlmExprNode {
 public:
  TVlmExprNodeConcat() : TVlmExprNode(opConcat) {}
  void GetText(TVlmExprOperator* op, std::string& text) override;
  const TVlmValue& Evaluate(const TVlmEvalContext& context) override;
  int32_t GetResultSize() override;
  TFieldType GetResultType() override;
  TVlmNodePtr CloneParsed() const override;

 private:
  std::vector<const TVlmValue*> operands_;  // this evaluation's operand values
};

class TVlmExprNodeComparison : public TVlmExprNode {
 public:
  using TVlmExprNode::TVlmExprNode;
  void GetText(TVlmExprOperator* op, std::string& text) override;
  // Both operands are column references, "=", each found exactly once and in
  // different operators (a column found in both raises 1054 / 1055).
  bool IsJoinCondition(TVlmExprOperator* left, TVlmExprOperator* right) override;
  const TVlmValue& Evaluate(const TVlmEvalContext& context) override;
  TFieldType GetResultType() override { return TFieldType::ftBoolean; }
  TVlmNodePtr CloneParsed() const override;

 private:
  static int Compare(const TVlmValue& a, const TVlmValue& b);

  // A constant operand converted once to the type it meets the other
  // operand's values in (kept while those values keep their type).
  TVlmValue converted_;
  TFieldType converted_for_ = TFieldType::ftUnknown;
  bool use_converted_ = false;
  int8_t constant_side_ = -2;  // -2 not yet known, -1 none, else the operand
};

// NOT, AND, OR, IN / NOT IN lists, BETWEEN, LIKE, IS [NOT] NULL.
class TVlmExprNodeBoolean : public TVlmExprNode {
 public:
  using TVlmExprNode::TVlmExprNode;
  void GetText(TVlmExprOperator* op, std::string& text) override;
  const TVlmValue& Evaluate(const TVlmEvalContext& context) override;
  TFieldType GetResultType() override { return TFieldType::ftBoolean; }
  TVlmNodePtr CloneParsed() const override;
};

class TVlmExprNodeCast : public TVlmExprNode {
 public:
  TVlmExprNodeCast(TFieldType target) : TVlmExprNode(opCast), target_(target) {}
  void GetText(TVlmExprOperator* op, std::string& text) override;
  const TVlmValue& Evaluate(const TVlmEvalContext& context) override;
  TFieldType GetResultType() override { return target_; }

 private:
  TFieldType target_;
};

// ISNULL(a): a IS NULL; ISNULL(a, b): a unless NULL, else b (the declared
// types must be equal, else native error 68).
class TVlmExprNodeIsNullFunction : public TVlmExprNode {
 public:
  TVlmExprNodeIsNullFunction() : TVlmExprNode(opIsNullFunction) {}
  const TVlmValue& Evaluate(const TVlmEvalContext& context) override;
  int32_t GetResultSize() override;
  TFieldType GetResultType() override;
};

// Scalar, IN and EXISTS sub-queries: run once per node through the context's
// query component; the answer (IN: the open query) is reused.
class TVlmExprNodeSubQuery : public TVlmExprNode {
 public:
  enum class Kind : uint8_t { Scalar, In, Exists };
  TVlmExprNodeSubQuery(Kind kind, std::string sql, bool negated);
  const std::string& SQL() const { return sql_; }
  Kind SubQueryKind() const { return kind_; }
  bool Negated() const { return negated_; }
  bool CanEvaluateOn(TVlmExprOperator* op) override;
  void GetText(TVlmExprOperator* op, std::string& text) override;
  const TVlmValue& Evaluate(const TVlmEvalContext& context) override;
  TFieldType GetResultType() override;
  bool IsConstant() override { return false; }

 private:
  Kind kind_;
  std::string sql_;
  bool negated_;
  std::unique_ptr<TVlmSubQuery> query_;
  bool answered_ = false;
  TVlmValue answer_;
};

// LASTAUTOINC([[MEMORY] table [PASSWORD 'p']]).
class TVlmExprNodeSystem : public TVlmExprNode {
 public:
  TVlmExprNodeSystem(std::string table, std::string password, bool memory);
  void Bind(TVlmExprOperator* op) override { bound_ = op; }
  const TVlmValue& Evaluate(const TVlmEvalContext& context) override;
  TFieldType GetResultType() override { return TFieldType::ftInteger; }
  bool IsConstant() override { return false; }

 private:
  std::string table_;
  std::string password_;
  bool memory_;
  TVlmExprOperator* bound_ = nullptr;  // not owned
};

}  // namespace vel
