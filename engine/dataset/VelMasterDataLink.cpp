/*
 * Resolves the master field names into field pointers of the master dataset whenever the link's
 * activity or layout changes, and tells the owning detail dataset to follow the master or to stop
 * following it. ActiveChanged rebuilds the field list and calls OnMasterChange when the link is
 * active with fields, otherwise OnMasterDisable; RecordChanged calls OnMasterChange only for a
 * change that touches a listed field.
 */
#include "engine/dataset/VelMasterDataLink.h"

#include <algorithm>

#include "engine/dataset/VelDataset.h"
#include "engine/platform/FieldDefs.h"

namespace vel {

void TVelMasterDataLink::SetMasterFieldNames(const std::string& names) {
  if (names == names_) return;
  names_ = names;
  ActiveChanged();
}

void TVelMasterDataLink::ActiveChanged() {
  fields_.clear();
  if (Active()) {
    try {
      for (const std::string& name : SplitFieldNames(names_)) {
        fields_.push_back(DataSet()->FieldByName(name));
      }
    } catch (...) {
      // A name that fails to resolve leaves an empty list, not a partial one.
      fields_.clear();
      throw;
    }
  }
  if (!owner_.Active() || owner_.Destroying()) return;
  if (Active() && !fields_.empty()) {
    owner_.OnMasterChange();
  } else {
    owner_.OnMasterDisable();
  }
}

void TVelMasterDataLink::RecordChanged(TField* field) {
  if (DataSet() == nullptr || DataSet()->State() == TDataSetState::dsSetKey) return;
  if (!owner_.Active() || fields_.empty()) return;
  // A null field means the whole record changed; a change to a field outside the list is ignored.
  if (field != nullptr && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) {
    return;
  }
  owner_.OnMasterChange();
}

void TVelMasterDataLink::CheckBrowseMode() {
  if (owner_.Active()) owner_.CheckBrowseMode();
}

}  // namespace vel
