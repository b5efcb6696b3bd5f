// Sessions, databases and the table cursor, used the way an application
// uses them: components, fields, navigation and editing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/components/VelDatabase.h"
#include "engine/components/VelDatabaseManager.h"
#include "engine/components/VelEngine.h"
#include "engine/components/VelSession.h"
#include "engine/components/VelSessionList.h"
#include "engine/dataset/VelTable.h"
#include "engine/tables/VelDataManager.h"
#include "engine/values/VlmException.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSupport.h"

namespace vel {
namespace {

using test::MessageOf;
using test::TempDir;

// Each test runs between vlEngineStart and vlEngineStop, so sessions, databases and managers from
// one test do not reach the next. Tests that restart the engine part-way rely on this pairing.
class DatasetTest : public ::testing::Test {
 protected:
  void SetUp() override { vlEngineStart(); }
  void TearDown() override { vlEngineStop(); }

  // A People table: Name (string 20, required), Age, Born (date), an
  // auto-increment ID, and a unique index on Name.
  static void DefinePeople(TVelTable& t, const std::string& dir) {
    // A directory path as DatabaseName stores the table in that directory. Tests below pass an
    // empty string and route the table through DatabaseFileName or a named TVelDatabase instead.
    t.SetDatabaseName(dir);
    t.SetTableName("People");
    // Each entry is name, type, size and required flag. The required flag on Name is what makes a
    // Post without a name fail with "Field 'Name' must have a value".
    t.FieldDefs() = {{"ID", TFieldType::ftAutoInc, 0, false},
                     {"Name", TFieldType::ftString, 20, true},
                     {"Age", TFieldType::ftInteger, 0, false},
                     {"Born", TFieldType::ftDate, 0, false}};
    // ixUnique on ByName produces the key violations below. After Open, IndexDefs holds three
    // entries: the record-identifier order at 0, ByName at 1 and ByAge at 2.
    t.IndexDefs() = {{"ByName", "Name", "", "", ixUnique}, {"ByAge", "Age", "", "", 0}};
  }

  // Post raises on a duplicate or empty Name and leaves the dataset in its insert state, so a
  // caller that expects a failure must Cancel.
  static void AddPerson(TVelTable& t, const std::string& name, int age) {
    t.Append();
    t.FieldByName("Name")->SetAsString(name);
    t.FieldByName("Age")->SetAsInteger(age);
    t.Post();
  }

  // Moves the cursor and leaves it at Eof. With a filter or distinct fields it lists only the
  // records navigation visits.
  static std::vector<std::string> Names(TVelTable& t) {
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("Name")->AsString());
    return out;
  }
};

// Records written in one engine lifetime must load again after a restart, and table and index
// names must be found regardless of case.
TEST_F(DatasetTest, CreateFillNavigateAndFindEverythingAfterRestart) {
  TempDir dir;
  {
    TVelTable t;
    DefinePeople(t, dir.Path());
    t.CreateTable();
    t.Open();
    // An empty open table is at both Bof and Eof, with RecNo 0.
    EXPECT_TRUE(t.Bof());
    EXPECT_TRUE(t.Eof());
    EXPECT_EQ(t.RecNo(), 0);
    AddPerson(t, "carol", 41);
    AddPerson(t, "alice", 30);
    AddPerson(t, "bob", 25);
    EXPECT_EQ(t.RecordCount(), 3);
    // Index 0 orders by record identifier: insertion order.
    EXPECT_EQ(Names(t), (std::vector<std::string>{"carol", "alice", "bob"}));
    t.First();
    t.Next();
    // RecNo is the 1-based position in the current index. The second record has RecNo 2 and
    // auto-increment ID 2, because IDs start at 1.
    EXPECT_EQ(t.RecNo(), 2);
    EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 2);
    t.Next();
    t.Next();
    // Next on the last record sets Eof without moving, so the fields still read "bob".
    EXPECT_TRUE(t.Eof());
    EXPECT_EQ(t.FieldByName("Name")->AsString(), "bob");
    // Prior from Eof steps back one record from "bob" to "alice".
    t.Prior();
    EXPECT_EQ(t.FieldByName("Name")->AsString(), "alice");
  }
  // The whole process state goes and comes back.
  vlEngineStop();
  vlEngineStart();
  TVelTable t;
  t.SetDatabaseName(dir.Path());
  t.SetTableName("people");  // names are found without case
  t.SetIndexName("BYNAME");
  t.Open();
  // ByName sorts the insertion order carol, alice, bob alphabetically. Last then lands on carol,
  // age 41, at RecNo 3.
  EXPECT_EQ(Names(t), (std::vector<std::string>{"alice", "bob", "carol"}));
  t.Last();
  EXPECT_EQ(t.FieldByName("Age")->AsInteger(), 41);
  EXPECT_EQ(t.RecNo(), 3);
}

