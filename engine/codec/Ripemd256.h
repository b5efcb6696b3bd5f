#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vel {

// RIPEMD-256: two parallel RIPEMD-128 lines of four rounds that exchange one
// register after each round, giving a 256-bit digest.
class TvlRipemd256 {
 public:
  static constexpr size_t kDigestSize = 32;
  using Digest = std::array<uint8_t, kDigestSize>;

  TvlRipemd256();
  void Update(const void* data, size_t size);
  // Pads, finishes and returns the digest; the object must not be updated
  // afterwards.
  Digest Final();

  static Digest Hash(const void* data, size_t size);
  static Digest Hash(std::string_view s) { return Hash(s.data(), s.size()); }

 private:
  void Compress(const uint8_t* block);

  uint32_t h_[8];
  uint8_t buffer_[64];
  size_t buffered_ = 0;
  uint64_t total_ = 0;  // bytes
};

}  // namespace vel
