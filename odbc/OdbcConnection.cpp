/*
 * A connection handle that turns a connect request into an engine session plus database object,
 * runs manual-commit transactions and stores connection options. Connect checks the request,
 * builds both objects under the engine guard and keeps them only once Open succeeds.
 * ConnectDataSource and ConnectString fill the request from data source settings, which the
 * connection string's keys override. In manual-commit mode EnsureTransaction starts a transaction
 * lazily, own_transaction_ records it, and EndTransaction, SetAutocommit and Disconnect end it.
 * Sync requests are counted across all connections through one shared record guarded by its mutex.
 */
#include "odbc/OdbcConnection.h"

#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "engine/components/VelDatabase.h"
#include "engine/components/VelEngine.h"
#include "engine/components/VelSession.h"
#include "engine/components/VelSessionList.h"
#include "engine/files/FileSettings.h"
#include "engine/platform/Immortal.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/values/VlmException.h"
#include "odbc/DataSourceSettings.h"
#include "odbc/EngineGuard.h"
#include "odbc/OdbcEnvironment.h"
#include "odbc/OdbcError.h"
#include "odbc/OdbcStatement.h"
#include "odbc/StatementOptions.h"

namespace vel {
namespace {

// Sync=1 switches the file layer's process-wide flush-to-disk setting on
// while at least one connection asked for it; the setting it found is put
// back when the last of them disconnects.
struct TSyncRequests {
  // Guards count and saved, because connections on different threads connect and close at once.
  std::mutex lock;
  // The number of open connections that asked for Sync.
  int count = 0;
  // The SyncOnFlush value in force before the first of those connections switched it on.
  bool saved = false;
};

TSyncRequests& SyncRequests() { return Immortal<TSyncRequests>(); }

// Only the 0→1 step saves and switches the setting; later requests only count. For example, A
// acquires (0→1, saves false, sets true) and B acquires (1→2). B releases (2→1) with no change,
// then A releases (1→0) and false is restored.
void AcquireSync() {
  TSyncRequests& s = SyncRequests();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.count++ == 0) {
    s.saved = FileSettings().SyncOnFlush;
    FileSettings().SyncOnFlush = true;
  }
}

void ReleaseSync() {
  TSyncRequests& s = SyncRequests();
  std::lock_guard<std::mutex> guard(s.lock);
  // The count > 0 test keeps a surplus release from going negative or restoring twice.
  if (s.count > 0 && --s.count == 0) FileSettings().SyncOnFlush = s.saved;
}

// Atomic so that connections opening at once get distinct session names. The pre-increment makes
// the first name "velodbc1".
std::atomic<uint64_t> g_session_number{0};

bool IsDirectory(const std::string& path) {
  struct stat st {};
  // A failed stat, as for a missing path, counts as not a directory.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// "1", "yes", "true", "on" and "0", "no", "false", "off" (any case); an
// empty value keeps the default.
bool FlagOf(const std::string& key, const std::string& value, bool default_value) {
  // An absent or empty setting falls back to the caller's default, for example Create true and
  // Sync false.
  if (value.empty()) return default_value;
  for (const char* yes : {"1", "yes", "true", "on"}) {
    if (SameText(value, yes)) return true;
  }
  for (const char* no : {"0", "no", "false", "off"}) {
    if (SameText(value, no)) return false;
  }
  // Any other text is rejected with S1009 rather than read as false, and the message names the key
  // that held it.
  throw EOdbcError("S1009",
                   "Invalid value '" + value + "' of connection key " + key + " (expected 0 or 1)");
}

// Accepts only the number alternative, up to UINT32_MAX. Text, or a number such as 2^32, raises
// S1009.
uint32_t NumberOf(const TVelOptionValue& value) {
  if (const uint64_t* n = std::get_if<uint64_t>(&value)) {
    if (*n <= UINT32_MAX) return static_cast<uint32_t>(*n);
  }
  throw EOdbcError("S1009", "Invalid option value");
}

}  // namespace

// The environment learns of each connection here, and the destructor takes it out again.
TVelOdbcConnection::TVelOdbcConnection(TVelOdbcEnvironment* environment)
    : TVelOdbcHandle(kKind), environment_(environment) {
  environment_->AddConnection(this);
}

// The destructor must not throw, so failures of Disconnect and Close are dropped. Statements are
// freed even when the connection was never opened.
TVelOdbcConnection::~TVelOdbcConnection() {
  try {
    if (Connected()) Disconnect();
  } catch (...) {
  }
  FreeStatements();
  try {
    Close();
  } catch (...) {
  }
  environment_->RemoveConnection(this);
}

void TVelOdbcConnection::RemoveStatement(TVelOdbcStatement* s) {
  // Erases every copy of the pointer. A pointer that is not in the list changes nothing.
  statements_.erase(std::remove(statements_.begin(), statements_.end(), s), statements_.end());
}

void TVelOdbcConnection::FreeStatements() {
  while (!statements_.empty()) delete statements_.back();  // removes itself
}

void TVelOdbcConnection::Connect(const TVelConnectRequest& request) {
  // A second Connect on an open handle fails with 08002 instead of replacing the open database.
  if (Connected()) throw EOdbcError("08002", "The connection is already open");
  if (request.Database.empty()) {
    // An empty Database means either nothing named a database, or the named DSN has no Path.
    throw EOdbcError("08001", request.Dsn.empty()
                                  ? "No database given: the connection string needs DATABASE= "
                                    "or DSN="
                                  : "Data source '" + request.Dsn + "' has no Path");
  }
  const std::string& path = request.Database;
  // "MEMORY" in any case selects an in-memory database, which is never looked up on disk.
  const bool memory = SameText(path, "MEMORY");
  const bool directory = !memory && IsDirectory(path);
  // With creation forbidden, a missing path fails here before the engine is touched. Directories
  // pass, since they exist.
  if (!request.Create && !memory && !Exists(path)) {
    throw EOdbcError("08001", "The database \"" + path +
                                  "\" does not exist (the connection forbids creating it)");
  }
  {
    TVelEngineGuard engine;
    // The session and the database get the same name, which joins the database to this session.
    const std::string session_name = "velodbc" + std::to_string(++g_session_number);
    auto session = std::make_unique<TVelSession>(nullptr);
    session->SetSessionName(session_name);
    auto database = std::make_unique<TVelDatabase>(nullptr);
    database->SetSessionName(session_name);
    if (memory) {
      database->SetDatabaseName("MEMORY");
      database->SetInMemory(true);
    } else if (directory) {
      // A database name with "/" names a directory.
      database->SetDatabaseName(path.find('/') == std::string::npos ? "./" + path : path);
    } else {
      // A file database gets a fixed database name, and the path is given as its file name along
      // with the password.
      database->SetDatabaseName("velodbc");
      database->SetDatabaseFileName(path);
      database->SetPassword(request.Password);
    }
    try {
      database->Open();
    } catch (const VlmException& e) {
      // An engine error keeps its native error number, and other errors keep only their message.
      // Both become 08001.
      throw EOdbcError("08001", e.Message(), e.NativeError());
    } catch (const Exception& e) {
      throw EOdbcError("08001", e.Message());
    }
    // The objects are stored only after Open succeeded. A failed Open throws before this point, so
    // the unique_ptrs free both objects and the handle's members stay untouched.
    session_ = std::move(session);
    database_ = std::move(database);
  }
  dsn_ = request.Dsn;
  path_ = path;
  password_ = request.Password;
  sync_ = request.Sync;
  own_transaction_ = false;
  // Only a connection that reached this line holds a Sync request, and Close gives it back.
  if (sync_) AcquireSync();
}

void TVelOdbcConnection::ConnectDataSource(const std::string& dsn, const std::string& password) {
  const TVelDataSourceSettings s = ReadDataSourceSettings(dsn);
  TVelConnectRequest r;
  r.Dsn = dsn;
  r.Database = s.Path;
  r.Password = password;
  // Values from the data source settings, with Create on and Sync off when they are empty.
  r.Create = FlagOf("Create", s.Create, true);
  r.Sync = FlagOf("Sync", s.Sync, false);
  Connect(r);
}

std::string TVelOdbcConnection::ConnectString(const TVelConnectionString& in) {
  TVelConnectRequest r;
  r.Dsn = in.Find("DSN").value_or("");
  TVelDataSourceSettings s = ReadDataSourceSettings(r.Dsn);
  // A key given in the string overrides the data source's setting of the same meaning, and a
  // missing key falls back to it.
  r.Database = in.Find("DATABASE").value_or(s.Path);
  r.Password = in.Find("PWD").value_or("");
  r.Create = FlagOf("Create", in.Find("CREATE").value_or(s.Create), true);
  r.Sync = FlagOf("Sync", in.Find("SYNC").value_or(s.Sync), false);
  Connect(r);

  // The completed string holds DSN when given, DRIVER as given, the resolved DATABASE, and any
  // CREATE and SYNC pairs as written. PWD is never copied out.
  TVelConnectionString out;
  if (!r.Dsn.empty()) out.Add("DSN", r.Dsn);
  if (auto driver = in.Find("DRIVER")) out.Add("DRIVER", *driver);
  out.Add("DATABASE", r.Database);
  for (const auto& [key, value] : in.Pairs()) {
    if (SameText(key, "CREATE") || SameText(key, "SYNC")) out.Add(key, value);
  }
  return out.Text();
}

// Drops the database before its session, with no rollback. Disconnect rolls back first when a
// transaction is open.
void TVelOdbcConnection::Close() {
  if (!Connected()) return;
  TVelEngineGuard engine;
  own_transaction_ = false;
  database_.reset();
  session_.reset();
  // Gives back this connection's Sync request, so the shared setting is restored once no
  // connection holds one.
  if (sync_) ReleaseSync();
  sync_ = false;
  password_.clear();
}

bool TVelOdbcConnection::Disconnect() {
  if (!Connected()) throw EOdbcError("08003", "The connection is not open");
  // Statements are freed before the rollback and before the database is dropped.
  FreeStatements();
  bool clean = true;
  if (own_transaction_) {
    try {
      TVelEngineGuard engine;
      database_->Rollback();
    } catch (const std::exception& e) {
      // A failed rollback does not stop the disconnect: it leaves two diagnostic records and makes
      // the result false, and the connection is closed anyway.
      Diagnostics().Add(DiagRecordOf(e, password_));
      Diagnostics().Add("01000", "The open transaction could not be rolled back");
      clean = false;
    }
  }
  Close();
  return clean;
}

void TVelOdbcConnection::SetAutocommit(bool value) {
  if (value == autocommit_) return;
  // Switching autocommit on commits an open transaction first. Switching it off starts none;
  // EnsureTransaction starts one when it is needed.
  if (value && own_transaction_) EndTransaction(true);
  autocommit_ = value;
}

void TVelOdbcConnection::EnsureTransaction() {
  // Nothing happens in autocommit mode, with a transaction already open, or when the handle is not
  // connected.
  if (autocommit_ || own_transaction_ || !Connected()) return;
  TVelEngineGuard engine;
  database_->StartTransaction();
  own_transaction_ = true;
}

void TVelOdbcConnection::EndTransaction(bool commit) {
  if (!Connected()) throw EOdbcError("08003", "The connection is not open");
  if (!own_transaction_) return;
  TVelEngineGuard engine;
  try {
    if (commit) {
      database_->Commit();
    } else {
      database_->Rollback();
    }
  } catch (...) {
    // After a failed commit or rollback, the flag follows the engine's own state, so a transaction
    // still open stays tracked and can be ended again.
    own_transaction_ = database_->InTransaction();
    throw;
  }
  own_transaction_ = false;
}

// Returns false only when a statement option's value was replaced by another. Values that are
// refused raise an error instead.
bool TVelOdbcConnection::SetOption(uint16_t option, const TVelOptionValue& value) {
  switch (option) {
    case SQL_ACCESS_MODE: {
      const uint32_t v = NumberOf(value);
      if (v != SQL_MODE_READ_WRITE && v != SQL_MODE_READ_ONLY) {
        throw EOdbcError("S1009", "Invalid access mode");
      }
      access_mode_ = v;
      return true;
    }
    case SQL_AUTOCOMMIT: {
      const uint32_t v = NumberOf(value);
      if (v != SQL_AUTOCOMMIT_ON && v != SQL_AUTOCOMMIT_OFF) {
        throw EOdbcError("S1009", "Invalid autocommit value");
      }
      SetAutocommit(v == SQL_AUTOCOMMIT_ON);
      return true;
    }
    case SQL_LOGIN_TIMEOUT:
      // Opening a local file does not wait on anything a timeout could cut.
      login_timeout_ = NumberOf(value);
      return true;
    case SQL_OPT_TRACE:
      trace_ = NumberOf(value);
      return true;
    case SQL_OPT_TRACEFILE:
      if (!std::holds_alternative<std::string>(value)) throw EOdbcError("S1009", "Text expected");
      trace_file_ = std::get<std::string>(value);
      return true;
    case SQL_ODBC_CURSORS: {
      const uint32_t v = NumberOf(value);
      // The cursor library setting accepts the three ODBC values from SQL_CUR_USE_IF_NEEDED to
      // SQL_CUR_USE_DRIVER.
      if (v > SQL_CUR_USE_DRIVER) throw EOdbcError("S1009", "Invalid cursor library setting");
      odbc_cursors_ = v;
      return true;
    }
    case SQL_QUIET_MODE:
      // A value that is not a number is ignored here, and the call still reports success.
      if (const uint64_t* n = std::get_if<uint64_t>(&value)) quiet_mode_ = *n;
      return true;
    case SQL_TXN_ISOLATION: {
      // Changes inside a transaction are seen by every other reader of the
      // location at once: read uncommitted is the only level there is.
      const uint32_t v = NumberOf(value);
      if (v != SQL_TXN_READ_UNCOMMITTED) {
        throw EOdbcError("S1C00", "Only the isolation level read uncommitted is supported");
      }
      return true;
    }
    case SQL_CURRENT_QUALIFIER: {
      const std::string* text = std::get_if<std::string>(&value);
      // Only the connection's own path is accepted, so the database cannot be switched through
      // this option.
      if (text == nullptr || *text != path_) {
        throw EOdbcError("S1C00", "The database of a connection cannot be changed");
      }
      return true;
    }
    case SQL_TRANSLATE_DLL:
    case SQL_TRANSLATE_OPTION:
      throw EOdbcError("S1C00", "Translation libraries are not supported");
    case SQL_PACKET_SIZE:
      throw EOdbcError("S1C00", "The driver has no network packets");
    default:
      break;
  }
  // Option numbers up to SQL_USE_BOOKMARKS are stored as defaults for the connection's statements.
  if (option <= SQL_USE_BOOKMARKS) {  // the settable statement options
    const uint64_t* n = std::get_if<uint64_t>(&value);
    if (n == nullptr) throw EOdbcError("S1009", "Invalid option value");
    // Checked (and replaced where needed) as a statement would.
    TVelStatementOptions check;
    // The check object is loaded with the stored defaults first, so a check that depends on
    // another option sees its current value.
    for (const auto& [o, v] : statement_defaults_) check.Set(o, v);
    const bool as_asked = check.Set(option, *n);
    // Stores the value the check kept, which may differ from the one asked for.
    statement_defaults_[option] = check.Get(option);
    return as_asked;
  }
  throw EOdbcError("S1092", "Option type out of range: " + std::to_string(option));
}

// Returns what SetOption stored. Isolation is always read uncommitted, and the qualifier is the
// connected path, which is empty before any connection.
TVelOptionValue TVelOdbcConnection::GetOption(uint16_t option) const {
  switch (option) {
    case SQL_ACCESS_MODE:
      return uint64_t{access_mode_};
    case SQL_AUTOCOMMIT:
      return uint64_t{autocommit_ ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF};
    case SQL_LOGIN_TIMEOUT:
      return uint64_t{login_timeout_};
    case SQL_OPT_TRACE:
      return uint64_t{trace_};
    case SQL_OPT_TRACEFILE:
      return trace_file_;
    case SQL_ODBC_CURSORS:
      return uint64_t{odbc_cursors_};
    case SQL_QUIET_MODE:
      return quiet_mode_;
    case SQL_TXN_ISOLATION:
      return uint64_t{SQL_TXN_READ_UNCOMMITTED};
    case SQL_CURRENT_QUALIFIER:
      return path_;
    case SQL_TRANSLATE_DLL:
    case SQL_TRANSLATE_OPTION:
      throw EOdbcError("S1C00", "Translation libraries are not supported");
    case SQL_PACKET_SIZE:
      throw EOdbcError("S1C00", "The driver has no network packets");
    default:
      break;
  }
  // Every option not listed in the switch raises S1092, including the statement option numbers
  // that SetOption accepts.
  throw EOdbcError("S1092", "Option type out of range: " + std::to_string(option));
}

}  // namespace vel
