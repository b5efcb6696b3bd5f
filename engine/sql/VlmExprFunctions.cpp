/*
 * Implements the scalar SQL functions of the expression evaluator and the table the parser looks
 * them up in. FindFunction matches a name against kFunctions without regard to case.
 * MakeFunctionNode picks the node class from the range of the entry's code (string, aggregate,
 * date, MOD as arithmetic, ISNULL, otherwise numeric) and attaches the parsed arguments as
 * children. Each node evaluates its children when asked, writes its answer into its own result_
 * and returns a reference to it, which the node's next evaluation overwrites. TODATE and TOSTRING
 * nodes split their format once, at construction, into a TDateFormater that serves every row.
 */
#include "engine/sql/VlmExprFunctions.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/platform/DateTime.h"
#include "engine/platform/Random.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/sql/VlmArithmetic.h"
#include "engine/sql/VlmDateFormat.h"
#include "engine/sql/VlmExprAggregate.h"
#include "engine/values/FieldTypes.h"
#include "engine/values/VlmException.h"

namespace vel {

using enum TFieldType;
using S = TVlmFunctionSyntax;

namespace {

// name, code, syntax, "(", argument, ")", separator, second argument, name in
// messages, expected separator text.
const std::vector<TVlmFunctionEntry> kFunctions = {
    // strings
    {"UPPER", opUpper, S::fsString, 2094, 2096, 2095, 0, 0, "UPPER", ""},
    {"LOWER", opLower, S::fsString, 2094, 2096, 2095, 0, 0, "LOWER", ""},
    {"TRIM", opTrim, S::fsString, 2094, 2096, 2095, 0, 0, "TRIM", ""},
    {"LTRIM", opLTrim, S::fsString, 2094, 2096, 2095, 0, 0, "LTRIM", ""},
    {"RTRIM", opRTrim, S::fsString, 2094, 2096, 2095, 0, 0, "RTRIM", ""},
    {"LENGTH", opLength, S::fsLength, 2137, 2138, 2139, 0, 0, "LENGTH", ""},
    {"POS", opPos, S::fsPos, 2132, 2134, 2133, 2135, 2136, "POS", ",' or 'IN"},
    {"POSITION", opPos, S::fsPosition, 2132, 2134, 2133, 2135, 2136, "POS", ",' or 'IN"},
    {"SUBSTRING", opSubstring, S::fsSubstring, 2126, 2127, 2131, 2128, 2129, "SUBSTRING",
     ",' or 'from"},
    // numbers and bits
    {"ABS", opAbs, S::fsNumeric1, 78, 79, 80, 0, 0, "ABS", ""},
    {"CEILING", opCeiling, S::fsNumeric1, 78, 79, 80, 0, 0, "CEILING", ""},
    {"CEIL", opCeiling, S::fsNumeric1, 78, 79, 80, 0, 0, "CEILING", ""},
    {"FLOOR", opFloor, S::fsNumeric1, 78, 79, 80, 0, 0, "FLOOR", ""},
    {"MOD", opMod, S::fsNumeric2, 78, 79, 80, 81, 82, "MOD", ","},
    {"POWER", opPower, S::fsNumeric2, 78, 79, 80, 81, 82, "POWER", ","},
    {"POW", opPower, S::fsNumeric2, 78, 79, 80, 81, 82, "POWER", ","},
    {"RANDOM", opRandom, S::fsRandom, 78, 79, 80, 0, 0, "RANDOM", ""},
    {"RAND", opRandom, S::fsRandom, 78, 79, 80, 0, 0, "RANDOM", ""},
    {"ROUND", opRound, S::fsNumeric12, 78, 79, 80, 0, 83, "ROUND", ""},
    {"SIGN", opSign, S::fsNumeric1, 78, 79, 80, 0, 0, "SIGN", ""},
    {"TRUNCATE", opTruncate, S::fsNumeric12, 78, 79, 80, 0, 83, "TRUNCATE", ""},
    {"TRUNC", opTruncate, S::fsNumeric12, 78, 79, 80, 0, 83, "TRUNCATE", ""},
    {"HEX", opHex, S::fsNumeric12, 78, 79, 80, 0, 83, "HEX", ""},
    // dates and times
    {"NOW", opNow, S::fsNoArgs, 0, 0, 0, 0, 0, "NOW", ""},
    {"SYSDATE", opNow, S::fsNoArgs, 0, 0, 0, 0, 0, "SYSDATE", ""},
    {"CURRENT_TIMESTAMP", opNow, S::fsNoArgs, 0, 0, 0, 0, 0, "CURRENT_TIMESTAMP", ""},
    {"CURRENT_DATE", opCurrentDate, S::fsNoArgs, 0, 0, 0, 0, 0, "CURRENT_DATE", ""},
    {"CURRENT_TIME", opCurrentTime, S::fsNoArgs, 0, 0, 0, 0, 0, "CURRENT_TIME", ""},
    {"TODATE", opToDate, S::fsToDate, 2142, 2141, 2145, 2143, 2144, "ToDate", ","},
    {"TOSTRING", opToString, S::fsToString, 2147, 2148, 2131, 2149, 2144, "TOSTRING", ","},
    {"YEAR", opYear, S::fsDatePart, 71, 73, 72, 0, 0, "YEAR", ""},
    {"QUARTER", opQuarter, S::fsDatePart, 71, 73, 72, 0, 0, "QUARTER", ""},
    {"MONTH", opMonth, S::fsDatePart, 71, 73, 72, 0, 0, "MONTH", ""},
    {"DAY", opDay, S::fsDatePart, 71, 73, 72, 0, 0, "DAY", ""},
    {"WEEKDAY", opWeekday, S::fsDatePart, 71, 73, 72, 0, 0, "WEEKDAY", ""},
    {"DAYOFWEEK", opDayOfWeek, S::fsDatePart, 71, 73, 72, 0, 0, "DAYOFWEEK", ""},
    {"DAYNAME", opDayName, S::fsDatePart, 71, 73, 72, 0, 0, "DAYNAME", ""},
    {"MONTHNAME", opMonthName, S::fsDatePart, 71, 73, 72, 0, 0, "MONTHNAME", ""},
    {"HOUR", opHour, S::fsDatePart, 71, 73, 72, 0, 0, "HOUR", ""},
    {"MINUTE", opMinute, S::fsDatePart, 71, 73, 72, 0, 0, "MINUTE", ""},
    {"SECOND", opSecond, S::fsDatePart, 71, 73, 72, 0, 0, "SECOND", ""},
    {"MSECOND", opMSecond, S::fsDatePart, 71, 73, 72, 0, 0, "MSECOND", ""},
    {"EXTRACT", opNone, S::fsExtract, 74, 73, 72, 75, 0, "EXTRACT", ""},
    // conversion, NULL handling, system
    {"CAST", opCast, S::fsCast, 0, 0, 2116, 0, 2115, "CAST", ""},
    {"ISNULL", opIsNullFunction, S::fsIsNull, 69, 66, 67, 0, 0, "ISNULL", ""},
    {"LASTAUTOINC", opNone, S::fsLastAutoInc, 2155, 0, 2154, 2152, 2153, "LASTAUTOINC", ""},
    // aggregates (COUNT "(" "*" ")" is COUNT(*), code 40; 2103 when its ")" is missing)
    {"SUM", opSum, S::fsAggregate, 2104, 2105, 2106, 0, 0, "SUM", ""},
    {"AVG", opAvg, S::fsAggregate, 2104, 2105, 2106, 0, 0, "AVG", ""},
    {"MIN", opMin, S::fsAggregate, 2104, 2105, 2106, 0, 0, "MIN", ""},
    {"MAX", opMax, S::fsAggregate, 2104, 2105, 2106, 0, 0, "MAX", ""},
    {"COUNT", opCount, S::fsAggregate, 2104, 2105, 2106, 0, 0, "COUNT", ""},
};

// Sunday first, indexed by day number % 7 for DAYNAME.
constexpr std::string_view kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
// Fixed English names. They do not come from FormatSettings, unlike those TDateFormater uses.
constexpr std::string_view kMonthNames[] = {"January",   "February", "March",    "April",
                                            "May",       "June",     "July",     "August",
                                            "September", "October",  "November", "December"};

// Only `a` is upper-cased, so `b` must already be upper-case; every name in kFunctions is.
// Underscores and digits compare as they are.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (x != b[i]) return false;
  }
  return true;
}