// Each declared type must survive Post and a re-read. FieldDefs read after Open report the
// declared sizes, types and names.
TEST_F(DatasetTest, FieldDefinitionsAndValues) {
  TempDir dir;
  TVelTable t;
  t.SetDatabaseName(dir.Path());
  t.SetTableName("Types");
  t.FieldDefs() = {
      {"S", TFieldType::ftString, 20, false},   {"W", TFieldType::ftWideString, 40, false},
      {"I", TFieldType::ftInteger, 0, false},   {"L", TFieldType::ftLargeint, 0, false},
      {"F", TFieldType::ftFloat, 0, false},     {"B", TFieldType::ftBoolean, 0, false},
      {"D", TFieldType::ftDate, 0, false},      {"T", TFieldType::ftTime, 0, false},
      {"DT", TFieldType::ftDateTime, 0, false}, {"Key", TFieldType::ftAutoInc, 0, false}};
  t.CreateTable();
  t.Open();
  const TFieldDefs& defs = t.FieldDefs();
  ASSERT_EQ(defs.size(), 10u);
  EXPECT_EQ(defs[0].Size, 20);
  EXPECT_EQ(defs[1].Size, 40);
  EXPECT_EQ(defs[9].DataType, TFieldType::ftAutoInc);
  EXPECT_EQ(defs[9].Name, "Key");

  t.Append();
  EXPECT_TRUE(t.FieldByName("S")->IsNull());
  // Twenty characters exactly fill a string field of Size 20.
  t.FieldByName("S")->SetAsString(std::string(20, 'x'));  // exactly the declared size
  t.FieldByName("W")->SetAsString("wide \xC3\xA9t\xC3\xA9");
  t.FieldByName("I")->SetAsInteger(-7);
  t.FieldByName("L")->SetAsLargeInt(int64_t{1} << 40);
  t.FieldByName("F")->SetAsFloat(2.5);
  t.FieldByName("B")->SetAsBoolean(true);
  // Date, time and date-time values are set and read as text in the forms YYYY-MM-DD and HH:MM:SS.
  t.FieldByName("D")->SetAsString("2024-02-29");
  t.FieldByName("T")->SetAsString("00:00:00");  // midnight is a value
  t.FieldByName("DT")->SetAsString("2001-12-31 13:14:15");
  t.Post();

  t.First();
  EXPECT_EQ(t.FieldByName("S")->AsString(), std::string(20, 'x'));
  EXPECT_EQ(t.FieldByName("W")->AsString(), "wide \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(t.FieldByName("I")->AsInteger(), -7);
  EXPECT_EQ(t.FieldByName("L")->AsLargeInt(), int64_t{1} << 40);
  EXPECT_EQ(t.FieldByName("F")->AsFloat(), 2.5);
  EXPECT_TRUE(t.FieldByName("B")->AsBoolean());
  EXPECT_EQ(t.FieldByName("D")->AsString(), "2024-02-29");
  EXPECT_FALSE(t.FieldByName("T")->IsNull());
  EXPECT_EQ(t.FieldByName("DT")->AsString(), "2001-12-31 13:14:15");
  // The auto-increment field holds 1 for the first record, although it was never set.
  EXPECT_EQ(t.FieldByName("Key")->AsInteger(), 1);

  // An empty string is NULL; a date of day 0 is NULL.
  t.Edit();
  // An empty string stores NULL rather than an empty value, and Clear does the same for the
  // integer.
  t.FieldByName("S")->SetAsString("");
  t.FieldByName("I")->Clear();
  t.Post();
  EXPECT_TRUE(t.FieldByName("S")->IsNull());
  EXPECT_TRUE(t.FieldByName("I")->IsNull());

  // The same values through the engine's value interface.
  TVlmValue v;
  // The field index is zero-based: 2 is I, cleared above, and 5 is B. At 373, -1 asks for the
  // record identifier, which comes back typed ftAutoInc.
  t.GetFieldValue(v, 2, true);
  EXPECT_TRUE(v.IsNull());
  t.GetFieldValue(v, 5, false);
  EXPECT_TRUE(v.AsBoolean());
  t.GetFieldValue(v, -1, true);
  EXPECT_EQ(v.DataType(), TFieldType::ftAutoInc);
  EXPECT_EQ(v.AsInteger(), 1);

  // Writing outside edit mode is refused.
  EXPECT_NE(MessageOf([&] { t.FieldByName("I")->SetAsInteger(1); }).find("01085"),
            std::string::npos);
}

// Failed Posts must not change the table. The dataset stays in insert mode until Cancel.
TEST_F(DatasetTest, KeyRequiredAndReadOnlyErrorsLeaveTheTableUnchanged) {
  TempDir dir;
  TVelTable t;
  DefinePeople(t, dir.Path());
  t.CreateTable();
  t.Open();
  AddPerson(t, "alice", 30);
  AddPerson(t, "bob", 25);

  t.Append();
  t.FieldByName("Name")->SetAsString("alice");
  // The key-violation message names the table and the unique index, on lines separated by CRLF.
  EXPECT_EQ(MessageOf([&] { t.Post(); }),
            "TVelDataSet.InternalPost - key violation.\r\nTable name = \"People\".\r\n"
            "Unique index name = \"ByName\".");
  // The failed Post keeps the dataset in dsInsert, so Cancel is needed before the next Append.
  EXPECT_EQ(t.State(), TDataSetState::dsInsert);
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), 2);

  t.Append();
  t.FieldByName("Age")->SetAsInteger(5);
  // Setting Age alone is not enough, because Name was declared required.
  EXPECT_EQ(MessageOf([&] { t.Post(); }), "Field 'Name' must have a value");
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), 2);

  // Editing a record without changing its unique key is no violation.
  t.First();
  // Posting alice again with her Name unchanged must not collide with her own entry in ByName.
  t.Edit();
  t.FieldByName("Age")->SetAsInteger(31);
  t.Post();
  EXPECT_EQ(t.FieldByName("Age")->AsInteger(), 31);
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "alice");
  t.Close();

  TVelTable r;
  DefinePeople(r, dir.Path());
  // A read-only dataset opens the existing table with CanModify false. Each write path then
  // raises, and the dataset layer and the data manager report it with different messages.
  r.SetReadOnly(true);
  r.Open();
  EXPECT_FALSE(r.CanModify());
  EXPECT_EQ(MessageOf([&] { r.Delete(); }),
            "Error in TVelDataSet.InternalDelete - table is read only.");
  EXPECT_EQ(MessageOf([&] { r.Append(); }), "Cannot modify a read-only dataset");
  EXPECT_EQ(r.RecordCount(), 2);
  // Index changes that could not be saved are refused, not reported done.
  EXPECT_EQ(MessageOf([&] { r.AddIndex("ByBorn", "Born", "", "", 0); }),
            "Error in TVelDataManager.AddIndex - table is in ReadOnly mode!");
  EXPECT_EQ(MessageOf([&] { r.DeleteIndex("ByAge"); }),
            "Error in TVelDataManager.DeleteIndex - table is in ReadOnly mode!");
  // Three entries: the identifier order, ByName and ByAge. The refused DeleteIndex removed
  // nothing.
  EXPECT_EQ(r.IndexDefs().size(), 3u);
  r.Close();

  // An index name that differs only in case selects the index; an unknown
  // one leaves the dataset closed.
  r.SetIndexName("byage");
  r.Open();
  // "byage" selects ByAge at position 2, after the identifier index 0 and ByName 1.
  EXPECT_EQ(r.CurrentIndex(), 2);
  r.Close();
  r.SetIndexName("Nope");
  EXPECT_EQ(MessageOf([&] { r.Open(); }), "TVelDataSet.InternalOpen - Invalid index name 'Nope'");
  // The failed Open leaves the dataset inactive, not half open.
  EXPECT_FALSE(r.Active());
  EXPECT_EQ(TVelDataset::CurrentVersion(), "8.00 ");
}

