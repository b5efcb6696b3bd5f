#include "engine/tables/RecordsArray.h"

#include <algorithm>
#include <cstring>

#include "engine/platform/Clock.h"
#include "engine/platform/Exception.h"
#include "engine/tables/VelDataManager.h"

namespace vel {

namespace {
constexpr int32_t kBigPageCount = 50;
constexpr int32_t kSmallPageCount = 25;
constexpr uint64_t kRecentUseMs = 100;
}  // namespace

TvlRecordsArray::TvlRecordsArray(TVelDataManager* manager, int32_t expected_record_count,
                                 bool cache_disabled)
    : manager_(manager),
      cache_disabled_(cache_disabled),
      expected_record_count_(expected_record_count) {
  Configure();
}

// Sizing: the big configuration holds the whole table when it fits in a third
// of the available memory, in 50 pages of expected/3 + 1 records (1000 when
// the expected count is unknown), grown so that the pages hold twice the
// current table; otherwise 25 pages of one record.
void TvlRecordsArray::Configure() {
  slots_.clear();
  map_.clear();
  append_slot_ = -1;
  pending_shrink_ = false;
  const int32_t record_size = manager_->Geometry().RecordSize;
  const int64_t records = manager_->RecordCount();
  uint64_t memory = SystemInfo().AvailablePhysicalMemory();
  int64_t fit = record_size > 0 ? static_cast<int64_t>(memory / 3 / record_size) : 0;
  big_cache_ = !cache_disabled_ && records <= fit;
  if (big_cache_) {
    int64_t per_page =
        expected_record_count_ == -1 ? 1000 : std::max<int64_t>(expected_record_count_, 0) / 3 + 1;
    per_page = std::max<int64_t>(per_page, records * 2 / kBigPageCount + 1);
    per_page = std::min<int64_t>(per_page, INT32_MAX / kBigPageCount);
    records_per_page_ = static_cast<int32_t>(per_page);
    page_count_ = kBigPageCount;
    if (static_cast<int64_t>(page_count_) * records_per_page_ < records) big_cache_ = false;
  }
  if (!big_cache_) {
    records_per_page_ = 1;
    page_count_ = kSmallPageCount;
  }
  slots_.resize(static_cast<size_t>(page_count_));
}

bool TvlRecordsArray::AnyLocked() const {
  for (const auto& s : slots_) {
    if (s && s->PageNo() >= 0 && s->LockCount() > 0) return true;
  }
  return false;
}

void TvlRecordsArray::ShrinkIfPending() {
  if (!pending_shrink_ || AnyLocked()) return;
  if (big_cache_) {
    cache_disabled_ = true;  // the small configuration from now on
    Configure();
    cache_disabled_ = false;
  } else {
    pending_shrink_ = false;
  }
}

void TvlRecordsArray::Invalidate() {
  for (auto& s : slots_) {
    if (s) s->Reset(-1, 0, 0);
  }
  map_.clear();
  append_slot_ = -1;
}

void TvlRecordsArray::Unmap(int32_t slot) {
  TRecordsPage* page = slots_[static_cast<size_t>(slot)].get();
  if (page->PageNo() >= 0) map_.erase(page->PageNo());
  if (append_slot_ == slot) append_slot_ = -1;
  page->Reset(-1, 0, page->LastUseTick());
}

int32_t TvlRecordsArray::GetPageToUse(int32_t page_no) {
  const uint64_t now = GetTickCount();
  int32_t chosen = -1;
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
  if (chosen < 0) {
    int32_t lru = -1, fewest = -1;
    for (int32_t i = 0; i < page_count_; ++i) {
      const TRecordsPage* p = slots_[static_cast<size_t>(i)].get();
      if (p->LockCount() > 0 || i == append_slot_) continue;
      if (now - p->LastUseTick() > kRecentUseMs &&
          (lru < 0 || p->LastUseTick() < slots_[static_cast<size_t>(lru)]->LastUseTick())) {
        lru = i;
      }
      if (fewest < 0 || p->UseCount() < slots_[static_cast<size_t>(fewest)]->UseCount()) fewest = i;
    }
    chosen = lru >= 0 ? lru : fewest;
    if (chosen < 0) throw Exception("TvlRecordsArray.GetPageToUse - There are no free pages.");
    Unmap(chosen);
    pending_shrink_ = true;
  }
  TRecordsPage* page = slots_[static_cast<size_t>(chosen)].get();
  if (page->MaxRecordCount() != records_per_page_) page->SetMaxRecordCount(records_per_page_);
  page->Reset(page_no, page_no * records_per_page_, now);
  map_[page_no] = chosen;
  return chosen;
}

int32_t TvlRecordsArray::LoadPage(int32_t page_no) {
  auto it = map_.find(page_no);
  if (it != map_.end()) return it->second;
  int32_t slot = GetPageToUse(page_no);
  const int32_t start = page_no * records_per_page_;
  const int32_t count = std::min(records_per_page_, manager_->RecordCount() - start);
  try {
    if (count > 0) slots_[static_cast<size_t>(slot)]->ReadRecords(start, count);
  } catch (...) {
    Unmap(slot);
    throw;
  }
  return slot;
}

uint8_t* TvlRecordsArray::GetRecord(int32_t rec_no) {
  ShrinkIfPending();
  int32_t slot = LoadPage(rec_no / records_per_page_);
  TRecordsPage* page = slots_[static_cast<size_t>(slot)].get();
  uint8_t* p = page->GetRecordPtr(rec_no);
  return p;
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
  if (big_cache_ && static_cast<int64_t>(page_count_) * records_per_page_ <= rec_no &&
      !AnyLocked()) {
    Configure();  // the table outgrew the big configuration
  }
  ShrinkIfPending();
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
  TRecordsPage* page = slots_[static_cast<size_t>(slot)].get();
  if (page->StartRecNo() + page->RecordCount() != rec_no) {
    throw Exception("TRecordsPage.AppendRecord - Page overflow.");
  }
  return page->AppendRecord(record);
}

void TvlRecordsArray::DeleteRecord(int32_t rec_no, int32_t last_rec_no) {
  const int32_t record_size = manager_->Geometry().RecordSize;
  if (rec_no != last_rec_no) {
    auto it = map_.find(rec_no / records_per_page_);
    if (it != map_.end()) {
      TRecordsPage* target = slots_[static_cast<size_t>(it->second)].get();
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
  if (page->RecordCount() == 0) Unmap(it->second);
  append_slot_ = -1;
}

}  // namespace vel
