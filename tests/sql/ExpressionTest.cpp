/*
 * Checks VlmExpression end to end: parsing, binding to a one-row operator, evaluation, result
 * types and sizes, and the native codes and messages of parse errors. Most tests hand Check a
 * table of expression texts and the text EvalText should return. Each is evaluated as a value or a
 * condition against a fixture row with one column of each field type, where n and ns stay NULL.
 * Failures appear as "E<code>" for VlmException and "X:<message>" for other exceptions, so one
 * table can mix values and errors. The later tests read the parse tree, conjuncts and alias
 * resolution directly and parse every entry of the function table.
 */
#include "engine/sql/VlmExpression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/platform/DateTime.h"
#include "engine/platform/Params.h"
#include "engine/sql/VlmExprFunctions.h"
#include "tests/sql/ExprTestSupport.h"

namespace vel {
namespace {

using enum TFieldType;
using test::EvalText;
using test::ParseText;
using test::Render;
using test::TRowOperator;

// A failed encoding is reported through EXPECT_TRUE and the zero value is returned, so the test
// goes on with a wrong date instead of stopping.
TDateTime Day(int y, int m, int d) {
  TDateTime v = 0;
  EXPECT_TRUE(TryEncodeDate(y, m, d, v));
  return v;
}

// One row of every kind of column the expressions below read.
class ExpressionTest : public ::testing::Test {
 protected:
  // n and ns are added but never set, so they keep the NULL that Add stores and act as the NULL
  // operands below. big holds the largest 32-bit value and si the smallest 16-bit one, for the
  // wrap-around cases.
  void SetUp() override {
    row_.Add("i", ftInteger);
    row_.Add("n", ftInteger);
    row_.Add("s", ftString, 20);
    row_.Add("ns", ftString, 20);
    row_.Add("f", ftFloat);
    row_.Add("w", ftWord);
    row_.Add("si", ftSmallint);
    row_.Add("l", ftLargeint);
    row_.Add("d", ftDate);
    row_.Add("dt", ftDateTime);
    row_.Add("c", ftCurrency);
    row_.Add("b", ftBoolean);
    row_.Add("m", ftMemo);
    row_.Add("ws", ftWideString, 10);
    row_.Add("big", ftInteger);
    row_.Cell("i").SetInteger(7);
    row_.Cell("s").SetString("abc");
    row_.Cell("f").SetFloat(2.5);
    row_.Cell("w").SetWord(40000);
    row_.Cell("si").SetSmallInt(-32768);
    row_.Cell("l").SetLargeInt(int64_t{1} << 40);
    row_.Cell("d").SetDate(Day(2021, 3, 7));  // a Sunday
    TDateTime t = 0;
    // ASSERT_TRUE ends SetUp on failure. The time 13:45:30.250 is what the HOUR, MINUTE, SECOND
    // and MSECOND cases read back.
    ASSERT_TRUE(TryEncodeTime(13, 45, 30, 250, t));
    row_.Cell("dt").SetDateTime(Day(2021, 3, 7) + t);
    row_.Cell("c").SetCurrency(1.25);
    row_.Cell("b").SetBoolean(true);
    // The length 9 is the byte count of "memo text", which LENGTH(m) returns.
    row_.Cell("m").SetData(ftMemo, "memo text", 9);
    // Four characters, one of them non-ASCII; LENGTH(ws) = 4 and POS gives 2 for the two middle
    // characters.
    row_.Cell("ws").SetWideString(u"w\u00efde");
    row_.Cell("big").SetInteger(2147483647);
  }

  struct Case {
    const char* text;
    const char* expected;
  };
  // One condition flag covers the whole table, choosing ParseCondition over RequireValue. The text
  // is streamed with a mismatch so the failing case is named.
  void Check(const std::vector<Case>& cases, bool condition) {
    for (const Case& c : cases) {
      EXPECT_EQ(EvalText(c.text, &row_, condition), c.expected) << c.text;
    }
  }

