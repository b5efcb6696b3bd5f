#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vel {

// The sorted list of record numbers of one index. Conceptually an array of
// record numbers (and stored as one); in memory it is kept in chunks so that
// inserting or removing one entry costs a bounded move plus a walk over the
// chunk table, not a move of the whole list.
class TvlIndexList {
 public:
  size_t Count() const { return count_; }
  uint32_t At(size_t pos) const;
  void Set(size_t pos, uint32_t value);
  void Insert(size_t pos, uint32_t value);
  void Erase(size_t pos);
  void Clear();
  // Replaces the whole list.
  void Assign(const std::vector<uint32_t>& values);
  // Replaces the whole list with count little-endian 32-bit entries.
  void AssignLe(const uint8_t* entries, size_t count);
  std::vector<uint32_t> ToVector() const;

  // The first position whose entry is not "less" (entries must be ordered so
  // that less is true for a prefix of the list). less(record number) -> bool.
  template <typename Less>
  size_t LowerBound(Less less) const;

  // Calls f(position, record number) for every entry in order.
  template <typename F>
  void ForEach(F f) const;

 private:
  static constexpr size_t kMaxChunk = 4096;

  // Chunk holding pos and the offset in it.
  size_t Locate(size_t pos, size_t& offset) const;
  void RebuildStarts(size_t from);

  std::vector<std::vector<uint32_t>> chunks_;
  std::vector<size_t> starts_;  // position of each chunk's first entry
  size_t count_ = 0;
};

template <typename Less>
size_t TvlIndexList::LowerBound(Less less) const {
  // First the chunk: the first one whose last entry is not less.
  size_t lo = 0, hi = chunks_.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (less(chunks_[mid].back())) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == chunks_.size()) return count_;
  const std::vector<uint32_t>& c = chunks_[lo];
  size_t a = 0, b = c.size();
  while (a < b) {
    size_t mid = (a + b) / 2;
    if (less(c[mid])) {
      a = mid + 1;
    } else {
      b = mid;
    }
  }
  return starts_[lo] + a;
}

template <typename F>
void TvlIndexList::ForEach(F f) const {
  size_t pos = 0;
  for (const auto& c : chunks_) {
    for (uint32_t v : c) f(pos++, v);
  }
}

}  // namespace vel