TEST_F(DatasetTest, FilterEventAndInMemoryCopies) {
  TempDir dir;
  TVelTable t;
  DefinePeople(t, dir.Path());
  t.CreateTable();
  t.Open();
  for (int i = 0; i < 6; ++i) AddPerson(t, "p" + std::to_string(i), i);
  // Records the handler rejects stay counted but navigation skips them.
  t.OnFilterRecord = [](TDataSet& ds, bool& accept) {
    // Ages equal the loop index, so only p0, p2 and p4 pass this even-age test.
    accept = ds.FieldByName("Age")->AsInteger() % 2 == 0;
  };
  t.SetFiltered(true);
  EXPECT_EQ(Names(t), (std::vector<std::string>{"p0", "p2", "p4"}));
  // RecordCount ignores the filter and still reports all 6 records.
  EXPECT_EQ(t.RecordCount(), 6);
  t.SetFiltered(false);
  t.Close();

  // An in-memory dataset works on a copy of the stored table.
  TVelTable m;
  DefinePeople(m, dir.Path());
  // Open loads the 6 stored records into a copy. The append goes only to the copy, which Close
  // drops without a SaveTable, so t still finds 6.
  m.SetInMemory(true);
  m.Open();
  EXPECT_EQ(m.RecordCount(), 6);
  AddPerson(m, "only in memory", 9);
  EXPECT_EQ(m.RecordCount(), 7);
  m.Close();
  t.Open();
  EXPECT_EQ(t.RecordCount(), 6);
}

TEST_F(DatasetTest, TwoDatasetsSeeEachOthersChanges) {
  TempDir dir;
  TVelTable a, b;
  DefinePeople(a, dir.Path());
  a.CreateTable();
  DefinePeople(b, dir.Path());
  // b browses by ByName while a uses identifier order, so the same five records appear in
  // different orders.
  b.SetIndexName("ByName");
  a.Open();
  b.Open();
  for (const char* n : {"d", "b", "a", "c", "e"}) AddPerson(a, n, 1);
  // b sees a's appends without a Refresh.
  EXPECT_EQ(b.RecordCount(), 5);
  EXPECT_EQ(Names(b), (std::vector<std::string>{"a", "b", "c", "d", "e"}));

  // b stands on "c"; a deletes "a" (not the last physical record).
  b.First();
  b.Next();
  b.Next();
  ASSERT_EQ(b.FieldByName("Name")->AsString(), "c");
  const TBookmark mark = b.GetBookmark();
  a.First();
  a.Next();
  a.Next();
  ASSERT_EQ(a.FieldByName("Name")->AsString(), "a");
  // In identifier order, d, b, a, c, e, two Next calls from First land on "a", the third physical
  // record.
  a.Delete();
  EXPECT_EQ(b.RecordCount(), 4);
  b.First();
  // The bookmark taken before the delete still finds "c". Its RecNo drops from 3 to 2 because "a",
  // ahead of it in ByName order, is gone.
  b.GotoBookmark(mark);
  EXPECT_EQ(b.FieldByName("Name")->AsString(), "c");
  EXPECT_EQ(b.RecNo(), 2);
  // b edits; a sees it.
  b.Edit();
  b.FieldByName("Age")->SetAsInteger(99);
  b.Post();
  std::map<std::string, int> ages;
  for (a.First(); !a.Eof(); a.Next()) {
    ages[a.FieldByName("Name")->AsString()] = a.FieldByName("Age")->AsInteger();
  }
  EXPECT_EQ(ages["c"], 99);
  // Four names: a's own walk no longer meets the deleted "a".
  EXPECT_EQ(ages.size(), 4u);
}

