#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace vel {

// The sorted list of record numbers of one index. Conceptually an array of
// record numbers (and stored as one); in memory it is kept in chunks so that
// inserting or removing one entry costs a bounded move plus a walk over the
// chunk table, not a move of the whole list.
//
// Beside each record number an entry may carry a key of KeyWidth() bytes
// (the index's key prefix, see TvlKeyPrefixCoder), so that searches compare
// in memory. Keys are a cache: an entry's key may be unknown (after a list
// was loaded as bare record numbers); a search computes the keys it meets.
// Keys may also come from a saved copy (see SetKeySource).
class TvlIndexList {
 public:
  // Reads count saved keys from saved position first (a multiple of
  // kSavedBlock; count a multiple of it too unless the range ends the list)
  // into out; false when they cannot be trusted.
  using TKeySource = std::function<bool(size_t first, size_t count, uint8_t* out)>;
  static constexpr size_t kSavedBlock = 128;

  size_t Count() const { return count_; }
  uint32_t At(size_t pos) const;
  // Changes an entry's record number; its key stays (the record moved, its
  // contents did not).
  void Set(size_t pos, uint32_t value);
  // key: KeyWidth() bytes, or null when not known.
  void Insert(size_t pos, uint32_t value, const uint8_t* key = nullptr);
  void Erase(size_t pos);
  void Clear();
  // Replaces the whole list; keys unknown.
  void Assign(const std::vector<uint32_t>& values);
  // Replaces the whole list with count little-endian 32-bit entries; keys
  // unknown.
  void AssignLe(const uint8_t* entries, size_t count);
  std::vector<uint32_t> ToVector() const;

  // Key width in bytes; 0: entries carry no keys. Setting it forgets every
  // key.
  size_t KeyWidth() const { return key_width_; }
  void SetKeyWidth(size_t width);
  // Computes every unknown key: key_of(record number, out).
  template <typename KeyOf>
  void FillKeys(KeyOf key_of);
  // Marks the key at pos unknown (its record changed in place).
  void ForgetKey(size_t pos);
  // The key at pos, or null when unknown (a saved key is not read).
  const uint8_t* KeyAt(size_t pos) const;
  // Unknown keys are first looked up in a saved copy of the keys of the
  // list as it is now (set right after Assign/AssignLe, before any change):
  // a block of kSavedBlock keys is read at a time. An entry keeps its saved
  // key through inserts and erases around it (a chunk mapped to saved keys
  // is split where it changes, never reshaped) and through a move (Set);
  // ForgetKey and erasing it end it. A read that fails drops
  // the source: keys are then computed. Any reassignment or new key width
  // drops it too. fence, when not empty, holds the saved key of every
  // kSavedBlock-th entry (positions 0, kSavedBlock, ...): a search compares
  // those in memory and reads only the block it ends in.
  void SetKeySource(TKeySource source, std::vector<uint8_t> fence = {});
  bool HasKeySource() const { return static_cast<bool>(source_); }
  // Whether every key is known or can be read from the saved copy.
  bool KeysAvailable() const;
  // Calls f(keys, n) for the keys of every chunk in order (n entries of
  // KeyWidth() bytes); false (before any call) when a key is unknown.
  template <typename F>
  bool ForEachKeyRun(F f) const;

  // The first position in [from, to) whose entry is not "before" (entries
  // must be ordered so that before is true for a prefix of the range).
  // With keys: before(record number, key), where an unknown key is first
  // computed by key_of(record number, out) and kept. Without keys (width 0)
  // key is null and key_of is not called.
  template <typename Before, typename KeyOf>
  size_t Bound(Before before, KeyOf key_of, size_t from, size_t to) const;

  // The first position whose entry is not "less": less(record number).
  // Keys are neither read nor computed.
  template <typename Less>
  size_t LowerBound(Less less) const;

  // Calls f(position, record number) for every entry in order.
  template <typename F>
  void ForEach(F f) const;
  // Calls f(position, record number) for the entries in [from, to) in order
  // while it returns true.
  template <typename F>
  void ForEachIn(size_t from, size_t to, F f) const;

 private:
  static constexpr size_t kMaxChunk = 4096;
  static constexpr size_t kMaxKeyWidth = 64;

  // Keys are a cache filled by const searches: mutable.
  struct TChunk {
    std::vector<uint32_t> recs;
    // Empty: no key known. Else KeyWidth() bytes per entry, known unless
    // flagged in unknown (empty: every one known).
    mutable std::vector<uint8_t> keys;
    mutable std::vector<uint8_t> unknown;
    mutable size_t unknown_count = 0;
    // Saved position of the first entry while the chunk keeps the shape it
    // had when the key source was set; kNotSaved otherwise.
    mutable size_t saved_at = kNotSaved;
  };
  static constexpr size_t kNotSaved = static_cast<size_t>(-1);

