#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace vel {

class TAbstractFile;

// A run of BLOB blocks: the first block and the number of blocks.
struct TvlBlockRun {
  int32_t FirstBlock = 0;
  int32_t BlockCount = 0;
};

// The write-behind log of a table: record images and BLOB block data waiting
// to be written. A flush writes the newest image of each record, in record
// order, consecutive records in one write (a record logged twice is written
// once, with its newest image); then the BLOB data in the order it was
// added. Reads of a record that is still pending are served from here.
class TvlBufferLogArray {
 public:
  static constexpr size_t kMaxEntries = 10000;
  static constexpr uint64_t kMaxAgeMs = 1000;

  // max_bytes: a twentieth of the available memory when the log is created.
  TvlBufferLogArray(TAbstractFile* record_file, int64_t records_start, int32_t record_size,
                    uint64_t max_bytes);

  void SetBlobFile(TAbstractFile* blob_file, int32_t block_size);
  void SetRecordFile(TAbstractFile* record_file, int64_t records_start);

  // Kind 0: a copy of a record image to be written at its record number.
  void AddRecord(int32_t rec_no, const uint8_t* data);
  // Kind 1: BLOB data (taken over) to be written along the block runs.
  void AddBlobData(int32_t rec_no, std::unique_ptr<uint8_t[]> data, size_t size,
                   std::vector<TvlBlockRun> runs);

  // The newest pending image of a record, or null.
  const uint8_t* FindRecord(int32_t rec_no) const;
  size_t EntryCount() const { return entries_.size(); }
  size_t BufferedBytes() const { return buffered_bytes_; }
  // Whether entries wait and the size, count or age limit is reached.
  bool FlushDue(uint64_t now_ms) const;
  // Writes every entry and empties the log. On a failure the entries stay
  // pending (writing them again is harmless) and the error is raised.
  void FlushBuffers();
  // Forgets every entry without writing (the table was emptied).
  void Clear();

 private:
  struct TEntry {
    uint64_t Tick;
    int32_t RecNo;
    uint8_t Kind;
    size_t Offset;  // kind 0: into records_; kind 1: index into blobs_
    size_t Size;
    std::vector<TvlBlockRun> Runs;
  };

  TAbstractFile* record_file_;          // not owned
  TAbstractFile* blob_file_ = nullptr;  // not owned
  int64_t records_start_;
  int32_t record_size_;
  int32_t block_size_ = 0;
  uint64_t max_bytes_;
  std::vector<TEntry> entries_;
  std::vector<uint8_t> records_;
  std::vector<std::unique_ptr<uint8_t[]>> blobs_;
  std::unordered_map<int32_t, size_t> newest_;  // record number -> offset in records_
  size_t buffered_bytes_ = 0;
};

}  // namespace vel
