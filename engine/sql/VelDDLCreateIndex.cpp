/*
 * Parses CREATE [UNIQUE] INDEX and builds the index. The constructor parses at once, filling
 * IndexName, TableName, Columns, Password and the MEMORY flag. Execute joins the columns into
 * semicolon-separated lists with matching option bits, then opens the table and adds the index
 * inside one unit of work.
 */
#include "engine/sql/VelDDLCreateIndex.h"

#include "engine/dataset/VelTable.h"
#include "engine/sql/VelSQLWords.h"
#include "engine/sql/VlmObjectName.h"
#include "engine/values/VlmException.h"

namespace vel {

using namespace sqlwords;

TVelDDLCreateIndex::TVelDDLCreateIndex(TVelLexer* lexer) : TVelDDLTableManipulation(lexer) {
  Parse();
}

void TVelDDLCreateIndex::ParseStatement() {
  // UNIQUE is optional; what follows must be INDEX, otherwise error 2052.
  if (IsWord(token_, "UNIQUE")) {
    Unique = true;
    Expect(kReserved, 2052, true);
  }
  if (!IsWord(token_, "INDEX")) RaiseAtToken(2052);
  Expect(kNameOrReserved, 2053, true);
  IndexName = token_.Text;
  Expect(kReserved, 2054, true);
  if (!IsWord(token_, "ON")) RaiseAtToken(2054);
  Expect(kNameOrReserved, 2055, true);
  // MEMORY before the table name marks a memory table, and the name must follow it (2160).
  if (IsWord(token_, "MEMORY")) {
    memory_ = true;
    Expect(kNameOrReserved, 2160, true);
  }
  TableName = token_.Text;
  Expect(kOpen, 2056, true);
  while (token_.Kind != K::tktRightParenthesis) {
    Expect(kNameOrReserved, 2057, true);
    // A PASSWORD element may stand anywhere in the list, not only last.
    if (IsWord(token_, "PASSWORD")) {
      Expect(kQuoted, 2059, true);
      Password = token_.Text;
      // The next token separates the element whatever it is.
      RequireNext(1008);
      continue;
    }
    TVlmIndexColumn column;
    column.Name = token_.Text;
    for (;;) {
      // Words are read up to the next ")" or ","; a later word overrides an earlier one, so "a
      // DESC ASC" is ascending.
      RequireNext(2058);
      if (token_.Kind == K::tktRightParenthesis || token_.Kind == K::tktComma) break;
      // Other tokens are allowed and mean nothing.
      if (IsWord(token_, "ASC")) column.Descending = false;
      if (IsWord(token_, "DESC")) column.Descending = true;
      if (IsWord(token_, "CASE")) column.CaseInsensitive = false;
      if (IsWord(token_, "NOCASE")) column.CaseInsensitive = true;
    }
    Columns.push_back(column);
  }
  NextToken();
}

void TVelDDLCreateIndex::Execute(TVlmStatementContext& context, bool) {
  CheckObjectName(TableName, TVlmObjectKind::okTable);
  CheckObjectName(IndexName, TVlmObjectKind::okIndex);
  std::string fields, descending, case_insensitive;
  auto append = [](std::string& list, const std::string& name) {
    if (!list.empty()) list += ";";
    list += name;
  };
  // For example, "a DESC, b NOCASE, c" gives fields "a;b;c", descending "a" and case_insensitive
  // "b".
  for (const TVlmIndexColumn& c : Columns) {
    append(fields, c.Name);
    if (c.Descending) append(descending, c.Name);
    if (c.CaseInsensitive) append(case_insensitive, c.Name);
  }
  // The table layer reads the lists only under their options.
  uint8_t options = Unique ? ixUnique : 0;
  if (!descending.empty()) options |= ixDescending;
  if (!case_insensitive.empty()) options |= ixCaseInsensitive;
  std::unique_ptr<TVelTable> table = MakeTable(context);
  // The password is set even when none was given.
  table->SetPassword(Password);
  RunAsUnit(*table, [&] {
    table->Open();
    table->AddIndex(IndexName, fields, descending, case_insensitive, options);
    table->Close();
  });
}

}  // namespace vel
