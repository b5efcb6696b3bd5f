/*
 * Keeps a sequence of record numbers in chunks, with starts_ holding each chunk's first position
 * so that Locate can binary-search any position. Each entry may carry a fixed-width key. A chunk
 * stores its keys in one of three forms, which Expand and Compact convert between: no key bytes
 * (all unknown), key bytes without flags (all known), or key bytes with per-entry unknown flags.
 * An optional key source reads keys back from a saved copy, with each chunk recording the saved
 * position of its first entry. Inserts and erases split mapped chunks instead of shifting entries
 * inside them, so those saved positions stay aligned.
 */
#include "engine/tables/IndexList.h"

#include <algorithm>
#include <bit>

#include "engine/platform/Bytes.h"
#include "engine/platform/Exception.h"

namespace vel {

namespace {

template <typename T>
void Move(std::vector<T>& from, size_t at, std::vector<T>& to) {
  to.assign(from.begin() + static_cast<ptrdiff_t>(at), from.end());
  from.resize(at);
}

}  // namespace

size_t TvlIndexList::Locate(size_t pos, size_t& offset) const {
  // The last chunk starting at or before pos.
  auto it = std::upper_bound(starts_.begin(), starts_.end(), pos);
  // Needs at least one chunk, with starts_[0] = 0 <= pos. Example: with starts {0, 100, 250}, pos
  // 120 gives chunk 1 at offset 20, and pos 100 gives chunk 1 at offset 0.
  size_t c = static_cast<size_t>(it - starts_.begin()) - 1;
  offset = pos - starts_[c];
  return c;
}

void TvlIndexList::RebuildStarts(size_t from) {
  starts_.resize(chunks_.size());
  // Starts before from are taken as correct. Example: from 2, with starts_[1] = 100 and 150
  // entries in chunk 1, gives starts_[2] = 250.
  size_t pos = from == 0 ? 0 : starts_[from - 1] + chunks_[from - 1].recs.size();
  for (size_t c = from; c < chunks_.size(); ++c) {
    starts_[c] = pos;
    pos += chunks_[c].recs.size();
  }
}

void TvlIndexList::Expand(const TChunk& c) const {
  const size_t n = c.recs.size();
  // Brings a compact form into the flagged form so that single entries can be read or changed; the
  // key bytes of unknown entries are zero.
  if (c.keys.empty()) {
    c.keys.assign(n * key_width_, 0);
    c.unknown.assign(n, 1);
    c.unknown_count = n;
  } else if (c.unknown.empty()) {
    c.unknown.assign(n, 0);
    c.unknown_count = 0;
  }
}

void TvlIndexList::Compact(const TChunk& c) const {
  if (c.keys.empty()) return;
  // The reverse of Expand: flags are dropped when none is set, and the key bytes too when every
  // entry is unknown, so a chunk with no known key holds no key bytes.
  if (c.unknown_count == 0) {
    c.unknown.clear();
    c.unknown.shrink_to_fit();
  } else if (c.unknown_count == c.recs.size()) {
    c.keys.clear();
    c.keys.shrink_to_fit();
    c.unknown.clear();
    c.unknown.shrink_to_fit();
    c.unknown_count = 0;
  }
}

void TvlIndexList::StoreKey(const TChunk& c, size_t offset, const uint8_t* key) const {
  Expand(c);
  std::memcpy(c.keys.data() + offset * key_width_, key, key_width_);
  if (c.unknown[offset]) {
    c.unknown[offset] = 0;
    --c.unknown_count;
  }
  Compact(c);
}

bool TvlIndexList::ReadSaved(const TChunk& c, size_t from, size_t to) const {
  // The source reads whole blocks: from the block start at or before the
  // first entry to the block end (or the list end) at or after the last.
  const size_t first = (c.saved_at + from) / kSavedBlock * kSavedBlock;
  const size_t last =
      std::min(saved_count_, (c.saved_at + to + kSavedBlock - 1) / kSavedBlock * kSavedBlock);
  const size_t skip = c.saved_at + from - first;
  uint8_t saved[kSavedBlock * kMaxKeyWidth];
  std::vector<uint8_t> more;
  uint8_t* into = saved;
  // The stack buffer covers one block at the widest key; larger ranges use the heap.
  if ((last - first) * key_width_ > sizeof saved) {
    more.resize((last - first) * key_width_);
    into = more.data();
  }
  // A failed read drops the source for the whole list, so later reads no longer try it.
  if (!source_(first, last - first, into)) {
    DropSource();
    return false;
  }
  Expand(c);
  for (size_t k = from; k < to; ++k) {
    // Only unknown entries take the saved key; keys already known are kept as they are.
    if (!c.unknown[k]) continue;
    std::memcpy(c.keys.data() + k * key_width_, into + (k - from + skip) * key_width_, key_width_);
    c.unknown[k] = 0;
    --c.unknown_count;
  }
  Compact(c);
  return true;
}

void TvlIndexList::SplitMapped(size_t c, size_t offset) {
  TChunk upper;
  TChunk& chunk = chunks_[c];
  Move(chunk.recs, offset, upper.recs);
  if (!chunk.keys.empty()) {
    Expand(chunk);
    Move(chunk.keys, offset * key_width_, upper.keys);
    Move(chunk.unknown, offset, upper.unknown);
    upper.unknown_count =
        static_cast<size_t>(std::count(upper.unknown.begin(), upper.unknown.end(), 1));
    chunk.unknown_count -= upper.unknown_count;
    Compact(chunk);
    Compact(upper);
  }
  // The upper part's saved position continues from where its entries sat, so their saved keys
  // remain reachable.
  upper.saved_at = chunk.saved_at + offset;
  chunks_.insert(chunks_.begin() + static_cast<ptrdiff_t>(c) + 1, std::move(upper));
}

size_t TvlIndexList::IsolateMapped(size_t c, size_t offset) {
  // Example: a chunk of 10 entries at offset 3 becomes [0..2], [3] and [4..9], and the index of
  // the middle chunk is returned.
  if (offset + 1 < chunks_[c].recs.size()) SplitMapped(c, offset + 1);
  if (offset > 0) {
    SplitMapped(c, offset);
    ++c;
  }
  return c;
}

void TvlIndexList::DropSource() const {
  source_ = nullptr;
  fence_.clear();
  fence_.shrink_to_fit();
  for (const TChunk& c : chunks_) c.saved_at = kNotSaved;
}

void TvlIndexList::SetKeySource(TKeySource source, std::vector<uint8_t> fence) {
  source_ = std::move(source);
  fence_.clear();
  const size_t blocks = (count_ + kSavedBlock - 1) / kSavedBlock;
  // The fence is kept only when it holds exactly one key per saved block; otherwise the source is
  // used without one.
  if (source_ && key_width_ > 0 && fence.size() == blocks * key_width_) fence_ = std::move(fence);
  saved_count_ = source_ ? count_ : 0;
  for (size_t c = 0; c < chunks_.size(); ++c)
    chunks_[c].saved_at = source_ ? starts_[c] : kNotSaved;
}

bool TvlIndexList::KeysAvailable() const {
  if (key_width_ == 0) return true;
  for (const TChunk& c : chunks_) {
    const bool known = !c.keys.empty() && c.unknown_count == 0;
    // A chunk counts as available when it holds every key or can still read them from the source.
    if (!known && !(source_ && c.saved_at != kNotSaved)) return false;
  }
  return true;
}

void TvlIndexList::SetKeyWidth(size_t width) {
  if (width > kMaxKeyWidth) throw Exception("TvlIndexList.SetKeyWidth - key too wide");
  // A new width invalidates every saved and stored key, so all keys become unknown. kMaxKeyWidth
  // also bounds ReadSaved's stack buffer.
  DropSource();
  key_width_ = width;
  for (TChunk& c : chunks_) {
    c.keys.clear();
    c.unknown.clear();
    c.unknown_count = 0;
  }
}

void TvlIndexList::ForgetKey(size_t pos) {
  if (pos >= count_) throw Exception("TvlIndexList.ForgetKey - position out of range");
  size_t offset;
  size_t c = Locate(pos, offset);
  if (Mapped(chunks_[c])) {
    // The entry leaves its saved key behind in a chunk of its own; the
    // entries around it keep theirs.
    c = IsolateMapped(c, offset);
    offset = 0;
    // Marking the isolated chunk as not saved keeps its old saved key from being read back. The
    // splits shifted chunk indices, so the starts are rebuilt from the chunk before.
    chunks_[c].saved_at = kNotSaved;
    RebuildStarts(c > 0 ? c - 1 : 0);
  }
  const TChunk& chunk = chunks_[c];
  if (!KeyKnown(chunk, offset)) return;
  Expand(chunk);
  chunk.unknown[offset] = 1;
  ++chunk.unknown_count;
  Compact(chunk);
}

const uint8_t* TvlIndexList::KeyAt(size_t pos) const {
  if (pos >= count_) throw Exception("TvlIndexList.KeyAt - position out of range");
  size_t offset;
  const TChunk& c = chunks_[Locate(pos, offset)];
  return KeyKnown(c, offset) ? c.keys.data() + offset * key_width_ : nullptr;
}

uint32_t TvlIndexList::At(size_t pos) const {
  if (pos >= count_) throw Exception("TvlIndexList.At - position out of range");
  size_t offset;
  size_t c = Locate(pos, offset);
  return chunks_[c].recs[offset];
}

void TvlIndexList::Set(size_t pos, uint32_t value) {
  if (pos >= count_) throw Exception("TvlIndexList.Set - position out of range");
  size_t offset;
  size_t c = Locate(pos, offset);
  chunks_[c].recs[offset] = value;
}

void TvlIndexList::Insert(size_t pos, uint32_t value, const uint8_t* key) {
  if (pos > count_) throw Exception("TvlIndexList.Insert - position out of range");
  if (chunks_.empty()) {
    chunks_.emplace_back();
    chunks_.back().recs.reserve(64);
    starts_.assign(1, 0);
  }
  size_t c, offset;
  // Appending goes to the end of the last chunk, which Locate cannot return because pos equals
  // count_.
  if (pos == count_) {
    c = chunks_.size() - 1;
    offset = chunks_[c].recs.size();
  } else {
    c = Locate(pos, offset);
  }
  if (Mapped(chunks_[c])) {
    // Mapped chunks keep their shape: the entry goes between two chunks,
    // into a neighbour that is not mapped or a chunk of its own.
    if (offset > 0 && offset < chunks_[c].recs.size()) SplitMapped(c, offset);
    if (offset > 0) ++c;
    // Example: offset 4 of a mapped chunk of 10 entries splits it into 4 and 6 and aims at the
    // upper part; since the lower part is mapped too, a new empty chunk goes between them. At
    // offset 0, the entry can instead join the end of a previous chunk that is not mapped and has
    // room.
    if (c > 0 && !Mapped(chunks_[c - 1]) && chunks_[c - 1].recs.size() < kMaxChunk) {
      --c;
      offset = chunks_[c].recs.size();
    } else {
      offset = 0;
      if (c == chunks_.size() || Mapped(chunks_[c])) {
        chunks_.insert(chunks_.begin() + static_cast<ptrdiff_t>(c), TChunk{});
      }
    }
    RebuildStarts(c > 0 ? c - 1 : 0);
  }
  TChunk& chunk = chunks_[c];
  const auto at = static_cast<ptrdiff_t>(offset);
  if (key_width_ > 0 && (key != nullptr || !chunk.keys.empty())) {
    // The new entry's key (or its absence) goes beside it.
    if (chunk.keys.empty()) Expand(chunk);
    const auto w = static_cast<ptrdiff_t>(key_width_);
    if (key != nullptr) {
      chunk.keys.insert(chunk.keys.begin() + at * w, key, key + key_width_);
    } else {
      chunk.keys.insert(chunk.keys.begin() + at * w, key_width_, 0);
    }
    // Keys and flags are inserted before recs, so recs.size() here is still the old count that the
    // flags must match.
    if (chunk.unknown.empty() && key == nullptr) chunk.unknown.assign(chunk.recs.size(), 0);
    if (!chunk.unknown.empty()) {
      chunk.unknown.insert(chunk.unknown.begin() + at, key == nullptr ? 1 : 0);
      if (key == nullptr) ++chunk.unknown_count;
    }
    chunk.recs.insert(chunk.recs.begin() + at, value);
    Compact(chunk);
  } else {
    // Reached with no key width, or with no key in a chunk that holds no key bytes, whose
    // all-unknown form already covers the new entry.
    chunk.recs.insert(chunk.recs.begin() + at, value);
  }
  ++count_;
  // An overfull chunk keeps its first half; the rest, with its keys and flags, becomes the next
  // chunk.
  if (chunk.recs.size() > kMaxChunk) {
    TChunk upper;
    Move(chunk.recs, kMaxChunk / 2, upper.recs);
    if (!chunk.keys.empty()) {
      Expand(chunk);
      Move(chunk.keys, kMaxChunk / 2 * key_width_, upper.keys);
      Move(chunk.unknown, kMaxChunk / 2, upper.unknown);
      upper.unknown_count =
          static_cast<size_t>(std::count(upper.unknown.begin(), upper.unknown.end(), 1));
      chunk.unknown_count -= upper.unknown_count;
      Compact(chunk);
      Compact(upper);
    }
    chunks_.insert(chunks_.begin() + static_cast<ptrdiff_t>(c) + 1, std::move(upper));
  }
  RebuildStarts(c);
}

void TvlIndexList::Erase(size_t pos) {
  if (pos >= count_) throw Exception("TvlIndexList.Erase - position out of range");
  size_t offset;
  size_t c = Locate(pos, offset);
  if (Mapped(chunks_[c])) {
    // The entry goes with a chunk of its own; the entries around it keep
    // their saved keys.
    c = IsolateMapped(c, offset);
    offset = 0;
  }
  TChunk& chunk = chunks_[c];
  const auto at = static_cast<ptrdiff_t>(offset);
  chunk.recs.erase(chunk.recs.begin() + at);
  if (!chunk.keys.empty()) {
    const auto w = static_cast<ptrdiff_t>(key_width_);
    chunk.keys.erase(chunk.keys.begin() + at * w, chunk.keys.begin() + (at + 1) * w);
    if (!chunk.unknown.empty()) {
      if (chunk.unknown[offset]) --chunk.unknown_count;
      chunk.unknown.erase(chunk.unknown.begin() + at);
    }
    Compact(chunk);
  }
  --count_;
  // A chunk left empty, as an isolated entry's chunk always is, is removed. c then points at the
  // chunk before, so the starts are rebuilt from there.
  if (chunk.recs.empty()) {
    chunks_.erase(chunks_.begin() + static_cast<ptrdiff_t>(c));
    if (c > 0) --c;
  } else if (c + 1 < chunks_.size() && !Mapped(chunk) && !Mapped(chunks_[c + 1]) &&
             chunk.recs.size() + chunks_[c + 1].recs.size() <= kMaxChunk / 2) {
    // Two small unmapped neighbours merge when together they fit in half a chunk.
    TChunk& next = chunks_[c + 1];
    // Both chunks are brought to the flagged form first, so the concatenated flags stay aligned
    // with the keys.
    if (!chunk.keys.empty() || !next.keys.empty()) {
      Expand(chunk);
      Expand(next);
      chunk.keys.insert(chunk.keys.end(), next.keys.begin(), next.keys.end());
      chunk.unknown.insert(chunk.unknown.end(), next.unknown.begin(), next.unknown.end());
      chunk.unknown_count += next.unknown_count;
    }
    chunk.recs.insert(chunk.recs.end(), next.recs.begin(), next.recs.end());
    Compact(chunk);
    chunks_.erase(chunks_.begin() + static_cast<ptrdiff_t>(c) + 1);
  }
  if (chunks_.empty()) {
    starts_.clear();
  } else {
    RebuildStarts(std::min(c, chunks_.size() - 1));
  }
}

// The key width stays; only the entries, the source and the fence are dropped.
void TvlIndexList::Clear() {
  source_ = nullptr;
  fence_.clear();
  chunks_.clear();
  starts_.clear();
  count_ = 0;
}

void TvlIndexList::Assign(const std::vector<uint32_t>& values) {
  Clear();
  // Chunks are filled to half their maximum, leaving room for inserts before a split. They hold no
  // key bytes, which reads as all unknown.
  for (size_t i = 0; i < values.size(); i += kMaxChunk / 2) {
    size_t end = std::min(values.size(), i + kMaxChunk / 2);
    chunks_.emplace_back().recs.assign(values.begin() + static_cast<ptrdiff_t>(i),
                                       values.begin() + static_cast<ptrdiff_t>(end));
  }
  count_ = values.size();
  RebuildStarts(0);
}

void TvlIndexList::AssignLe(const uint8_t* entries, size_t count) {
  Clear();
  for (size_t i = 0; i < count; i += kMaxChunk / 2) {
    const size_t n = std::min(count, i + kMaxChunk / 2) - i;
    std::vector<uint32_t>& c = chunks_.emplace_back().recs;
    // Entries are 4-byte little-endian values; on a little-endian host they are copied unchanged.
    if constexpr (std::endian::native == std::endian::little) {
      c.resize(n);
      std::memcpy(c.data(), entries + 4 * i, 4 * n);
    } else {
      c.resize(n);
      for (size_t k = 0; k < n; ++k) c[k] = LoadLe<uint32_t>(entries + 4 * (i + k));
    }
  }
  count_ = count;
  RebuildStarts(0);
}

std::vector<uint32_t> TvlIndexList::ToVector() const {
  std::vector<uint32_t> out;
  out.reserve(count_);
  for (const TChunk& c : chunks_) out.insert(out.end(), c.recs.begin(), c.recs.end());
  return out;
}

}  // namespace vel