// The text of a value for the string functions: String and memo texts as
// they are, other types converted to String (failure: `code` naming `name`).
std::string TextArgument(const TVlmValue& v, int32_t code, std::string_view name) {
  // String and memo values give their text bytes as they are.
  if (v.DataType() == ftString || IsMemoType(v.DataType())) return std::string(v.TextView());
  TVlmValue s;
  s.CopyFrom(v);
  // Any conversion failure is reported as the caller's `code` with the function's name, in place
  // of the converter's own error.
  try {
    ConvertValue(s, ftString);
  } catch (const VlmException&) {
    throw VlmException(code, "", {name});
  }
  return std::string(s.TextView());
}

// An empty text in a memo type becomes a NULL of that type, while a String keeps the empty text.
void SetText(TVlmValue& out, TFieldType type, const std::string& text) {
  if (IsMemoType(type)) {
    text.empty() ? out.SetNull(type)
                 : out.SetData(type, text.data(), static_cast<uint32_t>(text.size()));
  } else {
    out.SetString(text);
  }
}

// An Integer argument (SUBSTRING start and length, HEX form): any integer
// type; another type raises 2107. NULL gives false.
bool IntegerArgument(const TVlmValue& v, int64_t& n) {
  if (v.IsNull()) return false;
  if (!IsIntegerType(v.DataType())) throw VlmException(2107, "");
  n = IntegerValueOf(v);
  return true;
}

