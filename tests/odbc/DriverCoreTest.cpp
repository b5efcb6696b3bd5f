// The driver core without a Driver Manager: connection strings, the mapping
// of engine errors onto SQLSTATEs, and connections over the engine with
// their transactions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/VelDatabase.h"
#include "engine/components/VelEngine.h"
#include "engine/components/VelSession.h"
#include "engine/dataset/VelTable.h"
#include "engine/files/FileSettings.h"
#include "engine/platform/Exception.h"
#include "engine/values/VlmException.h"
#include "odbc/ConnectionString.h"
#include "odbc/OdbcConnection.h"
#include "odbc/OdbcDiagnostics.h"
#include "odbc/OdbcEnvironment.h"
#include "odbc/OdbcError.h"
#include "odbc/OdbcStatement.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestSupport.h"

namespace vel {
namespace {

using test::TempDir;

// Pairs as "key=value|key=value".
std::string Render(const TVelConnectionString& s) {
  // Render joins the pairs in the order Pairs gives them. The separator goes before every pair but
  // the first, so an empty string renders as "" and a single pair has no "|".
  std::string out;
  for (const auto& [k, v] : s.Pairs()) out += (out.empty() ? "" : "|") + k + "=" + v;
  return out;
}

// Several rules show up in the cases below. Spaces around keys and values are trimmed but inner
// spaces stay. A braced value may hold ";" and "=". Empty segments and an empty key are dropped. A
// repeated key keeps its first value, even when the case differs ("DSN" then "dsn").
TEST(ConnectionStringTest, ParsesPairsBracesAndRepeats) {
  struct Case {
    const char* text;
    const char* pairs;
  } cases[] = {
      {"DSN=x", "DSN=x"},
      {"DSN=x;", "DSN=x"},
      {" dsn = x ; Database = /a b/c.vdb ;", "dsn=x|Database=/a b/c.vdb"},
      {"DATABASE={/a;b/c.vdb};PWD={p}}w;d}", "DATABASE=/a;b/c.vdb|PWD=p}w;d"},
      {"DATABASE=/a=b.vdb", "DATABASE=/a=b.vdb"},
      {"DSN=first;dsn=second", "DSN=first"},  // the first value counts
      {";;junk;DSN=x;=y", "DSN=x"},
      {"DRIVER={Vellum ODBC};DATABASE=", "DRIVER=Vellum ODBC|DATABASE="},
      {"", ""},
  };
  // Worked example: "PWD={p}}w;d}" reads as p}w;d. Inside braces "}}" is one "}", ";" is text, and
  // the single closing "}" ends the value.
  for (const Case& c : cases) EXPECT_EQ(Render(TVelConnectionString(c.text)), c.pairs) << c.text;
  // Find matches keys regardless of case. value_or("?") makes a miss show as "?" instead of an
  // empty optional.
  EXPECT_EQ(TVelConnectionString("dsn=x").Find("DSN").value_or("?"), "x");
  EXPECT_FALSE(TVelConnectionString("DSN=x").Find("DATABASE").has_value());
  // A brace that is never closed raises EOdbcError rather than taking the rest of the text as the
  // value.
  EXPECT_THROW(TVelConnectionString("DATABASE={/a;b"), EOdbcError);
}

// Add ignores a key already present regardless of case, so "dsn" changes nothing. Text leaves out
// the keys it is given, matched regardless of case, and ends every pair with ";".
TEST(ConnectionStringTest, TextBracesWhatNeedsItAndOmitsKeys) {
  TVelConnectionString s;
  s.Add("DSN", "x");
  s.Add("DATABASE", "/a;b/c}d.vdb");
  s.Add("PWD", "secret");
  s.Add("dsn", "ignored");
  // "x" is written bare. "/a;b/c}d.vdb" holds ";" and "}", so it is wrapped in braces with its "}"
  // doubled, giving {/a;b/c}}d.vdb}. PWD is dropped through "pwd".
  EXPECT_EQ(s.Text({"pwd"}), "DSN=x;DATABASE={/a;b/c}}d.vdb};");
  // What Text writes reads back the same.
  EXPECT_EQ(Render(TVelConnectionString(s.Text())), Render(s));
}

TEST(DiagnosticsTest, EngineErrorsMapOntoSqlStates) {
  struct Case {
    int32_t native;
    const char* state;
  } cases[] = {
      {1009, "37000"},  // field name expected
      {1, "37000"},     // missing right parenthesis
      {4, "S0002"},     // cannot open table
      {2117, "S0001"},  // table already exists
      {33, "S0022"},    // field not found
      {2157, "23000"},  // AutoInc uniqueness
      {2093, "22018"},  // cannot convert
      {2146, "22018"},  // AM/PM word
      {7, "24000"},     // table not opened
      {1085, "S1010"},  // not in edit mode
      {2078, "S1C00"},  // insert from select not supported
      {1077, "S1000"},  // engine not initialised
      {9999, "S1000"},  // unknown code
  };
  // Codes the table does not know, such as 9999, fall back to the general state S1000, the same
  // state as the known code 1077.
  for (const Case& c : cases) EXPECT_STREQ(SqlStateOfNative(c.native), c.state) << c.native;

  // The message is the fixed prefix, then the engine's text for code 2146 with the argument "xm"
  // filled in, then the native code as five digits: 2146 becomes "02146".
  const TVelDiagRecord r = DiagRecordOf(VlmException(2146, "", {"xm"}), "");
  EXPECT_EQ(r.SqlState, "22018");
  EXPECT_EQ(r.NativeError, 2146);
  EXPECT_EQ(r.Message,
            "[Vellum][velodbc] AM/PM word expected, but 'xm' found - Native error: 02146");
}

// Exceptions without a native code are classed by their type or their text. Key violations and
// "must have a value" give 23000, EConvertError gives 22018, EOdbcError keeps its own state, and
// anything else gives S1000.
TEST(DiagnosticsTest, PlainErrorsDriverErrorsAndPasswords) {
  struct Case {
    std::exception_ptr failure;
    const char* state;
  } cases[] = {
      {std::make_exception_ptr(Exception("TVelDataSet.InternalPost - key violation.")), "23000"},
      {std::make_exception_ptr(Exception("Field 'Name' must have a value")), "23000"},
      {std::make_exception_ptr(EConvertError("'x' is not a valid integer value")), "22018"},
      {std::make_exception_ptr(EOdbcError("08001", "cannot connect")), "08001"},
      {std::make_exception_ptr(Exception("TVelDataManager.OpenFiles - can not open file")),
       "S1000"},
  };
  // Each failure is rethrown and caught as std::exception, so DiagRecordOf sees only a base
  // reference. The state must come from the dynamic type or the message.
  for (const Case& c : cases) {
    try {
      std::rethrow_exception(c.failure);
    } catch (const std::exception& e) {
      EXPECT_EQ(DiagRecordOf(e, "").SqlState, c.state) << e.what();
    }
  }
  // The second argument is hidden in the message. Every occurrence is replaced with "***", here
  // both of them.
  const TVelDiagRecord r = DiagRecordOf(Exception("open s3cret failed: s3cret"), "s3cret");
  EXPECT_EQ(r.Message, "[Vellum][velodbc] open *** failed: ***");
}

// Next hands out each record once, in the order added, then returns nullptr. Records still lists
// all of them, and only Clear empties the list.
TEST(DiagnosticsTest, RecordsAreReadOnceInOrder) {
  TVelDiagnostics d;
  d.Add("01000", "first");
  d.Add("S1000", "second", 7);
  // Add without a native code still prefixes the message the same way as the engine errors above.
  ASSERT_EQ(d.Next()->Message, "[Vellum][velodbc] first");
  const TVelDiagRecord* second = d.Next();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->NativeError, 7);
  EXPECT_EQ(d.Next(), nullptr);
  EXPECT_EQ(d.Records().size(), 2u);
  d.Clear();
  EXPECT_EQ(d.Next(), nullptr);
}

class ConnectionTest : public ::testing::Test {
 protected:
  // The connection is destroyed before vlEngineStop, so it ends its session and database while the
  // engine it works over is still running.
  void TearDown() override {
    connection_.reset();
    vlEngineStop();
  }

