#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/codec/Compression.h"
#include "engine/platform/FieldDefs.h"
#include "engine/sql/VelSQLCommand.h"

namespace vel {

class TVelTable;

// A type name of the data definition statements: the engine's own names and
// the common ones of other SQL dialects (INT, VARCHAR(n), DECIMAL(p,s), ...).
bool IsDDLTypeName(std::string_view name);

// A column as a data definition statement gives it.
struct TVlmColumnDef {
  std::string Name;
  TFieldType DataType = TFieldType::ftUnknown;  // ALTER: ftUnknown when not given
  int32_t Size = 0;
  uint8_t Nullability = 1;  // 0 NOT NULL, 1 NULL, 2 not given (ALTER)
};

// Base of the statements that create, change or drop tables and indexes:
// what they parse in common (table name, table options, column
// definitions, PRIMARY KEY) and the table component each Execute builds for
// itself. Parse reads the statement (ParseStatement) and then refuses a
// token after its end.
class TVelDDLTableManipulation : public TVelSQLCommand {
 public:
  using TVelSQLCommand::TVelSQLCommand;

  void Parse() override;

  std::string TableName;
  std::string Password;
  std::string CompressionChoice;  // NONE, FASTEST, DEFAULT or MAX as written; empty when not given
  int32_t BLOBBlockSize = 0;
  uint32_t LastAutoInc = 0;
  bool LastAutoIncGiven = false;
  std::vector<std::string> PrimaryKeyColumns;
  bool AutoIndexes = false;
  std::vector<TVlmColumnDef> ColumnDefs;
  // IF EXISTS (DROP) or IF NOT EXISTS (CREATE) was written.
  bool IfExistsClause = false;

 protected:
  // Reads the statement from the current token (the statement's second word).
  virtual void ParseStatement() = 0;
  // The code for a token after the statement's last one.
  virtual int32_t EndOfStatementCode() const = 0;

  // Table name at the current token: [MEMORY] name; moves past it.
  void ParseTableName();
  // IF [NOT] EXISTS at the current token (IF followed by the words and
  // something after them); moves past it and sets IfExistsClause.
  bool ParseIfExists(bool with_not);
  // A table option element at the current token (PASSWORD, BLOBCOMPRESSIONLEVEL,
  // BLOBBLOCKSIZE, LASTAUTOINC, AUTOINDEXES, NOAUTOINDEXES, PRIMARY KEY (...)),
  // leaving its separator current. False for a column definition, which then
  // starts at the current token (after PRIMARY KEY without "(" the column
  // read next becomes the key).
  bool ParseTableOption();
  // Type at the current token, with its size when the type takes one; the
  // current token is then the type's last. Unknown names raise 2007.
  void ParseType(TVlmColumnDef& def);
  // NOT NULL / NULL at the current token; PRIMARY KEY after a column makes
  // it the key. False when the token is neither.
  bool ParseColumnConstraint(TVlmColumnDef& def);
  // The column named for a pending PRIMARY KEY without a column list.
  void TakePendingPrimaryKey(const std::string& column);

  // The table component of the statement: database, session, table name and
  // MEMORY from the running component.
  std::unique_ptr<TVelTable> MakeTable(TVlmStatementContext& context) const;
  // Runs work as one unit of the table's database: a crash leaves all of it
  // or none, a transaction of the database takes it in.
  static void RunAsUnit(TVelTable& table, const std::function<void()>& work);
  // Adds the primary index of PrimaryKeyColumns to IndexDefs and TargetIndexDefs.
  void AddPrimaryIndex(TVelTable& table) const;
  TCompressionLevel CompressionLevel() const;

 private:
  // A decimal integer token in 0..max, else raises code at it.
  int64_t IntegerAt(int32_t code, int64_t max) const;

  bool pending_primary_ = false;
};

}  // namespace vel
