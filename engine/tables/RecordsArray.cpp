/*
 * Caches a table's records in fixed-size pages held in numbered slots. map_ turns a page number
 * into its slot, and last_use_ with use_sequence_ orders the slots by recency. GetRecord and
 * AppendRecord go through LoadPage or GetPageToUse, which reuse a free slot or evict the least
 * recently used one that is neither locked nor the append slot. Callers lock a page to keep a
 * returned pointer alive across other cache calls; DeleteRecord does this itself while moving the
 * last record into the gap.
 */
#include "engine/tables/RecordsArray.h"

#include <algorithm>
#include <cstring>

#include "engine/platform/Clock.h"
#include "engine/platform/Exception.h"
#include "engine/tables/VelDataManager.h"

namespace vel {

namespace {
constexpr int32_t kSmallPageCount = 25;
// Pages hold this many bytes of records (at least one record); the budget
// allows at least kMinPages of them.
constexpr int64_t kPageBytes = 32 * 1024;
constexpr int32_t kMinPages = 16;
// One budget serves every array and only Configure reads it, so a change reaches only arrays built
// afterwards.
uint64_t memory_budget = TvlRecordsArray::kDefaultMemoryBudget;
}  // namespace

void TvlRecordsArray::SetMemoryBudget(uint64_t bytes) { memory_budget = bytes; }
uint64_t TvlRecordsArray::MemoryBudget() { return memory_budget; }

// The expected record count no longer sizes the cache (the memory budget
// does); the parameter stays for the callers that pass it.
TvlRecordsArray::TvlRecordsArray(TVelDataManager* manager, int32_t /*expected_record_count*/,
                                 bool cache_disabled)
    : manager_(manager), cache_disabled_(cache_disabled) {
  Configure();
}

// Sizing: pages of kPageBytes of consecutive records, as many as the memory
// budget holds (at least kMinPages), taken least recently used first; a page
// gets its memory when first used. A cursor that turned caching off gets 25
// pages of one record.
void TvlRecordsArray::Configure() {
  slots_.clear();
  last_use_.clear();
  map_.clear();
  append_slot_ = -1;
  // A record size of 0 counts as 1, which keeps the divisions below defined.
  const int64_t record_size = std::max<int32_t>(manager_->Geometry().RecordSize, 1);
  big_cache_ = !cache_disabled_;
  if (big_cache_) {
    // Example: 100-byte records give 327 records per page (32,700 bytes), and the default 64 MiB
    // budget gives 67,108,864 / 32,700 = 2052 pages. Records over 32 KB get one per page.
    records_per_page_ = static_cast<int32_t>(std::max<int64_t>(1, kPageBytes / record_size));
    const int64_t page_bytes = records_per_page_ * record_size;
    page_count_ = static_cast<int32_t>(std::clamp<int64_t>(
        static_cast<int64_t>(memory_budget) / page_bytes, kMinPages, INT32_MAX / 2));
  } else {
    records_per_page_ = 1;
    page_count_ = kSmallPageCount;
  }
  // Slots stay empty until GetPageToUse first needs them, so memory use grows with actual use.
  slots_.resize(static_cast<size_t>(page_count_));
  last_use_.assign(static_cast<size_t>(page_count_), 0);
}

void TvlRecordsArray::Invalidate() {
  for (auto& s : slots_) {
    // The page objects and their memory stay; only their mapping is dropped.
    if (s) s->Reset(-1, 0, 0);
  }
  map_.clear();
  append_slot_ = -1;
}

void TvlRecordsArray::Unmap(int32_t slot) {
  TRecordsPage* page = slots_[static_cast<size_t>(slot)].get();
  if (page->PageNo() >= 0) map_.erase(page->PageNo());
  if (append_slot_ == slot) append_slot_ = -1;
  // The page keeps its last use tick while losing its page number.
  page->Reset(-1, 0, page->LastUseTick());
}

int32_t TvlRecordsArray::GetPageToUse(int32_t page_no) {
  int32_t chosen = -1;
  // Fewer mapped pages than slots means a slot is free. The first never-allocated slot is created,
  // or the first unmapped page is reused, before any eviction.
  if (map_.size() < static_cast<size_t>(page_count_)) {
    for (int32_t i = 0; i < page_count_; ++i) {
      auto& s = slots_[static_cast<size_t>(i)];
      if (!s) {
        s = std::make_unique<TRecordsPage>(manager_, manager_->Geometry().RecordSize);
        s->SetMaxRecordCount(records_per_page_);
        chosen = i;
        break;
      }
      if (s->PageNo() == -1) {
        chosen = i;
        break;
      }
    }
  }
  if (chosen < 0) {
    // The least recently used page that nobody holds.
    for (int32_t i = 0; i < page_count_; ++i) {
      const TRecordsPage* p = slots_[static_cast<size_t>(i)].get();
      // Locked pages hold pointers that callers still use, and the append slot is being filled, so
      // neither is evicted.
      if (p->LockCount() > 0 || i == append_slot_) continue;
      if (chosen < 0 ||
          last_use_[static_cast<size_t>(i)] < last_use_[static_cast<size_t>(chosen)]) {
        chosen = i;
      }
    }
    if (chosen < 0) throw Exception("TvlRecordsArray.GetPageToUse - There are no free pages.");
    Unmap(chosen);
  }
  TRecordsPage* page = slots_[static_cast<size_t>(chosen)].get();
  if (page->MaxRecordCount() != records_per_page_) page->SetMaxRecordCount(records_per_page_);
  // The slot is mapped before its records are read; LoadPage unmaps it again if the read fails.
  page->Reset(page_no, page_no * records_per_page_, GetTickCount());
  map_[page_no] = chosen;
  last_use_[static_cast<size_t>(chosen)] = ++use_sequence_;
  return chosen;
}

int32_t TvlRecordsArray::LoadPage(int32_t page_no) {
  auto it = map_.find(page_no);
  if (it != map_.end()) return it->second;
  int32_t slot = GetPageToUse(page_no);
  const int32_t start = page_no * records_per_page_;
  // The last page may be partial. A page at or past the end reads nothing and serves appends.
  const int32_t count = std::min(records_per_page_, manager_->RecordCount() - start);
  try {
    if (count > 0) slots_[static_cast<size_t>(slot)]->ReadRecords(start, count);
  } catch (...) {
    // Unmapping keeps a failed page from being found half-read.
    Unmap(slot);
    throw;
  }
  return slot;
}

uint8_t* TvlRecordsArray::GetRecord(int32_t rec_no) {
  int32_t slot = LoadPage(rec_no / records_per_page_);
  // A cache hit counts as use too; GetPageToUse stamps only new mappings.
  last_use_[static_cast<size_t>(slot)] = ++use_sequence_;
  TRecordsPage* page = slots_[static_cast<size_t>(slot)].get();
  uint8_t* p = page->GetRecordPtr(rec_no);
  return p;
}

const uint8_t* TvlRecordsArray::CachedRecord(int32_t rec_no) const {
  auto it = map_.find(rec_no / records_per_page_);
  if (it == map_.end()) return nullptr;
  TRecordsPage* page = slots_[static_cast<size_t>(it->second)].get();
  // A mapped page may hold fewer records than its range, such as the table's last page, so
  // membership is checked.
  return page->Holds(rec_no) ? page->GetRecordPtr(rec_no) : nullptr;
}

void TvlRecordsArray::LockRecordPage(int32_t rec_no) {
  auto it = map_.find(rec_no / records_per_page_);
  if (it == map_.end())
    throw Exception("TvlRecordsArray.LockRecordPage - Page is already unloaded.");
  slots_[static_cast<size_t>(it->second)]->Lock();
}

void TvlRecordsArray::UnlockRecordPage(int32_t rec_no) {
  auto it = map_.find(rec_no / records_per_page_);
  if (it == map_.end()) {
    throw Exception("TvlRecordsArray.UnlockRecordPage - Page is already unloaded.");
  }
  slots_[static_cast<size_t>(it->second)]->Unlock();
}

uint8_t* TvlRecordsArray::AppendRecord(const uint8_t* record, int32_t rec_no) {
  const int32_t page_no = rec_no / records_per_page_;
  int32_t slot;
  auto it = map_.find(page_no);
  if (it != map_.end()) {
    slot = it->second;
  } else if (rec_no % records_per_page_ == 0) {
    slot = GetPageToUse(page_no);  // a new, empty page
  } else {
    slot = LoadPage(page_no);  // the records of the page that exist already
  }
  append_slot_ = slot;
  last_use_[static_cast<size_t>(slot)] = ++use_sequence_;
  TRecordsPage* page = slots_[static_cast<size_t>(slot)].get();
  // The page must end exactly at rec_no, so records stay consecutive.
  if (page->StartRecNo() + page->RecordCount() != rec_no) {
    throw Exception("TRecordsPage.AppendRecord - Page overflow.");
  }
  return page->AppendRecord(record);
}

void TvlRecordsArray::DeleteRecord(int32_t rec_no, int32_t last_rec_no) {
  const int32_t record_size = manager_->Geometry().RecordSize;
  if (rec_no != last_rec_no) {
    auto it = map_.find(rec_no / records_per_page_);
    // When the target page is not cached, nothing is copied here.
    if (it != map_.end()) {
      TRecordsPage* target = slots_[static_cast<size_t>(it->second)].get();
      // Locking the target keeps the load of the last record's page from evicting it before the
      // copy.
      target->Lock();
      try {
        const uint8_t* last = GetRecord(last_rec_no);
        std::memmove(target->GetRecordPtr(rec_no), last, static_cast<size_t>(record_size));
      } catch (...) {
        target->Unlock();
        throw;
      }
      target->Unlock();
    }
  }
  const int32_t last_page = last_rec_no / records_per_page_;
  auto it = map_.find(last_page);
  if (it == map_.end()) return;  // not cached: nothing to remove
  TRecordsPage* page = slots_[static_cast<size_t>(it->second)].get();
  page->DeleteLastRecord();
  // An emptied page is unmapped, and the append slot is cleared because the tail has moved.
  if (page->RecordCount() == 0) Unmap(it->second);
  append_slot_ = -1;
}

}  // namespace vel
