#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/VlmExprNode.h"

namespace vel {

class TDateFormater;

// How a built-in function is written.
enum class TVlmFunctionSyntax : uint8_t {
  fsString,       // NAME "(" string-argument ")"
  fsLength,       // LENGTH "(" string-argument ")"
  fsPos,          // POS "(" sub "," string ")"
  fsPosition,     // POSITION "(" sub IN string ")"
  fsSubstring,    // SUBSTRING "(" string ("," | FROM) start [("," | FOR) length] ")"
  fsNumeric1,     // NAME "(" value ")"
  fsNumeric2,     // NAME "(" value "," value ")"
  fsNumeric12,    // NAME "(" value ["," value] ")"
  fsRandom,       // NAME ["(" value ")"]
  fsNoArgs,       // NAME
  fsDatePart,     // NAME "(" value ")"
  fsExtract,      // EXTRACT "(" date-part-name ("," | FROM) value ")"
  fsToDate,       // TODATE "(" string-argument "," 'format' ")"
  fsToString,     // TOSTRING "(" value ("," | FROM) 'format' ")"
  fsCast,         // CAST "(" (NULL | value) ("," | AS) type-name ")"
  fsIsNull,       // ISNULL "(" operand ["," operand] ")"
  fsLastAutoInc,  // LASTAUTOINC "(" [[MEMORY] table [PASSWORD 'p']] ")"
  fsAggregate,    // NAME "(" [DISTINCT] value ")", DISTINCT also before "("; COUNT "(" "*" ")"
};

// One built-in function: its name (matched ignoring case), operator code,
// syntax, and the native errors its parse raises for a missing "(", a missing
// (first) argument, a missing ")", a missing separator and a missing second
// argument (0: not applicable). `message_name` is the name errors pass.
struct TVlmFunctionEntry {
  std::string_view name;
  uint8_t code;
  TVlmFunctionSyntax syntax;
  int32_t open_error;
  int32_t arg_error;
  int32_t close_error;
  int32_t separator_error;
  int32_t arg2_error;
  std::string_view message_name;
  // The expected text of the separator error ("Token '%s' expected").
  std::string_view separator_text;
};

// The function table: every built-in function in one place.
const std::vector<TVlmFunctionEntry>& FunctionTable();
// The entry of a name (any case), or null.
const TVlmFunctionEntry* FindFunction(std::string_view name);

// The node of a function call with its arguments in the order written (for
// DISTINCT aggregates, `distinct` set).
TVlmNodePtr MakeFunctionNode(const TVlmFunctionEntry& entry, std::vector<TVlmNodePtr> args,
                             bool distinct);

// UPPER, LOWER, TRIM, LTRIM, RTRIM, LENGTH, POS, SUBSTRING.
class TVlmExprNodeStringFunction : public TVlmExprNode {
 public:
  using TVlmExprNode::TVlmExprNode;
  void GetText(TVlmExprOperator* op, std::string& text) override;
  const TVlmValue& Evaluate(const TVlmEvalContext& context) override;
  int32_t GetResultSize() override;
  TFieldType GetResultType() override;
  void Dump(int level, std::string& text) override;
};

// ABS, CEILING, FLOOR, POWER, RANDOM, ROUND, SIGN, TRUNCATE, HEX (MOD and the
// bit operators are arithmetic nodes).
class TVlmExprNodeNumericFunction : public TVlmExprNode {
 public:
  using TVlmExprNode::TVlmExprNode;
  void GetText(TVlmExprOperator* op, std::string& text) override;
  const TVlmValue& Evaluate(const TVlmEvalContext& context) override;
  int32_t GetResultSize() override;
  TFieldType GetResultType() override;
  bool IsConstant() override { return code_ != opRandom && TVlmExprNode::IsConstant(); }
};

// NOW, CURRENT_DATE, CURRENT_TIME, the date and time parts, and TODATE and
// TOSTRING with the formatter of their format literal.
class TVlmExprNodeDateFunction : public TVlmExprNode {
 public:
  explicit TVlmExprNodeDateFunction(uint8_t code);
  TVlmExprNodeDateFunction(uint8_t code, const std::string& format);
  ~TVlmExprNodeDateFunction() override;
  void GetText(TVlmExprOperator* op, std::string& text) override;
  const TVlmValue& Evaluate(const TVlmEvalContext& context) override;
  int32_t GetResultSize() override;
  TFieldType GetResultType() override;
  bool IsConstant() override { return code_ > opCurrentTime && TVlmExprNode::IsConstant(); }

 private:
  std::string format_;
  std::unique_ptr<TDateFormater> formater_;  // TODATE and TOSTRING
};

// TODATE and TOSTRING: the node with its formatter, built from the format
// literal.
TVlmNodePtr MakeDateFormatNode(uint8_t code, TVlmNodePtr argument, const std::string& format);

// The local date and time as a date-time number.
double CurrentDateTime();

}  // namespace vel
