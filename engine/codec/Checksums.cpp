#include "engine/codec/Checksums.h"

#include <zlib.h>

#include <array>
#include <climits>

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
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t x = 0;
  for (size_t i = 0; i + 4 <= size; i += 4) {
    x ^= static_cast<uint32_t>(p[i]) | static_cast<uint32_t>(p[i + 1]) << 8 |
         static_cast<uint32_t>(p[i + 2]) << 16 | static_cast<uint32_t>(p[i + 3]) << 24;
  }
  return x;
}

}  // namespace vel
