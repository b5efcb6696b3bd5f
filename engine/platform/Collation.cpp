/*
 * Builds the engine's fixed byte rank tables once, then compares narrow and wide strings through
 * them. Case-sensitive UTF-8 comparison works byte by byte on ranks. Case-insensitive comparison
 * takes an ASCII fast path through upper_rank_ and switches to decoding characters at the first
 * non-ASCII byte. CharKey gives one key space for both text widths: ASCII ranks below 0x80, other
 * code points above them in code-point order, and undecodable bytes above every code point.
 */
#include "engine/platform/Collation.h"

#include <string>

#include "engine/platform/TextConvert.h"
#include "engine/platform/UnicodeCase.h"

namespace vel {
namespace {

// Bytes of the ASCII range in collation order.
std::string AsciiOrder() {
  // The 128 entries are NUL, space, 31 control characters, DEL, 32 punctuation marks, 10 digits
  // and 52 letters, so each ASCII byte appears exactly once.
  std::string order;
  order += '\0';
  order += ' ';
  for (int c = 0x01; c < 0x20; ++c) order += static_cast<char>(c);
  order += '\x7F';
  for (int c = 0x21; c < 0x7F; ++c) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum) order += static_cast<char>(c);
  }
  for (int c = '0'; c <= '9'; ++c) order += static_cast<char>(c);
  for (int c = 'a'; c <= 'z'; ++c) {
    order += static_cast<char>(c);
    order += static_cast<char>(c - 32);
  }
  return order;
}

int Sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

const TvlCollation& TvlCollation::Instance() {
  static const TvlCollation& collation = *new TvlCollation;
  return collation;
}

TvlCollation::TvlCollation() {
  std::string order = AsciiOrder();
  // A byte's rank is its position in the order: 'a' lands at 76 and 'A' at 77, so case-sensitive
  // "a" < "A" < "b".
  for (size_t r = 0; r < order.size(); ++r) rank_[static_cast<uint8_t>(order[r])] = r;
  for (int b = 0x80; b < 0x100; ++b) rank_[b] = static_cast<uint8_t>(b);
  for (int b = 0; b < 0x100; ++b) {
    int u = (b >= 'a' && b <= 'z') ? b - 32 : b;
    // Only lower-case ASCII letters take another byte's rank; for example upper_rank_['a'] equals
    // rank_['A'].
    upper_rank_[b] = rank_[u];
  }
}

uint32_t TvlCollation::CharKey(uint32_t ch, bool case_insensitive) const {
  // Undecodable bytes sort after every valid character, because 0x80 + 0x110000 + byte exceeds
  // 0x80 + 0x10FFFF.
  if (ch >= kInvalidByteBase) return 0x80 + ch;
  if (case_insensitive) ch = UpperCodePoint(ch);
  if (ch < 0x80) return rank_[ch];
  // Non-ASCII code points sit above all 128 ASCII ranks and keep their code-point order.
  return 0x80 + ch;
}

int TvlCollation::Compare(std::string_view a, std::string_view b, bool case_insensitive) const {
  const auto* pa = reinterpret_cast<const uint8_t*>(a.data());
  const auto* pb = reinterpret_cast<const uint8_t*>(b.data());
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  if (!case_insensitive) {
    // Bytes 0x80-0xFF keep their order, so a byte-wise comparison of ranks
    // orders UTF-8 by code point.
    for (size_t i = 0; i < n; ++i) {
      if (pa[i] != pb[i]) return rank_[pa[i]] < rank_[pb[i]] ? -1 : 1;
    }
    return Sign(static_cast<int64_t>(a.size()) - static_cast<int64_t>(b.size()));
  }
  size_t i = 0;
  for (; i < n; ++i) {
    if (pa[i] >= 0x80 || pb[i] >= 0x80) break;
    if (upper_rank_[pa[i]] != upper_rank_[pb[i]]) {
      return upper_rank_[pa[i]] < upper_rank_[pb[i]] ? -1 : 1;
    }
  }
  // Equal up to the shorter length means the shorter string sorts first.
  if (i == n) return Sign(static_cast<int64_t>(a.size()) - static_cast<int64_t>(b.size()));
  // Past the ASCII prefix: character by character, folding by code point.
  size_t ia = i;
  // Both strings matched byte for byte up to i, so decoding resumes at the same offset in each.
  size_t ib = i;
  while (ia < a.size() && ib < b.size()) {
    char32_t ca, cb;
    uint32_t ka = NextUtf8(a, ia, ca) ? CharKey(ca, true)
                                      : CharKey(kInvalidByteBase + static_cast<uint8_t>(ca), true);
    uint32_t kb = NextUtf8(b, ib, cb) ? CharKey(cb, true)
                                      : CharKey(kInvalidByteBase + static_cast<uint8_t>(cb), true);
    if (ka != kb) return ka < kb ? -1 : 1;
  }
  // Whichever string still has characters left is the greater one.
  return (ia < a.size()) ? 1 : (ib < b.size() ? -1 : 0);
}

int TvlCollation::CompareWide(std::u16string_view a, std::u16string_view b,
                              bool case_insensitive) const {
  size_t ia = 0;
  size_t ib = 0;
  while (ia < a.size() && ib < b.size()) {
    uint32_t ka = CharKey(NextUtf16(a, ia), case_insensitive);
    uint32_t kb = CharKey(NextUtf16(b, ib), case_insensitive);
    if (ka != kb) return ka < kb ? -1 : 1;
  }
  return (ia < a.size()) ? 1 : (ib < b.size() ? -1 : 0);
}

}  // namespace vel
