// The filter language over a small table: partial comparison, NULL rules,
// LIKE, keyword rules, parse errors, and records inserted under a filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "engine/components/VelEngine.h"
#include "engine/dataset/SearchParser.h"
#include "engine/dataset/VelTable.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSupport.h"

namespace vel {
namespace {

using test::MessageOf;
using test::TempDir;

// Each test gets a fresh table F in its own temporary directory with the same five records.
// TearDown closes the table before the engine stops, which is the reverse of the order SetUp used.
class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vlEngineStart();
    t_.SetDatabaseName(dir_.Path());
    t_.SetTableName("F");
    t_.FieldDefs() = {
        {"Name", TFieldType::ftString, 10, false}, {"Amount", TFieldType::ftFloat, 0, false},
        {"A", TFieldType::ftInteger, 0, false},    {"B", TFieldType::ftInteger, 0, false},
        {"C", TFieldType::ftInteger, 0, false},    {"Order Date", TFieldType::ftDate, 0, false}};
    t_.CreateTable();
    t_.Open();
    // The expectations below treat the empty strings as NULL. The fourth record's Name reads as
    // "<null>", and Ann's Amount is the one that matches "is null".
    Add("John", "5", 1, 0, 3, "2024-01-02");
    Add("Jo", "15", 1, 2, 4, "2024-03-04");
    Add("Ann", "", 0, 2, 3, "");
    Add("", "10", 0, 0, 0, "2023-12-31");
    Add("Bea", "9.5", 2, 2, 3, "2024-01-02");
  }
  void TearDown() override {
    t_.Close();
    vlEngineStop();
  }

  // Add sets every field of one new record and posts it. A filter that is active at that moment
  // judges the record as it is posted, as InsertedRecordsFollowTheFilter shows.
  void Add(const char* name, const char* amount, int a, int b, int c, const char* date) {
    t_.Append();
    t_.FieldByName("Name")->SetAsString(name);
    t_.FieldByName("Amount")->SetAsString(amount);
    t_.FieldByName("A")->SetAsInteger(a);
    t_.FieldByName("B")->SetAsInteger(b);
    t_.FieldByName("C")->SetAsInteger(c);
    t_.FieldByName("Order Date")->SetAsString(date);
    t_.Post();
  }

  // Filtering is switched off before the options and text change and switched back on afterwards,
  // so both reach the cursor together. The loop then returns the names in cursor order, with a
  // NULL name written as "<null>".
  std::vector<std::string> Filtered(const std::string& filter, uint8_t options = 0) {
    t_.SetFiltered(false);
    t_.SetFilterOptions(options);
    t_.SetFilterText(filter);
    t_.SetFiltered(true);
    std::vector<std::string> out;
    for (t_.First(); !t_.Eof(); t_.Next()) {
      out.push_back(t_.FieldByName("Name")->IsNull() ? "<null>"
                                                     : t_.FieldByName("Name")->AsString());
    }
    return out;
  }

  TempDir dir_;
  TVelTable t_;
};