TEST_F(DatasetTest, BookmarksRecNoAndInsertPositions) {
  TempDir dir;
  TVelTable t;
  DefinePeople(t, dir.Path());
  t.CreateTable();
  t.SetIndexName("ByAge");
  t.Open();
  // Many equal keys: bookmarks still find every record.
  for (int i = 0; i < 40; ++i) AddPerson(t, "p" + std::to_string(i), i % 3);
  std::vector<TBookmark> marks;
  std::vector<std::string> names;
  for (t.First(); !t.Eof(); t.Next()) {
    marks.push_back(t.GetBookmark());
    names.push_back(t.FieldByName("Name")->AsString());
  }
  ASSERT_EQ(marks.size(), 40u);
  // Samples positions 0, 7, ..., 35; the RecNo at each is the position plus 1.
  for (size_t i = 0; i < marks.size(); i += 7) {
    t.GotoBookmark(marks[i]);
    EXPECT_EQ(t.FieldByName("Name")->AsString(), names[i]);
    EXPECT_EQ(t.RecNo(), static_cast<int>(i) + 1);
  }
  // An empty bookmark sorts after any real one, and two empty ones compare equal. Real bookmarks
  // compare by position in the current index, so 3 comes before 30.
  EXPECT_EQ(t.CompareBookmarksOf(marks[1], {}), -1);
  EXPECT_EQ(t.CompareBookmarksOf({}, {}), 0);
  EXPECT_EQ(t.CompareBookmarksOf(marks[3], marks[30]), -1);
  EXPECT_EQ(t.CompareBookmarksOf(marks[30], marks[3]), 1);

  // SetRecNoValue(10) moves to the tenth record in index order, names[9]. The values 0 and 1000
  // are out of range and leave the cursor where it is, so RecNo stays 10.
  t.SetRecNoValue(10);
  EXPECT_EQ(t.FieldByName("Name")->AsString(), names[9]);
  t.SetRecNoValue(0);
  t.SetRecNoValue(1000);
  EXPECT_EQ(t.RecNo(), 10);

  // While inserting RecNo is one past the table; a cancel goes back.
  t.Insert();
  // 40 stored records plus the pending insert give 41.
  EXPECT_EQ(t.RecNo(), 41);
  t.Cancel();
  EXPECT_EQ(t.FieldByName("Name")->AsString(), names[9]);

  // Deleting every record one by one from the middle.
  while (!t.IsEmpty()) t.Delete();
  // After the last delete the cursor reports RecNo 0, as on a freshly opened empty table.
  EXPECT_EQ(t.RecNo(), 0);
  EXPECT_EQ(t.RecordCount(), 0);
}

TEST_F(DatasetTest, RowWindowAndDistinctFields) {
  TempDir dir;
  TVelTable t;
  DefinePeople(t, dir.Path());
  t.CreateTable();
  t.Open();
  for (int i = 0; i < 10; ++i) AddPerson(t, "n" + std::to_string(i), i < 2 ? 1 : 2);
  // With n0..n9 in identifier order, (3, 2) yields rows 3 and 4, n2 and n3, once Refresh applies
  // the limits. (-1, -1) then lifts them.
  t.SetRowLimits(3, 2);
  t.Refresh();
  EXPECT_EQ(Names(t), (std::vector<std::string>{"n2", "n3"}));
  t.SetRowLimits(-1, -1);
  // Ages are 1 for n0 and n1 and 2 for n2..n9. One record per distinct Age remains, the first in
  // identifier order, giving n0 and n2.
  t.SetDistinctFields("Age");
  EXPECT_EQ(Names(t), (std::vector<std::string>{"n0", "n2"}));
}

TEST_F(DatasetTest, RandomChangesMatchAModel) {
  TempDir dir;
  TVelTable t, other;
  DefinePeople(t, dir.Path());
  t.CreateTable();
  t.SetIndexName("ByAge");
  t.Open();
  DefinePeople(other, dir.Path());
  other.Open();
  std::map<std::string, int> model;
  // A fixed seed keeps the sequence of operations the same on every run.
  std::mt19937 rng(7);
  for (int step = 0; step < 400; ++step) {
    const int op = static_cast<int>(rng() % 4);
    // Operations 0 and 1 insert, as does any step where the model is empty, so the other branch
    // never takes rng() % 0. Operation 2 deletes and 3 edits Age.
    if (op <= 1 || model.empty()) {
      const std::string name = "k" + std::to_string(rng() % 1000);
      // A repeated name would violate the unique ByName index, so a colliding random name skips
      // the step.
      if (model.count(name)) continue;
      // Alternating between t and other checks that inserts through either dataset reach the table
      // both read.
      AddPerson(step % 2 ? t : other, name, static_cast<int>(rng() % 20));
      // Only names are tracked. Ages are checked at the end through index order, not by value.
      model[name] = 0;
    } else {
      TVelTable& d = step % 3 ? t : other;
      // rng() % RecordCount + 1 gives a RecNo from 1 to RecordCount; for example, 5 records give
      // 1..5.
      d.SetRecNoValue(static_cast<int>(rng() % static_cast<unsigned>(d.RecordCount())) + 1);
      const std::string name = d.FieldByName("Name")->AsString();
      if (op == 2) {
        d.Delete();
        model.erase(name);
      } else {
        d.Edit();
        d.FieldByName("Age")->SetAsInteger(static_cast<int>(rng() % 20));
        d.Post();
      }
    }
  }
  std::vector<std::string> seen;
  int last_age = -1;
  for (t.First(); !t.Eof(); t.Next()) {
    seen.push_back(t.FieldByName("Name")->AsString());
    // t browses by ByAge, so ages must never decrease along the walk.
    EXPECT_GE(t.FieldByName("Age")->AsInteger(), last_age);  // index order
    last_age = t.FieldByName("Age")->AsInteger();
  }
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> expected;
  for (const auto& [k, v] : model) expected.push_back(k);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(other.RecordCount(), static_cast<int>(model.size()));
}

// --- sessions and databases

