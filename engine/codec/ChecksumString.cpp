/*
 * Turns a buffer's CRC-32 into Base64 text and keeps that text in a fixed slot, as a length byte
 * followed by its characters. vlChecksumStringMatches then compares freshly computed text against
 * that slot.
 */
#include "engine/codec/ChecksumString.h"

#include <algorithm>
#include <cstring>

#include "engine/codec/Base64.h"
#include "engine/codec/Checksums.h"

namespace vel {

std::string vlChecksumString(const void* data, size_t size) {
  uint32_t crc = vlCrc32(data, size);
  uint8_t le[4] = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
                   static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24)};
  return vlBase64Encode(le, sizeof le);
}

void vlStoreChecksumString(std::string_view s, uint8_t* slot, size_t slot_size) {
  if (slot_size == 0) return;
  // The slot_size - 1 term leaves room for the length byte. For example, a 13-byte record slot
  // takes all 8 Base64 characters, with n = min(8, 12, 12) = 8.
  size_t n = std::min({s.size(), kChecksumStringMaxLength, slot_size - 1});
  std::memset(slot, 0, slot_size);
  slot[0] = static_cast<uint8_t>(n);
  std::memcpy(slot + 1, s.data(), n);
}

bool vlChecksumStringMatches(std::string_view computed, const uint8_t* slot, size_t slot_size) {
  if (slot_size == 0 || slot[0] == 0) return false;
  if (computed.size() > slot_size - 1) return false;
  return std::memcmp(slot + 1, computed.data(), computed.size()) == 0;
}

}  // namespace vel