  // Chunk holding pos and the offset in it.
  size_t Locate(size_t pos, size_t& offset) const;
  void RebuildStarts(size_t from);
  // Makes keys and unknown cover every entry of c.
  void Expand(const TChunk& c) const;
  // Frees what a chunk's key state does not need.
  void Compact(const TChunk& c) const;
  bool KeyKnown(const TChunk& c, size_t offset) const {
    return !c.keys.empty() && (c.unknown.empty() || !c.unknown[offset]);
  }
  // Stores a computed key of an entry.
  void StoreKey(const TChunk& c, size_t offset, const uint8_t* key) const;
  // fenced: a block start's key may come from the fence (and is then not
  // kept in the chunk).
  template <typename KeyOf>
  const uint8_t* KeyOfEntry(const TChunk& c, size_t offset, KeyOf& key_of, bool fenced) const;
  // Reads the saved keys of [from, to) of c that are unknown; false when
  // the source failed (and is dropped).
  bool ReadSaved(const TChunk& c, size_t from, size_t to) const;
  // Whether chunk c still maps its entries to saved keys (from saved_at).
  bool Mapped(const TChunk& c) const {
    return source_ && key_width_ > 0 && c.saved_at != kNotSaved;
  }
  // Splits mapped chunk c before offset (0 < offset < size); both parts
  // stay mapped. Starts are not rebuilt.
  void SplitMapped(size_t c, size_t offset);
  // Makes the entry at offset of mapped chunk c a chunk of its own (still
  // mapped); returns its chunk. Starts are not rebuilt.
  size_t IsolateMapped(size_t c, size_t offset);
  void DropSource() const;

  std::vector<TChunk> chunks_;
  std::vector<size_t> starts_;  // position of each chunk's first entry
  size_t count_ = 0;
  size_t key_width_ = 0;
  mutable TKeySource source_;
  // Saved key of every kSavedBlock-th saved entry (see SetKeySource).
  mutable std::vector<uint8_t> fence_;
  size_t saved_count_ = 0;  // entries in the saved copy
};

template <typename KeyOf>
const uint8_t* TvlIndexList::KeyOfEntry(const TChunk& c, size_t offset, KeyOf& key_of,
                                        bool fenced) const {
  if (key_width_ == 0) return nullptr;
  if (!KeyKnown(c, offset) && source_ && c.saved_at != kNotSaved) {
    const size_t saved = c.saved_at + offset;
    if (fenced && saved % kSavedBlock == 0 && !fence_.empty()) {
      return fence_.data() + saved / kSavedBlock * key_width_;
    }
    const size_t first = saved / kSavedBlock * kSavedBlock;
    const size_t from = std::max(first, c.saved_at) - c.saved_at;
    ReadSaved(c, from, std::min(c.recs.size(), first + kSavedBlock - c.saved_at));
  }
  if (!KeyKnown(c, offset)) {
    uint8_t key[kMaxKeyWidth];
    key_of(c.recs[offset], key);
    StoreKey(c, offset, key);
  }
  return c.keys.data() + offset * key_width_;
}

template <typename Before, typename KeyOf>
size_t TvlIndexList::Bound(Before before, KeyOf key_of, size_t from, size_t to) const {
  if (to > count_) to = count_;
  size_t lo = from, hi = to;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    size_t offset;
    const TChunk* c = &chunks_[Locate(mid, offset)];
    if (!fence_.empty() && c->saved_at != kNotSaved && !KeyKnown(*c, offset)) {
      // A probe whose key would need a block read moves to a block start
      // in the range (its key is in the fence) while there is one.
      const size_t into = (c->saved_at + offset) % kSavedBlock;
      if (into > 0 && offset >= into && mid - into >= lo) {
        mid -= into;
        offset -= into;
      } else if (into > 0 && offset + (kSavedBlock - into) < c->recs.size() &&
                 mid + (kSavedBlock - into) < hi) {
        mid += kSavedBlock - into;
        offset += kSavedBlock - into;
      }
    }
    if (before(c->recs[offset], KeyOfEntry(*c, offset, key_of, true))) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

template <typename Less>
size_t TvlIndexList::LowerBound(Less less) const {
  size_t lo = 0, hi = count_;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    size_t offset;
    const TChunk& c = chunks_[Locate(mid, offset)];
    if (less(c.recs[offset])) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

template <typename KeyOf>
void TvlIndexList::FillKeys(KeyOf key_of) {
  if (key_width_ == 0) return;
  for (const TChunk& c : chunks_) {
    if (!c.keys.empty() && c.unknown.empty()) continue;
    for (size_t i = 0; i < c.recs.size(); ++i) KeyOfEntry(c, i, key_of, false);
  }
}

template <typename F>
bool TvlIndexList::ForEachKeyRun(F f) const {
  if (key_width_ == 0) return true;
  for (const TChunk& c : chunks_) {
    if (c.keys.empty() || c.unknown_count > 0) return false;
  }
  for (const TChunk& c : chunks_) f(c.keys.data(), c.recs.size());
  return true;
}

template <typename F>
void TvlIndexList::ForEach(F f) const {
  size_t pos = 0;
  for (const TChunk& c : chunks_) {
    for (uint32_t v : c.recs) f(pos++, v);
  }
}

template <typename F>
void TvlIndexList::ForEachIn(size_t from, size_t to, F f) const {
  if (to > count_) to = count_;
  if (from >= to) return;
  size_t offset;
  size_t pos = from;
  for (size_t c = Locate(from, offset); c < chunks_.size() && pos < to; ++c, offset = 0) {
    const std::vector<uint32_t>& recs = chunks_[c].recs;
    for (; offset < recs.size() && pos < to; ++offset, ++pos) {
      if (!f(pos, recs[offset])) return;
    }
  }
}

}  // namespace vel