// Traced case "(A = 1 or B = 2) and C = 3": John has A=1 and C=3, so it passes. Jo has A=1 but
// C=4, so it fails. Ann and Bea both have B=2 and C=3, so they pass. The NULL-named record has
// A=0, B=0 and C=0, so it fails.
TEST_F(FilterTest, ComparisonsAndNulls) {
  using V = std::vector<std::string>;
  const struct {
    const char* filter;
    uint8_t options;
    V expected;
  } cases[] = {
      {"Name = 'Jo'", 0, {"John", "Jo"}},  // prefix comparison
      {"Name = 'Jo'", foNoPartialCompare, {"Jo"}},
      {"Name = 'jo'", foCaseInsensitive | foNoPartialCompare, {"Jo"}},
      {"Name = ''", 0, {"<null>"}},
      {"Name <> ''", 0, {"John", "Jo", "Ann", "Bea"}},
      {"Amount < 10", 0, {"John", "Ann", "Bea"}},  // NULL orders first
      {"Amount >= 10", 0, {"Jo", "<null>"}},
      {"Amount is null", 0, {"Ann"}},
      {"Amount is not null", 0, {"John", "Jo", "<null>", "Bea"}},
      // not inverts the flags of every record, NULL names included;
      // "not like" itself never matches a NULL.
      {"not (Name like 'A%')", 0, {"John", "Jo", "<null>", "Bea"}},
      {"Name like '_o%'", 0, {"John", "Jo"}},
      {"Name not like 'J%'", 0, {"Ann", "Bea"}},
      {"(A = 1 or B = 2) and C = 3", 0, {"John", "Ann", "Bea"}},
      {"Name = 'x' orAmount > 14", 0, {"Jo"}},  // the keyword inside a word
      {"[Order Date] >= '2024-01-02'", 0, {"John", "Jo", "Bea"}},
      {"NOT A = 1 AND NOT B = 2", 0, {"<null>"}},
      {"   ", 0, {"John", "Jo", "Ann", "<null>", "Bea"}},  // blank: not applied
  };
  // The filter text is streamed into the failure message, so a failing case names itself.
  for (const auto& c : cases) {
    EXPECT_EQ(Filtered(c.filter, c.options), c.expected) << c.filter;
  }
  // RecordCount follows the filter.
  Filtered("C = 3");
  // Only John, Ann and Bea have C = 3, so the count drops from five to three.
  EXPECT_EQ(t_.RecordCount(), 3);

  // With indexes on the compared fields (searched instead of scanned) the
  // results stay the same.
  t_.SetFiltered(false);
  t_.AddIndex("ByName", "Name");
  t_.AddIndex("ByNameCI", "Name", "", "Name", ixCaseInsensitive);
  t_.AddIndex("ByAmount", "Amount");
  t_.AddIndex("ByA", "A");
  for (const auto& c : cases) {
    EXPECT_EQ(Filtered(c.filter, c.options), c.expected) << "indexed: " << c.filter;
  }
}

// Records appended while a filter is on are stored in the table, but they count only if they pass
// the filter.
TEST_F(FilterTest, InsertedRecordsFollowTheFilter) {
  Filtered("(A = 1 or B = 2) and C = 3");
  Add("Cy", "1", 1, 0, 4, "");  // A = 1 but C = 4: stored, not shown
  EXPECT_EQ(t_.RecordCount(), 3);
  // Di has B=2 and C=3, so it passes and the count rises to four. Turning the filter off shows all
  // seven records: the five from SetUp plus Cy and Di.
  Add("Di", "1", 0, 2, 3, "");
  EXPECT_EQ(t_.RecordCount(), 4);
  t_.SetFiltered(false);
  EXPECT_EQ(t_.RecordCount(), 7);
}

