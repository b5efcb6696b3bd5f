#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vel {

class TVSingleFileSystem;

// The result of a full integrity check of a container.
struct TvlContainerReport {
  std::vector<std::string> Errors;    // damage: the container is not sound
  std::vector<std::string> Warnings;  // harmless: pages allocated but unused
  int64_t Pages = 0;
  int64_t FreePages = 0;
  int64_t LeakedPages = 0;
  int64_t Files = 0;
  int64_t Folders = 0;
  bool Ok() const { return Errors.empty(); }
};

// Accounts for every page exactly once between the free-space maps, the
// bitmap and directory pages and the page maps of the files; follows every
// chain and verifies the checksum and type of every page in use. Pages that
// are marked in use but belong to nothing (left by a crash between an
// allocation and its use, or between an entry update and the release of its
// old pages) are reported as leaked, not as damage.
TvlContainerReport CheckContainer(TVSingleFileSystem& container);

}  // namespace vel
