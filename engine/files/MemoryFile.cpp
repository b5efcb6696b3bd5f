/*
 * Implements the memory file over a heap vector that exists only between Open(true) and Close;
 * Close drops the content, and Read, Write and Seek share one position.
 */
#include "engine/files/MemoryFile.h"

#include <algorithm>
#include <cstring>

#include "engine/platform/Exception.h"

namespace vel {

void TMemoryFile::EnsureOpen() const {
  if (!stream_) throw Exception("TMemoryFile - the file is not open");
}

// With create, any content is replaced by an empty vector and the position reset.
void TMemoryFile::Open(bool create) {
  if (!create)
    throw Exception("TMemoryFile.Open - File cannot be open, only creation is available.");
  stream_ = std::make_unique<std::vector<uint8_t>>();
  position_ = 0;
}

void TMemoryFile::Close() {
  stream_.reset();
  position_ = 0;
}

void TMemoryFile::SetSize(int64_t new_size) {
  EnsureOpen();
  // Negative sizes become 0, and a position past the new end is pulled back to it.
  if (new_size < 0) new_size = 0;
  stream_->resize(static_cast<size_t>(new_size));
  position_ = std::min(position_, new_size);
}

int64_t TMemoryFile::GetSize() { return stream_ ? static_cast<int64_t>(stream_->size()) : 0; }

int64_t TMemoryFile::Seek(int64_t offset, int origin) {
  // An unknown origin counts from 0. A target below 0 leaves the position as it was: at 10,
  // Seek(-20, kSeekCurrent) returns 10.
  int64_t base = origin == kSeekCurrent ? position_ : (origin == kSeekEnd ? GetSize() : 0);
  if (base + offset >= 0) position_ = base + offset;
  return position_;
}

int64_t TMemoryFile::Read(void* buffer, int64_t count) {
  if (!stream_ || count <= 0) return 0;
  int64_t size = GetSize();
  if (position_ >= size) return 0;
  int64_t n = std::min(count, size - position_);
  std::memcpy(buffer, stream_->data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryFile::Write(const void* buffer, int64_t count) {
  if (!stream_ || count <= 0) return 0;
  int64_t end = position_ + count;
  // Writing past the end grows the vector; a gap between the old end and the position is
  // zero-filled.
  if (end > GetSize()) stream_->resize(static_cast<size_t>(end));
  std::memcpy(stream_->data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

}  // namespace vel
