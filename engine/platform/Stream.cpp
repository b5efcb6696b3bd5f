/*
 * Implements the byte-stream helpers and the in-memory stream, a growable byte vector with its own
 * position. Reads stop at the end, a write past the end grows the buffer, and a seek may go beyond
 * the end, where a later write leaves the gap as zero bytes.
 */
#include "engine/platform/Stream.h"

#include <algorithm>
#include <cstring>

#include "engine/platform/Exception.h"

namespace vel {

std::vector<uint8_t> TStream::ReadRest() {
  // Clamped at zero: a position past the end, which Seek allows, gives an empty vector rather than
  // a negative size.
  const int64_t left = std::max<int64_t>(0, Size() - Position());
  std::vector<uint8_t> out(static_cast<size_t>(left));
  const int64_t n = Read(out.data(), left);
  // Shrinks to what Read returned, for a stream that delivers fewer bytes than Size promised.
  out.resize(static_cast<size_t>(std::max<int64_t>(0, n)));
  return out;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  const int64_t size = Size();
  if (count <= 0 || position_ >= size) return 0;
  const int64_t n = std::min(count, size - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = position_ + count;
  if (end > Size()) data_.resize(static_cast<size_t>(end));
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = position_;
  if (origin == TSeekOrigin::soEnd) base = Size();
  const int64_t p = base + offset;
  if (p < 0) throw Exception("TMemoryStream.Seek - position before the start");
  position_ = p;
  return position_;
}

void TMemoryStream::SetSize(int64_t size) {
  if (size < 0) throw Exception("TMemoryStream.SetSize - negative size");
  data_.resize(static_cast<size_t>(size));
  if (position_ > size) position_ = size;
}

}  // namespace vel
