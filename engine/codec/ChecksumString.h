#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vel {

// The checksum string of records and BLOB values: the CRC-32 of the plain
// bytes, its four bytes in little-endian order, Base64-encoded (8 characters).
// It is stored as a length-prefixed string in a fixed slot, the rest zero.
inline constexpr size_t kRecordChecksumSlotSize = 13;
inline constexpr size_t kBlobChecksumSlotSize = 16;
inline constexpr size_t kChecksumStringMaxLength = 12;

std::string vlChecksumString(const void* data, size_t size);

// Writes s (cut to kChecksumStringMaxLength and to what the slot holds) as a
// length byte and its characters, zeroing the rest of the slot.
void vlStoreChecksumString(std::string_view s, uint8_t* slot, size_t slot_size);

// Whether the stored string in the slot matches a freshly computed one: the
// computed characters equal the stored characters over the computed length.
// An empty stored string never matches.
bool vlChecksumStringMatches(std::string_view computed, const uint8_t* slot, size_t slot_size);

}  // namespace vel