TEST_F(DatasetTest, SessionRulesAndErrors) {
  // The built-in session is named "Default" and reports itself as the default one.
  EXPECT_EQ(DefaultSession()->SessionName(), "Default");
  EXPECT_TRUE(DefaultSession()->IsDefault());
  TempDir dir;
  TVelTable t;
  t.SetDatabaseName(dir.Path());
  t.SetTableName("X");
  t.SetSessionName("Nowhere");
  // An unknown session name makes Open fail with a native error code and leaves the dataset
  // closed.
  EXPECT_EQ(MessageOf([&] { t.Open(); }), "Invalid session name 'Nowhere' - Native error: 01072");
  EXPECT_FALSE(t.Active());

  TComponent form;
  // s gets form as its owner and is not deleted here. s2 has no owner and is deleted explicitly.
  auto* s = new TVelSession(&form);
  s->SetName("Session1");
  s->SetSessionName("Work");
  auto* s2 = new TVelSession(nullptr);
  // "work" differs from s's "Work" only in case, and s2 is refused it.
  EXPECT_NE(MessageOf([&] { s2->SetSessionName("work"); }).find("01075"), std::string::npos);
  delete s2;
  s->SetActive(true);
  // An active session cannot be renamed.
  EXPECT_NE(MessageOf([&] { s->SetSessionName("Other"); }).find("01073"), std::string::npos);
  s->SetActive(false);
  s->SetAutoSessionName(true);
  // AutoSessionName builds the name from the component Name "Session1" plus "_1". After that,
  // explicit names are refused.
  EXPECT_EQ(s->SessionName(), "Session1_1");
  EXPECT_NE(MessageOf([&] { s->SetSessionName("x"); }).find("01074"), std::string::npos);

  // A dataset in the named session works there.
  TVelTable w;
  DefinePeople(w, dir.Path());
  // No TVelDatabase names this directory, so the session creates a temporary one. It is the single
  // entry in s->Databases().
  w.SetSessionName("Session1_1");
  w.CreateTable();
  w.Open();
  AddPerson(w, "z", 1);
  EXPECT_EQ(w.RecordCount(), 1);
  ASSERT_EQ(s->Databases().size(), 1u);
  EXPECT_TRUE(s->Databases()[0]->Temporary());
}

TEST_F(DatasetTest, ContainerDatabasesPasswordsAndLocationKeys) {
  TempDir dir;
  const std::string file = dir.File("Data.vdb");
  {
    TVelDatabase db;
    db.SetDatabaseName("db1");
    // The container file holds every table. Datasets reach it through DatabaseName "db1" with an
    // empty directory in DefinePeople.
    db.SetDatabaseFileName(file);
    db.SetPassword("secret");
    // A container is created when it does not exist: here an encrypted one.
    db.CreateDatabase();
    db.Open();
    EXPECT_TRUE(db.Encrypted());
    TVelTable t;
    DefinePeople(t, "");
    t.SetDatabaseName("db1");
    t.CreateTable();
    t.Open();
    AddPerson(t, "inside", 3);

    // Another database naming the same file shares the manager, but must
    // know the password.
    TVelDatabase intruder;
    intruder.SetDatabaseName("db2");
    intruder.SetDatabaseFileName(file);
    // db2 names an already-open file but must still give the password. The failure leaves it
    // disconnected.
    EXPECT_EQ(MessageOf([&] { intruder.Open(); }),
              "TVelDatabase.Open - Invalid password or corrupted database file.");
    EXPECT_FALSE(intruder.Connected());

    TVelDatabase friend_db;
    friend_db.SetDatabaseName("db3");
    // The "/./" path resolves to the same location, so friend_db gets the same handle as db.
    friend_db.SetDatabaseFileName(dir.Path() + "/./Data.vdb");
    friend_db.SetPassword("secret");
    friend_db.Open();
    EXPECT_EQ(friend_db.Handle(), db.Handle());  // one canonical location
    std::vector<std::string> names;
    friend_db.GetTableNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"People"});
  }
  // Leaving the block destroys every database, and no manager outlives its last user.
  EXPECT_TRUE(DatabaseManagers().empty());
  {
    // Closed and opened again with a wrong password: refused, no manager left.
    TVelDatabase db;
    db.SetDatabaseName("db1");
    db.SetDatabaseFileName(file);
    db.SetPassword("wrong");
    // A wrong password on a fresh open leaves no manager behind. The retry with the right one
    // finds the record written earlier.
    EXPECT_EQ(MessageOf([&] { db.Open(); }),
              "TVelDatabase.Open - Invalid password or corrupted database file.");
    EXPECT_TRUE(DatabaseManagers().empty());
    db.SetPassword("secret");
    db.Open();
    TVelTable t;
    DefinePeople(t, "");
    t.SetDatabaseName("db1");
    t.Open();
    EXPECT_EQ(Names(t), std::vector<std::string>{"inside"});
  }
  {
    // Exclusive creation never replaces a file that is there already.
    const std::string taken = dir.File("Taken.vdb");
    test::WriteBytes(taken, {'m', 'i', 'n', 'e'});
    EXPECT_FALSE(TPFSManager::Instance().CreateDatabaseFile(taken, "", TDatabaseFileMode::dfmNormal,
                                                            false, true));
    EXPECT_EQ(test::ReadBytes(taken), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
    EXPECT_TRUE(TPFSManager::Instance().CreateDatabaseFile(
        dir.File("Fresh.vdb"), "", TDatabaseFileMode::dfmNormal, false, true));
    // The newly created file is recognised as a valid container.
    EXPECT_TRUE(TVelDatabase::DatabaseFileValid(dir.File("Fresh.vdb")));
  }
  {
    // Case matters in file names: two containers.
    TVelDatabase a, b;
    a.SetDatabaseName("A");
    a.SetDatabaseFileName(dir.File("A.vdb"));
    b.SetDatabaseName("B");
    b.SetDatabaseFileName(dir.File("a.vdb"));
    a.Open();
    b.Open();
    EXPECT_NE(a.Handle(), b.Handle());
  }
}

