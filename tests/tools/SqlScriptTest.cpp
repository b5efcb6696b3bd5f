// Statement splitting of veltool sql: where statements end, what waits for
// more lines, and where each statement and each engine error is.
#include "tools/veltool/SqlScript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltool {
namespace {

struct Found {
  std::string text;
  int64_t number, line, column;
};

// Feeds the lines one by one; after each, the statements it completed and
// whether text still waits.
std::vector<Found> Split(const std::vector<std::string>& lines, std::vector<bool>* pending) {
  StatementSplitter splitter;
  std::vector<Found> found;
  ScriptStatement s;
  for (const std::string& line : lines) {
    splitter.AddLine(line);
    while (splitter.Next(s)) found.push_back({s.Text, s.Number, s.Line, s.Column});
    if (pending != nullptr) pending->push_back(splitter.Pending());
  }
  if (splitter.Finish(s)) found.push_back({s.Text, s.Number, s.Line, s.Column});
  return found;
}

void ExpectFound(const std::vector<Found>& got, const std::vector<Found>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].text, want[i].text) << i;
    EXPECT_EQ(got[i].number, want[i].number) << i;
    EXPECT_EQ(got[i].line, want[i].line) << i;
    EXPECT_EQ(got[i].column, want[i].column) << i;
  }
}

TEST(StatementSplitterTest, StatementsAndPositions) {
  // Several a line, over lines, ";" in literals, names and comments; the
  // last one without ";"; stretches of comments are no statements.
  ExpectFound(Split({"SELECT 1; SELECT", "  2;", "-- only ; a comment", ";",
                     "SELECT 'a;b', [c;d] /* ; */ FROM t; SELECT 'é'; X"},
                    nullptr),
              {{"SELECT 1", 1, 1, 1},
               {"SELECT\n  2", 2, 1, 11},
               {"SELECT 'a;b', [c;d] /* ; */ FROM t", 3, 5, 1},
               {"SELECT 'é'", 4, 5, 37},
               {"X", 5, 5, 49}});
}

TEST(StatementSplitterTest, WhatWaitsForMoreLines) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<bool> pending;
    size_t statements;
  };
  const Case cases[] = {
      {{"SELECT 'a;", "b';"}, {true, false}, 1},  // an open literal
      {{"SELECT [x;", "y] FROM t;"}, {true, false}, 1},
      {{"/* a ;", "b */"}, {true, false}, 0},             // an open block comment
      {{"-- a ;", ""}, {false, false}, 0},                // a line comment ends at its line
      {{"SELECT 1", "FROM t; SELECT"}, {true, true}, 2},  // the last one at the end
      {{"SELECT 1; ", "   "}, {false, false}, 1},
  };
  for (const Case& c : cases) {
    std::vector<bool> pending;
    EXPECT_EQ(Split(c.lines, &pending).size(), c.statements) << c.lines[0];
    EXPECT_EQ(pending, c.pending) << c.lines[0];
  }
}

TEST(StatementSplitterTest, DiscardAndRestart) {
  StatementSplitter splitter;
  ScriptStatement s;
  splitter.AddLine("SELECT 'open");
  EXPECT_TRUE(splitter.Pending());
  splitter.Discard();
  EXPECT_FALSE(splitter.Pending());
  splitter.AddLine("SELECT 1;");
  ASSERT_TRUE(splitter.Next(s));
  EXPECT_EQ(s.Line, 2);
  splitter.RestartLines();
  splitter.AddLine(" SELECT 2;");
  ASSERT_TRUE(splitter.Next(s));
  EXPECT_EQ(s.Text, "SELECT 2");
  EXPECT_EQ(s.Line, 1);
  EXPECT_EQ(s.Column, 2);
}

TEST(SqlScriptTest, ErrorPositionsInTheScript) {
  ScriptStatement at;
  at.Line = 3;
  at.Column = 5;
  struct Case {
    std::string message;
    bool found;
    std::string mapped;
    int64_t line, column;
  };
  const Case cases[] = {
      // On the statement's first line the column moves too.
      {"Unexpected token 'x' found at line 1, column 4 - Native error: 01006", true,
       "Unexpected token 'x' found at line 3, column 8 - Native error: 01006", 3, 8},
      {"Unexpected token 'line 1, column 1' found at line 2, column 4", true,
       "Unexpected token 'line 1, column 1' found at line 4, column 4", 4, 4},
      {"Unexpected end of SQL command found at line 2", true,
       "Unexpected end of SQL command found at line 4", 4, 0},
      {"Cannot open table 'T'", false, "Cannot open table 'T'", 0, 0},
  };
  for (const Case& c : cases) {
    std::string message = c.message;
    int64_t line = 0, column = 0;
    EXPECT_EQ(MapErrorPosition(message, at, line, column), c.found) << c.message;
    EXPECT_EQ(message, c.mapped);
    EXPECT_EQ(line, c.line) << c.message;
    EXPECT_EQ(column, c.column) << c.message;
  }
}

TEST(SqlScriptTest, FirstWordsAndKeyword) {
  EXPECT_EQ(FirstWords("/* c */ SELECT  a,\n\t b -- x\nFROM t"), "SELECT a, b FROM t");
  EXPECT_EQ(FirstWords("SELECT 'a  b' FROM t"), "SELECT 'a  b' FROM t");
  EXPECT_EQ(FirstWords("SELECT abcdef FROM t", 10), "SELECT abc...");
  EXPECT_EQ(FirstKeyword("-- c\n  select 1"), "SELECT");
  EXPECT_EQ(FirstKeyword(" (SELECT 1)"), "(");
  EXPECT_EQ(FirstKeyword("/* only */"), "");
}

}  // namespace
}  // namespace veltool
