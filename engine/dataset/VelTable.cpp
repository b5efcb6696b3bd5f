/*
 * Maintenance of a table dataset: creating, deleting, emptying, renaming and saving tables, adding
 * and deleting indexes, and short-lived scratch tables in memory. Operations that need the table
 * closed go through WithTableManager, which marks the database use, fetches the data manager with
 * an optional busy test, and runs the operation. On success or on an exception it releases
 * whatever manager the operation left and clears the use mark. Operations on an open table instead
 * work through the dataset's own DataManager, and each public method holds the session lock.
 * Scratch tables are made by CreateScratchTable, reset by ResetScratchTable and dropped by
 * DropScratchTable.
 */
#include "engine/dataset/VelTable.h"

#include <algorithm>

#include "engine/components/VelDatabase.h"
#include "engine/components/VelDatabaseManager.h"
#include "engine/components/VelEngine.h"
#include "engine/components/VelSession.h"
#include "engine/platform/Random.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/tables/VelDataManager.h"

namespace vel {

// Temporary takes precedence over in-memory; neither gives 0.
uint8_t TVelTable::MaintenanceStoreMode() const { return Temporary() ? 4 : (InMemory() ? 3 : 0); }

TvlTableSettings TVelTable::MaintenanceSettings() const {
  TvlTableSettings s;
  s.BLOBCompression = static_cast<uint8_t>(BLOBCompression());
  s.BLOBBlockSize = BLOBBlockSize();
  s.Encrypted = Encrypted();
  // The password is cut to its first 255 characters.
  s.Password = Password().substr(0, 255);
  s.StoreMode = MaintenanceStoreMode();
  return s;
}

// With a prefix, any dataset using the manager makes the table busy, and the message starts with
// that prefix; a null prefix skips the test.
TVelDataManager* TVelTable::BusyTestedDataManager(const char* prefix) {
  std::lock_guard<std::recursive_mutex> lock(DataManagerLock());
  TVelDataManager* dm = vlGetDataManager(TableName(), DatabaseManager());
  if (prefix != nullptr && dm->DatasetCount() > 0) {
    throw Exception(std::string(prefix) + " - Table is busy, table " + TableName());
  }
  return dm;
}

// The operation gets the manager by reference so it may release it and fetch another; the one it
// leaves in dm is released.
void TVelTable::WithTableManager(int reason, const char* busy_prefix,
                                 const std::function<void(TVelDataManager*&)>& op) {
  SetDatabaseUse(reason, true);
  TVelDataManager* dm = nullptr;
  try {
    dm = BusyTestedDataManager(busy_prefix);
    op(dm);
  } catch (...) {
    if (dm != nullptr) vlReleaseDataManager(dm);
    SetDatabaseUse(reason, false);
    throw;
  }
  vlReleaseDataManager(dm);
  SetDatabaseUse(reason, false);
}

void TVelTable::CreateTable() {
  TVelSessionLock lock(DatasetSession());
  if (Active()) {
    throw Exception(
        "TVelDataSet.InternalCreateTable - Cannot perform this operation on an open DataSet.");
  }
  // An in-memory table with no database name or file goes to the MEMORY database.
  if (InMemory() && DatabaseName().empty() && DatabaseFileName().empty()) {
    SetDatabaseName("MEMORY");
  }
  static constexpr const char* kPrefix = "TVelDataSet.InternalCreateTable";
  WithTableManager(kUseMaintenance, kPrefix, [&](TVelDataManager*& dm) {
    const uint8_t mode = MaintenanceStoreMode();
    // An existing table is deleted using only the store mode. The manager is then released and
    // fetched again with the busy test, so the new table starts from a fresh manager.
    if (DatabaseManager()->TableFileExists(TableName() + ".dat", mode)) {
      TvlTableSettings s;
      s.StoreMode = mode;
      dm->SetSettings(s);
      dm->DeleteTable();
      vlReleaseDataManager(dm);
      // Cleared before the refetch so that a throw from the busy test does not release this
      // manager a second time.
      dm = nullptr;
      dm = BusyTestedDataManager(kPrefix);
    }
    // Checked only after an existing table has already been deleted.
    if (BLOBBlockSize() < 1) {
      throw Exception("TVelDataSet.InternalCreateTable - BlobBlockSize must be > 0");
    }
    dm->SetSettings(MaintenanceSettings());
    // Persistent data fields missing from the definitions are added.
    TFieldDefs defs = FieldDefs();
    for (TField* f : Fields()) {
      if (f->FieldKind() != TFieldKind::fkData) continue;
      const bool found = std::any_of(defs.begin(), defs.end(), [&](const TFieldDef& d) {
        return SameText(d.Name, f->FieldName());
      });
      if (!found) defs.push_back({f->FieldName(), f->DataType(), f->Size(), f->Required()});
    }
    dm->CreateTable(defs, IndexDefs(), InitialCapacity(), AutoIndexes());
  });
}

void TVelTable::DeleteTable() {
  TVelSessionLock lock(DatasetSession());
  if (Active()) throw Exception("Error in TVelDataset.InternalDeleteTable - table is opened.");
  // A table in temporary mode is this dataset's own: no busy test.
  WithTableManager(kUseDelete, Temporary() ? nullptr : "TVelDataSet.InternalDeleteTable",
                   [&](TVelDataManager*& dm) {
                     dm->SetSettings(MaintenanceSettings());
                     dm->DeleteTable();
                   });
}

void TVelTable::EmptyTable() {
  TVelSessionLock lock(DatasetSession());
  const bool was_active = Active();
  // Closed first so the busy test does not count this dataset; it is reopened only if it was open
  // and the emptying succeeded.
  Close();
  WithTableManager(kUseMaintenance, "TVelDataSet.InternalEmptyTable", [&](TVelDataManager*& dm) {
    dm->SetSettings(MaintenanceSettings());
    dm->EmptyTable();
  });
  if (was_active) Open();
}

void TVelTable::RenameTable(const std::string& new_name, bool force) {
  TVelSessionLock lock(DatasetSession());
  if (Active()) throw Exception("Error in TVelDataset.InternalRenameTable - table is opened.");
  // Force skips the busy test.
  WithTableManager(kUseMaintenance, force ? nullptr : "TVelDataSet.InternalRenameTable",
                   [&](TVelDataManager*& dm) {
                     dm->SetSettings(MaintenanceSettings());
                     dm->RenameTable(new_name);
                   });
  // The dataset takes the new name only after the rename succeeded.
  SetTableName(new_name);
}

void TVelTable::SaveTable() {
  TVelSessionLock lock(DatasetSession());
  if (!Active()) throw Exception("TVelDataset.InternalSaveTable - table is not opened.");
  if (!InMemory()) {
    throw Exception("TVelDataset.InternalSaveTable - table is not in in-memory mode.");
  }
  // CheckBrowseMode runs before the buffers are flushed and the table is written to its store.
  CheckBrowseMode();
  DataManager()->FlushBuffers();
  DataManager()->SaveTableToStore();
}

void TVelTable::AddIndex(const std::string& name, const std::string& fields,
                         const std::string& desc_fields, const std::string& case_ins_fields,
                         uint8_t options) {
  TVelSessionLock lock(DatasetSession());
  const bool was_active = Active();
  // A closed table is opened for the change and closed again, on success and on an exception
  // alike.
  if (!was_active) Open();
  try {
    if (!TableOpen())
      throw Exception("Error in TVelDataset.InternalAddIndex - table is not opened.");
    CheckBrowseMode();
    DataManager()->InternalAddIndex(name, fields, case_ins_fields, desc_fields, options, true);
    RebuildIndexDefs();
    RebuildCursor();
  } catch (...) {
    if (!was_active) Close();
    throw;
  }
  if (!was_active) Close();
}

void TVelTable::DeleteIndex(const std::string& name) {
  TVelSessionLock lock(DatasetSession());
  const bool was_active = Active();
  if (!was_active) Open();
  try {
    if (!TableOpen()) {
      throw Exception("Error in TVelDataset.InternalDeleteIndex - table is not opened.");
    }
    // Only this dataset may be using the table.
    if (DataManager()->DatasetCount() > 1) {
      throw Exception("Error in TVelDataset.InternalDeleteIndex - Table is busy, table " +
                      TableName());
    }
    CheckBrowseMode();
    const int current = CurrentIndex();
    const int d = DataManager()->DeleteIndex(name, true);
    int next = current;
    // Keeps the same index selected where possible. With current 3, deleting index 1 gives 2 and
    // deleting 5 keeps 3. Deleting 3 itself, or a result of 0 or less, falls back to index 0.
    if (d == current || d <= 0) {
      next = 0;
    } else if (d < current) {
      next = current - 1;
    }
    RebuildIndexDefs();
    OpenIndex(next);
    RebuildCursor();
  } catch (...) {
    if (!was_active) Close();
    throw;
  }
  if (!was_active) Close();
}

std::string TVelTable::CreateTemporaryIndex(const std::string& fields,
                                            const std::string& desc_fields,
                                            const std::string& case_ins_fields) {
  TVelSessionLock lock(DatasetSession());
  if (!TableOpen()) {
    throw Exception("Error in TVelDataset.CreateTemporaryIndex - table is not opened.");
  }
  std::string name;
  do {
    // The name is drawn at random until no index has it.
    name = "$" + std::to_string(RandomInt(2147483647u));
  } while (DataManager()->FindIndex(name) >= 0);
  // The lists only take effect with their options set.
  const uint8_t options = static_cast<uint8_t>((desc_fields.empty() ? 0 : ixDescending) |
                                               (case_ins_fields.empty() ? 0 : ixCaseInsensitive));
  DataManager()->InternalAddIndex(name, fields, case_ins_fields, desc_fields, options, false);
  RebuildIndexDefs();
  return name;
}

void TVelTable::CreateScratchTable(int32_t capacity) {
  Close();
  SetInitialCapacity(capacity);
  SetInMemory(true);
  SetAutoIndexes(false);
  SetDatabaseName("");
  SetDatabaseFileName("");
  SetDatabaseName("MEMORY");
  for (;;) {
    // The name is drawn at random until no such table exists.
    SetTableName("@TABLE" + std::to_string(RandomInt(2147483647u)));
    if (!Exists()) break;
  }
  CreateTable();
  // Set only after CreateTable returned, so a failed creation is not treated as a scratch table.
  scratch_table_ = true;
  SetNoProgressWindow(true);
}

bool TVelTable::ResetScratchTable() {
  TVelSessionLock lock(DatasetSession());
  // The quick reset applies only to an open scratch table in browse mode. It also needs this
  // dataset to be the sole user, with no restricted cursor, no index name and no distinct fields;
  // otherwise false is returned and nothing changes.
  if (!scratch_table_ || !Active() || !TableOpen() || State() != TDataSetState::dsBrowse) {
    return false;
  }
  TVelDataManager* dm = DataManager();
  if (dm == nullptr || dm->DatasetCount() != 1 || CursorRestricted() || !IndexName().empty() ||
      !DistinctFields().empty()) {
    return false;
  }
  {
    std::lock_guard<std::recursive_mutex> dm_lock(DataManagerLock());
    // Emptied under the data manager lock; the cursor is then rebuilt and moved to the first
    // record.
    dm->EmptyTable();
  }
  RebuildCursor();
  First();
  return true;
}

void TVelTable::DropScratchTable() {
  // Only a table made by CreateScratchTable is dropped; it is closed first because DeleteTable
  // refuses an open table.
  if (!scratch_table_) return;
  Close();
  DeleteTable();
  scratch_table_ = false;
}

}  // namespace vel
