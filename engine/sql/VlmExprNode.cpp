/*
 * Evaluates, types and renders the nodes of an expression tree: constants, column references,
 * arithmetic, concatenation, comparisons, Boolean operators, CAST, ISNULL, sub-queries and
 * LASTAUTOINC. Each node evaluates its children and returns a reference to a value it owns, so a
 * returned value is valid only until that node is evaluated again. The base class walks children_
 * for binding, alias resolution, aggregation and constant checks, and subclasses override only
 * what differs. A column reference yields values only after Bind to an operator or when the
 * context carries a dataset, and its declared type stays unknown until it is bound. NULL follows
 * three-valued logic, which the helpers carry as -1, 0 and 1.
 */
#include "engine/sql/VlmExprNode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/dataset/VelDataset.h"
#include "engine/dataset/VelTable.h"
#include "engine/platform/Collation.h"
#include "engine/platform/Exception.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/sql/VlmArithmetic.h"
#include "engine/sql/VlmExpression.h"
#include "engine/tables/VelDataManager.h"
#include "engine/values/FieldTypes.h"
#include "engine/values/MatchLike.h"
#include "engine/values/VlmException.h"

namespace vel {

using enum TFieldType;

namespace {

// Pairs an operator code with the text that OperatorName and Dump show for it.
struct TOperatorName {
  uint8_t code;
  std::string_view name;
};

// OperatorName searches this table linearly, and codes not listed render as "unknown".
constexpr TOperatorName kOperatorNames[] = {
    {1, "="},        {2, "<>"},           {3, ">"},         {4, "<"},
    {5, ">="},       {6, "<="},           {7, "NOT"},       {8, "AND"},
    {9, "OR"},       {14, "LIKE"},        {15, "NOT LIKE"}, {16, "ISNULL"},
    {17, "IS NULL"}, {18, "IS NOT NULL"}, {21, "+"},        {22, "-"},
    {23, "*"},       {24, "/"},           {26, "||"},       {27, "UPPER"},
    {28, "LOWER"},   {29, "TRIM"},        {30, "LTRIM"},    {31, "RTRIM"},
    {35, "SUM"},     {36, "AVG"},         {37, "MIN"},      {38, "MAX"},
    {39, "COUNT"},   {40, "COUNT(*)"},    {46, "YEAR"},     {47, "QUARTER"},
    {48, "MONTH"},   {49, "DAY"},         {50, "WEEKDAY"},  {51, "DAYOFWEEK"},
    {52, "DAYNAME"}, {53, "MONTHNAME"},   {54, "HOUR"},     {55, "MINUTE"},
    {56, "SECOND"},  {57, "MSECOND"},     {58, "ABS"},      {59, "CEILING"},
    {60, "FLOOR"},   {61, "MOD"},         {62, "POWER"},    {63, "RANDOM"},
    {64, "ROUND"},   {65, "SIGN"},        {66, "TRUNCATE"}, {70, "SHL"},
    {71, "SHR"},     {72, "XOR"},         {73, "HEX"},
};

// Text of a value for GetText: strings quoted with quotes doubled.
std::string QuotedText(std::string_view s) {
  // Each quote is written twice, so it's becomes 'it''s'.
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// The Boolean of an operand (converted when of another type); NULL stays NULL.
// Returns -1 for NULL, else 0 or 1.
int TruthOf(const TVlmValue& v) {
  if (v.IsNull()) return -1;
  if (v.DataType() == ftBoolean) return v.AsBoolean() ? 1 : 0;
  // The conversion runs on a copy, which leaves the operand's own value as its node wrote it. A
  // conversion that yields NULL also counts as NULL.
  TVlmValue c;
  c.CopyFrom(v);
  ConvertValue(c, ftBoolean);
  if (c.IsNull()) return -1;
  return c.AsBoolean() ? 1 : 0;
}

// The inverse of TruthOf: -1 gives a Boolean-typed NULL, 0 gives false and any other value gives
// true.
void SetTruth(TVlmValue& v, int truth) {
  if (truth < 0) {
    v.SetNull(ftBoolean);
  } else {
    v.SetBoolean(truth != 0);
  }
}

// The result types for which "+" concatenates instead of adding.
bool IsTextResult(TFieldType t) { return t == ftString || t == ftWideString || IsMemoType(t); }

// The concatenation of the operands' texts in the result type: NULL operands
// count as empty; NULL only when all are.
void Concatenate(const std::vector<const TVlmValue*>& operands, TFieldType type, TVlmValue& out) {
  // Tracks whether any operand was non-NULL, so 'ab' || NULL || 'c' gives 'abc' while NULL || NULL
  // gives NULL.
  bool any = false;
  if (type == ftWideString) {
    std::u16string text;
    for (const TVlmValue* v : operands) {
      if (v->IsNull()) continue;
      any = true;
      if (v->DataType() == ftWideString) {
        text += v->AsWideText();
      } else {
        // Non-wide operands are converted on a copy, so the operand itself is left untouched.
        TVlmValue w;
        w.CopyFrom(*v);
        ConvertValue(w, ftWideString);
        text += w.AsWideText();
      }
    }
    any ? out.SetWideString(text) : out.SetNull(type);
    return;
  }
  std::string text;
  for (const TVlmValue* v : operands) {
    if (v->IsNull()) continue;
    any = true;
    const TFieldType t = v->DataType();
    // String and memo texts are appended as they are, and every other type goes through a String
    // conversion of a copy.
    if (t == ftString || IsMemoType(t)) {
      text += v->TextView();
    } else {
      TVlmValue s;
      s.CopyFrom(*v);
      ConvertValue(s, ftString);
      text += s.TextView();
    }
  }
  if (!any) {
    out.SetNull(type);
  } else if (IsMemoType(type)) {
    // A memo result is stored as raw data of its memo type, so it is not held to a String width.
    out.SetData(type, text.data(), static_cast<uint32_t>(text.size()));
  } else {
    out.SetString(text);
  }
}

// The result type of a concatenation: WideString when an operand is one, a
// memo when an operand is a memo (no width limit), else String.
TFieldType ConcatType(std::vector<TVlmNodePtr>& children) {
  TFieldType type = ftString;
  for (auto& c : children) {
    const TFieldType t = c->GetResultType();
    // A WideString operand decides the type at once, even over a memo seen earlier.
    if (t == ftWideString) return ftWideString;
    if (IsMemoType(t)) type = ftMemo;
  }
  return type;
}

int32_t SumOfWidths(std::vector<TVlmNodePtr>& children, bool wide) {
  // The widths are summed in 64 bits and clamped to INT32_MAX so that many wide operands cannot
  // overflow. An Integer (11) and a String of size 10 give 21, or 42 when the result is wide.
  int64_t n = 0;
  for (auto& c : children) n += TextWidthOf(c->GetResultType(), c->GetResultSize());
  if (wide) n *= 2;
  return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

}  // namespace

std::string_view OperatorName(uint8_t code) {
  for (const TOperatorName& n : kOperatorNames) {
    if (n.code == code) return n.name;
  }
  return "unknown";
}

bool IsMemoType(TFieldType type) { return type == ftMemo || type == ftFmtMemo; }

// The number of characters a value needs as text. Text types use their declared size. Integers use
// fixed widths: 11 for "-2147483648", 6 for "-32768", 5 for "65535" and 20 for
// "-9223372036854775808". Types without a width give 0.
int32_t TextWidthOf(TFieldType type, int32_t declared_size) {
  switch (type) {
    case ftString:
    case ftBytes:
    case ftWideString:
    case ftMemo:
    case ftFmtMemo:
      return declared_size;
    case ftSmallint:
      return 6;
    case ftInteger:
    case ftAutoInc:
      return 11;
    case ftWord:
    case ftBoolean:
      return 5;
    case ftFloat:
    case ftDate:
    case ftTime:
    case ftDateTime:
      return 26;
    case ftCurrency:
      return 21;
    case ftLargeint:
      return 20;
    default:
      return 0;
  }
}

// --- base

bool TVlmExprNode::CanEvaluateOn(TVlmExprOperator* op) {
  // A node can run on an operator only when every child can, so a node with no children can run
  // anywhere.
  for (auto& c : children_) {
    if (!c->CanEvaluateOn(op)) return false;
  }
  return true;
}

// The default rendering joins the children's texts with single spaces; nodes with an operator
// syntax override it.
void TVlmExprNode::GetText(TVlmExprOperator* op, std::string& text) {
  text.clear();
  for (auto& c : children_) {
    std::string t;
    c->GetText(op, t);
    if (!text.empty()) text += ' ';
    text += t;
  }
}

// Only an equality comparison between two columns can be a join condition; every other node
// returns false.
bool TVlmExprNode::IsJoinCondition(TVlmExprOperator*, TVlmExprOperator*) { return false; }

void TVlmExprNode::ResolveAliases(const std::vector<TVlmSelectListItem>& list) {
  for (auto& c : children_) c->ResolveAliases(list);
}

void TVlmExprNode::Bind(TVlmExprOperator* op) {
  for (auto& c : children_) c->Bind(op);
}

void TVlmExprNode::ResetAggregate() {
  for (auto& c : children_) c->ResetAggregate();
}

void TVlmExprNode::Accumulate(const TVlmEvalContext& context) {
  for (auto& c : children_) c->Accumulate(context);
}

// For a String, Bytes or WideString result of "+", "||", MIN, MAX or CAST:
// the sum of the operands' text widths (doubled for WideString); else 0.
int32_t TVlmExprNode::GetResultSize() {
  const TFieldType t = GetResultType();
  // Non-text results have no size, so an Integer result returns 0 before the operator code is
  // checked.
  if (t != ftString && t != ftBytes && t != ftWideString) return 0;
  switch (code_) {
    case opAdd:
    case opConcat:
    case opMin:
    case opMax:
    case opCast:
      return SumOfWidths(children_, t == ftWideString);
    default:
      return 0;
  }
}

// Folds the children's types through CommonType and skips unknown ones. With no typed child the
// result stays ftUnknown.
TFieldType TVlmExprNode::GetResultType() {
  TFieldType t = ftUnknown;
  for (auto& c : children_) {
    const TFieldType ct = c->GetResultType();
    if (ct == ftUnknown) continue;  // an untyped NULL takes the other side's type
    t = t == ftUnknown ? ct : CommonType(t, ct);
  }
  return t;
}

bool TVlmExprNode::HasAggregate() {
  for (auto& c : children_) {
    if (c->HasAggregate()) return true;
  }
  return false;
}

// A node is constant when all its children are, so a node with no children is constant unless it
// overrides this.
bool TVlmExprNode::IsConstant() {
  for (auto& c : children_) {
    if (!c->IsConstant()) return false;
  }
  return true;
}

// Indents two spaces per nesting level, then writes the operator name, one line per node.
void TVlmExprNode::Dump(int level, std::string& text) {
  text += std::string(static_cast<size_t>(level) * 2, ' ');
  text += OperatorName(code_);
  text += '\n';
  for (auto& c : children_) c->Dump(level + 1, text);
}

// --- constants

TVlmExprNodeConst::TVlmExprNodeConst() : TVlmExprNode(opNone) {}

// The value is copied into result_, which Evaluate returns unchanged for every row.
TVlmExprNodeConst::TVlmExprNodeConst(TVlmValue value) : TVlmExprNode(opNone) {
  result_.CopyFrom(value);
}

// NULL renders bare. String values, and values of other string types, are quoted with their quotes
// doubled. All other types appear unquoted as their String conversion.
void TVlmExprNodeConst::GetText(TVlmExprOperator*, std::string& text) {
  if (result_.IsNull()) {
    text = "NULL";
  } else if (result_.DataType() == ftString) {
    text = QuotedText(result_.TextView());
  } else {
    TVlmValue s;
    s.CopyFrom(result_);
    ConvertValue(s, ftString);
    text = IsStringType(result_.DataType()) ? QuotedText(s.TextView()) : std::string(s.TextView());
  }
}

const TVlmValue& TVlmExprNodeConst::Evaluate(const TVlmEvalContext&) { return result_; }

// The size is the length of the text, counted in UTF-16 code units for a WideString. Non-text
// constants report 0.
int32_t TVlmExprNodeConst::GetResultSize() {
  if (result_.DataType() == ftString) return static_cast<int32_t>(result_.TextView().size());
  if (result_.DataType() == ftWideString) {
    return static_cast<int32_t>(result_.AsWideText().size());
  }
  return 0;
}

void TVlmExprNodeConst::Dump(int level, std::string& text) {
  std::string t;
  GetText(nullptr, t);
  text += std::string(static_cast<size_t>(level) * 2, ' ') + t + '\n';
}

// Copies the value and the parameter index. The other CloneParsed overloads below copy only the
// node's own data and none of its children.
TVlmNodePtr TVlmExprNodeConst::CloneParsed() const {
  auto copy = std::make_unique<TVlmExprNodeConst>();
  copy->result_.CopyFrom(result_);
  copy->param_index_ = param_index_;
  return copy;
}

// --- column references

TVlmNodePtr TVlmExprNodeField::CloneParsed() const {
  // Only the name and qualifier are carried over; the copy starts unbound.
  return std::make_unique<TVlmExprNodeField>(qualifier_, name_);
}

// Only the operator code is copied; the children are not.
TVlmNodePtr TVlmExprNodeArithmetic::CloneParsed() const {
  return std::make_unique<TVlmExprNodeArithmetic>(code_);
}

TVlmNodePtr TVlmExprNodeConcat::CloneParsed() const {
  return std::make_unique<TVlmExprNodeConcat>();
}

TVlmNodePtr TVlmExprNodeComparison::CloneParsed() const {
  return std::make_unique<TVlmExprNodeComparison>(code_);
}

TVlmNodePtr TVlmExprNodeBoolean::CloneParsed() const {
  return std::make_unique<TVlmExprNodeBoolean>(code_);
}

TVlmExprNodeField::TVlmExprNodeField(std::string qualifier, std::string name)
    : TVlmExprNode(opNone), qualifier_(std::move(qualifier)), name_(std::move(name)) {}

// The node can run on an operator only when its name resolves to exactly one column of that
// operator.
bool TVlmExprNodeField::CanEvaluateOn(TVlmExprOperator* op) {
  return op != nullptr && op->FindColumns(name_, qualifier_, nullptr, false) == 1;
}

void TVlmExprNodeField::GetText(TVlmExprOperator* op, std::string& text) {
  // Without an operator the text is the name as written, qualified when a qualifier was given. A
  // name containing a space is wrapped in brackets.
  if (op == nullptr) {
    text = qualifier_.empty() ? name_ : qualifier_ + "." + name_;
    if (text.find(' ') != std::string::npos) text = "[" + text + "]";
    return;
  }
  int32_t index = column_;
  // The bound column is reused only for the operator it was bound to. Any other operator resolves
  // the name again and takes the first match, raising 1052 when nothing matches.
  if (op != bound_ || index < 0) {
    std::vector<int32_t> list;
    if (op->FindColumns(name_, qualifier_, &list, false) == 0) {
      throw VlmException(1052, "", {name_});
    }
    index = list[0];
  }
  text = op->ColumnName(index);
  if (text.find(' ') != std::string::npos) text = "[" + text + "]";
}

void TVlmExprNodeField::ResolveAliases(const std::vector<TVlmSelectListItem>& list) {
  // Only plain column items with an alias are considered. The first alias that equals the name
  // under SameText replaces the name and qualifier with that item's column.
  for (const TVlmSelectListItem& item : list) {
    if (item.IsExpression || item.Alias.empty()) continue;
    if (SameText(item.Alias, name_)) {
      name_ = item.FieldName;
      qualifier_ = item.TableQualifier;
      return;
    }
  }
}

void TVlmExprNodeField::Bind(TVlmExprOperator* op) {
  std::vector<int32_t> list;
  // Binding needs exactly one matching column. No match, several matches or a null operator raise
  // 2108 with the qualified name. Evaluate, GetResultType and GetResultSize then read the bound
  // operator and column index.
  if (op == nullptr || op->FindColumns(name_, qualifier_, &list, true) != 1 || list.size() != 1) {
    throw VlmException(2108, "", {qualifier_ + "." + name_});
  }
  bound_ = op;
  column_ = list[0];
}

int32_t TVlmExprNodeField::DatasetField(TVelDataset* dataset) {
  // The field number is cached per dataset and looked up again only when a different dataset is
  // passed. A missing data manager or a lookup result of -2 raises 2108.
  if (dataset != field_dataset_) {
    TVelDataManager* dm = dataset->DataManager();
    const int f = dm != nullptr ? dm->InternalGetFieldNo(name_, false) : -2;
    if (f == -2) throw VlmException(2108, "", {qualifier_ + "." + name_});
    field_dataset_ = dataset;
    field_no_ = f;
  }
  return field_no_;
}

const TVlmValue& TVlmExprNodeField::Evaluate(const TVlmEvalContext& context) {
  // A dataset in the context takes precedence over the bound operator, so the same node can be
  // judged on a dataset's record.
  if (context.Dataset != nullptr) {
    context.Dataset->GetFieldValue(result_, DatasetField(context.Dataset), false);
  } else if (bound_ != nullptr) {
    bound_->GetValue(result_, column_);
  } else {
    throw VlmException(2108, "", {qualifier_ + "." + name_});
  }
  return result_;
}

int32_t TVlmExprNodeField::GetResultSize() {
  return bound_ != nullptr ? bound_->ColumnSize(column_) : 0;
}

// Unbound columns report type ftUnknown and size 0. The base type fold skips ftUnknown.
TFieldType TVlmExprNodeField::GetResultType() {
  return bound_ != nullptr ? bound_->ColumnType(column_) : ftUnknown;
}

void TVlmExprNodeField::Dump(int level, std::string& text) {
  std::string t;
  GetText(nullptr, t);
  text += std::string(static_cast<size_t>(level) * 2, ' ') + "field " + t + '\n';
}

// --- arithmetic

void TVlmExprNodeArithmetic::GetText(TVlmExprOperator* op, std::string& text) {
  // The operand texts are gathered first so that both the unary and the binary forms can be built
  // from them.
  std::vector<std::string> parts;
  for (auto& c : children_) {
    std::string t;
    c->GetText(op, t);
    parts.push_back(std::move(t));
  }
  // Unary forms have no parentheses and render as -x or ~x.
  if (code_ == opNegate || code_ == opBitNot) {
    text = std::string(code_ == opNegate ? "-" : "~") + (parts.empty() ? "" : parts[0]);
    return;
  }
  std::string sep;
  switch (code_) {
    case opAdd:
      sep = " + ";
      break;
    case opMultiply:
      sep = " * ";
      break;
    case opDivide:
      sep = " / ";
      break;
    case opMod:
      sep = " MOD ";
      break;
    case opBitAnd:
      sep = " & ";
      break;
    case opBitOr:
      sep = " | ";
      break;
    default:
      // Other binary codes, such as the shifts and XOR, use their OperatorName text.
      sep = " " + std::string(OperatorName(code_)) + " ";
  }
  // Binary forms are parenthesized to keep the nesting, so (a + b) * c renders as ((a + b) * c).
  text = "(";
  for (size_t i = 0; i < parts.size(); ++i) text += (i ? sep : "") + parts[i];
  text += ")";
}

TFieldType TVlmExprNodeArithmetic::GetResultType() {
  switch (code_) {
    case opAdd: {
      const TFieldType t = TVlmExprNode::GetResultType();
      // String + memo gives a memo, which matches what Evaluate produces.
      if (t == ftString) {
        for (auto& c : children_) {
          if (IsMemoType(c->GetResultType())) return ftMemo;
        }
      }
      return t;
    }
    case opNegate: {
      const TFieldType t = children_.empty() ? ftUnknown : children_[0]->GetResultType();
      // A Word has no negative values, so its negation is typed as Integer.
      return t == ftWord ? ftInteger : t;
    }
    case opMultiply:
      return TVlmExprNode::GetResultType();
    case opDivide: {
      auto int32 = [](TFieldType t) { return t == ftInteger || t == ftAutoInc; };
      // The result is Integer only when both declared operands are 32-bit integers. Any other
      // pair, including two SmallInts, divides as Float.
      return children_.size() == 2 && int32(children_[0]->GetResultType()) &&
                     int32(children_[1]->GetResultType())
                 ? ftInteger
                 : ftFloat;
    }
    case opMod:
      // MOD is always computed in 64 bits.
      return ftLargeint;
    default: {  // the bit operators
      const TFieldType t = TVlmExprNode::GetResultType();
      // Bit operators keep an integer common type and fall back to Integer otherwise.
      return IsIntegerType(t) ? t : ftInteger;
    }
  }
}

int32_t TVlmExprNodeArithmetic::GetResultSize() {
  // Only "+" can produce text, so only "+" has a size.
  return code_ == opAdd ? TVlmExprNode::GetResultSize() : 0;
}

const TVlmValue& TVlmExprNodeArithmetic::Evaluate(const TVlmEvalContext& context) {
  switch (code_) {
    case opAdd: {
      // The type the values meet in (the declared types may be unknown, as
      // for a condition judged on a dataset's record).
      operands_.clear();
      TFieldType type = ftUnknown;
      bool memo = false, any_null = false;
      for (auto& c : children_) {
        const TVlmValue& v = c->Evaluate(context);
        operands_.push_back(&v);
        const TFieldType t = v.DataType();
        any_null = any_null || v.IsNull();
        if (IsMemoType(t)) memo = true;
        if (t == ftUnknown) continue;
        type = type == ftUnknown ? t : CommonType(type, t);
      }
      // A memo among String operands widens the result to a memo.
      if (type == ftString && memo) type = ftMemo;
      // Text results concatenate with NULL counted as empty, so 'a' + NULL gives 'a'. For numbers,
      // 1 + NULL below gives NULL.
      if (IsTextResult(type)) {
        Concatenate(operands_, type, result_);
        return result_;
      }
      // NULL when any term is NULL.
      if (any_null) {
        // When every operand is an untyped NULL, the declared type is used for the NULL.
        result_.SetNull(type == ftUnknown ? GetResultType() : type);
        return result_;
      }
      if (IsIntegerType(type)) {
        int64_t sum = 0;
        // Each term is read in the common type, and the sum wraps on overflow before SetWrapped
        // stores it in that type.
        for (const TVlmValue* v : operands_) sum = WrapAdd(sum, IntegerIn(*v, type));
        SetWrapped(result_, type, sum);
        return result_;
      }
      if (type == ftFloat || type == ftCurrency || IsDateTimeType(type)) {
        double sum = 0;
        // Float, Currency and date-time terms are summed as doubles. Date and time sums are stored
        // back through SetDateKindValue.
        for (const TVlmValue* v : operands_) sum += FloatIn(*v);
        if (type == ftFloat) {
          result_.SetFloat(sum);
        } else if (type == ftCurrency) {
          result_.SetCurrency(sum);
        } else {
          SetDateKindValue(result_, type, sum);
        }
        return result_;
      }
      // Any other common type raises 2091, naming the operator.
      throw VlmException(2091, "", {"+"});
    }
    case opNegate: {
      const TVlmValue& v = children_.at(0)->Evaluate(context);
      const TFieldType t = v.DataType();
      if (v.IsNull()) {
        // The NULL keeps the operand's type, except that Word becomes Integer as in GetResultType.
        result_.SetNull(t == ftWord ? ftInteger : t);
        return result_;
      }
      switch (t) {
        case ftSmallint:
        case ftInteger:
        case ftAutoInc:
        case ftLargeint:
          // The value is negated with wrapping and stored back in its own type.
          SetWrapped(result_, t, WrapNeg(IntegerValueOf(v)));
          return result_;
        case ftWord:
          // A Word value fits in 32 bits, so its negation cannot overflow the Integer result.
          result_.SetInteger(-static_cast<int32_t>(IntegerValueOf(v)));
          return result_;
        case ftFloat:
          result_.SetFloat(-FloatIn(v));
          return result_;
        case ftCurrency:
          result_.SetCurrency(-FloatIn(v));
          return result_;
        default:
          throw VlmException(2089, "", {"-"});
      }
    }
    case opMultiply:
    case opDivide: {
      const TVlmValue& a = children_.at(0)->Evaluate(context);
      const TVlmValue& b = children_.at(1)->Evaluate(context);
      // A NULL or non-numeric operand gives NULL of the declared result type rather than an error.
      if (a.IsNull() || b.IsNull() || !IsNumericType(a.DataType()) ||
          !IsNumericType(b.DataType())) {
        result_.SetNull(GetResultType());
        return result_;
      }
      const TFieldType common = CommonType(a.DataType(), b.DataType());
      if (code_ == opMultiply) {
        if (IsIntegerType(common)) {
          SetWrapped(result_, common, WrapMul(IntegerIn(a, common), IntegerIn(b, common)));
        } else if (common == ftFloat) {
          result_.SetFloat(FloatIn(a) * FloatIn(b));
        } else if (common == ftCurrency) {
          result_.SetCurrency(FloatIn(a) * FloatIn(b));
        } else {
          throw VlmException(2091, "", {"*"});
        }
        return result_;
      }
      auto int32 = [](TFieldType t) { return t == ftInteger || t == ftAutoInc; };
      // The integer path depends on the actual value types. Two Integer or AutoInc values divide
      // with truncation toward zero, so 7 / 2 gives 3 and -7 / 2 gives -3.
      if (int32(a.DataType()) && int32(b.DataType())) {
        const int64_t x = IntegerValueOf(a), y = IntegerValueOf(b);
        if (y == 0) throw EDivByZero();
        // INT32_MIN / -1 wraps to INT32_MIN like the other 32-bit results.
        SetWrapped(result_, ftInteger, x / y);
        return result_;
      }
      // Every other numeric pair divides as doubles, so 7 / 2 with two SmallInts gives 3.5. A zero
      // divisor raises EDivByZero on both paths.
      const double y = FloatIn(b);
      if (y == 0) throw EDivByZero();
      result_.SetFloat(FloatIn(a) / y);
      return result_;
    }
    case opMod: {
      const TVlmValue& a = children_.at(0)->Evaluate(context);
      const TVlmValue& b = children_.at(1)->Evaluate(context);
      if (a.IsNull() || b.IsNull() || !IsNumericType(a.DataType()) ||
          !IsNumericType(b.DataType())) {
        result_.SetNull(ftLargeint);
        return result_;
      }
      // Both operands are read as 64-bit integers. The C++ remainder keeps the sign of the
      // dividend, so -7 MOD 3 gives -1 and 7 MOD -3 gives 1.
      const int64_t x = IntegerIn(a, ftLargeint), y = IntegerIn(b, ftLargeint);
      if (y == 0) throw EDivByZero();
      // A divisor of -1 always leaves a remainder of 0. Taking that directly avoids INT64_MIN %
      // -1, which overflows.
      result_.SetLargeInt(y == -1 ? 0 : x % y);
      return result_;
    }
    default:
      break;
  }
  // Bit operators: integer operands only (else NULL), in their common width.
  const TFieldType rt = GetResultType();
  if (code_ == opBitNot) {
    const TVlmValue& v = children_.at(0)->Evaluate(context);
    // The complement of a NULL or non-integer operand gives NULL. Otherwise the complement is
    // stored back in the operand's own type.
    if (v.IsNull() || !IsIntegerType(v.DataType())) {
      result_.SetNull(rt);
    } else {
      SetWrapped(result_, v.DataType(), ~IntegerValueOf(v));
    }
    return result_;
  }
  const TVlmValue& a = children_.at(0)->Evaluate(context);
  const TVlmValue& b = children_.at(1)->Evaluate(context);
  if (a.IsNull() || b.IsNull() || !IsIntegerType(a.DataType()) || !IsIntegerType(b.DataType())) {
    result_.SetNull(rt);
    return result_;
  }
  // Both operands are read as their full integer values, combined in 64 bits, then stored back in
  // the common type.
  const TFieldType common = CommonType(a.DataType(), b.DataType());
  const int64_t x = IntegerValueOf(a), y = IntegerValueOf(b);
  switch (code_) {
    case opBitAnd:
      SetWrapped(result_, common, x & y);
      break;
    case opBitOr:
      SetWrapped(result_, common, x | y);
      break;
    case opXor:
      SetWrapped(result_, common, x ^ y);
      break;
    case opShl:
    case opShr: {
      const bool left = code_ == opShl;
      if (common == ftLargeint) {
        // The unreduced count: 64 or more (or negative) shifts everything out.
        const auto count = static_cast<uint64_t>(y);
        const auto u = static_cast<uint64_t>(x);
        const uint64_t r = count >= 64 ? 0 : (left ? u << count : u >> count);
        result_.SetLargeInt(static_cast<int64_t>(r));
        break;
      }
      // 16- and 32-bit values: the count modulo 32, on the value widened to 32
      // bits (a SmallInt with its sign, a Word without).
      const unsigned count = static_cast<unsigned>(static_cast<uint64_t>(y) & 31u);
      uint32_t u = static_cast<uint32_t>(static_cast<uint64_t>(x));
      if (common == ftSmallint) {
        // For example, the SmallInt -2 becomes 0xFFFFFFFE before the shift, while a Word is
        // zero-extended.
        u = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(x)));
      } else if (common == ftWord) {
        u = static_cast<uint16_t>(x);
      }
      const uint32_t r = left ? u << count : u >> count;
      SetWrapped(result_, common, static_cast<int64_t>(r));
      break;
    }
    default:
      // Codes not handled above raise 1053 with the code.
      throw VlmException(1053, "", {static_cast<int>(code_)});
  }
  return result_;
}

// --- concatenation

void TVlmExprNodeConcat::GetText(TVlmExprOperator* op, std::string& text) {
  text.clear();
  for (auto& c : children_) {
    std::string t;
    c->GetText(op, t);
    // The operands are joined with " || " and no parentheses.
    text += (text.empty() ? "" : " || ") + t;
  }
}

TFieldType TVlmExprNodeConcat::GetResultType() { return ConcatType(children_); }

int32_t TVlmExprNodeConcat::GetResultSize() {
  const TFieldType t = GetResultType();
  // Memo results have no width. String and WideString widths are summed as in SumOfWidths.
  return IsMemoType(t) ? 0 : SumOfWidths(children_, t == ftWideString);
}

const TVlmValue& TVlmExprNodeConcat::Evaluate(const TVlmEvalContext& context) {
  // WideString when an operand is one, a memo when one is a memo, else String.
  operands_.clear();
  TFieldType type = ftString;
  for (auto& c : children_) {
    const TVlmValue& v = c->Evaluate(context);
    operands_.push_back(&v);
    // A WideString value takes over even after a memo was seen. A memo is chosen only while the
    // type is still String.
    if (v.DataType() == ftWideString) type = ftWideString;
    if (IsMemoType(v.DataType()) && type == ftString) type = ftMemo;
  }
  Concatenate(operands_, type, result_);
  return result_;
}

// --- comparisons

void TVlmExprNodeComparison::GetText(TVlmExprOperator* op, std::string& text) {
  std::string a, b;
  children_.at(0)->GetText(op, a);
  children_.at(1)->GetText(op, b);
  text = a + " " + std::string(OperatorName(code_)) + " " + b;
}

bool TVlmExprNodeComparison::IsJoinCondition(TVlmExprOperator* left, TVlmExprOperator* right) {
  // True only for left.column = right.column where each operand names a column found on exactly
  // one of the two operators, and the two columns lie on different operators.
  if (code_ != opEqual || children_.size() != 2) return false;
  auto* a = dynamic_cast<TVlmExprNodeField*>(children_[0].get());
  auto* b = dynamic_cast<TVlmExprNodeField*>(children_[1].get());
  if (a == nullptr || b == nullptr) return false;
  const int al = left->FindColumns(a->FieldName(), a->TableQualifier(), nullptr, false);
  const int ar = right->FindColumns(a->FieldName(), a->TableQualifier(), nullptr, false);
  // A column found on both operators is ambiguous. This raises 1054 for the left operand or 1055
  // for the right instead of returning false.
  if (al > 0 && ar > 0) throw VlmException(1054, "", {a->FieldName()});
  const int bl = left->FindColumns(b->FieldName(), b->TableQualifier(), nullptr, false);
  const int br = right->FindColumns(b->FieldName(), b->TableQualifier(), nullptr, false);
  if (bl > 0 && br > 0) throw VlmException(1055, "", {b->FieldName()});
  if (al + ar != 1 || bl + br != 1) return false;
  // If al and bl are both 1, both columns are on the left operator, which is not a join.
  return (al == 1) != (bl == 1);
}

const TVlmValue& TVlmExprNodeComparison::Evaluate(const TVlmEvalContext& context) {
  // -2 means the constant side has not been looked for yet. The first Evaluate settles it to 0 or
  // 1, choosing the first constant child, or to -1 when neither child is a constant.
  if (constant_side_ == -2) {
    constant_side_ = -1;
    for (int8_t k = 0; k < 2 && k < static_cast<int8_t>(children_.size()); ++k) {
      if (dynamic_cast<TVlmExprNodeConst*>(children_[static_cast<size_t>(k)].get()) != nullptr) {
        constant_side_ = k;
        break;
      }
    }
  }
  const TVlmValue* a = &children_.at(0)->Evaluate(context);
  const TVlmValue* b = &children_.at(1)->Evaluate(context);
  if (constant_side_ >= 0) {
    // Convert the constant once to the type the other side's values meet it
    // in (a date text against a date column is parsed once, not per row).
    const TVlmValue*& k = constant_side_ == 0 ? a : b;
    const TVlmValue* other = constant_side_ == 0 ? b : a;
    const TFieldType ot = other->DataType();
    // Only a non-NULL constant facing a non-NULL value of a different type needs converting.
    if (!k->IsNull() && !other->IsNull() && k->DataType() != ot) {
      // The conversion is redone only when the other side's value type differs from the one it was
      // cached for. A column that yields one type therefore converts the constant once.
      if (converted_for_ != ot) {
        const TFieldType kt = k->DataType();
        TFieldType common;
        // A text constant against a date-time value, or the reverse, is compared in the date-time
        // type instead of CommonType's choice.
        if (kt == ftString && IsDateTimeType(ot)) {
          common = ot;
        } else if (ot == ftString && IsDateTimeType(kt)) {
          common = kt;
        } else {
          // CommonType receives the operands in their written order.
          common = constant_side_ == 0 ? CommonType(kt, ot) : CommonType(ot, kt);
        }
        use_converted_ = false;
        // When the common type is the constant's own type, the original value is used unconverted.
        if (common != ftUnknown && common != kt) {
          converted_.CopyFrom(*k);
          ConvertValue(converted_, common);
          use_converted_ = true;
        }
        converted_for_ = ot;
      }
      if (use_converted_) k = &converted_;
    }
  }
  const int c = Compare(*a, *b);
  // Any of the NULL results from Compare makes the comparison NULL.
  if (c >= crLeftNull) {
    result_.SetNull(ftBoolean);
    return result_;
  }
  bool r = false;
  switch (code_) {
    case opEqual:
      r = c == crEqual;
      break;
    case opNotEqual:
      r = c != crEqual;
      break;
    case opGreater:
      r = c == crGreater;
      break;
    case opLess:
      r = c == crLess;
      break;
    case opGreaterEqual:
      // >= and <= are the negation of the opposite strict result, so both are true on crEqual.
      r = c != crLess;
      break;
    case opLessEqual:
      r = c != crGreater;
      break;
    default:
      throw VlmException(1053, "", {static_cast<int>(code_)});
  }
  result_.SetBoolean(r);
  return result_;
}

// CompareValues, with the common cases of operands of one type compared
// directly (no copies, no conversion).
int TVlmExprNodeComparison::Compare(const TVlmValue& a, const TVlmValue& b) {
  const TFieldType t = a.DataType();
  // NULL operands and operands of mixed types go to CompareValues unchanged.
  if (a.IsNull() || b.IsNull() || t != b.DataType()) return CompareValues(a, b, false, false);
  auto sign = [](auto x, auto y) { return x < y ? crLess : (y < x ? crGreater : crEqual); };
  switch (t) {
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint:
      return sign(IntegerValueOf(a), IntegerValueOf(b));
    case ftFloat:
    case ftCurrency: {
      const double x = FloatIn(a), y = FloatIn(b);
      // A NaN operand is left to CompareValues.
      if (std::isnan(x) || std::isnan(y)) break;
      return sign(x, y);
    }
    case ftDate:
    case ftTime: {
      // Day numbers below 1 count as 1; times are milliseconds.
      int32_t x = 0, y = 0;
      // Values shorter than 4 bytes fall back to CompareValues. Otherwise the first 4 bytes are
      // read as a signed 32-bit number.
      if (a.Size() < 4 || b.Size() < 4) break;
      std::memcpy(&x, a.Data(), 4);
      std::memcpy(&y, b.Data(), 4);
      if (t == ftDate) {
        x = std::max(x, 1);
        y = std::max(y, 1);
      }
      return sign(x, y);
    }
    case ftString: {
      // Strings are ordered by the collation instance rather than by byte values.
      const int c = TvlCollation::Instance().Compare(a.TextView(), b.TextView(), false);
      return c < 0 ? crLess : (c > 0 ? crGreater : crEqual);
    }
    default:
      break;
  }
  return CompareValues(a, b, false, false);
}

// --- Boolean operators

void TVlmExprNodeBoolean::GetText(TVlmExprOperator* op, std::string& text) {
  std::vector<std::string> p;
  for (auto& c : children_) {
    std::string t;
    c->GetText(op, t);
    p.push_back(std::move(t));
  }
  // A missing operand renders as empty text rather than failing.
  auto at = [&](size_t i) { return i < p.size() ? p[i] : std::string(); };
  switch (code_) {
    case opNot:
      text = "NOT (" + at(0) + ")";
      return;
    case opAnd:
    case opOr: {
      text.clear();
      const std::string sep = code_ == opAnd ? " AND " : " OR ";
      // Each operand is parenthesized, giving (a) AND (b) AND (c).
      for (size_t i = 0; i < p.size(); ++i) text += (i ? sep : "") + ("(" + p[i] + ")");
      return;
    }
    case opIn:
    case opNotIn: {
      text = at(0) + (code_ == opIn ? " IN (" : " NOT IN (");
      // The children after the first form the list, separated by commas.
      for (size_t i = 1; i < p.size(); ++i) text += (i > 1 ? ", " : "") + p[i];
      text += ")";
      return;
    }
    case opBetween:
    case opNotBetween:
      text = at(0) + (code_ == opBetween ? " BETWEEN " : " NOT BETWEEN ") + at(1) + " AND " + at(2);
      return;
    case opLike:
    case opNotLike:
      text = at(0) + (code_ == opLike ? " LIKE " : " NOT LIKE ") + at(1);
      return;
    case opIsNull:
    case opIsNotNull:
      text = at(0) + (code_ == opIsNull ? " IS NULL" : " IS NOT NULL");
      return;
    default:
      TVlmExprNode::GetText(op, text);
  }
}

const TVlmValue& TVlmExprNodeBoolean::Evaluate(const TVlmEvalContext& context) {
  switch (code_) {
    case opNot: {
      const int t = TruthOf(children_.at(0)->Evaluate(context));
      // NOT NULL stays NULL.
      SetTruth(result_, t < 0 ? -1 : 1 - t);
      return result_;
    }
    case opAnd:
    case opOr: {
      // AND: false decides; OR: true decides; a NULL operand leaves NULL
      // unless a later operand decides.
      const int decisive = code_ == opAnd ? 0 : 1;
      // The result starts at the non-decisive value: true for AND, false for OR. TRUE AND NULL
      // gives NULL, NULL AND FALSE gives false, and NULL OR TRUE gives true. The loop stops at the
      // first decisive operand, so later operands are not evaluated.
      int r = 1 - decisive;
      for (auto& c : children_) {
        const int t = TruthOf(c->Evaluate(context));
        if (t < 0) {
          r = -1;
        } else if (t == decisive) {
          r = decisive;
          break;
        }
      }
      SetTruth(result_, r);
      return result_;
    }
    case opIn:
    case opNotIn: {
      const TVlmValue& v = children_.at(0)->Evaluate(context);
      if (v.IsNull()) {
        SetTruth(result_, -1);
        return result_;
      }
      // A NULL comparison makes the result NULL unless a later item matches. 3 IN (1, NULL) is
      // NULL, while 3 IN (NULL, 3) is true.
      int r = 0;
      for (size_t i = 1; i < children_.size(); ++i) {
        const int c = CompareValues(v, children_[i]->Evaluate(context), false, false);
        if (c == crEqual) {
          r = 1;
          break;
        }
        if (c >= crLeftNull) r = -1;
      }
      // NOT IN inverts only a known result, so NULL stays NULL.
      if (code_ == opNotIn && r >= 0) r = 1 - r;
      SetTruth(result_, r);
      return result_;
    }
    case opBetween:
    case opNotBetween: {
      const TVlmValue& v = children_.at(0)->Evaluate(context);
      if (v.IsNull()) {
        SetTruth(result_, -1);
        return result_;
      }
      const TVlmValue& low = children_.at(1)->Evaluate(context);
      const TVlmValue& high = children_.at(2)->Evaluate(context);
      // A known bound that excludes the value decides false even when the other bound is NULL. 5
      // BETWEEN NULL AND 3 is false, while 5 BETWEEN NULL AND 10 is NULL.
      int r = 1;
      if (!low.IsNull() && CompareValues(v, low, false, false) == crLess) r = 0;
      if (!high.IsNull() && CompareValues(v, high, false, false) == crGreater) r = 0;
      if (r == 1 && (low.IsNull() || high.IsNull())) r = -1;
      if (code_ == opNotBetween && r >= 0) r = 1 - r;
      SetTruth(result_, r);
      return result_;
    }
    case opLike:
    case opNotLike: {
      const TVlmValue& v = children_.at(0)->Evaluate(context);
      const TVlmValue& p = children_.at(1)->Evaluate(context);
      // An untyped NULL takes the other operand's type; NULL is matched as
      // the empty text.
      TFieldType vt = v.DataType(), pt = p.DataType();
      if (vt == ftUnknown) vt = pt == ftUnknown ? ftString : pt;
      if (pt == ftUnknown) pt = vt;
      const TFieldType common = CommonType(vt, pt);
      // Only texts can be matched; any other common type raises 2114.
      if (common != ftString && common != ftWideString) {
        throw VlmException(2114, "", {"LIKE"});
      }
      bool match;
      if (common == ftString) {
        // String and memo values are viewed directly. Other types are converted on a scratch copy
        // that must outlive the view, which is why s1 and s2 are declared in the enclosing scope.
        auto text_of = [](const TVlmValue& x, TVlmValue& scratch) -> std::string_view {
          if (x.IsNull()) return {};
          if (x.DataType() == ftString || IsMemoType(x.DataType())) return x.TextView();
          scratch.CopyFrom(x);
          ConvertValue(scratch, ftString);
          return scratch.TextView();
        };
        TVlmValue s1, s2;
        match = MatchLike(text_of(v, s1), text_of(p, s2), false);
      } else {
        auto wide_of = [](const TVlmValue& x) -> std::u16string {
          if (x.IsNull()) return {};
          TVlmValue c;
          c.CopyFrom(x);
          ConvertValue(c, ftWideString);
          return c.AsWideText();
        };
        match = MatchLike(wide_of(v), wide_of(p), false);
      }
      // The result is always a Boolean and never NULL, because NULL operands are matched as empty
      // text.
      result_.SetBoolean(code_ == opLike ? match : !match);
      return result_;
    }
    case opIsNull:
    case opIsNotNull: {
      // IS NULL and IS NOT NULL are never NULL themselves.
      const bool is_null = children_.at(0)->Evaluate(context).IsNull();
      result_.SetBoolean(code_ == opIsNull ? is_null : !is_null);
      return result_;
    }
    default:
      throw VlmException(1053, "", {static_cast<int>(code_)});
  }
}

// --- CAST

void TVlmExprNodeCast::GetText(TVlmExprOperator* op, std::string& text) {
  std::string a;
  children_.at(0)->GetText(op, a);
  std::string name = "unknown";
  // The whole table is scanned, so when several entries share the target type the last one's name
  // is shown. No match leaves "unknown".
  for (const TSQLTypeEntry& e : SQLTypeTable) {
    if (e.type == target_) name = std::string(e.name);
  }
  text = "CAST(" + a + " AS " + name + ")";
}

const TVlmValue& TVlmExprNodeCast::Evaluate(const TVlmEvalContext& context) {
  // The child's value is copied before conversion, so the child's own result stays as it was.
  result_.CopyFrom(children_.at(0)->Evaluate(context));
  ConvertValue(result_, target_);
  return result_;
}

// --- ISNULL

TFieldType TVlmExprNodeIsNullFunction::GetResultType() {
  // With one argument ISNULL is a Boolean test. With two it takes the type of the typed argument,
  // or the common type of both.
  if (children_.size() < 2) return ftBoolean;
  const TFieldType a = children_[0]->GetResultType();
  const TFieldType b = children_[1]->GetResultType();
  if (a == ftUnknown) return b;
  if (b == ftUnknown) return a;
  return CommonType(a, b);
}

int32_t TVlmExprNodeIsNullFunction::GetResultSize() {
  if (children_.size() < 2) return 0;
  // The size is the wider of the two arguments, since either one may be returned.
  return std::max(children_[0]->GetResultSize(), children_[1]->GetResultSize());
}

const TVlmValue& TVlmExprNodeIsNullFunction::Evaluate(const TVlmEvalContext& context) {
  const TVlmValue& a = children_.at(0)->Evaluate(context);
  if (children_.size() < 2) {
    result_.SetBoolean(a.IsNull());
    return result_;
  }
  // A non-NULL first argument is returned as it is, whatever the second argument's type.
  if (!a.IsNull()) {
    result_.CopyFrom(a);
    return result_;
  }
  const TFieldType ta = children_[0]->GetResultType();
  const TFieldType tb = children_[1]->GetResultType();
  // The fallback is taken only when both declared types are equal. Otherwise 68 is raised, with
  // both types passed as numbers.
  if (ta != tb) {
    throw VlmException(68, "", {"ISNULL", static_cast<int>(ta), static_cast<int>(tb)});
  }
  result_.CopyFrom(children_[1]->Evaluate(context));
  return result_;
}

// --- sub-queries

TVlmExprNodeSubQuery::TVlmExprNodeSubQuery(Kind kind, std::string sql, bool negated)
    : TVlmExprNode(opNone), kind_(kind), sql_(std::move(sql)), negated_(negated) {}

bool TVlmExprNodeSubQuery::CanEvaluateOn(TVlmExprOperator* op) {
  // Scalar and EXISTS sub-queries can run on any operator, while IN depends on its left operand.
  return kind_ != Kind::In || TVlmExprNode::CanEvaluateOn(op);
}

void TVlmExprNodeSubQuery::GetText(TVlmExprOperator* op, std::string& text) {
  switch (kind_) {
    case Kind::Scalar:
      text = "(" + sql_ + ")";
      return;
    case Kind::Exists:
      text = std::string(negated_ ? "NOT " : "") + "EXISTS (" + sql_ + ")";
      return;
    case Kind::In: {
      std::string a;
      if (!children_.empty()) children_[0]->GetText(op, a);
      text = a + (negated_ ? " NOT IN (" : " IN (") + sql_ + ")";
      return;
    }
  }
}

TFieldType TVlmExprNodeSubQuery::GetResultType() {
  if (kind_ != Kind::Scalar) return ftBoolean;
  // A scalar sub-query's type stays ftUnknown until the first Evaluate has fetched its answer.
  return answered_ ? answer_.DataType() : ftUnknown;
}

const TVlmValue& TVlmExprNodeSubQuery::Evaluate(const TVlmEvalContext& context) {
  switch (kind_) {
    case Kind::Scalar: {
      // The answer is fetched once and cached in answer_ for every later row. The sub-query must
      // return exactly one row: no row raises 56 and more than one raises 57. A context without a
      // query raises 55.
      if (!answered_) {
        if (context.Query == nullptr) throw VlmException(55, "");
        std::unique_ptr<TVlmSubQuery> q = context.Query->OpenSubQuery(sql_);
        if (q->Eof()) throw VlmException(56, "");
        q->FirstColumn(answer_);
        q->Next();
        if (!q->Eof()) throw VlmException(57, "");
        answered_ = true;
      }
      return answer_;
    }
    case Kind::Exists: {
      // The sub-query runs once, and whether it has a first row is cached, inverted for NOT
      // EXISTS.
      if (!answered_) {
        if (context.Query == nullptr) throw VlmException(59, "");
        std::unique_ptr<TVlmSubQuery> q = context.Query->OpenSubQuery(sql_);
        const bool has_row = !q->Eof();
        answer_.SetBoolean(negated_ ? !has_row : has_row);
        answered_ = true;
      }
      return answer_;
    }
    case Kind::In: {
      if (children_.empty()) throw VlmException(65, "");
      // The sub-query is opened on first use and kept in query_. Each row's value is then located
      // in it.
      if (query_ == nullptr) {
        if (context.Query == nullptr) throw VlmException(58, "");
        query_ = context.Query->OpenSubQuery(sql_);
      }
      const TVlmValue& v = children_[0]->Evaluate(context);
      if (v.IsNull()) {
        // A NULL operand gives NULL for both IN and NOT IN.
        result_.SetNull(ftBoolean);
      } else {
        const bool found = query_->Locate(v);
        result_.SetBoolean(negated_ ? !found : found);
      }
      return result_;
    }
  }
  return result_;
}

// --- LASTAUTOINC

TVlmExprNodeSystem::TVlmExprNodeSystem(std::string table, std::string password, bool memory)
    : TVlmExprNode(opNone),
      table_(std::move(table)),
      password_(std::move(password)),
      memory_(memory) {}

const TVlmValue& TVlmExprNodeSystem::Evaluate(const TVlmEvalContext& context) {
  // Without a bound operator the query answers for the named table. A context without a query
  // raises 55.
  if (bound_ == nullptr) {
    if (context.Query == nullptr) throw VlmException(55, "");
    result_.SetInteger(context.Query->LastAutoInc(table_, password_, memory_));
    return result_;
  }
  // Otherwise the table is opened read-only in the session and database of the operator's base
  // table, using its database name when it has one and its file name otherwise.
  TVelDataset* base = bound_->BaseTable();
  if (base == nullptr) throw Exception("Internal Error: GetDbInfo: can't find TVelTable in AOTree");
  TVelTable table;
  table.SetSessionName(base->SessionName());
  if (!base->DatabaseName().empty()) {
    table.SetDatabaseName(base->DatabaseName());
  } else {
    table.SetDatabaseFileName(base->DatabaseFileName());
  }
  // The table is in memory when MEMORY was written or when the base table itself is in memory.
  table.SetInMemory(memory_ || base->InMemory());
  table.SetTableName(table_);
  table.SetPassword(password_);
  table.SetReadOnly(true);
  table.Open();
  const uint32_t last = table.GetLastRecordId();
  table.Close();
  // The last record id is narrowed to a signed 32-bit Integer.
  result_.SetInteger(static_cast<int32_t>(last));
  return result_;
}

}  // namespace vel
