#include "engine/tables/IndexList.h"

#include <algorithm>

#include "engine/platform/Bytes.h"
#include "engine/platform/Exception.h"

namespace vel {

size_t TvlIndexList::Locate(size_t pos, size_t& offset) const {
  // The last chunk starting at or before pos.
  auto it = std::upper_bound(starts_.begin(), starts_.end(), pos);
  size_t c = static_cast<size_t>(it - starts_.begin()) - 1;
  offset = pos - starts_[c];
  return c;
}

void TvlIndexList::RebuildStarts(size_t from) {
  starts_.resize(chunks_.size());
  size_t pos = from == 0 ? 0 : starts_[from - 1] + chunks_[from - 1].size();
  for (size_t c = from; c < chunks_.size(); ++c) {
    starts_[c] = pos;
    pos += chunks_[c].size();
  }
}

uint32_t TvlIndexList::At(size_t pos) const {
  if (pos >= count_) throw Exception("TvlIndexList.At - position out of range");
  size_t offset;
  size_t c = Locate(pos, offset);
  return chunks_[c][offset];
}

void TvlIndexList::Set(size_t pos, uint32_t value) {
  if (pos >= count_) throw Exception("TvlIndexList.Set - position out of range");
  size_t offset;
  size_t c = Locate(pos, offset);
  chunks_[c][offset] = value;
}

void TvlIndexList::Insert(size_t pos, uint32_t value) {
  if (pos > count_) throw Exception("TvlIndexList.Insert - position out of range");
  if (chunks_.empty()) {
    chunks_.emplace_back();
    chunks_.back().reserve(64);
    starts_.assign(1, 0);
  }
  size_t c, offset;
  if (pos == count_) {
    c = chunks_.size() - 1;
    offset = chunks_[c].size();
  } else {
    c = Locate(pos, offset);
  }
  std::vector<uint32_t>& chunk = chunks_[c];
  chunk.insert(chunk.begin() + static_cast<ptrdiff_t>(offset), value);
  ++count_;
  if (chunk.size() > kMaxChunk) {
    std::vector<uint32_t> upper(chunk.begin() + kMaxChunk / 2, chunk.end());
    chunk.resize(kMaxChunk / 2);
    chunks_.insert(chunks_.begin() + static_cast<ptrdiff_t>(c) + 1, std::move(upper));
  }
  RebuildStarts(c);
}

void TvlIndexList::Erase(size_t pos) {
  if (pos >= count_) throw Exception("TvlIndexList.Erase - position out of range");
  size_t offset;
  size_t c = Locate(pos, offset);
  std::vector<uint32_t>& chunk = chunks_[c];
  chunk.erase(chunk.begin() + static_cast<ptrdiff_t>(offset));
  --count_;
  if (chunk.empty()) {
    chunks_.erase(chunks_.begin() + static_cast<ptrdiff_t>(c));
    if (c > 0) --c;
  } else if (c + 1 < chunks_.size() && chunk.size() + chunks_[c + 1].size() <= kMaxChunk / 2) {
    chunk.insert(chunk.end(), chunks_[c + 1].begin(), chunks_[c + 1].end());
    chunks_.erase(chunks_.begin() + static_cast<ptrdiff_t>(c) + 1);
  }
  if (chunks_.empty()) {
    starts_.clear();
  } else {
    RebuildStarts(std::min(c, chunks_.size() - 1));
  }
}

void TvlIndexList::Clear() {
  chunks_.clear();
  starts_.clear();
  count_ = 0;
}

void TvlIndexList::Assign(const std::vector<uint32_t>& values) {
  Clear();
  for (size_t i = 0; i < values.size(); i += kMaxChunk / 2) {
    size_t end = std::min(values.size(), i + kMaxChunk / 2);
    chunks_.emplace_back(values.begin() + static_cast<ptrdiff_t>(i),
                         values.begin() + static_cast<ptrdiff_t>(end));
  }
  count_ = values.size();
  RebuildStarts(0);
}

void TvlIndexList::AssignLe(const uint8_t* entries, size_t count) {
  Clear();
  for (size_t i = 0; i < count; i += kMaxChunk / 2) {
    const size_t n = std::min(count, i + kMaxChunk / 2) - i;
    std::vector<uint32_t>& c = chunks_.emplace_back(n);
    for (size_t k = 0; k < n; ++k) c[k] = LoadLe<uint32_t>(entries + 4 * (i + k));
  }
  count_ = count;
  RebuildStarts(0);
}

std::vector<uint32_t> TvlIndexList::ToVector() const {
  std::vector<uint32_t> out;
  out.reserve(count_);
  for (const auto& c : chunks_) out.insert(out.end(), c.begin(), c.end());
  return out;
}

}  // namespace vel
