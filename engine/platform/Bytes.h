#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vel {

static_assert(std::endian::native == std::endian::little,
              "stored formats are little-endian and read by copying");

// Little-endian scalars at a byte address (any alignment).
template <typename T>
inline T LoadLe(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
inline void StoreLe(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// A length-prefixed string in a fixed slot: a length byte, the characters,
// the rest zero. Reading clips the length to the slot.
inline std::string LoadShortString(const uint8_t* slot, size_t slot_size) {
  if (slot_size == 0) return {};
  size_t n = slot[0];
  if (n > slot_size - 1) n = slot_size - 1;
  return std::string(reinterpret_cast<const char*>(slot + 1), n);
}

// Raw length byte of a slot, to tell a damaged slot from a short name.
inline size_t ShortStringLength(const uint8_t* slot) { return slot[0]; }

inline void StoreShortString(uint8_t* slot, size_t slot_size, std::string_view s) {
  std::memset(slot, 0, slot_size);
  if (slot_size == 0) return;
  size_t n = s.size();
  if (n > slot_size - 1) n = slot_size - 1;
  if (n > 255) n = 255;
  slot[0] = static_cast<uint8_t>(n);
  std::memcpy(slot + 1, s.data(), n);
}

}  // namespace vel
