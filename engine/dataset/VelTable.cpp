#include "engine/dataset/VelTable.h"

#include "engine/components/VelDatabase.h"
#include "engine/components/VelDatabaseManager.h"
#include "engine/components/VelEngine.h"
#include "engine/components/VelSession.h"
#include "engine/platform/Random.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/tables/VelDataManager.h"

namespace vel {

uint8_t TVelTable::MaintenanceStoreMode() const { return Temporary() ? 4 : (InMemory() ? 3 : 0); }

TvlTableSettings TVelTable::MaintenanceSettings() const {
  TvlTableSettings s;
  s.BLOBCompression = static_cast<uint8_t>(BLOBCompression());
  s.BLOBBlockSize = BLOBBlockSize();
  s.Encrypted = Encrypted();
  s.Password = Password().substr(0, 255);
  s.StoreMode = MaintenanceStoreMode();
  return s;
}

TVelDataManager* TVelTable::BusyTestedDataManager(const char* prefix) {
  std::lock_guard<std::recursive_mutex> lock(DataManagerLock());
  TVelDataManager* dm = vlGetDataManager(TableName(), DatabaseManager());
  if (dm->DatasetCount() > 0) {
    throw Exception(std::string(prefix) + " - Table is busy, table " + TableName());
  }
  return dm;
}

void TVelTable::ReleaseDataManager(TVelDataManager* dm) { vlReleaseDataManager(dm); }

void TVelTable::CreateTable() {
  TVelSessionLock lock(DatasetSession());
  if (Active()) {
    throw Exception(
        "TVelDataSet.InternalCreateTable - Cannot perform this operation on an open DataSet.");
  }
  if (InMemory() && DatabaseName().empty() && DatabaseFileName().empty()) {
    SetDatabaseName("MEMORY");
  }
  SetDatabaseUse(kUseMaintenance, true);
  TVelDataManager* dm = nullptr;
  try {
    const uint8_t mode = MaintenanceStoreMode();
    dm = BusyTestedDataManager("TVelDataSet.InternalCreateTable");
    if (DatabaseManager()->TableFileExists(TableName() + ".dat", mode)) {
      TvlTableSettings s;
      s.StoreMode = mode;
      dm->SetSettings(s);
      dm->DeleteTable();
      ReleaseDataManager(dm);
      dm = nullptr;
      dm = BusyTestedDataManager("TVelDataSet.InternalCreateTable");
    }
    if (BLOBBlockSize() < 1) {
      throw Exception("TVelDataSet.InternalCreateTable - BlobBlockSize must be > 0");
    }
    dm->SetSettings(MaintenanceSettings());
    // Persistent data fields missing from the definitions are added.
    TFieldDefs defs = FieldDefs();
    for (TField* f : Fields()) {
      if (f->FieldKind() != TFieldKind::fkData) continue;
      bool found = false;
      for (const TFieldDef& d : defs) {
        if (LowerCase(d.Name) == LowerCase(f->FieldName())) found = true;
      }
      if (!found) defs.push_back({f->FieldName(), f->DataType(), f->Size(), f->Required()});
    }
    dm->CreateTable(defs, IndexDefs(), 1000, AutoIndexes());
  } catch (...) {
    if (dm != nullptr) ReleaseDataManager(dm);
    SetDatabaseUse(kUseMaintenance, false);
    throw;
  }
  ReleaseDataManager(dm);
  SetDatabaseUse(kUseMaintenance, false);
}

void TVelTable::DeleteTable() {
  TVelSessionLock lock(DatasetSession());
  if (Active()) throw Exception("Error in TVelDataset.InternalDeleteTable - table is opened.");
  SetDatabaseUse(kUseDelete, true);
  TVelDataManager* dm = nullptr;
  try {
    if (Temporary()) {
      std::lock_guard<std::recursive_mutex> dm_lock(DataManagerLock());
      dm = vlGetDataManager(TableName(), DatabaseManager());
    } else {
      dm = BusyTestedDataManager("TVelDataSet.InternalDeleteTable");
    }
    TvlTableSettings s;
    s.StoreMode = MaintenanceStoreMode();
    dm->SetSettings(s);
    dm->DeleteTable();
  } catch (...) {
    if (dm != nullptr) ReleaseDataManager(dm);
    SetDatabaseUse(kUseDelete, false);
    throw;
  }
  ReleaseDataManager(dm);
  SetDatabaseUse(kUseDelete, false);
}

void TVelTable::EmptyTable() {
  TVelSessionLock lock(DatasetSession());
  const bool was_active = Active();
  Close();
  SetDatabaseUse(kUseMaintenance, true);
  TVelDataManager* dm = nullptr;
  try {
    dm = BusyTestedDataManager("TVelDataSet.InternalEmptyTable");
    dm->SetSettings(MaintenanceSettings());
    dm->EmptyTable();
  } catch (...) {
    if (dm != nullptr) ReleaseDataManager(dm);
    SetDatabaseUse(kUseMaintenance, false);
    throw;
  }
  ReleaseDataManager(dm);
  SetDatabaseUse(kUseMaintenance, false);
  if (was_active) Open();
}

void TVelTable::RenameTable(const std::string& new_name, bool force) {
  TVelSessionLock lock(DatasetSession());
  if (Active()) throw Exception("Error in TVelDataset.InternalRenameTable - table is opened.");
  SetDatabaseUse(kUseMaintenance, true);
  TVelDataManager* dm = nullptr;
  try {
    if (force) {
      std::lock_guard<std::recursive_mutex> dm_lock(DataManagerLock());
      dm = vlGetDataManager(TableName(), DatabaseManager());
    } else {
      dm = BusyTestedDataManager("TVelDataSet.InternalRenameTable");
    }
    dm->SetSettings(MaintenanceSettings());
    dm->RenameTable(new_name);
  } catch (...) {
    if (dm != nullptr) ReleaseDataManager(dm);
    SetDatabaseUse(kUseMaintenance, false);
    throw;
  }
  ReleaseDataManager(dm);
  SetDatabaseUse(kUseMaintenance, false);
  SetTableName(new_name);
}

void TVelTable::SaveTable() {
  TVelSessionLock lock(DatasetSession());
  if (!Active()) throw Exception("TVelDataset.InternalSaveTable - table is not opened.");
  if (!InMemory()) {
    throw Exception("TVelDataset.InternalSaveTable - table is not in in-memory mode.");
  }
  CheckBrowseMode();
  DataManager()->FlushBuffers();
  DataManager()->SaveTableToStore();
}

void TVelTable::AddIndex(const std::string& name, const std::string& fields,
                         const std::string& desc_fields, const std::string& case_ins_fields,
                         uint8_t options) {
  TVelSessionLock lock(DatasetSession());
  const bool was_active = Active();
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
    if (DataManager()->DatasetCount() > 1) {
      throw Exception("Error in TVelDataset.InternalDeleteIndex - Table is busy, table " +
                      TableName());
    }
    CheckBrowseMode();
    const int current = CurrentIndex();
    const int d = DataManager()->DeleteIndex(name, true);
    int next = current;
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
    name = "$" + std::to_string(RandomInt(2147483647u));
  } while (DataManager()->FindIndex(name) >= 0);
  DataManager()->InternalAddIndex(name, fields, case_ins_fields, desc_fields, 0, false);
  RebuildIndexDefs();
  return name;
}

void TVelTable::CreateScratchTable(int32_t capacity) {
  Close();
  (void)capacity;
  SetInMemory(true);
  SetAutoIndexes(false);
  SetDatabaseName("");
  SetDatabaseFileName("");
  SetDatabaseName("MEMORY");
  for (;;) {
    SetTableName("@TABLE" + std::to_string(RandomInt(2147483647u)));
    if (!Exists()) break;
  }
  CreateTable();
  scratch_table_ = true;
  SetNoProgressWindow(true);
}

void TVelTable::DropScratchTable() {
  if (!scratch_table_) return;
  Close();
  DeleteTable();
  scratch_table_ = false;
}

}  // namespace vel
