/*
 * Helpers for table tests. TestClient answers a data manager's client queries with settings the
 * test sets directly, and records the calls it receives. RecordImage builds a zeroed record buffer
 * sized from the manager's geometry. Its chained setters then fill the id, null bits, strings and
 * typed values at offsets taken from the manager's field headers.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/platform/Bytes.h"
#include "engine/tables/DataManagerClient.h"
#include "engine/tables/VelDataManager.h"

namespace vel::test {

// A cursor stand-in with fixed settings.
class TestClient : public TvlDataManagerClient {
 public:
  TvlTableSettings settings;
  // Set by ForceReadOnly so a test can check whether the manager asked for it.
  bool forced_read_only = false;
  // Each reported percentage, in the order received.
  std::vector<int> progress;

  TvlTableSettings TableSettings() const override { return settings; }
  void ForceReadOnly() override { forced_read_only = true; }
  void BuildIndexesProgress(int percent, bool, bool) override { progress.push_back(percent); }
};

// Builds record images for a manager's layout.
class RecordImage {
 public:
  // The buffer starts all zero, so fields that are never set read as zero and not null.
  explicit RecordImage(const TVelDataManager& dm)
      : dm_(dm), bytes_(static_cast<size_t>(dm.Geometry().RecordSize), 0) {}

  RecordImage& Id(uint32_t id) {
    // The id is stored little-endian at the geometry's IdOffset.
    StoreLe<uint32_t>(&bytes_[static_cast<size_t>(dm_.Geometry().IdOffset())], id);
    return *this;
  }
  RecordImage& Null(int field) {
    // Null flags form a bitmap starting at NullOffset: field 10 sets bit 2 of byte 1.
    bytes_[static_cast<size_t>(dm_.Geometry().NullOffset() + field / 8)] |=
        static_cast<uint8_t>(1 << (field % 8));
    return *this;
  }
  RecordImage& Str(int field, const std::string& s) {
    const TvlFieldHeader& f = dm_.FieldHeaders()[static_cast<size_t>(field)];
    std::memset(Slot(field), 0, static_cast<size_t>(f.Size));
    // At most Size-1 bytes are copied, so the slot always ends in a zero byte; with Size 10,
    // "abcdefghijk" is stored as "abcdefghi".
    std::memcpy(Slot(field), s.data(), std::min(s.size(), static_cast<size_t>(f.Size - 1)));
    return *this;
  }
  template <typename T>
  RecordImage& Val(int field, T v) {
    // Writes sizeof(T) bytes at the field's offset; nothing checks that T matches the field's
    // size.
    StoreLe<T>(Slot(field), v);
    return *this;
  }
  const uint8_t* data() const { return bytes_.data(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  uint8_t* Slot(int field) {
    return &bytes_[static_cast<size_t>(dm_.FieldHeaders()[static_cast<size_t>(field)].Offset)];
  }
  // Held by reference, so the manager must outlive the image.
  const TVelDataManager& dm_;
  std::vector<uint8_t> bytes_;
};

}  // namespace vel::test
