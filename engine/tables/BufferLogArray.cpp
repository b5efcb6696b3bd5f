/*
 * Buffers record images and BLOB data in memory and writes them to their files on FlushBuffers.
 * AddRecord appends each image to one byte buffer and points newest_ at the latest copy for its
 * record number, which is what FindRecord reads. AddBlobData keeps each BLOB buffer separately,
 * together with its block runs. FlushDue tells the caller when the byte, entry or age limit calls
 * for a flush. Clear empties everything, and also runs at the end of a flush in which every write
 * succeeded.
 */
#include "engine/tables/BufferLogArray.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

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
  // Earlier images of the same record stay in records_ and still count toward buffered_bytes_
  // until the log is cleared.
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
  // The pointer is into records_, so it stays valid only until the next AddRecord reallocates the
  // buffer or the log is cleared.
  return it == newest_.end() ? nullptr : records_.data() + it->second;
}

bool TvlBufferLogArray::FlushDue(uint64_t now_ms) const {
  if (entries_.empty()) return false;
  return buffered_bytes_ >= max_bytes_ || entries_.size() >= kMaxEntries ||
         now_ms - entries_.front().Tick > kMaxAgeMs;
}

void TvlBufferLogArray::FlushBuffers() {
  // Record images: the newest one of each record, by record number, and
  // consecutive record numbers as one write.
  std::vector<std::pair<int32_t, size_t>> newest(newest_.begin(), newest_.end());
  std::sort(newest.begin(), newest.end());
  const auto rs = static_cast<size_t>(record_size_);
  std::vector<uint8_t> run;
  size_t i = 0;
  while (i < newest.size()) {
    size_t j = i + 1;
    bool contiguous = true;
    while (j < newest.size() && newest[j].first == newest[j - 1].first + 1) {
      // Example: records 5, 6 and 7, logged once each in that order, sit at offsets 0, rs and 2rs
      // and go out in one write straight from records_. If 6 was logged again later, its newest
      // image lies elsewhere and the three are gathered into run first. A record 9 after them
      // starts a new write.
      contiguous = contiguous && newest[j].second == newest[j - 1].second + rs;
      ++j;
    }
    const uint8_t* data = records_.data() + newest[i].second;
    if (!contiguous) {
      run.resize((j - i) * rs);
      for (size_t k = i; k < j; ++k) {
        std::memcpy(run.data() + (k - i) * rs, records_.data() + newest[k].second, rs);
      }
      data = run.data();
    }
    const int64_t pos = records_start_ + static_cast<int64_t>(newest[i].first) * record_size_;
    record_file_->WriteBufferAt(pos, data, static_cast<int64_t>((j - i) * rs));
    i = j;
  }
  for (const TEntry& e : entries_) {
    if (e.Kind != 1) continue;
    const uint8_t* data = blobs_[e.Offset].get();
    size_t done = 0;
    for (const TvlBlockRun& r : e.Runs) {
      int64_t want = static_cast<int64_t>(r.BlockCount) * block_size_;
      int64_t written = 0;
      // A missing blob file, or data shorter than the runs need, leaves written at 0, which is
      // reported as a write error.
      if (blob_file_ && done + static_cast<size_t>(want) <= e.Size) {
        written = blob_file_->WriteAt(static_cast<int64_t>(r.FirstBlock) * block_size_, data + done,
                                      want);
      }
      if (written != want) {
        throw Exception("TvlBufferLogArray.FlushBuffers - error writing data to blob file, xx = " +
                        std::to_string(written) + ", bc = " + std::to_string(want));
      }
      done += static_cast<size_t>(want);
    }
  }
  // Reached only when every write succeeded, so a throw leaves all entries pending.
  Clear();
}

void TvlBufferLogArray::Clear() {
  entries_.clear();
  records_.clear();
  blobs_.clear();
  // Clearing a map walks all of its buckets: one that a big flush grew is
  // dropped, so that a log of a few records empties in time of its own size.
  if (newest_.bucket_count() > 64) {
    std::unordered_map<int32_t, size_t>().swap(newest_);
  } else {
    newest_.clear();
  }
  buffered_bytes_ = 0;
  // The byte buffer keeps its capacity unless it has grown beyond 16 MiB.
  if (records_.capacity() > (size_t{1} << 24)) records_.shrink_to_fit();
}

}  // namespace vel
