#pragma once

#include <cstdint>
#include <string>

#include "engine/sql/VelDDLTableManipulation.h"

namespace vel {

// ALTER TABLE [MEMORY] name ADD | DROP | MODIFY ( element {, element} ): the
// elements are column definitions (name [type [(size)]] [NOT NULL | NULL]
// [PRIMARY KEY]), PRIMARY KEY (columns), the table options of CREATE TABLE
// (PASSWORD gives the table's current password) and NEW PASSWORD 'p'.
class TVelDDLAlterTable final : public TVelDDLTableManipulation {
 public:
  enum class TAlterOperation : uint8_t { aoAdd, aoDrop, aoModify };

  // The lexer's current token is TABLE.
  explicit TVelDDLAlterTable(TVelLexer* lexer);

  // Rebuilds the table with the changed columns, keeping its records (a value
  // that a narrower integer column cannot hold keeps its low bits). The
  // primary index stays unless a new PRIMARY KEY is given or one of its
  // columns is dropped or modified; other indexes on dropped columns go.
  // Any failure raises 2047 with its message and leaves the table as it was.
  void Execute(TVlmStatementContext& context, bool top_level) override;

  TAlterOperation Operation = TAlterOperation::aoAdd;
  std::string NewPassword;
  bool NewPasswordGiven = false;

 protected:
  void ParseStatement() override;
  int32_t EndOfStatementCode() const override { return 2043; }

 private:
  void ParseColumnSpecification();
  void ChangeDefinitions(TVelTable& table) const;
};

}  // namespace vel
