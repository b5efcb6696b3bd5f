/*
 * Tests TVelLexer, which splits SQL text into commands separated by semicolons, each a list of
 * classified tokens with line and column, looks up reserved words, and reports lexical errors with
 * native codes. The whole text is lexed when the lexer is built, so errors surface as exceptions
 * from the constructor and Commands() is complete at once. The Render and Lex helpers flatten
 * commands into one string, so each case is a single comparison. A cursor API walks commands and
 * tokens one at a time. With a TParams collection, :name parameters are replaced during lexing by
 * tokens whose kind follows the parameter's declared type.
 */
#include "engine/sql/VelLexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/platform/DataSet.h"
#include "engine/platform/DateTime.h"
#include "engine/platform/FormatSettings.h"
#include "engine/platform/Params.h"
#include "engine/values/VlmException.h"
#include "tests/support/TestSupport.h"

namespace vel {
namespace {

using K = TTokenKind;

// A compact form of a token: "R:SELECT", "Q:it's", "I:255", "(", ",".
std::string Render(const TToken& t) {
  // Each kind maps to a letter prefix so the kind and text of a token are checked together; a
  // token of no kind renders as "?".
  switch (t.Kind) {
    case K::tktString:
      return "S:" + t.Text;
    case K::tktQuotedString:
      return "Q:" + t.Text;
    case K::tktBracketedString:
      return "B:" + t.Text;
    case K::tktInt:
      return "I:" + t.Text;
    case K::tktFloat:
      return "F:" + t.Text;
    case K::tktReservedWord:
      return "R:" + t.Text;
    case K::tktParam:
      return "P:" + t.Text;
    case K::tktLeftParenthesis:
      return "(";
    case K::tktRightParenthesis:
      return ")";
    case K::tktComma:
      return ",";
    case K::tktDot:
      return ".";
    case K::tktNone:
      break;
  }
  return "?";
}

// Commands separated by " | ", tokens by spaces.
std::string Lex(const std::string& text, TParams* params = nullptr) {
  // Constructing the lexer lexes all of the text; with a null collection, parameters stay P tokens
  // instead of being substituted.
  TVelLexer lexer(text, params);
  std::string out;
  for (const TSQLCommand& c : lexer.Commands()) {
    // TokenCount must mirror the token vector, and a freshly lexed command's cursor position is 0.
    EXPECT_EQ(c.TokenCount, static_cast<int32_t>(c.Tokens.size()));
    EXPECT_EQ(c.Position, 0);
    // The separator is written only between commands, and empty commands never appear in the
    // output.
    if (!out.empty()) out += " | ";
    for (size_t i = 0; i < c.Tokens.size(); ++i) {
      if (i > 0) out += " ";
      out += Render(c.Tokens[i]);
    }
  }
  return out;
}

struct LexCase {
  const char* text;
  const char* tokens;
};

TEST(VelLexerTest, TokenStreams) {
  // Doubling the enclosing quote or bracket escapes it, while the other quote kind stays literal;
  // quoted words are never reserved; signs are separate tokens, so -5 is two; hex in $ or 0x form
  // renders in decimal, an empty digit list as 0, and a value wider than 64 bits as -1; decimal
  // text keeps its leading zeros; the longest two-character operator wins, so <>= is <> then =;
  // comments and empty commands vanish; semicolons inside literals and comments do not split
  // commands.
  const LexCase cases[] = {
      // literals and names
      {"SELECT 'it''s'", "R:SELECT Q:it's"},
      {"\"a\"\"b\"", "Q:a\"b"},
      {"[my col]", "B:my col"},
      {"[a]]b] [x''y]", "B:a]b B:x''y"},
      {"'say \"hi\"' \"it's\"", "Q:say \"hi\" Q:it's"},
      {"'a\nb'", "Q:a\nb"},
      {"''", "Q:"},
      {"\"ABSOLUTE\" absolute", "Q:ABSOLUTE R:absolute"},
      {"select Select SELECT", "R:select R:Select R:SELECT"},
      {"my_table.col1", "S:my_table . S:col1"},
      {"a.b.c", "S:a . S:b . S:c"},
      {"f(a, b)", "S:f ( S:a , S:b )"},
      {"COUNT(*)", "R:COUNT ( S:* )"},
      {"a'b;c'", "S:a Q:b;c"},
      {"a[b]c", "S:a B:b S:c"},
      // numbers
      {"1e+5", "F:1e+5"},
      {"1E-5 2.5e3", "F:1E-5 F:2.5e3"},
      {"1+5", "I:1 S:+ I:5"},
      {"1-5", "I:1 S:- I:5"},
      {".5", "F:.5"},
      {"t.5", "S:t F:.5"},
      {"-5", "S:- I:5"},
      {"1.5", "F:1.5"},
      {"$FF 0xff $1E", "I:255 I:255 I:30"},
      {"$1E+2", "I:30 S:+ I:2"},
      {"$ 0x", "I:0 I:0"},
      {"$FFFFFFFFFFFFFFFF $7FFFFFFFFFFFFFFF", "I:-1 I:9223372036854775807"},
      {"$1FFFFFFFFFFFFFFFF", "I:-1"},
      {"007", "I:007"},
      // operators
      {"a<>b", "S:a S:<> S:b"},
      {"a<=b", "S:a S:<= S:b"},
      {"a>=b", "S:a S:>= S:b"},
      {"a!=b", "S:a S:!= S:b"},
      {"a||b", "S:a S:|| S:b"},
      {"a<b", "S:a S:< S:b"},
      {"a>b", "S:a S:> S:b"},
      {"a=b", "S:a S:= S:b"},
      {"a==b", "S:a S:== S:b"},
      {"a<<b>>c", "S:a S:<< S:b S:>> S:c"},
      {"a&&b", "S:a S:&& S:b"},
      {"a&b|c^d%e", "S:a S:& S:b S:| S:c S:^ S:d S:% S:e"},
      {"!a ~b", "S:! S:a S:~ S:b"},
      {"a*b/c", "S:a S:* S:b S:/ S:c"},
      {"a-b+c", "S:a S:- S:b S:+ S:c"},
      {"a<>=b", "S:a S:<> S:= S:b"},
      {"<=>", "S:<= S:>"},
      // comments and commands
      {"x--c\ny", "S:x S:y"},
      {"x -- c ; d\ny", "S:x S:y"},
      {"x/*c;d*/y", "S:x S:y"},
      {"x /* a\n b */ y", "S:x S:y"},
      {"a*/b", "S:a S:* S:/ S:b"},
      {"SELECT * FROM t;;SELECT 1;", "R:SELECT S:* R:FROM S:t | R:SELECT I:1"},
      {"a ; /* c */ ; -- d\n; b", "S:a | S:b"},
      {"'a;b';[c;d]", "Q:a;b | B:c;d"},
      {"", ""},
      {" ;; \t\r\n ; ", ""},
      {"-- only a comment", ""},
      {")(", ") ("},
      // parameters without a collection
      {":p", "P:p"},
      {"a=:p", "S:a S:= P:p"},
      {"a:p", "S:a P:p"},
      {":p+1", "P:p S:+ I:1"},
      {":1, :2", "P:1 , P:2"},
      {":\"my p\" :[q]", "P:my p P:q"},
      {"':p' [:p] \":p\" -- :p\n/* :p */", "Q::p B::p Q::p"},
      // UTF-8 in literals and names
      {"'héllo wörld' [naïve]", "Q:héllo wörld B:naïve"},
      {"größe=\"€\"", "S:größe S:= Q:€"},
      {"日本.語", "S:日本 . S:語"},
  };
  for (const LexCase& c : cases) EXPECT_EQ(Lex(c.text), c.tokens) << c.text;
}

// Lines and columns start at 1 and mark where a token begins, at its opening quote, bracket or
// colon.
TEST(VelLexerTest, LinesAndColumns) {
  // Columns count characters: a UTF-8 sequence is one column, CR none.
  TVelLexer lexer("SELECT a,\r\n  'x\ny' [b]\n/* c\n d */ ää, ;\n\t:p", nullptr);
  struct Where {
    const char* text;
    int32_t line;
    int32_t column;
  };
  const Where expected[] = {{"SELECT", 1, 1}, {"a", 1, 8},  {",", 1, 9}, {"x\ny", 2, 3},
                            {"b", 3, 4},      {"ää", 5, 7}, {",", 5, 9}, {"p", 6, 2}};
  std::vector<TToken> tokens;
  for (const TSQLCommand& c : lexer.Commands())
    tokens.insert(tokens.end(), c.Tokens.begin(), c.Tokens.end());
  // The block comment produces no token and the final semicolon opens no command, leaving exactly
  // eight tokens.
  ASSERT_EQ(tokens.size(), std::size(expected));
  for (size_t i = 0; i < tokens.size(); ++i) {
    EXPECT_EQ(tokens[i].Text, expected[i].text) << i;
    EXPECT_EQ(tokens[i].Line, expected[i].line) << i;
    EXPECT_EQ(tokens[i].Column, expected[i].column) << i;
  }
}

TEST(VelLexerTest, ReservedWords) {
  // The table holds 272 words, with fixed indexes checked for the named constants and for a few
  // positions.
  EXPECT_EQ(ReservedWords.size(), 272u);
  EXPECT_EQ(ReservedWords[0], "ABSOLUTE");
  EXPECT_EQ(ReservedWords[rwFrom], "FROM");
  EXPECT_EQ(ReservedWords[rwSelect], "SELECT");
  EXPECT_EQ(ReservedWords[rwWhere], "WHERE");
  EXPECT_EQ(ReservedWords[rwNull], "NULL");
  EXPECT_EQ(ReservedWords[rwTrue], "TRUE");
  EXPECT_EQ(ReservedWords[rwFalse], "FALSE");
  EXPECT_EQ(ReservedWords[231], "PASSWORD");
  EXPECT_EQ(ReservedWords[74], "END-EXEC");
  EXPECT_EQ(ReservedWords[271], "HEX");
  // Every entry maps back to its own index, which also rules out a repeated word, since a lookup
  // would return the earlier index for the later copy.
  for (int16_t i = 0; i < kReservedWordCount; ++i) {
    EXPECT_EQ(FindReservedWord(ReservedWords[i]), i) << ReservedWords[i];
  }
  // Lookup folds ASCII case, and rwAny means not reserved, for an extended word, an empty text or
  // an unknown name.
  EXPECT_EQ(FindReservedWord("wHeRe"), rwWhere);
  EXPECT_EQ(FindReservedWord("WHEREX"), rwAny);
  EXPECT_EQ(FindReservedWord(""), rwAny);
  EXPECT_EQ(FindReservedWord("BLOBCOMPRESSIONLEVELS"), rwAny);
  // Only ASCII letters fold: a dotless i does not make "SELECT".
  EXPECT_EQ(FindReservedWord("selectı"), rwAny);

  TVelLexer lexer("select Where x", nullptr);
  const TSQLCommand& c = lexer.Commands().at(0);
  // The lexer stores the lookup result in each token, rwAny for plain names.
  EXPECT_EQ(c.Tokens[0].ReservedWord, rwSelect);
  EXPECT_EQ(c.Tokens[1].ReservedWord, rwWhere);
  EXPECT_EQ(c.Tokens[2].ReservedWord, rwAny);
  EXPECT_TRUE(TVelLexer::IsReservedWord(c.Tokens[0], rwSelect));
  // rwAny as the wanted word matches any reserved word, but never a token that is not reserved.
  EXPECT_TRUE(TVelLexer::IsReservedWord(c.Tokens[0], rwAny));
  EXPECT_FALSE(TVelLexer::IsReservedWord(c.Tokens[0], rwWhere));
  EXPECT_FALSE(TVelLexer::IsReservedWord(c.Tokens[2], rwAny));
}

struct ErrorCase {
  const char* text;
  int32_t code;
  const char* message;
};

TEST(VelLexerTest, LexicalErrors) {
  // Code 1 points at the unclosed "(", code 2 at the stray ")", code 3 at the opening quote or
  // comment, code 44 at the offending character; parentheses must close within one command, and in
  // "('abc)" the parenthesis error is reported rather than the string error.
  const ErrorCase cases[] = {
      {"(a", 1, "Missing right parenthesis at line 1, column 1"},
      {"x ((a)", 1, "Missing right parenthesis at line 1, column 4"},
      {"SELECT 1; f(a", 1, "Missing right parenthesis at line 1, column 12"},
      {"(a; b)", 1, "Missing right parenthesis at line 1, column 1"},
      {"('abc)", 1, "Missing right parenthesis at line 1, column 1"},
      {"a)", 2, "Unexpected symbol ')' found at line 1, column 2"},
      {"(a))\n)", 2, "Unexpected symbol ')' found at line 2, column 1"},
      {"'abc", 3, "Unterminated string at line 1, column 1"},
      {"x =\n  \"abc", 3, "Unterminated string at line 2, column 3"},
      {"[abc", 3, "Unterminated string at line 1, column 1"},
      {"'it''", 3, "Unterminated string at line 1, column 1"},
      {"a; 'x;y", 3, "Unterminated string at line 1, column 4"},
      {"x :\"p", 3, "Unterminated string at line 1, column 4"},
      {"DELETE FROM t /* WHERE id = 1", 3, "Unterminated string at line 1, column 15"},
      {"a; /* trailing", 3, "Unterminated string at line 1, column 4"},
      {"12g", 44, "Invalid numeric symbol 'g' at line 1, column 3"},
      {"SELECT\n  12g", 44, "Invalid numeric symbol 'g' at line 2, column 5"},
      {"12x5", 44, "Invalid numeric symbol 'x' at line 1, column 3"},
      {"0x1x", 44, "Invalid numeric symbol 'x' at line 1, column 4"},
      {"12ab", 44, "Invalid numeric symbol 'a' at line 1, column 3"},
      {"$1G", 44, "Invalid numeric symbol 'G' at line 1, column 3"},
      {"$1.5", 44, "Invalid numeric symbol '.' at line 1, column 3"},
      {"'é' 1é", 44, "Invalid numeric symbol 'é' at line 1, column 6"},
      {".5_", 44, "Invalid numeric symbol '_' at line 1, column 3"},
      {"1$", 44, "Invalid numeric symbol '$' at line 1, column 2"},
  };
  for (const ErrorCase& c : cases) {
    try {
      TVelLexer lexer(c.text, nullptr);
      // Reached only if construction finished without throwing.
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const VlmException& e) {
      EXPECT_EQ(e.NativeError(), c.code) << c.text;
      char suffix[32];
      // The message ends with the native code padded to five digits; code 3 becomes " - Native
      // error: 00003".
      std::snprintf(suffix, sizeof suffix, " - Native error: %05d", c.code);
      EXPECT_EQ(e.Message(), std::string(c.message) + suffix) << c.text;
    }
  }
}

TEST(VelLexerTest, CursorWalksOneCommandAtATime) {
  TVelLexer lexer("SELECT a FROM t; DELETE", nullptr);
  TToken t;
  EXPECT_EQ(lexer.CommandCount(), 2);
  // Before the first NextCommand there is no current command: CurrentCommand is -1 and
  // CurrentToken fails, setting the kind to tktNone.
  EXPECT_EQ(lexer.CurrentCommand(), -1);
  EXPECT_FALSE(lexer.CurrentToken(t));  // before the first command
  EXPECT_EQ(t.Kind, K::tktNone);

  ASSERT_TRUE(lexer.NextCommand());
  ASSERT_TRUE(lexer.CurrentToken(t));
  EXPECT_EQ(t.Text, "SELECT");
  // PeekToken reads the following token without moving, so the position stays 0.
  ASSERT_TRUE(lexer.PeekToken(t));
  EXPECT_EQ(t.Text, "a");
  EXPECT_EQ(lexer.GetPosition(), 0);
  ASSERT_TRUE(lexer.NextToken(t));
  EXPECT_EQ(t.Text, "a");
  EXPECT_EQ(lexer.GetPosition(), 1);
  ASSERT_TRUE(lexer.NextToken(t));
  EXPECT_EQ(t.Text, "FROM");
  ASSERT_TRUE(lexer.NextToken(t));
  EXPECT_EQ(t.Text, "t");
  // Past the end: only the kind changes, and the position still moves.
  EXPECT_FALSE(lexer.NextToken(t));
  EXPECT_EQ(t.Kind, K::tktNone);
  EXPECT_EQ(t.Text, "t");
  // Four tokens occupy positions 0 to 3, yet the failed step still advanced the position to 4.
  EXPECT_EQ(lexer.GetPosition(), 4);
  EXPECT_FALSE(lexer.CurrentToken(t));
  // Further steps past the end keep failing.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(lexer.NextToken(t));
  // Back-tracking.
  ASSERT_TRUE(lexer.SetPosition(1, t));
  EXPECT_EQ(t.Text, "a");
  EXPECT_FALSE(lexer.SetPosition(-3, t));

  // NextCommand starts the next command at its first token; once past the last command every
  // further NextCommand and CurrentToken fails.
  ASSERT_TRUE(lexer.NextCommand());
  ASSERT_TRUE(lexer.CurrentToken(t));
  EXPECT_EQ(t.Text, "DELETE");
  EXPECT_FALSE(lexer.PeekToken(t));
  EXPECT_FALSE(lexer.NextCommand());
  EXPECT_FALSE(lexer.NextCommand());
  EXPECT_FALSE(lexer.CurrentToken(t));
}

// Parameter substitution.

class VelLexerParamsTest : public ::testing::Test {
 protected:
  TParams params;
  // Kept for each test's duration, since FloatsAlwaysUseADot changes the decimal separator.
  test::ScopedFormatSettings settings;
};

TEST_F(VelLexerParamsTest, SubstitutesByDeclaredType) {
  params.CreateParam(TFieldType::ftInteger, "i").SetAsInteger(5);
  params.CreateParam(TFieldType::ftString, "s").SetAsString("abc");
  params.CreateParam(TFieldType::ftFloat, "f").SetAsFloat(2.5);
  params.CreateParam(TFieldType::ftCurrency, "c").SetAsCurrency(-0.125);
  // This is one beyond the largest integer a double holds exactly, so its exact rendering shows
  // large integers keep every digit.
  params.CreateParam(TFieldType::ftLargeint, "l").SetAsLargeInt(-9007199254740993LL);
  params.CreateParam(TFieldType::ftWord, "w").SetAsWord(65535);
  params.CreateParam(TFieldType::ftBoolean, "yes").SetAsBoolean(true);
  params.CreateParam(TFieldType::ftBoolean, "no").SetAsBoolean(false);
  // Date and time add into one TDateTime; the Date parameter renders only its date part, the Time
  // parameter only its time, and a date-time at midnight omits the time.
  TDateTime date = 0, time = 0;
  ASSERT_TRUE(TryEncodeDate(2024, 3, 5, date));
  ASSERT_TRUE(TryEncodeTime(13, 45, 30, 0, time));
  params.CreateParam(TFieldType::ftDate, "d").SetAsDate(date + time);
  params.CreateParam(TFieldType::ftTime, "t").SetAsTime(date + time);
  params.CreateParam(TFieldType::ftDateTime, "dt").SetAsDateTime(date + time);
  params.CreateParam(TFieldType::ftDateTime, "midnight").SetAsDateTime(date);
  params.CreateParam(TFieldType::ftBlob, "b").SetAsBlob(std::string("\0\1", 2));
  params.CreateParam(TFieldType::ftMemo, "m").SetAsMemo("long text");
  // Created without a value, so both this and "ns" substitute NULL.
  params.CreateParam(TFieldType::ftInteger, "n");  // no value
  params.CreateParam(TFieldType::ftString, "ns");
  params.CreateParam(TFieldType::ftUnknown, "u").SetAsString("x");
  // The type is set back to ftUnknown after the value is assigned, which makes the text appear as
  // an unquoted name token.
  params.Items(params.Count() - 1).SetDataType(TFieldType::ftUnknown);
  // Parameter names may be digits, matching the ":1" and ":2" references.
  params.CreateParam(TFieldType::ftInteger, "1").SetAsInteger(10);
  params.CreateParam(TFieldType::ftInteger, "2").SetAsInteger(20);
  params.CreateParam(TFieldType::ftString, "my p").SetAsString("q");

  const LexCase cases[] = {
      {":i", "I:5"},
      {":I", "I:5"},
      {":s", "Q:abc"},
      {":f :c", "F:2.5 F:-0.125"},
      {":l :w", "I:-9007199254740993 I:65535"},
      {":yes :no", "R:TRUE R:FALSE"},
      {":d :t", "Q:2024-03-05 Q:13:45:30"},
      {":dt :midnight", "Q:2024-03-05 13:45:30 Q:2024-03-05"},
      {":b :m", "Q:$Blob$Marker$b Q:$Blob$Marker$m"},
      {":n :ns", "R:NULL R:NULL"},
      {":u", "S:x"},
      {":1-:2", "I:10 S:- I:20"},
      {"x=:\"my p\"", "S:x S:= Q:q"},
      {"a=:i;b=:s", "S:a S:= I:5 | S:b S:= Q:abc"},
  };
  for (const LexCase& c : cases) EXPECT_EQ(Lex(c.text, &params), c.tokens) << c.text;

  // A substituted token keeps the line and column of its colon; a boolean one carries rwTrue as
  // its reserved word, while an integer one carries rwAny.
  TVelLexer lexer("x\n  :yes :i", &params);
  const TToken& t = lexer.Commands()[0].Tokens[1];
  EXPECT_EQ(t.ReservedWord, rwTrue);
  EXPECT_EQ(t.Line, 2);
  EXPECT_EQ(t.Column, 3);
  EXPECT_EQ(lexer.Commands()[0].Tokens[2].ReservedWord, rwAny);
}

TEST_F(VelLexerParamsTest, NeverInsideLiteralsOrComments) {
  params.CreateParam(TFieldType::ftInteger, "p").SetAsInteger(1);
  // Only the last :p, outside literals and comments, is replaced.
  EXPECT_EQ(Lex("':p' [:p] \":p\" -- :p\n/* :p */ :p", &params), "Q::p B::p Q::p I:1");
  // Names that only occur inside literals and comments are never looked up.
  TParams none;
  // None of the :q references needs a parameter, so an empty collection raises no not-found error.
  EXPECT_EQ(Lex("':q' -- :q\n/* :q */ [:q]", &none), "Q::q B::q");
}

TEST_F(VelLexerParamsTest, SubstitutedTextIsNotLexedAgain) {
  params.CreateParam(TFieldType::ftString, "s").SetAsString("a;b ':p' -- c");
  params.CreateParam(TFieldType::ftUnknown, "w").SetAsString("select");
  params.Items(1).SetDataType(TFieldType::ftUnknown);
  // The substituted text stays one token: its semicolon, quotes and comment marker are not lexed,
  // and "select" of unknown type becomes a plain name, not a reserved word.
  EXPECT_EQ(Lex("x=:s; :w", &params), "S:x S:= Q:a;b ':p' -- c | S:select");
}

TEST_F(VelLexerParamsTest, FloatsAlwaysUseADot) {
  FormatSettings().DecimalSeparator = ',';
  params.CreateParam(TFieldType::ftFloat, "f").SetAsFloat(1234.5);
  params.CreateParam(TFieldType::ftFloat, "e").SetAsFloat(1.5e-7);
  // Floats are written with a dot whatever the separator setting, with an exponent for small
  // values, and the setting is left as it was.
  EXPECT_EQ(Lex(":f :e", &params), "F:1234.5 F:1.5E-7");
  EXPECT_EQ(FormatSettings().DecimalSeparator, ',');
}

TEST_F(VelLexerParamsTest, WideStringKeepsTheWideText) {
  params.CreateParam(TFieldType::ftWideString, "w").SetAsWideString(u"Grüße \U0001F600");
  TVelLexer lexer("x = :w", &params);
  const TToken& t = lexer.Commands()[0].Tokens[2];
  EXPECT_EQ(t.Kind, K::tktQuotedString);
  // Text holds the UTF-8 form of the wide value, while WideText keeps the original UTF-16 and
  // stays empty for tokens not made from a wide parameter.
  EXPECT_EQ(t.Text, "Grüße \xF0\x9F\x98\x80");
  EXPECT_EQ(t.WideText, u"Grüße \U0001F600");
  EXPECT_TRUE(lexer.Commands()[0].Tokens[0].WideText.empty());
}

TEST_F(VelLexerParamsTest, UnknownNameAndUnreadableValue) {
  try {
    TVelLexer lexer("a = :q", &params);
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    // An unknown name fails with EDatabaseError naming the parameter.
    EXPECT_STREQ(e.what(), "Parameter 'q' not found");
  }
  // Declared Integer, holding a text that is no integer.
  params.CreateParam(TFieldType::ftInteger, "i").SetAsString("abc");
  params.Items(0).SetDataType(TFieldType::ftInteger);
  // The same unreadable text fails conversion whether declared Integer, Float, Date or Boolean.
  EXPECT_THROW(TVelLexer("a = :i", &params), EConvertError);
  params.Items(0).SetDataType(TFieldType::ftFloat);
  EXPECT_THROW(TVelLexer("a = :i", &params), EConvertError);
  params.Items(0).SetDataType(TFieldType::ftDate);
  EXPECT_THROW(TVelLexer("a = :i", &params), EConvertError);
  params.Items(0).SetDataType(TFieldType::ftBoolean);
  EXPECT_THROW(TVelLexer("a = :i", &params), EConvertError);
  // A text that does read as the declared type is written in its own form.
  params.Items(0).SetAsString(" 42");
  params.Items(0).SetDataType(TFieldType::ftInteger);
  // Text that reads as the declared type is written in that type's form, here " 42" with its
  // leading space as the integer 42.
  EXPECT_EQ(Lex(":i", &params), "I:42");
  params.Items(0).SetAsFloat(2.5);
  params.Items(0).SetDataType(TFieldType::ftInteger);
  // A Float 2.5 declared Integer renders as 2.
  EXPECT_EQ(Lex(":i", &params), "I:2");
  params.Items(0).SetAsFloat(1e300);
  params.Items(0).SetDataType(TFieldType::ftInteger);
  // A value far beyond the integer range cannot convert and throws.
  EXPECT_THROW(TVelLexer("a = :i", &params), EConvertError);
}

}  // namespace
}  // namespace vel