// Each byte becomes two upper-case digits, high nibble first. `reversed` walks the bytes from last
// to first, so a number stored least significant byte first prints most significant first: 255 as
// Integer gives "000000FF".
std::string HexOf(const uint8_t* bytes, size_t n, bool reversed) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = bytes[reversed ? n - 1 - i : i];
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// 10^n for n > 0, else 1.
double ScaleOf(int64_t n) { return n > 0 ? std::pow(10.0, static_cast<double>(n)) : 1.0; }

// a^b for integers, exact while it fits 64 bits; 2093 beyond.
int64_t IntegerPower(int64_t a, int64_t b) {
  // A negative exponent goes through pow and nearbyint. 2^-1 = 0.5 rounds to 0 under the default
  // rounding mode, (-1)^-1 gives -1, and 0^-1 is infinite and raises 2093 in CheckedInt64.
  if (b < 0) {
    return CheckedInt64(std::nearbyint(std::pow(static_cast<double>(a), static_cast<double>(b))),
                        ftLargeint);
  }
  int64_t result = 1, base = a;
  // Exponentiation by squaring. For b = 5: e = 5 multiplies result by a and squares base to a²; e
  // = 2 squares base to a⁴; e = 1 multiplies result by a⁴, giving a⁵.
  for (uint64_t e = static_cast<uint64_t>(b); e != 0; e >>= 1) {
    if (e & 1) {
      if (__builtin_mul_overflow(result, base, &result)) {
        throw VlmException(2093, "", {FieldTypeName(ftFloat), FieldTypeName(ftLargeint)});
      }
    }
    // The square is skipped on the last step, so an unused square cannot raise. With a = 2^32 and
    // b = 1 the result 2^32 is returned even though (2^32)² would overflow.
    if (e > 1 && __builtin_mul_overflow(base, base, &base)) {
      throw VlmException(2093, "", {FieldTypeName(ftFloat), FieldTypeName(ftLargeint)});
    }
  }
  return result;
}

// A rounded double as Integer (CEILING, FLOOR): beyond 32 bits raises 2093.
void SetCheckedInteger(TVlmValue& out, double v) {
  // The negated test also rejects NaN. Both bounds belong to the int32_t range, so a ceiling of
  // 2147483647.5 (2147483648) raises.
  if (!(v >= -2147483648.0 && v <= 2147483647.0)) {
    throw VlmException(2093, "", {FieldTypeName(ftFloat), FieldTypeName(ftInteger)});
  }
  out.SetInteger(static_cast<int32_t>(v));
}

// The children's texts, in order, separated by ", ".
std::string ArgumentsText(TVlmExprNode& node, TVlmExprOperator* op) {
  std::string text;
  for (auto& c : node.Children()) {
    std::string t;
    c->GetText(op, t);
    text += (text.empty() ? "" : ", ") + t;
  }
  return text;
}

}  // namespace

const std::vector<TVlmFunctionEntry>& FunctionTable() { return kFunctions; }

// A linear scan; aliases such as CEIL and POW have rows of their own that share the code.
const TVlmFunctionEntry* FindFunction(std::string_view name) {
  for (const TVlmFunctionEntry& e : kFunctions) {
    if (SameName(name, e.name)) return &e;
  }
  return nullptr;
}

TVlmNodePtr MakeFunctionNode(const TVlmFunctionEntry& entry, std::vector<TVlmNodePtr> args,
                             bool distinct) {
  TVlmNodePtr node;
  const uint8_t code = entry.code;
  // Relies on the codes of each group lying between its first and last operator code:
  // opUpper..opSubstring for strings, opSum..opCountStar for aggregates, opNow..opMSecond for
  // dates.
  if (code >= opUpper && code <= opSubstring) {
    node = std::make_unique<TVlmExprNodeStringFunction>(code);
  } else if (code >= opSum && code <= opCountStar) {
    // Only aggregate nodes take the DISTINCT flag; the other node kinds ignore it.
    node = std::make_unique<TVlmExprNodeAggregated>(code, distinct);
  } else if (code >= opNow && code <= opMSecond) {
    node = std::make_unique<TVlmExprNodeDateFunction>(code);
  } else if (code == opMod) {
    node = std::make_unique<TVlmExprNodeArithmetic>(code);
  } else if (code == opIsNullFunction) {
    node = std::make_unique<TVlmExprNodeIsNullFunction>();
  } else {
    node = std::make_unique<TVlmExprNodeNumericFunction>(code);
  }
  // Arguments become children in their parsed order, so child 0 is the first argument.
  for (auto& a : args) node->AddChild(std::move(a));
  return node;
}

