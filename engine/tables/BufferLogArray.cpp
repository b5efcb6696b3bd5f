#include "engine/tables/BufferLogArray.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/files/AbstractFile.h"
#include "engine/platform/Clock.h"
#include "engine/platform/Exception.h"

namespace vel {

TvlBufferLogArray::TvlBufferLogArray(TAbstractFile* record_file, int64_t records_start,
                                     int32_t record_size, uint64_t max_bytes)
    : record_file_(record_file),
      records_start_(records_start),
      record_size_(record_size),
      max_bytes_(max_bytes) {}

void TvlBufferLogArray::SetBlobFile(TAbstractFile* blob_file, int32_t block_size) {
  blob_file_ = blob_file;
  block_size_ = block_size;
}

void TvlBufferLogArray::SetRecordFile(TAbstractFile* record_file, int64_t records_start) {
  record_file_ = record_file;
  records_start_ = records_start;
}

void TvlBufferLogArray::AddRecord(int32_t rec_no, const uint8_t* data) {
  size_t offset = records_.size();
  records_.insert(records_.end(), data, data + record_size_);
  entries_.push_back({GetTickCount(), rec_no, 0, offset, static_cast<size_t>(record_size_), {}});
  newest_[rec_no] = offset;
  buffered_bytes_ += static_cast<size_t>(record_size_);
}

void TvlBufferLogArray::AddBlobData(int32_t rec_no, std::unique_ptr<uint8_t[]> data, size_t size,
                                    std::vector<TvlBlockRun> runs) {
  blobs_.push_back(std::move(data));
  entries_.push_back({GetTickCount(), rec_no, 1, blobs_.size() - 1, size, std::move(runs)});
  buffered_bytes_ += size;
}

const uint8_t* TvlBufferLogArray::FindRecord(int32_t rec_no) const {
  auto it = newest_.find(rec_no);
  return it == newest_.end() ? nullptr : records_.data() + it->second;
}

bool TvlBufferLogArray::FlushDue(uint64_t now_ms) const {
  if (entries_.empty()) return false;
  return buffered_bytes_ >= max_bytes_ || entries_.size() >= kMaxEntries ||
         now_ms - entries_.front().Tick > kMaxAgeMs;
}

void TvlBufferLogArray::FlushBuffers() {
  // Record images of consecutive record numbers are written as one piece.
  size_t i = 0;
  while (i < entries_.size()) {
    const TEntry& e = entries_[i];
    if (e.Kind == 0) {
      size_t j = i + 1;
      while (j < entries_.size() && entries_[j].Kind == 0 &&
             entries_[j].RecNo == entries_[j - 1].RecNo + 1 &&
             entries_[j].Offset == entries_[j - 1].Offset + entries_[j - 1].Size) {
        ++j;
      }
      int64_t pos = records_start_ + static_cast<int64_t>(e.RecNo) * record_size_;
      int64_t size = static_cast<int64_t>(entries_[j - 1].Offset + entries_[j - 1].Size - e.Offset);
      record_file_->WriteBufferAt(pos, records_.data() + e.Offset, size);
      i = j;
      continue;
    }
    const uint8_t* data = blobs_[e.Offset].get();
    size_t done = 0;
    for (const TvlBlockRun& run : e.Runs) {
      int64_t want = static_cast<int64_t>(run.BlockCount) * block_size_;
      int64_t written = 0;
      if (blob_file_ && done + static_cast<size_t>(want) <= e.Size) {
        written = blob_file_->WriteAt(static_cast<int64_t>(run.FirstBlock) * block_size_,
                                      data + done, want);
      }
      if (written != want) {
        throw Exception("TvlBufferLogArray.FlushBuffers - error writing data to blob file, xx = " +
                        std::to_string(written) + ", bc = " + std::to_string(want));
      }
      done += static_cast<size_t>(want);
    }
    ++i;
  }
  Clear();
}

void TvlBufferLogArray::Clear() {
  entries_.clear();
  records_.clear();
  blobs_.clear();
  newest_.clear();
  buffered_bytes_ = 0;
  if (records_.capacity() > (size_t{1} << 24)) records_.shrink_to_fit();
}

}  // namespace vel