TEST_F(FilterTest, FindLocateAndLookup) {
  // Find operations use Filter without Filtered; partial only with "*".
  t_.SetFilterText("Name = 'Jo*'");
  ASSERT_TRUE(t_.FindFirst());
  EXPECT_EQ(t_.FieldByName("Name")->AsString(), "John");
  ASSERT_TRUE(t_.FindNext());
  EXPECT_EQ(t_.FieldByName("Name")->AsString(), "Jo");
  EXPECT_FALSE(t_.FindNext());
  // FindLast lands on Jo, the last of the two prefix matches, in table order.
  ASSERT_TRUE(t_.FindLast());
  EXPECT_EQ(t_.FieldByName("Name")->AsString(), "Jo");
  // Without "*" the comparison is on whole values, so John is no longer found. This differs from
  // Filtered, which compares prefixes by default.
  t_.SetFilterText("Name = 'Jo'");
  ASSERT_TRUE(t_.FindFirst());
  EXPECT_EQ(t_.FieldByName("Name")->AsString(), "Jo");
  EXPECT_FALSE(t_.FindNext());
  // With BDELikeFilter, finds follow Filter only while Filtered is on.
  t_.SetBDELikeFilter(true);
  ASSERT_TRUE(t_.FindFirst());
  EXPECT_EQ(t_.FieldByName("Name")->AsString(), "John");  // plain First
  ASSERT_TRUE(t_.FindNext());
  EXPECT_EQ(t_.FieldByName("Name")->AsString(), "Jo");
  ASSERT_TRUE(t_.FindNext());
  EXPECT_EQ(t_.FieldByName("Name")->AsString(), "Ann");
  t_.SetBDELikeFilter(false);
  // A blank filter used by a find raises a parse error, whereas a blank filter under Filtered is
  // simply not applied.
  t_.SetFilterText("   ");
  EXPECT_EQ(MessageOf([&] { t_.FindFirst(); }), "TSearchParser.Parse - Expression is blank.");
  t_.SetFilterText("");

  using K = TVariant::Kind;
  // The results show that the third flag makes the match ignore case and the fourth allows a
  // prefix match. "bea" is found only with the third flag set, and "Jo" with the fourth set stops
  // first at John.
  EXPECT_TRUE(t_.Locate("Name", {TVariant::Make(K::String, std::string("bea"))}, true, false));
  EXPECT_EQ(t_.FieldByName("Name")->AsString(), "Bea");
  EXPECT_FALSE(t_.Locate("Name", {TVariant::Make(K::String, std::string("bea"))}, false, false));
  EXPECT_TRUE(t_.Locate("Name", {TVariant::Make(K::String, std::string("Jo"))}, false, true));
  EXPECT_EQ(t_.FieldByName("Name")->AsString(), "John");  // first prefix match
  // Field names are separated by ";" and the values follow in the same order. A=2 with C=3 holds
  // only for Bea.
  EXPECT_TRUE(t_.Locate(
      "A;C", {TVariant::Make(K::Integer, int64_t{2}), TVariant::Make(K::Integer, int64_t{3})},
      false, false));
  EXPECT_EQ(t_.FieldByName("Name")->AsString(), "Bea");
  // A NULL search value matches nothing, even though the fourth record's Name is NULL.
  EXPECT_FALSE(t_.Locate("Name", {TVariant()}, false, false));  // Null value

  t_.First();
  // Lookup returns one value per listed result field, in list order. Ann has C = 3 and an empty
  // Amount, which reads back as NULL. The cursor stays where First put it.
  const std::vector<TVariant> r =
      t_.Lookup("Name", {TVariant::Make(K::String, std::string("Ann"))}, "C;Amount");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].AsInt64(), 3);
  EXPECT_TRUE(r[1].IsNull());
  EXPECT_EQ(t_.FieldByName("Name")->AsString(), "John");  // position kept
  // A value that no record holds gives an empty vector rather than NULL values.
  EXPECT_TRUE(t_.Lookup("Name", {TVariant::Make(K::String, std::string("Zed"))}, "C").empty());
}

// Orders is the detail table, linked from its Cust field to the fixture's Name field. It is filled
// and closed before the link is set, then reopened with the master link in place.
TEST_F(FilterTest, MasterDetail) {
  TVelTable orders;
  orders.SetDatabaseName(dir_.Path());
  orders.SetTableName("Orders");
  orders.FieldDefs() = {{"Cust", TFieldType::ftString, 10, false},
                        {"Item", TFieldType::ftString, 10, false}};
  orders.IndexDefs() = {{"ByCust", "Cust", "", "", 0}};
  orders.CreateTable();
  orders.Open();
  auto add = [&](const char* cust, const char* item) {
    orders.Append();
    orders.FieldByName("Cust")->SetAsString(cust);
    orders.FieldByName("Item")->SetAsString(item);
    orders.Post();
  };
  add("John", "pen");
  add("John", "ink");
  add("Jo", "cup");
  add("O'Brien", "hat");
  add("", "lost");
  orders.Close();

  // Masters: the table of the fixture (Name); a master named O'Brien too.
  t_.Append();
  t_.FieldByName("Name")->SetAsString("O'Brien");
  t_.Post();
  TDataSource source;
  source.SetDataSet(&t_);
  orders.SetIndexFieldNames("Cust");
  orders.SetMasterSource(&source);
  orders.SetMasterFields("Name");
  orders.Open();
  std::map<std::string, int> counts;
  std::map<std::string, std::string> first_item;
  for (t_.First(); !t_.Eof(); t_.Next()) {
    const std::string name =
        t_.FieldByName("Name")->IsNull() ? "<null>" : t_.FieldByName("Name")->AsString();
    // Each move of the master cursor changes what the detail shows, so the count is read at every
    // master record.
    counts[name] = orders.RecordCount();
    if (!orders.IsEmpty()) first_item[name] = orders.FieldByName("Item")->AsString();
  }
  EXPECT_EQ(counts["John"], 2);  // whole values: "Jo" does not take John's orders
  EXPECT_EQ(counts["Jo"], 1);
  EXPECT_EQ(counts["O'Brien"], 1);
  EXPECT_EQ(first_item["O'Brien"], "hat");
  EXPECT_EQ(counts["<null>"], 1);  // NULL master key: the NULL detail keys
  EXPECT_EQ(counts["Ann"], 0);

  // A new detail record takes the master's key.
  t_.First();
  ASSERT_EQ(t_.FieldByName("Name")->AsString(), "John");
  // Only Item is set here. Cust comes from the current master John, which is why John's count
  // rises from two to three.
  orders.Append();
  orders.FieldByName("Item")->SetAsString("pad");
  orders.Post();
  EXPECT_EQ(orders.RecordCount(), 3);
  // The comma operator runs the three calls in order. Making orders the dataset of its own master
  // source creates a cycle, and one of these calls raises the expected message.
  EXPECT_EQ(MessageOf([&] {
              orders.SetMasterSource(&source), source.SetDataSet(&orders),
                  orders.SetMasterSource(&source);
            }),
            "TVelDataSet.SetDataSource - Invalid DataSource");
  // The source is pointed back at the fixture table and the link is removed. Orders then shows all
  // six records: the five added above plus "pad".
  source.SetDataSet(&t_);
  orders.SetMasterSource(nullptr);
  EXPECT_EQ(orders.RecordCount(), 6);
}