TVlmNodePtr MakeDateFormatNode(uint8_t code, TVlmNodePtr argument, const std::string& format) {
  // The format is held by the node, not added as a child; only the value argument is a child.
  auto node = std::make_unique<TVlmExprNodeDateFunction>(code, format);
  node->AddChild(std::move(argument));
  return node;
}

double CurrentDateTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const time_t secs = ts.tv_sec;
  tm local{};
  localtime_r(&secs, &local);
  // localtime_r gives local time. Seconds are clamped to 59 because tm_sec may be 60 on a leap
  // second, and milliseconds come from the nanosecond part (123456789 ns gives 123).
  TDateTime date = 0, time = 0;
  (void)TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date);
  (void)TryEncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),
                      static_cast<int>(ts.tv_nsec / 1000000), time);
  // The date number plus the fraction of the day.
  return date + time;
}

// --- string functions

void TVlmExprNodeStringFunction::GetText(TVlmExprOperator* op, std::string& text) {
  // LENGTH, POS and SUBSTRING print fixed names, so POSITION(...) prints as POS(...).
  text = std::string(code_ == opLength      ? "LENGTH"
                     : code_ == opPos       ? "POS"
                     : code_ == opSubstring ? "SUBSTRING"
                                            : OperatorName(code_)) +
         "(" + ArgumentsText(*this, op) + ")";
}

void TVlmExprNodeStringFunction::Dump(int level, std::string& text) {
  TVlmExprNode::Dump(level, text);
}

TFieldType TVlmExprNodeStringFunction::GetResultType() {
  // LENGTH and POS give Integer. The others follow the argument: a memo stays a memo, SUBSTRING of
  // a WideString stays WideString, and everything else, including UPPER of a WideString, gives
  // String.
  if (code_ == opLength || code_ == opPos) return ftInteger;
  const TFieldType t = children_.empty() ? ftUnknown : children_[0]->GetResultType();
  if (IsMemoType(t)) return t;
  if (code_ == opSubstring && t == ftWideString) return ftWideString;
  return ftString;
}

int32_t TVlmExprNodeStringFunction::GetResultSize() {
  if (code_ == opLength || code_ == opPos || children_.empty()) return 0;
  const TFieldType t = children_[0]->GetResultType();
  if (IsMemoType(t)) return 0;
  int32_t size = TextWidthOf(t, children_[0]->GetResultSize());
  // A wide text narrowed to UTF-8 takes up to 3 bytes per unit.
  if (t == ftWideString && code_ != opSubstring) size = size > INT32_MAX / 3 ? INT32_MAX : size * 3;
  return size;
}

