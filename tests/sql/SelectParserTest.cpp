/*
 * Tests the SELECT parser through TVelSQLUnion, which parses a whole query expression. ParseSelect
 * runs the lexer and parser over a statement. It returns the tree printed by Dump, with any
 * leftover token appended, or the error's native code and message. The two parameterized suites
 * therefore compare one string per case: SelectParses for accepted forms and their printed tree,
 * SelectFails for rejected forms with their code, line and column. Two more tests read parsed
 * fields directly and check the error for a command with no tokens left.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/sql/VelLexer.h"
#include "engine/sql/VelSQLSelect.h"
#include "engine/sql/VelSQLUnion.h"
#include "engine/values/VlmException.h"

namespace vel {
namespace {

// The printed tree of a parsed statement, followed by " | rest: <token>"
// when the statement stops before the end of the command; "E<code>: <text>"
// for a parse error (the text without the native-error suffix).
std::string ParseSelect(const std::string& sql) {
  try {
    TVelLexer lexer(sql, nullptr);
    // NextCommand must run before the parser is built so the lexer stands on the first token.
    lexer.NextCommand();
    TVelSQLUnion statement(&lexer);
    std::string s = statement.Dump();
    TToken rest;
    // A token still present means the parse stopped before the end of the command.
    if (lexer.CurrentToken(rest)) s += " | rest: " + rest.Text;
    return s;
  } catch (const VlmException& e) {
    std::string text = e.what();
    // Without the suffix, rfind returns npos and the message is kept whole.
    const size_t suffix = text.rfind(" - Native error: ");
    if (suffix != std::string::npos) text.resize(suffix);
    return "E" + std::to_string(e.NativeError()) + ": " + text;
  }
}

// A statement and the exact ParseSelect output expected for it, shared by both suites.
struct Case {
  const char* sql;
  const char* expected;
};

class SelectParses : public ::testing::TestWithParam<Case> {};

TEST_P(SelectParses, IntoTheExpectedTree) {
  EXPECT_EQ(ParseSelect(GetParam().sql), GetParam().expected) << GetParam().sql;
}

// Dump prints keywords in upper case, drops ASC and ALL, writes aliases with AS and computed
// select items in braces, and puts each join in parentheses, nested to the left. MINUS prints as
// EXCEPT. The set-operation cases show INTERSECT binding tighter, with UNION and EXCEPT grouped
// left to right.
INSTANTIATE_TEST_SUITE_P(
    Forms, SelectParses,
    ::testing::Values(
        Case{"SELECT * FROM t", "SELECT * FROM t"}, Case{"select all * from t", "SELECT * FROM t"},
        Case{"SELECT DISTINCT a FROM t", "SELECT DISTINCT a FROM t"},
        Case{"SELECT TOP 10 a FROM t", "SELECT TOP 10 a FROM t"},
        Case{"SELECT TOP 10, 5 * FROM t", "SELECT TOP 10,5 * FROM t"},
        // Aliases: AS with a name, directly a word, quoted or bracketed name.
        Case{"SELECT a x, b AS y, c 'z z', d [w] FROM t",
             "SELECT a AS x, b AS y, c AS z z, d AS w FROM t"},
        Case{"SELECT t.a, t.*, u.* FROM t, u", "SELECT t.a, t.*, u.* FROM t, u"},
        Case{"SELECT a + 1 AS n, UPPER(b) FROM t", "SELECT {(a + 1)} AS n, {UPPER(b)} FROM t"},
        Case{"SELECT COUNT(*) FROM t", "SELECT {COUNT(*)} FROM t"},
        Case{"SELECT * INTO r FROM t", "SELECT * INTO r FROM t"},
        Case{"SELECT * INTO MEMORY r FROM t", "SELECT * INTO MEMORY r FROM t"},
        Case{"SELECT * INTO db.r FROM t", "SELECT * INTO db.r FROM t"},
        Case{"SELECT * FROM MEMORY t", "SELECT * FROM MEMORY t"},
        Case{"SELECT * FROM memory", "SELECT * FROM memory"},
        Case{"SELECT * FROM db.t AS x PASSWORD 'secret'",
             "SELECT * FROM db.t AS x PASSWORD 'secret'"},
        Case{"SELECT * FROM [my table] x, \"other\" y", "SELECT * FROM my table AS x, other AS y"},
        // Joins nest to the left; a plain JOIN is INNER.
        Case{"SELECT * FROM a JOIN b ON a.k = b.k", "SELECT * FROM (a INNER JOIN b ON a.k = b.k)"},
        Case{"SELECT * FROM a LEFT OUTER JOIN b ON a.k = b.k RIGHT JOIN c USING (k, m)",
             "SELECT * FROM ((a LEFT JOIN b ON a.k = b.k) RIGHT JOIN c USING (k, m))"},
        Case{"SELECT * FROM a CROSS JOIN b", "SELECT * FROM (a CROSS JOIN b)"},
        Case{"SELECT * FROM a NATURAL FULL JOIN b", "SELECT * FROM (a NATURAL FULL JOIN b)"},
        Case{"SELECT * FROM a NATURAL JOIN b", "SELECT * FROM (a NATURAL INNER JOIN b)"},
        Case{"SELECT * FROM a INNER JOIN b USING (k)", "SELECT * FROM (a INNER JOIN b USING (k))"},
        Case{"SELECT * FROM (a JOIN b ON a.k = b.k) JOIN c ON c.k = a.k",
             "SELECT * FROM ((a INNER JOIN b ON a.k = b.k) INNER JOIN c ON c.k = a.k)"},
        Case{"SELECT * FROM a x JOIN (b y) ON x.k = y.k",
             "SELECT * FROM (a AS x INNER JOIN b AS y ON x.k = y.k)"},
        // WHERE, GROUP BY, HAVING, ORDER BY.
        Case{"SELECT a FROM t WHERE a > 1 AND b = 'x'",
             "SELECT a FROM t WHERE (a > 1) AND (b = 'x')"},
        Case{"SELECT k, SUM(v) FROM t GROUP BY k, t.m HAVING k > 0",
             "SELECT k, {SUM(v)} FROM t GROUP BY k, t.m HAVING k > 0"},
        Case{"SELECT a FROM t ORDER BY a, t.b DESC, c ASC, d NOCASE, e DESC NOCASE",
             "SELECT a FROM t ORDER BY a, t.b DESC, c, d NOCASE, e DESC NOCASE"},
        Case{"SELECT a x, b AS y FROM t ORDER BY y", "SELECT a AS x, b AS y FROM t ORDER BY y"},
        // Aliases of plain columns are replaced in WHERE, HAVING and ON, not
        // those of computed items, and not with SELECT *.
        Case{"SELECT t.a AS x, b + 1 AS y FROM t WHERE x = 1 AND y = 2",
             "SELECT t.a AS x, {(b + 1)} AS y FROM t WHERE (t.a = 1) AND (y = 2)"},
        Case{"SELECT k AS g FROM t GROUP BY k HAVING g > 1",
             "SELECT k AS g FROM t GROUP BY k HAVING k > 1"},
        Case{"SELECT u.k AS z FROM t JOIN u ON t.k = z",
             "SELECT u.k AS z FROM (t INNER JOIN u ON t.k = u.k)"},
        // Query expressions: INTERSECT first, then left to right.
        Case{"SELECT a FROM t UNION SELECT a FROM u INTERSECT SELECT a FROM v",
             "(SELECT a FROM t) UNION ((SELECT a FROM u) INTERSECT (SELECT a FROM v))"},
        Case{"SELECT a FROM t UNION SELECT a FROM u EXCEPT SELECT a FROM v",
             "((SELECT a FROM t) UNION (SELECT a FROM u)) EXCEPT (SELECT a FROM v)"},
        Case{"SELECT a FROM t MINUS SELECT a FROM u", "(SELECT a FROM t) EXCEPT (SELECT a FROM u)"},
        Case{"(SELECT a FROM t) UNION ALL (SELECT a FROM u)",
             "(SELECT a FROM t) UNION ALL (SELECT a FROM u)"},
        Case{"SELECT a FROM t UNION (SELECT a FROM u UNION SELECT a FROM v)",
             "(SELECT a FROM t) UNION ((SELECT a FROM u) UNION (SELECT a FROM v))"},
        Case{"SELECT * FROM t INTERSECT ALL CORRESPONDING SELECT * FROM u",
             "(SELECT * FROM t) INTERSECT ALL CORRESPONDING (SELECT * FROM u)"},
        Case{"SELECT * FROM t UNION CORRESPONDING BY (a, b) SELECT * FROM u",
             "(SELECT * FROM t) UNION CORRESPONDING BY (a, b) (SELECT * FROM u)"},
        // Sub-queries stay text for the expression layer.
        Case{"SELECT a FROM t WHERE a IN (SELECT b FROM u)",
             "SELECT a FROM t WHERE a IN (SELECT b FROM u)"},
        // Parsing stops at the first token that does not belong.
        Case{"SELECT * FROM t x y", "SELECT * FROM t AS x | rest: y"},
        Case{"((SELECT a FROM t)) EXCEPT SELECT a FROM u x WHERE x.a > 1 ORDER BY a",
             "(SELECT a FROM t) EXCEPT (SELECT a FROM u AS x WHERE x.a > 1 ORDER BY a)"}));

class SelectFails : public ::testing::TestWithParam<Case> {};

TEST_P(SelectFails, WithCodeTextLineAndColumn) {
  EXPECT_EQ(ParseSelect(GetParam().sql), GetParam().expected) << GetParam().sql;
}

// Errors give the 1-based line and column of the offending token, or only the line at the end of
// input. The same mistake can carry a different code by position: a bad first table after FROM
// expects 1015 and a later one 1016; a bad first ORDER BY item expects 1049 and a later one 1046.
INSTANTIATE_TEST_SUITE_P(
    Errors, SelectFails,
    ::testing::Values(
        Case{"SELECT 1", "E1014: FROM expected, but '1' found at line 1, column 8"},
        Case{"SELECT a\n  WHERE a = 1",
             "E1014: FROM expected, but 'WHERE' found at line 2, column 3"},
        Case{"SELECT FROM t", "E1090: Expression expected, but 'FROM' found at line 1, column 8"},
        Case{"SELECT a, FROM t",
             "E1090: Expression expected, but 'FROM' found at line 1, column 11"},
        Case{"SELECT TOP x a FROM t",
             "E1091: Integer expected, but 'x' found at line 1, column 12"},
        Case{"SELECT TOP 1, a FROM t",
             "E1092: Integer expected, but 'a' found at line 1, column 15"},
        Case{"SELECT a AS 1 FROM t",
             "E1010: Field pseudonym expected, but '1' found at line 1, column 13"},
        Case{"SELECT * INTO 1 FROM t",
             "E1012: Table name expected, but '1' found at line 1, column 15"},
        Case{"SELECT * FROM 1", "E1015: Table name expected, but '1' found at line 1, column 15"},
        Case{"SELECT * FROM t, 1",
             "E1016: Table name expected, but '1' found at line 1, column 18"},
        Case{"SELECT * FROM", "E1008: Unexpected end of SQL command found at line 1"},
        Case{"SELECT * FROM t AS 5",
             "E1018: Field pseudonym expected, but '5' found at line 1, column 20"},
        Case{"SELECT * FROM t PASSWORD secret",
             "E1058: Quoted password expected (for PASSWORD \"passwordData\"), but 'secret' "
             "found at line 1, column 26"},
        Case{"SELECT * FROM (1)", "E1022: Field name expected, but '1' found at line 1, column 16"},
        Case{"SELECT * FROM a LEFT b", "E1028: Unexpected token 'b' found at line 1, column 22"},
        Case{"SELECT * FROM a INNER WHERE x = 1",
             "E1024: Token 'JOIN' expected, but 'WHERE' found at line 1, column 23"},
        Case{"SELECT * FROM a JOIN b ON", "E1039: Unexpected end of SQL command found at line 1"},
        Case{"SELECT a,", "E1039: Unexpected end of SQL command found at line 1"},
        Case{"SELECT * FROM a CROSS b", "E1026: Unexpected token 'b' found at line 1, column 23"},
        Case{"SELECT * FROM a NATURAL b", "E1025: Unexpected token 'b' found at line 1, column 25"},
        Case{"SELECT * FROM a INNER b", "E1027: Unexpected token 'b' found at line 1, column 23"},
        Case{"SELECT * FROM a LEFT OUTER b",
             "E1031: Unexpected token 'b' found at line 1, column 28"},
        Case{"SELECT * FROM a RIGHT 1", "E1029: Unexpected token '1' found at line 1, column 23"},
        Case{"SELECT * FROM a FULL 1", "E1030: Unexpected token '1' found at line 1, column 22"},
        Case{"SELECT * FROM a JOIN 1",
             "E1032: Table name expected, but '1' found at line 1, column 22"},
        Case{"SELECT * FROM a JOIN", "E1008: Unexpected end of SQL command found at line 1"},
        Case{"SELECT * FROM a JOIN b USING k",
             "E1033: Token '(' expected, but 'k' found at line 1, column 30"},
        Case{"SELECT * FROM a JOIN b USING (1)",
             "E1036: Field name expected, but '1' found at line 1, column 31"},
        Case{"SELECT * FROM a JOIN b USING (k, 1)",
             "E1035: Field name expected, but '1' found at line 1, column 34"},
        Case{"SELECT * FROM a JOIN b USING (k,)",
             "E1035: Field name expected, but ')' found at line 1, column 33"},
        // Unbalanced parentheses are the lexer's errors.
        Case{"(SELECT a FROM t", "E1: Missing right parenthesis at line 1, column 1"},
        Case{"SELECT * FROM t WHERE", "E1039: Unexpected end of SQL command found at line 1"},
        Case{"SELECT * FROM t GROUP a",
             "E1063: Token 'BY' expected, but 'a' found at line 1, column 23"},
        Case{"SELECT * FROM t GROUP BY a + 1",
             "E1066: Field name expected, but 'a' found at line 1, column 26"},
        Case{"SELECT * FROM t GROUP BY a,",
             "E1064: Field name expected, but ',' found at line 1, column 27"},
        Case{"SELECT * FROM t ORDER a",
             "E1045: Token 'BY' expected, but 'a' found at line 1, column 23"},
        Case{"SELECT * FROM t ORDER BY 1",
             "E1049: Field name expected, but '1' found at line 1, column 26"},
        Case{"SELECT * FROM t ORDER BY",
             "E1048: Sort specification expected, but 'BY' found at line 1, column 23"},
        Case{"SELECT * FROM t ORDER BY a, 2",
             "E1046: Unexpected token '2' found at line 1, column 29"},
        Case{"SELECT * FROM t ORDER BY a,",
             "E1047: Sort specification expected, but ',' found at line 1, column 27"},
        Case{"SELECT * FROM t ORDER BY t., a",
             "E1050: Unexpected token ',' found at line 1, column 28"},
        Case{"SELECT a FROM t UNION a",
             "E1061: Token 'SELECT' expected, but 'a' found at line 1, column 23"},
        Case{"SELECT a FROM t UNION CORRESPONDING BY a SELECT a FROM u",
             "E1060: Token '(' expected, but 'a' found at line 1, column 40"},
        Case{"SELECT\n\n   * FROM t ORDER BY\n  t.[x] DESC, 9",
             "E1046: Unexpected token '9' found at line 4, column 15"}));

// TOP 5, 2 sets TopCount to 5 and TopStart to 2. A plain column has no Expression while a computed
// item has one, and u.* is a star item that keeps its qualifier.
TEST(SelectParserTest, KeepsTheStatementsParts) {
  TVelLexer lexer("SELECT DISTINCT TOP 5, 2 t.a AS x, b + 1 y, u.* INTO MEMORY r FROM t, u",
                  nullptr);
  lexer.NextCommand();
  TVelSQLUnion statement(&lexer);
  // A lone SELECT is a root node of kind Select, not a set operation.
  ASSERT_EQ(statement.RootNode()->Op, TVlmQueryExprNode::Operation::Select);
  const TVelSQLSelect& s = *statement.RootNode()->Select;
  EXPECT_TRUE(s.IsDistinct);
  EXPECT_EQ(s.TopCount, 5);
  EXPECT_EQ(s.TopStart, 2);
  ASSERT_EQ(s.SelectList.size(), 3u);
  EXPECT_FALSE(s.SelectList[0].IsExpression);
  EXPECT_EQ(s.SelectList[0].Expression, nullptr);
  EXPECT_TRUE(s.SelectList[1].IsExpression);
  EXPECT_NE(s.SelectList[1].Expression, nullptr);
  EXPECT_TRUE(s.SelectList[2].Star);
  EXPECT_EQ(s.SelectList[2].TableQualifier, "u");
  // The INTO target of a single SELECT belongs to the query expression.
  EXPECT_EQ(statement.IntoTable(), "r");
  EXPECT_TRUE(statement.Memory());
  // Each of the two FROM tables is kept as its own reference.
  EXPECT_EQ(s.TableRefs.size(), 2u);
}

// Builds a TVelSQLSelect directly, without the union wrapper, after the lexer has passed the
// command's only token, and expects native error 1004. FAIL marks the test failed when no
// exception comes.
TEST(SelectParserTest, BlankCommand) {
  TVelLexer lexer("SELECT", nullptr);
  lexer.NextCommand();
  TToken t;
  lexer.NextToken(t);  // past the only token
  try {
    TVelSQLSelect select(&lexer);
    FAIL();
  } catch (const VlmException& e) {
    EXPECT_EQ(e.NativeError(), 1004);
  }
}

}  // namespace
}  // namespace vel
