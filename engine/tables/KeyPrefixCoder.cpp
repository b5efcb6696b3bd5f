/*
 * Encodes a record's key fields into fixed-width byte prefixes whose memcmp order follows the
 * index order. Encode walks the coder's parts in order and writes each field through a TSink
 * capped at the coder's width, inverting descending fields, and appends the record ID only when
 * every field fit exactly. PutValue turns one value into ordered bytes, and MaxLength sizes the
 * width at construction. A cut or inexact field stops the walk and marks the prefix incomplete.
 */
#include "engine/tables/KeyPrefixCoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "engine/platform/Bytes.h"
#include "engine/platform/Collation.h"
#include "engine/platform/TextConvert.h"

namespace vel {

using enum TFieldType;

namespace {

// Date-time values compare as whole milliseconds turned into days, equal
// within 1e-8 days; below this many milliseconds that is exactly the order
// of the rounded millisecond counts.
constexpr int64_t kExactDateTimeMs = int64_t{1} << 48;

// Bytes written into a fixed buffer; what does not fit is dropped and
// noted.
struct TSink {
  uint8_t* out;
  size_t cap;
  size_t n = 0;
  bool cut = false;

  bool Full() const { return n >= cap; }
  // Put never writes past cap; the first byte that does not fit sets cut, which Encode reports as
  // an incomplete prefix.
  void Put(uint8_t b) {
    if (n < cap) {
      out[n++] = b;
    } else {
      cut = true;
    }
  }
  void PutBig(uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) Put(static_cast<uint8_t>(v >> (8 * i)));
  }
  // A collation key of one character.
  void PutCharKey(uint32_t k) {
    // Keys below 0x80 become bytes 1 to 0x80, so they never collide with the 0 terminator. Larger
    // keys start with 0x81, which is above every one-byte form, so byte order follows key order
    // for keys that fit in three bytes.
    if (k < 0x80) {
      Put(static_cast<uint8_t>(k + 1));
    } else {
      Put(0x81);
      PutBig(k, 3);
    }
  }
};

uint64_t OrderedDouble(double v) {
  if (std::isnan(v)) return 0xFFF8000000000000ull;  // after +inf; every NaN alike
  if (v == 0) v = 0;                                // -0 equals 0
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  // Positives get the sign bit set and negatives are fully inverted, so unsigned order matches
  // numeric order: -1.0 ends up below 0.0, which ends up below 1.0.
  return (bits >> 63) ? ~bits : bits | 0x8000000000000000ull;
}

size_t MaxLength(const TvlKeyPrefixPart& p) {
  // The record ID takes four bytes and has no empty flag.
  if (p.Type == ftUnknown) return 4;
  size_t value;
  switch (p.Type) {
    case ftString:
      // Worst cases: text without case may take four bytes per character (0x81 plus three), and
      // plain text one rank per byte, plus the 0 terminator. A nullable 10-byte string without
      // case needs 1 + 41 = 42.
      value = (p.CaseInsensitive ? 4 : 1) * static_cast<size_t>(p.Size) + 1;
      break;
    case ftWideString:
      value = 4 * static_cast<size_t>(p.Size / 2) + 1;
      break;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
      value = 2;
      break;
    case ftInteger:
    case ftDate:
    case ftTime:
      value = 4;
      break;
    default:
      value = 8;
      break;
  }
  return (p.NullOffset >= 0 ? 1 : 0) + value;
}

// Writes one non-empty value; false when the encoding must end after it.
bool PutValue(TSink& s, const TvlKeyPrefixPart& p, const uint8_t* v) {
  const TvlCollation& coll = TvlCollation::Instance();
  switch (p.Type) {
    case ftString: {
      // The text ends at its first NUL or at the slot end.
      const void* nul = std::memchr(v, 0, static_cast<size_t>(p.Size));
      const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - v)
                           : static_cast<size_t>(p.Size);
      if (!p.CaseInsensitive) {
        // Ranks of the bytes (only NUL ranks 0, and it ends the text).
        for (size_t i = 0; i < n && !s.Full(); ++i) s.Put(coll.Rank(v[i]));
      } else {
        // By character, as the comparison without case goes.
        const std::string_view text(reinterpret_cast<const char*>(v), n);
        size_t i = 0;
        while (i < n && !s.Full()) {
          char32_t ch;
          // A sequence that NextUtf8 rejects is keyed from kInvalidByteBase plus ch.
          const uint32_t k = NextUtf8(text, i, ch)
                                 ? coll.CharKey(ch, true)
                                 : coll.CharKey(TvlCollation::kInvalidByteBase + ch, true);
          s.PutCharKey(k);
        }
      }
      // When the loop stopped on a full sink, this Put sets cut, so a text that did not fit is
      // never reported complete.
      s.Put(0);
      return true;
    }
    case ftWideString: {
      std::u16string text;
      // Little-endian UTF-16 units are read up to the first 0 unit or the slot end; an odd last
      // byte is ignored.
      for (int32_t i = 0; i + 1 < p.Size; i += 2) {
        const auto u = static_cast<char16_t>(v[i] | (v[i + 1] << 8));
        if (u == 0) break;
        text += u;
      }
      size_t i = 0;
      while (i < text.size() && !s.Full()) {
        s.PutCharKey(coll.CharKey(NextUtf16(text, i), p.CaseInsensitive));
      }
      s.Put(0);
      return true;
    }
    case ftSmallint:
      // Flipping the sign bit maps -32768 to 0x0000 and 0 to 0x8000, so big-endian unsigned order
      // matches signed order.
      s.PutBig(static_cast<uint16_t>(LoadLe<int16_t>(v)) ^ 0x8000u, 2);
      return true;
    case ftWord:
    case ftBoolean:
      s.PutBig(LoadLe<uint16_t>(v), 2);
      return true;
    case ftInteger:
    case ftTime:
      s.PutBig(static_cast<uint32_t>(LoadLe<int32_t>(v)) ^ 0x80000000u, 4);
      return true;
    case ftDate:
      // Dates below 1 encode like 1.
      s.PutBig(static_cast<uint32_t>(std::max(LoadLe<int32_t>(v), 1)) ^ 0x80000000u, 4);
      return true;
    case ftLargeint:
      s.PutBig(static_cast<uint64_t>(LoadLe<int64_t>(v)) ^ 0x8000000000000000ull, 8);
      return true;
    case ftDateTime: {
      // Inside ±2^48 the rounded count is kept as is. Beyond it the value is clamped to the bound
      // and exact is false, which ends the encoding. NaN takes bound + 1, after the clamped
      // values, and stays exact.
      const double ms = std::round(LoadLe<double>(v));
      int64_t code;
      bool exact = true;
      if (std::isnan(ms)) {
        code = kExactDateTimeMs + 1;  // after every value; every NaN alike
      } else if (ms >= static_cast<double>(kExactDateTimeMs)) {
        code = kExactDateTimeMs;
        exact = false;
      } else if (ms <= -static_cast<double>(kExactDateTimeMs)) {
        code = -kExactDateTimeMs;
        exact = false;
      } else {
        code = static_cast<int64_t>(ms);
      }
      s.PutBig(static_cast<uint64_t>(code) ^ 0x8000000000000000ull, 8);
      return exact;
    }
    default:  // ftFloat, ftCurrency, ftBCD
      s.PutBig(OrderedDouble(LoadLe<double>(v)), 8);
      return true;
  }
}

}  // namespace

