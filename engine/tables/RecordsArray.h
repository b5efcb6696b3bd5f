#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/tables/RecordsPage.h"

namespace vel {

class TVelDataManager;

// The page cache of a table's records: pages of 32 KB of consecutive
// records, as many as the memory budget allows (at least 16), the least
// recently used one taken when another is needed. A table larger than the
// budget keeps the same pages and only reads more. A cursor that turned
// caching off gets 25 pages of one record.
class TvlRecordsArray {
 public:
  // expected_record_count: the cursor's estimate (-1: unknown);
  // cache_disabled: the cursor turned caching off.
  TvlRecordsArray(TVelDataManager* manager, int32_t expected_record_count, bool cache_disabled);

  // The memory the record pages of one table may take, for tables opened
  // from now on.
  static constexpr uint64_t kDefaultMemoryBudget = 64ull << 20;
  static void SetMemoryBudget(uint64_t bytes);
  static uint64_t MemoryBudget();

  // Address of the cached record, loading its page when needed. Valid until
  // the next cache call unless its page is locked.
  uint8_t* GetRecord(int32_t rec_no);
  // The cached record, or null when its page is not cached (nothing is
  // loaded, nothing counts as used).
  const uint8_t* CachedRecord(int32_t rec_no) const;
  // Raise "TvlRecordsArray.LockRecordPage - Page is already unloaded." (and
  // the Unlock form) when the record's page is not cached.
  void LockRecordPage(int32_t rec_no);
  void UnlockRecordPage(int32_t rec_no);
  // Appends a copy as record number rec_no (= the table's record count).
  uint8_t* AppendRecord(const uint8_t* record, int32_t rec_no);
  // Deletes rec_no of a table whose last record is last_rec_no: the last
  // record moves into rec_no.
  void DeleteRecord(int32_t rec_no, int32_t last_rec_no);
  // Drops every cached page (after the file changed under the cache).
  void Invalidate();

  // Pages of many records (caching not turned off).
  bool BigCache() const { return big_cache_; }
  int32_t PageCount() const { return page_count_; }
  int32_t RecordsPerPage() const { return records_per_page_; }
  int32_t CachedPageCount() const { return static_cast<int32_t>(map_.size()); }

 private:
  void Configure();
  // A slot for page_no ("TvlRecordsArray.GetPageToUse - There are no free
  // pages." when every slot is locked).
  int32_t GetPageToUse(int32_t page_no);
  // The slot of page_no, loaded from the table when it is not cached.
  int32_t LoadPage(int32_t page_no);
  void Unmap(int32_t slot);

  TVelDataManager* manager_;  // not owned
  std::vector<std::unique_ptr<TRecordsPage>> slots_;
  int32_t page_count_ = 0;
  int32_t records_per_page_ = 1;
  int32_t append_slot_ = -1;
  std::unordered_map<int32_t, int32_t> map_;  // page number -> slot
  std::vector<uint64_t> last_use_;            // per slot: use_sequence_ at its last use
  uint64_t use_sequence_ = 0;
  bool big_cache_ = false;
  bool cache_disabled_;
};

}  // namespace vel
