/*
 * Parses DROP TABLE, with MEMORY and PASSWORD, and deletes the table inside RunAsUnit; every
 * failure of that work, a missing table among them, is raised again as 2033 carrying the first
 * error's message.
 */
#include "engine/sql/VelDDLDropTable.h"

#include "engine/dataset/VelTable.h"
#include "engine/platform/Exception.h"
#include "engine/sql/VelSQLWords.h"
#include "engine/sql/VlmObjectName.h"
#include "engine/values/VlmException.h"

namespace vel {

using namespace sqlwords;

TVelDDLDropTable::TVelDDLDropTable(TVelLexer* lexer) : TVelDDLTableManipulation(lexer) { Parse(); }

void TVelDDLDropTable::ParseStatement() {
  if (!NextToken()) throw VlmException(2037, "");
  ParseIfExists(false);
  ParseTableName();
  if (IsWord(token_, "PASSWORD")) {
    Expect(kQuoted, 2016, true);
    Password = token_.Text;
    NextToken();
  }
}

void TVelDDLDropTable::Execute(TVlmStatementContext& context, bool) {
  CheckObjectName(TableName, TVlmObjectKind::okTable);
  std::unique_ptr<TVelTable> table = MakeTable(context);
  table->SetPassword(Password);
  RunAsUnit(*table, [&] {
    try {
      if (!table->Exists()) {
        // With IF EXISTS a missing table ends the statement without error.
        if (IfExistsClause) return;
        throw Exception("Table '" + TableName + "' does not exist");
      }
      table->DeleteTable();
    } catch (const std::exception& e) {
      throw VlmException(2033, "", {std::string(e.what())});
    }
  });
}

}  // namespace vel