TvlKeyPrefixCoder::TvlKeyPrefixCoder(std::vector<TvlKeyPrefixPart> parts, int32_t id_offset)
    : parts_(std::move(parts)), id_offset_(id_offset) {
  id_alone_ = parts_.size() == 1 && parts_[0].Type == ftUnknown;
  // Four bytes are reserved for the trailing ID unless the key is the ID alone. Example: one
  // nullable integer gives 4 + 1 + 4 = 9, and a nullable 10-byte string without case gives 4 + 42,
  // capped at kMaxWidth 16.
  size_t total = id_alone_ ? 0 : 4;
  for (const TvlKeyPrefixPart& p : parts_) total += MaxLength(p);
  width_ = std::min(total, kMaxWidth);
}

TvlKeyPrefix TvlKeyPrefixCoder::Encode(const uint8_t* image, size_t key_fields, bool with_id,
                                       uint8_t* out) const {
  TSink s{out, width_};
  const size_t n = std::min(key_fields, parts_.size());
  bool exact = true;
  // Stops at the first inexact field or once the sink is cut, since later bytes could not be
  // compared meaningfully.
  for (size_t k = 0; k < n && exact && !s.cut; ++k) {
    const TvlKeyPrefixPart& p = parts_[k];
    const size_t from = s.n;
    if (p.Type == ftUnknown) {
      s.PutBig(LoadLe<uint32_t>(image + p.ValueOffset), 4);
    } else if (p.NullOffset >= 0 && (image[p.NullOffset] & p.NullMask) != 0) {
      s.Put(0);
    } else {
      if (p.NullOffset >= 0) s.Put(1);
      exact = PutValue(s, p, image + p.ValueOffset);
    }
    if (!p.Ascending) {
      // Only this field's bytes are inverted, empty flag included, so a descending field sorts
      // down without touching earlier fields.
      for (size_t i = from; i < s.n; ++i) out[i] = static_cast<uint8_t>(~out[i]);
    }
  }
  // The ID goes only after a complete encoding of all fields, and it tells equal keys apart.
  if (exact && !s.cut && with_id && n == parts_.size() && !id_alone_) {
    s.PutBig(LoadLe<uint32_t>(image + id_offset_), 4);
  }
  TvlKeyPrefix r;
  r.Length = s.n;
  r.Complete = exact && !s.cut;
  // Zero padding keeps the bytes past Length fixed for a full-width memcmp; s.n never exceeds
  // width_.
  std::memset(out + s.n, 0, width_ - s.n);
  return r;
}

}  // namespace vel