  // A new Connect destroys the connection made before it. The connection string the driver reports
  // back is kept in output_ for the tests to compare.
  TVelOdbcConnection& Connect(const std::string& text) {
    connection_ = std::make_unique<TVelOdbcConnection>(&environment_);
    output_ = connection_->ConnectString(TVelConnectionString(text));
    return *connection_;
  }

  // A table "T" (ID, Name) in the connection's database, opened in its
  // session so that it works inside the connection's transactions.
  std::unique_ptr<TVelTable> OpenTable(TVelOdbcConnection& c, bool create) {
    auto t = std::make_unique<TVelTable>();
    t->SetSessionName(c.Session()->SessionName());
    t->SetDatabaseName(c.Database()->DatabaseName());
    t->SetTableName("T");
    // With create false the table "T" must already exist, as after a reconnect to the same
    // database.
    if (create) {
      t->FieldDefs() = {{"ID", TFieldType::ftAutoInc, 0, false},
                        {"Name", TFieldType::ftString, 20, false}};
      t->CreateTable();
    }
    t->Open();
    return t;
  }

  // Only Name is set. ID is AutoInc and is filled when Post stores the row.
  static void Add(TVelTable& t, const std::string& name) {
    t.Append();
    t.FieldByName("Name")->SetAsString(name);
    t.Post();
  }

