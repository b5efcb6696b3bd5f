/*
 * Tests how a typed value stores data and reports type and null state. It covers byte layouts for
 * strings, dates and times, and getters that throw VlmException with specific native codes on type
 * mismatch or null. It also covers text and variant forms, copies, moves and borrowed buffers,
 * plus the field type name and SQL type helpers and MakeUniqueName. NativeErrorOf turns a thrown
 * VlmException into its code so tables of expected codes can be compared.
 */
#include "engine/values/VlmValue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "engine/values/FieldTypes.h"
#include "engine/values/VlmException.h"

namespace vel {
namespace {

using enum TFieldType;

// Returns 0 when nothing is thrown. Exceptions of other types are not caught and fail the test.
int NativeErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const VlmException& e) {
    return e.NativeError();
  }
  return 0;
}

TEST(VlmValueTest, ClearedAndNullStates) {
  TVlmValue v;
  EXPECT_EQ(v.DataType(), ftUnknown);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.Size(), 0u);

  // An empty string counts as null but keeps the type ftString.
  v.SetString("");
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), ftString);
  EXPECT_EQ(v.Size(), 0u);
  v.SetWideString(u"");
  EXPECT_TRUE(v.IsNull());

  v.SetNull(ftInteger);
  EXPECT_EQ(v.DataType(), ftInteger);
  EXPECT_TRUE(v.IsNull());
  v.Clear();
  EXPECT_EQ(v.DataType(), ftUnknown);
}

TEST(VlmValueTest, DataLayouts) {
  TVlmValue v;
  v.SetString("abc");
  // Strings are stored with their terminating NUL, so "abc" takes 4 bytes.
  EXPECT_EQ(v.Size(), 4u);
  EXPECT_EQ(std::memcmp(v.Data(), "abc\0", 4), 0);

  // Wide strings are two bytes per unit plus a two-byte terminator: u"ab" takes 6 bytes, low byte
  // first as in the array below.
  v.SetWideString(u"ab");
  EXPECT_EQ(v.Size(), 6u);
  const uint8_t wide[] = {'a', 0, 'b', 0, 0, 0};
  EXPECT_EQ(std::memcmp(v.Data(), wide, 6), 0);

  v.SetDate(2.0);  // 1900-01-01: day number 693596
  ASSERT_EQ(v.Size(), 4u);
  int32_t day;
  std::memcpy(&day, v.Data(), 4);
  EXPECT_EQ(day, 693596);

  // Half a day is 12 h, which is 43,200,000 ms.
  v.SetTime(0.5);
  int32_t ms;
  std::memcpy(&ms, v.Data(), 4);
  EXPECT_EQ(ms, 43200000);

  v.SetDateTime(1.5);  // day 693595, 12:00
  double stored;
  ASSERT_EQ(v.Size(), 8u);
  std::memcpy(&stored, v.Data(), 8);
  // A date-time is stored as one double of milliseconds: days × 86,400,000 plus the time of day.
  // AsDateTime converts it back to 1.5.
  EXPECT_EQ(stored, 693595.0 * 86400000.0 + 43200000.0);
  EXPECT_EQ(v.AsDateTime(), 1.5);

  v.SetBoolean(true);
  EXPECT_EQ(v.Size(), 1u);
  EXPECT_EQ(v.Data()[0], 1);

  // A day count far out of range throws code 2093.
  EXPECT_EQ(NativeErrorOf([&] { v.SetDate(1e12); }), 2093);
}

TEST(VlmValueTest, GettersCheckTypeAndNull) {
  TVlmValue v;
  v.SetInteger(5);
  EXPECT_EQ(v.AsInteger(), 5);
  struct Case {
    std::function<void(const TVlmValue&)> get;
    int code;
  };
  // Each getter called on an integer value throws its own type-mismatch code.
  const Case getters[] = {
      {[](const TVlmValue& x) { (void)x.AsFloat(); }, 60},
      {[](const TVlmValue& x) { (void)x.AsSmallInt(); }, 61},
      {[](const TVlmValue& x) { (void)x.AsLargeInt(); }, 62},
      {[](const TVlmValue& x) { (void)x.AsWord(); }, 63},
      {[](const TVlmValue& x) { (void)x.AsBoolean(); }, 2113},
      {[](const TVlmValue& x) { (void)x.AsDateTime(); }, 2140},
      {[](const TVlmValue& x) { (void)x.AsString(); }, 2092},
      {[](const TVlmValue& x) { (void)x.AsWideString(); }, 2092},
  };
  for (const Case& c : getters) EXPECT_EQ(NativeErrorOf([&] { c.get(v); }), c.code);
  v.SetNull(ftInteger);
  // A null value of the right type throws a separate code, 2107, so null is checked apart from the
  // type.
  EXPECT_EQ(NativeErrorOf([&] { (void)v.AsInteger(); }), 2107);
  // An AutoInc value is readable through AsInteger.
  v.SetAutoInc(9);
  EXPECT_EQ(v.AsInteger(), 9);
}

