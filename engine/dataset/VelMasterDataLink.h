#pragma once

#include <string>
#include <vector>

#include "engine/platform/DataLink.h"

namespace vel {

class TVelDataset;
class TField;

// The master side of a master/detail link: the detail dataset follows the
// current record of the master's data source.
class TVelMasterDataLink : public TDataLink {
 public:
  explicit TVelMasterDataLink(TVelDataset& owner) : owner_(owner) {}

  const std::string& MasterFieldNames() const { return names_; }
  void SetMasterFieldNames(const std::string& names);
  const std::vector<TField*>& MasterFields() const { return fields_; }

 protected:
  void ActiveChanged() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* field) override;
  void CheckBrowseMode() override;

 private:
  TVelDataset& owner_;
  std::string names_;
  std::vector<TField*> fields_;
};

}  // namespace vel
