// A dataset restricted by an SQL condition: the records are those the
// condition selects whether or not an index answers part of it, on ascending,
// descending and case-insensitive indexes and in every cursor order.
#include "engine/sql/VlmSqlFilter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/components/VelEngine.h"
#include "engine/dataset/VelTable.h"
#include "engine/platform/FieldDefs.h"
#include "tests/sql/ExprTestSupport.h"
#include "tests/support/TempDir.h"

namespace vel {
namespace {

using enum TFieldType;

// Counts the records the dataset judges.
class TCountingFilter : public TVelSqlFilter {
 public:
  // Wraps a TVlmSqlFilter over the same expression, so it accepts exactly the records the plain
  // filter would; it only adds a tally of how many records reach it.
  explicit TCountingFilter(TVlmExpression& e) : inner_(e) {}
  // Each call is one record the dataset had to judge itself; records an index search already
  // excluded never arrive here, which is what the indexed/unindexed split in the main test
  // measures.
  bool Matches(TVelDataset& d, int32_t code) override {
    ++calls;
    return inner_.Matches(d, code);
  }
  // Passing the index terms through unchanged lets the dataset still narrow the candidates by
  // index; returning none would make every case look unindexed.
  std::vector<TTerm> IndexTerms(TVelDataset& d) override { return inner_.IndexTerms(d); }
  // Starts at zero for each new filter, and the tests build one filter per case, so it counts the
  // judgements of one refresh and the walk after it.
  int calls = 0;

 private:
  TVlmSqlFilter inner_;
};

class SqlFilterTest : public ::testing::Test {
 protected:
  // With 400 records the dividing line kRecords / 4 is 100 judged records: indexed cases must stay
  // below it, full scans reach it.
  static constexpr int kRecords = 400;

  // Order matters: the engine starts before any table is touched, fields are set before
  // CreateTable, and indexes are added after all records are posted so they cover every record.
  void SetUp() override {
    vlEngineStart();
    t_.SetDatabaseName(dir_.Path());
    t_.SetTableName("T");
    t_.FieldDefs() = {{"N", ftInteger, 0, false},
                      {"S", ftString, 12, false},
                      {"F", ftFloat, 0, false},
                      {"D", ftDate, 0, false}};
    t_.CreateTable();
    t_.Open();
    // Case variants, an empty text and one-letter words make the case-insensitive index and the
    // short and empty keys matter for the S conditions.
    const char* words[] = {"abc", "ABC", "Abd", "bcd", "Bcd", "b", "", "zeta", "a", "B"};
    // A fixed seed makes the linear congruential sequence, and therefore the table contents and
    // the judged counts, identical on every run.
    uint32_t seed = 12345;
    auto next = [&] {
      // Unsigned arithmetic wraps modulo 2^32, and dropping the low 8 bits before % 1000 yields
      // 0..999.
      seed = seed * 1103515245u + 12345u;
      return (seed >> 8) % 1000;
    };
    for (int i = 0; i < kRecords; ++i) {
      t_.Append();
      const uint32_t r = next();
      // N stays null where r is a multiple of 17; otherwise next() % 81 gives 0..80, shifted to
      // -20..60.
      if (r % 17 != 0) t_.FieldByName("N")->SetAsInteger(static_cast<int>(next() % 81) - 20);
      t_.FieldByName("S")->SetAsString(words[next() % 10]);
      // F stays null where r is a multiple of 13; otherwise it is 0.000..0.999 in steps of 0.001.
      if (r % 13 != 0) t_.FieldByName("F")->SetAsFloat(static_cast<double>(next()) / 1000.0);
      // The day runs from 1 to 28 and is written without zero padding, then stored through the
      // date field's text setter.
      t_.FieldByName("D")->SetAsString("2024-01-" + std::to_string(1 + next() % 28));
      t_.Post();
    }
    t_.AddIndex("IxN", "N");
    // IxF is descending and IxS case-insensitive, so index searches are checked against both key
    // orders and folded text.
    t_.AddIndex("IxF", "F", "", "", ixDescending);
    t_.AddIndex("IxS", "S", "", "", ixCaseInsensitive);
    t_.AddIndex("IxD", "D", "D");
  }
  // The table is closed before the engine stops.
  void TearDown() override {
    t_.Close();
    vlEngineStop();
  }

  // Record identifiers of the cursor, in its order.
  std::vector<uint32_t> Ids() {
    // Walks the whole cursor from First, so a row window or range on the dataset shows here as
    // well; field index -1 with true reads the record identifier.
    std::vector<uint32_t> ids;
    for (t_.First(); !t_.Eof(); t_.Next()) {
      TVlmValue v;
      t_.GetFieldValue(v, -1, true);
      ids.push_back(static_cast<uint32_t>(v.AsInteger()));
    }
    return ids;
  }