TEST_F(DatasetTest, TemporaryDatabasesAndInMemoryLocations) {
  TempDir dir;
  const std::string file = dir.File("Shared.vdb");
  TVelSession* session = DefaultSession();
  {
    // Two datasets naming one container file share one temporary database.
    TVelTable a, b;
    DefinePeople(a, "");
    a.SetDatabaseFileName(file);  // created on first open
    a.CreateTable();
    DefinePeople(b, "");
    b.SetDatabaseFileName(file);
    a.Open();
    b.Open();
    // Both datasets share one temporary database and one manager for the file.
    ASSERT_EQ(session->Databases().size(), 1u);
    EXPECT_TRUE(session->Databases()[0]->Temporary());
    EXPECT_EQ(DatabaseManagers().size(), 1u);
    a.Close();
    b.Close();
    // KeepConnections is on: the database stays connected.
    ASSERT_EQ(session->Databases().size(), 1u);
    EXPECT_TRUE(session->Databases()[0]->Connected());
    session->SetKeepConnections(false);
    // Turning off KeepConnections on the session alone does not close the database. Clearing the
    // database's own flag does, and its manager goes with it. The a.Open/a.Close pair after that
    // removes the temporary database entirely.
    session->Databases()[0]->SetKeepConnection(false);  // closes it: nothing uses it
    EXPECT_FALSE(session->Databases()[0]->Connected());
    EXPECT_TRUE(DatabaseManagers().empty());
    a.Open();
    a.Close();
    EXPECT_TRUE(session->Databases().empty());
    // Closing the session's databases while their datasets are open.
    a.Open();
    b.Open();
    // Deactivating the session closes the datasets still open on its databases and releases the
    // managers. KeepConnections is restored afterwards for the rest of the test.
    session->SetActive(false);
    EXPECT_FALSE(a.Active());
    EXPECT_FALSE(b.Active());
    EXPECT_TRUE(DatabaseManagers().empty());
    session->SetKeepConnections(true);
  }
  {
    TVelDatabase mem, disk;
    mem.SetDatabaseName("m");
    mem.SetDatabaseFileName(file);
    mem.SetInMemory(true);
    mem.Open();
    disk.SetDatabaseName("d");
    disk.SetDatabaseFileName(file);
    // One file cannot be open in memory and on disk at the same time. The second mode is refused
    // and disk stays disconnected.
    EXPECT_EQ(MessageOf([&] { disk.Open(); }),
              "TVelDatabaseManager.ConnectDatabase - database is already open with other "
              "in-memory mode value.");
    EXPECT_FALSE(disk.Connected());
  }
  {
    // The session lock nests.
    session->LockSession();
    session->LockSession();
    // LockDepth counts nested LockSession calls, and each UnlockSession takes one away.
    EXPECT_EQ(session->LockDepth(), 2);
    session->UnlockSession();
    session->UnlockSession();
    EXPECT_EQ(session->LockDepth(), 0);
  }
}

TEST_F(DatasetTest, OutputFieldListsAndBlobValues) {
  TempDir dir;
  TVelTable t;
  t.SetDatabaseName(dir.Path());
  t.SetTableName("Notes");
  t.FieldDefs() = {{"Title", TFieldType::ftString, 10, false},
                   {"Body", TFieldType::ftMemo, 0, false}};
  // The compression level is set before CreateTable, so it applies to the table's BLOBs.
  t.SetBLOBCompression(TCompressionLevel::clFastest);
  t.CreateTable();
  t.Open();
  const std::string long_text(5000, 'q');
  for (int i = 0; i < 3; ++i) {
    t.BeginDirectInsert();
    TVlmValue title, body;
    title.SetString("t" + std::to_string(i));
    // Body lengths are 5000, 4999 and 4998 for i = 0, 1 and 2, so each BLOB can be told apart by
    // its size.
    body.SetData(TFieldType::ftMemo, long_text.data(), static_cast<uint32_t>(long_text.size() - i));
    t.SetFieldValue(title, 0);
    t.SetFieldValue(body, 1);
    t.PostDirectInsert();
  }
  t.First();
  // Deleting the first record, 5000 bytes, must leave the other two BLOBs reading back as 4999 and
  // 4998.
  t.Delete();  // BLOB headers follow the moved record
  std::vector<size_t> sizes;
  for (t.First(); !t.Eof(); t.Next()) {
    TVlmValue v;
    t.GetFieldValue(v, 1, true);
    sizes.push_back(v.Size());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{4999, 4998}));

  // Output fields: both aliased "A" are named "A" and "A_1"; the record
  // identifier can be listed by its name.
  const std::string id_name = t.DataManager()->IDFieldName();  // "id" and a random number
  // "Title" and "title" both select the Title field. The empty third alias keeps the identifier
  // field's own name. The field list shrinks to these 3.
  t.SetOutputFields({"Title", "title", id_name}, {"A", "A", ""}, false);
  ASSERT_EQ(t.FieldCount(), 3);
  EXPECT_EQ(t.Fields()[0]->FieldName(), "A");
  EXPECT_EQ(t.Fields()[1]->FieldName(), "A_1");
  EXPECT_EQ(t.Fields()[2]->DataType(), TFieldType::ftAutoInc);
  t.First();
  // A_1 is the second Title column. It reads "t1" because t0 was deleted and t1 is now first.
  EXPECT_EQ(t.FieldByName("A_1")->AsString(), "t1");
  TVlmValue v;
  t.GetFieldValueByOutputField(v, 1, true);
  // Output field 1 is A_1. Its raw data is read here as a NUL-terminated string.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.Data())), "t1");
}

