/*
 * Tests value conversion, the common type of two field types, and value comparison. Each case
 * builds a TVlmValue through a Maker closure, then runs ConvertValue or CompareValues. The outcome
 * is stated either as Describe's "Type:value" text or as the native error of the VlmException
 * thrown. Further tests check that text from a conversion parses back under two format settings
 * and that CommonType agrees with a table file. The last test checks that every source value,
 * against every type code and every other source, either succeeds or throws one of a few known
 * errors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "engine/platform/DateTime.h"
#include "engine/platform/NumberText.h"
#include "engine/platform/TextConvert.h"
#include "engine/values/VlmException.h"
#include "engine/values/VlmValue.h"
#include "tests/support/TestSupport.h"

namespace vel {
namespace {

using enum TFieldType;

// "Type:value" in a form that does not go through the conversions under test.
std::string Describe(const TVlmValue& v) {
  // The type name comes from FieldTypeName except for ftMemo, which is renamed "Memo"; the
  // expected strings below depend on both.
  std::string name(FieldTypeName(v.DataType()));
  if (v.DataType() == ftMemo) name = "Memo";
  // A NULL renders as "NULL:" and its type with no body, so a converted NULL is checked for its
  // new type alone.
  if (v.IsNull()) return "NULL:" + name;
  std::string body;
  switch (v.DataType()) {
    case ftString:
      body = std::string(v.TextView());
      break;
    case ftMemo:
    case ftFmtMemo:
      // Every byte: a memo holds no terminator.
      body.assign(reinterpret_cast<const char*>(v.Data()), v.Size());
      break;
    case ftWideString:
      body = Utf16ToUtf8(v.AsWideText());
      break;
    case ftSmallint:
      body = std::to_string(v.AsSmallInt());
      break;
    case ftWord:
      body = std::to_string(v.AsWord());
      break;
    case ftInteger:
    case ftAutoInc:
      body = std::to_string(v.AsInteger());
      break;
    case ftLargeint:
      body = std::to_string(v.AsLargeInt());
      break;
    case ftBoolean:
      body = v.AsBoolean() ? "true" : "false";
      break;
    case ftFloat:
    case ftCurrency:
      // Float and Currency both go through AsFloat and FloatToStr, so Currency -1E3 shows as
      // "Currency:-1000".
      body = FloatToStr(v.AsFloat());
      break;
    case ftDate:
      // The patterns are fixed, and times always show milliseconds, so 13:05:09 appears as
      // 13:05:09.000.
      body = FormatDateTime("yyyy-mm-dd", v.AsDateTime());
      break;
    case ftTime:
      body = FormatDateTime("hh:nn:ss.zzz", v.AsDateTime());
      break;
    case ftDateTime:
      body = FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", v.AsDateTime());
      break;
    default:
      // Any other type renders "?", which matches no expected text in these tables.
      body = "?";
  }
  return name + ":" + body;
}

// On an invalid date the expectation fails and day value 0 is returned. D and T add up to a
// date-time, as in D(2024, 2, 29) + T(13, 5, 9).
TDateTime D(int y, int m, int d) {
  TDateTime v = 0;
  EXPECT_TRUE(TryEncodeDate(y, m, d, v));
  return v;
}

// ms defaults to 0; a failed encoding also fails the expectation and returns 0.
TDateTime T(int h, int n, int s, int ms = 0) {
  TDateTime v = 0;
  EXPECT_TRUE(TryEncodeTime(h, n, s, ms, v));
  return v;
}

using Maker = std::function<void(TVlmValue&)>;
// Each Maker captures its argument by value, so one closure can fill any number of fresh values,
// as the sweep below does for both operands.
Maker Str(std::string s) {
  return [s](TVlmValue& v) { v.SetString(s); };
}
Maker Wide(std::u16string s) {
  return [s](TVlmValue& v) { v.SetWideString(s); };
}
Maker Int(int32_t n) {
  return [n](TVlmValue& v) { v.SetInteger(n); };
}
Maker Small(int16_t n) {
  return [n](TVlmValue& v) { v.SetSmallInt(n); };
}
Maker WordV(uint16_t n) {
  return [n](TVlmValue& v) { v.SetWord(n); };
}
Maker Large(int64_t n) {
  return [n](TVlmValue& v) { v.SetLargeInt(n); };
}
Maker Bool(bool b) {
  return [b](TVlmValue& v) { v.SetBoolean(b); };
}
Maker Flt(double d) {
  return [d](TVlmValue& v) { v.SetFloat(d); };
}
Maker Cur(double d) {
  return [d](TVlmValue& v) { v.SetCurrency(d); };
}
Maker DateV(TDateTime d) {
  return [d](TVlmValue& v) { v.SetDate(d); };
}
Maker TimeV(TDateTime d) {
  return [d](TVlmValue& v) { v.SetTime(d); };
}
Maker Stamp(TDateTime d) {
  return [d](TVlmValue& v) { v.SetDateTime(d); };
}
Maker Memo(std::string s) {
  // The memo gets exactly the string's bytes and their count with no terminator, which is why
  // Describe copies Size() bytes.
  return [s](TVlmValue& v) { v.SetData(ftMemo, s.data(), static_cast<uint32_t>(s.size())); };
}
Maker Null(TFieldType t) {
  return [t](TVlmValue& v) { v.SetNull(t); };
}

struct ConvertCase {
  const char* name;
  Maker make;
  TFieldType target;
  std::string expected;  // Describe() of the result, or "error NNNN"
};

TEST(ConvertValueTest, Conversions) {
  // Worked examples: "70000" to smallint wraps to 70000 - 65536 = 4464, Int(0x12345) keeps 0x2345
  // = 9029, and Large(0x100000005) keeps 5. Floats to integer round half to even: 2.5 → 2, 3.5 →
  // 4, -2.5 → -2. Day serials count from 1899-12-30, so 1.5 is 1899-12-31 noon, 2 is 1900-01-01,
  // -1 is 1899-12-29, and a time alone converts to that base date.
  const ConvertCase cases[] = {
      {"null keeps only the type", Null(ftString), ftInteger, "NULL:Integer"},
      {"string to integer", Str(" 42"), ftInteger, "Integer:42"},
      {"string to smallint wraps", Str("70000"), ftSmallint, "SmallInt:4464"},
      {"string to word wraps", Str("-1"), ftWord, "Word:65535"},
      {"string to autoinc", Str("7"), ftAutoInc, "AutoInc:7"},
      {"string to largeint", Str("5000000000"), ftLargeint, "LargeInt:5000000000"},
      {"string to integer out of range", Str("5000000000"), ftInteger, "error 2093"},
      {"string to integer garbage", Str("12abc"), ftInteger, "error 2093"},
      {"TRUE to boolean", Str("TRUE"), ftBoolean, "Boolean:true"},
      {"yes to boolean", Str("yes"), ftBoolean, "Boolean:false"},
      {"string to float", Str("2.5"), ftFloat, "Float:2.5"},
      {"string to currency", Str("-1E3"), ftCurrency, "Currency:-1000"},
      {"string to float garbage", Str("2,5"), ftFloat, "error 2093"},
      {"string to date", Str("2024-02-29"), ftDate, "Date:2024-02-29"},
      {"string to datetime", Str("2024-02-29 13:05:09"), ftDateTime,
       "DateTime:2024-02-29 13:05:09.000"},
      {"string to time", Str("13:05:09"), ftTime, "Time:13:05:09.000"},
      {"string to date garbage", Str("29.02.2024x"), ftDate, "error 2093"},
      {"string to memo", Str("abc"), ftMemo, "Memo:abc"},
      {"string to widestring", Str("caf\xC3\xA9"), ftWideString, "WideString:caf\xC3\xA9"},
      {"string to bytes", Str("abc"), ftBytes, "error 2092"},
      {"widestring to string", Wide(u"\u4E2D\u6587"), ftString, "String:\xE4\xB8\xAD\xE6\x96\x87"},
      {"widestring to integer", Wide(u"12"), ftInteger, "Integer:12"},
      {"widestring to memo", Wide(u"x"), ftMemo, "error 2092"},
      {"integer to string", Int(-17), ftString, "String:-17"},
      {"integer to widestring", Int(5), ftWideString, "WideString:5"},
      {"integer to smallint keeps low bits", Int(0x12345), ftSmallint, "SmallInt:9029"},
      {"integer to word keeps low bits", Int(-2), ftWord, "Word:65534"},
      {"largeint to integer keeps low 32 bits", Large(0x100000005LL), ftInteger, "Integer:5"},
      {"word widens without sign", WordV(65535), ftInteger, "Integer:65535"},
      {"smallint widens with sign", Small(-3), ftLargeint, "LargeInt:-3"},
      {"integer to boolean", Int(-3), ftBoolean, "Boolean:true"},
      {"integer to float", Int(3), ftFloat, "Float:3"},
      {"integer to date", Int(2), ftDate, "Date:1900-01-01"},
      {"integer to datetime out of range", Large(INT64_MAX), ftDateTime, "error 2093"},
      {"boolean to string", Bool(true), ftString, "String:true"},
      {"boolean to integer", Bool(true), ftInteger, "Integer:1"},
      {"boolean to float", Bool(false), ftFloat, "Float:0"},
      {"boolean to currency", Bool(true), ftCurrency, "error 2093"},
      {"boolean to date", Bool(true), ftDate, "error 2093"},
      {"2.5 to integer", Flt(2.5), ftInteger, "Integer:2"},
      {"3.5 to integer", Flt(3.5), ftInteger, "Integer:4"},
      {"-2.5 to integer", Flt(-2.5), ftInteger, "Integer:-2"},
      {"huge float to integer", Flt(1e300), ftInteger, "error 2093"},
      {"nan to integer", Flt(NAN), ftInteger, "error 2093"},
      {"float beyond 32 bits to integer", Flt(4294967298.0), ftInteger, "error 2093"},
      {"float beyond 16 bits to smallint", Flt(32768.0), ftSmallint, "error 2093"},
      {"negative float to word", Flt(-1.0), ftWord, "error 2093"},
      {"float at the integer limit", Flt(-2147483648.0), ftInteger, "Integer:-2147483648"},
      {"float beyond 32 bits to largeint", Flt(4294967298.0), ftLargeint, "LargeInt:4294967298"},
      {"float to string", Flt(0.1), ftString, "String:0.1"},
      {"float to boolean", Flt(0.0), ftBoolean, "Boolean:false"},
      {"float to currency", Flt(1.25), ftCurrency, "Currency:1.25"},
      {"float to datetime", Flt(1.5), ftDateTime, "DateTime:1899-12-31 12:00:00.000"},
      {"currency to date", Cur(1.0), ftDate, "error 2093"},
      {"date to string", DateV(D(2024, 2, 29)), ftString, "String:2024-02-29"},
      {"datetime to string", Stamp(D(2024, 2, 29) + T(13, 5, 9)), ftString,
       "String:2024-02-29 13:05:09"},
      {"datetime at midnight to string", Stamp(D(2024, 2, 29)), ftString, "String:2024-02-29"},
      {"date to integer", DateV(D(1900, 1, 1)), ftInteger, "Integer:2"},
      {"datetime to integer rounds", Stamp(D(1900, 1, 1) + T(12, 0, 0)), ftInteger, "Integer:2"},
      {"date to float", DateV(D(1899, 12, 29)), ftFloat, "Float:-1"},
      {"datetime to date", Stamp(D(2024, 2, 29) + T(13, 5, 9)), ftDate, "Date:2024-02-29"},
      {"datetime to time", Stamp(D(2024, 2, 29) + T(13, 5, 9, 7)), ftTime, "Time:13:05:09.007"},
      {"date to datetime", DateV(D(2024, 2, 29)), ftDateTime, "DateTime:2024-02-29 00:00:00.000"},
      {"time to string", TimeV(T(7, 8, 9)), ftString, "String:07:08:09"},
      {"time to integer", TimeV(T(23, 0, 0)), ftInteger, "Integer:0"},
      {"time to float", TimeV(T(6, 0, 0)), ftFloat, "Float:0.25"},
      {"time to boolean", TimeV(T(0, 0, 0)), ftBoolean, "Boolean:false"},
      {"time to date", TimeV(T(6, 0, 0)), ftDate, "Date:1899-12-30"},
      {"memo to string", Memo("memo text"), ftString, "String:memo text"},
      {"memo to widestring", Memo("m"), ftWideString, "WideString:m"},
      {"memo to integer", Memo("1"), ftInteger, "error 2092"},
  };
  // Each case builds a fresh value and converts it in place. A case expecting an error that gets a
  // value fails on the text comparison, and the reverse fails on the error text.
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.name);
    TVlmValue v;
    c.make(v);
    try {
      ConvertValue(v, c.target);
      EXPECT_EQ(Describe(v), c.expected);
    } catch (const VlmException& e) {
      EXPECT_EQ("error " + std::to_string(e.NativeError()), c.expected) << e.Message();
    }
  }
}

TEST(ConvertValueTest, ErrorTextNamesBothTypes) {
  TVlmValue v;
  v.SetString("abc");
  try {
    ConvertValue(v, ftInteger);
    // Reached only if the conversion did not throw.
    FAIL();
  } catch (const VlmException& e) {
    // The message names both the source and target types and pads the native error to five digits.
    EXPECT_EQ(e.Message(),
              "Can't convert data type from 'String' to 'Integer' - Native error: 02093");
  }
}

TEST(ConvertValueTest, TextFromAConversionParsesBackUnderTheSameSettings) {
  test::ScopedFormatSettings restore;
  // Variant 0 runs under the settings in force. Variant 1 switches to a comma decimal separator
  // and a day-first short date format with '.' as date separator.
  for (int variant = 0; variant < 2; ++variant) {
    if (variant == 1) {
      FormatSettings().DecimalSeparator = ',';
      FormatSettings().ShortDateFormat = "dd/mm/yyyy";
      FormatSettings().DateSeparator = '.';
    }
    const Maker values[] = {Flt(-1234.5678),
                            Flt(1e-300),
                            Cur(0.01),
                            Int(INT32_MIN),
                            Large(INT64_MIN),
                            DateV(D(1, 1, 1)),
                            DateV(D(9999, 12, 31)),
                            Stamp(D(1850, 6, 15) + T(23, 59, 59)),
                            TimeV(T(0, 0, 1)),
                            Bool(false)};
    for (const Maker& make : values) {
      TVlmValue original;
      make(original);
      TVlmValue v;
      // A copy is converted so the original keeps its type and value for the final comparison.
      v.CopyFrom(original);
      ConvertValue(v, ftString);
      std::string text(v.TextView());
      // Converts back to the original type. Matching Describe output means the text kept
      // everything, including 1e-300, INT64_MIN and the dates at both ends of the range.
      ConvertValue(v, original.DataType());
      EXPECT_EQ(Describe(v), Describe(original)) << text;
    }
  }
}

TEST(CommonTypeTest, MatchesTheReferenceTable) {
  // The file is a pipe-separated table: a header row of type numbers, separator rows, then one row
  // per left type.
  std::istringstream in(test::ReadTextFile(test::DataPath("common_type.md")));
  std::string line;
  std::getline(in, line);  // header: | a \ b | 1 | 2 | ...
  std::vector<int> columns;
  {
    std::istringstream h(line);
    std::string cell;
    std::getline(h, cell, '|');
    std::getline(h, cell, '|');
    while (std::getline(h, cell, '|')) {
      // Only cells containing a digit count, which skips the empty piece after the row's last '|'.
      if (cell.find_first_of("0123456789") != std::string::npos) columns.push_back(std::stoi(cell));
    }
  }
  ASSERT_EQ(columns.size(), 15u);
  int rows = 0;
  while (std::getline(in, line)) {
    // Separator rows starting with "|---" are skipped wherever they appear.
    if (line.rfind("|---", 0) == 0) continue;
    std::istringstream r(line);
    std::string cell;
    std::getline(r, cell, '|');
    std::getline(r, cell, '|');
    // The row's first cell is the left type number, and stoi skips its leading spaces.
    int left = std::stoi(cell);
    for (int right : columns) {
      // Each row must have a cell for every header column, holding the expected CommonType as a
      // number.
      ASSERT_TRUE(std::getline(r, cell, '|'));
      EXPECT_EQ(static_cast<int>(
                    CommonType(static_cast<TFieldType>(left), static_cast<TFieldType>(right))),
                std::stoi(cell))
          << left << " x " << right;
    }
    ++rows;
  }
  // The table is 15 rows by 15 columns. Pairs outside it, such as Blob with String or String with
  // BCD, give ftUnknown.
  EXPECT_EQ(rows, 15);
  EXPECT_EQ(CommonType(ftBlob, ftString), ftUnknown);
  EXPECT_EQ(CommonType(ftString, ftBCD), ftUnknown);
}

struct CompareCase {
  const char* name;
  Maker left;
  Maker right;
  bool ci;
  bool prefix;
  int expected;  // a TCompareResult, or -NativeError
};

TEST(CompareValuesTest, Results) {
  // Operand order can matter: Cur(1) against Bool(true) meets as currency and fails with 2093, as
  // "boolean to currency" does above, while Bool against Cur gives 25. Words meet smallints as
  // integers, so 40000 beats -1. Text against an integer compares as text, so "10" sorts before 9.
  // With prefix set, only the right operand's length counts: "abxdef" against "abc" compares "abx"
  // and is greater.
  const CompareCase cases[] = {
      {"empty string is null", Str(""), Null(ftString), false, false, crBothNull},
      {"left null", Null(ftInteger), Int(1), false, false, crLeftNull},
      {"right null", Int(1), Null(ftInteger), false, false, crRightNull},
      {"integers", Int(1), Int(2), false, false, crLess},
      {"integer and float", Int(3), Flt(2.5), false, false, crGreater},
      {"largeint and integer", Large(1LL << 40), Int(5), false, false, crGreater},
      {"word left, integer right meet as integer", WordV(65535), Int(1), false, false, crGreater},
      {"word left, smallint right meet as integer", WordV(40000), Small(-1), false, false,
       crGreater},
      {"integer left, word right meet as integer", Int(1), WordV(65535), false, false, crLess},
      {"word 40000 against integer 40000 as integer", WordV(40000), Int(40000), false, false,
       crEqual},
      {"word 40000 against integer -25536 differs", WordV(40000), Int(-25536), false, false,
       crGreater},
      {"strings", Str("abc"), Str("abd"), false, false, crLess},
      {"strings with case", Str("abc"), Str("ABC"), false, false, crLess},
      {"strings without case", Str("abc"), Str("ABC"), true, false, crEqual},
      {"prefix", Str("abcdef"), Str("abc"), false, true, crEqual},
      {"prefix differs", Str("abxdef"), Str("abc"), false, true, crGreater},
      {"no prefix", Str("abcdef"), Str("abc"), false, false, crGreater},
      {"wide prefix", Wide(u"ABCdef"), Wide(u"abc"), true, true, crEqual},
      {"string against wide", Str("b"), Wide(u"a"), false, false, crGreater},
      {"string against integer compares text", Str("10"), Int(9), false, false, crLess},
      {"date text against date", Str("2024-02-29"), DateV(D(2024, 2, 29)), false, false, crEqual},
      {"date against date text", DateV(D(2024, 3, 1)), Str("2024-02-29"), false, false, crGreater},
      {"bad date text", Str("someday"), DateV(D(2024, 2, 29)), false, false, -2093},
      {"boolean against date", Bool(true), DateV(D(2024, 2, 29)), false, false, -25},
      {"boolean against currency", Bool(true), Cur(1), false, false, -25},
      {"currency against boolean meets as currency and fails", Cur(1), Bool(true), false, false,
       -2093},
      {"booleans", Bool(true), Bool(false), false, false, crGreater},
      {"memo against memo", Memo("a"), Memo("b"), false, false, -25},
      {"datetime against date meets as datetime", Stamp(D(2024, 1, 1) + T(10, 0, 0)),
       DateV(D(2024, 1, 1)), false, false, crGreater},
      {"date with datetime as date", DateV(D(2024, 1, 1)), DateV(D(2024, 1, 2)), false, false,
       crLess},
      {"times", TimeV(T(10, 0, 0)), TimeV(T(9, 59, 59, 999)), false, false, crGreater},
      {"datetimes", Stamp(D(2024, 1, 1) + T(10, 0, 0)), Stamp(D(2024, 1, 1) + T(10, 0, 0)), false,
       false, crEqual},
      {"float nan sorts last", Flt(NAN), Flt(INFINITY), false, false, crGreater},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.name);
    TVlmValue l, r;
    c.left(l);
    c.right(r);
    // Describe is taken before the call, so any change the comparison makes to an operand shows in
    // the checks below.
    std::string before_l = Describe(l), before_r = Describe(r);
    try {
      EXPECT_EQ(CompareValues(l, r, c.ci, c.prefix), c.expected);
    } catch (const VlmException& e) {
      // A thrown error is recorded as its negated native error, matching how the expected field
      // encodes failures.
      EXPECT_EQ(-e.NativeError(), c.expected) << e.Message();
    }
    EXPECT_EQ(Describe(l), before_l);  // operands stay as they were
    EXPECT_EQ(Describe(r), before_r);
  }
}

}  // namespace
}  // namespace vel

namespace vel {
namespace {

// Every pair of types over edge values: a conversion or comparison either
// succeeds or raises a VlmException; the sanitizers catch anything else.
TEST(ConvertValueTest, EveryTypePairIsDefinedOnEdgeValues) {
  // Edge values at type limits, NaN, infinities, negative zero, text that is not a valid number or
  // date, a memo and a NULL date: 26 sources in all.
  const Maker sources[] = {
      Str("0"),
      Str("-2147483648"),
      Str("9999-12-31 23:59:59"),
      Str("\xFF\xFE"),
      Str("1E308"),
      Wide(u"\xD800"),
      Int(INT32_MIN),
      Int(INT32_MAX),
      Small(INT16_MIN),
      WordV(65535),
      Large(INT64_MIN),
      Large(INT64_MAX),
      Bool(true),
      Flt(NAN),
      Flt(-INFINITY),
      Flt(1e308),
      Flt(-0.0),
      Flt(2958465.999999),
      Cur(-1e18),
      DateV(D(1, 1, 1)),
      DateV(D(9999, 12, 31)),
      TimeV(T(23, 59, 59, 999)),
      Stamp(-693593.0),
      Stamp(2958465.9999),
      Memo("text"),
      Null(ftDate),
  };
  int conversions = 0;
  for (const Maker& make : sources) {
    // Target codes 0 through 26 are cast without checking, so all 27 codes are tried; a failure
    // may only be 2092 or 2093.
    for (int target = 0; target <= 26; ++target) {
      TVlmValue v;
      make(v);
      try {
        ConvertValue(v, static_cast<TFieldType>(target));
        ++conversions;
      } catch (const VlmException& e) {
        EXPECT_TRUE(e.NativeError() == 2092 || e.NativeError() == 2093) << e.Message();
      }
    }
    // Every source is paired with every source, itself included, and each pair is tried with ci
    // false and true.
    for (const Maker& other : sources) {
      TVlmValue l, r;
      make(l);
      other(r);
      for (bool ci : {false, true}) {
        try {
          // The same flag sets both case-insensitivity and prefix matching, so the second pass
          // tests both at once.
          int c = CompareValues(l, r, ci, ci);
          // A result that is returned rather than thrown must lie in 0..5.
          EXPECT_GE(c, 0);
          EXPECT_LE(c, 5);
        } catch (const VlmException& e) {
          // Comparisons may also fail with 25 or 28 besides the two conversion errors.
          EXPECT_TRUE(e.NativeError() == 25 || e.NativeError() == 28 || e.NativeError() == 2092 ||
                      e.NativeError() == 2093)
              << e.Message();
        }
      }
    }
  }
  // 26 sources times 27 targets give 702 attempts. Requiring more than 200 successes keeps the
  // sweep from passing while nearly everything throws.
  EXPECT_GT(conversions, 200);
}

}  // namespace
}  // namespace vel
