#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// Base64 with the standard alphabet and "=" padding (RFC 4648, section 4).
std::string vlBase64Encode(const void* data, size_t size);
// Strict: the length must be a multiple of 4, padding only at the end, no
// other characters. nullopt for anything else.
std::optional<std::vector<uint8_t>> vlBase64Decode(std::string_view text);

}  // namespace vel
