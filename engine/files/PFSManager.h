#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/files/AbstractPlainFileSystem.h"

namespace vel {

// Geometry of new containers.
enum class TDatabaseFileMode : uint8_t { dfmCompact = 0, dfmNormal = 1, dfmLarge = 2 };

// The process-wide registry of stores: one store per (place, store mode),
// shared by every database, table and query that names that place. Places
// are compared as canonical absolute paths (exactly: Linux names are
// case-sensitive); a memory store whose name is not a path is keyed by its
// name without case ("MEMORY" and "memory" are one place).
//
// Lock order: this registry's lock is the innermost engine lock.
class TPFSManager {
 public:
  static TPFSManager& Instance();

  // Under the lock: the last registered store of that place and mode, or null.
  TAbstractPlainFileSystem* FindPFS(const std::string& name, uint8_t store_mode);
  // The store of that place and mode, created when needed. Null for an
  // unsupported mode, a missing container file, or any error while building
  // the store. For a container, read_only reports how it was opened.
  TAbstractPlainFileSystem* GetPFSHandle(const std::string& name, const std::string& password,
                                         TDatabaseFileMode file_mode, bool in_memory,
                                         bool& read_only, uint8_t store_mode);
  // Removes and destroys the container store of that place (mode 2).
  void ReleasePFS(const std::string& name, bool in_memory);
  // Creates a new container file; false on failure. With create_new a file
  // that exists already is left alone and the result is false.
  bool CreateDatabaseFile(const std::string& name, const std::string& password,
                          TDatabaseFileMode file_mode, bool in_memory, bool create_new = false);

  // Destroys every store (library unload, tests).
  void Clear();
  size_t StoreCount();

  // The registry key of a place.
  static std::string CanonicalName(const std::string& name, uint8_t store_mode);

  // Changes whenever a store is registered or removed: a store found while
  // it read the same value is still registered.
  uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  TPFSManager() = default;
  TAbstractPlainFileSystem* FindLocked(const std::string& key, uint8_t store_mode);
  static std::string ResolveName(const std::string& name, uint8_t store_mode);

  std::recursive_mutex mutex_;
  std::vector<std::pair<std::string, std::unique_ptr<TAbstractPlainFileSystem>>> stores_;
  std::atomic<uint64_t> generation_{0};
};

}  // namespace vel
