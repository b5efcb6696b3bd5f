#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/platform/FieldDefs.h"

namespace vel {

// One key field as the coder finds it in an image (a record image, or any
// other layout that holds the field's slot and its empty flag).
struct TvlKeyPrefixPart {
  TFieldType Type = TFieldType::ftUnknown;  // ftUnknown: the record ID
  int32_t Size = 0;                         // slot size
  int32_t ValueOffset = 0;
  int32_t NullOffset = -1;  // byte holding the empty flag; -1: never empty
  uint8_t NullMask = 0;
  bool Ascending = true;
  bool CaseInsensitive = false;
};

// The outcome of encoding one key.
struct TvlKeyPrefix {
  size_t Length = 0;     // meaningful bytes (at most the coder's width)
  bool Complete = true;  // false: cut short; equal prefixes say nothing
};

// Fixed-size key prefixes whose byte order (memcmp) agrees with an index's
// key order, so that a search compares them in memory and reads a record
// only when two prefixes tie.
//
// A key is encoded field after field; each field's bytes are free of
// prefixes of one another (fixed widths, or a text closed by a 0 byte), and
// equal bytes mean equal values under the key comparison, so:
//   prefix(a) < prefix(b)  implies  key(a) < key(b);
//   complete and equal     implies  key(a) == key(b).
// A field: for a field that can be empty, one byte 0 (empty, sorts first)
// or 1 followed by the value; all of its bytes inverted when it sorts down.
// Values: integers big-endian with the sign bit flipped; floats as their
// ordered bit pattern (NaN after everything, -0 as 0); narrow texts as the
// collation ranks of their bytes, then 0; texts without case, and wide
// texts, per character: its collation key k as the byte k + 1 when below
// 0x80, else 0x81 and three bytes of k; then 0. A date-time value outside
// the range where its comparison is exact ends the encoding (incomplete).
// With the record ID, the four bytes of the ID follow the fields, so
// entries of equal keys are told apart in memory too.
class TvlKeyPrefixCoder {
 public:
  static constexpr size_t kMaxWidth = 16;

  TvlKeyPrefixCoder() = default;  // width 0: no prefixes
  // id_offset: where the image holds the record ID (for the ID after the
  // fields; a key that is the record ID alone gets no second copy).
  TvlKeyPrefixCoder(std::vector<TvlKeyPrefixPart> parts, int32_t id_offset);

  size_t Width() const { return width_; }
  size_t FieldCount() const { return parts_.size(); }
  // Writes Width() bytes for the first key_fields key fields of image (zero
  // padded), then the record ID when with_id is set and every field is
  // included.
  TvlKeyPrefix Encode(const uint8_t* image, size_t key_fields, bool with_id, uint8_t* out) const;

 private:
  std::vector<TvlKeyPrefixPart> parts_;
  int32_t id_offset_ = 0;
  bool id_alone_ = false;
  size_t width_ = 0;
};

}  // namespace vel
