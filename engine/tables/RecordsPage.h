#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace vel {

class TVelDataManager;

// A page of the record cache: up to MaxRecordCount consecutive records,
// starting at record number StartRecNo. Records are held plain (deciphered).
class TRecordsPage {
 public:
  TRecordsPage(TVelDataManager* manager, int32_t record_size);

  // Allocates room for n records ("TRecordsPage.SetMaxRecordCount - Unable to
  // realloc memory." when that fails).
  void SetMaxRecordCount(int32_t n);
  int32_t MaxRecordCount() const { return max_record_count_; }

  // Address of a record held by the page; counts a use. Raises
  // "TRecordsPage.GetRecordPtr - Cannot find record" for a record not held.
  uint8_t* GetRecordPtr(int32_t rec_no);
  // Appends a copy of the record ("TRecordsPage.AppendRecord - Page
  // overflow." when full); returns its address.
  uint8_t* AppendRecord(const uint8_t* record);
  void CopyRecords(int32_t start_rec_no, uint8_t* dest, int32_t count) const;
  void DeleteLastRecord();
  // Loads count records starting at start_rec_no through the manager.
  void ReadRecords(int32_t start_rec_no, int32_t count);
  // Maps the page to a page number (-1: free) with no records.
  void Reset(int32_t page_no, int32_t start_rec_no, uint64_t tick);

  int32_t StartRecNo() const { return start_rec_no_; }
  int32_t RecordCount() const { return record_count_; }
  int32_t PageNo() const { return page_no_; }
  uint32_t UseCount() const { return use_count_; }
  uint64_t LastUseTick() const { return last_use_tick_; }
  int32_t LockCount() const { return lock_count_; }
  void Lock() { ++lock_count_; }
  void Unlock() {
    if (lock_count_ > 0) --lock_count_;
  }
  bool Holds(int32_t rec_no) const {
    return rec_no >= start_rec_no_ && rec_no < start_rec_no_ + record_count_;
  }

 private:
  int32_t max_record_count_ = 0;
  // Not zero-filled: a page is read or appended to before it is used.
  std::unique_ptr<uint8_t[]> buffer_;
  size_t buffer_size_ = 0;
  int32_t record_size_;
  TVelDataManager* manager_;  // not owned
  int32_t start_rec_no_ = 0;
  int32_t record_count_ = 0;
  int32_t page_no_ = -1;
  uint32_t use_count_ = 0;
  uint64_t last_use_tick_ = 0;
  int32_t lock_count_ = 0;
};

}  // namespace vel
