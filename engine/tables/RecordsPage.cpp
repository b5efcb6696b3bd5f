/*
 * Manages one cache page: a buffer sized by SetMaxRecordCount that holds consecutive records from
 * StartRecNo, filled either by ReadRecords through the manager or by AppendRecord. Reset remaps
 * the page but leaves the buffer alone. After a Reset, the page must be read or appended to before
 * GetRecordPtr or CopyRecords can find anything, since Holds bounds both.
 */
#include "engine/tables/RecordsPage.h"

#include <cstring>
#include <new>

#include "engine/platform/Exception.h"
#include "engine/tables/VelDataManager.h"

namespace vel {

TRecordsPage::TRecordsPage(TVelDataManager* manager, int32_t record_size)
    : record_size_(record_size), manager_(manager) {}

void TRecordsPage::SetMaxRecordCount(int32_t n) {
  try {
    // The byte size is n times the record size, so 64 records of 40 bytes need 2560 bytes. The
    // buffer is replaced only when that size changes, and a new buffer does not carry over the old
    // records.
    const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(record_size_);
    if (bytes != buffer_size_) {
      buffer_.reset(new uint8_t[bytes]);
      buffer_size_ = bytes;
    }
  } catch (const std::bad_alloc&) {
    throw Exception("TRecordsPage.SetMaxRecordCount - Unable to realloc memory.");
  }
  max_record_count_ = n;
  // Clamping the count keeps Holds and AppendRecord within the new buffer.
  if (record_count_ > n) record_count_ = n;
}

uint8_t* TRecordsPage::GetRecordPtr(int32_t rec_no) {
  if (!Holds(rec_no)) throw Exception("TRecordsPage.GetRecordPtr - Cannot find record");
  ++use_count_;
  // The offset is relative to the page start: with StartRecNo 100 and 40-byte records, record 103
  // lies at byte 120.
  return buffer_.get() + static_cast<size_t>(rec_no - start_rec_no_) * record_size_;
}

uint8_t* TRecordsPage::AppendRecord(const uint8_t* record) {
  if (record_count_ >= max_record_count_) {
    throw Exception("TRecordsPage.AppendRecord - Page overflow.");
  }
  // Appended records follow the held ones, so the new record's number is StartRecNo plus the old
  // count.
  uint8_t* p = buffer_.get() + static_cast<size_t>(record_count_) * record_size_;
  std::memcpy(p, record, static_cast<size_t>(record_size_));
  ++record_count_;
  return p;
}

void TRecordsPage::CopyRecords(int32_t start_rec_no, uint8_t* dest, int32_t count) const {
  if (!Holds(start_rec_no))
    throw Exception("TRecordsPage.CopyRecords - StartRecNo is not in this page.");
  // The range must end within the held records: a page starting at 100 and holding 10 records
  // allows at most 5 records to be copied from 105.
  if (start_rec_no + count > start_rec_no_ + record_count_) {
    throw Exception("TRecordsPage.CopyRecords - Copy more records than available.");
  }
  std::memcpy(dest,
              buffer_.get() + static_cast<size_t>(start_rec_no - start_rec_no_) * record_size_,
              static_cast<size_t>(count) * record_size_);
}

void TRecordsPage::DeleteLastRecord() {
  if (record_count_ == 0) throw Exception("TRecordsPage.DeleteLastRecord - Page is already empty.");
  --record_count_;
}

void TRecordsPage::ReadRecords(int32_t start_rec_no, int32_t count) {
  if (count > max_record_count_)
    throw Exception("TRecordsPage.ReadRecords - Cannot read so many records.");
  manager_->ReadRecordsFromStore(start_rec_no, count, buffer_.get());
  // The mapping changes only after the manager's read returns, so a read that throws leaves the
  // old start and count.
  start_rec_no_ = start_rec_no;
  record_count_ = count;
}

void TRecordsPage::Reset(int32_t page_no, int32_t start_rec_no, uint64_t tick) {
  page_no_ = page_no;
  start_rec_no_ = start_rec_no;
  // The buffer is kept and not cleared; the page holds nothing until records are read or appended.
  record_count_ = 0;
  use_count_ = 0;
  last_use_tick_ = tick;
  lock_count_ = 0;
}

}  // namespace vel
