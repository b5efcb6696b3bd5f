#pragma once

#include <cstdint>
#include <string>

namespace vel {

// What a cursor hands to its table's data manager: the settings a create,
// empty or restructure uses, and the cursor's own mode when it connects.
struct TvlTableSettings {
  uint8_t BLOBCompression = 0;
  int32_t BLOBBlockSize = 512;
  bool Encrypted = false;
  std::string Password;  // at most 255 characters reach the manager
  // 0 the database's own store, 3 in memory, 4 temporary work files.
  uint8_t StoreMode = 0;
  int32_t ExpectedRecordCount = 1000;  // -1: unknown
  bool CacheEnabled = true;
  bool ReadOnly = false;
};

// A cursor connected to a data manager. The cursor layer implements it; the
// manager calls back to make a cursor read-only and to report index builds.
class TvlDataManagerClient {
 public:
  virtual ~TvlDataManagerClient() = default;
  virtual TvlTableSettings TableSettings() const = 0;
  // The table could only be opened read-only.
  virtual void ForceReadOnly() = 0;
  virtual void BuildIndexesProgress(int percent_done, bool start, bool finish) {
    (void)percent_done;
    (void)start;
    (void)finish;
  }
};

}  // namespace vel
