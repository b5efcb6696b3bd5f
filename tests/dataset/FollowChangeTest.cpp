// Cursors with lists of their own (SQL conditions an index answers in part,
// in full or not at all, distinct values, a row window over a condition)
// while several datasets change their table: after every change each cursor
// shows what a model says, a bookmark still finds its record, and a cursor
// whose condition no index answers judges only the changed record.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/components/VelDatabase.h"
#include "engine/components/VelEngine.h"
#include "engine/dataset/VelSqlFilter.h"
#include "engine/dataset/VelTable.h"
#include "engine/tables/VelDataManager.h"
#include "tests/support/TempDir.h"

namespace vel {
namespace {

using TTerm = TVelSqlFilter::TTerm;
using TTermOp = TVelSqlFilter::TTermOp;

// A comparison of Qty with integer constants.
struct TQtyTerm {
  // Op is the comparison applied to Qty.
  TTermOp Op;
  // Values holds the constants to compare against: one for a range bound, several for In, and
  // duplicates are allowed.
  std::vector<int> Values;
  // Whole is copied unchanged into the TTerm built from this entry.
  bool Whole;
};

// A condition on (Qty, ID), with the terms an index on Qty may answer.
class TModelFilter : public TVelSqlFilter {
 public:
  // keeps is the model condition that Matches applies; terms are handed out unchanged by
  // IndexTerms.
  TModelFilter(std::function<bool(int qty, int id)> keeps, std::vector<TQtyTerm> terms)
      : keeps_(std::move(keeps)), terms_(std::move(terms)) {}
  // Matches reads Qty and ID of the dataset's current record and applies the model condition.
  // Every call increments calls, which lets a test count how many records were judged.
  bool Matches(TVelDataset& d, int32_t) override {
    ++calls;
    TVlmValue qty, id;
    d.GetFieldValue(qty, Field(d, "Qty"), false);
    d.GetFieldValue(id, Field(d, "ID"), false);
    return keeps_(qty.AsInteger(), id.AsInteger());
  }
  // One TTerm is built per TQtyTerm, all on the Qty field. An empty term list gives the cursor no
  // index help, so every candidate record must go through Matches.
  std::vector<TTerm> IndexTerms(TVelDataset& d) override {
    std::vector<TTerm> terms;
    for (const TQtyTerm& q : terms_) {
      TTerm& t = terms.emplace_back();
      t.Field = Field(d, "Qty");
      t.Op = q.Op;
      for (int v : q.Values) t.Values.emplace_back().SetInteger(v);
      t.Whole = q.Whole;
    }
    return terms;
  }
  // Tests reset calls to zero before a look and read it afterwards.
  int calls = 0;

 private:
  static int32_t Field(TVelDataset& d, const char* name) {
    return d.DataManager()->InternalGetFieldNo(name, true);
  }
  std::function<bool(int, int)> keeps_;
  std::vector<TQtyTerm> terms_;
};

// SetUp creates the Items table once with a temporary dataset. TearDown destroys the cursors
// before the database closes.
class FollowChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vlEngineStart();
    db_.SetDatabaseName(dir_.Path());
    db_.Open();
    TVelTable t;
    Define(t);
    t.CreateTable();
  }
  void TearDown() override {
    cursors_.clear();
    db_.Close();
    vlEngineStop();
  }
  // Every dataset in these tests is defined the same way on the one Items table. ID is an
  // autoincrement field and ByQty indexes Qty.
  void Define(TVelTable& t) {
    t.SetDatabaseName(dir_.Path());
    t.SetTableName("Items");
    t.FieldDefs() = {{"ID", TFieldType::ftAutoInc, 0, false},
                     {"Name", TFieldType::ftString, 20, false},
                     {"Qty", TFieldType::ftInteger, 0, false}};
    t.IndexDefs() = {{"ByQty", "Qty", "", "", 0}};
  }

  test::TempDir dir_;
  TVelDatabase db_;
  std::vector<std::unique_ptr<TVelTable>> cursors_;
};