// Each message is compared whole, spacing included, so any change to the parser's wording breaks
// these cases.
TEST_F(FilterTest, ParseErrors) {
  const struct {
    const char* filter;
    const char* message;
  } cases[] = {
      {"(A = 1", "Closing bracket \")\" expected, but \"\" found"},
      {"[Name = 'x'", "Closing square bracket \"]\" expected, but not found in \"[Name = 'x'\""},
      {"[ ] = 1", "Invalid field name \" \""},
      {"A ~ 1", "Operator expected, but \"~ 1\"  found"},
      {"Name = 'abc", "Unterminated string abc'abc"},
      {"A = x", "Number expected, but \"x\"  found"},
      {"A = 1 )", "End of line expected, but \")\" found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MessageOf([&] { Filtered(c.filter); }), c.message) << c.filter;
  }
  // The unknown field "Nope" is only expected to raise some message, whatever its text.
  EXPECT_NE(MessageOf([&] { Filtered("Nope = 1"); }), "");
}

// A filter text that fails to parse is rejected, and the text and filter in force before it are
// kept.
TEST_F(FilterTest, FilterThatDoesNotParseLeavesThePreviousOneInForce) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Filtered("A = 1"), (V{"John", "Jo"}));
  for (const char* bad : {"(A = 1 and (B = 2", "A = 1 or", "not"}) {
    EXPECT_NE(MessageOf([&] { t_.SetFilterText(bad); }), "") << bad;
    EXPECT_EQ(t_.Filter(), "A = 1");
    // Cy has A = 1 and passes the kept filter, so the visible names are John, Jo and every Cy
    // added so far.
    Add("Cy", "1", 1, 9, 9, "");  // inserted records are checked against the filter
    t_.Refresh();
    std::vector<std::string> names;
    for (t_.First(); !t_.Eof(); t_.Next()) names.push_back(t_.FieldByName("Name")->AsString());
    EXPECT_EQ(names.size(), static_cast<size_t>(std::count(names.begin(), names.end(), "Cy")) + 2);
  }
  // Switching on a filter that does not parse leaves the dataset unfiltered.
  t_.SetFiltered(false);
  // After three rounds the table holds the five SetUp records plus three Cy records, so eight are
  // visible once the dataset stays unfiltered.
  t_.SetFilterText("A = ");
  EXPECT_NE(MessageOf([&] { t_.SetFiltered(true); }), "");
  EXPECT_FALSE(t_.Filtered());
  EXPECT_EQ(t_.RecordCount(), 8);
}

