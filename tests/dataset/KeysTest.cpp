// Index selection, key seeking and key ranges against a brute-force model
// over the same records (NULLs, descending and case-insensitive indexes).
#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/components/VelEngine.h"
#include "engine/dataset/VelTable.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/tables/VelDataManager.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSupport.h"

namespace vel {
namespace {

using test::MessageOf;
using test::TempDir;

struct Row {
  int id;
  std::optional<std::string> name;
  std::optional<int> age;
};

// Key order of the model: NULL first, then values; reversed when
// descending; names without case when asked.
int CompareAge(const std::optional<int>& a, const std::optional<int>& b, bool desc) {
  // Example: a is NULL and b is 3 gives r = -1, so NULL sorts first; with desc the sign flips to 1
  // and NULL sorts last.
  int r;
  if (!a || !b) {
    r = (!a && !b) ? 0 : (!a ? -1 : 1);
  } else {
    r = *a < *b ? -1 : (*a > *b ? 1 : 0);
  }
  return desc ? -r : r;
}

// There is no descending flag here. Lowercased copies are compared, so "Ann" and "ann" give 0 and
// the callers' sorts fall back to id to order them.
int CompareName(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return (!a && !b) ? 0 : (!a ? -1 : 1);
  const std::string x = LowerCase(*a), y = LowerCase(*b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

class KeysTest : public ::testing::Test {
 protected:
  // The fixed seed makes the 120 records the same on every run. About one record in six gets a
  // NULL name and one in five a NULL age. The name draw happens only when the first check passes,
  // so later draws depend on earlier outcomes.
  void SetUp() override {
    vlEngineStart();
    t_.SetDatabaseName(dir_.Path());
    t_.SetTableName("K");
    t_.FieldDefs() = {{"Name", TFieldType::ftString, 10, false},
                      {"Age", TFieldType::ftInteger, 0, false}};
    t_.IndexDefs() = {{"ByAge", "Age", "", "", 0},
                      {"ByAgeDesc", "Age", "", "Age", ixDescending},
                      {"ByNameCI", "Name", "Name", "", ixCaseInsensitive}};
    t_.CreateTable();
    t_.Open();
    std::mt19937 rng(11);
    // Case variants of the same name give the case-insensitive index equal keys that differ only
    // in case.
    const char* names[] = {"ann", "Ann", "bob", "BOB", "cy", "dee", "Eve"};
    for (int i = 0; i < 120; ++i) {
      Row r{i + 1, std::nullopt, std::nullopt};
      t_.Append();
      if (rng() % 6 != 0) {
        r.name = names[rng() % 7];
        t_.FieldByName("Name")->SetAsString(*r.name);
      }
      if (rng() % 5 != 0) {
        r.age = static_cast<int>(rng() % 15);
        t_.FieldByName("Age")->SetAsInteger(*r.age);
      }
      t_.Post();
      rows_.push_back(r);
    }
  }
  void TearDown() override {
    t_.Close();
    vlEngineStop();
  }

  // Walks from First to Eof in the current index order, honouring any active range, so the result
  // is the whole visible cursor order.
  std::vector<int> CursorIds() {
    std::vector<int> ids;
    for (t_.First(); !t_.Eof(); t_.Next()) {
      ids.push_back(RecordId());
    }
    return ids;
  }
  // Row::id is compared against this value, so the tests expect identifiers 1 to 120 to follow
  // append order.
  int RecordId() {
    TVlmValue v;
    t_.GetFieldValue(v, -1, true);
    return v.AsInteger();
  }

  TempDir dir_;
  TVelTable t_;
  std::vector<Row> rows_;
};

TEST_F(KeysTest, RangesMatchABruteForceScan) {
  std::mt19937 rng(5);
  for (bool desc : {false, true}) {
    t_.SetIndexName(desc ? "ByAgeDesc" : "ByAge");
    for (int round = 0; round < 25; ++round) {
      // Each bound falls in -1..14, one below the smallest stored age (0) up to the largest (14).
      // A draw of 0 gives -1, a start below every key.
      int lo = static_cast<int>(rng() % 16) - 1, hi = static_cast<int>(rng() % 16) - 1;
      // Ascending ranges need lo <= hi. Descending ranges start at the larger value: lo = 3, hi =
      // 9 becomes 9..3, which is the key order of ByAgeDesc.
      if (desc ? lo < hi : lo > hi) std::swap(lo, hi);
      std::vector<Row> expected;
      for (const Row& r : rows_) {
        // NULL ages never appear in a range, whichever direction is used.
        if (!r.age) continue;
        if (CompareAge(r.age, lo, desc) >= 0 && CompareAge(r.age, hi, desc) <= 0) {
          expected.push_back(r);
        }
      }
      // Equal ages are expected in identifier order, so ties are broken by id rather than relying
      // on the stable sort alone.
      std::stable_sort(expected.begin(), expected.end(), [&](const Row& a, const Row& b) {
        const int c = CompareAge(a.age, b.age, desc);
        return c != 0 ? c < 0 : a.id < b.id;
      });
      std::vector<int> want;
      for (const Row& r : expected) want.push_back(r.id);
      t_.SetRange({std::to_string(lo)}, {std::to_string(hi)});
      EXPECT_EQ(CursorIds(), want) << "range " << lo << ".." << hi << (desc ? " desc" : "");
    }
    // Cancelling the range must bring back all 120 records, including those with a NULL age.
    t_.CancelRange();
    EXPECT_EQ(t_.RecordCount(), 120);
  }
  // A range whose start orders after its end is empty.
  t_.SetIndexName("ByAge");
  t_.SetRange({"9"}, {"3"});
  EXPECT_EQ(t_.RecordCount(), 0);
  // IndexName "" goes back to record-identifier order and drops the range.
  t_.SetIndexName("");
  EXPECT_FALSE(t_.RangeActive());
  EXPECT_EQ(t_.RecordCount(), 120);
}

TEST_F(KeysTest, CaseInsensitiveRangesAndSeeking) {
  t_.SetIndexName("ByNameCI");
  // The bounds differ in case from each other and from the stored names. Every ann/Ann/bob/BOB
  // record must still fall inside the range.
  t_.SetRange({"ANN"}, {"bob"});
  std::vector<int> want;
  std::vector<Row> expected;
  for (const Row& r : rows_) {
    if (r.name && CompareName(r.name, std::string("ann")) >= 0 &&
        CompareName(r.name, std::string("bob")) <= 0) {
      expected.push_back(r);
    }
  }
  std::stable_sort(expected.begin(), expected.end(), [](const Row& a, const Row& b) {
    const int c = CompareName(a.name, b.name);
    return c != 0 ? c < 0 : a.id < b.id;
  });
  for (const Row& r : expected) want.push_back(r.id);
  EXPECT_EQ(CursorIds(), want);
  t_.CancelRange();

  // FindKey lands on the first of the equal keys in cursor order.
  ASSERT_TRUE(t_.FindKey({"BOB"}));
  const int found = RecordId();
  int first_bob = -1;
  // ByNameCI is still selected, so this scan finds the earliest "bob" in index order, ties
  // included.
  for (t_.First(); !t_.Eof(); t_.Next()) {
    if (LowerCase(t_.FieldByName("Name")->AsString()) == "bob") {
      first_bob = RecordId();
      break;
    }
  }
  EXPECT_EQ(found, first_bob);
  // A key nobody has: false, the position stays.
  t_.First();
  t_.Next();
  const int before = RecordId();
  EXPECT_FALSE(t_.FindKey({"zzz"}));
  EXPECT_EQ(RecordId(), before);
  // FindNearest stops at the first key not before it.
  t_.FindNearest({"c"});
  EXPECT_EQ(LowerCase(t_.FieldByName("Name")->AsString()), "cy");
}

TEST_F(KeysTest, IndexFieldNamesSelection) {
  // Only a case-insensitive index on Name: a case-sensitive request fails.
  EXPECT_EQ(MessageOf([&] { t_.SetIndexFieldNames("Name"); }),
            "Index for fields \"Name\" does not exist.");
  t_.SetIndexFieldNames("Age");
  EXPECT_EQ(t_.CurrentIndex(), t_.DataManager()->FindIndex("ByAge"));
  // Assigning a field right after choosing the index is expected to fail with a message containing
  // 01085.
  EXPECT_EQ(MessageOf([&] { t_.FieldByName("Name")->SetAsString("x"); }).find("01085") !=
                std::string::npos,
            true);
  // After SetKey, the same assignment fails with a different message containing 01086.
  t_.SetKey();
  EXPECT_NE(MessageOf([&] { t_.FieldByName("Name")->SetAsString("x"); }).find("01086"),
            std::string::npos);
  // CheckBrowseMode must return the dataset from key entry to dsBrowse.
  t_.CheckBrowseMode();
  EXPECT_EQ(t_.State(), TDataSetState::dsBrowse);
}

// Failed selections and key searches leave the dataset as it was: the same
// index, the same range, browsing.
TEST_F(KeysTest, FailuresLeaveTheSelectionAndStateAsTheyWere) {
  t_.SetIndexName("ByAgeDesc");
  // With a descending index, the start "10" lies above the end "3".
  t_.SetRange({"10"}, {"3"});
  const std::vector<int> before = CursorIds();
  const int index = t_.CurrentIndex();
  EXPECT_NE(MessageOf([&] { t_.SetIndexName("Nope"); }), "");
  EXPECT_EQ(t_.IndexName(), "ByAgeDesc");
  EXPECT_EQ(t_.CurrentIndex(), index);
  EXPECT_EQ(CursorIds(), before);
  EXPECT_NE(MessageOf([&] { t_.SetIndexFieldNames("Name"); }), "");
  EXPECT_EQ(t_.CurrentIndex(), index);
  EXPECT_EQ(CursorIds(), before);
  // Each call gets a key that is not a number for the integer key Age: as the whole key, as the
  // nearest key, and as a range end. Each must throw and leave the dataset browsing.
  for (const auto& search : std::vector<std::function<void()>>{
           [&] { t_.FindKey({"not a number"}); }, [&] { t_.FindNearest({"x"}); },
           [&] { t_.SetRange({"1"}, {"y"}); }}) {
    EXPECT_NE(MessageOf(search), "");
    EXPECT_EQ(t_.State(), TDataSetState::dsBrowse);
  }
  // Cancelling after the failed SetRange still shows every record.
  t_.CancelRange();
  EXPECT_EQ(t_.RecordCount(), 120);
}

}  // namespace
}  // namespace vel
