#pragma once

#include <functional>
#include <string>

#include "engine/dataset/VelDataset.h"
#include "engine/platform/DataLink.h"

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
  // Creates this table with the structure of source's dataset and copies
  // its records; index_defs (may be null) are the indexes to create. True
  // when nothing was skipped or failed; log gets one line per problem.
  bool ImportTable(TDataSource* source, const TIndexDefs* index_defs, std::string& log);
  // Rebuilds the table from TargetFieldDefs and TargetIndexDefs with the
  // given settings, keeping every record. On a failure the table is left
  // as it was.
  void RestructureTable(bool encrypted, const std::string& password,
                        TCompressionLevel blob_compression, int32_t blob_block_size);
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
  // Empties an open scratch table in place, for another result of the same
  // shape: false (nothing done) when another dataset uses it, or when its
  // cursor is restricted, ordered by an index of its own or distinct.
  bool ResetScratchTable();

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

  // One record of source copied into the current (inserted) record.
  void CopyRecordFrom(TDataSet& source, bool restructure);

  bool scratch_table_ = false;
};

}  // namespace vel
