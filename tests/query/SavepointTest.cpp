// Statements inside a transaction: a statement that fails part-way is undone
// alone, the transaction keeps its earlier statements and goes on; it
// commits or rolls back as a whole, and a process killed at any moment
// before its commit leaves the database as the transaction found it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/components/VelDatabase.h"
#include "engine/components/VelEngine.h"
#include "engine/dataset/VelTable.h"
#include "engine/files/ContainerCheck.h"
#include "engine/files/ContainerJournal.h"
#include "engine/files/DirectoryJournal.h"
#include "engine/files/DiskFaults.h"
#include "engine/files/FileSettings.h"
#include "engine/files/PFSManager.h"
#include "engine/files/VSFSPlainFileSystem.h"
#include "engine/platform/Field.h"
#include "engine/query/VelQuery.h"
#include "engine/values/VlmException.h"
#include "tests/support/TempDir.h"

namespace vel {
namespace {

using TRows = std::vector<std::string>;

struct TStore {
  const char* Name;
  bool Container;
  // With the sync setting on, a container holds its overwrites until the
  // journal is synced: a savepoint must not lose or keep the wrong ones.
  bool Sync = false;
};

// What the transaction does: each statement, and a part of what it fails
// with (null: it succeeds).
struct TStep {
  const char* Sql;
  const char* Fails;
};

// Rows K(a, b, s), unique on a and on b: a = 1..20, b = a (but row 20 has
// b = 1010).
const char* const kSetUp[] = {
    "CREATE TABLE k (a INTEGER, b INTEGER, s SMALLINT, m MEMO)",
    "CREATE UNIQUE INDEX ka ON k (a)",
    "CREATE UNIQUE INDEX kb ON k (b)",
};

const TStep kTransaction[] = {
    {"INSERT INTO k (a, b, s, m) VALUES (100, 100, 1, 'kept one')", nullptr},
    {"INSERT INTO k (a, b, s) VALUES (101, 101, 2)", nullptr},
    {"CREATE INDEX ks ON k (s)", nullptr},
    // Rows a = 1..9 move to b = 1001..1009, then a = 10 meets b = 1010.
    {"UPDATE k SET b = b + 1000, m = 'lost' WHERE a < 20", "key violation"},
    // s = a * 2000 stops fitting at a = 17: the rows before it were copied.
    {"INSERT INTO k (a, b, s, m) SELECT a + 200, b + 200, a * 2000, 'lost' FROM k WHERE a < 100",
     "E2093"},
    {"UPDATE k SET s = s + 10 WHERE a = 100", nullptr},
    // Data definition statements that fail: the second one part-way, when
    // it has made the new table's files and copied rows into them.
    {"CREATE TABLE k (z INTEGER)", ""},
    {"INSERT INTO k (a, b, s) VALUES (102, 40000, 4)", nullptr},
    {"ALTER TABLE k MODIFY (b SMALLINT)", "E2093"},
    {"DELETE FROM k WHERE a = 5", nullptr},
};

const TRows kBefore = [] {
  TRows rows;
  for (int a = 1; a <= 20; ++a) {
    rows.push_back(std::to_string(a) + "|" + std::to_string(a == 20 ? 1010 : a) + "|" +
                   std::to_string(a) + "|");
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}();

const TRows kAfter = [] {
  TRows rows = kBefore;
  rows.erase(std::find(rows.begin(), rows.end(), "5|5|5|"));
  rows.push_back("100|100|11|kept one");
  rows.push_back("101|101|2|");
  rows.push_back("102|40000|4|");
  std::sort(rows.begin(), rows.end());
  return rows;
}();

class SavepointTest : public ::testing::TestWithParam<TStore> {
 protected:
  void SetUp() override {
    saved_sync_ = FileSettings().SyncOnFlush;
    FileSettings().SyncOnFlush = GetParam().Sync;
    vlEngineStart();
  }
  void TearDown() override {
    vlSetDiskWriteHook(nullptr);
    vlEngineStop();
    FileSettings().SyncOnFlush = saved_sync_;
  }

  bool saved_sync_ = false;

  bool Container() const { return GetParam().Container; }
  // The database of dir, known as alias.
  std::string FileOf(const test::TempDir& dir) const { return dir.File("sp.vdb"); }
  template <typename T>
  void Define(T& c, const test::TempDir& dir, const std::string& alias) const {
    if (Container()) {
      c.SetDatabaseName(alias);
      c.SetDatabaseFileName(FileOf(dir));
    } else {
      c.SetDatabaseName(dir.Path());
    }
  }

  // Runs sql; "" or what it failed with ("E<native code>: <message>").
  std::string Exec(const std::string& sql, const test::TempDir& dir, const std::string& alias) {
    TVelQuery q;
    Define(q, dir, alias);
    q.SetSQL(sql);
    try {
      q.ExecSQL();
    } catch (const VlmException& e) {
      return "E" + std::to_string(e.NativeError()) + ": " + e.what();
    } catch (const std::exception& e) {
      return std::string("failed: ") + e.what();
    }
    return "";
  }

  // The table's rows, sorted; with lookups, those found through the indexes
  // on b and s.
  TRows Rows(const test::TempDir& dir, const std::string& alias, bool lookups = false) {
    TVelQuery q;
    Define(q, dir, alias);
    q.SetSQL(lookups ? "SELECT a FROM k WHERE b = 1010 OR s = 11" : "SELECT a, b, s, m FROM k");
    q.Open();
    TRows rows;
    for (q.First(); !q.Eof(); q.Next()) {
      std::string row;
      for (TField* f : q.Fields()) row += (row.empty() ? "" : "|") + f->AsString();
      rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Makes the table, committed, in the database of dir.
  void Make(const test::TempDir& dir) {
    for (const char* sql : kSetUp) ASSERT_EQ(Exec(sql, dir, "spdb"), "") << sql;
    for (int a = 1; a <= 20; ++a) {
      const std::string row =
          std::to_string(a) + ", " + std::to_string(a == 20 ? 1010 : a) + ", " + std::to_string(a);
      ASSERT_EQ(Exec("INSERT INTO k (a, b, s) VALUES (" + row + ")", dir, "spdb"), "");
    }
    ASSERT_EQ(Rows(dir, "spdb"), kBefore);
  }

  // The transaction's statements; each failing one leaves what the
  // statements before it did.
  void RunTransaction(const test::TempDir& dir) {
    for (const TStep& step : kTransaction) {
      const std::string got = Exec(step.Sql, dir, "spdb");
      if (step.Fails == nullptr) {
        EXPECT_EQ(got, "") << step.Sql;
      } else {
        EXPECT_NE(got.find(step.Fails), std::string::npos) << step.Sql << "\nfailed with: " << got;
        EXPECT_NE(got, "") << step.Sql;
      }
    }
    EXPECT_EQ(Rows(dir, "spdb"), kAfter);
  }

  // The files of dir copied into image, as a process killed now leaves them.
  void CrashImage(const test::TempDir& dir, const test::TempDir& image) {
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
      std::filesystem::copy_file(e.path(), image.Path() + "/" + e.path().filename().string());
    }
  }

  void CheckStore(const test::TempDir& dir) {
    if (!Container()) return;
    TPFSManager::Instance().ReleasePFS(FileOf(dir), true);
    TVSFSPlainFileSystem probe(FileOf(dir), false, false, true, TDatabaseFileMode::dfmNormal, "");
    for (const std::string& e : CheckContainer(probe.Container()).Errors) ADD_FAILURE() << e;
  }
};

TEST_P(SavepointTest, AFailedStatementAloneIsUndone) {
  enum TEnd { eCommit, eRollback, eCrash };
  for (TEnd end : {eCommit, eRollback, eCrash}) {
    SCOPED_TRACE(end == eCommit ? "commit" : end == eRollback ? "rollback" : "crash");
    test::TempDir dir, image;
    {
      TVelDatabase db;
      Define(db, dir, "spdb");
      db.Open();
      Make(dir);
      db.StartTransaction();
      RunTransaction(dir);
      EXPECT_TRUE(db.InTransaction()) << "a failed statement leaves the transaction open";
      if (end == eCommit) {
        db.Commit();
      } else {
        if (end == eCrash) CrashImage(dir, image);
        db.Rollback();
      }
      EXPECT_EQ(Rows(dir, "spdb"), end == eCommit ? kAfter : kBefore);
      db.Close();
    }
    // What reached the files, read by a fresh opening.
    TPFSManager::Instance().Clear();
    const test::TempDir& place = end == eCrash ? image : dir;
    if (end == eCrash) {
      const std::string journal = Container() ? TvlContainerJournal::PathFor(FileOf(image))
                                              : image.File(TvlDirectoryJournal::kFileName);
      EXPECT_TRUE(TvlJournalFile::LeftBehind(journal));
    }
    {
      TVelDatabase db;
      Define(db, place, "spdb2");
      db.Open();
      EXPECT_EQ(Rows(place, "spdb2"), end == eCommit ? kAfter : kBefore);
      EXPECT_EQ(Rows(place, "spdb2", true),
                (end == eCommit ? TRows{"100", "11", "20"} : TRows{"11", "20"}));
      // The recovered database takes new statements.
      EXPECT_EQ(Exec("INSERT INTO k (a, b, s) VALUES (300, 300, 3)", place, "spdb2"), "");
      db.Close();
    }
    CheckStore(place);
  }
}

// A dataset open on the table through the failure sees the rows as the
// statements before it left them, and goes on editing.
TEST_P(SavepointTest, OpenDatasetsSeeTheStatementUndone) {
  test::TempDir dir;
  TVelDatabase db;
  Define(db, dir, "spdb");
  db.Open();
  Make(dir);
  TVelTable view;
  Define(view, dir, "spdb");
  view.SetTableName("k");
  view.Open();
  auto rows = [&view] {
    TRows out;
    for (view.First(); !view.Eof(); view.Next()) {
      out.push_back(view.FieldByName("a")->AsString() + "|" + view.FieldByName("b")->AsString());
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const TRows before = rows();
  db.StartTransaction();
  view.Append();
  view.FieldByName("a")->SetAsInteger(500);
  view.FieldByName("b")->SetAsInteger(500);
  view.Post();
  TRows expected = before;
  expected.push_back("500|500");
  std::sort(expected.begin(), expected.end());
  EXPECT_NE(Exec("UPDATE k SET b = b + 1000 WHERE a < 20", dir, "spdb"), "");
  EXPECT_EQ(rows(), expected);
  EXPECT_EQ(view.RecordCount(), static_cast<int32_t>(expected.size()));
  view.Append();
  view.FieldByName("a")->SetAsInteger(501);
  view.FieldByName("b")->SetAsInteger(501);
  view.Post();
  db.Commit();
  expected.push_back("501|501");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(rows(), expected);
  view.Close();
  db.Close();
}

// A process killed before any write of the transaction (its statements,
// their savepoints and rollbacks to them, and its commit) leaves the
// database as the transaction found it, or, from the commit point on, as it
// made it.
TEST_P(SavepointTest, AKillAtAnyWriteRollsTheWholeTransactionBack) {
  test::TempDir base;
  {
    TVelDatabase db;
    Define(db, base, "spdb");
    db.Open();
    Make(base);
    db.Close();
  }
  TPFSManager::Instance().Clear();
  // How many writes the transaction makes before its commit, and in all.
  int64_t calls = 0, before_commit = 0;
  {
    test::TempDir dir;
    CrashImage(base, dir);
    TVelDatabase db;
    Define(db, dir, "spdb");
    db.Open();
    db.StartTransaction();
    vlSetDiskWriteHook([&calls](int64_t, int64_t count) {
      ++calls;
      return count;
    });
    RunTransaction(dir);
    before_commit = calls;
    db.Commit();
    vlSetDiskWriteHook(nullptr);
    db.Close();
    TPFSManager::Instance().Clear();
  }
  ASSERT_GT(before_commit, 20);
  // A spread of the writes (VEL_SAVEPOINT_KILLS of them, every one with 0),
  // and those around the commit.
  const char* wanted = std::getenv("VEL_SAVEPOINT_KILLS");
  const int64_t spread = wanted != nullptr ? std::atoll(wanted) : 12;
  const int64_t stride = spread > 0 ? std::max<int64_t>(1, calls / spread) : 1;
  std::vector<int64_t> kills;
  for (int64_t n = 1 + stride / 2; n <= calls; n += stride) kills.push_back(n);
  for (int64_t n : {before_commit, before_commit + 1, calls}) kills.push_back(n);
  for (int64_t n : kills) {
    SCOPED_TRACE("killed before write " + std::to_string(n) + " of " + std::to_string(calls) +
                 " (commit from " + std::to_string(before_commit + 1) + ")");
    test::TempDir dir;
    CrashImage(base, dir);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TVelDatabase db;
      Define(db, dir, "spdb");
      db.Open();
      db.StartTransaction();
      int64_t seen = 0;
      vlSetDiskWriteHook([&seen, n](int64_t, int64_t count) -> int64_t {
        if (++seen == n) _exit(0);
        return count;
      });
      for (const TStep& step : kTransaction) Exec(step.Sql, dir, "spdb");
      db.Commit();
      _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_TRUE(WEXITSTATUS(status) == 0 || (WEXITSTATUS(status) == 2 && n == calls))
        << "status " << WEXITSTATUS(status);
    {
      TVelDatabase db;
      Define(db, dir, "spdb");
      db.Open();
      TRows found;
      try {
        found = Rows(dir, "spdb");
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
      if (n <= before_commit) {
        EXPECT_EQ(found, kBefore);
      } else {
        EXPECT_TRUE(found == kBefore || found == kAfter) << found.size() << " rows";
      }
      db.Close();
    }
    TPFSManager::Instance().Clear();
    CheckStore(dir);
  }
}

// Every statement of a long transaction marks a savepoint; what the
// transaction has journaled already is not journaled again per statement:
// the journal stays as small for thousands of statements as for a few,
// and a failing statement late in the transaction is still undone alone.
TEST_P(SavepointTest, ManyStatementsKeepTheJournalSmall) {
  const char* wanted = std::getenv("VEL_SAVEPOINT_STATEMENTS");
  // Fewer by default where every journal write is synced.
  const int n = wanted != nullptr                          ? std::atoi(wanted)
                : GetParam().Sync && !GetParam().Container ? 60
                                                           : 300;
  // The first copies of what the transaction found, whatever n is.
  constexpr uintmax_t kBound = 64 * 1024;
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    test::TempDir dir;
    const std::string journal = Container() ? TvlContainerJournal::PathFor(FileOf(dir))
                                            : dir.File(TvlDirectoryJournal::kFileName);
    TRows expected;
    {
      TVelDatabase db;
      Define(db, dir, "spdb");
      db.Open();
      Make(dir);
      db.StartTransaction();
      for (int i = 0; i < n; ++i) {
        const std::string a = std::to_string(1000 + i), b = std::to_string(100000 + i);
        const std::string s = std::to_string(i % 100);
        ASSERT_EQ(
            Exec("INSERT INTO k (a, b, s) VALUES (" + a + ", " + b + ", " + s + ")", dir, "spdb"),
            "");
        expected.push_back(a + "|" + b + "|" + s + "|");
      }
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(Exec("UPDATE k SET s = " + std::to_string(i % 7) + " WHERE a <= 3", dir, "spdb"),
                  "");
      }
      for (int a = 1; a <= 20; ++a) {
        const std::string s = a <= 3 ? std::to_string((n - 1) % 7) : std::to_string(a);
        expected.push_back(std::to_string(a) + "|" + std::to_string(a == 20 ? 1010 : a) + "|" + s +
                           "|");
      }
      std::sort(expected.begin(), expected.end());
      EXPECT_NE(Exec(kTransaction[3].Sql, dir, "spdb").find(kTransaction[3].Fails),
                std::string::npos);
      EXPECT_EQ(Rows(dir, "spdb"), expected);
      EXPECT_LT(std::filesystem::file_size(journal), kBound);
      if (commit) {
        db.Commit();
      } else {
        db.Rollback();
      }
      db.Close();
    }
    TPFSManager::Instance().Clear();
    {
      TVelDatabase db;
      Define(db, dir, "spdb2");
      db.Open();
      EXPECT_EQ(Rows(dir, "spdb2"), commit ? expected : kBefore);
      db.Close();
    }
    CheckStore(dir);
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, SavepointTest,
                         ::testing::Values(TStore{"Directory", false}, TStore{"Container", true},
                                           TStore{"ContainerSync", true, true},
                                           TStore{"DirectorySync", false, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace vel
