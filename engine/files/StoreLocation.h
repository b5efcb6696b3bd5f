#pragma once

#include <cstdint>
#include <string>

#include "engine/files/AbstractPlainFileSystem.h"
#include "engine/files/TableFileProvider.h"

namespace vel {

// A database location reached through the store registry: a directory
// (mode 1) or a memory place (mode 3). Temporary work files (mode 4) live in
// the directory. Opening a file of the memory store that does not exist yet
// there, without creating it, starts it as a copy of the location's own file.
class TvlStoreLocation : public TvlTableFileProvider {
 public:
  TvlStoreLocation(std::string path, uint8_t store_mode);

  std::string LocationPath() const override { return path_; }
  uint8_t LocationStoreMode() const override { return store_mode_; }

  // The store for a mode (0 = own mode); raises when it cannot be had.
  TAbstractPlainFileSystem* GetStore(uint8_t store_mode);

  void BeginUnit() override;
  void EndUnit(bool commit) override;

 protected:
  TAbstractPlainFileSystem* StoreFor(uint8_t store_mode) override { return GetStore(store_mode); }

 private:
  std::string path_;
  uint8_t store_mode_;
};

}  // namespace vel