const TVlmValue& TVlmExprNodeStringFunction::Evaluate(const TVlmEvalContext& context) {
  const TFieldType rt = GetResultType();
  switch (code_) {
    case opUpper:
    case opLower:
    case opTrim:
    case opLTrim:
    case opRTrim: {
      // at(0) throws when the node has no argument.
      const TVlmValue& v = children_.at(0)->Evaluate(context);
      if (v.IsNull()) {
        result_.SetNull(rt);
        return result_;
      }
      // 2098 UPPER, 2099 LOWER, 2100 TRIM, 2101 LTRIM, 2102 RTRIM.
      const int32_t error = 2098 + (code_ - opUpper);
      std::string s = TextArgument(v, error, OperatorName(code_));
      if (code_ == opUpper) {
        s = UpperCase(s);
      } else if (code_ == opLower) {
        s = LowerCase(s);
      } else {
        // Trims bytes with values up to 32, which are the space and the control characters: "
        // \tab\n" gives "ab". Bytes of multibyte characters are all above 127 and are never
        // trimmed.
        size_t b = 0, e = s.size();
        if (code_ != opRTrim) {
          while (b < e && static_cast<uint8_t>(s[b]) <= 32) ++b;
        }
        if (code_ != opLTrim) {
          while (e > b && static_cast<uint8_t>(s[e - 1]) <= 32) --e;
        }
        s = s.substr(b, e - b);
      }
      // A memo argument keeps its memo type, and SetText turns an empty memo result into NULL.
      SetText(result_, IsMemoType(v.DataType()) ? v.DataType() : ftString, s);
      return result_;
    }
    case opLength: {
      const TVlmValue& v = children_.at(0)->Evaluate(context);
      const TFieldType t = v.DataType();
      if (t == ftString || IsMemoType(t)) {
        // String and memo lengths count bytes; a WideString counts UTF-16 units.
        result_.SetInteger(static_cast<int32_t>(v.TextView().size()));
      } else if (t == ftWideString) {
        result_.SetInteger(static_cast<int32_t>(v.AsWideText().size()));
      } else if (t == ftUnknown && v.IsNull()) {
        // An untyped NULL gives 0 rather than NULL.
        result_.SetInteger(0);
      } else {
        throw VlmException(2121, "", {"LENGTH"});
      }
      return result_;
    }
    case opPos: {
      const TVlmValue& sub = children_.at(0)->Evaluate(context);
      const TVlmValue& str = children_.at(1)->Evaluate(context);
      // ftUnknown passes as text so that an untyped NULL gets through the type checks and reaches
      // the NULL rule below.
      auto texty = [](TFieldType t) { return IsStringType(t) || IsMemoType(t) || t == ftUnknown; };
      if (!texty(str.DataType())) throw VlmException(2124, "", {"POS"});
      if (!texty(sub.DataType())) {
        // A substring that is not text raises 2123 when the searched text is a WideString, and
        // 2122 otherwise.
        throw VlmException(str.DataType() == ftWideString ? 2123 : 2122, "", {"POS"});
      }
      // POS with a NULL on either side gives 0, not NULL.
      if (sub.IsNull() || str.IsNull()) {
        result_.SetInteger(0);
        return result_;
      }
      size_t p;
      // When either side is wide, both are converted to UTF-16, so the position counts units and
      // not bytes.
      if (sub.DataType() == ftWideString || str.DataType() == ftWideString) {
        auto wide = [](const TVlmValue& x) {
          TVlmValue c;
          c.CopyFrom(x);
          ConvertValue(c, ftWideString);
          return c.AsWideText();
        };
        p = wide(str).find(wide(sub));
      } else {
        p = str.TextView().find(sub.TextView());
      }
      // The result is 1-based and 0 when not found: POS('c', 'abc') gives 3, and an empty
      // substring gives 1.
      result_.SetInteger(p == std::string::npos ? 0 : static_cast<int32_t>(p + 1));
      return result_;
    }
    case opSubstring: {
      const TVlmValue& v = children_.at(0)->Evaluate(context);
      const TFieldType t = v.DataType();
      if (!IsStringType(t) && !IsMemoType(t) && t != ftUnknown) {
        throw VlmException(2125, "", {"SUBSTRING"});
      }
      // Without a third argument the substring runs from `start` to the end of the text.
      int64_t start = 1, length = -1;
      const bool has_start = IntegerArgument(children_.at(1)->Evaluate(context), start);
      const bool has_length =
          children_.size() > 2 && IntegerArgument(children_[2]->Evaluate(context), length);
      // A NULL text, a NULL start, or a length that is given but NULL makes the result NULL.
      if (v.IsNull() || !has_start || (children_.size() > 2 && !has_length)) {
        result_.SetNull(rt);
        return result_;
      }
      // A start below 1 becomes 1 and the length stays as given: SUBSTRING('abcdef', 0, 3) gives
      // "abc".
      if (start < 1) start = 1;
      auto cut = [&](auto text) {
        using Text = decltype(text);
        const auto n = static_cast<int64_t>(text.size());
        // A start past the end, a length of 0 or a negative length gives an empty text.
        if (start > n || length == 0 || (has_length && length < 0)) return Text();
        // The length is limited to what remains: SUBSTRING('abcdef', 3, 10) takes min(10, 4) = 4
        // characters, "cdef".
        const int64_t count = has_length ? std::min(length, n - start + 1) : n - start + 1;
        return Text(text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(count)));
      };
      if (t == ftWideString) {
        // A WideString is cut in UTF-16 units; the other text types are cut in bytes.
        result_.SetWideString(cut(v.AsWideText()));
      } else {
        SetText(result_, IsMemoType(t) ? t : ftString, std::string(cut(v.TextView())));
      }
      return result_;
    }
    default:
      throw VlmException(1053, "", {static_cast<int>(code_)});
  }
}

// --- numeric functions

void TVlmExprNodeNumericFunction::GetText(TVlmExprOperator* op, std::string& text) {
  text = std::string(OperatorName(code_)) + "(" + ArgumentsText(*this, op) + ")";
}

TFieldType TVlmExprNodeNumericFunction::GetResultType() {
  const TFieldType t = children_.empty() ? ftUnknown : children_[0]->GetResultType();
  switch (code_) {
    case opAbs:
      // ABS keeps any numeric type and declares Float for anything else.
      return IsNumericType(t) ? t : ftFloat;
    case opCeiling:
    case opFloor:
      // CEILING and FLOOR keep integer types; every other type gives Integer, and Evaluate checks
      // the 32-bit range.
      return IsIntegerType(t) ? t : ftInteger;
    case opPower:
      // The declared type follows the argument's declared type; Evaluate chooses its path from the
      // type of the evaluated value.
      return IsIntegerType(t) ? ftLargeint : ftFloat;
    case opRandom:
      // Without an argument RANDOM is a Float; with a range it is a LargeInt.
      return children_.empty() ? ftFloat : ftLargeint;
    case opRound:
    case opTruncate:
      if (IsIntegerType(t)) return t;
      // Integer arguments keep their type. Otherwise one argument gives LargeInt and a digit count
      // gives Float.
      return children_.size() > 1 ? ftFloat : ftLargeint;
    case opSign:
      return ftInteger;
    case opHex:
      return ftString;
    default:
      return ftUnknown;
  }
}

