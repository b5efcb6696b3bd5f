// Changes through a dataset whose cursor a row window or distinct fields
// restrict: after every insert, edit and delete the dataset shows exactly
// what a freshly opened dataset with the same settings shows, and
// navigation keeps working.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/components/VelEngine.h"
#include "engine/dataset/VelTable.h"
#include "tests/support/TempDir.h"

namespace vel {
namespace {

// One parameter set. name becomes the test name suffix. first_row and max_rows go to SetRowLimits,
// with -1 in the distinct-only set. distinct is the field list for SetDistinctFields, empty for
// none.
struct TRestriction {
  const char* name;
  int first_row;
  int max_rows;
  const char* distinct;
};

class RestrictedCursorTest : public ::testing::TestWithParam<TRestriction> {
 protected:
  void SetUp() override { vlEngineStart(); }
  void TearDown() override { vlEngineStop(); }

  void Define(TVelTable& t) {
    t.SetDatabaseName(dir_.Path());
    t.SetTableName("R");
    t.FieldDefs() = {{"Name", TFieldType::ftString, 12, true},
                     {"Age", TFieldType::ftInteger, 0, false}};
    t.IndexDefs() = {{"ByName", "Name", "", "", ixUnique}, {"ByAge", "Age", "", "", 0}};
  }
  // Called before Open on both the changing dataset and each fresh one, so they are compared under
  // identical settings.
  void Restrict(TVelTable& t) {
    const TRestriction& r = GetParam();
    t.SetIndexName("ByAge");
    t.SetRowLimits(r.first_row, r.max_rows);
    t.SetDistinctFields(r.distinct);
  }
  static std::vector<std::string> Names(TVelTable& t) {
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("Name")->AsString());
    return out;
  }
  // What a dataset opened now with the same settings shows.
  std::vector<std::string> Fresh() {
    // Opened while the test's own dataset is still open on the same table.
    TVelTable f;
    Define(f);
    Restrict(f);
    f.Open();
    return Names(f);
  }

  test::TempDir dir_;
};

TEST_P(RestrictedCursorTest, ChangesKeepTheCursorWhatAFreshOpenShows) {
  TVelTable t;
  Define(t);
  t.CreateTable();
  t.Open();
  for (int i = 0; i < 12; ++i) {
    t.Append();
    // The unique ByName index needs distinct names. Later names start at n100, so they never
    // collide with n0 to n11.
    t.FieldByName("Name")->SetAsString("n" + std::to_string(i));
    t.FieldByName("Age")->SetAsInteger(i % 5);
    t.Post();
  }
  t.Close();
  Restrict(t);
  t.Open();
  std::mt19937 rng(5);
  int next = 100;
  for (int step = 0; step < 60; ++step) {
    const int op = static_cast<int>(rng() % 3);
    SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op));
    // An empty view forces an append, so MoveBy, Edit and Delete always have a record to act on.
    if (op == 0 || t.IsEmpty()) {
      t.Append();
      t.FieldByName("Name")->SetAsString("n" + std::to_string(next++));
      t.FieldByName("Age")->SetAsInteger(static_cast<int>(rng() % 7));
      t.Post();
    } else {
      t.First();
      // Moves 0 to RecordCount - 1 records from the first, so the target always lies inside the
      // restricted view.
      t.MoveBy(static_cast<int>(rng() % static_cast<unsigned>(t.RecordCount())));
      if (op == 1) {
        t.Edit();
        t.FieldByName("Age")->SetAsInteger(static_cast<int>(rng() % 7));
        t.Post();
      } else {
        t.Delete();
      }
    }
    // Comparing names in order checks both which records the restriction keeps and their ByAge
    // order after each change.
    ASSERT_EQ(Names(t), Fresh());
    ASSERT_EQ(t.RecordCount(), static_cast<int>(Fresh().size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Restrictions, RestrictedCursorTest,
                         ::testing::Values(TRestriction{"window", 3, 5, ""},
                                           TRestriction{"distinct", -1, -1, "Age"},
                                           TRestriction{"both", 2, 3, "Age"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vel
