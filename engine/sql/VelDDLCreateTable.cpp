/*
 * Parses CREATE TABLE into the fields shared with the other table statements and creates the table
 * from them. The constructor parses at once. Each element between the parentheses goes first to
 * ParseTableOption and, when that declines it, to ParseColumnDefinition; both leave the comma or
 * closing parenthesis after the element current. Execute copies the options and columns onto a new
 * table component. Inside RunAsUnit it then refuses an existing table and duplicate field names,
 * adds the primary index, creates the table and sets the next record id, deleting the table again
 * if any of those steps fail.
 */
#include "engine/sql/VelDDLCreateTable.h"

#include <algorithm>

#include "engine/dataset/VelTable.h"
#include "engine/platform/Exception.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/sql/VelSQLWords.h"
#include "engine/sql/VlmObjectName.h"
#include "engine/values/VlmException.h"

namespace vel {

using namespace sqlwords;

TVelDDLCreateTable::TVelDDLCreateTable(TVelLexer* lexer) : TVelDDLTableManipulation(lexer) {
  Parse();
}

void TVelDDLCreateTable::ParseStatement() {
  if (!NextToken()) throw VlmException(1004, "");
  ParseIfExists(true);
  ParseTableName();
  if (token_.Kind != K::tktLeftParenthesis) RaiseAtToken(2004);
  // Each pass starts on the "(" or "," before an element, and the Expect below moves onto the
  // element's first word.
  while (token_.Kind != K::tktRightParenthesis) {
    Expect(kNameOrReserved, 2005, true);
    if (!ParseTableOption()) ParseColumnDefinition();
  }
  NextToken();
}

void TVelDDLCreateTable::ParseColumnDefinition() {
  TVlmColumnDef def;
  def.Name = token_.Text;
  TakePendingPrimaryKey(def.Name);
  Expect(kTypeName, 2006, true);
  ParseType(def);
  def.Nullability = 1;
  for (;;) {
    Expect(kNameCloseOrComma, 2044, true);
    if (token_.Kind == K::tktRightParenthesis || token_.Kind == K::tktComma) break;
    // Other words are allowed and mean nothing.
    ParseColumnConstraint(def);
  }
  ColumnDefs.push_back(def);
}

void TVelDDLCreateTable::Execute(TVlmStatementContext& context, bool) {
  CheckObjectName(TableName, TVlmObjectKind::okTable);
  std::unique_ptr<TVelTable> table = MakeTable(context);
  if (!Password.empty()) {
    table->SetPassword(Password);
    table->SetEncrypted(true);
  }
  table->SetAutoIndexes(AutoIndexes);
  if (!CompressionChoice.empty()) table->SetBLOBCompression(CompressionLevel());
  if (BLOBBlockSize != 0) table->SetBLOBBlockSize(BLOBBlockSize);
  for (const TVlmColumnDef& c : ColumnDefs) {
    table->FieldDefs().push_back({c.Name, c.DataType, c.Size, c.Nullability == 0});
  }
  RunAsUnit(*table, [&] {
    // This check lies outside the try below, so an existing table raises 2117 unchanged and is
    // never deleted by that cleanup.
    if (table->Exists()) {
      if (IfExistsClause) return;
      throw VlmException(2117, "", {TableName});
    }
    try {
      const TFieldDefs& defs = table->FieldDefs();
      for (auto it = defs.begin(); it != defs.end(); ++it) {
        // Each field is compared, ignoring case, with the fields before it: columns Id and ID fail
        // on the second.
        if (std::any_of(defs.begin(), it,
                        [&](const TFieldDef& d) { return SameText(d.Name, it->Name); })) {
          throw Exception("Duplicate field name '" + it->Name + "'");
        }
      }
      if (!PrimaryKeyColumns.empty()) AddPrimaryIndex(*table);
      table->CreateTable();
      // LASTAUTOINC is at most INT32_MAX - 1, so the next id still fits; a value of 0, given or
      // not, leaves the counter as CreateTable made it.
      if (LastAutoInc != 0) {
        table->Open();
        table->SetNextRecordId(LastAutoInc + 1);
        table->Close();
      }
    } catch (const std::exception& e) {
      // The statement fails as a whole: whatever it made of the table goes.
      try {
        table->Close();
        if (table->Exists()) table->DeleteTable();
      } catch (...) {
      }
      throw VlmException(2014, "", {std::string(e.what())});
    }
  });
}

}  // namespace vel
