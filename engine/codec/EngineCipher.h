#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct evp_cipher_ctx_st;

namespace vel {

// The engine cipher, used for container pages and key blocks, table records
// and BLOB values. Keyed with a key string S (any bytes):
//   K  = RIPEMD-256(S), the key of AES-256;
//   IV = AES_K(16 x 0xFF).
// Every buffer starts again from F = IV, so equal buffers give equal cipher
// texts, and the cipher text is as long as the plain text:
//   full block P:        C = AES_K(P ^ F),  F = C ^ F
//   last r < 16 bytes:   B = AES_K(F),      C = P ^ B[0..r)
// Decryption of the full blocks does not depend on earlier results, so it
// runs as one batch. An object is used by one thread at a time.
class TvlEngineCipher {
 public:
  static constexpr size_t kBlockSize = 16;

  explicit TvlEngineCipher(std::string_view key_string);
  ~TvlEngineCipher();
  TvlEngineCipher(const TvlEngineCipher&) = delete;
  TvlEngineCipher& operator=(const TvlEngineCipher&) = delete;

  // False when the AES implementation could not be set up or failed; the
  // buffer is then in an unspecified state.
  [[nodiscard]] bool Encrypt(uint8_t* buf, size_t size);
  [[nodiscard]] bool Decrypt(uint8_t* buf, size_t size);

 private:
  bool EncryptBlock(const uint8_t* in, uint8_t* out);

  evp_cipher_ctx_st* enc_ = nullptr;  // owned
  evp_cipher_ctx_st* dec_ = nullptr;  // owned
  uint8_t iv_[kBlockSize] = {};
  bool ok_ = false;
};

}  // namespace vel
