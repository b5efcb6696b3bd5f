/*
 * Opens a base table through a TVelTable with the given name, password, session and database
 * settings, and exposes its fields as the operator's columns, each linked directly to that table.
 * The operator counts as materialised and live from construction. Project checks the table
 * qualifiers, then either shows every column or tells the table which fields to output and under
 * which aliases.
 */
#include "engine/exec/VelAOTable.h"

#include "engine/dataset/VelTable.h"
#include "engine/platform/Field.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/values/VlmException.h"

namespace vel {

TVelAOTable::TVelAOTable(const std::string& table_name, const std::string& password, bool in_memory,
                         const std::string& session_name, const std::string& database_name,
                         const std::string& database_file, const std::string& alias) {
  table_name_ = table_name;
  alias_ = alias;
  result_table_ = std::make_unique<TVelTable>();
  TVelTable& t = *result_table_;
  // Any standard exception while configuring or opening is rethrown as 4 with the table, database,
  // file and in-memory flag.
  try {
    t.SetTableName(table_name);
    t.SetInMemory(in_memory);
    t.SetPassword(password);
    t.SetSessionName(session_name);
    // A database name takes precedence over a file name; an in-memory table with neither uses
    // "MEMORY".
    if (!database_name.empty()) {
      t.SetDatabaseName(database_name);
    } else if (!database_file.empty()) {
      t.SetDatabaseFileName(database_file);
    } else if (in_memory) {
      t.SetDatabaseName("MEMORY");
    }
    t.Open();
  } catch (const std::exception&) {
    throw VlmException(4, "", {table_name, database_name, database_file, in_memory ? 1 : 0});
  }
  for (TField* f : t.Fields()) {
    TVlmFieldLink link;
    link.Name = f->FieldName();
    link.DataType = f->DataType();
    link.Size = f->Size();
    link.SourceDataset = &t;
    // A column's FieldNumber is its position in the table's field order.
    link.FieldNumber = static_cast<int32_t>(columns_.size());
    columns_.push_back(std::move(link));
  }
  materialized_ = true;
  live_ = true;
}

TVelDataset* TVelAOTable::BaseTable() { return result_table_.get(); }

void TVelAOTable::Project(const std::vector<TVlmSelectListItem>& list, bool distinct) {
  bool any_star = false;
  for (const TVlmSelectListItem& item : list) {
    // A qualifier must match the table name or the alias, ignoring case; otherwise it throws 14
    // with all three names in upper case.
    if (!item.TableQualifier.empty() && !SameText(item.TableQualifier, table_name_) &&
        !SameText(item.TableQualifier, alias_)) {
      throw VlmException(
          14, "", {UpperCase(table_name_), UpperCase(alias_), UpperCase(item.TableQualifier)});
    }
    any_star = any_star || item.Star;
  }
  // A single star item overrides the whole list.
  if (any_star) {
    // "t.*" shows every column of the table.
    TVelAO::Project({}, distinct);
    return;
  }
  TVelAO::Project(list, distinct);
  for (const TVlmSelectListItem& item : list) {
    output_names_.push_back(item.FieldName);
    output_aliases_.push_back(item.Alias);
  }
  // Names and aliases are passed in list order.
  result_table_->SetOutputFields(output_names_, output_aliases_, true);
}

}  // namespace vel
