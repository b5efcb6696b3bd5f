/*
 * Computes CRC-16/ARC from a table built at compile time, CRC-32 through zlib, CRC-32C either with
 * the SSE4.2 instruction or with slicing-by-8 tables, and a 32-bit word XOR. The two CRC-32C paths
 * work on the raw, un-inverted register, so vlCrc32c and vlCrc32cPortable invert on entry and on
 * exit. vlCrc32c chooses a path on each call, using a processor check that is cached after the
 * first use.
 */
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
    // Bitwise reflected CRC over one byte. The table entry lets the lookup loop in vlCrc16Arc
    // advance a whole byte per step.
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
    table[i] = static_cast<uint16_t>(crc);
  }
  return table;
}

constexpr std::array<uint16_t, 256> kCrc16Table = MakeCrc16Table();

// Slicing-by-8 tables of CRC-32C: row k advances a byte k further.
struct TCrc32cTables {
  uint32_t T[8][256];
};

constexpr TCrc32cTables MakeCrc32cTables() {
  TCrc32cTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
    t.T[0][i] = crc;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    // Row k is row k-1 with one more zero byte run through the CRC. So T[k][b] is the effect of
    // byte b followed by k zero bytes.
    for (int k = 1; k < 8; ++k) t.T[k][i] = (t.T[k - 1][i] >> 8) ^ t.T[0][t.T[k - 1][i] & 0xFF];
  }
  return t;
}

constexpr TCrc32cTables kCrc32c = MakeCrc32cTables();

uint32_t Crc32cPortable(uint32_t crc, const uint8_t* p, size_t size) {
  // The 64-bit load must put the first byte in memory into the lowest bits, and that only holds on
  // little-endian targets.
  static_assert(std::endian::native == std::endian::little);
  while (size >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    // The register is XORed into the first four bytes. The lowest byte of w has seven bytes after
    // it in the word, so it goes through T[7], and the highest goes through T[0]. Leftover bytes
    // (0 to 7) are then taken one at a time through row 0.
    w ^= crc;
    crc = kCrc32c.T[7][w & 0xFF] ^ kCrc32c.T[6][(w >> 8) & 0xFF] ^ kCrc32c.T[5][(w >> 16) & 0xFF] ^
          kCrc32c.T[4][(w >> 24) & 0xFF] ^ kCrc32c.T[3][(w >> 32) & 0xFF] ^
          kCrc32c.T[2][(w >> 40) & 0xFF] ^ kCrc32c.T[1][(w >> 48) & 0xFF] ^ kCrc32c.T[0][w >> 56];
    p += 8;
    size -= 8;
  }
  while (size-- > 0) crc = (crc >> 8) ^ kCrc32c.T[0][(crc ^ *p++) & 0xFF];
  return crc;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("sse4.2"))) uint32_t Crc32cHardware(uint32_t crc, const uint8_t* p,
                                                          size_t size) {
  uint64_t c = crc;
  while (size >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    // The instruction applies the same reflected CRC-32C step to eight bytes. Only the low 32 bits
    // of its result are kept.
    c = __builtin_ia32_crc32di(c, w);
    p += 8;
    size -= 8;
  }
  auto c32 = static_cast<uint32_t>(c);
  while (size-- > 0) c32 = __builtin_ia32_crc32qi(c32, *p++);
  return c32;
}

bool HasCrcInstruction() {
  // A function-local static, so the processor is queried once on the first call and the answer is
  // reused afterwards.
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}
#else
uint32_t Crc32cHardware(uint32_t crc, const uint8_t* p, size_t size) {
  return Crc32cPortable(crc, p, size);
}
bool HasCrcInstruction() { return false; }
#endif

}  // namespace

uint32_t vlCrc16Arc(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  // A start value of 0 and no final XOR make this CRC-16/ARC. The 16-bit result is returned
  // zero-extended.
  uint16_t crc = 0;
  for (size_t i = 0; i < size; ++i) crc = (crc >> 8) ^ kCrc16Table[(crc ^ p[i]) & 0xFF];
  return crc;
}

uint32_t vlCrc32(const void* data, size_t size) {
  const auto* p = static_cast<const Bytef*>(data);
  // crc32 with a null buffer returns zlib's starting value.
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes 32-bit lengths; feed larger buffers in pieces.
  while (size > 0) {
    // For example, a 5 GiB buffer is fed as UINT_MAX bytes and then the remainder.
    uInt piece = size > UINT_MAX ? UINT_MAX : static_cast<uInt>(size);
    crc = crc32(crc, p, piece);
    p += piece;
    size -= piece;
  }
  return static_cast<uint32_t>(crc);
}

uint32_t vlCrc32c(uint32_t crc, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  // The caller passes a finished CRC (0 to start). Inverting it restores the raw register, so
  // continuing over more bytes gives the same result as a single call over the whole
  // concatenation.
  crc = ~crc;
  crc = HasCrcInstruction() ? Crc32cHardware(crc, p, size) : Crc32cPortable(crc, p, size);
  return ~crc;
}

uint32_t vlCrc32cPortable(uint32_t crc, const void* data, size_t size) {
  return ~Crc32cPortable(~crc, static_cast<const uint8_t*>(data), size);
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
  // Folding the two halves gives the same result as XORing the two little-endian 32-bit words
  // separately.
  uint32_t x = static_cast<uint32_t>(wide) ^ static_cast<uint32_t>(wide >> 32);
  // For example, with size 13: one 8-byte word, then one 4-byte word, and the 13th byte is not
  // used.
  for (; i + 4 <= size; i += 4) {
    uint32_t w;
    std::memcpy(&w, p + i, 4);
    x ^= w;
  }
  return x;
}

}  // namespace vel
