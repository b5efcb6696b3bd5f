/*
 * Declares an abstract sequential byte stream and a memory-backed implementation of it. The
 * position is read and set only through Seek: Position() is Seek(0, soCurrent), so a subclass's
 * Seek must leave the position unchanged for that call.
 */
#pragma once

#include <cstdint>
#include <vector>

namespace vel {

enum class TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

// The stream stand-in: sequential bytes with a position.
class TStream {
 public:
  virtual ~TStream() = default;
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size() = 0;
  virtual void SetSize(int64_t size) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
  // Everything from the current position on.
  std::vector<uint8_t> ReadRest();
};

// Bytes in memory.
class TMemoryStream : public TStream {
 public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t size) override;

  const std::vector<uint8_t>& Data() const { return data_; }
  // Takes over the bytes and rewinds to the start, so the next Read sees the whole buffer.
  void Assign(std::vector<uint8_t> data) {
    data_ = std::move(data);
    position_ = 0;
  }

 private:
  std::vector<uint8_t> data_;
  // May exceed data_.size() after a Seek; Read then returns 0 and Write first grows the buffer up
  // to the new end.
  int64_t position_ = 0;
};

}  // namespace vel
