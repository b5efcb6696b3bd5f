#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "odbc/ConnectionString.h"
#include "odbc/OdbcHandle.h"

namespace vel {

class TVelDatabase;
class TVelOdbcEnvironment;
class TVelOdbcStatement;
class TVelSession;

// What a connection needs to open its database.
struct TVelConnectRequest {
  std::string Dsn;       // "" for a connection string without DSN=
  std::string Database;  // container file, directory or "MEMORY"
  std::string Password;  // of an encrypted container; never shown
  bool Create = true;    // false: a missing database file is an error
  bool Sync = false;     // true: every flush also reaches the disk
};

// The value of a connection option: a number or a text.
using TVelOptionValue = std::variant<uint64_t, std::string>;

// A connection record. Connecting opens the database through the engine in
// a session of the connection's own (so that connections never share
// database names); the statements allocated on it belong to it until they
// are dropped or it disconnects. Every engine call runs under the engine's
// session lock, so connections may be used from different threads.
//
// Transactions: with autocommit on (the default) every statement is its own
// unit. With autocommit off the connection starts a transaction of its
// database before the first statement that works on it (EnsureTransaction)
// and ends it with EndTransaction; switching autocommit on commits it, and
// disconnecting rolls it back. A transaction covers the database's whole
// location, so only one connection of a location can be inside one.
class TVelOdbcConnection : public TVelOdbcHandle {
 public:
  static constexpr TVelHandleKind kKind = TVelHandleKind::hkConnection;

  explicit TVelOdbcConnection(TVelOdbcEnvironment* environment);
  ~TVelOdbcConnection() override;

  TVelOdbcEnvironment* Environment() const { return environment_; }
  const std::string& Secret() const override { return password_; }

  bool Connected() const { return database_ != nullptr; }
  const std::string& Dsn() const { return dsn_; }
  // The path of the database; kept after a disconnect.
  const std::string& DatabasePath() const { return path_; }
  // The open database and its session; null when not connected.
  TVelDatabase* Database() const { return database_.get(); }
  TVelSession* Session() const { return session_.get(); }

  // Raise EOdbcError: 08002 when already connected, 08001 when the database
  // cannot be opened (with the engine's text), S1009 for a bad key value.
  void Connect(const TVelConnectRequest& request);
  // By data source name: its keys from the installer's store.
  void ConnectDataSource(const std::string& dsn, const std::string& password);
  // By connection string (keys DSN, DATABASE, PWD, CREATE, SYNC; DATABASE
  // wins over the data source's Path, the string's keys over the data
  // source's). Returns the completed string, which never holds the password.
  std::string ConnectString(const TVelConnectionString& in);
  // Rolls back an open transaction, frees the statements and closes the
  // database. False when it posted a warning (a rollback that failed; the
  // connection is closed all the same). 08003 when not connected.
  bool Disconnect();

  bool Autocommit() const { return autocommit_; }
  void SetAutocommit(bool value);
  bool InTransaction() const { return own_transaction_; }
  // Starts the connection's transaction when autocommit is off and none is
  // open.
  void EnsureTransaction();
  // Commits or rolls back the open transaction, if any. 08003 when not
  // connected.
  void EndTransaction(bool commit);

  // Connection options by their ODBC numbers. Raise EOdbcError S1092 for an
  // unknown option, S1009 for a bad value, S1C00 for an option the driver
  // cannot honour. Statement options set here become the defaults of the
  // statements allocated afterwards (StatementDefaults); false when another
  // value than the one asked for was kept (01S02).
  bool SetOption(uint16_t option, const TVelOptionValue& value);
  TVelOptionValue GetOption(uint16_t option) const;
  const std::map<uint16_t, uint64_t>& StatementDefaults() const { return statement_defaults_; }

  // Not owned by the vector: each statement adds and removes itself;
  // Disconnect destroys those that remain.
  const std::vector<TVelOdbcStatement*>& Statements() const { return statements_; }
  void AddStatement(TVelOdbcStatement* s) { statements_.push_back(s); }
  void RemoveStatement(TVelOdbcStatement* s);

 private:
  void Close();
  void FreeStatements();

  TVelOdbcEnvironment* environment_;  // not owned
  std::string dsn_;
  std::string path_;
  std::string password_;
  bool sync_ = false;
  std::unique_ptr<TVelSession> session_;
  std::unique_ptr<TVelDatabase> database_;  // destroyed before session_
  std::vector<TVelOdbcStatement*> statements_;

  bool autocommit_ = true;
  bool own_transaction_ = false;
  uint32_t access_mode_ = 0;  // SQL_MODE_READ_WRITE; a hint only
  uint32_t login_timeout_ = 0;
  uint32_t trace_ = 0;
  std::string trace_file_;
  uint32_t odbc_cursors_ = 2;  // SQL_CUR_USE_DRIVER
  uint64_t quiet_mode_ = 0;    // a window handle
  std::map<uint16_t, uint64_t> statement_defaults_;
};

}  // namespace vel
