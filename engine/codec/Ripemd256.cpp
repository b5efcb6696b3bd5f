/*
 * Computes RIPEMD-256 incrementally. Update gathers input into 64-byte blocks and hands each full
 * block to Compress. Compress runs the left and right lines over the block and adds their results
 * into the eight chaining words. Final pads the message, appends its bit length, and writes the
 * chaining words out little-endian. Hash wraps one object for a single buffer. Final sends its
 * padding through Update itself, so nothing may be fed in afterwards.
 */
#include "engine/codec/Ripemd256.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vel {
namespace {

// Message word order and rotation amounts of the left and right lines, four
// rounds of sixteen steps each.
constexpr uint8_t kR[64] = {0, 1,  2,  3,  4,  5,  6,  7, 8,  9, 10, 11, 12, 13, 14, 15,
                            7, 4,  13, 1,  10, 6,  15, 3, 12, 0, 9,  5,  2,  14, 11, 8,
                            3, 10, 14, 4,  9,  15, 8,  1, 2,  7, 0,  6,  13, 11, 5,  12,
                            1, 9,  11, 10, 0,  8,  12, 4, 13, 3, 7,  15, 14, 5,  6,  2};
constexpr uint8_t kRR[64] = {5,  14, 7, 0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                             6,  11, 3, 7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                             15, 5,  1, 3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                             8,  6,  4, 1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14};
constexpr uint8_t kS[64] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                            7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                            11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                            11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12};
constexpr uint8_t kSR[64] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                             9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                             9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                             15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8};
constexpr uint32_t kK[4] = {0x00000000u, 0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu};
constexpr uint32_t kKR[4] = {0x50A28BE6u, 0x5C4DD124u, 0x6D703EF3u, 0x00000000u};

// Every shift in kS and kSR lies between 5 and 15, so n is never 0 and x >> (32 - n) never shifts
// by the full width.
inline uint32_t Rol(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// f1 .. f4; the left line uses them in rounds 1..4, the right line in 4..1.
inline uint32_t F(int j, uint32_t x, uint32_t y, uint32_t z) {
  switch (j) {
    case 0:
      return x ^ y ^ z;
    case 1:
      return (x & y) | (~x & z);
    case 2:
      return (x | ~y) ^ z;
    default:
      return (x & z) | (y & ~z);
  }
}

// Message words are read little-endian whatever the host byte order.
inline uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

TvlRipemd256::TvlRipemd256()
    : h_{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
         0x76543210u, 0xFEDCBA98u, 0x89ABCDEFu, 0x01234567u},
      buffer_{} {}

void TvlRipemd256::Compress(const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLe32(block + 4 * i);
  uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3];
  uint32_t aa = h_[4], bb = h_[5], cc = h_[6], dd = h_[7];
  for (int round = 0; round < 4; ++round) {
    for (int step = 0; step < 16; ++step) {
      // j runs 0..63 across the four rounds and picks this step's message word and rotation, while
      // round picks the boolean function and the additive constant.
      int j = round * 16 + step;
      uint32_t t = Rol(a + F(round, b, c, d) + x[kR[j]] + kK[round], kS[j]);
      a = d;
      d = c;
      c = b;
      b = t;
      // The right line uses the functions in reverse round order (F(3 - round)), with its own word
      // order, shifts and constants.
      t = Rol(aa + F(3 - round, bb, cc, dd) + x[kRR[j]] + kKR[round], kSR[j]);
      aa = dd;
      dd = cc;
      cc = bb;
      bb = t;
    }
    // After round r the two lines exchange register r (a, b, c, d in turn), which couples two
    // otherwise independent lines.
    switch (round) {
      case 0:
        std::swap(a, aa);
        break;
      case 1:
        std::swap(b, bb);
        break;
      case 2:
        std::swap(c, cc);
        break;
      default:
        std::swap(d, dd);
    }
  }
  // Each line feeds only its own four chaining words, so the two halves stay separate in the
  // 256-bit result.
  h_[0] += a;
  h_[1] += b;
  h_[2] += c;
  h_[3] += d;
  h_[4] += aa;
  h_[5] += bb;
  h_[6] += cc;
  h_[7] += dd;
}

void TvlRipemd256::Update(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  // total_ also counts the padding that Final feeds through here, so Final reads the length before
  // padding.
  total_ += size;
  // A partial block is topped up first. If the input still falls short, it stays buffered and
  // nothing is compressed.
  if (buffered_ > 0) {
    size_t take = std::min(size, sizeof buffer_ - buffered_);
    std::memcpy(buffer_ + buffered_, p, take);
    buffered_ += take;
    p += take;
    size -= take;
    if (buffered_ < sizeof buffer_) return;
    Compress(buffer_);
    buffered_ = 0;
  }
  // Whole blocks are compressed straight from the caller's memory without copying.
  while (size >= 64) {
    Compress(p);
    p += 64;
    size -= 64;
  }
  if (size > 0) {
    std::memcpy(buffer_, p, size);
    buffered_ = size;
  }
}

TvlRipemd256::Digest TvlRipemd256::Final() {
  uint64_t bits = total_ * 8;
  uint8_t pad[72] = {0x80};
  // Padding ends the data at 56 mod 64 so that the 8-byte length closes a block. With 10 bytes
  // buffered, 46 pad bytes plus 8 fill 64. With 60 buffered, 60 plus 8 reach 128, which is two
  // blocks. With 56 buffered, all 72 bytes of pad are used.
  size_t pad_len = (buffered_ < 56) ? 56 - buffered_ : 120 - buffered_;
  for (int i = 0; i < 8; ++i) pad[pad_len + i] = static_cast<uint8_t>(bits >> (8 * i));
  Update(pad, pad_len + 8);
  Digest out;
  for (int i = 0; i < 8; ++i) {
    // Each chaining word is written least significant byte first.
    for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<uint8_t>(h_[i] >> (8 * k));
  }
  return out;
}

TvlRipemd256::Digest TvlRipemd256::Hash(const void* data, size_t size) {
  TvlRipemd256 h;
  h.Update(data, size);
  return h.Final();
}

}  // namespace vel