  TRowOperator row_;
};

TEST_F(ExpressionTest, Arithmetic) {
  // Integer division truncates (10 / 4 gives 2), a literal past the 32-bit range becomes LargeInt,
  // and MOD yields LargeInt with the dividend's sign (-7 and 3 give -1). A date plus 1 is a
  // DateTime one day later.
  Check({{"1 + 2 * 3", "Integer:7"},
         {"10 / 4", "Integer:2"},
         {"10.0 / 4", "Float:2.5"},
         {"7 - 10", "Integer:-3"},
         {"i - 2 - 3", "Integer:2"},
         {"c * 2", "Currency:2.5"},
         {"-c", "Currency:-1.25"},
         {"+i", "Integer:7"},
         {"d + 1", "DateTime:2021-03-08"},
         {"l + 1", "LargeInt:1099511627777"},
         {"7 MOD 3", "LargeInt:1"},
         {"MOD(-7, 3)", "LargeInt:-1"},
         {"i * f", "Float:17.5"},
         {"2147483648", "LargeInt:2147483648"},
         {"-s", "E2089"}},
        false);
}

// Integer results wrap in their width, computed without signed overflow.
TEST_F(ExpressionTest, IntegerResultsWrapInTheirWidth) {
  // Worked numbers: big + 1 is 2147483647 + 1, which wraps to -2147483648; big * 2 is 4294967294,
  // which wraps to -2. l * l is 2^80, whose low 64 bits are 0. Negating -32768 in SmallInt wraps
  // back to itself, while si - 1 widens to Integer and gives -32769.
  Check({{"big + 1", "Integer:-2147483648"},
         {"big * 2", "Integer:-2"},
         {"-si", "SmallInt:-32768"},
         {"si - 1", "Integer:-32769"},
         {"(-2147483647 - 1) / -1", "Integer:-2147483648"},
         {"-(-2147483647 - 1)", "Integer:-2147483648"},
         {"l * l", "LargeInt:0"},
         {"ABS(-2147483647 - 1)", "Integer:-2147483648"},
         {"MOD(CAST(-9223372036854775807 AS LARGEINT) - 1, -1)", "LargeInt:0"}},
        false);
}

TEST_F(ExpressionTest, DivisionByZeroIsAnEngineError) {
  // Integer, float and computed zero divisors (i - 7 is 0) all end with the "X:" prefix. So the
  // exception raised is not a VlmException, since EvalText catches those first.
  Check({{"1 / 0", "X:Division by zero"},
         {"1.5 / 0", "X:Division by zero"},
         {"i / (i - 7)", "X:Division by zero"},
         {"MOD(7, 0)", "X:Division by zero"},
         {"7 MOD 0", "X:Division by zero"}},
        false);
}

// Arithmetic with a NULL operand is NULL; concatenation treats NULL as empty
// text and is NULL only when every operand is.
TEST_F(ExpressionTest, NullOperands) {
  // MOD of a NULL keeps MOD's LargeInt result type. ns || ns stays NULL because both operands are
  // NULL.
  Check({{"i + n", "NULL:Integer"},
         {"n + i", "NULL:Integer"},
         {"i - n", "NULL:Integer"},
         {"n * 2", "NULL:Integer"},
         {"i / n", "NULL:Integer"},
         {"-n", "NULL:Integer"},
         {"i + NULL", "NULL:Integer"},
         {"MOD(n, 2)", "NULL:LargeInt"},
         {"s || ns", "String:abc"},
         {"ns || 'x'", "String:x"},
         {"ns + 'x'", "String:x"},
         {"'a' || ns || 'b'", "String:ab"},
         {"ns || ns", "NULL:String"},
         {"s + ns", "String:abc"}},
        false);
}

TEST_F(ExpressionTest, WordMeetsOtherIntegersAsInteger) {
  // w holds 40000, above the SmallInt range. So w + si is 40000 + (-32768) = 7232 as Integer, and
  // w & 255 keeps the low byte of 0x9C40, which is 64.
  Check({{"w + 1", "Integer:40001"},
         {"w + si", "Integer:7232"},
         {"w - 50000", "Integer:-10000"},
         {"-w", "Integer:-40000"},
         {"w & 255", "Integer:64"}},
        false);
  // w > big compares 40000 with 2147483647 and gives false.
  Check({{"w = 40000", "Boolean:true"},
         {"w > i", "Boolean:true"},
         {"si < w", "Boolean:true"},
         {"w > big", "Boolean:false"}},
        true);
}

TEST_F(ExpressionTest, BitOperators) {
  // Integer shift counts wrap at the width: 1 SHL 33 gives 2, as 33 mod 32 is 1, and -1 SHR 28
  // shifts in zeros and leaves 15. si SHR 1 widens -32768 to 32 bits first (0xFFFF8000 >> 1 =
  // 2147467264), while a SmallInt count keeps SmallInt and gives -16384. LargeInt shifts of 64 or
  // more, or by a negative count, give 0. A Float or NULL operand gives NULL Integer.
  Check({{"6 SHL 2", "Integer:24"},
         {"6 << 2", "Integer:24"},
         {"5 XOR 3", "Integer:6"},
         {"5 ^ 3", "Integer:6"},
         {"~0", "Integer:-1"},
         {"i | 8", "Integer:15"},
         {"i & 3", "Integer:3"},
         {"1 SHL 33", "Integer:2"},
         {"-1 SHR 28", "Integer:15"},
         {"si SHR 1", "Integer:2147467264"},
         {"si SHR CAST(1 AS SMALLINT)", "SmallInt:-16384"},
         {"l SHR 40", "LargeInt:1"},
         {"l SHL 64", "LargeInt:0"},
         {"l SHR 70", "LargeInt:0"},
         {"l SHL -1", "LargeInt:0"},
         {"f & 1", "NULL:Integer"},
         {"~f", "NULL:Integer"},
         {"n | 1", "NULL:Integer"}},
        false);
}

TEST_F(ExpressionTest, Concatenation) {
  // Non-text operands are turned into text (1 || 2 is "12"). WideString with String stays
  // WideString, and String with Memo stays Memo.
  Check({{"'a' || 'b' || 'c'", "String:abc"},
         {"'a' + 1", "String:a1"},
         {"s + i", "String:abc7"},
         {"1 || 2", "String:12"},
         {"ws || 'x'", "WideString:w\u00efdex"},
         {"m || '!'", "Memo:memo text!"}},
        false);
}

TEST_F(ExpressionTest, StringFunctions) {
  // Text functions keep a Memo or WideString argument's type and give NULL for NULL input and for
  // an all-blank TRIM result, yet LENGTH of a NULL is 0. SUBSTRING treats a start of 0 like 1. It
  // gives NULL when the start is past the end or the length is negative, and a Float position
  // raises 2107.
  Check({{"UPPER(s)", "String:ABC"},
         {"LOWER('\u00c0B')", "String:\u00e0b"},
         {"UPPER(ns)", "NULL:String"},
         {"UPPER(i)", "String:7"},
         {"UPPER(m)", "Memo:MEMO TEXT"},
         {"TRIM('  a b  ')", "String:a b"},
         {"LTRIM('  a ')", "String:a "},
         {"RTRIM('  a ')", "String:  a"},
         {"TRIM('   ')", "NULL:String"},
         {"LENGTH(s)", "Integer:3"},
         {"LENGTH('')", "Integer:0"},
         {"LENGTH(ns)", "Integer:0"},
         {"LENGTH(ws)", "Integer:4"},
         {"LENGTH(m)", "Integer:9"},
         {"LENGTH(i)", "E2121"},
         {"POS('b', 'abc')", "Integer:2"},
         {"POSITION('z' IN s)", "Integer:0"},
         {"POS('\u00efd', ws)", "Integer:2"},
         {"POS(i, s)", "E2122"},
         {"POS(i, ws)", "E2123"},
         {"POS('a', i)", "E2124"},
         {"SUBSTRING('abcdef' FROM 2 FOR 3)", "String:bcd"},
         {"SUBSTRING('abc', 2)", "String:bc"},
         {"SUBSTRING('abc', 0, 2)", "String:ab"},
         {"SUBSTRING('abc', 5)", "NULL:String"},
         {"SUBSTRING('abc', 2, -1)", "NULL:String"},
         {"SUBSTRING(ws, 2, 2)", "WideString:\u00efd"},
         {"SUBSTRING(m, 1, 4)", "Memo:memo"},
         {"SUBSTRING(ns, 1)", "NULL:String"},
         {"SUBSTRING(s, n)", "NULL:String"},
         {"SUBSTRING(i, 1)", "E2125"},
         {"SUBSTRING(s, f)", "E2107"}},
        false);
}

TEST_F(ExpressionTest, NumericFunctions) {
  // Plain ROUND rounds halves upward (2.5 to 3, -2.5 to -2) and returns LargeInt, while ROUND with
  // digits returns Float. POWER of integers stays LargeInt, so 2^-1 is 0. Results outside their
  // type, like CEILING(1e10) into Integer or POWER(2, 63), raise 2093. HEX pads to the operand
  // width (8, 4 or 16 digits, two per character of text); option 1 adds "$" and option 2 gives
  // lower case with "0x". ISNULL with one argument tests for NULL, with two it replaces it.
  Check({{"ABS(-5)", "Integer:5"},
         {"ABS(f)", "Float:2.5"},
         {"ABS(-c)", "Currency:1.25"},
         {"ABS(w)", "Word:40000"},
         {"ABS(s)", "NULL:Float"},
         {"ABS(n)", "NULL:Integer"},
         {"CEILING(1.2)", "Integer:2"},
         {"CEIL(7)", "Integer:7"},
         {"FLOOR(-1.2)", "Integer:-2"},
         {"FLOOR(l)", "LargeInt:1099511627776"},
         {"CEILING(1e10)", "E2093"},
         {"FLOOR(-1e300)", "E2093"},
         {"POWER(2, 10)", "LargeInt:1024"},
         {"POWER(2.0, 0.5)", "Float:1.4142135623730951"},
         {"POW(3, 3)", "LargeInt:27"},
         {"POWER(2, -1)", "LargeInt:0"},
         {"POWER(2, 63)", "E2093"},
         {"ROUND(2.5)", "LargeInt:3"},
         {"ROUND(-2.5)", "LargeInt:-2"},
         {"ROUND(-2.6)", "LargeInt:-3"},
         {"ROUND(1.25, 1)", "Float:1.3"},
         {"ROUND(-1.26, 1)", "Float:-1.3"},
         {"ROUND(7)", "Integer:7"},
         {"ROUND(1e300)", "E2093"},
         {"SIGN(-3)", "Integer:-1"},
         {"SIGN(0.0)", "Integer:0"},
         {"SIGN(n)", "NULL:Integer"},
         {"TRUNCATE(-2.7)", "LargeInt:-2"},
         {"TRUNC(2.789, 2)", "Float:2.78"},
         {"TRUNCATE(1e300)", "E2093"},
         {"HEX(255)", "String:000000FF"},
         {"HEX(255, 1)", "String:$000000FF"},
         {"HEX(255, 2)", "String:0x000000ff"},
         {"HEX('AB')", "String:4142"},
         {"HEX(si)", "String:8000"},
         {"HEX(-1)", "String:FFFFFFFF"},
         {"HEX(l)", "String:0000010000000000"},
         {"HEX(f)", "NULL:String"},
         {"HEX(255, 'x')", "E2107"},
         {"RAND(1)", "LargeInt:0"},
         {"CAST(1.6 AS INTEGER)", "Integer:2"},
         {"CAST(4294967296.0 AS INTEGER)", "E2093"},
         {"CAST('abc' AS INTEGER)", "E2093"},
         {"CAST(i, STRING)", "String:7"},
         {"CAST(NULL AS INTEGER)", "NULL:Integer"},
         {"ISNULL(n, 0)", "Integer:0"},
         {"ISNULL(i, 0)", "Integer:7"},
         {"ISNULL(NULL, 5)", "E68"},
         {"ISNULL(n)", "Boolean:true"}},
        false);
  // RANDOM has no fixed value, so only the type and the range [0, 1) are checked. The number
  // starts after the six characters of "Float:".
  const std::string r = EvalText("RANDOM", &row_);
  ASSERT_EQ(r.rfind("Float:", 0), 0u) << r;
  const double v = std::stod(r.substr(6));
  EXPECT_TRUE(v >= 0 && v < 1) << r;
}

TEST_F(ExpressionTest, DateFunctions) {
  // For the Sunday in d, WEEKDAY gives 1 and DAYOFWEEK gives 7. Date parts are Word, and a string
  // argument raises 2140 unless it is CAST to DATE first. TODATE takes single-digit fields, Roman
  // month numerals (IX for 9) and AMPM, where 07:30 pm gives hour 19. Empty or NULL text gives a
  // NULL DateTime.
  Check({{"YEAR(d)", "Word:2021"},
         {"QUARTER(d)", "Word:1"},
         {"MONTH(d)", "Word:3"},
         {"DAY(d)", "Word:7"},
         {"WEEKDAY(d)", "Word:1"},
         {"DAYOFWEEK(d)", "Word:7"},
         {"DAYNAME(d)", "String:Sunday"},
         {"MONTHNAME(d)", "String:March"},
         {"HOUR(dt)", "Word:13"},
         {"MINUTE(dt)", "Word:45"},
         {"SECOND(dt)", "Word:30"},
         {"MSECOND(dt)", "Word:250"},
         {"EXTRACT(MONTH FROM dt)", "Word:3"},
         {"EXTRACT(DAY, d)", "Word:7"},
         {"QUARTER(CAST('2020-05-01' AS DATE))", "Word:2"},
         {"YEAR(n)", "NULL:Word"},
         {"YEAR('2020-01-01')", "E2140"},
         {"YEAR(CAST('2020-01-01' AS DATE))", "Word:2020"},
         {"TOSTRING(d, 'YYYY-MM-DD')", "String:2021-03-07"},
         {"TOSTRING(dt FROM 'DD.MM.YY HH24:NN')", "String:07.03.21 13:45"},
         {"TOSTRING(n, 'YYYY')", "NULL:String"},
         {"TOSTRING(s, 'YYYY')", "E2140"},
         {"TODATE('2021-3-7', 'YYYY-MM-DD')", "DateTime:2021-03-07"},
         {"YEAR(TODATE('01 IX 2020', 'DD RM YYYY'))", "Word:2020"},
         {"MONTH(TODATE('01 IX 2020', 'DD RM YYYY'))", "Word:9"},
         {"HOUR(TODATE('07:30 pm', 'HH:NN AMPM'))", "Word:19"},
         {"TODATE('07:30 xm', 'HH:NN AMPM')", "E2146"},
         {"TODATE(ns, 'YYYY')", "NULL:DateTime"},
         {"TODATE('', 'YYYY')", "NULL:DateTime"},
         {"TODATE(NULL, 'YYYY')", "NULL:DateTime"}},
        false);
  // The failure for text that does not fit the format is not a VlmException; only its "X:" prefix
  // is checked.
  EXPECT_EQ(EvalText("TODATE(s, 'YYYY')", &row_).substr(0, 2), "X:");
  Check({{"TODATE(ns, 'YYYY') IS NULL", "Boolean:true"}}, true);
  // An operator without columns is enough for the clock functions. Their values change between
  // runs, so only the type prefix is compared.
  TRowOperator none;
  for (const char* now : {"NOW", "SYSDATE", "CURRENT_TIMESTAMP"}) {
    EXPECT_EQ(EvalText(now, &none).substr(0, 9), "DateTime:") << now;
  }
  EXPECT_EQ(EvalText("CURRENT_DATE", &none).substr(0, 5), "Date:");
  EXPECT_EQ(EvalText("CURRENT_TIME", &none).substr(0, 5), "Time:");
}

TEST_F(ExpressionTest, Conditions) {
  // Three-valued logic: AND with a NULL side is NULL unless the other side is false, and OR is
  // NULL unless the other is true. IN with a NULL item is NULL when nothing matches. 0 BETWEEN 1
  // AND NULL is false because 0 < 1 already decides it. NOT applies to the whole comparison. LIKE
  // and = on strings respect case, a string compared with d is converted to a date, and Boolean
  // against Date raises 25.
  Check({{"NOT i = 1", "Boolean:true"},
         {"! i = 1", "Boolean:true"},
         {"i = 7 AND n = 1", "NULL:Boolean"},
         {"n = 1 AND i = 2", "Boolean:false"},
         {"i = 7 OR n = 1", "Boolean:true"},
         {"i = 1 OR n = 1", "NULL:Boolean"},
         {"s = 'abc' && i = 7", "Boolean:true"},
         {"i IN (1, NULL)", "NULL:Boolean"},
         {"i IN (7, NULL)", "Boolean:true"},
         {"n NOT IN (1, 2)", "NULL:Boolean"},
         {"i NOT IN (1, 2)", "Boolean:true"},
         {"0 BETWEEN 1 AND NULL", "Boolean:false"},
         {"5 BETWEEN 1 AND NULL", "NULL:Boolean"},
         {"i NOT BETWEEN 1 AND 5", "Boolean:true"},
         {"n BETWEEN 1 AND 5", "NULL:Boolean"},
         {"'abc' LIKE 'A%'", "Boolean:false"},
         {"s LIKE 'a_c'", "Boolean:true"},
         {"s NOT LIKE 'a%'", "Boolean:false"},
         {"i LIKE '7'", "Boolean:true"},
         {"b LIKE d", "E2114"},
         {"ns IS NULL", "Boolean:true"},
         {"s IS NOT NULL", "Boolean:true"},
         {"n = NULL", "NULL:Boolean"},
         {"i = 7 IS TRUE", "Boolean:true"},
         {"i = 1 IS NOT FALSE", "Boolean:false"},
         {"i = 1 IS FALSE", "Boolean:true"},
         {"n = 1 IS UNKNOWN", "Boolean:true"},
         {"n = 1 IS NOT UNKNOWN", "Boolean:false"},
         {"c < (i + f)", "Boolean:true"},
         {"(i + f) > c", "Boolean:true"},
         {"((i = 7))", "Boolean:true"},
         {"TRUE", "Boolean:true"},
         {"TRUE = b", "Boolean:true"},
         {"ISNULL(n)", "Boolean:true"},
         {"ISNULL(n, 0) = 0", "Boolean:true"},
         {"s = 'ABC'", "Boolean:false"},
         {"d = '2021-03-07'", "Boolean:true"},
         {"b = d", "E25"}},
        true);
}

// LIKE matches a NULL operand as the empty text.
TEST_F(ExpressionTest, LikeMatchesNullAsEmptyText) {
  // ns LIKE '_' is false because empty text has no character for '_'. s LIKE ns is false because
  // an empty pattern matches only empty text.
  Check({{"ns LIKE '%'", "Boolean:true"},
         {"ns LIKE ''", "Boolean:true"},
         {"ns LIKE '_'", "Boolean:false"},
         {"s LIKE ns", "Boolean:false"},
         {"ns LIKE ns", "Boolean:true"},
         {"NULL LIKE ''", "Boolean:true"},
         {"ns NOT LIKE '%'", "Boolean:false"}},
        true);
}

// Result types and the widths of computed string columns.
TEST_F(ExpressionTest, ResultTypesAndSizes) {
  struct SizeCase {
    const char* text;
    TFieldType type;
    int32_t size;
  };
  // Non-text results report size 0. LOWER(i) is 11, the length of "-2147483648". s || i adds 20
  // and 11 to 31, and s || 'xy' adds 20 and 2 to 22. Each HEX width is its digit count plus 2:
  // 8+2, 4+2, 16+2 and 2*20+2. SUM of integer types widens to LargeInt, while AVG(si) stays
  // SmallInt.
  const SizeCase cases[] = {
      {"UPPER(s)", ftString, 20},
      {"LOWER(i)", ftString, 11},
      {"TRIM(ws)", ftString, 30},
      {"LTRIM(f)", ftString, 26},
      {"RTRIM(c)", ftString, 21},
      {"SUBSTRING(s, 2)", ftString, 20},
      {"SUBSTRING(ws, 2)", ftWideString, 10},
      {"UPPER(m)", ftMemo, 0},
      {"SUBSTRING(m, 2)", ftMemo, 0},
      {"s || m", ftMemo, 0},
      {"HEX(i)", ftString, 10},
      {"HEX(s)", ftString, 42},
      {"HEX(l)", ftString, 18},
      {"HEX(si)", ftString, 6},
      {"s || i", ftString, 31},
      {"s || 'xy'", ftString, 22},
      {"CAST(f AS STRING)", ftString, 26},
      {"DAYNAME(d)", ftString, 9},
      {"ISNULL(ns, s)", ftString, 20},
      {"LENGTH(s)", ftInteger, 0},
      {"w + si", ftInteger, 0},
      {"-w", ftInteger, 0},
      {"-si", ftSmallint, 0},
      {"10 / 4", ftInteger, 0},
      {"i / f", ftFloat, 0},
      {"si / si", ftFloat, 0},
      {"CEILING(f)", ftInteger, 0},
      {"ROUND(f)", ftLargeint, 0},
      {"ROUND(f, 1)", ftFloat, 0},
      {"ROUND(si)", ftSmallint, 0},
      {"MOD(i, 2)", ftLargeint, 0},
      {"POWER(i, 2)", ftLargeint, 0},
      {"POWER(f, 2)", ftFloat, 0},
      {"YEAR(d)", ftWord, 0},
      {"SUM(i)", ftLargeint, 0},
      {"SUM(si)", ftLargeint, 0},
      {"SUM(f)", ftFloat, 0},
      {"SUM(c)", ftCurrency, 0},
      {"AVG(si)", ftSmallint, 0},
      {"AVG(f)", ftFloat, 0},
      {"MIN(s)", ftString, 20},
      {"MAX(d)", ftDate, 0},
      {"COUNT(*)", ftInteger, 0},
      {"COUNT(DISTINCT s)", ftInteger, 0},
  };
  // Types and sizes come from parse and Bind alone; nothing is evaluated.
  for (const SizeCase& c : cases) {
    test::TParsed p = ParseText(c.text, false);
    p.expr->Bind(&row_);
    EXPECT_EQ(p.expr->GetResultType(), c.type) << c.text;
    EXPECT_EQ(p.expr->GetResultSize(), c.size) << c.text;
  }
}

// Every malformed expression raises its native error with the message text.
TEST(ExpressionErrorsTest, ParseErrors) {
  struct ErrorCase {
    const char* text;
    bool condition;
    const char* message;
  };
  // Columns count from 1 and point at the first character of the unexpected token; 'AND' in "i = 1
  // AND" starts at column 7.
  const ErrorCase cases[] = {
      {"i = 1 AND", true, "Boolean expression expected, but 'AND' found at line 1, column 7"},
      {"i = 1 OR", true, "Boolean expression expected, but 'OR' found at line 1, column 7"},
      {"NOT", true, "Boolean expression expected, but 'NOT' found at line 1, column 1"},
      {"i", true, "Boolean expression expected, but 'i' found at line 1, column 1"},
      {"FOO(1) = 1", true, "Boolean expression expected, but 'FOO' found at line 1, column 1"},
      {"i = 1 IS maybe", true, "Unexpected token 'maybe' found at line 1, column 10"},
      {"i = 1 IS NOT maybe", true, "Unexpected token 'maybe' found at line 1, column 14"},
      {"i = 1 IS NULL", true,
       "Token 'TRUE, FALSE or UNKNOWN' expected, but 'NULL' found at line 1, column 10"},
      {"FOO(1)", false, "Expression expected, but 'FOO' found at line 1, column 1"},
      {"1 + (2 3)", false, "')' symbol expected, but '3' found at line 1, column 8"},
      {"UPPER 1", false, "'(' symbol expected, but '1' found at line 1, column 7"},
      {"UPPER()", false,
       "String argument expected for function 'UPPER', but ')' found at line 1, column 7"},
      {"UPPER(s s)", false, "')' symbol expected, but 's' found at line 1, column 9"},
      {"LENGTH()", false, "Argument expected for function 'LENGTH' at line 1, column 8"},
      {"POS('a' 'b')", false, "Token ',' or 'IN' expected, but 'b' found at line 1, column 9"},
      {"SUBSTRING('a' 1)", false,
       "Token ',' or 'from' expected, but '1' found at line 1, column 15"},
      {"SUBSTRING('a', 1 2)", false,
       "Token ')' or ',' or 'FOR' expected, but '2' found at line 1, column 18"},
      {"SUBSTRING('a', 'x')", false,
       "Argument expected for function 'SUBSTRING' at line 1, column 16"},
      {"ABS()", false, "Argument expected for function 'ABS' at line 1, column 5"},
      {"ABS 1", false, "'(' symbol expected, but '1' found at line 1, column 5"},
      {"ABS(1 2)", false, "')' symbol expected, but '2' found at line 1, column 7"},
      {"MOD(1)", false, "Token ',' expected, but ')' found at line 1, column 6"},
      {"MOD(1,)", false, "Argument expected for function 'MOD' at line 1, column 7"},
      {"ROUND(1,)", false, "Argument expected for function 'ROUND' at line 1, column 9"},
      {"YEAR d", false, "'(' symbol expected, but 'd' found at line 1, column 6"},
      {"YEAR()", false, "Argument expected for function 'YEAR' at line 1, column 6"},
      {"YEAR(d d)", false, "')' symbol expected, but 'd' found at line 1, column 8"},
      {"EXTRACT YEAR", false, "'(' symbol expected, but 'YEAR' found at line 1, column 9"},
      {"EXTRACT(YEAR d)", false, "FROM or ',' expected, but 'd' found at line 1, column 14"},
      {"CAST(i AS BLOB)", false, "Cannot convert an expression to specified type: 'unknown'"},
      {"CAST(i AS INTEGER x)", false, "')' symbol expected, but 'x' found at line 1, column 19"},
      {"ISNULL i", false, "'(' symbol expected, but 'i' found at line 1, column 8"},
      {"ISNULL()", false, "Argument expected for function 'ISNULL' at line 1, column 8"},
      {"ISNULL(i i)", false, "')' symbol expected, but 'i' found at line 1, column 10"},
      {"SUM 1", false, "'(' symbol expected, but '1' found at line 1, column 5"},
      {"SUM()", false, "Argument expected for function 'SUM' at line 1, column 5"},
      {"SUM(i i)", false, "')' symbol expected, but 'i' found at line 1, column 7"},
      {"COUNT(* x)", false, "')' symbol expected, but 'x' found at line 1, column 9"},
      {"LASTAUTOINC x", false, "'(' symbol expected, but 'x' found at line 1, column 13"},
      {"LASTAUTOINC(MEMORY ,)", false, "Table name expected, but ',' found at line 1, column 20"},
      {"LASTAUTOINC(t PASSWORD x)", false,
       "Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, "
       "column 24"},
      {"LASTAUTOINC(t x)", false, "')' symbol expected, but 'x' found at line 1, column 15"},
  };
  // Text that parses leaves "no error", which matches no case. When the native-error suffix is
  // missing, find returns npos and substr keeps the whole message.
  for (const ErrorCase& c : cases) {
    std::string message = "no error";
    try {
      ParseText(c.text, c.condition);
    } catch (const VlmException& e) {
      message = e.Message();
    }
    const size_t cut = message.find(" - Native error: ");
    EXPECT_EQ(message.substr(0, cut), c.message) << c.text;
  }
}

TEST(ExpressionErrorsTest, NativeCodesOfParseErrors) {
  struct CodeCase {
    const char* text;
    bool condition;
    int32_t code;
  };
  // Each function family has its own codes for a missing '(', a missing argument and a bad
  // separator or ')'. The two bare-word format cases, in TODATE and TOSTRING, both expect 2144,
  // and TOSTRING with an extra token expects SUBSTRING's 2131.
  const CodeCase cases[] = {
      {"i = 1 AND", true, 1038},
      {"i = 1 OR", true, 1037},
      {"NOT", true, 1040},
      {"i", true, 1041},
      {"i = 1 IS x", true, 1042},
      {"i = 1 IS NOT x", true, 1043},
      {"i = 1 IS NULL", true, 1044},
      {"FOO(1)", false, 1090},
      {"UPPER 1", false, 2094},
      {"UPPER()", false, 2096},
      {"UPPER(s s)", false, 2095},
      {"LENGTH 1", false, 2137},
      {"LENGTH()", false, 2138},
      {"LENGTH(s s)", false, 2139},
      {"POS 1", false, 2132},
      {"POS()", false, 2134},
      {"POS('a' 'b')", false, 2135},
      {"POS('a',)", false, 2136},
      {"POS('a', 'b' 'c')", false, 2133},
      {"SUBSTRING 1", false, 2126},
      {"SUBSTRING()", false, 2127},
      {"SUBSTRING('a' 1)", false, 2128},
      {"SUBSTRING('a',)", false, 2129},
      {"SUBSTRING('a', 1 2)", false, 2130},
      {"SUBSTRING('a', 1, 2 3)", false, 2131},
      {"ABS 1", false, 78},
      {"ABS()", false, 79},
      {"ABS(1 2)", false, 80},
      {"MOD(1)", false, 81},
      {"MOD(1,)", false, 82},
      {"HEX(1,)", false, 83},
      {"YEAR 1", false, 71},
      {"YEAR(1 2)", false, 72},
      {"YEAR()", false, 73},
      {"EXTRACT 1", false, 74},
      {"EXTRACT(YEAR 1)", false, 75},
      {"CAST(1 AS BYTES)", false, 2115},
      {"CAST(1 AS INTEGER 2)", false, 2116},
      {"ISNULL 1", false, 69},
      {"ISNULL()", false, 66},
      {"ISNULL(1 2)", false, 67},
      {"SUM 1", false, 2104},
      {"SUM()", false, 2105},
      {"SUM(1 2)", false, 2106},
      {"COUNT(* 2)", false, 2103},
      {"LASTAUTOINC 1", false, 2155},
      {"LASTAUTOINC(MEMORY ,)", false, 2152},
      {"LASTAUTOINC(t PASSWORD x)", false, 2153},
      {"LASTAUTOINC(t x)", false, 2154},
      {"TODATE 1", false, 2142},
      {"TODATE()", false, 2141},
      {"TODATE('a' 'b')", false, 2143},
      {"TODATE('a', b)", false, 2144},
      {"TODATE('a', 'b' 1)", false, 2145},
      {"TOSTRING 1", false, 2147},
      {"TOSTRING()", false, 2148},
      {"TOSTRING(d 'b')", false, 2149},
      {"TOSTRING(d FROM b)", false, 2144},
      {"TOSTRING(d, 'b' 1)", false, 2131},
      {"1 + (2 3)", false, 2111},
      {"12g", false, 44},
      {"(1", false, 1},
  };
  for (const CodeCase& c : cases) {
    // code stays 0 when no VlmException is raised, which matches no expected entry.
    int32_t code = 0;
    try {
      ParseText(c.text, c.condition);
    } catch (const VlmException& e) {
      code = e.NativeError();
    }
    EXPECT_EQ(code, c.code) << c.text;
  }
}

TEST(ExpressionErrorsTest, FullMessages) {
  TRowOperator row;
  row.Add("a", ftInteger);
  // Runs parse, Bind and evaluation, so a message can come from any stage: the ISNULL mismatch and
  // the unknown field x come after ParseText has returned. Evaluate gets a default context.
  auto message = [&](const char* text, bool condition) {
    try {
      test::TParsed p = ParseText(text, condition);
      p.expr->Bind(&row);
      p.expr->Evaluate({});
    } catch (const VlmException& e) {
      return e.Message();
    }
    return std::string("no error");
  };
  EXPECT_EQ(message("a = 1 AND", true),
            "Boolean expression expected, but 'AND' found at line 1, column 7 - Native error: "
            "01038");
  EXPECT_EQ(message("ISNULL(NULL, a)", false),
            "Types mismatches in SQL function ISNULL: 0, 3 - Native error: 00068");
  EXPECT_EQ(message("x = 1", true), "Field '.x' not found - Native error: 02108");
  // Line and column count across newlines: b is on the third line at column 4.
  EXPECT_EQ(message("\n  UPPER(\n a b)", false),
            "')' symbol expected, but 'b' found at line 3, column 4 - Native error: 02095");
}

TEST(ExpressionParseTest, Structure) {
  // Nested ANDs are flattened into one opAnd node with four children, and Conjuncts lists the same
  // four terms.
  test::TParsed p = ParseText("(a = 1 AND b = 2) AND (c = 3 AND d = 4)", true);
  ASSERT_EQ(p.expr->Root()->Code(), opAnd);
  EXPECT_EQ(p.expr->Root()->Children().size(), 4u);
  EXPECT_EQ(p.expr->Conjuncts().size(), 4u);

  test::TParsed minus = ParseText("a - b", false);
  // Subtraction is stored as addition of a negated right operand.
  ASSERT_EQ(minus.expr->Root()->Code(), opAdd);
  EXPECT_EQ(minus.expr->Root()->Child(1)->Code(), opNegate);

  // A bracketed name may contain a space, and the brackets are not part of ColumnName.
  test::TParsed col = ParseText("t.[my col]", false);
  ASSERT_TRUE(col.expr->IsColumnRef());
  EXPECT_EQ(col.expr->ColumnQualifier(), "t");
  EXPECT_EQ(col.expr->ColumnName(), "my col");
  test::TParsed notcol = ParseText("1", false);
  // ColumnName throws on anything but a column reference.
  EXPECT_THROW(notcol.expr->ColumnName(), VlmException);

  // The parse stops at the first token that does not belong to it.
  test::TParsed stop = ParseText("a + 1 FROM t", false);
  EXPECT_FALSE(stop.consumed);
  TToken t;
  ASSERT_TRUE(stop.lexer->CurrentToken(t));
  EXPECT_EQ(t.Text, "FROM");

  // Aliases of plain columns in the select list.
  test::TParsed alias = ParseText("x = 1 AND y = 2", true);
  // Alias X names the plain column t.a and alias y a computed item. Only the plain column's alias
  // is replaced, and the match ignores case, so x finds X.
  std::vector<TVlmSelectListItem> list(2);
  list[0].TableQualifier = "t";
  list[0].FieldName = "a";
  list[0].Alias = "X";
  list[1].FieldName = "b";
  list[1].Alias = "y";
  list[1].IsExpression = true;
  alias.expr->ResolveAliases(list);
  EXPECT_EQ(alias.expr->GetText(nullptr), "(t.a = 1) AND (y = 2)");

  EXPECT_TRUE(ParseText("1 + 2", false).expr->IsConstant());
  EXPECT_FALSE(ParseText("1 + a", false).expr->IsConstant());
  EXPECT_TRUE(ParseText("SUM(a) + 1", false).expr->HasAggregate());
  // Parse on an expression that ParseText has already parsed throws Exception.
  EXPECT_THROW(ParseText("a", false).expr->Parse(), Exception);
}

// The function table is the single place that names functions.
TEST(ExpressionParseTest, EveryTableEntryParses) {
  // Builds a small call for each entry from its syntax kind: no arguments for fsNoArgs and
  // fsRandom, two for the two-argument kinds, the FROM, AS or table forms for the special kinds,
  // and one argument otherwise. Each call must parse to its end and leave a root node. A new
  // syntax kind that "(1)" does not suit needs its own case here.
  for (const TVlmFunctionEntry& e : FunctionTable()) {
    std::string text(e.name);
    switch (e.syntax) {
      case TVlmFunctionSyntax::fsNoArgs:
      case TVlmFunctionSyntax::fsRandom:
        break;
      case TVlmFunctionSyntax::fsPos:
      case TVlmFunctionSyntax::fsPosition:
      case TVlmFunctionSyntax::fsNumeric2:
        text += "(1, 2)";
        break;
      case TVlmFunctionSyntax::fsSubstring:
        text += "('a', 1)";
        break;
      case TVlmFunctionSyntax::fsExtract:
        text += "(YEAR FROM d)";
        break;
      case TVlmFunctionSyntax::fsToDate:
      case TVlmFunctionSyntax::fsToString:
        text += "(d, 'YYYY')";
        break;
      case TVlmFunctionSyntax::fsCast:
        text += "(1 AS INTEGER)";
        break;
      case TVlmFunctionSyntax::fsLastAutoInc:
        text += "(t)";
        break;
      default:
        text += "(1)";
    }
    test::TParsed p = ParseText(text, false);
    EXPECT_TRUE(p.consumed) << text;
    ASSERT_NE(p.expr->Root(), nullptr) << text;
  }
}

}  // namespace
}  // namespace vel
