/*
 * Builds the in-memory result table of a catalog function. The constructor creates and opens a
 * uniquely named table with the given columns. AddRow appends and posts one record per call.
 * Finish locks the columns and rewinds to the first row, and the destructor closes and drops the
 * table.
 */
#include "odbc/CatalogTable.h"

#include <atomic>

#include "engine/dataset/VelTable.h"
#include "engine/platform/Field.h"
#include "engine/platform/FieldDefs.h"

namespace vel {
namespace {

// Shared by every instance on every thread; it is atomic so two constructors never draw the same
// number.
std::atomic<uint64_t> g_catalog_number{0};

}  // namespace

TVelCatalogTable::TVelCatalogTable(const std::vector<TColumn>& columns)
    : table_(std::make_unique<TVelTable>()) {
  TVelTable& t = *table_;
  t.SetInMemory(true);
  t.SetAutoIndexes(false);
  t.SetNoProgressWindow(true);
  t.SetDatabaseName("MEMORY");
  // In-memory tables are process-wide: the number makes the name unique
  // among every statement of every connection.
  do {
    t.SetTableName("@velodbc" + std::to_string(++g_catalog_number));
  } while (t.Exists());
  TFieldDefs defs;
  for (const TColumn& c : columns) defs.push_back({c.Name, c.Type, c.Size, c.Required});
  t.FieldDefs() = defs;
  t.CreateTable();
  // If opening fails, the created table is dropped before the error propagates, so no unopened
  // table stays behind in memory.
  try {
    t.Open();
  } catch (...) {
    try {
      t.DeleteTable();
    } catch (...) {
    }
    throw;
  }
}

TVelCatalogTable::~TVelCatalogTable() {
  // Errors are swallowed here because a destructor must not throw.
  try {
    table_->Close();
    table_->DeleteTable();
  } catch (...) {
  }
}

void TVelCatalogTable::AddRow(const std::vector<TCell>& row) {
  TVelTable& t = *table_;
  t.Append();
  try {
    // Cells beyond the column count are ignored, and a std::monostate cell sets nothing on its
    // field.
    for (size_t i = 0; i < row.size() && i < t.Fields().size(); ++i) {
      TField& f = *t.Fields()[i];
      if (const int64_t* n = std::get_if<int64_t>(&row[i])) {
        f.SetAsLargeInt(*n);
      } else if (const std::string* s = std::get_if<std::string>(&row[i])) {
        f.SetAsString(*s);
      }
    }
    t.Post();
  } catch (...) {
    // Cancel discards the half-filled appended record, so the table holds only fully posted rows.
    t.Cancel();
    throw;
  }
}

TVelTable& TVelCatalogTable::Finish() {
  for (TField* f : table_->Fields()) f->SetReadOnly(true);
  table_->First();
  return *table_;
}

}  // namespace vel
