#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/AbstractFile.h"

namespace vel {

// The logical byte stream of a container, stored in one or more part files.
// Each part begins with a 280-byte part header:
//   off  size
//     0     8  signature "VLMVHFSS"
//     8     8  int64 MaxPartSize (bytes per part file, header included)
//    16   261  name of the next part (no folder), zero-terminated; empty in
//              the last part
//   277     3  not significant
// A part holds MaxPartSize - 280 data bytes. Later parts are named after the
// first file with a decimal number appended, in the same folder. The first
// part may sit at an offset inside a larger file (an embedded container).
// In memory mode the parts are memory files, loaded from the disk file when
// an existing container is opened and never written back.
class TvlContainerJournal;

class TVSFSHugeFile {
 public:
  static constexpr int64_t kPartHeaderSize = 280;
  static constexpr int64_t kMinPartSize = 380;
  static constexpr int64_t kDefaultPartSize = INT64_MAX - 1;  // 2^63 - 2: one file
  static constexpr size_t kMaxParts = 100000;

  // max_part_size -1: kDefaultPartSize (when creating). Raises "File part
  // size is too small. Minimal part size is 380" below the minimum.
  TVSFSHugeFile(std::string file_name, int64_t max_part_size, bool in_memory, bool exclusive,
                bool read_only);
  ~TVSFSHugeFile();
  TVSFSHugeFile(const TVSFSHugeFile&) = delete;
  TVSFSHugeFile& operator=(const TVSFSHugeFile&) = delete;

  // Creates the first part (after deleting an existing chain), or opens the
  // chain. With ignore_chain, a readable first part suffices.
  [[nodiscard]] bool InternalOpen(bool create, bool ignore_chain);
  void Close();
  bool IsOpen() const { return is_open_; }

  int64_t Read(void* buffer, int64_t count);
  // Reads at pos without moving the position.
  int64_t ReadAt(int64_t pos, void* buffer, int64_t count);
  void ReadBuffer(void* buffer, int64_t count);
  int64_t Write(const void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  int64_t Seek(int origin, int64_t offset);
  void SetSize(int64_t size);
  int64_t GetSize() const { return size_; }
  int64_t GetPosition() const { return position_; }
  void Flush();

  void AppendPartFile();
  void DeleteLastPartFile();

  const std::string& FileName() const { return file_name_; }
  int64_t MaxPartSize() const { return max_part_size_; }
  int64_t EmbedOffset() const { return embed_offset_; }
  size_t PartCount() const { return parts_.size(); }
  const std::string& PartPath(size_t i) const { return part_paths_[i]; }
  bool ReadOnly() const { return read_only_; }
  bool InMemory() const { return in_memory_; }
  // Creating makes a new first part and fails when a file of that name
  // exists (instead of replacing the chain).
  void SetCreateNew(bool value) { create_new_ = value; }
  // Told before every write and resize (not owned; null: none).
  void SetJournal(TvlContainerJournal* journal) { journal_ = journal; }

  // Held overwrites: while on, writes to the bytes below `limit` (those
  // that existed when the journal's unit began) stay in memory, whole
  // pages of page_size bytes, and reads see them; WriteHeld puts them in
  // place. The journal holds them so that its records reach the disk with
  // one sync before the first overwrite they protect, not one per page.
  void HoldOverwrites(int64_t page_size, int64_t limit);
  bool HoldsOverwrites() const { return hold_page_ > 0; }
  bool HasHeld() const { return !held_.empty(); }
  size_t HeldBytes() const { return held_.size() * static_cast<size_t>(hold_page_); }
  // Writes the held pages in place (holding goes on).
  void WriteHeld();
  // Writes the held pages in place and stops holding.
  void StopHolding();
  // Forgets the held pages (the unit is rolled back) and stops holding.
  void DropHeld();

 private:
  std::unique_ptr<TAbstractFile> OpenPart(const std::string& path, bool create);
  void WritePartHeader(size_t part, const std::string& next_name);
  int64_t FindEmbedOffset(TAbstractFile& first);
  // Part index and physical offset of a logical position.
  void Locate(int64_t pos, size_t& part, int64_t& physical) const;
  int64_t PartDataCapacity(size_t part) const;
  void DeleteChain();
  void ResizeParts(int64_t size);
  // Writes at the position into the parts (no journal, no holding).
  int64_t WriteParts(const uint8_t* in, int64_t count);
  // Keeps [pos, pos + count) below the hold limit in held pages.
  void Hold(int64_t pos, const uint8_t* in, int64_t count);

  std::string file_name_;
  bool exclusive_;
  bool read_only_;
  bool in_memory_;
  bool create_new_ = false;
  int64_t position_ = 0;
  int64_t size_ = 0;
  int64_t max_part_size_;
  int64_t capacity_ = 0;
  std::vector<std::unique_ptr<TAbstractFile>> parts_;
  std::vector<std::string> part_paths_;
  bool is_open_ = false;
  int64_t embed_offset_ = 0;
  TvlContainerJournal* journal_ = nullptr;
  int64_t hold_page_ = 0;  // 0: writes are not held
  int64_t hold_limit_ = 0;
  std::map<int64_t, std::vector<uint8_t>> held_;  // page number -> its bytes
};

// Whether a part name written in a header is the first part's name followed
// by decimal digits (and nothing else: no folder).
bool IsValidNextPartName(const std::string& first_name, const std::string& next_name);

}  // namespace vel
