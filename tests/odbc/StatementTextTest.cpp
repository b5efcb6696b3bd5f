// Statement texts and parameters: markers and rewrites outside literals and
// comments, the choice between cursor and execution, and every C type of a
// parameter written as the literal of its SQL type.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/platform/Params.h"
#include "odbc/OdbcError.h"
#include "odbc/OdbcParameter.h"
#include "odbc/StatementText.h"

namespace vel {
namespace {

// The literal for a parameter, or "error STATE".
std::string Literal(const TVelParamBinding& b, TParams* blobs = nullptr) {
  // When the caller passes no blob list, any blob parameter is added to this local list and then
  // dropped. Parameter number 1 is why blob cases expect ":odbc_param_1".
  TParams own;
  try {
    return ParamLiteral(b, 1, blobs != nullptr ? *blobs : own);
  } catch (const EOdbcError& e) {
    // Errors are turned into "error " plus their SQLSTATE, so each table case compares a single
    // string.
    return "error " + e.SqlState();
  }
}

// Markers count only in code. A '?' inside single quotes, double quotes, square brackets, a
// doubled-quote literal, a line comment ended by a newline, or a block comment does not count.
TEST(StatementTextTest, MarkersCountOnlyOutsideLiteralsAndComments) {
  struct Case {
    const char* text;
    int32_t markers;
  } cases[] = {
      {"SELECT * FROM t WHERE a = ? AND b = ?", 2},
      {"SELECT '?', \"?\", [?] FROM t WHERE a = ?", 1},
      {"SELECT 'it''s ?' FROM t -- ?\nWHERE a = ? /* ? */", 1},
      {"INSERT INTO t VALUES (?,?,?)", 3},
      {"SELECT 1", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TVelStatementText(c.text).MarkerCount(), c.markers);
}

// Outside literals and comments, the rewrite does four things: a "_vdb" suffix becomes ".vdb", an
// ALL_DEFAULT prefix is dropped even with a space before the dot, adjacent quoted names are joined
// into one, and the database path with its following space is removed.
TEST(StatementTextTest, RewritesTouchOnlyCode) {
  struct Case {
    const char* text;
    const char* rewritten;
  } cases[] = {
      {"SELECT * FROM Sales_vdb", "SELECT * FROM Sales.vdb"},
      {"SELECT 'Sales_vdb' FROM t -- Sales_vdb", "SELECT 'Sales_vdb' FROM t -- Sales_vdb"},
      {"SELECT * FROM ALL_DEFAULT.Sales", "SELECT * FROM Sales"},
      {"SELECT * FROM ALL_DEFAULT .Sales", "SELECT * FROM Sales"},
      {"SELECT 'ALL_DEFAULT.x' FROM t", "SELECT 'ALL_DEFAULT.x' FROM t"},
      {"SELECT \"a\".\"b\" FROM t", "SELECT \"a.b\" FROM t"},
      {"SELECT \"a\".\"b\".\"c\" FROM t", "SELECT \"a.b.c\" FROM t"},
      {"SELECT * FROM \"ALL_DEFAULT\".\"Sales\"", "SELECT * FROM \"Sales\""},
      {"SELECT 'x\".\"y' FROM t", "SELECT 'x\".\"y' FROM t"},
      {"SELECT * FROM /db/x.vdb Sales", "SELECT * FROM Sales"},
      {"SELECT '/db/x.vdb Sales' FROM t", "SELECT '/db/x.vdb Sales' FROM t"},
      // The statement text is kept byte for byte: line breaks and all.
      {"SELECT a\r\n,b\n\tFROM t", "SELECT a\r\n,b\n\tFROM t"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TVelStatementText::Rewrite(c.text, "/db/x.vdb"), c.rewritten) << c.text;
  }
  // The in-memory database has no path to remove.
  EXPECT_EQ(TVelStatementText::Rewrite("SELECT * FROM MEMORY T", "MEMORY"),
            "SELECT * FROM MEMORY T");
}

// Only the first token of the last non-empty command decides. A trailing ';' does not start a new
// command, leading parentheses and comments are skipped, and a quoted 'SELECT' is not a keyword.
TEST(StatementTextTest, TheFirstTokenOfTheLastCommandDecidesOnACursor) {
  struct Case {
    const char* text;
    bool cursor;
  } cases[] = {
      {"SELECT * FROM t", true},
      {"  select 1", true},
      {"(SELECT a FROM t) UNION (SELECT a FROM u)", true},
      {"INSERT INTO a SELECT * FROM b", false},
      {"UPDATE t SET selected = 1", false},
      {"DELETE FROM t WHERE x IN (SELECT y FROM u)", false},
      {"DELETE FROM t; SELECT * FROM t;", true},
      {"SELECT * FROM t; DELETE FROM t", false},
      {"-- SELECT\nCREATE TABLE t (a INTEGER)", false},
      {"'SELECT'", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TVelStatementText::YieldsCursor(c.text), c.cursor) << c.text;
}

TEST(StatementTextTest, ParametersGoToTheMarkersOfTheRewrittenText) {
  const TVelStatementText text(
      "SELECT * FROM ALL_DEFAULT.Sales_vdb WHERE a = ? AND b = '?' -- ?\n AND c = ?");
  // The '?' inside the literal and the one in the comment are not markers, so two remain.
  EXPECT_EQ(text.MarkerCount(), 2);
  std::vector<int32_t> asked;
  // Parameter texts are inserted after the rewrite. This is why "? _vdb" inside the returned
  // literal stays unchanged and the callback is asked for markers 1 and 2 in order.
  const TVelCommandText command = text.Build("/db/x.vdb", [&](int32_t n, TParams&) {
    asked.push_back(n);
    return n == 1 ? std::string("'it''s ? _vdb'") : std::string("7");
  });
  EXPECT_EQ(asked, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(command.Text,
            "SELECT * FROM Sales.vdb WHERE a = 'it''s ? _vdb' AND b = '?' -- ?\n AND c = 7");
  EXPECT_TRUE(command.Cursor);
}

// A value buffer and its binding.
struct Param {
  std::vector<unsigned char> bytes;
  SQLLEN indicator = 0;
  TVelParamBinding binding;

  template <class T>
  static Param Of(SQLSMALLINT c_type, SQLSMALLINT sql_type, const T& value) {
    Param p;
    // The value's raw bytes are stored, and the indicator holds their byte count.
    p.bytes.resize(sizeof value);
    std::memcpy(p.bytes.data(), &value, sizeof value);
    p.indicator = sizeof value;
    p.binding.CType = c_type;
    p.binding.SqlType = sql_type;
    return p;
  }
  static Param Text(SQLSMALLINT sql_type, const std::string& text, SQLLEN indicator = SQL_NTS) {
    // A NUL is appended, so with the default SQL_NTS the length comes from the terminator. An
    // explicit indicator of 3 reads "abc" from "abcdef".
    Param p;
    p.bytes.assign(text.begin(), text.end());
    p.bytes.push_back(0);
    p.indicator = indicator;
    p.binding.CType = SQL_C_CHAR;
    p.binding.SqlType = sql_type;
    return p;
  }
  static Param Wide(SQLSMALLINT sql_type, const std::u16string& text) {
    Param p;
    // Two bytes per UTF-16 unit, with no terminator and the indicator as a byte count. u"o'k"
    // gives 6 bytes, and the emoji, a surrogate pair, takes 4.
    p.bytes.resize(text.size() * 2);
    std::memcpy(p.bytes.data(), text.data(), p.bytes.size());
    p.indicator = static_cast<SQLLEN>(p.bytes.size());
    p.binding.CType = SQL_C_WCHAR;
    p.binding.SqlType = sql_type;
    return p;
  }
  TVelParamBinding& Bound() {
    binding.Value = bytes.data();
    binding.Indicator = &indicator;
    return binding;
  }
};

TIMESTAMP_STRUCT Stamp(int y, int mo, int d, int h, int mi, int s, unsigned f) {
  TIMESTAMP_STRUCT t{};
  t.year = static_cast<SQLSMALLINT>(y);
  t.month = static_cast<SQLUSMALLINT>(mo);
  t.day = static_cast<SQLUSMALLINT>(d);
  t.hour = static_cast<SQLUSMALLINT>(h);
  t.minute = static_cast<SQLUSMALLINT>(mi);
  t.second = static_cast<SQLUSMALLINT>(s);
  // ODBC fractions are billionths of a second, so 250000000 prints as the milliseconds ".250".
  t.fraction = f;
  return t;
}

// Negative numbers print with a leading space, as in " -7". The lowest int64 is written as an
// expression. A number bound to a character SQL type becomes a quoted string. Errors are expected
// as follows: 22018 for unreadable text, 22003 for NaN and infinities, 22008 for impossible dates
// and times, and 07006 for conversions with no meaning.
TEST(ParameterTest, EveryCTypeBecomesTheLiteralOfItsSqlType) {
  const DATE_STRUCT date{2003, 5, 7};
  const TIME_STRUCT time{13, 5, 7};
  const TIMESTAMP_STRUCT stamp = Stamp(2004, 2, 29, 13, 5, 7, 250000000);
  struct Case {
    Param param;
    const char* literal;
  } cases[] = {
      // text
      {Param::Text(SQL_VARCHAR, "it's"), "'it''s'"},
      {Param::Text(SQL_CHAR, "a?b -- c"), "'a?b -- c'"},
      {Param::Text(SQL_LONGVARCHAR, "abcdef", 3), "'abc'"},  // the length bounds the read
      {Param::Text(SQL_WVARCHAR, "\xC3\xA9t\xC3\xA9"), "'\xC3\xA9t\xC3\xA9'"},
      {Param::Wide(SQL_WVARCHAR, u"\u00e9t\u00e9 \U0001F600"),
       "'\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80'"},
      {Param::Wide(SQL_WLONGVARCHAR, u"o'k"), "'o''k'"},
      {Param::Wide(SQL_WCHAR, u"x"), "'x'"},
      {Param::Text(SQL_INTEGER, " -42 "), " -42"},
      {Param::Text(SQL_DECIMAL, "+1.50"), "1.50"},
      {Param::Text(SQL_DOUBLE, "1e-5"), "1e-5"},
      {Param::Text(SQL_NUMERIC, "12abc"), "error 22018"},
      {Param::Text(SQL_INTEGER, "1; DROP TABLE t"), "error 22018"},
      {Param::Text(SQL_BIT, "true"), "TRUE"},
      {Param::Text(SQL_BIT, "0"), "FALSE"},
      {Param::Text(SQL_BIT, "maybe"), "error 22018"},
      {Param::Text(SQL_TYPE_DATE, "2003-05-07"), "'2003-05-07'"},
      // integers, signed and unsigned, every width
      {Param::Of(SQL_C_SLONG, SQL_INTEGER, int32_t{-7}), " -7"},
      {Param::Of(SQL_C_LONG, SQL_INTEGER, int32_t{2147483647}), "2147483647"},
      {Param::Of(SQL_C_ULONG, SQL_BIGINT, uint32_t{4294967295u}), "4294967295"},
      {Param::Of(SQL_C_SSHORT, SQL_SMALLINT, int16_t{-32768}), " -32768"},
      {Param::Of(SQL_C_SHORT, SQL_SMALLINT, int16_t{5}), "5"},
      {Param::Of(SQL_C_USHORT, SQL_INTEGER, uint16_t{65535}), "65535"},
      {Param::Of(SQL_C_STINYINT, SQL_TINYINT, int8_t{-128}), " -128"},
      {Param::Of(SQL_C_TINYINT, SQL_TINYINT, int8_t{-1}), " -1"},
      {Param::Of(SQL_C_UTINYINT, SQL_TINYINT, uint8_t{255}), "255"},
      {Param::Of(SQL_C_SBIGINT, SQL_BIGINT, int64_t{-9000000000000000000}),
       " -9000000000000000000"},
      {Param::Of(SQL_C_SBIGINT, SQL_BIGINT, std::numeric_limits<int64_t>::min()),
       " (-9223372036854775807-1)"},
      {Param::Of(SQL_C_UBIGINT, SQL_BIGINT, uint64_t{18446744073709551615u}),
       "18446744073709551615"},
      {Param::Of(SQL_C_SLONG, SQL_VARCHAR, int32_t{-7}), "'-7'"},
      {Param::Of(SQL_C_SLONG, SQL_BIT, int32_t{2}), "TRUE"},
      // floating point: "." and 17 significant digits
      {Param::Of(SQL_C_DOUBLE, SQL_DOUBLE, 0.1), "0.10000000000000001"},
      {Param::Of(SQL_C_DOUBLE, SQL_FLOAT, -2.5), " -2.5"},
      {Param::Of(SQL_C_DOUBLE, SQL_DOUBLE, 1e300), "1.0000000000000001e+300"},
      {Param::Of(SQL_C_DOUBLE, SQL_INTEGER, 12.0), "12"},
      {Param::Of(SQL_C_FLOAT, SQL_REAL, 0.5f), "0.5"},
      {Param::Of(SQL_C_DOUBLE, SQL_VARCHAR, 0.1), "'0.1'"},
      {Param::Of(SQL_C_DOUBLE, SQL_DOUBLE, std::nan("")), "error 22003"},
      {Param::Of(SQL_C_DOUBLE, SQL_DOUBLE, HUGE_VAL), "error 22003"},
      {Param::Of(SQL_C_DOUBLE, SQL_VARCHAR, -HUGE_VAL), "error 22003"},
      // one byte of bit
      {Param::Of(SQL_C_BIT, SQL_BIT, uint8_t{1}), "TRUE"},
      {Param::Of(SQL_C_BIT, SQL_BIT, uint8_t{0}), "FALSE"},
      {Param::Of(SQL_C_BIT, SQL_INTEGER, uint8_t{1}), "1"},
      // dates and times, ODBC 2 and 3 codes; milliseconds are kept
      {Param::Of(SQL_C_DATE, SQL_DATE, date), "TODATE('2003-05-07','YYYY-MM-DD')"},
      {Param::Of(SQL_C_TYPE_DATE, SQL_TYPE_DATE, date), "TODATE('2003-05-07','YYYY-MM-DD')"},
      {Param::Of(SQL_C_TIME, SQL_TYPE_TIME, time), "TODATE('13:05:07','HH24:NN:SS')"},
      {Param::Of(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, stamp),
       "TODATE('2004-02-29 13:05:07.250','YYYY-MM-DD HH24:NN:SS.ZZZ')"},
      {Param::Of(SQL_C_TIMESTAMP, SQL_TIMESTAMP, stamp),
       "TODATE('2004-02-29 13:05:07.250','YYYY-MM-DD HH24:NN:SS.ZZZ')"},
      {Param::Of(SQL_C_TIMESTAMP, SQL_DATE, stamp), "TODATE('2004-02-29','YYYY-MM-DD')"},
      {Param::Of(SQL_C_DATE, SQL_TIMESTAMP, date),
       "TODATE('2003-05-07 00:00:00.000','YYYY-MM-DD HH24:NN:SS.ZZZ')"},
      {Param::Of(SQL_C_TIMESTAMP, SQL_VARCHAR, stamp), "'2004-02-29 13:05:07.250'"},
      {Param::Of(SQL_C_DATE, SQL_DATE, DATE_STRUCT{2003, 2, 29}), "error 22008"},
      {Param::Of(SQL_C_TIME, SQL_TIME, TIME_STRUCT{24, 0, 0}), "error 22008"},
      {Param::Of(SQL_C_TIME, SQL_DATE, time), "error 07006"},
      {Param::Of(SQL_C_DATE, SQL_INTEGER, date), "error 07006"},
      // binary data becomes a BLOB parameter, never a placeholder text
      {Param::Of(SQL_C_BINARY, SQL_LONGVARBINARY, int32_t{0x00ff0102}), ":odbc_param_1"},
      {Param::Text(SQL_VARBINARY, "00ff"), ":odbc_param_1"},
      {Param::Text(SQL_BINARY, "0g"), "error 22018"},
      {Param::Of(SQL_C_SLONG, SQL_BINARY, int32_t{1}), "error 07006"},
      // SQL_C_DEFAULT: the SQL type's own C type
      {Param::Of(SQL_C_DEFAULT, SQL_INTEGER, int32_t{-3}), " -3"},
      {Param::Of(SQL_C_DEFAULT, SQL_DOUBLE, 2.0), "2"},
      {Param::Text(SQL_VARCHAR, "x"), "'x'"},
  };
  for (Case& c : cases) {
    // Bound is called on each case where it sits in the array, so the pointers refer to that
    // element.
    EXPECT_EQ(Literal(c.param.Bound()), c.literal)
        << "C type " << c.param.binding.CType << ", SQL type " << c.param.binding.SqlType;
  }
}

// One binding is changed step by step, so each expectation depends on the state left by the steps
// before it.
TEST(ParameterTest, NullsLengthsAndMissingBuffers) {
  Param text = Param::Text(SQL_VARCHAR, "abc");
  TVelParamBinding& b = text.Bound();
  // SQL_NULL_DATA gives NULL whatever the buffer holds.
  text.indicator = SQL_NULL_DATA;
  EXPECT_EQ(Literal(b), "NULL");
  b.Value = nullptr;  // pyodbc's None: no buffer, SQL_NULL_DATA
  b.CType = SQL_C_DEFAULT;
  EXPECT_EQ(Literal(b), "NULL");
  text.indicator = 3;
  EXPECT_EQ(Literal(b), "error S1009");  // no buffer and not NULL
  b.Value = text.bytes.data();
  b.CType = SQL_C_CHAR;
  // With no indicator, the text is read up to its terminating NUL.
  b.Indicator = nullptr;  // NUL-terminated
  EXPECT_EQ(Literal(b), "'abc'");
  b.BufferLength = 2;  // never past the buffer
  // A limit of 2 stops the read before the NUL, so only "ab" is used.
  EXPECT_EQ(Literal(b), "'ab'");
  b.Indicator = &text.indicator;
  text.indicator = -5;
  // A negative indicator that is none of the special values is refused with S1090.
  EXPECT_EQ(Literal(b), "error S1090");
  text.indicator = SQL_DATA_AT_EXEC;
  // Data supplied at execution time, in either of its indicator forms, is refused with S1C00.
  EXPECT_EQ(Literal(b), "error S1C00");
  text.indicator = SQL_LEN_DATA_AT_EXEC(10);
  EXPECT_EQ(Literal(b), "error S1C00");

  Param wide = Param::Wide(SQL_WVARCHAR, u"ab");
  wide.indicator = 3;  // half a unit
  EXPECT_EQ(Literal(wide.Bound()), "error S1090");
  // Two zero bytes form a UTF-16 terminator, so SQL_NTS can find the end of the text.
  wide.bytes.push_back(0);
  wide.bytes.push_back(0);
  wide.indicator = SQL_NTS;
  EXPECT_EQ(Literal(wide.Bound()), "'ab'");
}

TEST(ParameterTest, BinaryValuesTravelAsBlobParameters) {
  // The bytes include a NUL, a quote and 0xff. Any of these would break a text literal, so the
  // value travels as a named ftBlob parameter.
  const unsigned char raw[] = {0, 1, '\'', 0xff};
  Param p;
  p.bytes.assign(raw, raw + sizeof raw);
  p.indicator = sizeof raw;
  p.binding.CType = SQL_C_BINARY;
  p.binding.SqlType = SQL_LONGVARBINARY;
  TParams blobs;
  EXPECT_EQ(Literal(p.Bound(), &blobs), ":odbc_param_1");
  ASSERT_EQ(blobs.Count(), 1);
  EXPECT_EQ(blobs.Items(0).Name(), BlobParamName(1));
  EXPECT_EQ(blobs.Items(0).DataType(), TFieldType::ftBlob);
  // An explicit length of 4 is needed because a NUL sits inside raw.
  EXPECT_EQ(blobs.Items(0).AsString(), std::string(reinterpret_cast<const char*>(raw), 4));
}

// An empty state means the binding is accepted. Output parameters get S1C00, parameter type 0 gets
// S1105, unknown or GUID C types get S1003, and a GUID SQL type gets S1004.
TEST(ParameterTest, BindingsThatCanNeverBeReadAreRefused) {
  struct Case {
    SQLSMALLINT param_type, c_type, sql_type;
    const char* state;
  } cases[] = {
      {SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, ""},
      {SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, ""},
      {SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, "S1C00"},
      {0, SQL_C_CHAR, SQL_VARCHAR, "S1105"},
      {SQL_PARAM_INPUT, 1234, SQL_VARCHAR, "S1003"},
      {SQL_PARAM_INPUT, SQL_C_GUID, SQL_VARCHAR, "S1003"},
      {SQL_PARAM_INPUT, SQL_C_CHAR, SQL_GUID, "S1004"},
  };
  for (const Case& c : cases) {
    TVelParamBinding b;
    b.ParamType = c.param_type;
    b.CType = c.c_type;
    b.SqlType = c.sql_type;
    // The state stays empty when CheckParamBinding does not throw.
    std::string state;
    try {
      CheckParamBinding(b);
    } catch (const EOdbcError& e) {
      state = e.SqlState();
    }
    EXPECT_EQ(state, c.state) << c.param_type << " " << c.c_type << " " << c.sql_type;
  }
}

}  // namespace
}  // namespace vel
