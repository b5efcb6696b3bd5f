/*
 * Presents a chain of part files, on disk or loaded into memory, as one byte stream. Each part
 * starts with a fixed-size header holding a signature, the maximum part size and the next part's
 * name. The first part may sit inside a larger file at embed_offset_, and Locate maps each stream
 * position to a part and a physical offset. InternalOpen walks and validates the chain, while
 * AppendPartFile and DeleteLastPartFile grow and shrink it. Writes below a limit can be held in
 * page buffers until WriteHeld puts them in place, and an optional journal is told of writes,
 * resizes and failures.
 */
#include "engine/files/VSFSHugeFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/files/ContainerFaults.h"
#include "engine/files/ContainerJournal.h"
#include "engine/files/DiskFile.h"
#include "engine/files/MemoryFile.h"
#include "engine/platform/Bytes.h"
#include "engine/platform/Exception.h"

namespace vel {
namespace {

constexpr char kPartSignature[8] = {'V', 'L', 'M', 'V', 'H', 'F', 'S', 'S'};
constexpr char kContainerSignature[8] = {'V', 'L', 'S', 'F', 'S', 'S', 'G', 'N'};
// These are the offset and length of the next-part name field inside a part header.
constexpr size_t kNextNameOffset = 16;
constexpr size_t kNextNameSize = 261;

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

[[noreturn]] void WriteFault() { throw Exception("TVSFSHugeFile - write error"); }

}  // namespace

// A next part name must be the first part's name followed by one or more digits; e.g. with first
// "data", "data1" passes while "data" and "data1x" fail.
bool IsValidNextPartName(const std::string& first_name, const std::string& next_name) {
  if (next_name.size() <= first_name.size() ||
      next_name.compare(0, first_name.size(), first_name)) {
    return false;
  }
  for (size_t i = first_name.size(); i < next_name.size(); ++i) {
    if (next_name[i] < '0' || next_name[i] > '9') return false;
  }
  return true;
}

TVSFSHugeFile::TVSFSHugeFile(std::string file_name, int64_t max_part_size, bool in_memory,
                             bool exclusive, bool read_only)
    : file_name_(std::move(file_name)),
      exclusive_(exclusive),
      read_only_(read_only),
      in_memory_(in_memory),
      max_part_size_(max_part_size == -1 ? kDefaultPartSize : max_part_size) {
  // capacity_ is the number of data bytes each part holds after its header.
  if (max_part_size_ < kMinPartSize) {
    throw Exception("File part size is too small. Minimal part size is " +
                    std::to_string(kMinPartSize));
  }
  capacity_ = max_part_size_ - kPartHeaderSize;
}

TVSFSHugeFile::~TVSFSHugeFile() {
  try {
    Close();
  } catch (const std::exception&) {
  }
}

std::unique_ptr<TAbstractFile> TVSFSHugeFile::OpenPart(const std::string& path, bool create) {
  if (in_memory_) {
    // A memory part starts empty and is filled from the disk file at path, unless the part is
    // being created.
    auto part = std::make_unique<TMemoryFile>(nullptr, BaseName(path));
    part->Open(true);
    if (!create) {
      TDiskFile source(nullptr, BaseName(path), "");
      source.SetFullPath(path);
      source.TAbstractFile::SetReadOnly(true);
      source.SetReadOnlyFallback(false);
      source.Open(false);
      part->CopyFrom(source, 0);
    }
    return part;
  }
  auto part = std::make_unique<TDiskFile>(nullptr, BaseName(path), "");
  part->SetFullPath(path);
  part->TAbstractFile::SetReadOnly(read_only_);
  part->TAbstractFile::SetExclusive(exclusive_);
  part->SetReadOnlyFallback(false);
  part->SetCreateNew(create && create_new_);
  part->Open(create);
  return part;
}

void TVSFSHugeFile::WritePartHeader(size_t part, const std::string& next_name) {
  // The header is zero-filled, so the next name is NUL-terminated; a longer name is cut to
  // kNextNameSize - 1 bytes.
  uint8_t h[kPartHeaderSize] = {};
  std::memcpy(h, kPartSignature, 8);
  StoreLe<int64_t>(h + 8, max_part_size_);
  std::memcpy(h + kNextNameOffset, next_name.data(), std::min(next_name.size(), kNextNameSize - 1));
  if (!vlContainerWriteAllowed()) WriteFault();
  // Part 0's header sits at embed_offset_, where the chain starts inside its file.
  parts_[part]->WriteBufferAt(part == 0 ? embed_offset_ : 0, h, kPartHeaderSize);
}

int64_t TVSFSHugeFile::FindEmbedOffset(TAbstractFile& first) {
  const int64_t size = first.GetSize();
  std::vector<uint8_t> buf(65535 + 16);
  // The file is scanned in 65535-byte steps, each reading 16 bytes more, so a signature straddling
  // a step boundary is still seen.
  for (int64_t start = 0; start < size; start += 65535) {
    int64_t n = first.ReadAt(start, buf.data(), std::min<int64_t>(size - start, 65535 + 16));
    for (int64_t i = 0; i + 4 <= n && i < 65535; ++i) {
      if (std::memcmp(&buf[static_cast<size_t>(i)], kPartSignature, 4) != 0) continue;
      const int64_t at = start + i;
      // A candidate needs room for a full part header plus 8 bytes: the part signature, then the
      // container signature right after the header.
      if (size - at < kPartHeaderSize + 8) continue;
      uint8_t probe[kPartHeaderSize + 8];
      if (first.ReadAt(at, probe, sizeof probe) != static_cast<int64_t>(sizeof probe)) continue;
      if (std::memcmp(probe, kPartSignature, 8) == 0 &&
          std::memcmp(probe + kPartHeaderSize, kContainerSignature, 8) == 0) {
        return at;
      }
    }
  }
  // When no embedded header is found, the chain starts at offset 0.
  return 0;
}

void TVSFSHugeFile::DeleteChain() {
  std::string path = file_name_;
  std::set<std::string> seen;
  const std::string first = BaseName(file_name_);
  // The walk follows the chain from the first part and stops at a missing file, an empty next name
  // or a path already visited.
  while (!path.empty() && Exists(path) && seen.insert(path).second) {
    std::string next;
    {
      TDiskFile part(nullptr, BaseName(path), "");
      part.SetFullPath(path);
      part.TAbstractFile::SetReadOnly(true);
      part.SetReadOnlyFallback(false);
      try {
        part.Open(false);
        uint8_t h[kPartHeaderSize];
        // A part whose header cannot be read or lacks the signature ends the walk with an empty
        // next name; errors opening it are ignored.
        if (part.ReadAt(0, h, kPartHeaderSize) == kPartHeaderSize &&
            std::memcmp(h, kPartSignature, 8) == 0) {
          next.assign(reinterpret_cast<const char*>(h + kNextNameOffset),
                      strnlen(reinterpret_cast<const char*>(h + kNextNameOffset), kNextNameSize));
        }
      } catch (const Exception&) {
      }
    }
    // Only files of this container's own chain are ever deleted.
    if (path != file_name_) ::unlink(path.c_str());
    // Only names made of the first part's name plus digits are followed, so a header cannot lead
    // the walk to an unrelated file.
    path = IsValidNextPartName(first, next) ? Folder(file_name_) + next : std::string();
  }
}

bool TVSFSHugeFile::InternalOpen(bool create, bool ignore_chain) {
  if (is_open_) throw Exception("TVSFSHugeFile.InternalOpen - File is already open.");
  if (!parts_.empty()) throw Exception("TVSFSHugeFile.InternalOpen - File was not closed.");
  embed_offset_ = 0;
  position_ = 0;
  size_ = 0;
  try {
    if (create) {
      // On create, parts left on disk by an earlier chain are removed first, unless the part is in
      // memory or create_new_ is set.
      if (!in_memory_ && !create_new_) DeleteChain();
      parts_.push_back(OpenPart(file_name_, true));
      part_paths_.push_back(file_name_);
      // A new first part has an empty next name, so the chain has one part.
      WritePartHeader(0, "");
      is_open_ = true;
      return true;
    }
    const std::string first_name = BaseName(file_name_);
    std::string path = file_name_;
    std::set<std::string> seen;
    while (true) {
      // Revisiting a path, or reaching kMaxParts, ends the walk.
      if (!seen.insert(path).second || parts_.size() >= kMaxParts) break;  // a loop
      std::unique_ptr<TAbstractFile> part;
      try {
        part = OpenPart(path, false);
      } catch (const Exception&) {
        // A first part that cannot be opened raises, as does any part when ignore_chain is false,
        // and the raise becomes false below; with ignore_chain, later parts that fail just end the
        // chain.
        if (parts_.empty() || !ignore_chain) throw;
        break;
      }
      const size_t index = parts_.size();
      // Only the first part is searched for an embedded header.
      if (index == 0) embed_offset_ = FindEmbedOffset(*part);
      const int64_t at = index == 0 ? embed_offset_ : 0;
      uint8_t h[kPartHeaderSize];
      bool ok = part->GetSize() - at >= kPartHeaderSize &&
                part->ReadAt(at, h, kPartHeaderSize) == kPartHeaderSize &&
                std::memcmp(h, kPartSignature, 8) == 0;
      int64_t max_size = ok ? LoadLe<int64_t>(h + 8) : 0;
      if (index == 0 && ok) {
        // The first part's header sets max_part_size_ and capacity_ for the whole chain, replacing
        // the constructor's values.
        ok = max_size >= kMinPartSize;
        if (ok) {
          max_part_size_ = max_size;
          capacity_ = max_part_size_ - kPartHeaderSize;
          // embed_offset_ must leave room for data in part 0.
          ok = embed_offset_ < capacity_;
        }
      }
      if (!ok) {
        if (index == 0 || !ignore_chain) {
          Close();
          return false;
        }
        break;
      }
      std::string next(reinterpret_cast<const char*>(h + kNextNameOffset),
                       strnlen(reinterpret_cast<const char*>(h + kNextNameOffset), kNextNameSize));
      const bool last = next.empty();
      // Every part except the last must be full at max_part_size_.
      if (!last && (!IsValidNextPartName(first_name, next) || part->GetSize() < max_part_size_)) {
        // A damaged chain: a name that is not ours, or a part that is not full.
        if (!ignore_chain) {
          Close();
          return false;
        }
        // With ignore_chain, a damaged part is kept as the last one.
        parts_.push_back(std::move(part));
        part_paths_.push_back(path);
        break;
      }
      parts_.push_back(std::move(part));
      part_paths_.push_back(path);
      if (last) break;
      path = Folder(file_name_) + next;
    }
    // The size is the sum of each part's bytes past its header, minus embed_offset_; e.g. capacity
    // 1000, header H, embed 100, parts of 1000+H and 300+H bytes give 1000 + 300 - 100 = 1200.
    int64_t total = -embed_offset_;
    for (auto& p : parts_) total += std::max<int64_t>(p->GetSize() - kPartHeaderSize, 0);
    size_ = std::max<int64_t>(total, 0);
    // A part never holds more than its capacity.
    int64_t limit = static_cast<int64_t>(parts_.size()) * capacity_ - embed_offset_;
    size_ = std::min(size_, limit);
    is_open_ = true;
    return true;
  } catch (const Exception&) {
    Close();
    return false;
  }
}

void TVSFSHugeFile::Close() {
  for (auto& p : parts_) {
    // Parts are closed and dropped, and clearing is_open_ lets InternalOpen run again.
    if (p) p->Close();
  }
  parts_.clear();
  part_paths_.clear();
  is_open_ = false;
}

int64_t TVSFSHugeFile::PartDataCapacity(size_t part) const {
  // Part 0 holds less data because embed_offset_ shifts the stream's start into it.
  return part == 0 ? capacity_ - embed_offset_ : capacity_;
}

void TVSFSHugeFile::Locate(int64_t pos, size_t& part, int64_t& physical) const {
  // Adding embed_offset_ places stream position 0 at embed_offset_ past part 0's header; e.g.
  // capacity 1000, embed 100: position 950 gives q 1050, so part 1 at physical H + 50.
  const int64_t q = pos + embed_offset_;
  part = static_cast<size_t>(q / capacity_);
  int64_t offset = q % capacity_;
  physical = kPartHeaderSize + offset;  // part 0: offset counts from the file start
}

void TVSFSHugeFile::Flush() {
  for (auto& p : parts_) p->Flush();
}

int64_t TVSFSHugeFile::Read(void* buffer, int64_t count) {
  // A position past the end is an error; at the end exactly, the read returns 0 bytes.
  if (position_ > size_) throw Exception("TVSFSHugeFile.Read - Stream read error.");
  auto* out = static_cast<uint8_t*>(buffer);
  const int64_t from = position_;
  int64_t done = 0;
  count = std::min(count, size_ - position_);
  while (done < count) {
    size_t part;
    int64_t physical;
    Locate(position_, part, physical);
    if (part >= parts_.size()) break;
    // Each pass reads at most to the end of the current part; e.g. capacity 1000 and physical H +
    // 950 leave 50 bytes.
    const int64_t room = capacity_ + kPartHeaderSize - physical;
    const int64_t n = std::min(count - done, room);
    const int64_t got = parts_[part]->ReadAt(physical, out + done, n);
    done += got;
    position_ += got;
    // A short read ends the loop, and done counts only what was read.
    if (got < n) break;
  }
  // Held pages are newer than the parts.
  if (!held_.empty() && done > 0) {
    // Held pages overlapping [from, from + done) are copied over the part data. upper_bound(from /
    // hold_page_ - 1) starts at the page containing from; e.g. with page 4096 and from 5000 it
    // starts at page 1.
    for (auto it = held_.upper_bound(from / hold_page_ - 1);
         it != held_.end() && it->first * hold_page_ < from + done; ++it) {
      const int64_t start = it->first * hold_page_;
      const int64_t a = std::max(start, from);
      const int64_t b = std::min(start + static_cast<int64_t>(it->second.size()), from + done);
      if (a < b) {
        std::memcpy(out + (a - from), it->second.data() + (a - start), static_cast<size_t>(b - a));
      }
    }
  }
  return done;
}

int64_t TVSFSHugeFile::ReadAt(int64_t pos, void* buffer, int64_t count) {
  // position_ is restored even when Read raises.
  const int64_t saved = position_;
  position_ = pos;
  int64_t got = 0;
  try {
    got = Read(buffer, count);
  } catch (...) {
    position_ = saved;
    throw;
  }
  position_ = saved;
  return got;
}

void TVSFSHugeFile::ReadBuffer(void* buffer, int64_t count) {
  // Anything less than the full count raises.
  if (count > 0 && Read(buffer, count) != count) {
    throw Exception("TVSFSHugeFile.ReadBuffer - Stream read error");
  }
}

void TVSFSHugeFile::HoldOverwrites(int64_t page_size, int64_t limit) {
  // Pages held under the old page size are written out before the size changes.
  if (!held_.empty()) WriteHeld();
  hold_page_ = page_size;
  hold_limit_ = limit;
}

void TVSFSHugeFile::Hold(int64_t pos, const uint8_t* in, int64_t count) {
  const int64_t end = pos + count;
  // Every hold page the write touches is covered; e.g. page 4096, pos 4000, count 200 touches
  // pages 0 and 1.
  for (int64_t p = pos / hold_page_; p * hold_page_ < end; ++p) {
    const int64_t start = p * hold_page_;
    auto it = held_.find(p);
    if (it == held_.end()) {
      // The page as it stands (its old bytes were journaled already).
      std::vector<uint8_t> page(static_cast<size_t>(std::min(hold_page_, hold_limit_ - start)));
      if (ReadAt(start, page.data(), static_cast<int64_t>(page.size())) !=
          static_cast<int64_t>(page.size())) {
        throw Exception("TVSFSHugeFile.Write - cannot read the page at " + std::to_string(start));
      }
      it = held_.emplace(p, std::move(page)).first;
    }
    const int64_t a = std::max(start, pos);
    const int64_t b = std::min(start + static_cast<int64_t>(it->second.size()), end);
    std::memcpy(it->second.data() + (a - start), in + (a - pos), static_cast<size_t>(b - a));
  }
}

void TVSFSHugeFile::WriteHeld() {
  const int64_t saved = position_;
  while (!held_.empty()) {
    auto it = held_.begin();
    // Each page goes through WriteParts, so writing it neither journals it again nor holds it
    // again.
    position_ = it->first * hold_page_;
    const auto n = static_cast<int64_t>(it->second.size());
    if (WriteParts(it->second.data(), n) != n) {
      // On failure, the pages not yet written stay held and position_ is restored.
      position_ = saved;
      if (journal_) journal_->NoteFailure();
      throw Exception("TVSFSHugeFile.WriteHeld - Stream write error");
    }
    held_.erase(it);
  }
  position_ = saved;
}

void TVSFSHugeFile::StopHolding() {
  if (!held_.empty()) WriteHeld();
  // With hold_page_ 0, Write stops holding and goes straight to the parts.
  hold_page_ = 0;
}

void TVSFSHugeFile::DropHeld() {
  // Held changes are discarded unwritten.
  hold_page_ = 0;
  held_.clear();
}

int64_t TVSFSHugeFile::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (read_only_) return 0;
  // The journal is told of each accepted write before any byte changes, held writes included.
  if (journal_) journal_->BeforeWrite(position_, count, static_cast<const uint8_t*>(buffer));
  if (position_ > size_) {
    // The gap up to the write position is first covered by growing the parts to it.
    int64_t pos = position_;
    SetSize(pos);
    position_ = pos;
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  // Bytes below hold_limit_ are held, and the rest goes to the parts; e.g. limit 8192, position
  // 8000, count 500: 192 bytes held and 308 written.
  if (hold_page_ > 0 && position_ < hold_limit_) {
    const int64_t held = std::min(count, hold_limit_ - position_);
    try {
      Hold(position_, in, held);
    } catch (...) {
      if (journal_) journal_->NoteFailure();
      throw;
    }
    position_ += held;
    if (held == count) return count;
    return held + WriteParts(in + held, count - held);
  }
  return WriteParts(in, count);
}

int64_t TVSFSHugeFile::WriteParts(const uint8_t* in, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    size_t part;
    int64_t physical;
    Locate(position_, part, physical);
    try {
      while (part >= parts_.size()) AppendPartFile();
    } catch (...) {
      if (journal_) journal_->NoteFailure();
      throw;
    }
    const int64_t room = capacity_ + kPartHeaderSize - physical;
    const int64_t n = std::min(count - done, room);
    // When container writes are not allowed, the loop stops and a short count is returned.
    if (!vlContainerWriteAllowed()) break;
    const int64_t put = parts_[part]->WriteAt(physical, in + done, n);
    done += put;
    position_ += put;
    if (put < n) break;
  }
  // size_ grows to cover what was written, even after a short write.
  size_ = std::max(size_, position_);
  if (done < count && journal_) journal_->NoteFailure();
  return done;
}

