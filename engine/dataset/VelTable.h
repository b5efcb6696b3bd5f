#pragma once

#include <functional>
#include <string>

#include "engine/dataset/VelDataset.h"

namespace vel {

// The table component: a dataset over one stored table, with index
// selection, master/detail and table maintenance.
class TVelTable : public TVelDataset {
 public:
  explicit TVelTable(TComponent* owner = nullptr) : TVelDataset(owner) {}

  // Creates the table from FieldDefs and IndexDefs, replacing one that no
  // dataset uses.
  void CreateTable();
  void DeleteTable();
  // Closes the dataset when active and reopens it afterwards.
  void EmptyTable();
  void RenameTable(const std::string& new_name, bool force = false);
  // Writes an in-memory table into the dataset's database.
  void SaveTable();
  // Field lists separated by ";"; options: ixUnique, ixPrimary, ...
  void AddIndex(const std::string& name, const std::string& fields,
                const std::string& desc_fields = "", const std::string& case_ins_fields = "",
                uint8_t options = 0);
  void DeleteIndex(const std::string& name);
  // A temporary index (its name begins with "$"); returns the name.
  std::string CreateTemporaryIndex(const std::string& fields, const std::string& desc_fields,
                                   const std::string& case_ins_fields);
  // Scratch tables for intermediate results: in memory, dropped by the owner.
  void CreateScratchTable(int32_t capacity);
  void DropScratchTable();
  bool ScratchTable() const { return scratch_table_; }

 private:
  // The shared data manager; raises "<prefix> - Table is busy, table <name>"
  // when a dataset uses the table (not tested when prefix is null).
  TVelDataManager* BusyTestedDataManager(const char* prefix);
  // Runs op on the table's data manager while database use reason is
  // held; busy_prefix null skips the busy test. The manager is released
  // whatever happens (op may swap it for a fresh one).
  void WithTableManager(int reason, const char* busy_prefix,
                        const std::function<void(TVelDataManager*&)>& op);
  uint8_t MaintenanceStoreMode() const;
  // What create, empty and restructure hand to the data manager.
  TvlTableSettings MaintenanceSettings() const;

  bool scratch_table_ = false;
};

}  // namespace vel