TEST_F(DatasetTest, TableMaintenance) {
  TempDir dir;
  TVelTable t, other;
  DefinePeople(t, dir.Path());
  t.CreateTable();
  DefinePeople(other, dir.Path());
  other.Open();
  // CreateTable fails while another dataset has the table open. After other closes, CreateTable
  // replaces the table, and the record added through other is gone.
  EXPECT_EQ(MessageOf([&] { t.CreateTable(); }),
            "TVelDataSet.InternalCreateTable - Table is busy, table People");
  AddPerson(other, "kept?", 1);
  other.Close();
  t.CreateTable();  // nobody uses it: replaced
  t.Open();
  EXPECT_EQ(t.RecordCount(), 0);
  AddPerson(t, "x", 5);
  AddPerson(t, "y", 3);
  t.Close();

  // RenameTable on a closed dataset updates TableName. other, still named People, no longer finds
  // a table.
  t.RenameTable("Folk");
  EXPECT_EQ(t.TableName(), "Folk");
  EXPECT_FALSE(other.Exists());
  t.Open();
  EXPECT_EQ(t.RecordCount(), 2);
  t.Close();

  // Indexes added and deleted around the current one.
  t.AddIndex("ByNameDesc", "Name", "Name");
  t.AddIndex("ByAgeName", "Age;Name");
  t.SetIndexName("ByAgeName");
  t.Open();
  // ByAgeName orders y (age 3) before x (age 5).
  EXPECT_EQ(Names(t), (std::vector<std::string>{"y", "x"}));
  t.DeleteIndex("ByNameDesc");  // before the current one: still selected
  EXPECT_EQ(t.IndexDefs()[static_cast<size_t>(t.CurrentIndex())].Name, "ByAgeName");
  EXPECT_EQ(Names(t), (std::vector<std::string>{"y", "x"}));
  const std::string temp = t.CreateTemporaryIndex("Name", "", "");
  // Temporary index names start with '$'.
  EXPECT_EQ(temp[0], '$');
  t.Close();

  // An in-memory table written back on request.
  TVelTable m;
  DefinePeople(m, dir.Path());
  m.SetTableName("Folk");
  m.SetInMemory(true);
  m.Open();
  AddPerson(m, "z", 9);
  // SaveTable writes the in-memory copy back, so t then counts 3 records.
  m.SaveTable();
  m.Close();
  t.Open();
  EXPECT_EQ(t.RecordCount(), 3);
  t.Close();

  TVelTable scratch;
  scratch.FieldDefs() = {{"V", TFieldType::ftInteger, 0, false}};
  scratch.CreateScratchTable(100);
  // The generated scratch table name starts with "@TABLE". DropScratchTable removes the table
  // again.
  EXPECT_EQ(scratch.TableName().rfind("@TABLE", 0), 0u);
  scratch.Open();
  EXPECT_EQ(scratch.RecordCount(), 0);
  scratch.DropScratchTable();
  EXPECT_FALSE(scratch.Exists());
}

TEST_F(DatasetTest, BlobStreams) {
  TempDir dir;
  TVelTable t;
  t.SetDatabaseName(dir.Path());
  t.SetTableName("Docs");
  t.FieldDefs() = {{"Title", TFieldType::ftString, 10, false},
                   {"Body", TFieldType::ftMemo, 0, false},
                   {"Pic", TFieldType::ftBlob, 0, false}};
  t.SetBLOBCompression(TCompressionLevel::clMax);
  t.CreateTable();
  t.Open();
  // With no current record a stream reads and writes nothing.
  {
    // The table is empty and no record is being edited, so Write accepts 0 bytes.
    auto s = t.CreateBlobStream(t.FieldByName("Body"), TBlobStreamMode::bmReadWrite);
    EXPECT_EQ(s->Write("abc", 3), 0);
  }
  const std::string text = "a memo that PPMd compresses, a memo that PPMd compresses";
  t.Append();
  t.FieldByName("Title")->SetAsString("one");
  t.FieldByName("Body")->SetAsString(text);
  {
    auto s = t.CreateBlobStream(t.FieldByName("Pic"), TBlobStreamMode::bmWrite);
    // A zero-byte write leaves Pic NULL after Post.
    EXPECT_EQ(s->Write("", 0), 0);  // zero bytes: stays NULL
  }
  t.Post();
  t.Append();
  t.FieldByName("Title")->SetAsString("two");
  {
    auto s = t.CreateBlobStream(t.FieldByName("Pic"), TBlobStreamMode::bmWrite);
    // Record two gets one byte in Pic and never sets Body, which stays NULL.
    EXPECT_EQ(s->Write("\x01", 1), 1);
  }
  t.Post();

  t.First();
  EXPECT_EQ(t.FieldByName("Body")->AsString(), text);
  EXPECT_TRUE(t.FieldByName("Pic")->IsNull());
  t.Next();
  EXPECT_TRUE(t.FieldByName("Body")->IsNull());
  EXPECT_FALSE(t.FieldByName("Pic")->IsNull());
  {
    // Two read streams share one cache stream, each from position 0.
    auto a = t.CreateBlobStream(t.FieldByName("Pic"), TBlobStreamMode::bmRead);
    // Both read streams return the single byte. Writing through a read stream raises.
    auto b = t.CreateBlobStream(t.FieldByName("Pic"), TBlobStreamMode::bmRead);
    EXPECT_EQ(a->ReadRest().size(), 1u);
    EXPECT_EQ(b->ReadRest().size(), 1u);
    EXPECT_EQ(MessageOf([&] { a->Write("x", 1); }),
              "Error in TVelBlobStream.Write - blob stream is read only!");
  }
  // A cancelled edit leaves the stored value.
  t.First();
  t.Edit();
  t.FieldByName("Body")->SetAsString("changed");
  // Cancel discards the unposted memo text.
  t.Cancel();
  EXPECT_EQ(t.FieldByName("Body")->AsString(), text);
  // An edit that posts replaces it; clearing it makes the field NULL.
  t.Edit();
  t.FieldByName("Body")->SetAsString("changed");
  t.Post();
  t.Next();
  // Moving away and back checks the posted value as read from the table.
  t.First();
  EXPECT_EQ(t.FieldByName("Body")->AsString(), "changed");
  t.Edit();
  // An empty string stored in a memo makes it NULL, as with string fields.
  t.FieldByName("Body")->SetAsString("");
  t.Post();
  EXPECT_TRUE(t.FieldByName("Body")->IsNull());
  t.Close();

  TVelTable r;
  r.SetDatabaseName(dir.Path());
  r.SetTableName("Docs");
  r.SetReadOnly(true);
  r.Open();
  r.Last();
  // On a read-only dataset, write-mode streams are refused while read streams still work.
  EXPECT_EQ(MessageOf([&] { r.CreateBlobStream(r.FieldByName("Pic"), TBlobStreamMode::bmWrite); }),
            "Error in TVelDataset.CreateBlobStream - Dataset is read only!");
  EXPECT_EQ(r.CreateBlobStream(r.FieldByName("Pic"), TBlobStreamMode::bmRead)->ReadRest().size(),
            1u);
}