  // The records of the unrestricted cursor for which the condition is true.
  std::vector<uint32_t> Reference(TVlmExpression& e) {
    // Removing the filter and refreshing makes the walk see every record in the current index
    // order, so the expected list has the same order as the filtered cursor it is compared with.
    t_.SetSqlFilter(nullptr);
    t_.Refresh();
    std::vector<uint32_t> ids;
    TVlmEvalContext context;
    context.Dataset = &t_;
    for (t_.First(); !t_.Eof(); t_.Next()) {
      const TVlmValue& v = e.Evaluate(context);
      // A null result drops the record just as false does, the way SQL treats an unknown WHERE
      // condition.
      if (v.IsNull() || !v.AsBoolean()) continue;
      TVlmValue id;
      t_.GetFieldValue(id, -1, true);
      ids.push_back(static_cast<uint32_t>(id.AsInteger()));
    }
    return ids;
  }

  test::TempDir dir_;
  TVelTable t_;
};

TEST_F(SqlFilterTest, SameRecordsWithAndWithoutIndexes) {
  const struct {
    const char* condition;
    // False marks conditions expected to be judged on at least 100 records: OR, <>, NOT, a text
    // constant against an integer, = NULL, and IN or < on S, which has only a case-insensitive
    // index.
    bool indexed;  // an index leaves a small part of the table to judge
  } cases[] = {
      {"N = 5", true},
      {"5 = N", true},
      {"N < -15", true},
      {"N <= -15", true},
      {"N > 55", true},
      {"N >= 55", true},
      {"-15 > N", true},
      {"N BETWEEN 10 AND 12", true},
      {"N BETWEEN 12 AND 10", true},
      {"N IN (1, 3, 3, 60, NULL)", true},
      {"N IS NULL", true},
      {"N = 5.0", true},
      {"N < -17.5", true},
      {"F > 0.9", true},
      {"F >= 0.9", true},
      {"F < 0.1", true},
      {"F <= 0.1", true},
      {"F BETWEEN 0.1 AND 0.2", true},
      {"F IS NULL", true},
      {"F = 0.5", true},
      {"S = 'abc'", true},
      {"S = 'ABC'", true},
      {"S IN ('abc', 'Bcd')", false},
      {"S IS NULL", true},
      {"S < 'b'", false},
      {"D = '2024-01-05'", true},
      {"D > '2024-01-26'", true},
      {"N = 5 AND S LIKE 'a%'", true},
      {"N > 50 AND F < 0.5 AND S IS NOT NULL", true},
      {"S LIKE 'a%' AND N IN (1, 2)", true},
      {"N = 5 OR N = 6", false},
      {"N <> 5", false},
      {"N = 'x'", false},
      {"N = NULL", false},
      {"NOT N = 5", false},
  };
  // The empty name is the table's natural order; each condition is checked under every index
  // order, including ones unrelated to the condition's field.
  for (const char* order : {"", "IxN", "IxF", "IxS", "IxD"}) {
    t_.SetIndexName(order);
    for (const auto& c : cases) {
      test::TParsed p = test::ParseText(c.condition, true);
      const std::vector<uint32_t> expected = Reference(*p.expr);
      // A fresh counting filter per case keeps calls from adding up across conditions.
      TCountingFilter filter(*p.expr);
      t_.SetSqlFilter(&filter);
      t_.Refresh();
      EXPECT_EQ(Ids(), expected) << c.condition << " in order '" << order << "'";
      if (c.indexed) {
        // With an index, fewer than 100 of the 400 records may reach Matches.
        EXPECT_LT(filter.calls, kRecords / 4) << c.condition;
      } else {
        EXPECT_GE(filter.calls, kRecords / 4) << c.condition;
      }
      // RecordCount must agree with the number of records the filtered walk produced.
      EXPECT_EQ(t_.RecordCount(), static_cast<int32_t>(expected.size())) << c.condition;
      // Detached at the end of each iteration, before the loop-local filter is destroyed.
      t_.SetSqlFilter(nullptr);
    }
  }
}

// Index searches store the constant in a record image and compare through
// the index's key prefixes: constants the field cannot hold as they are
// (out of its range, between two integers, longer than the slot, empty
// text, another numeric type) still select exactly the records the
// condition does.
TEST_F(SqlFilterTest, ConstantsTheFieldDoesNotHoldAsTheyAre) {
  // 3000000000 is outside a 32-bit integer, 10.5 lies between two integers, the 16-letter text
  // exceeds the 12-character slot, and -20 and 60 are the ends of the generated N values.
  const char* cases[] = {
      "N = 3000000000",
      "N < 3000000000",
      "N > -3000000000",
      "N >= -3000000000",
      "N > 10.5",
      "N <= 10.5",
      "N < -0.5",
      "N BETWEEN 9.5 AND 12.5",
      "N IN (2.5, 3.0, 4)",
      "N = -20",
      "N >= 60",
      "F >= 1",
      "F < 1",
      "F > 0",
      "F BETWEEN 0 AND 1",
      "S = ''",
      "S = 'abcdefghijklmnop'",
      "S IN ('', 'b', 'zeta')",
      "S = 'b'",
      "D BETWEEN '2024-01-03' AND '2024-01-09'",
  };
  // Natural order plus the ascending integer and descending float indexes.
  for (const char* order : {"", "IxN", "IxF"}) {
    t_.SetIndexName(order);
    for (const char* c : cases) {
      test::TParsed p = test::ParseText(c, true);
      const std::vector<uint32_t> expected = Reference(*p.expr);
      TVlmSqlFilter filter(*p.expr);
      t_.SetSqlFilter(&filter);
      t_.Refresh();
      EXPECT_EQ(Ids(), expected) << c << " in order '" << order << "'";
      t_.SetSqlFilter(nullptr);
    }
  }
}

TEST_F(SqlFilterTest, WindowRangeAndOtherDatasetsChanges) {
  test::TParsed p = test::ParseText("N BETWEEN 0 AND 30", true);
  t_.SetIndexName("IxN");
  // Computed in IxN order, so all is sorted by N.
  const std::vector<uint32_t> all = Reference(*p.expr);
  // The row window below reads entries 2 to 5, so at least six matching records must exist.
  ASSERT_GT(all.size(), 10u);
  TVlmSqlFilter filter(*p.expr);
  t_.SetSqlFilter(&filter);
  // Rows are counted from 1 in filtered order: SetRowLimits(3, 4) keeps rows 3 to 6, which are
  // all[2] to all[5].
  t_.SetRowLimits(3, 4);
  t_.Refresh();
  EXPECT_EQ(Ids(), std::vector<uint32_t>(all.begin() + 2, all.begin() + 6));
  // -1, -1 removes the window again.
  t_.SetRowLimits(-1, -1);
  t_.SetRange({"10"}, {"20"});
  std::vector<uint32_t> ranged;
  {
    test::TParsed q = test::ParseText("N BETWEEN 10 AND 20", true);
    // Reference clears the filter, so the range is cancelled and the filter and range are set
    // again afterwards; range 10..20 within filter 0..30 selects the same records as the condition
    // N BETWEEN 10 AND 20.
    t_.CancelRange();
    ranged = Reference(*q.expr);
    t_.SetSqlFilter(&filter);
    t_.SetRange({"10"}, {"20"});
  }
  EXPECT_EQ(Ids(), ranged);
  t_.CancelRange();

  // Another dataset's change is seen at the next rebuild.
  TVelTable other;
  other.SetDatabaseName(dir_.Path());
  other.SetTableName("T");
  other.Open();
  other.Append();
  other.FieldByName("N")->SetAsInteger(25);
  other.Post();
  other.Close();
  EXPECT_EQ(t_.RecordCount(), static_cast<int32_t>(all.size()) + 1);
}

// Column references that read a dataset's record have no declared types: the
// operators take the types of the values.
TEST_F(SqlFilterTest, DatasetRecordValuesCarryTheTypes) {
  // Moves to the first record where neither N nor F is null, so the arithmetic below has values of
  // both types.
  t_.First();
  while (t_.FieldByName("N")->IsNull() || t_.FieldByName("F")->IsNull()) t_.Next();
  const int32_t n = t_.FieldByName("N")->AsInteger();
  const double f = t_.FieldByName("F")->AsFloat();
  TVlmEvalContext context;
  context.Dataset = &t_;
  auto eval = [&](const char* text) {
    test::TParsed p = test::ParseText(text, false);
    return test::Render(p.expr->Evaluate(context));
  };
  TVlmValue expected;
  // An Integer times 2 plus a Float yields a Float, while N + 1 stays an Integer.
  expected.SetFloat(n * 2 + f);
  EXPECT_EQ(eval("N * 2 + F"), test::Render(expected));
  expected.SetInteger(n + 1);
  EXPECT_EQ(eval("N + 1"), test::Render(expected));
  // Concatenating text with an integer yields a String, shown by the type prefix Render writes.
  EXPECT_EQ(eval("S || N").substr(0, 7), "String:");
  EXPECT_EQ(eval("SUBSTRING(S || 'xyz', 1, 40)").substr(0, 7), "String:");
}

TEST_F(SqlFilterTest, ConditionErrors) {
  test::TParsed value = test::ParseText("N + 1", false);
  TVlmSqlFilter not_boolean(*value.expr);
  t_.SetSqlFilter(&not_boolean);
  try {
    t_.Refresh();
    ADD_FAILURE() << "no error";
  } catch (const VlmException& e) {
    // A condition that is not Boolean fails at Refresh with native error 54; the message ends with
    // that code padded to five digits.
    EXPECT_EQ(e.NativeError(), 54);
    EXPECT_EQ(e.Message(),
              "Filter expression should be Boolean. Filter type = 3 - Native error: 00054");
  }
  test::TParsed zero = test::ParseText("N = 1 / 0", true);
  TVlmSqlFilter dividing(*zero.expr);
  t_.SetSqlFilter(&dividing);
  // Division by zero escapes Refresh as EDivByZero, not as a VlmException.
  EXPECT_THROW(t_.Refresh(), EDivByZero);
  // Detached before the local filters are destroyed at the end of the test.
  t_.SetSqlFilter(nullptr);
}

}  // namespace
}  // namespace vel
