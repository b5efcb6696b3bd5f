#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vel {

// The engine's string order. It is stored in index files, so it must be the
// same in every process and never depends on LANG or LC_*.
//
// Bytes are ordered through a 256-entry rank table that is a permutation:
// NUL, space, the other control characters and DEL, the punctuation in
// ASCII order, the digits, the letters as a A b B ... z Z, and then the bytes
// 0x80-0xFF in byte order, so that UTF-8 text orders by code point after all
// of ASCII. Wide text follows the same order by code point. Comparison without
// case folds ASCII letters through the table and other characters by the
// Unicode simple upper-case mapping.
class TvlCollation {
 public:
  // Built on first use; read-only afterwards.
  static const TvlCollation& Instance();

  uint8_t Rank(uint8_t b) const { return rank_[b]; }
  // Rank of the byte's upper-case form (ASCII letters only; other bytes keep
  // their own rank).
  uint8_t UpperRank(uint8_t b) const { return upper_rank_[b]; }
  const std::array<uint8_t, 256>& RankTable() const { return rank_; }
  const std::array<uint8_t, 256>& UpperRankTable() const { return upper_rank_; }

  // Negative, zero or positive, like memcmp on the mapped texts.
  int Compare(std::string_view a, std::string_view b, bool case_insensitive) const;
  int CompareWide(std::u16string_view a, std::u16string_view b, bool case_insensitive) const;

  // The sort key of one character (a code point, or an invalid byte given as
  // kInvalidByteBase + byte): characters compare as their keys do.
  static constexpr uint32_t kInvalidByteBase = 0x110000;
  uint32_t CharKey(uint32_t ch, bool case_insensitive) const;

 private:
  TvlCollation();

  std::array<uint8_t, 256> rank_{};
  std::array<uint8_t, 256> upper_rank_{};
};

}  // namespace vel