TEST_F(DatasetTest, MissingTablesAndWrongTablePasswords) {
  TempDir dir;
  TVelTable t;
  t.SetDatabaseName(dir.Path());
  t.SetTableName("Nope");
  // Opening a missing table fails and leaves no dataset registered with any manager.
  EXPECT_EQ(MessageOf([&] { t.Open(); }), "TVelDataset.OpenTable - table \"Nope\" does not exist.");
  EXPECT_FALSE(t.Active());
  EXPECT_TRUE(DatabaseManagers().empty() || DatabaseManagers()[0]->DataSets().empty());

  TVelTable e;
  DefinePeople(e, dir.Path());
  e.SetTableName("Secret");
  // Table-level encryption with its own password, set before CreateTable.
  e.SetEncrypted(true);
  e.SetPassword("pw");
  e.CreateTable();
  e.Open();
  AddPerson(e, "hidden", 1);
  e.Close();
  e.SetPassword("bad");
  // A wrong password and an empty one fail with different messages.
  EXPECT_EQ(MessageOf([&] { e.Open(); }), "TVelDataset.OpenTable - invalid password.");
  e.SetPassword("");
  EXPECT_EQ(MessageOf([&] { e.Open(); }), "TVelDataset.OpenTable - no password specified.");
  e.SetPassword("pw");
  e.Open();
  EXPECT_EQ(Names(e), std::vector<std::string>{"hidden"});
  EXPECT_TRUE(e.Exists());
  e.Close();
  // Exists reports the stored table whether the dataset is open or closed.
  EXPECT_TRUE(e.Exists());
  t.SetTableName("Nope");
  EXPECT_FALSE(t.Exists());
  // Deleting an encrypted table asks for its password, as emptying does.
  for (const char* password : {"", "bad"}) {
    e.SetPassword(password);
    // Each attempt with a missing or wrong password raises and leaves the table in place.
    EXPECT_NE(MessageOf([&] { e.DeleteTable(); }), "") << password;
    EXPECT_TRUE(e.Exists());
  }
  e.SetPassword("pw");
  e.DeleteTable();
  EXPECT_FALSE(e.Exists());
}

TEST_F(DatasetTest, MemoryDatabaseAndDirectInserts) {
  TVelTable t;
  // The name "memory" places the table in an in-memory store with no directory.
  t.SetDatabaseName("memory");
  t.SetTableName("Scratch");
  t.FieldDefs() = {{"V", TFieldType::ftInteger, 0, false}};
  t.CreateTable();
  t.Open();
  for (int i = 0; i < 3; ++i) {
    t.BeginDirectInsert();
    TVlmValue v;
    v.SetInteger(10 * i);
    t.SetFieldValue(v, 0);
    t.PostDirectInsert();
  }
  std::vector<int64_t> ids;
  std::vector<int> values;
  for (t.First(); !t.Eof(); t.Next()) {
    TVlmValue v;
    // Record identifiers here start at 0, unlike the auto-increment field earlier, which started
    // at 1.
    t.GetFieldValue(v, -1, true);
    ids.push_back(static_cast<uint32_t>(v.AsInteger()));
    values.push_back(t.Fields()[0]->AsInteger());
  }
  EXPECT_EQ(ids, (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(values, (std::vector<int>{0, 10, 20}));
}

// A database's location follows its name: renamed from a directory path to
// "MEMORY" (or to another path) while closed, it opens the new location.
TEST_F(DatasetTest, RenamedDatabaseOpensItsNewLocation) {
  TempDir dir, other;
  TVelDatabase db;
  db.SetDatabaseName(dir.Path());
  db.Open();
  ASSERT_NE(db.Handle(), nullptr);
  // The path is kept so the later locations can be checked as different.
  const std::string first = db.Handle()->Path();
  db.Close();
  db.SetDatabaseName("MEMORY");
  db.Open();
  EXPECT_NE(db.Handle()->Path(), first);
  // The store mode follows the name: "MEMORY" gives kStoreMemory, and a directory path gives
  // kStoreDisk again.
  EXPECT_EQ(db.Handle()->StoreMode(), kStoreMemory);
  db.Close();
  db.SetDatabaseName(other.Path());
  db.Open();
  EXPECT_EQ(db.Handle()->StoreMode(), kStoreDisk);
  EXPECT_NE(db.Handle()->Path(), first);
  db.Close();
}

}  // namespace
}  // namespace vel