TEST_F(FollowChangeTest, MaterialisedCursorsMatchAModelAfterEveryChange) {
  using TRows = std::vector<std::pair<int, int>>;  // (Qty, ID) in ID order
  struct TKind {
    const char* what;
    const char* index;
    std::function<bool(int, int)> keeps;  // the condition; null for none
    std::vector<TQtyTerm> terms;
    bool distinct;
    int first_row, max_rows;
    // Only the changed record is judged after another dataset's change.
    bool follows;
  };
  // The "odd" condition, which keeps odd IDs, is shared by two kinds.
  auto odd = [](int, int id) { return id % 2 == 1; };
  const TKind kinds[] = {
      {"IN list an index answers, identifier order",
       "",
       [](int q, int) { return q == 2 || q == 5 || q == 7; },
       {{TTermOp::In, {7, 2, 5, 2}, true}},
       false,
       -1,
       -1,
       false},
      {"range term and a condition on the rest, in index order",
       "ByQty",
       [](int q, int id) { return q >= 3 && q < 8 && id % 3 != 0; },
       {{TTermOp::GreaterEqual, {3}, false}, {TTermOp::Less, {8}, false}},
       false,
       -1,
       -1,
       false},
      {"no term an index answers, identifier order", "", odd, {}, false, -1, -1, true},
      {"no term, in index order",
       "ByQty",
       [](int q, int id) { return q == 1 || id % 4 == 0; },
       {},
       false,
       -1,
       -1,
       true},
      {"distinct Qty", "ByQty", nullptr, {}, true, -1, -1, false},
      {"distinct Qty under a condition", "", odd, {}, true, -1, -1, false},
      {"row window over a condition",
       "ByQty",
       [](int q, int) { return q > 3; },
       {},
       false,
       2,
       4,
       false},
  };
  // The n restricted cursors occupy cursors_[0..n-1]; the three plain datasets added below take
  // n..n+2.
  const size_t n = std::size(kinds);
  std::vector<std::unique_ptr<TModelFilter>> filters;
  for (const TKind& k : kinds) {
    auto t = std::make_unique<TVelTable>();
    Define(*t);
    t->SetIndexName(k.index);
    t->Open();
    // The "distinct Qty" kind has no condition, so its filter slot holds nullptr and no SQL filter
    // is set.
    filters.push_back(k.keeps ? std::make_unique<TModelFilter>(k.keeps, k.terms) : nullptr);
    t->SetSqlFilter(filters.back().get());
    // -1 means no limit. For the window kind, first_row 2 and max_rows 4 skip the first matching
    // row and keep the next four.
    t->SetRowLimits(k.first_row, k.max_rows);
    if (k.distinct) t->SetDistinctFields("Qty");
    t->Refresh();
    cursors_.push_back(std::move(t));
  }
  // Three plain datasets make the changes; the restricted ones make some too.
  for (int i = 0; i < 3; ++i) {
    auto t = std::make_unique<TVelTable>();
    Define(*t);
    t->Open();
    cursors_.push_back(std::move(t));
  }
  std::map<int, int> model;  // ID -> Qty
  // expected rebuilds each cursor's list from the model. For example, the window kind with
  // matching rows sorted as ids [a,b,c,d,e,f] yields [b,c,d,e].
  auto expected = [&](const TKind& k) {
    TRows rows;
    for (const auto& [id, qty] : model) {
      if (!k.keeps || k.keeps(qty, id)) rows.emplace_back(qty, id);
    }
    if (k.distinct) {
      // The first record of every Qty, in Qty order then identifier order.
      std::map<int, int> first;
      // emplace never overwrites, and the rows come in ID order. For example, ID 3 (Qty 5), ID 4
      // (Qty 2) and ID 7 (Qty 5) give {2:4, 5:3}.
      for (const auto& [qty, id] : rows) first.emplace(qty, id);
      rows.assign(first.begin(), first.end());
    }
    const bool by_qty = std::string(k.index) == "ByQty";
    // Under ByQty, rows sort by (Qty, ID); otherwise they sort by ID alone.
    std::sort(rows.begin(), rows.end(),
              [&](const auto& a, const auto& b) { return by_qty ? a < b : a.second < b.second; });
    if (k.first_row > 0)
      rows.erase(rows.begin(), rows.begin() + std::min<size_t>(rows.size(), k.first_row - 1));
    if (k.max_rows >= 0 && rows.size() > static_cast<size_t>(k.max_rows)) rows.resize(k.max_rows);
    std::vector<int> ids;
    for (const auto& r : rows) ids.push_back(r.second);
    return ids;
  };
  auto seen = [](TVelTable& t) {
    std::vector<int> ids;
    for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.FieldByName("ID")->AsInteger());
    return ids;
  };
  // The fixed seed makes every run take the same 240 steps.
  std::mt19937 rng(5);
  int next_id = 1;
  for (int step = 0; step < 240; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Mostly the plain datasets change the table.
    const size_t who = rng() % 4 == 0 ? rng() % n : n + rng() % 3;
    TVelTable& d = *cursors_[who];
    const int op = static_cast<int>(rng() % 3);
    // A bookmark on a record of a restricted cursor that does not change.
    const size_t watcher_at = (who + 1) % n;
    TVelTable& watcher = *cursors_[watcher_at];
    int watched = -1;
    TBookmark mark;
    if (watcher.RecordCount() > 0) {
      // Record numbers start at 1, hence the + 1.
      watcher.SetRecNoValue(static_cast<int>(rng() % static_cast<unsigned>(watcher.RecordCount())) +
                            1);
      watched = watcher.FieldByName("ID")->AsInteger();
      mark = watcher.GetBookmark();
    }
    // Records are inserted until the model holds 12, and whenever the chosen dataset shows none,
    // so edits and deletes always have a target.
    if (op == 0 || d.RecordCount() == 0 || model.size() < 12) {
      const int qty = static_cast<int>(rng() % 10);
      d.Append();
      d.FieldByName("Name")->SetAsString("n" + std::to_string(next_id));
      d.FieldByName("Qty")->SetAsInteger(qty);
      d.Post();
      model[next_id++] = qty;
    } else {
      // The changed record is chosen from what d shows, which for a restricted cursor is only its
      // own rows.
      d.SetRecNoValue(static_cast<int>(rng() % static_cast<unsigned>(d.RecordCount())) + 1);
      const int id = d.FieldByName("ID")->AsInteger();
      // Changing the watched record would leave its bookmark with nothing to check, so the step is
      // skipped, including its checks.
      if (id == watched) continue;
      if (op == 1) {
        const int qty = static_cast<int>(rng() % 10);
        d.Edit();
        d.FieldByName("Qty")->SetAsInteger(qty);
        d.Post();
        model[id] = qty;
      } else {
        d.Delete();
        model.erase(id);
      }
    }
    // calls is reset before RecordCount, so the count covers only the work of catching up with
    // this step's change.
    for (size_t c = 0; c < n; ++c) {
      if (filters[c]) filters[c]->calls = 0;
      const std::vector<int> want = expected(kinds[c]);
      ASSERT_EQ(cursors_[c]->RecordCount(), static_cast<int>(want.size())) << kinds[c].what;
      // Both follows kinds have a condition, so their filter exists. When another dataset made the
      // change, at most two Matches calls are allowed.
      if (kinds[c].follows && c != who) {
        EXPECT_LE(filters[c]->calls, 2) << kinds[c].what;
      }
      ASSERT_EQ(seen(*cursors_[c]), want) << kinds[c].what;
    }
    // The bookmark is checked only if its record still exists and the watcher's expected list
    // still includes it. An edit elsewhere can push it out of the window.
    if (watched >= 0 && model.count(watched)) {
      const std::vector<int> now = expected(kinds[watcher_at]);
      if (std::find(now.begin(), now.end(), watched) != now.end()) {
        watcher.GotoBookmark(mark);
        EXPECT_EQ(watcher.FieldByName("ID")->AsInteger(), watched) << kinds[watcher_at].what;
      }
    }
  }
}