TEST(VlmValueTest, TextAndVariantForms) {
  TVlmValue v;
  v.SetInteger(-12);
  EXPECT_EQ(v.AsText(), "-12");
  v.SetFloat(2.5);
  EXPECT_EQ(v.AsText(), "2.5");
  v.SetData(ftMemo, "memo", 4);
  EXPECT_EQ(v.AsText(), "memo");
  EXPECT_EQ(v.AsVariant().AsString(), "memo");
  v.SetSmallInt(3);
  // AsText gives "" for SmallInt, while AsVariant still carries the SmallInt kind and value.
  EXPECT_EQ(v.AsText(), "");
  EXPECT_EQ(v.AsVariant().GetKind(), TVariant::Kind::SmallInt);
  EXPECT_EQ(v.AsVariant().AsInt64(), 3);
  v.SetDate(2.0);
  // A date's variant returns the original 2.0, not the stored day number.
  EXPECT_EQ(v.AsVariant().AsDouble(), 2.0);
  v.SetNull(ftString);
  EXPECT_TRUE(v.AsVariant().IsNull());
  // BLOB data has no variant form and gives a null variant.
  v.SetData(ftBlob, "x", 1);
  EXPECT_TRUE(v.AsVariant().IsNull());
}

TEST(VlmValueTest, CopiesOwnTheirDataAndBorrowedDataIsNotFreed) {
  uint8_t record[8] = {'h', 'i', 0, 0, 0, 0, 0, 0};
  TVlmValue borrowed;
  borrowed.SetBorrowed(ftString, record, 8);
  EXPECT_TRUE(borrowed.Borrowed());
  EXPECT_EQ(borrowed.AsString(), "hi");

  TVlmValue copy;
  copy.CopyFrom(borrowed);
  EXPECT_FALSE(copy.Borrowed());
  record[0] = 'H';
  EXPECT_EQ(copy.AsString(), "hi");
  EXPECT_EQ(borrowed.AsString(), "Hi");

  // Converting a borrowed value allocates its own block.
  ConvertValue(borrowed, ftWideString);
  EXPECT_FALSE(borrowed.Borrowed());
  EXPECT_EQ(record[0], 'H');
  borrowed.Clear();

  TVlmValue moved(std::move(copy));
  EXPECT_EQ(moved.AsString(), "hi");
  // The moved-from value is left null.
  EXPECT_TRUE(copy.IsNull());
}

TEST(FieldTypesTest, NamesAndSqlTypes) {
  EXPECT_EQ(FieldTypeName(ftLargeint), "LargeInt");
  // Memo and BLOB report the name "unknown".
  EXPECT_EQ(FieldTypeName(ftMemo), "unknown");
  EXPECT_EQ(FieldTypeName(ftBlob), "unknown");
  EXPECT_EQ(SQLTypeTable.front().name, "AUTOINC");
  EXPECT_EQ(SQLTypeTable.back().type, ftLargeint);

  // Lookups ignore case and accept synonyms. Unknown and empty names give ftUnknown.
  const std::pair<const char*, TFieldType> lookups[] = {
      {"integer", ftInteger},  {"VarChar", ftString},  {"varchar2", ftString},
      {"char", ftString},      {"Boolean", ftBoolean}, {"logical", ftBoolean},
      {"blob", ftBlob},        {"GRAPHIC", ftGraphic}, {"bcd", ftBCD},
      {"nonsense", ftUnknown}, {"", ftUnknown},        {"BYTES", ftBytes},
  };
  for (const auto& [name, type] : lookups) EXPECT_EQ(SQLTypeToFieldType(name), type) << name;

  int supported = 0;
  // The first 40 enum values are scanned, and 19 of them are supported.
  for (int t = 0; t < 40; ++t) supported += IsSupportedFieldType(static_cast<TFieldType>(t));
  EXPECT_EQ(supported, 19);
  EXPECT_FALSE(IsSupportedFieldType(ftVarBytes));

  EXPECT_TRUE(IsNumericType(ftCurrency));
  EXPECT_FALSE(IsNumericType(ftBoolean));
  EXPECT_TRUE(IsIntegerType(ftAutoInc));
  EXPECT_FALSE(IsIntegerType(ftFloat));
  EXPECT_TRUE(IsStringType(ftWideString));
  EXPECT_FALSE(IsStringType(ftMemo));
}

TEST(UniqueNameTest, PrefixAndNumber) {
  for (int i = 0; i < 100; ++i) {
    // The name is the prefix followed by at least one decimal digit, and the number is at most
    // 2147483646.
    std::string name = MakeUniqueName("@TABLE");
    ASSERT_EQ(name.rfind("@TABLE", 0), 0u);
    std::string digits = name.substr(6);
    ASSERT_FALSE(digits.empty());
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_LE(std::stoll(digits), 2147483646LL);
  }
}

}  // namespace
}  // namespace vel
