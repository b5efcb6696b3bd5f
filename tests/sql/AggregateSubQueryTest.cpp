/*
 * Tests the expression engine's aggregates, sub-queries and condition placement over joins,
 * driving parsed expressions against in-memory row operators. Aggregates are checked by resetting,
 * accumulating one row at a time and then evaluating. Sub-queries run through TStubQuery, which
 * maps rebuilt sub-query text to canned first-column rows and counts how often a cursor is opened.
 * Push-down and join-pair extraction run over a small join type whose column lookup sums the
 * matches from both children.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/platform/Params.h"
#include "engine/sql/VlmExpression.h"
#include "tests/sql/ExprTestSupport.h"

namespace vel {
namespace {

using enum TFieldType;
using test::ParseText;
using test::Render;
using test::TRowOperator;

using Setter = std::function<void(TVlmValue&)>;
// Each setter returns a closure that writes one typed value into a cell, so a case's rows can be
// listed inline and applied later, in order.
Setter I(int32_t v) {
  return [v](TVlmValue& x) { x.SetInteger(v); };
}
Setter F(double v) {
  return [v](TVlmValue& x) { x.SetFloat(v); };
}
Setter SI(int16_t v) {
  return [v](TVlmValue& x) { x.SetSmallInt(v); };
}
Setter Str(std::string v) {
  return [v](TVlmValue& x) { x.SetString(v); };
}
Setter Null(TFieldType t) {
  return [t](TVlmValue& x) { x.SetNull(t); };
}

// Runs an aggregate expression over the values of one column x: reset,
// accumulate each row, evaluate.
std::string Aggregate(const std::string& text, TFieldType type, const std::vector<Setter>& rows) {
  TRowOperator row;
  row.Add("x", type, 10);
  try {
    test::TParsed p = ParseText(text, false);
    p.expr->Bind(&row);
    p.expr->ResetAggregate();
    for (const Setter& set : rows) {
      set(row.Cell("x"));
      // The empty eval context is enough because every row value is read through the column bound
      // above.
      p.expr->Accumulate({});
    }
    return Render(p.expr->Evaluate({}));
  } catch (const VlmException& e) {
    // Parse, bind and evaluate failures all come back as "E" plus the native error code, so error
    // cases compare as plain strings.
    return "E" + std::to_string(e.NativeError());
  }
}

TEST(AggregateTest, Values) {
  struct Case {
    const char* text;
    TFieldType type;
    std::vector<Setter> rows;
    const char* expected;
  };
  // Worked numbers: two maximal integers sum to 4294967294, which only a LargeInt result can hold;
  // AVG of 1 and 2 stays Integer and gives 1, not 1.5; AVG(DISTINCT) over 1, 1, 4 averages 1 and 4
  // to 2; and AVG of two maximal integers or two minimal smallints does not overflow.
  const Case cases[] = {
      {"COUNT(DISTINCT x)", ftInteger, {I(1), I(1), I(2), Null(ftInteger)}, "Integer:2"},
      {"COUNT(x)", ftInteger, {I(1), I(1), I(2), Null(ftInteger)}, "Integer:3"},
      {"COUNT(*)", ftInteger, {I(1), I(1), I(2), Null(ftInteger)}, "Integer:4"},
      {"COUNT(*)", ftInteger, {}, "Integer:0"},
      {"SUM(x)", ftInteger, {}, "NULL:LargeInt"},
      {"SUM(x)", ftInteger, {I(1), Null(ftInteger), I(2)}, "LargeInt:3"},
      {"SUM(x)", ftInteger, {I(2147483647), I(2147483647)}, "LargeInt:4294967294"},
      {"SUM(DISTINCT x)", ftInteger, {I(1), I(1), I(2)}, "LargeInt:3"},
      {"SUM(x)", ftFloat, {F(0.5), F(0.25)}, "Float:0.75"},
      {"SUM(x)", ftString, {Str("1")}, "E2109"},
      {"AVG(x)", ftString, {Str("1")}, "E2109"},
      {"SUM(x) + 1", ftInteger, {I(1), I(2)}, "LargeInt:4"},
      {"AVG(x)", ftInteger, {I(1), I(2)}, "Integer:1"},
      {"AVG(x)", ftInteger, {I(2147483647), I(2147483647)}, "Integer:2147483647"},
      {"AVG(x)", ftInteger, {}, "NULL:Integer"},
      {"AVG(x)", ftFloat, {F(1), F(2)}, "Float:1.5"},
      {"AVG(x)", ftSmallint, {SI(-32768), SI(-32768)}, "SmallInt:-32768"},
      {"AVG(DISTINCT x)", ftInteger, {I(1), I(1), I(4)}, "Integer:2"},
      {"MIN(x)", ftInteger, {Null(ftInteger), I(3), I(1)}, "Integer:1"},
      {"MAX(x)", ftString, {Str("b"), Str("c"), Str("a")}, "String:c"},
      {"MAX(x)", ftInteger, {}, "NULL:Integer"},
      {"COUNT(DISTINCT x)", ftString, {Str("a"), Str("A"), Str("a")}, "Integer:2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Aggregate(c.text, c.type, c.rows), c.expected) << c.text;
  }
}

// A group starts afresh at every reset.
TEST(AggregateTest, ResetStartsAGroup) {
  TRowOperator row;
  row.Add("x", ftInteger);
  test::TParsed p = ParseText("COUNT(DISTINCT x) * 100 + SUM(x)", false);
  p.expr->Bind(&row);
  for (int group = 0; group < 2; ++group) {
    // Without this reset the second pass would keep counting from the first one's state; with it,
    // each pass gives 2 distinct values times 100 plus the sum 16, which is 216.
    p.expr->ResetAggregate();
    for (int v : {5, 5, 6}) {
      row.Cell("x").SetInteger(v);
      p.expr->Accumulate({});
    }
    EXPECT_EQ(Render(p.expr->Evaluate({})), "LargeInt:216");
  }
}

// A stand-in query component: sub-query texts map to first-column rows.
class TStubQuery : public TVlmQueryContext {
 public:
  // Keys must match the sub-query text as rebuilt from tokens, with spaces between tokens, such as
  // "SELECT MAX ( x ) FROM t".
  std::map<std::string, std::vector<int32_t>> results;
  // Counts every OpenSubQuery call, so a test can check how often sub-query nodes ran their query.
  int opened = 0;

  class TCursor : public TVlmSubQuery {
   public:
    explicit TCursor(std::vector<int32_t> rows) : rows_(std::move(rows)) {}
    bool Eof() override { return pos_ >= rows_.size(); }
    void Next() override { ++pos_; }
    // Uses at(), so reading past the last row throws instead of reading out of range.
    void FirstColumn(TVlmValue& v) override { v.SetInteger(rows_.at(pos_)); }
    // Linear scan that compares each row as an integer against the probe, so any value
    // CompareValues finds equal counts as found.
    bool Locate(const TVlmValue& v) override {
      for (int32_t r : rows_) {
        TVlmValue x;
        x.SetInteger(r);
        if (CompareValues(x, v, false, false) == crEqual) return true;
      }
      return false;
    }

   private:
    std::vector<int32_t> rows_;
    size_t pos_ = 0;
  };

  std::unique_ptr<TVlmSubQuery> OpenSubQuery(const std::string& sql) override {
    ++opened;
    auto it = results.find(sql);
    // Text with no entry in results throws, so a case whose text is rebuilt differently fails
    // loudly.
    if (it == results.end()) throw Exception("unknown sub-query: " + sql);
    return std::make_unique<TCursor>(it->second);
  }
  int32_t LastAutoInc(const std::string& table, const std::string&, bool memory) override {
    // Table-name length plus 100 for MEMORY, so "abc" with MEMORY gives 103.
    return static_cast<int32_t>(table.size()) + (memory ? 100 : 0);
  }
};

TEST(SubQueryTest, ScalarInAndExists) {
  TRowOperator row;
  row.Add("a", ftInteger);
  row.Cell("a").SetInteger(2);
  TStubQuery q;
  q.results["SELECT MAX ( x ) FROM t"] = {42};
  q.results["SELECT x FROM t"] = {1, 2, 3};
  q.results["SELECT x FROM e"] = {};
  struct Case {
    const char* text;
    bool condition;
    const char* expected;
  };
  // With a = 2: MAX is 42, so the scalar plus 1 gives 43; "a + 5" is 7, which is not among 1, 2,
  // 3; the empty result and the three-row result each give a native error when used as a scalar.
  const Case cases[] = {
      {"(SELECT MAX(x) FROM t) + 1", false, "Integer:43"},
      {"a = (SELECT MAX(x) FROM t)", true, "Boolean:false"},
      {"(SELECT x FROM e)", false, "E56"},
      {"(SELECT x FROM t)", false, "E57"},
      {"a IN (SELECT x FROM t)", true, "Boolean:true"},
      {"a NOT IN (SELECT x FROM t)", true, "Boolean:false"},
      {"a + 5 IN (SELECT x FROM t)", true, "Boolean:false"},
      {"EXISTS (SELECT x FROM t)", true, "Boolean:true"},
      {"NOT EXISTS (SELECT x FROM t)", true, "Boolean:false"},
      {"EXISTS (SELECT x FROM e)", true, "Boolean:false"},
      {"a = 2 AND EXISTS (SELECT x FROM t)", true, "Boolean:true"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test::EvalText(c.text, &row, c.condition, &q), c.expected) << c.text;
  }
  // LASTAUTOINC asks the query component when it is not bound to an operator.
  test::TParsed last = ParseText("LASTAUTOINC(MEMORY abc)", false);
  TVlmEvalContext context;
  context.Query = &q;
  // Evaluated unbound, with only the context's Query set, so the value comes from
  // TStubQuery::LastAutoInc.
  EXPECT_EQ(Render(last.expr->Evaluate(context)), "Integer:103");
  // Bound to an operator tree without a base table.
  EXPECT_EQ(test::EvalText("LASTAUTOINC(abc)", &row, false, &q),
            "X:Internal Error: GetDbInfo: can't find TVelTable in AOTree");
  // Without a query component.
  EXPECT_EQ(test::EvalText("(SELECT x FROM t)", &row), "E55");
  // With no query component each sub-query form (scalar, IN, EXISTS) reports its own native error
  // code.
  EXPECT_EQ(test::EvalText("a IN (SELECT x FROM t)", &row, true), "E58");
  EXPECT_EQ(test::EvalText("EXISTS (SELECT x FROM t)", &row, true), "E59");
}

TEST(SubQueryTest, RunsOncePerNode) {
  TRowOperator row;
  row.Add("a", ftInteger);
  TStubQuery q;
  q.results["SELECT x FROM t"] = {1, 2, 3};
  q.results["SELECT MAX ( x ) FROM t"] = {3};
  test::TParsed p = ParseText(
      "a < (SELECT MAX(x) FROM t) AND a IN (SELECT x FROM t) AND EXISTS (SELECT x FROM t)", true);
  p.expr->Bind(&row);
  TVlmEvalContext context;
  context.Query = &q;
  // A value passes only when it is below MAX 3, in 1..3 and the EXISTS holds, so 1 and 2 are true;
  // five evaluations still open only three cursors, one per sub-query node.
  for (int v = 0; v < 5; ++v) {
    row.Cell("a").SetInteger(v);
    EXPECT_EQ(Render(p.expr->Evaluate(context)),
              v >= 1 && v <= 2 ? "Boolean:true" : "Boolean:false");
  }
  EXPECT_EQ(q.opened, 3);
}

// The sub-query's text is rebuilt from its tokens: quotes doubled, a "]" in
// a bracketed name doubled, wide parameter text kept.
TEST(SubQueryTest, TextRebuiltFromTokens) {
  TParams params;
  // The parameter value holds non-ASCII characters and a single quote, so the rebuilt literal must
  // keep the wide text and double the quote.
  params.CreateParam(ftWideString, "p").SetAsWideString(u"\u00e9\u20ac'");
  test::TParsed p =
      ParseText("a IN (SELECT [x]]y], u.[b c] FROM u WHERE s = 'it''s' AND w = :p AND (k > 1))",
                true, &params);
  auto* node = dynamic_cast<TVlmExprNodeSubQuery*>(p.expr->Root());
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->SQL(),
            "SELECT [x]]y] , u.[b c] FROM u WHERE s = 'it''s' AND w = '\u00e9\u20ac''' AND ( k "
            "> 1 )");
  // The rebuilt text lexes back to the same names and literals.
  TVelLexer again(node->SQL(), nullptr);
  ASSERT_TRUE(again.NextCommand());
  const std::vector<TToken>& tokens = again.Commands()[0].Tokens;
  EXPECT_EQ(tokens[1].Text, "x]y");
  EXPECT_EQ(tokens[11].Text, "it's");
  // Lexing the rebuilt text gives back the original name x]y, the literal it's and the parameter's
  // value, so nothing was lost or changed on the way through.
  EXPECT_EQ(tokens[15].Text, "\u00e9\u20ac'");
}

// Push-down and join pairs over a join of two tables.
TEST(PushDownTest, ConjunctsLandOnTheDeepestOperator) {
  TRowOperator left("l"), right("r"), join("j");
  left.Add("a", ftInteger);
  left.Add("b", ftInteger);
  right.Add("a", ftInteger);
  right.Add("c", ftInteger);
  for (TRowOperator* side : {&left, &right}) (void)side;
  // The join's columns are both sides' columns.
  TRowOperator both("l");
  join.left_ = &left;
  join.right_ = &right;

  class TJoin : public TRowOperator {
   public:
    TJoin(TRowOperator* l, TRowOperator* r) : l_(l), r_(r) {
      left_ = l;
      right_ = r;
    }
    // Sums the matches from both children, so the join resolves any column either side has, and a
    // name both sides have counts twice.
    int FindColumns(std::string_view name, std::string_view qualifier, std::vector<int32_t>* list,
                    bool mark) override {
      return l_->FindColumns(name, qualifier, list, mark) +
             r_->FindColumns(name, qualifier, list, mark);
    }

   private:
    TRowOperator* l_;
    TRowOperator* r_;
  };
  TJoin inner(&left, &right);
  test::TParsed p =
      ParseText("l.a = r.a AND l.b = 1 AND r.c > 2 AND l.b + r.c = 3 AND r.a = l.b", true);
  std::vector<TVlmColumnName> first, second;
  // Only the two cross-side equalities l.a = r.a and r.a = l.b are join pairs; the asserts below
  // fix which list each column of a pair lands in.
  EXPECT_EQ(p.expr->ExtractJoinPairs(&left, &right, first, second), 2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(second[0].TableQualifier + "." + second[0].FieldName, "l.a");
  EXPECT_EQ(first[0].TableQualifier + "." + first[0].FieldName, "r.a");
  EXPECT_EQ(second[1].TableQualifier + "." + second[1].FieldName, "r.a");
  EXPECT_EQ(first[1].TableQualifier + "." + first[1].FieldName, "l.b");
  // Every remaining conjunct lands on the deepest operator that holds all of its columns, which
  // leaves the root empty.
  p.expr->PushDown(&inner);
  EXPECT_EQ(p.expr->Root(), nullptr);
  EXPECT_EQ(left.FilterText(), "l.b = 1");
  EXPECT_EQ(right.FilterText(), "r.c > 2");
  EXPECT_EQ(inner.FilterText(), "(l.b + r.c) = 3");

  // An outer join keeps every condition out of its children; a condition
  // no operator can evaluate stays behind.
  TRowOperator l2("l"), r2("r");
  l2.Add("b", ftInteger);
  r2.Add("c", ftInteger);
  TJoin outer(&l2, &r2);
  outer.outer_ = true;
  test::TParsed q = ParseText("l.b = 1 AND r.c = 2 AND z.q = 3", true);
  // z.q matches no column in either child, so that conjunct cannot be placed and stays in the
  // expression.
  q.expr->PushDown(&outer);
  EXPECT_EQ(l2.FilterText(), "");
  EXPECT_EQ(outer.FilterText(), "(l.b = 1) AND (r.c = 2)");
  EXPECT_EQ(q.expr->GetText(nullptr), "(z.q = 3)");

  // A single comparison is a join pair by itself; a column both sides have
  // is ambiguous.
  test::TParsed single = ParseText("l.a = r.a", true);
  first.clear();
  second.clear();
  EXPECT_EQ(single.expr->ExtractJoinPairs(&left, &right, first, second), 1);
  // Extracting the only conjunct as a pair consumes it and leaves no root.
  EXPECT_EQ(single.expr->Root(), nullptr);
  test::TParsed ambiguous = ParseText("a = c", true);
  try {
    // Unqualified "a" exists on both sides, so the lookup is ambiguous and raises native error
    // 1054.
    ambiguous.expr->ExtractJoinPairs(&left, &right, first, second);
    ADD_FAILURE() << "no error";
  } catch (const VlmException& e) {
    EXPECT_EQ(e.NativeError(), 1054);
  }
}

}  // namespace
}  // namespace vel
