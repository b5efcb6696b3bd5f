/*
 * Turns a location's path and store mode into a store from the store registry singleton, and
 * forwards units of work to that store. GetStore replaces mode 0 with the location's own mode and
 * raises when the registry returns no store. BeginUnit and EndUnit ask for the store of the
 * location's own mode and do nothing when there is none.
 */
#include "engine/files/StoreLocation.h"

#include "engine/files/PFSManager.h"
#include "engine/platform/Exception.h"

namespace vel {

TvlStoreLocation::TvlStoreLocation(std::string path, uint8_t store_mode)
    : path_(std::move(path)), store_mode_(store_mode) {}

TAbstractPlainFileSystem* TvlStoreLocation::GetStore(uint8_t store_mode) {
  if (store_mode == 0) store_mode = store_mode_;
  bool read_only = false;
  // The memory flag is true only when the resolved mode is the memory mode.
  TAbstractPlainFileSystem* store = TPFSManager::Instance().GetPFSHandle(
      path_, "", TDatabaseFileMode::dfmNormal, store_mode == kStoreMemory, read_only, store_mode);
  if (!store) {
    throw Exception("TvlStoreLocation.GetStore - no store for \"" + path_ + "\", mode " +
                    std::to_string(store_mode));
  }
  return store;
}

void TvlStoreLocation::BeginUnit() {
  bool read_only = false;
  // Unlike GetStore, a missing store is not an error here: the unit is skipped, and the memory
  // flag is always false.
  if (TAbstractPlainFileSystem* store = TPFSManager::Instance().GetPFSHandle(
          path_, "", TDatabaseFileMode::dfmNormal, false, read_only, store_mode_)) {
    store->BeginUnit();
  }
}

void TvlStoreLocation::EndUnit(bool commit) {
  bool read_only = false;
  if (TAbstractPlainFileSystem* store = TPFSManager::Instance().GetPFSHandle(
          path_, "", TDatabaseFileMode::dfmNormal, false, read_only, store_mode_)) {
    store->EndUnit(commit);
  }
}

}  // namespace vel