// HEX: two digits per byte of the argument and a two-character prefix.
int32_t TVlmExprNodeNumericFunction::GetResultSize() {
  if (code_ != opHex || children_.empty()) return 0;
  const TFieldType t = children_[0]->GetResultType();
  int64_t bytes;
  switch (t) {
    case ftSmallint:
    case ftWord:
      bytes = 2;
      break;
    case ftInteger:
    case ftAutoInc:
      bytes = 4;
      break;
    case ftLargeint:
      bytes = 8;
      break;
    case ftWideString:
      // Two bytes for each UTF-16 unit, the same bytes Evaluate prints.
      bytes = 2 * static_cast<int64_t>(children_[0]->GetResultSize());
      break;
    default:
      // Any other argument type counts its declared size as its byte count.
      bytes = children_[0]->GetResultSize();
  }
  // For example, an Integer gives 2 * 4 + 2 = 10 characters, such as "0x000000ff". The size is
  // capped at INT32_MAX.
  return static_cast<int32_t>(std::min<int64_t>(2 * bytes + 2, INT32_MAX));
}

const TVlmValue& TVlmExprNodeNumericFunction::Evaluate(const TVlmEvalContext& context) {
  const TFieldType rt = GetResultType();
  if (code_ == opRandom) {
    if (children_.empty()) {
      result_.SetFloat(static_cast<double>(RandomInt(0xFFFFFFFFu)) / 4294967295.0);
      return result_;
    }
    const TVlmValue& n = children_[0]->Evaluate(context);
    // A NULL or non-numeric range gives a NULL LargeInt rather than raising.
    if (n.IsNull() || !IsNumericType(n.DataType())) {
      result_.SetNull(ftLargeint);
      return result_;
    }
    // Only the low 32 bits of the range are used: 2^32 + 5 gives 5, and -1 gives 4294967295.
    const auto range = static_cast<uint32_t>(static_cast<uint64_t>(IntegerIn(n, ftLargeint)));
    result_.SetLargeInt(RandomInt(range));
    return result_;
  }
  const TVlmValue& x = children_.at(0)->Evaluate(context);
  const TFieldType t = x.DataType();
  if (code_ == opHex) {
    int64_t form = 0;
    // The form is read before the NULL test on the value, so a non-integer form raises 2107 even
    // when the value is NULL. A NULL form leaves 0.
    if (children_.size() > 1) (void)IntegerArgument(children_[1]->Evaluate(context), form);
    std::string digits;
    uint8_t buf[8];
    if (x.IsNull()) {
      result_.SetNull(ftString);
      return result_;
    }
    switch (t) {
      case ftString:
        // A String prints its bytes in order.
        digits = HexOf(reinterpret_cast<const uint8_t*>(x.TextView().data()), x.TextView().size(),
                       false);
        break;
      case ftWideString: {
        const std::u16string w = x.AsWideText();
        std::string bytes;
        for (char16_t u : w) {
          // Each UTF-16 unit becomes two bytes, low byte first: "A" (0x0041) prints "4100".
          bytes += static_cast<char>(u & 0xFF);
          bytes += static_cast<char>(u >> 8);
        }
        digits = HexOf(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false);
        break;
      }
      case ftSmallint:
      case ftWord:
      case ftInteger:
      case ftAutoInc:
      case ftLargeint: {
        // Two bytes for SmallInt and Word, four for Integer and AutoInc, eight for LargeInt.
        const size_t width = t == ftLargeint ? 8 : (t == ftSmallint || t == ftWord ? 2 : 4);
        const auto u = static_cast<uint64_t>(IntegerValueOf(x));
        // buf holds the number least significant byte first, and HexOf prints it reversed.
        // SmallInt -1 sets every bit and prints "FFFF".
        for (size_t i = 0; i < 8; ++i) buf[i] = static_cast<uint8_t>(u >> (8 * i));
        digits = HexOf(buf, width, true);
        break;
      }
      default:
        // Other types, Float among them, give NULL.
        result_.SetNull(ftString);
        return result_;
    }
    // Form 1 adds "$" and form 2 adds "0x" with lower-case digits: 255 as Integer gives
    // "$000000FF" or "0x000000ff". Any other form adds no prefix.
    if (form == 1) {
      digits = "$" + digits;
    } else if (form == 2) {
      digits = "0x" + digits;
      for (char& c : digits) c = static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c);
    }
    result_.SetString(digits);
    return result_;
  }
  // A NULL or non-numeric argument gives NULL of the declared type rather than raising.
  if (x.IsNull() || !IsNumericType(t)) {
    result_.SetNull(rt);
    return result_;
  }
  const bool integral = IsIntegerType(t);
  switch (code_) {
    case opAbs:
      // Word is unsigned, so ABS leaves it as it is.
      if (t == ftWord) {
        result_.CopyFrom(x);
      } else if (integral) {
        const int64_t n = IntegerValueOf(x);
        // WrapNeg negates without signed overflow, even for the type's minimum, and SetWrapped
        // stores the result in the argument's type.
        SetWrapped(result_, t, n < 0 ? WrapNeg(n) : n);
      } else {
        // Float and Currency keep their own type.
        t == ftFloat ? result_.SetFloat(std::fabs(FloatIn(x)))
                     : result_.SetCurrency(std::fabs(FloatIn(x)));
      }
      return result_;
    case opCeiling:
    case opFloor:
      if (integral) {
        result_.CopyFrom(x);
      } else {
        const double d = FloatIn(x);
        // A Float or Currency is rounded as a double, then range-checked into Integer.
        SetCheckedInteger(result_, code_ == opCeiling ? std::ceil(d) : std::floor(d));
      }
      return result_;
    case opPower: {
      const TVlmValue& y = children_.at(1)->Evaluate(context);
      if (y.IsNull() || !IsNumericType(y.DataType())) {
        result_.SetNull(rt);
        return result_;
      }
      // The integer path is chosen from the base's evaluated type; the exponent of either type is
      // converted to LargeInt.
      if (integral) {
        result_.SetLargeInt(IntegerPower(IntegerValueOf(x), IntegerIn(y, ftLargeint)));
      } else {
        result_.SetFloat(std::pow(FloatIn(x), FloatIn(y)));
      }
      return result_;
    }
    case opSign: {
      const double d = integral ? static_cast<double>(IntegerValueOf(x)) : FloatIn(x);
      result_.SetInteger(d > 0 ? 1 : (d < 0 ? -1 : 0));
      return result_;
    }
    case opRound:
    case opTruncate: {
      if (integral) {
        result_.CopyFrom(x);
        return result_;
      }
      const double d = FloatIn(x);
      const bool rounding = code_ == opRound;
      if (children_.size() < 2) {
        // ROUND rounds half up (floor(x + 0.5)): 2.5 -> 3, -2.5 -> -2, -2.6 -> -3.
        const double r = rounding ? std::floor(d + 0.5) : std::trunc(d);
        // CheckedInt64 raises 2093 for a value beyond 64 bits.
        result_.SetLargeInt(CheckedInt64(r, ftLargeint));
        return result_;
      }
      const TVlmValue& nv = children_[1]->Evaluate(context);
      if (nv.IsNull() || !IsNumericType(nv.DataType())) {
        result_.SetNull(rt);
        return result_;
      }
      // The digit count is converted to Integer.
      const int64_t n = IntegerIn(nv, ftInteger);
      const double s = ScaleOf(n);
      // For n > 0, adding 0.5 / s before the scaling equals adding 0.5 after it. For n <= 0 the
      // scale is 1, so ROUND(123.4, -1) gives 123.0, as with 0 digits. TRUNCATE(2.75, 1) gives
      // trunc(27.5) / 10 = 2.7.
      const double f = n > 0 ? 0.5 / s : 0.5;
      result_.SetFloat(rounding ? std::floor((d + f) * s) / s : std::trunc(d * s) / s);
      return result_;
    }
    default:
      // Codes without a case here raise 1053 with the code.
      throw VlmException(1053, "", {static_cast<int>(code_)});
  }
}