// Several changes between two looks are followed together; a change of
// another kind between them (a new next identifier), or more changes than
// are remembered, make the cursor rebuild instead.
TEST_F(FollowChangeTest, SeveralChangesBetweenTwoLooks) {
  // One filter that keeps even Qty, with no index terms, is shared by both cursors, so calls adds
  // up their work.
  TModelFilter filter([](int q, int) { return q % 2 == 0; }, {});
  TVelTable watcher, window, writer;
  for (TVelTable* t : {&watcher, &window}) {
    Define(*t);
    t->SetIndexName("ByQty");
    t->Open();
    t->SetSqlFilter(&filter);
  }
  // The window skips the first row and keeps at most five.
  window.SetRowLimits(2, 5);
  Define(writer);
  writer.Open();
  std::map<int, int> model;
  std::mt19937 rng(9);
  auto ids = [](TVelTable& t) {
    std::vector<int> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("ID")->AsInteger());
    return out;
  };
  // The cases show that 32 changes between looks are still followed while 45 are not. A moved next
  // identifier also forces a rebuild.
  const struct {
    int changes;
    bool new_next_id;
    bool followed;
  } rounds[] = {{20, false, false}, {1, false, true},  {3, false, true},   {7, false, true},
                {5, true, false},   {32, false, true}, {45, false, false}, {2, false, true}};
  for (const auto& round : rounds) {
    SCOPED_TRACE(std::to_string(round.changes) + " changes");
    for (int i = 0; i < round.changes; ++i) {
      // Only inserts happen until the model holds eight records. The max with 1 keeps the modulo
      // away from zero when the model is empty.
      const int op = model.size() < 8 ? 0 : static_cast<int>(rng() % 3);
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % std::max<size_t>(model.size(), 1)));
      if (op == 0) {
        const int qty = static_cast<int>(rng() % 10);
        writer.Append();
        writer.FieldByName("Qty")->SetAsInteger(qty);
        writer.Post();
        // The ID just posted, read through GetLastRecordId, is the model's key for the new record.
        model[static_cast<int>(writer.GetLastRecordId())] = qty;
        continue;
      }
      // The record is found by the text form of its ID.
      ASSERT_TRUE(writer.FindKey({std::to_string(it->first)}));
      if (op == 1) {
        it->second = static_cast<int>(rng() % 10);
        writer.Edit();
        writer.FieldByName("Qty")->SetAsInteger(it->second);
        writer.Post();
      } else {
        writer.Delete();
        model.erase(it);
      }
    }
    // This moves the autoincrement counter three past the last ID used.
    if (round.new_next_id) writer.SetNextRecordId(writer.GetLastRecordId() + 3);
    std::vector<std::pair<int, int>> rows;
    for (const auto& [id, qty] : model) {
      if (qty % 2 == 0) rows.emplace_back(qty, id);
    }
    std::sort(rows.begin(), rows.end());
    std::vector<int> want;
    for (const auto& r : rows) want.push_back(r.second);
    filter.calls = 0;
    EXPECT_EQ(ids(watcher), want);
    // Following costs at most two Matches calls per change. A rebuild judges at least every stored
    // record.
    if (round.followed) {
      EXPECT_LE(filter.calls, 2 * round.changes);
    } else {
      EXPECT_GE(filter.calls, static_cast<int>(model.size()));
    }
    // The window's expected list is the watcher's list minus its first row, cut to five.
    want.erase(want.begin(), want.begin() + std::min<ptrdiff_t>(1, std::ssize(want)));
    if (want.size() > 5) want.resize(5);
    EXPECT_EQ(ids(window), want);
  }
  // Both datasets are detached from the filter before they go out of scope.
  watcher.SetSqlFilter(nullptr);
  window.SetSqlFilter(nullptr);
}

}  // namespace
}  // namespace vel
