#pragma once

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

 private:
  // The shared data manager; raises "<prefix> - Table is busy, table <name>"
  // when a dataset uses the table.
  TVelDataManager* BusyTestedDataManager(const char* prefix);
  void ReleaseDataManager(TVelDataManager* dm);
  uint8_t MaintenanceStoreMode() const;
  // What create, empty and restructure hand to the data manager.
  TvlTableSettings MaintenanceSettings() const;
};

}  // namespace vel