void TVSFSHugeFile::WriteBuffer(const void* buffer, int64_t count) {
  if (count > 0 && Write(buffer, count) != count) {
    throw Exception("TVSFSHugeFile.WriteBuffer - Stream write error");
  }
}

int64_t TVSFSHugeFile::Seek(int origin, int64_t offset) {
  int64_t pos;
  if (origin == kSeekBeginning) {
    if (offset < 0) throw Exception("TVSFSHugeFile.Seek - Offset < 0 from file beginning.");
    pos = offset;
  } else if (origin == kSeekCurrent) {
    pos = position_ + offset;
  } else {
    pos = size_ + offset;
  }
  // A negative target from the current position or the end is ignored, and the position stays as
  // it was.
  if (pos >= 0) position_ = pos;
  return position_;
}

void TVSFSHugeFile::SetSize(int64_t size) {
  if (size < 0) size = 0;
  // Held pages go in place before a cut: the new length applies to them
  // too (growing leaves them as they are).
  if (!held_.empty() && size < size_) {
    // With a journal present, the journal writes the held pages itself.
    if (journal_) {
      journal_->WriteHeldPages();
    } else {
      WriteHeld();
    }
  }
  if (journal_) {
    // (A unit that starts here begins holding below the old length.)
    journal_->BeforeResize(size);
    try {
      ResizeParts(size);
    } catch (...) {
      journal_->NoteFailure();
      throw;
    }
  } else {
    ResizeParts(size);
  }
  // Only bytes the stream still has are held.
  hold_limit_ = std::min(hold_limit_, size);
}

