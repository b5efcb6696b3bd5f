/*
 * Parses DROP INDEX into table name, index name and password, then opens the table inside
 * RunAsUnit and deletes the index. RunAsUnit closes the table again if a step fails.
 */
#include "engine/sql/VelDDLDropIndex.h"

#include <algorithm>

#include "engine/dataset/VelTable.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/sql/VelSQLWords.h"
#include "engine/sql/VlmObjectName.h"
#include "engine/values/VlmException.h"

namespace vel {

using namespace sqlwords;

TVelDDLDropIndex::TVelDDLDropIndex(TVelLexer* lexer) : TVelDDLTableManipulation(lexer) { Parse(); }

void TVelDDLDropIndex::ParseStatement() {
  RequireNext(2060);
  ParseIfExists(false);
  if (IsWord(token_, "MEMORY")) {
    memory_ = true;
    RequireNext(2161);
  }
  TableName = token_.Text;
  // The table and index names must be joined by a dot token, as in orders.by_date.
  RequireNext(2063);
  if (token_.Kind != K::tktDot) RaiseAtToken(2064, {"."});
  RequireNext(2065);
  IndexName = token_.Text;
  if (NextToken() && IsWord(token_, "PASSWORD")) {
    Expect(kQuoted, 2066, true);
    Password = token_.Text;
    NextToken();
  }
}

void TVelDDLDropIndex::Execute(TVlmStatementContext& context, bool) {
  CheckObjectName(TableName, TVlmObjectKind::okTable);
  CheckObjectName(IndexName, TVlmObjectKind::okIndex);
  std::unique_ptr<TVelTable> table = MakeTable(context);
  table->SetPassword(Password);
  RunAsUnit(*table, [&] {
    if (IfExistsClause && !table->Exists()) return;
    table->Open();
    const TIndexDefs& defs = table->IndexDefs();
    const bool found = std::any_of(defs.begin(), defs.end(),
                                   [&](const TIndexDef& d) { return SameText(d.Name, IndexName); });
    // Without IF EXISTS a missing index still goes to DeleteIndex, so the table layer raises its
    // own error.
    if (found || !IfExistsClause) table->DeleteIndex(IndexName);
    table->Close();
  });
}

}  // namespace vel
