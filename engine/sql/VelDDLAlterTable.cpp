/*
 * Parses an ALTER TABLE statement and applies it by rebuilding the table. The constructor parses
 * at once: ParseStatement fills Operation and ColumnDefs, plus the inherited table options and
 * primary-key columns. Execute then opens the table inside one unit of work and has
 * ChangeDefinitions edit the table's target field and index definitions. It reads the current
 * settings, closes the table and restructures it to those targets, and last restores the record
 * numbering.
 */
#include "engine/sql/VelDDLAlterTable.h"

#include <algorithm>

#include "engine/dataset/VelTable.h"
#include "engine/platform/Exception.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/sql/VelSQLWords.h"
#include "engine/sql/VlmObjectName.h"
#include "engine/values/VlmException.h"

namespace vel {

using namespace sqlwords;

namespace {

// Column names compare case-insensitively through SameText, here and in every lookup below.
bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return SameText(n, name); });
}

}  // namespace

TVelDDLAlterTable::TVelDDLAlterTable(TVelLexer* lexer) : TVelDDLTableManipulation(lexer) {
  Parse();
}

void TVelDDLAlterTable::ParseStatement() {
  // Nothing after TABLE raises 2039.
  if (!NextToken()) throw VlmException(2039, "");
  ParseTableName();
  // Text that ends after the table name raises 2042, and a word that is not reserved raises 2041.
  if (token_.Kind == K::tktNone) RaiseAtToken(2042);
  if (token_.Kind != K::tktReservedWord) RaiseAtToken(2041);
  if (IsWord(token_, "ADD")) {
    Operation = TAlterOperation::aoAdd;
  } else if (IsWord(token_, "DROP")) {
    Operation = TAlterOperation::aoDrop;
  } else if (IsWord(token_, "MODIFY")) {
    Operation = TAlterOperation::aoModify;
  } else {
    RaiseAtToken(2040);
  }
  RequireNext(2042);
  // The operation word must be followed by "("; each pass of the loop starts at the "(" or ","
  // before an element and ends at the token after it.
  if (token_.Kind != K::tktLeftParenthesis) RaiseAtToken(2004);
  while (token_.Kind != K::tktRightParenthesis) {
    Expect(kNameOrReserved, 2005, true);
    // NEW is checked first, so NEW is never taken as a column name or a table option.
    if (IsWord(token_, "NEW")) {
      Expect(kReserved, 2016, true);
      // Another reserved word after NEW makes an element without effect.
      if (IsWord(token_, "PASSWORD")) {
        Expect(kQuoted, 2016, true);
        NewPassword = token_.Text;
        NewPasswordGiven = true;
      }
      Expect(kCloseOrComma, 2017, true);
      continue;
    }
    // A table option is tried first; only an element it does not take is read as a column.
    if (!ParseTableOption()) ParseColumnSpecification();
  }
  NextToken();
}

void TVelDDLAlterTable::ParseColumnSpecification() {
  TVlmColumnDef def;
  def.Name = token_.Text;
  TakePendingPrimaryKey(def.Name);
  // 2 means neither NULL nor NOT NULL was written: ADD then makes the column not required, and
  // MODIFY keeps its current setting.
  def.Nullability = 2;
  for (;;) {
    Expect(kNameCloseOrComma, 2044, true);
    // The closing ")" or "," is left as the current token for the element loop.
    if (token_.Kind == K::tktRightParenthesis || token_.Kind == K::tktComma) break;
    if (ParseColumnConstraint(def)) continue;
    // Other words are allowed and mean nothing.
    if (IsDDLTypeName(token_.Text)) ParseType(def);
  }
  // A new column needs a type.
  if (Operation == TAlterOperation::aoAdd && def.DataType == TFieldType::ftUnknown) {
    RaiseAtToken(2045);
  }
  ColumnDefs.push_back(def);
}

