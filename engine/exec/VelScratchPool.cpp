/*
 * Keeps up to four emptied result tables, each tagged with a shape string. Take removes and
 * returns the first table with that tag, under the mutex. Give empties a table and appends it,
 * evicting the oldest when four are kept. A table that is not kept is dropped outside the lock.
 */
#include "engine/exec/VelScratchPool.h"

#include "engine/components/VelEngine.h"

namespace vel {

TVelScratchPool::~TVelScratchPool() {
  for (auto& entry : tables_) Drop(std::move(entry.second));
}

std::unique_ptr<TVelTable> TVelScratchPool::Take(const std::string& shape) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = tables_.begin(); it != tables_.end(); ++it) {
    if (it->first != shape) continue;
    std::unique_ptr<TVelTable> table = std::move(it->second);
    tables_.erase(it);
    return table;
  }
  return nullptr;
}

void TVelScratchPool::Give(std::unique_ptr<TVelTable> table, const std::string& shape) {
  bool kept = false;
  try {
    // When the reset fails or throws, the table is dropped rather than pooled.
    kept = table->ResetScratchTable();
  } catch (const std::exception&) {
    kept = false;
  }
  if (!kept) {
    Drop(std::move(table));
    return;
  }
  std::unique_ptr<TVelTable> oldest;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (tables_.size() >= kKept) {
      oldest = std::move(tables_.front().second);
      tables_.erase(tables_.begin());
    }
    tables_.emplace_back(shape, std::move(table));
  }
  // The evicted table is dropped only after the lock is released.
  if (oldest) Drop(std::move(oldest));
}

void TVelScratchPool::Drop(std::unique_ptr<TVelTable> table) {
  if (!table) return;
  // A stopped engine took the in-memory tables with it.
  if (!vlEngineStarted()) return;
  try {
    table->DropScratchTable();
  } catch (const std::exception&) {
    // A scratch table another cursor still uses goes with its last user.
  }
}

}  // namespace vel
