// Fuzz target: any token sequence must parse as a condition or a value, or
// fail with one of the engine's errors; a parsed expression must bind, report
// its type and size, print, evaluate over a row of every kind of column (NULLs
// included), aggregate and push down, failing only with engine errors, never
// crashing or leaving the sanitizers something to report.
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVEL_FUZZ=ON
//   cmake --build build/fuzz --target vel_sql_expr_fuzz &&
//   build/fuzz/tests/fuzz/vel_sql_expr_fuzz
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/platform/DateTime.h"
#include "engine/platform/Exception.h"
#include "tests/sql/ExprTestSupport.h"

namespace vel {
namespace {

// Words that steer the parser: random bytes choose among them.
constexpr std::string_view kWords[] = {
    "i",      "s",           "f",       "d",          "n",         "w",
    "l",      "m",           "t.i",     "[s]",        "1",         "0",
    "-1",     "2.5",         "1e300",   "2147483647", "'ab'",      "''",
    "'%b_'",  "NULL",        "(",       ")",          ",",         "+",
    "-",      "*",           "/",       "||",         "=",         "<>",
    "<",      ">=",          "!=",      "AND",        "OR",        "NOT",
    "!",      "~",           "&",       "|",          "^",         "<<",
    "SHR",    "MOD",         "XOR",     "IN",         "LIKE",      "BETWEEN",
    "IS",     "TRUE",        "FALSE",   "UNKNOWN",    "UPPER",     "LOWER",
    "TRIM",   "LENGTH",      "POS",     "POSITION",   "SUBSTRING", "FROM",
    "FOR",    "ABS",         "CEILING", "FLOOR",      "POWER",     "RANDOM",
    "ROUND",  "SIGN",        "TRUNC",   "HEX",        "NOW",       "CURRENT_DATE",
    "YEAR",   "DAYNAME",     "EXTRACT", "TODATE",     "TOSTRING",  "'YYYY-MM-DD'",
    "CAST",   "AS",          "INTEGER", "STRING",     "DATE",      "WORD",
    "ISNULL", "LASTAUTOINC", "SUM",     "AVG",        "MIN",       "MAX",
    "COUNT",  "DISTINCT",    "EXISTS",  "SELECT",     "x",         "&&",
    "%",      "SHL",
};

class TStubQuery : public TVlmQueryContext {
 public:
  class TCursor : public TVlmSubQuery {
   public:
    explicit TCursor(int rows) : rows_(rows) {}
    bool Eof() override { return pos_ >= rows_; }
    void Next() override { ++pos_; }
    void FirstColumn(TVlmValue& v) override { v.SetInteger(pos_); }
    bool Locate(const TVlmValue& v) override { return !v.IsNull(); }

   private:
    int rows_;
    int pos_ = 0;
  };
  std::unique_ptr<TVlmSubQuery> OpenSubQuery(const std::string& sql) override {
    return std::make_unique<TCursor>(static_cast<int>(sql.size() % 3));
  }
  int32_t LastAutoInc(const std::string&, const std::string&, bool) override { return 1; }
};

// A fresh row each run: push-down adds filters to the operator.
std::unique_ptr<test::TRowOperator> MakeRow(bool nulls) {
  auto r = std::make_unique<test::TRowOperator>("t");
  r->Add("i", TFieldType::ftInteger);
  r->Add("s", TFieldType::ftString, 10);
  r->Add("f", TFieldType::ftFloat);
  r->Add("d", TFieldType::ftDate);
  r->Add("n", TFieldType::ftInteger);
  r->Add("w", TFieldType::ftWord);
  r->Add("l", TFieldType::ftLargeint);
  r->Add("m", TFieldType::ftMemo);
  if (!nulls) {
    r->Cell("i").SetInteger(-2147483647 - 1);
    r->Cell("s").SetString("abc");
    r->Cell("f").SetFloat(-0.5);
    r->Cell("d").SetDate(45000);
    r->Cell("w").SetWord(65535);
    r->Cell("l").SetLargeInt(INT64_MIN);
    r->Cell("m").SetData(TFieldType::ftMemo, "memo", 4);
  }
  return r;
}

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace
}  // namespace vel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vel;
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string text;
  if (mode & 1) {
    text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  } else {
    for (size_t k = 1; k < size; ++k) {
      text += kWords[data[k] % std::size(kWords)];
      text += ' ';
    }
  }
  std::unique_ptr<test::TRowOperator> owned_row = MakeRow((mode & 4) != 0);
  test::TRowOperator& row = *owned_row;
  TStubQuery query;
  try {
    test::TParsed p = test::ParseText(text, (mode & 2) != 0);
    TVlmExpression& e = *p.expr;
    e.Bind(&row);
    (void)e.GetResultType();
    (void)e.GetResultSize();
    (void)e.GetText(&row);
    (void)e.Dump();
    (void)e.IsConstant();
    TVlmEvalContext context;
    context.Query = (mode & 8) ? &query : nullptr;
    if (e.HasAggregate()) {
      e.ResetAggregate();
      for (int k = 0; k < 3; ++k) e.Accumulate(context);
    }
    const TVlmValue& v = e.Evaluate(context);
    Check(v.IsNull() || v.Data() != nullptr || v.Size() == 0);
    e.PushDown(&row);
  } catch (const VlmException& ex) {
    Check(ex.NativeError() > 0);
  } catch (const Exception&) {
    // Division by zero, conversion and other engine errors.
  }
  return 0;
}