  // Names walks from First to Eof and leaves the cursor at the end. Each name is followed by ";",
  // so an empty table gives "".
  static std::string Names(TVelTable& t) {
    std::string out;
    for (t.First(); !t.Eof(); t.Next()) out += t.FieldByName("Name")->AsString() + ";";
    return out;
  }

  // The temporary directory is declared first so it is destroyed last, after the environment and
  // any connection TearDown left.
  TempDir dir_;
  TVelOdbcEnvironment environment_;
  std::unique_ptr<TVelOdbcConnection> connection_;
  std::string output_;
};

// The three kinds of location are a container file, a directory and "memory". The reported string
// keeps DRIVER, writes the key DATABASE in capitals and drops PWD. It braces the container path
// because its name holds ";".
TEST_F(ConnectionTest, ConnectsToContainerDirectoryAndMemoryDatabases) {
  // The directory has to exist before the connection. The container file and the memory database
  // are made by connecting.
  mkdir(dir_.File("tables").c_str(), 0700);
  const std::string container = dir_.File("a b;c.vdb");
  struct Case {
    std::string text;
    std::string output;
  } cases[] = {
      {"DRIVER={/x/libvelodbc.so};database={" + container + "};PWD=secret;Sync=0",
       "DRIVER=/x/libvelodbc.so;DATABASE={" + container + "};Sync=0;"},
      {"DATABASE=" + dir_.File("tables"), "DATABASE=" + dir_.File("tables") + ";"},
      {"DATABASE=memory", "DATABASE=memory;"},
  };
  for (const Case& c : cases) {
    TVelOdbcConnection& conn = Connect(c.text);
    EXPECT_TRUE(conn.Connected()) << c.text;
    EXPECT_EQ(output_, c.output);
    auto t = OpenTable(conn, true);
    Add(*t, "x");
    t.reset();
    EXPECT_TRUE(conn.Disconnect());
    EXPECT_FALSE(conn.Connected());
  }
  // The container still exists after disconnecting, so its file is created on disk and kept.
  struct stat st {};
  EXPECT_EQ(stat(container.c_str(), &st), 0);
}

// Each refusal must raise EOdbcError with the given state. An empty text_part matches any message,
// so the last case checks only the state.
TEST_F(ConnectionTest, RefusedConnectionsNameTheirCause) {
  struct Case {
    std::string text;
    const char* state;
    const char* text_part;
  } cases[] = {
      {"DSN=", "08001", "No database given"},
      {"DATABASE=" + dir_.File("missing.vdb") + ";Create=0", "08001", "does not exist"},
      {"DATABASE=" + dir_.File("x.vdb") + ";Sync=maybe", "S1009", "Sync"},
      {"DATABASE=" + dir_.File("no/such/dir/x.vdb"), "08001", ""},
  };
  for (const Case& c : cases) {
    TVelOdbcConnection conn(&environment_);
    try {
      conn.ConnectString(TVelConnectionString(c.text));
      ADD_FAILURE() << c.text;
    } catch (const EOdbcError& e) {
      EXPECT_EQ(e.SqlState(), c.state) << c.text;
      EXPECT_NE(e.Message().find(c.text_part), std::string::npos) << e.Message();
    }
    // A refused ConnectString leaves the connection unconnected, whatever step failed.
    EXPECT_FALSE(conn.Connected());
  }
  struct stat st {};
  // The file is checked for absence: Create=0 refuses a missing container instead of making one.
  EXPECT_NE(stat(dir_.File("missing.vdb").c_str(), &st), 0);  // Create=0 made nothing
}

// SyncOnFlush is a global setting. It stays on while any connected connection asked for it and
// goes off only when the last of them disconnects. The spellings SYNC=1 and Sync=yes both turn it
// on.
TEST_F(ConnectionTest, SyncKeySwitchesFlushToDiskWhileConnected) {
  ASSERT_FALSE(FileSettings().SyncOnFlush);
  TVelOdbcConnection& c = Connect("DATABASE=" + dir_.File("s.vdb") + ";SYNC=1");
  EXPECT_TRUE(FileSettings().SyncOnFlush);
  TVelOdbcConnection other(&environment_);
  other.ConnectString(TVelConnectionString("DATABASE=" + dir_.File("t.vdb") + ";Sync=yes"));
  c.Disconnect();
  EXPECT_TRUE(FileSettings().SyncOnFlush);  // the other connection still wants it
  other.Disconnect();
  EXPECT_FALSE(FileSettings().SyncOnFlush);
}

TEST_F(ConnectionTest, ManualCommitRollsBackCommitsAndEndsOnDisconnect) {
  const std::string text = "DATABASE=" + dir_.File("tx.vdb");
  TVelOdbcConnection& c = Connect(text);
  auto t = OpenTable(c, true);
  Add(*t, "kept");

  // Turning autocommit off does not open a transaction by itself. EnsureTransaction opens it, the
  // way a statement would.
  c.SetOption(102, uint64_t{0});    // SQL_AUTOCOMMIT off
  EXPECT_FALSE(c.InTransaction());  // started by the first statement
  c.EnsureTransaction();
  ASSERT_TRUE(c.InTransaction());
  Add(*t, "rolled back");
  // EndTransaction(false) rolls back, so only the row added before the transaction remains.
  c.EndTransaction(false);
  EXPECT_FALSE(c.InTransaction());
  EXPECT_EQ(Names(*t), "kept;");

  c.EnsureTransaction();
  Add(*t, "committed");
  c.EndTransaction(true);
  c.EnsureTransaction();
  Add(*t, "by autocommit");
  // Switching autocommit back on commits the open transaction, so "by autocommit" survives the
  // reconnect below.
  c.SetOption(102, uint64_t{1});  // switching autocommit on commits
  EXPECT_FALSE(c.InTransaction());
  c.EnsureTransaction();  // nothing to start with autocommit on
  EXPECT_FALSE(c.InTransaction());

  // SetAutocommit(false) has the same effect as option 102 set to 0.
  c.SetAutocommit(false);
  c.EnsureTransaction();
  Add(*t, "lost on disconnect");
  t.reset();
  // The transaction is still open at Disconnect and its row is missing after the reconnect, so
  // disconnecting does not commit it.
  EXPECT_TRUE(c.Disconnect());

  // Connect destroys the old connection, which is already disconnected, and opens the same
  // database again.
  TVelOdbcConnection& again = Connect(text);
  auto t2 = OpenTable(again, false);
  EXPECT_EQ(Names(*t2), "kept;committed;by autocommit;");
}

TEST_F(ConnectionTest, OnlyOneConnectionOfALocationHoldsATransaction) {
  const std::string text = "DATABASE=" + dir_.File("two.vdb");
  TVelOdbcConnection& a = Connect(text);
  TVelOdbcConnection b(&environment_);
  b.ConnectString(TVelConnectionString(text));
  a.SetAutocommit(false);
  b.SetAutocommit(false);
  a.EnsureTransaction();
  // While a holds a transaction on the location, b's attempt fails with an engine Exception, not
  // an EOdbcError, and b stays outside any transaction.
  EXPECT_THROW(b.EnsureTransaction(), Exception);
  EXPECT_FALSE(b.InTransaction());
  b.EndTransaction(true);  // has none: nothing to do, and a's stays open
  EXPECT_TRUE(a.InTransaction());
  a.EndTransaction(true);
  // Once a has committed, the location is free and b can start its own transaction.
  b.EnsureTransaction();
  EXPECT_TRUE(b.InTransaction());
}

TEST_F(ConnectionTest, OptionsHoldRealValuesAndRefuseWhatCannotBeDone) {
  TVelOdbcConnection& c = Connect("DATABASE=" + dir_.File("o.vdb"));
  // A new connection starts with autocommit on and reports 1 for option 108. Option 109 gives back
  // the database path.
  EXPECT_EQ(std::get<uint64_t>(c.GetOption(102)), 1u);  // autocommit on
  EXPECT_EQ(std::get<uint64_t>(c.GetOption(108)), 1u);  // read uncommitted
  EXPECT_EQ(std::get<std::string>(c.GetOption(109)), dir_.File("o.vdb"));
  c.SetOption(101, uint64_t{1});
  EXPECT_EQ(std::get<uint64_t>(c.GetOption(101)), 1u);
  c.SetOption(103, uint64_t{30});
  EXPECT_EQ(std::get<uint64_t>(c.GetOption(103)), 30u);
  // Setting option 109 to the path already open is accepted. Another path is refused with S1C00
  // below.
  c.SetOption(109, std::string(dir_.File("o.vdb")));  // the same database: fine
  // A statement option set on the connection is kept as a default in StatementDefaults instead of
  // being refused.
  c.SetOption(9, uint64_t{10});                       // a statement option: a default
  EXPECT_EQ(c.StatementDefaults().at(9), 10u);

  struct Case {
    uint16_t option;
    TVelOptionValue value;
    const char* state;
  } refused[] = {
      {101, uint64_t{7}, "S1009"},    {102, uint64_t{2}, "S1009"},
      {108, uint64_t{8}, "S1C00"},    {109, std::string("/elsewhere.vdb"), "S1C00"},
      {112, uint64_t{4096}, "S1C00"}, {106, std::string("x.so"), "S1C00"},
      {999, uint64_t{0}, "S1092"},    {103, uint64_t{1} << 40, "S1009"},
  };
  // The states split the refusals three ways. S1009 is a value out of range for a known option,
  // S1C00 an option or value that cannot be done, and S1092 an unknown option. Option 103 with 1
  // << 40 is refused with S1009.
  for (const Case& r : refused) {
    try {
      c.SetOption(r.option, r.value);
      ADD_FAILURE() << r.option;
    } catch (const EOdbcError& e) {
      EXPECT_EQ(e.SqlState(), r.state) << r.option;
    }
  }
  // A statement option can be set on the connection but not read back from it.
  EXPECT_THROW(c.GetOption(9), EOdbcError);
}

TEST_F(ConnectionTest, DisconnectFreesStatementsAndEndsTheSession) {
  TVelOdbcConnection& c = Connect("DATABASE=" + dir_.File("st.vdb"));
  // The statements are created with new and register themselves with the connection, which owns
  // them from then on. Disconnect deletes both.
  auto* s1 = new TVelOdbcStatement(&c);
  new TVelOdbcStatement(&c);
  EXPECT_EQ(c.Statements().size(), 2u);
  EXPECT_EQ(FindHandle<TVelOdbcStatement>(s1), s1);
  const std::string session = c.Session()->SessionName();
  c.Disconnect();
  EXPECT_TRUE(c.Statements().empty());
  // The address is only compared, never dereferenced. FindHandle answers nullptr once the
  // statement is freed.
  EXPECT_EQ(FindHandle<TVelOdbcStatement>(s1), nullptr);  // freed and unregistered
  // A second Disconnect on an unconnected connection raises EOdbcError. DatabasePath still reports
  // the last database.
  EXPECT_THROW(c.Disconnect(), EOdbcError);
  EXPECT_EQ(c.DatabasePath(), dir_.File("st.vdb"));
}

TEST(HandleTest, OnlyLiveHandlesOfTheAskedKindAreFound) {
  TVelOdbcEnvironment env;
  // FindHandle checks both that the address belongs to a live handle and that the handle has the
  // asked kind. The environment is not found as a connection.
  EXPECT_EQ(FindHandle<TVelOdbcEnvironment>(&env), &env);
  EXPECT_EQ(FindHandle<TVelOdbcConnection>(&env), nullptr);
  EXPECT_EQ(FindHandle<TVelOdbcEnvironment>(nullptr), nullptr);
  int not_a_handle = 0;
  // An address that was never registered, such as a local int, is not found.
  EXPECT_EQ(FindHandle<TVelOdbcEnvironment>(&not_a_handle), nullptr);
  auto c = std::make_unique<TVelOdbcConnection>(&env);
  EXPECT_EQ(env.Connections().size(), 1u);
  // Kept as a number: the address of a record that no longer exists.
  const uintptr_t gone = reinterpret_cast<uintptr_t>(c.get());
  c.reset();
  // After reset the connection has also left the environment's list, so the stale address finds
  // nothing.
  EXPECT_EQ(FindHandle<TVelOdbcConnection>(reinterpret_cast<const void*>(gone)), nullptr);
  EXPECT_TRUE(env.Connections().empty());
}

}  // namespace
}  // namespace vel
