#include "engine/codec/Checksums.h"

#include <zlib.h>

#include <array>
#include <bit>
#include <climits>
#include <cstring>

namespace vel {
namespace {

constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
    table[i] = static_cast<uint16_t>(crc);
  }
  return table;
}

constexpr std::array<uint16_t, 256> kCrc16Table = MakeCrc16Table();

}  // namespace

uint32_t vlCrc16Arc(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint16_t crc = 0;
  for (size_t i = 0; i < size; ++i) crc = (crc >> 8) ^ kCrc16Table[(crc ^ p[i]) & 0xFF];
  return crc;
}

uint32_t vlCrc32(const void* data, size_t size) {
  const auto* p = static_cast<const Bytef*>(data);
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes 32-bit lengths; feed larger buffers in pieces.
  while (size > 0) {
    uInt piece = size > UINT_MAX ? UINT_MAX : static_cast<uInt>(size);
    crc = crc32(crc, p, piece);
    p += piece;
    size -= piece;
  }
  return static_cast<uint32_t>(crc);
}

uint32_t vlXor32(const void* data, size_t size) {
  static_assert(std::endian::native == std::endian::little);
  const auto* p = static_cast<const uint8_t*>(data);
  // Eight bytes at a time: the XOR of two little-endian words is the two
  // halves of their 64-bit XOR folded together.
  uint64_t wide = 0;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    wide ^= w;
  }
  uint32_t x = static_cast<uint32_t>(wide) ^ static_cast<uint32_t>(wide >> 32);
  for (; i + 4 <= size; i += 4) {
    uint32_t w;
    std::memcpy(&w, p + i, 4);
    x ^= w;
  }
  return x;
}

}  // namespace vel
