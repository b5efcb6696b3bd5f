#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "engine/files/FreeSpaceManager.h"
#include "engine/files/PageFileManager.h"

namespace vel {

// What the page maps need of a directory entry; the manager may change
// FirstMapPageNo, and the caller stores the entry.
struct TFileRec {
  int32_t FirstMapPageNo = -1;
  int64_t FileSize = 0;
};

// The page maps of the logical files: per file a chain of page-map pages
// (PageType 5), each an array of DataSize/4 int32 data-page numbers in file
// order. Pages given up by a shrinking file are not freed at once: they wait
// in a pending list until the caller has written the entry that no longer
// points at them (ReleasePendingPages), so a crash can leak pages but never
// hand out a page that a file still uses.
class TUserFilePageMapManager {
 public:
  TUserFilePageMapManager(TPageFileManager* pages, TFreeSpaceManager* space);

  int32_t MapEntries() const { return map_entries_; }
  int32_t LastError() const { return last_error_; }

  void GetMaps(const TFileRec& file, std::vector<int32_t>& map_pages,
               std::vector<int32_t>& data_pages);
  // New data pages are written zero-filled, except those that lie wholly in
  // the byte range [covered_from, covered_to) that the caller is about to
  // write anyway.
  [[nodiscard]] bool AppendPages(TFileRec& file, int32_t count, bool init_pages,
                                 int64_t covered_from = -1, int64_t covered_to = -1);
  void DeletePagesFromEOF(TFileRec& file, int32_t count);
  [[nodiscard]] bool SetFileSize(TFileRec& file, bool init_pages, int64_t new_size,
                                 int64_t covered_from = -1, int64_t covered_to = -1);
  [[nodiscard]] bool GetPagesForRange(TFileRec& file, bool grow, std::vector<int32_t>& pages,
                                      int64_t count, int64_t position);
  // Frees the pages that shrinking files gave up. Call after the entries that
  // referred to them are written.
  void ReleasePendingPages();
  // Forgets the cached maps of a file (its entry was rewritten from disk).
  void Forget(int32_t first_map_page);

 private:
  int64_t DataPagesOf(int64_t size) const;
  void WriteMapPages(const std::vector<int32_t>& map_pages, const std::vector<int32_t>& data_pages,
                     size_t from);

  TPageFileManager* pages_;   // not owned
  TFreeSpaceManager* space_;  // not owned
  int32_t map_entries_;
  std::map<int32_t, std::vector<int32_t>> map_cache_;
  std::map<int32_t, std::vector<int32_t>> data_cache_;
  std::vector<int32_t> pending_free_;
  // Map pages that end a shortened chain: page number and its slots.
  std::vector<std::pair<int32_t, std::vector<int32_t>>> pending_map_ends_;
  int32_t last_error_ = 0;
};

}  // namespace vel
