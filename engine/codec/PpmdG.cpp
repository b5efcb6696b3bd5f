/*
 * Implements a PPMd variant G coder, with a fresh model for each Encode or Decode call. Contexts
 * and 6-byte symbol states live in one byte arena addressed by 32-bit offsets, and a sub-allocator
 * carves that arena into 12-byte units. For each symbol the coder codes it in the current context.
 * If it is not there, it escapes to shorter suffix contexts with the already-seen symbols masked.
 * It then updates the model and drives a carry-less range coder. If arena memory runs out,
 * UpdateModel restarts the model. If the model is found inconsistent, it also sets model_failed_,
 * and the call fails. Decode checks counts, divisors and input reads so that damaged data fails
 * instead.
 */
#include "engine/codec/PpmdG.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vel {
namespace {

constexpr int kIntBits = 7;
constexpr int kPeriodBits = 7;
constexpr int kMaxFreq = 124;
constexpr int kInterval = 1 << kIntBits;
// kBinScale = 128 << 7 = 16384: the total of a binary context, from which bin_summ_ values take
// their share.
constexpr int kBinScale = kInterval << kPeriodBits;
// Both encoder and decoder output or read a byte while the top bytes of low and low + range agree,
// or while range is below kBot.
constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBot = 1u << 15;
// One unit holds either a context or two states, so n states take (n + 1) / 2 units.
constexpr uint32_t kUnitSize = 12;
constexpr int kIndexes = 38;  // 4 + 4 + 4 + 26 size classes
// State layout, as UpdateModel reads it: byte 0 is the symbol, byte 1 the count, bytes 2..5 the
// successor offset.
constexpr uint32_t kStateSize = 6;

// Escape estimates for new contexts, by the binary-context probability.
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr uint16_t kInitBinEsc[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545,
                                      0x63D1, 0x5D9D, 0x64A1, 0x5ABC, 0x6632, 0x6051,
                                      0x68F6, 0x549B, 0x6BCA, 0x3AB0};

// The step a binary count moves by: summ / 128, rounded. For example, summ 8192 gives (8192 + 32)
// >> 7 = 64.
inline unsigned GetMean(unsigned summ) { return (summ + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

}  // namespace

// Arena values are read and written with memcpy at arbitrary byte offsets, so no alignment is
// assumed.
uint16_t TvlPpmdG::U16(uint32_t at) const {
  uint16_t v;
  std::memcpy(&v, &heap_[at], 2);
  return v;
}
uint32_t TvlPpmdG::U32(uint32_t at) const {
  uint32_t v;
  std::memcpy(&v, &heap_[at], 4);
  return v;
}
void TvlPpmdG::SetU16(uint32_t at, uint16_t v) { std::memcpy(&heap_[at], &v, 2); }
void TvlPpmdG::SetU32(uint32_t at, uint32_t v) { std::memcpy(&heap_[at], &v, 4); }

void TvlPpmdG::SwapStates(uint32_t a, uint32_t b) {
  uint8_t t[kStateSize];
  std::memcpy(t, &heap_[a], kStateSize);
  std::memmove(&heap_[a], &heap_[b], kStateSize);
  std::memcpy(&heap_[b], t, kStateSize);
}

void TvlPpmdG::CopyState(uint32_t to, uint32_t from) {
  std::memmove(&heap_[to], &heap_[from], kStateSize);
}

// --- sub-allocator: 12-byte units in 38 size classes; contexts are taken
// from the top, other blocks from the bottom or the free lists; a reserve of
// 128 x 128 units at the bottom is released once, the first time memory
// runs out.

bool TvlPpmdG::StartSubAllocator(int memory_mb) {
  // Arena size in bytes: memory_mb MiB, so 20 gives 20 971 520.
  const uint32_t size = static_cast<uint32_t>(memory_mb) << 20;
  // An arena of the same size is reused as it is, because InitSubAllocator resets all of its
  // bookkeeping.
  if (sub_allocator_size_ == size && !heap_.empty()) return true;
  // The old arena is released before the new one is allocated, so both are never held at once.
  heap_.clear();
  heap_.shrink_to_fit();
  sub_allocator_size_ = 0;
  try {
    // One unit in front so that no block has offset 0 (0 means none).
    heap_.assign(static_cast<size_t>(size) + kUnitSize, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  heap_start_ = kUnitSize;
  sub_allocator_size_ = size;
  return true;
}

void TvlPpmdG::InitSubAllocator() {
  std::fill(std::begin(free_list_), std::end(free_list_), 0u);
  lo_unit_ = heap_start_;
  // Rounded down to whole units. For example, 20 MiB gives 1 747 626 units, with the top at
  // heap_start_ + 20 971 512.
  hi_unit_ = heap_start_ + kUnitSize * (sub_allocator_size_ / kUnitSize);
  last_breath_ = lo_unit_;
  // The reserve sits between last_breath_ and the new lo_unit_, and ordinary allocations skip it.
  lo_unit_ += 128 * 128 * kUnitSize;
  int i = 0, k = 1;
  // Class sizes in units: 1 to 4, then 6 to 12 in steps of 2, 15 to 24 in steps of 3, and 28 to
  // 128 in steps of 4. Class 37 is 128 units.
  for (; i < 4; ++i, k += 1) indx2units_[i] = static_cast<uint8_t>(k);
  for (++k; i < 8; ++i, k += 2) indx2units_[i] = static_cast<uint8_t>(k);
  for (++k; i < 12; ++i, k += 3) indx2units_[i] = static_cast<uint8_t>(k);
  for (++k; i < kIndexes; ++i, k += 4) indx2units_[i] = static_cast<uint8_t>(k);
  // units2indx_[n - 1] is the smallest class that holds n units. For example, 5 units map to class
  // 4, which is 6 units.
  for (k = 0, i = 0; k < 128; ++k) {
    i += (indx2units_[i] < k + 1);
    units2indx_[k] = static_cast<uint8_t>(i);
  }
}

// Each class keeps a singly linked free list. The next offset is stored in a block's first four
// bytes, and 0 ends the list.
void TvlPpmdG::InsertNode(uint32_t p, int indx) {
  SetU32(p, free_list_[indx]);
  free_list_[indx] = p;
}

uint32_t TvlPpmdG::RemoveNode(int indx) {
  const uint32_t p = free_list_[indx];
  free_list_[indx] = U32(p);
  return p;
}

// Frees the tail left when a block of class old_indx is used as class new_indx. The tail goes back
// as one block if it is an exact class size, otherwise as the next smaller class plus the rest.
// For example, 15 units cut to 4 leaves 11; the class for 11 is 12 units, so 10 units go to one
// list and 1 unit to another.
void TvlPpmdG::SplitBlock(uint32_t p, int old_indx, int new_indx) {
  int udiff = indx2units_[old_indx] - indx2units_[new_indx];
  p += I2B(new_indx);
  int i = units2indx_[udiff - 1];
  if (indx2units_[i] != udiff) {
    InsertNode(p, --i);
    p += I2B(i);
    udiff -= indx2units_[i];
  }
  InsertNode(p, units2indx_[udiff - 1]);
}

// Tries the class's free list first, then the bottom of the free gap. When the bottom would pass
// hi_unit_, the reserve is released once and a block from a larger class is split. A return of 0
// means no memory, and callers answer it with a model restart.
uint32_t TvlPpmdG::AllocUnitsRare(int nu) {
  const int indx = units2indx_[nu - 1];
  if (free_list_[indx]) return RemoveNode(indx);
  const uint32_t ret = lo_unit_;
  lo_unit_ += I2B(indx);
  if (lo_unit_ <= hi_unit_) return ret;
  if (last_breath_) {
    for (int i = 0; i < 128; ++i) {
      // Each of the 128 reserve blocks is 128 units, which is the size of the largest class.
      InsertNode(last_breath_, kIndexes - 1);
      last_breath_ += 128 * kUnitSize;
    }
    last_breath_ = 0;
  }
  // The bump of lo_unit_ is undone before larger free classes are searched.
  lo_unit_ -= I2B(indx);
  int i = indx;
  do {
    if (++i == kIndexes) return 0;
  } while (!free_list_[i]);
  const uint32_t block = RemoveNode(i);
  SplitBlock(block, i, indx);
  return block;
}

uint32_t TvlPpmdG::AllocContext() {
  // Contexts take single units from the top while the gap between hi_unit_ and lo_unit_ is not
  // empty.
  if (hi_unit_ != lo_unit_) return hi_unit_ -= kUnitSize;
  return AllocUnitsRare(1);
}

// Grows a stats block from old_nu to old_nu + 1 units, and keeps it in place when both sizes fall
// in the same class. On 0 the old block is left untouched.
uint32_t TvlPpmdG::ExpandUnits(uint32_t old, int old_nu) {
  const int i0 = units2indx_[old_nu - 1], i1 = units2indx_[old_nu];
  if (i0 == i1) return old;
  const uint32_t p = AllocUnitsRare(old_nu + 1);
  if (p) {
    std::memmove(&heap_[p], &heap_[old], I2B(i0));
    InsertNode(old, i0);
  }
  return p;
}

// Moves the stats to a free block of the smaller class if one exists. Otherwise it keeps the block
// and frees its tail.
uint32_t TvlPpmdG::ShrinkUnits(uint32_t old, int old_nu, int new_nu) {
  const int i0 = units2indx_[old_nu - 1], i1 = units2indx_[new_nu - 1];
  if (i0 == i1) return old;
  if (free_list_[i1]) {
    const uint32_t p = RemoveNode(i1);
    std::memmove(&heap_[p], &heap_[old], I2B(i1));
    InsertNode(old, i0);
    return p;
  }
  SplitBlock(old, i0, i1);
  return old;
}

void TvlPpmdG::FreeUnits(uint32_t p, int old_nu) { InsertNode(p, units2indx_[old_nu - 1]); }

// --- model

void TvlPpmdG::StartModel() {
  InitSubAllocator();
  // The root context has no suffix and holds all 256 symbols at count 1, with SummFreq one above
  // the sum of the counts.
  max_context_ = AllocContext();
  SetSuffix(max_context_, 0);
  SetNumStats(max_context_, 256);
  SetSummFreq(max_context_, 257);
  // 256 states of 6 bytes fill 128 units, which is the largest class.
  const uint32_t stats = AllocUnitsRare(256 / 2);
  SetStats(max_context_, stats);
  prev_success_ = 0;
  for (int i = 0; i < 256; ++i) {
    const uint32_t s = stats + kStateSize * i;
    Symbol(s) = static_cast<uint8_t>(i);
    Freq(s) = 1;
    SetSuccessor(s, 0);
  }
  // A chain of single-state contexts on symbol 0 up to MaxOrder, the last
  // one unfinished.
  uint32_t p = stats;
  for (int i = 1;; ++i) {
    const uint32_t c = AllocContext();
    SetNumStats(c, 1);
    SetSuffix(c, max_context_);
    SetSuccessor(p, c);
    max_context_ = c;
    if (i == max_order_) break;
    p = OneState(max_context_);
    Symbol(p) = 0;
    Freq(p) = 1;
  }
  // The top context has NumStats 0 and order_fall_ is 1; this marks the chain as unfinished.
  // Coding starts in the top context's suffix.
  order_fall_ = 1;
  SetNumStats(max_context_, 0);
  med_context_ = min_context_ = Suffix(max_context_);
  for (int i = 0; i < 128; ++i) {
    for (int k = 0; k < 16; ++k) {
      // Row i, for a binary state with count i + 1, starts at kBinScale minus the table value
      // divided by i + 2. Higher rows therefore start closer to kBinScale.
      bin_summ_[i][k] = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
    }
  }
  int i = 0;
  // Column offsets by the suffix's state count minus 1: 0, 2, ..., 10 for up to 6 states, 12 for
  // up to 50, and 14 beyond. Adding prev_success_ (0 or 1) picks one of the 16 columns.
  for (; i < 6; ++i) ns2bsindx_[i] = static_cast<uint8_t>(2 * i);
  for (; i < 50; ++i) ns2bsindx_[i] = 12;
  for (; i < 256; ++i) ns2bsindx_[i] = 14;
  // There are 43 x 8 adaptive escape cells. Each is a sum scaled by 2^Shift, with Count counting
  // down to the next doubling. Cell [43][0] gets Shift kPeriodBits, so See2Update never changes
  // it.
  for (i = 0; i < 43; ++i) {
    for (int k = 0; k < 8; ++k) {
      see2_[i][k].Shift = kPeriodBits - 4;
      see2_[i][k].Summ = static_cast<uint16_t>((4 * i + 10) << see2_[i][k].Shift);
      see2_[i][k].Count = 3;
    }
  }
  see2_[43][0].Shift = kPeriodBits;
  // Row index by unmasked state count minus 1: one row per value up to 4, then buckets of 2, 4 and
  // 8. The largest index is 42, which fits the 43 rows.
  for (i = 0; i < 4; ++i) ns2indx_[i] = static_cast<uint8_t>(i);
  for (; i < 4 + 8; ++i) ns2indx_[i] = static_cast<uint8_t>(4 + ((i - 4) >> 1));
  for (; i < 4 + 8 + 32; ++i) ns2indx_[i] = static_cast<uint8_t>(4 + 4 + ((i - 4 - 8) >> 2));
  for (; i < 256; ++i) ns2indx_[i] = static_cast<uint8_t>(4 + 4 + 8 + ((i - 4 - 8 - 32) >> 3));
  std::memset(char_mask_, 0, sizeof char_mask_);
  esc_count_ = 1;
}

// A symbol counts as masked when its char_mask_ entry equals esc_count_, so a new esc_count_
// unmasks every symbol at once. The array itself is only zeroed when the counter reaches 0.
void TvlPpmdG::ClearMask() {
  esc_count_ = 1;
  std::memset(char_mask_, 0, sizeof char_mask_);
}

// Called when a count passes kMaxFreq. It moves the found state to the front and adds 4 to it. It
// then halves every count, rounding up while order_fall_ is nonzero, and insertion-sorts so counts
// stay descending. States whose count fell to 0 are dropped and the block is shrunk. The escape
// share, SummFreq minus the counts, is halved as well, rounding up.
void TvlPpmdG::Rescale(uint32_t ctx) {
  const int old_ns = NumStats(ctx);
  int i = old_ns - 1;
  const uint32_t stats = Stats(ctx);
  uint32_t p = found_state_;
  for (; p != stats; p -= kStateSize) SwapStates(p, p - kStateSize);
  Freq(stats) += 4;
  SetSummFreq(ctx, static_cast<uint16_t>(SummFreq(ctx) + 4));
  int esc_freq = SummFreq(ctx) - Freq(p);
  const int adder = order_fall_ != 0;
  Freq(p) = static_cast<uint8_t>((Freq(p) + adder) >> 1);
  int summ = Freq(p);
  do {
    p += kStateSize;
    esc_freq -= Freq(p);
    Freq(p) = static_cast<uint8_t>((Freq(p) + adder) >> 1);
    summ += Freq(p);
    if (Freq(p) > Freq(p - kStateSize)) {
      uint8_t tmp[kStateSize];
      std::memcpy(tmp, &heap_[p], kStateSize);
      uint32_t p1 = p;
      do {
        CopyState(p1, p1 - kStateSize);
        p1 -= kStateSize;
      } while (p1 != stats && tmp[1] > Freq(p1 - kStateSize));
      std::memcpy(&heap_[p1], tmp, kStateSize);
    }
  } while (--i);
  SetSummFreq(ctx, static_cast<uint16_t>(summ));
  // Zero counts have sorted to the end. i counts them, and each one adds 1 to the escape share.
  if (Freq(p) == 0) {
    do {
      ++i;
    } while (Freq(p -= kStateSize) == 0);
    esc_freq += i;
    SetNumStats(ctx, static_cast<uint16_t>(NumStats(ctx) - i));
    // Only one state is left, so it moves inline into the context. Its count is halved each time
    // the escape share is halved, until that share is at most 1.
    if (NumStats(ctx) == 1) {
      uint8_t tmp[kStateSize];
      std::memcpy(tmp, &heap_[stats], kStateSize);
      do {
        tmp[1] = static_cast<uint8_t>(tmp[1] - (tmp[1] >> 1));
        esc_freq >>= 1;
      } while (esc_freq > 1);
      // (old_ns + 1) >> 1 is the number of units that held old_ns states.
      FreeUnits(stats, (old_ns + 1) >> 1);
      found_state_ = OneState(ctx);
      std::memcpy(&heap_[found_state_], tmp, kStateSize);
      return;
    }
  }
  esc_freq -= esc_freq >> 1;
  SetSummFreq(ctx, static_cast<uint16_t>(SummFreq(ctx) + esc_freq));
  const int n0 = (old_ns + 1) >> 1, n1 = (NumStats(ctx) + 1) >> 1;
  if (n0 != n1) SetStats(ctx, ShrinkUnits(stats, n0, n1));
  found_state_ = Stats(ctx);
}

// Builds the contexts still missing for found_state_'s symbol. It walks suffixes from
// min_context_, collecting states whose successor is still the unfinished up_branch, and stops at
// a context whose matching state already has another successor. It then stacks one new
// single-state context per collected state on top of that context. skip_count 0 also collects
// found_state_ itself; skip_count 2 skips one suffix before the walk. A nonzero p1 is the symbol's
// state already found in the next suffix.
bool TvlPpmdG::MakeRoot(unsigned skip_count, uint32_t p1) {
  uint32_t pc = min_context_;
  const uint32_t up_branch = Successor(found_state_);
  const uint8_t symbol = Symbol(found_state_);
  // The push check below stops the walk from writing past kMaxOrder + 1 entries.
  uint32_t ps[kMaxOrder + 1];
  int n = 0;
  uint32_t p = 0;
  bool entry = false;
  if (skip_count == 0) {
    ps[n++] = found_state_;
    if (!Suffix(pc)) goto no_loop;
  } else if (skip_count == 2) {
    pc = Suffix(pc);
  }
  if (p1) {
    p = p1;
    pc = Suffix(pc);
    entry = true;
  }
  do {
    if (!entry) {
      pc = Suffix(pc);
      if (NumStats(pc) != 1) {
        p = Stats(pc);
        int left = NumStats(pc);
        while (Symbol(p) != symbol) {
          // Every suffix context must contain the symbol, so running out of states means the model
          // is inconsistent.
          if (--left <= 0) return model_failed_ = true, false;
          p += kStateSize;
        }
      } else {
        p = OneState(pc);
      }
    }
    entry = false;
    if (Successor(p) != up_branch) {
      pc = Successor(p);
      break;
    }
    if (n > kMaxOrder) return model_failed_ = true, false;
    ps[n++] = p;
  } while (Suffix(pc));
no_loop:
  const uint32_t up_state = OneState(up_branch);
  if (NumStats(pc) != 1) {
    const uint8_t cs = Symbol(up_state);
    p = Stats(pc);
    int left = NumStats(pc);
    while (Symbol(p) != cs) {
      if (--left <= 0) return model_failed_ = true, false;
      p += kStateSize;
    }
    // cf is the symbol's count minus 1, and s0 is the rest of the total less one per state. For
    // example, cf 3 and s0 10 give 2 * 3 <= 10 and q = (15 > 10) = 1, so the new count is 2. cf 10
    // and s0 4 give (20 + 12 - 1) / 8 = 3, so the count is 4.
    unsigned cf = Freq(p) - 1u;
    const unsigned s0 = SummFreq(pc) - NumStats(pc) - cf;
    const unsigned q =
        (2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / std::max(2 * s0, 1u));
    Freq(up_state) = static_cast<uint8_t>(1 + q);
  } else {
    // A binary parent passes its single count on unchanged.
    Freq(up_state) = Freq(OneState(pc));
  }
  while (n > 0) {
    const uint32_t c = AllocContext();
    if (!c) return false;
    SetNumStats(c, 1);
    SetSuffix(c, pc);
    SetSuccessor(ps[--n], c);
    pc = c;
    CopyState(OneState(pc), up_state);
  }
  // At full order, up_branch itself becomes a single-state context whose suffix is the last
  // context created.
  if (!order_fall_) {
    SetNumStats(up_branch, 1);
    SetSuffix(up_branch, pc);
  }
  return true;
}

void TvlPpmdG::UpdateModel() {
  // The found state is read once here, so the code below works from its fields as they were before
  // the updates.
  uint8_t fs[kStateSize];
  std::memcpy(fs, &heap_[found_state_], kStateSize);
  const uint8_t fs_symbol = fs[0];
  const uint8_t fs_freq = fs[1];
  uint32_t fs_successor;
  std::memcpy(&fs_successor, fs + 2, 4);
  uint32_t p1 = 0, pc, successor;
  unsigned skip_count = 0;
  // Only symbols with counts below kMaxFreq / 4 = 31 strengthen the suffix. In a multi-state
  // suffix they gain 2 while below 7 * 124 / 8 = 108; in a binary suffix they gain 1 while below
  // 32.
  if (fs_freq < kMaxFreq / 4 && (pc = Suffix(min_context_)) != 0) {
    if (NumStats(pc) != 1) {
      p1 = Stats(pc);
      if (Symbol(p1) != fs_symbol) {
        int left = NumStats(pc);
        do {
          if (--left <= 0) {
            model_failed_ = true;
            goto restart;
          }
          p1 += kStateSize;
        } while (Symbol(p1) != fs_symbol);
        // The state moves one place toward the front once it is not smaller than its predecessor,
        // which keeps counts roughly descending.
        if (Freq(p1) >= Freq(p1 - kStateSize)) {
          SwapStates(p1, p1 - kStateSize);
          p1 -= kStateSize;
        }
      }
      if (Freq(p1) < 7 * kMaxFreq / 8) {
        Freq(p1) += 2;
        SetSummFreq(pc, static_cast<uint16_t>(SummFreq(pc) + 2));
      }
    } else {
      p1 = OneState(pc);
      Freq(p1) += (Freq(p1) < 32);
    }
  }
  // At full order, MakeRoot builds the symbol's successor, and that successor becomes both the
  // current and the median context.
  if (order_fall_ == 0) {
    if (!MakeRoot(2, 0)) goto restart;
    min_context_ = med_context_ = fs_successor;
    return;
  } else if (--order_fall_ == 0) {
    successor = fs_successor;
    skip_count = 1;
  } else {
    successor = AllocContext();
    if (!successor) goto restart;
    SetNumStats(successor, 0);
  }
  // An unfinished top context gets its single state filled in now.
  if (!NumStats(max_context_)) {
    Symbol(OneState(max_context_)) = fs_symbol;
    SetSuccessor(OneState(max_context_), successor);
  }
  {
    const unsigned ns = NumStats(min_context_);
    // s0 is the weight of the other symbols in min_context_: its total minus one per state minus
    // the found count less 1.
    const unsigned s0 = SummFreq(min_context_) - ns - (fs_freq - 1u);
    for (pc = med_context_; pc != min_context_; pc = Suffix(pc)) {
      unsigned ns1 = NumStats(pc);
      if (ns1 != 1) {
        // An even state count means the last unit is full, so the block grows by one unit before
        // the new state is appended.
        if ((ns1 & 1) == 0) {
          const uint32_t grown = ExpandUnits(Stats(pc), static_cast<int>(ns1 >> 1));
          SetStats(pc, grown);
          if (!grown) goto restart;
        }
        const unsigned sf = SummFreq(pc);
        // The total grows by 1 when this context has fewer than half of min_context_'s states. It
        // grows by 2 more when it has at most a quarter of them and a total of at most 8 per
        // state.
        SetSummFreq(pc, static_cast<uint16_t>(sf + (2 * ns1 < ns) +
                                              2 * ((4 * ns1 <= ns) & (sf <= 8 * ns1))));
      } else {
        // A binary context becomes a two-state one: its inline state moves into a fresh unit with
        // its count doubled, or set to kMaxFreq - 4 = 120 when already large.
        const uint32_t p = AllocUnitsRare(1);
        if (!p) goto restart;
        CopyState(p, OneState(pc));
        SetStats(pc, p);
        if (Freq(p) < kMaxFreq / 4 - 1) {
          Freq(p) = static_cast<uint8_t>(Freq(p) + Freq(p));
        } else {
          Freq(p) = kMaxFreq - 4;
        }
        SetSummFreq(pc, static_cast<uint16_t>(Freq(p) + init_esc_ + (ns > 3)));
      }
      // The new symbol's count weighs fs_freq against the totals. For example, fs_freq 1, SummFreq
      // 10 and s0 20 give cf = 2 * 16 = 32, which is below 6 * 30 = 180, so cf = 1 + (32 > 30) + 0
      // = 2 and the total grows by 3.
      unsigned cf = 2u * fs_freq * (SummFreq(pc) + 6u);
      const unsigned sf = s0 + SummFreq(pc);
      if (cf < 6 * sf) {
        cf = 1 + (cf > sf) + (cf >= 4 * sf);
        SetSummFreq(pc, static_cast<uint16_t>(SummFreq(pc) + 3));
      } else {
        cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
        SetSummFreq(pc, static_cast<uint16_t>(SummFreq(pc) + cf));
      }
      const uint32_t p = Stats(pc) + kStateSize * ns1;
      SetSuccessor(p, successor);
      Symbol(p) = fs_symbol;
      Freq(p) = static_cast<uint8_t>(cf);
      SetNumStats(pc, static_cast<uint16_t>(++ns1));
    }
  }
  // If the found state already had a successor, it becomes the next context, finished by MakeRoot
  // if it is still empty. Otherwise the state is pointed at the new successor and one more order
  // is counted as missing.
  if (fs_successor) {
    if (!NumStats(fs_successor) && !MakeRoot(skip_count, p1)) goto restart;
    min_context_ = Successor(found_state_);
  } else {
    SetSuccessor(found_state_, successor);
    ++order_fall_;
  }
  med_context_ = min_context_;
  max_context_ = successor;
  return;
// esc_count_ 0 makes the caller clear the mask. restarts_ counts how many times the model was
// restarted.
restart:
  StartModel();
  esc_count_ = 0;
  ++restarts_;
}

// Row: the state's count minus 1, which the binary coders cap at 128. Column: prev_success_ plus
// the bucket for the suffix's size.
uint16_t& TvlPpmdG::BinSummFor(uint32_t ctx) {
  const uint32_t rs = OneState(ctx);
  const int suffix_stats = NumStats(Suffix(ctx));
  return bin_summ_[Freq(rs) - 1][prev_success_ + ns2bsindx_[(suffix_stats - 1) & 255]];
}

// Picks a SEE cell from diff, the number of unmasked states, and three flags: diff below the
// suffix's extra states, a total under 11 per state, and more states masked than unmasked. The
// cell's mean, limited to 1..1023, becomes the escape count, and the cell's sum drops by that
// mean. 256-state contexts use a fixed escape count of 1 and cell 344.
uint32_t TvlPpmdG::MakeEscFreq2(uint32_t ctx, int diff) {
  const int ns = NumStats(ctx);
  if (ns != 256) {
    const int col = (diff < NumStats(Suffix(ctx)) - ns) + 2 * (SummFreq(ctx) < 11 * ns) +
                    4 * (num_masked_ > diff);
    const uint32_t see = ns2indx_[(diff - 1) & 255] * 8u + static_cast<uint32_t>(col);
    TSee2& s = see2_[see / 8][see % 8];
    unsigned mean = s.Summ >> s.Shift;
    s.Summ = static_cast<uint16_t>(s.Summ - mean);
    mean &= 0x03FF;
    sub_range_.Scale = mean + (mean == 0);
    return see;
  }
  sub_range_.Scale = 1;
  return 43 * 8;
}

// Every 3 << Shift successful uses, the cell doubles its sum and its Shift, until Shift reaches
// kPeriodBits.
void TvlPpmdG::See2Update(uint32_t see) {
  TSee2& s = see2_[see / 8][see % 8];
  if (s.Shift < kPeriodBits && --s.Count == 0) {
    s.Summ = static_cast<uint16_t>(s.Summ + s.Summ);
    s.Count = static_cast<uint8_t>(3 << s.Shift++);
  }
}

// A hit past the first state adds 4 and swaps the state one place forward when it now exceeds its
// predecessor. Rescale is only checked after such a swap.
void TvlPpmdG::Update1(uint32_t ctx, uint32_t p) {
  found_state_ = p;
  Freq(p) += 4;
  SetSummFreq(ctx, static_cast<uint16_t>(SummFreq(ctx) + 4));
  if (Freq(p) > Freq(p - kStateSize)) {
    SwapStates(p, p - kStateSize);
    found_state_ = p -= kStateSize;
    if (Freq(p) > kMaxFreq) Rescale(ctx);
  }
}

// The new esc_count_ value unmasks every symbol for the next one.
void TvlPpmdG::Update2(uint32_t ctx, uint32_t p) {
  found_state_ = p;
  Freq(p) += 4;
  SetSummFreq(ctx, static_cast<uint16_t>(SummFreq(ctx) + 4));
  if (Freq(p) > kMaxFreq) Rescale(ctx);
  ++esc_count_;
}

// The single state takes bs out of 16384. A hit moves bs up by 128 minus its mean step; an escape
// moves it down by that step, masks the symbol, and sets init_esc_ for a context that UpdateModel
// may create.
void TvlPpmdG::EncodeBinSymbol(uint32_t ctx, int symbol) {
  const uint32_t rs = OneState(ctx);
  uint16_t& bs = BinSummFor(ctx);
  if (Symbol(rs) == symbol) {
    found_state_ = rs;
    Freq(rs) += (Freq(rs) < 128);
    sub_range_.LowCount = 0;
    sub_range_.HighCount = bs;
    bs = static_cast<uint16_t>(bs + kInterval - GetMean(bs));
    prev_success_ = 1;
  } else {
    sub_range_.LowCount = bs;
    bs = static_cast<uint16_t>(bs - GetMean(bs));
    sub_range_.HighCount = kBinScale;
    // bs >> 10 divides the range 0..16383 into 16 steps.
    init_esc_ = kExpEscape[std::min(bs >> 10, 15)];
    num_masked_ = 1;
    char_mask_[Symbol(rs)] = esc_count_;
    prev_success_ = 0;
    found_state_ = 0;
  }
}

// Counts accumulate in state order. The first state is checked alone and sets prev_success_ when
// it holds more than half the total. If the symbol is absent, the escape takes the range from the
// sum of counts to SummFreq, and every state is masked.
void TvlPpmdG::EncodeSymbol1(uint32_t ctx, int symbol) {
  sub_range_.Scale = SummFreq(ctx);
  uint32_t p = Stats(ctx);
  if (Symbol(p) == symbol) {
    sub_range_.HighCount = Freq(p);
    prev_success_ = 2 * sub_range_.HighCount > sub_range_.Scale;
    found_state_ = p;
    Freq(p) += 4;
    SetSummFreq(ctx, static_cast<uint16_t>(SummFreq(ctx) + 4));
    if (Freq(p) > kMaxFreq) Rescale(ctx);
    sub_range_.LowCount = 0;
    return;
  }
  prev_success_ = 0;
  unsigned lo_cnt = Freq(p);
  int i = NumStats(ctx) - 1;
  while (Symbol(p += kStateSize) != symbol) {
    lo_cnt += Freq(p);
    if (--i == 0) {
      sub_range_.LowCount = lo_cnt;
      char_mask_[Symbol(p)] = esc_count_;
      i = (num_masked_ = NumStats(ctx)) - 1;
      found_state_ = 0;
      do {
        char_mask_[Symbol(p -= kStateSize)] = esc_count_;
      } while (--i);
      sub_range_.HighCount = sub_range_.Scale;
      return;
    }
  }
  sub_range_.LowCount = lo_cnt;
  sub_range_.HighCount = lo_cnt + Freq(p);
  Update1(ctx, p);
}

// Only unmasked states count, and Scale, which starts as the SEE escape estimate, grows by their
// total. On a miss they are all masked and the whole Scale is added to the cell's sum.
void TvlPpmdG::EncodeSymbol2(uint32_t ctx, int symbol) {
  int i = NumStats(ctx) - num_masked_;
  const uint32_t see = MakeEscFreq2(ctx, i);
  uint32_t p = Stats(ctx) - kStateSize;
  unsigned hi_cnt = 0;
  do {
    do {
      p += kStateSize;
    } while (char_mask_[Symbol(p)] == esc_count_);
    hi_cnt += Freq(p);
    if (Symbol(p) == symbol) {
      sub_range_.HighCount = hi_cnt;
      sub_range_.LowCount = hi_cnt - Freq(p);
      if (--i) {
        uint32_t q = p;
        do {
          do {
            q += kStateSize;
          } while (char_mask_[Symbol(q)] == esc_count_);
          hi_cnt += Freq(q);
        } while (--i);
      }
      sub_range_.Scale += hi_cnt;
      See2Update(see);
      Update2(ctx, p);
      return;
    }
    char_mask_[Symbol(p)] = esc_count_;
  } while (--i);
  sub_range_.LowCount = hi_cnt;
  sub_range_.Scale += hi_cnt;
  sub_range_.HighCount = sub_range_.Scale;
  TSee2& s = see2_[see / 8][see % 8];
  s.Summ = static_cast<uint16_t>(s.Summ + sub_range_.Scale);
  num_masked_ = NumStats(ctx);
}

// --- range coder (carry-less)

void TvlPpmdG::EncodeRange(std::vector<uint8_t>& /*out*/) {
  // Splits range into Scale parts, and the symbol keeps parts LowCount to HighCount. For example,
  // range 2^32 - 1 with Scale 257 gives 16 711 935 per part, and counts [0, 1) keep exactly that.
  low_ += sub_range_.LowCount * (range_ /= sub_range_.Scale);
  range_ *= sub_range_.HighCount - sub_range_.LowCount;
}

// A binary context's total is 2^14, so the division is a shift by 14.
void TvlPpmdG::EncodeShift(unsigned shift) {
  low_ += sub_range_.LowCount * (range_ >>= shift);
  range_ *= sub_range_.HighCount - sub_range_.LowCount;
}

// Carry-less: a byte goes out only when the top byte of low is fixed. If range falls below kBot
// first, range is clipped to end at the next multiple of kBot, which gives up some range so no
// carry can reach bytes already written.
void TvlPpmdG::EncoderNormalize(std::vector<uint8_t>& out) {
  while ((low_ ^ (low_ + range_)) < kTop ||
         (range_ < kBot && ((range_ = -low_ & (kBot - 1)), true))) {
    out.push_back(static_cast<uint8_t>(low_ >> 24));
    range_ <<= 8;
    low_ <<= 8;
  }
}

// Past the end of the input it returns 0xFF and counts an overread.
uint8_t TvlPpmdG::NextByte() {
  if (in_pos_ < in_size_) return in_[in_pos_++];
  ++overread_;
  return 0xFF;
}

// Follows the encoder's normalization step by step. More than 8 shifts in one call, or more than 4
// bytes read past the end, fails the decode, and so does a range of 0, which would divide by zero
// next.
bool TvlPpmdG::DecoderNormalize() {
  int guard = 0;
  while ((low_ ^ (low_ + range_)) < kTop ||
         (range_ < kBot && ((range_ = -low_ & (kBot - 1)), true))) {
    // Past the end of the input the coder reads all ones.
    code_ = in_pos_ < in_size_ ? (code_ << 8) | NextByte() : (NextByte(), 0xFFFFFFFFu);
    range_ <<= 8;
    low_ <<= 8;
    if (++guard > 8 || overread_ > 4) return false;
  }
  return range_ != 0;
}

bool TvlPpmdG::Encode(const uint8_t* in, size_t in_size, int max_order, int memory_mb,
                      std::vector<uint8_t>& out) {
  // Orders outside kMinOrder..kMaxOrder, and models under 1 or over 256 MiB, are refused before
  // any memory is taken.
  if (max_order < kMinOrder || max_order > kMaxOrder || memory_mb < 1 || memory_mb > 256) {
    return false;
  }
  if (!StartSubAllocator(memory_mb)) return false;
  max_order_ = max_order;
  restarts_ = 0;
  model_failed_ = false;
  StartModel();
  low_ = 0;
  range_ = 0xFFFFFFFFu;
  size_t pos = 0;
  for (;;) {
    // -1 matches no symbol, so the end of input is coded as escapes through every context past the
    // root, which ends the loop.
    const int c = pos < in_size ? in[pos++] : -1;
    if (NumStats(min_context_) != 1) {
      EncodeSymbol1(min_context_, c);
      EncodeRange(out);
    } else {
      EncodeBinSymbol(min_context_, c);
      EncodeShift(kIntBits + kPeriodBits);
    }
    // Escape loop: move to suffixes, skipping those whose states are all masked (NumStats ==
    // num_masked_), and code the symbol in the next one. Running out of suffixes means the end
    // marker was coded.
    while (!found_state_) {
      EncoderNormalize(out);
      do {
        ++order_fall_;
        min_context_ = Suffix(min_context_);
        if (!min_context_) goto stop;
      } while (NumStats(min_context_) == num_masked_);
      EncodeSymbol2(min_context_, c);
      EncodeRange(out);
    }
    // At full order with a successor that already has states, coding moves into it without
    // updating the model.
    if (!order_fall_ && NumStats(Successor(found_state_))) {
      min_context_ = med_context_ = Successor(found_state_);
    } else {
      UpdateModel();
      if (model_failed_) return false;
      if (esc_count_ == 0) ClearMask();
    }
    EncoderNormalize(out);
  }
stop:
  // The four bytes of low fix the final interval; the decoder primes itself with four bytes to
  // match.
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<uint8_t>(low_ >> 24));
    low_ <<= 8;
  }
  return true;
}

bool TvlPpmdG::DecodeBinSymbol(uint32_t ctx) {
  const uint32_t rs = OneState(ctx);
  uint16_t& bs = BinSummFor(ctx);
  // Same shift as EncodeShift. The check guards the division below against a range of 0.
  range_ >>= kIntBits + kPeriodBits;
  if (range_ == 0) return false;
  // (code - low) / range is the count the code falls on, and it is compared with bs as the encoder
  // split it.
  if ((code_ - low_) / range_ < bs) {
    found_state_ = rs;
    Freq(rs) += (Freq(rs) < 128);
    sub_range_.LowCount = 0;
    sub_range_.HighCount = bs;
    bs = static_cast<uint16_t>(bs + kInterval - GetMean(bs));
    prev_success_ = 1;
  } else {
    sub_range_.LowCount = bs;
    bs = static_cast<uint16_t>(bs - GetMean(bs));
    sub_range_.HighCount = kBinScale;
    init_esc_ = kExpEscape[std::min(bs >> 10, 15)];
    num_masked_ = 1;
    char_mask_[Symbol(rs)] = esc_count_;
    prev_success_ = 0;
    found_state_ = 0;
  }
  return true;
}

bool TvlPpmdG::DecodeSymbol1(uint32_t ctx) {
  sub_range_.Scale = SummFreq(ctx);
  // A zero Scale, or a zero range after the division, would divide by zero, so the call fails
  // instead.
  if (sub_range_.Scale == 0 || (range_ /= sub_range_.Scale) == 0) return false;
  const unsigned count = (code_ - low_) / range_;
  uint32_t p = Stats(ctx);
  unsigned hi_cnt = Freq(p);
  if (count < hi_cnt) {
    sub_range_.HighCount = hi_cnt;
    prev_success_ = 2 * hi_cnt > sub_range_.Scale;
    found_state_ = p;
    hi_cnt += 4;
    Freq(p) = static_cast<uint8_t>(hi_cnt);
    SetSummFreq(ctx, static_cast<uint16_t>(SummFreq(ctx) + 4));
    if (hi_cnt > kMaxFreq) Rescale(ctx);
    sub_range_.LowCount = 0;
    return true;
  }
  prev_success_ = 0;
  int i = NumStats(ctx) - 1;
  // Accumulates counts until they pass count. Running through every state means an escape was
  // coded.
  while ((hi_cnt += Freq(p += kStateSize)) <= count) {
    if (--i == 0) {
      sub_range_.LowCount = hi_cnt;
      char_mask_[Symbol(p)] = esc_count_;
      i = (num_masked_ = NumStats(ctx)) - 1;
      found_state_ = 0;
      do {
        char_mask_[Symbol(p -= kStateSize)] = esc_count_;
      } while (--i);
      sub_range_.HighCount = sub_range_.Scale;
      return true;
    }
  }
  sub_range_.HighCount = hi_cnt;
  sub_range_.LowCount = hi_cnt - Freq(p);
  Update1(ctx, p);
  return true;
}

bool TvlPpmdG::DecodeSymbol2(uint32_t ctx) {
  int i = NumStats(ctx) - num_masked_;
  // The unmasked count must be between 1 and 256, so ps cannot overflow.
  if (i <= 0 || i > 256) return false;
  const uint32_t see = MakeEscFreq2(ctx, i);
  uint32_t ps[256];
  int n = 0;
  uint32_t p = Stats(ctx) - kStateSize;
  const uint32_t end = Stats(ctx) + kStateSize * NumStats(ctx);
  unsigned hi_cnt = 0;
  do {
    do {
      p += kStateSize;
      // Bounds the scan to the stats array when the masks and counts do not agree.
      if (p >= end) return false;
    } while (char_mask_[Symbol(p)] == esc_count_);
    hi_cnt += Freq(p);
    ps[n++] = p;
  } while (--i);
  sub_range_.Scale += hi_cnt;
  if ((range_ /= sub_range_.Scale) == 0) return false;
  const unsigned count = (code_ - low_) / range_;
  int k = 0;
  p = ps[0];
  // count < hi_cnt guarantees that the walk stops within ps[0..n).
  if (count < hi_cnt) {
    hi_cnt = 0;
    while ((hi_cnt += Freq(p)) <= count) p = ps[++k];
    sub_range_.HighCount = hi_cnt;
    sub_range_.LowCount = hi_cnt - Freq(p);
    See2Update(see);
    Update2(ctx, p);
  } else {
    sub_range_.LowCount = hi_cnt;
    sub_range_.HighCount = sub_range_.Scale;
    for (int j = 0; j < n; ++j) char_mask_[Symbol(ps[j])] = esc_count_;
    TSee2& s = see2_[see / 8][see % 8];
    s.Summ = static_cast<uint16_t>(s.Summ + sub_range_.Scale);
    num_masked_ = NumStats(ctx);
  }
  return true;
}

bool TvlPpmdG::Decode(const uint8_t* in, size_t in_size, int max_order, int memory_mb,
                      size_t max_out, std::vector<uint8_t>& out) {
  if (max_order < kMinOrder || max_order > kMaxOrder || memory_mb < 1 || memory_mb > 256) {
    return false;
  }
  if (!StartSubAllocator(memory_mb)) return false;
  max_order_ = max_order;
  restarts_ = 0;
  model_failed_ = false;
  in_ = in;
  in_size_ = in_size;
  in_pos_ = 0;
  overread_ = 0;
  StartModel();
  low_ = code_ = 0;
  range_ = 0xFFFFFFFFu;
  // The first four bytes prime code_, matching the four bytes the encoder writes when it stops.
  for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | NextByte();
  for (;;) {
    const bool ok =
        NumStats(min_context_) != 1 ? DecodeSymbol1(min_context_) : DecodeBinSymbol(min_context_);
    if (!ok) return false;
    // The same interval update the encoder made when it called EncodeRange or EncodeShift, done
    // here once the counts are known.
    low_ += range_ * sub_range_.LowCount;
    range_ *= sub_range_.HighCount - sub_range_.LowCount;
    while (!found_state_) {
      if (!DecoderNormalize()) return false;
      do {
        ++order_fall_;
        min_context_ = Suffix(min_context_);
        if (!min_context_) goto stop;
      } while (NumStats(min_context_) == num_masked_);
      if (!DecodeSymbol2(min_context_)) return false;
      low_ += range_ * sub_range_.LowCount;
      range_ *= sub_range_.HighCount - sub_range_.LowCount;
    }
    // Output beyond max_out fails the decode instead of growing further.
    if (out.size() >= max_out) return false;
    out.push_back(Symbol(found_state_));
    if (!order_fall_ && NumStats(Successor(found_state_))) {
      min_context_ = med_context_ = Successor(found_state_);
    } else {
      UpdateModel();
      if (model_failed_) return false;
      if (esc_count_ == 0) ClearMask();
    }
    if (!DecoderNormalize()) return false;
  }
stop:
  // A whole stream is read to its last byte and no further.
  return overread_ == 0 && in_pos_ == in_size_;
}

}  // namespace vel