void TVSFSHugeFile::ResizeParts(int64_t size) {
  if (!vlContainerWriteAllowed()) WriteFault();
  // The part that holds the last byte (the first part for an empty stream).
  size_t last = size == 0 ? 0 : static_cast<size_t>((size - 1 + embed_offset_) / capacity_);
  while (parts_.size() <= last) AppendPartFile();
  while (parts_.size() > last + 1) DeleteLastPartFile();
  // Every part before the last is padded or cut to max_part_size_, which InternalOpen requires of
  // a chained part.
  for (size_t i = 0; i + 1 < parts_.size(); ++i) {
    if (parts_[i]->GetSize() != max_part_size_) parts_[i]->SetSize(max_part_size_);
  }
  // E.g. capacity 1000, embed 100, size 1500: last = 1599 / 1000 = 1 and end_in_last = 1600 - 1000
  // = 600, so part 1 becomes H + 600 bytes.
  const int64_t end_in_last = size + embed_offset_ - static_cast<int64_t>(last) * capacity_;
  parts_[last]->SetSize(kPartHeaderSize + end_in_last);
  size_ = size;
  // After a resize, position_ is at the new size.
  position_ = size;
}

void TVSFSHugeFile::AppendPartFile() {
  if (read_only_) throw Exception("TVSFSHugeFile.AppendPartFile - the file is read-only.");
  if (parts_.size() >= kMaxParts) throw Exception("TVSFSHugeFile.AppendPartFile - too many parts.");
  size_t n = parts_.size();
  std::string name;
  do {
    // The name is the first path plus a number starting at the part index, skipping names that
    // already exist on disk.
    name = file_name_ + std::to_string(n++);
  } while (!in_memory_ && Exists(name));
  if (!vlContainerWriteAllowed()) WriteFault();
  parts_.push_back(OpenPart(name, true));
  part_paths_.push_back(name);
  // The new part's header is written before the previous part is linked to it.
  WritePartHeader(parts_.size() - 1, "");
  WritePartHeader(parts_.size() - 2, BaseName(name));
}

void TVSFSHugeFile::DeleteLastPartFile() {
  // The first part is never deleted.
  if (parts_.size() <= 1) throw Exception("TVSFSHugeFile.DeleteLastPartFile - No parts to delete.");
  if (!vlContainerWriteAllowed()) WriteFault();
  // The previous part stops naming it first, so a crash never leaves a chain
  // that points at a missing file.
  WritePartHeader(parts_.size() - 2, "");
  std::string path = part_paths_.back();
  parts_.back()->Close();
  parts_.pop_back();
  part_paths_.pop_back();
  // In memory, only the part object is dropped.
  if (!in_memory_) ::unlink(path.c_str());
}

}  // namespace vel
