#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/dataset/VelTable.h"

namespace vel {

// Result tables kept between the statements of one query component. A
// result of the same shape (its fields and output names) takes an emptied
// table instead of creating an in-memory table and dropping it again.
class TVelScratchPool {
 public:
  TVelScratchPool() = default;
  TVelScratchPool(const TVelScratchPool&) = delete;
  TVelScratchPool& operator=(const TVelScratchPool&) = delete;
  // Drops the tables kept.
  ~TVelScratchPool();

  // An open, empty scratch table of that shape, or null.
  std::unique_ptr<TVelTable> Take(const std::string& shape);
  // Keeps the table, emptied, for a later result of that shape; drops it
  // when it cannot be emptied in place (another dataset still uses it, its
  // cursor is restricted or ordered) or when enough are kept.
  void Give(std::unique_ptr<TVelTable> table, const std::string& shape);

 private:
  static constexpr size_t kKept = 4;
  static void Drop(std::unique_ptr<TVelTable> table);

  std::mutex mutex_;
  std::vector<std::pair<std::string, std::unique_ptr<TVelTable>>> tables_;
};

}  // namespace vel