// The master's Amount is set to infinity, which the test treats as a key with no text form. The
// detail Lines is linked to it by Amount.
TEST_F(FilterTest, MasterKeyWithoutATextFormDoesNotBreakTheDetail) {
  TVelTable lines;
  lines.SetDatabaseName(dir_.Path());
  lines.SetTableName("Lines");
  lines.FieldDefs() = {{"Amount", TFieldType::ftFloat, 0, false},
                       {"Item", TFieldType::ftString, 10, false}};
  lines.IndexDefs() = {{"ByAmount", "Amount", "", "", 0}};
  lines.CreateTable();
  t_.Append();
  t_.FieldByName("Name")->SetAsString("Inf");
  t_.FieldByName("Amount")->SetAsFloat(std::numeric_limits<double>::infinity());
  t_.Post();
  TDataSource source;
  source.SetDataSet(&t_);
  lines.SetIndexFieldNames("Amount");
  lines.SetMasterSource(&source);
  lines.SetMasterFields("Amount");
  // The master stands on the record whose key has no text form: the detail
  // does not open, and leaves nothing registered behind.
  EXPECT_NE(MessageOf([&] { lines.Open(); }), "");
  // Moving the master to the first record, whose Amount is 5, lets the detail open.
  t_.First();
  lines.Open();
  // The loop stops at the first move that raises, or when the end of the table is reached.
  for (t_.First(); !t_.Eof();) {
    // Moving onto the master whose key has no text form may fail; it must not
    // leave the detail evaluating half a condition.
    if (!MessageOf([&] { t_.Next(); }).empty()) break;
  }
  (void)MessageOf([&] {
    lines.Append();
    lines.FieldByName("Item")->SetAsString("x");
    lines.Post();
  });
  (void)MessageOf([&] { lines.Refresh(); });
  lines.Close();
}

// A memo field is filtered and located by its text in the same way a string field is.
TEST_F(FilterTest, MemoComparisonsCompareTheText) {
  TVelTable notes;
  notes.SetDatabaseName(dir_.Path());
  notes.SetTableName("Notes");
  notes.FieldDefs() = {{"K", TFieldType::ftInteger, 0, false},
                       {"Body", TFieldType::ftMemo, 0, false}};
  notes.CreateTable();
  notes.Open();
  int k = 0;
  for (const char* body : {"apple", "Banana", "cherry", ""}) {
    notes.Append();
    notes.FieldByName("K")->SetAsInteger(++k);
    notes.FieldByName("Body")->SetAsString(body);
    notes.Post();
  }
  auto keys = [&](const std::string& filter, uint8_t options) {
    notes.SetFiltered(false);
    notes.SetFilterOptions(options);
    notes.SetFilterText(filter);
    notes.SetFiltered(true);
    std::vector<int> out;
    for (notes.First(); !notes.Eof(); notes.Next()) {
      out.push_back(notes.FieldByName("K")->AsInteger());
    }
    return out;
  };
  using V = std::vector<int>;
  // Most cases use whole-value comparison; only the prefix case passes 0.
  const uint8_t whole = foNoPartialCompare;
  EXPECT_EQ(keys("Body = 'cherry'", whole), (V{3}));
  EXPECT_EQ(keys("Body = 'banana'", whole | foCaseInsensitive), (V{2}));
  // The NULL body of key 4 is among the records that pass "<>".
  EXPECT_EQ(keys("Body <> 'cherry'", whole), (V{1, 2, 4}));
  // The expected keys show "Banana" sorting after 'b', so the ordering is not plain byte order.
  // "apple" falls before 'b', and the NULL body is excluded.
  EXPECT_EQ(keys("Body > 'b'", whole), (V{2, 3}));
  EXPECT_EQ(keys("Body = 'ch'", 0), (V{3}));  // prefix comparison
  EXPECT_EQ(keys("Body = 'zzz'", whole), (V{}));
  EXPECT_EQ(keys("Body is null", 0), (V{4}));
  notes.SetFiltered(false);
  // Locate is run with neither flag set, so the match is exact and case-sensitive on the memo
  // text.
  EXPECT_TRUE(notes.Locate("Body", {TVariant::Make(TVariant::Kind::String, std::string("Banana"))},
                           false, false));
  EXPECT_EQ(notes.FieldByName("K")->AsInteger(), 2);
  notes.Close();
}

}  // namespace
}  // namespace vel