// --- date functions

TVlmExprNodeDateFunction::TVlmExprNodeDateFunction(uint8_t code) : TVlmExprNode(code) {}

// The format is split once, here, and the formatter then serves every row.
TVlmExprNodeDateFunction::TVlmExprNodeDateFunction(uint8_t code, const std::string& format)
    : TVlmExprNode(code), format_(format), formater_(std::make_unique<TDateFormater>(format)) {}

TVlmExprNodeDateFunction::~TVlmExprNodeDateFunction() = default;

void TVlmExprNodeDateFunction::GetText(TVlmExprOperator* op, std::string& text) {
  switch (code_) {
    case opNow:
      text = "NOW";
      return;
    case opCurrentDate:
      text = "CURRENT_DATE";
      return;
    case opCurrentTime:
      text = "CURRENT_TIME";
      return;
    case opToDate:
    case opToString: {
      std::string quoted = "'";
      // Single quotes are doubled so that the format prints as an SQL string literal: a'b gives
      // 'a''b'.
      for (char c : format_) quoted += c == '\'' ? std::string("''") : std::string(1, c);
      text = std::string(code_ == opToDate ? "TODATE(" : "TOSTRING(") + ArgumentsText(*this, op) +
             ", " + quoted + "')";
      return;
    }
    default:
      text = std::string(OperatorName(code_)) + "(" + ArgumentsText(*this, op) + ")";
  }
}