// Only the target definitions change here; RestructureTable applies them later. The primary key's
// columns are read before any change, so a drop or modify can be tested against the old key.
void TVelDDLAlterTable::ChangeDefinitions(TVelTable& table) const {
  TFieldDefs& fields = table.TargetFieldDefs();
  TIndexDefs& indexes = table.TargetIndexDefs();
  auto find = [&](const std::string& name) {
    return std::find_if(fields.begin(), fields.end(),
                        [&](const TFieldDef& d) { return SameText(d.Name, name); });
  };
  auto primary = std::find_if(indexes.begin(), indexes.end(),
                              [](const TIndexDef& d) { return (d.Options & ixPrimary) != 0; });
  const std::vector<std::string> key =
      primary == indexes.end() ? std::vector<std::string>() : SplitFieldNames(primary->Fields);
  bool key_changed = false;
  for (const TVlmColumnDef& c : ColumnDefs) {
    auto it = find(c.Name);
    switch (Operation) {
      case TAlterOperation::aoAdd:
        if (it != fields.end()) throw Exception("Field '" + c.Name + "' already exists");
        // Only NOT NULL (0) makes the new field required.
        fields.push_back({c.Name, c.DataType, c.Size, c.Nullability == 0});
        break;
      case TAlterOperation::aoDrop:
        if (it == fields.end()) break;  // a column the table does not have
        fields.erase(it);
        // Dropping a key column marks the primary index for removal, which happens below.
        key_changed = key_changed || Contains(key, c.Name);
        // Secondary indexes cannot outlive their columns.
        std::erase_if(indexes, [&](const TIndexDef& d) {
          return (d.Options & ixPrimary) == 0 && Contains(SplitFieldNames(d.Fields), c.Name);
        });
        break;
      case TAlterOperation::aoModify:
        if (it == fields.end()) throw VlmException(2048, "", {c.Name});
        // A type given replaces both type and size; without one, MODIFY leaves them as they were.
        if (c.DataType != TFieldType::ftUnknown) {
          it->DataType = c.DataType;
          it->Size = c.Size;
        }
        if (c.Nullability != 2) it->Required = c.Nullability == 0;
        // Any modify of a key column counts, even one that only changes nullability.
        key_changed = key_changed || Contains(key, c.Name);
        break;
    }
  }
  // PRIMARY KEY columns given with DROP are ignored.
  const bool new_key = !PrimaryKeyColumns.empty() && Operation != TAlterOperation::aoDrop;
  if (key_changed || new_key) {
    // Only the first primary index is erased, both from the open definitions and from the targets.
    auto first_primary = [](TIndexDefs& defs) {
      auto p = std::find_if(defs.begin(), defs.end(),
                            [](const TIndexDef& d) { return (d.Options & ixPrimary) != 0; });
      if (p != defs.end()) defs.erase(p);
    };
    first_primary(table.IndexDefs());
    first_primary(indexes);
  }
  if (new_key) AddPrimaryIndex(table);
}

void TVelDDLAlterTable::Execute(TVlmStatementContext& context, bool) {
  CheckObjectName(TableName, TVlmObjectKind::okTable);
  std::unique_ptr<TVelTable> table = MakeTable(context);
  // Password is the table's current one, used to open it.
  if (!Password.empty()) {
    table->SetPassword(Password);
    table->SetEncrypted(true);
  }
  RunAsUnit(*table, [&] {
    try {
      table->Open();
      ChangeDefinitions(*table);
      // The last record id is read before the rebuild so numbering continues after it; for
      // example, 41 makes the next record 42. LAST AUTOINC given in the statement replaces it.
      const uint32_t last = LastAutoIncGiven ? LastAutoInc : table->GetLastRecordId();
      // BLOB options the statement leaves out keep the table's current values.
      const int32_t block_size = BLOBBlockSize != 0 ? BLOBBlockSize : table->BLOBBlockSize();
      const TCompressionLevel level =
          CompressionChoice.empty() ? table->BLOBCompression() : CompressionLevel();
      // Without NEW PASSWORD the current password stays, and an empty one rebuilds the table
      // unencrypted.
      const std::string password = NewPasswordGiven ? NewPassword : Password;
      table->Close();
      table->SetAutoIndexes(AutoIndexes);
      table->RestructureTable(!password.empty(), password, level, block_size);
      // A last id of 0 skips reopening the table.
      if (last != 0) {
        table->Open();
        table->SetNextRecordId(last + 1);
        table->Close();
      }
    } catch (const VlmException& e) {
      // A value that does not fit its altered column is the conversion's
      // own error; everything else is reported as the statement's.
      if (e.NativeError() == 2093) throw;
      throw VlmException(2047, "", {std::string(e.what())});
    } catch (const std::exception& e) {
      throw VlmException(2047, "", {std::string(e.what())});
    }
  });
}

}  // namespace vel