TFieldType TVlmExprNodeDateFunction::GetResultType() {
  switch (code_) {
    case opNow:
    case opToDate:
      return ftDateTime;
    case opToString:
      return ftString;
    case opCurrentDate:
      return ftDate;
    case opCurrentTime:
      return ftTime;
    case opDayName:
    case opMonthName:
      return ftString;
    default:
      // Every date part other than the names gives a Word.
      return ftWord;
  }
}

int32_t TVlmExprNodeDateFunction::GetResultSize() {
  // TOSTRING's size is the longest text its formatter can produce.
  if (code_ == opToString) return formater_->MaxLength();
  // 9 is the longest name in the English tables ("Wednesday", "September").
  return code_ == opDayName || code_ == opMonthName ? 9 : 0;
}

const TVlmValue& TVlmExprNodeDateFunction::Evaluate(const TVlmEvalContext& context) {
  switch (code_) {
    case opNow:
      // The clock is read on every evaluation, so rows of one statement can get different times.
      result_.SetDateTime(CurrentDateTime());
      return result_;
    case opCurrentDate:
      // CURRENT_DATE keeps the whole-day part and CURRENT_TIME keeps the fraction of the day.
      result_.SetDate(std::trunc(CurrentDateTime()));
      return result_;
    case opCurrentTime: {
      const double now = CurrentDateTime();
      result_.SetTime(now - std::trunc(now));
      return result_;
    }
    case opToDate: {
      // A NULL or empty text has no date: NULL.
      const TVlmValue& v = children_.at(0)->Evaluate(context);
      std::string text;
      // A non-text value that is not NULL is converted to String and then parsed by the format.
      if (v.DataType() == ftString || IsMemoType(v.DataType())) {
        text = v.TextView();
      } else if (!v.IsNull()) {
        TVlmValue s;
        s.CopyFrom(v);
        ConvertValue(s, ftString);
        text = s.TextView();
      }
      if (text.empty()) {
        result_.SetNull(ftDateTime);
      } else {
        // ParseText can raise for text that does not fit the format.
        result_.SetDateTime(formater_->ParseText(text));
      }
      return result_;
    }
    case opToString: {
      const TVlmValue& v = children_.at(0)->Evaluate(context);
      if (v.IsNull()) {
        result_.SetNull(ftString);
        return result_;
      }
      // A value that is not a date type raises 2140.
      if (!IsDateTimeType(v.DataType())) throw VlmException(2140, "");
      result_.SetString(formater_->FormatValue(v.AsDateTime()));
      return result_;
    }
    default:
      break;
  }
  // A date part without an argument raises 70 with the function's name.
  if (children_.empty()) throw VlmException(70, "", {OperatorName(code_)});
  const TVlmValue& v = children_[0]->Evaluate(context);
  if (v.IsNull()) {
    result_.SetNull(GetResultType());
    return result_;
  }
  if (!IsDateTimeType(v.DataType())) throw VlmException(2140, "");
  TTimeStamp ts;
  // A value that cannot become a time stamp raises 2140 as well.
  if (!TryDateTimeToTimeStamp(v.AsDateTime(), ts)) throw VlmException(2140, "");
  int year = 0, month = 0, day = 0;
  (void)TryDayNumberToDate(ts.Date, year, month, day);
  int part = 0;
  switch (code_) {
    case opYear:
      part = year;
      break;
    case opQuarter:
      part = (month - 1) / 3 + 1;
      break;
    case opMonth:
      part = month;
      break;
    case opDay:
      part = day;
      break;
    case opWeekday:  // 1 = Sunday; day number 1 (0001-01-01) was a Monday
      // Day number 1 gives 1 % 7 + 1 = 2, Monday.
      part = ts.Date % 7 + 1;
      break;
    case opDayOfWeek:  // 1 = Monday
      // Day number 1 gives 0 % 7 + 1 = 1, Monday; day 7 gives 7, Sunday.
      part = (ts.Date - 1) % 7 + 1;
      break;
    case opDayName:
      // Day number 7 (a Sunday) gives index 0, "Sunday".
      result_.SetString(kDayNames[ts.Date % 7]);
      return result_;
    case opMonthName:
      // The clamp keeps the index inside the table even when month was left at 0.
      result_.SetString(kMonthNames[std::clamp(month, 1, 12) - 1]);
      return result_;
    case opHour:
      // ts.Time counts milliseconds since midnight. 45296789 gives hour 12, minute 34, second 56
      // and millisecond 789.
      part = ts.Time / 3600000;
      break;
    case opMinute:
      part = ts.Time / 60000 % 60;
      break;
    case opSecond:
      part = ts.Time / 1000 % 60;
      break;
    case opMSecond:
      part = ts.Time % 1000;
      break;
    default:
      throw VlmException(1053, "", {static_cast<int>(code_)});
  }
  // Every numeric part is returned as a Word.
  result_.SetWord(static_cast<uint16_t>(part));
  return result_;
}

}  // namespace vel
