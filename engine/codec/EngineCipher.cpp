/*
 * Implements the engine cipher on top of OpenSSL AES-256 in ECB mode without padding, and applies
 * the feedback chain itself. The constructor hashes the key string into the AES key, sets up one
 * encrypting and one decrypting context, wipes the key copy, and encrypts an all-ones block into
 * iv_. ok_ records whether every step of that succeeded, and Encrypt and Decrypt return false
 * without it. Both methods restart the feedback from iv_ on each call. A trailing partial block is
 * XORed with AES_K(F), so Decrypt also uses the encrypting context.
 */
#include "engine/codec/EngineCipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "engine/codec/Ripemd256.h"

namespace vel {
namespace {

// Decrypt hands OpenSSL at most this many blocks per call, which is 256 x 16 = 4096 bytes of stack
// copy.
constexpr size_t kBatchBlocks = 256;

inline void Xor16(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
  // Both inputs are copied before anything is written, so dst may be the same buffer as a or b.
  // Decrypt relies on this.
  uint64_t x[2], y[2];
  std::memcpy(x, a, 16);
  std::memcpy(y, b, 16);
  x[0] ^= y[0];
  x[1] ^= y[1];
  std::memcpy(dst, x, 16);
}

}  // namespace

TvlEngineCipher::TvlEngineCipher(std::string_view key_string) {
  TvlRipemd256::Digest key = TvlRipemd256::Hash(key_string);
  enc_ = EVP_CIPHER_CTX_new();
  dec_ = EVP_CIPHER_CTX_new();
  ok_ = enc_ && dec_ &&
        EVP_EncryptInit_ex(enc_, EVP_aes_256_ecb(), nullptr, key.data(), nullptr) == 1 &&
        EVP_DecryptInit_ex(dec_, EVP_aes_256_ecb(), nullptr, key.data(), nullptr) == 1 &&
        EVP_CIPHER_CTX_set_padding(enc_, 0) == 1 && EVP_CIPHER_CTX_set_padding(dec_, 0) == 1;
  // The derived key is wiped whether or not setup succeeded, once the contexts have taken it.
  OPENSSL_cleanse(key.data(), key.size());
  if (ok_) {
    uint8_t ones[kBlockSize];
    std::memset(ones, 0xFF, sizeof ones);
    ok_ = EncryptBlock(ones, iv_);
  }
}

TvlEngineCipher::~TvlEngineCipher() {
  EVP_CIPHER_CTX_free(enc_);
  EVP_CIPHER_CTX_free(dec_);
  OPENSSL_cleanse(iv_, sizeof iv_);
}

bool TvlEngineCipher::EncryptBlock(const uint8_t* in, uint8_t* out) {
  int out_len = 0;
  return EVP_EncryptUpdate(enc_, out, &out_len, in, kBlockSize) == 1 &&
         out_len == static_cast<int>(kBlockSize);
}

bool TvlEngineCipher::Encrypt(uint8_t* buf, size_t size) {
  if (!ok_) return false;
  uint8_t f[kBlockSize];
  uint8_t t[kBlockSize];
  std::memcpy(f, iv_, kBlockSize);
  size_t full = size / kBlockSize * kBlockSize;
  for (size_t pos = 0; pos < full; pos += kBlockSize) {
    uint8_t* block = buf + pos;
    Xor16(t, block, f);
    if (!EncryptBlock(t, block)) return false;
    // block now holds C, so this computes F = C ^ F for the next block.
    Xor16(f, block, f);
  }
  if (size > full) {
    // For example, size 20 gives one full block, then 4 bytes XORed with the first 4 bytes of
    // AES_K(F).
    if (!EncryptBlock(f, t)) return false;
    for (size_t i = 0; i < size - full; ++i) buf[full + i] ^= t[i];
  }
  OPENSSL_cleanse(t, sizeof t);
  return true;
}

bool TvlEngineCipher::Decrypt(uint8_t* buf, size_t size) {
  if (!ok_) return false;
  uint8_t f[kBlockSize];
  std::memcpy(f, iv_, kBlockSize);
  size_t full = size / kBlockSize * kBlockSize;
  // The feedback values depend on the cipher text only, so the full blocks
  // are deciphered in batches: save the cipher text, decipher the batch in
  // place, then apply the feedback chain from the saved copy.
  uint8_t saved[kBatchBlocks * kBlockSize];
  for (size_t pos = 0; pos < full;) {
    size_t n = full - pos;
    if (n > sizeof saved) n = sizeof saved;
    std::memcpy(saved, buf + pos, n);
    int out_len = 0;
    if (EVP_DecryptUpdate(dec_, buf + pos, &out_len, saved, static_cast<int>(n)) != 1 ||
        out_len != static_cast<int>(n)) {
      return false;
    }
    // The batch output is AES^-1(C). XORing it with the running F gives P. F must then advance
    // from the saved cipher text, because buf now holds plain text.
    for (size_t off = 0; off < n; off += kBlockSize) {
      Xor16(buf + pos + off, buf + pos + off, f);
      Xor16(f, saved + off, f);
    }
    pos += n;
  }
  // The tail uses forward AES on the final F, the same keystream Encrypt used, so XORing again
  // restores the plain bytes.
  if (size > full) {
    uint8_t b[kBlockSize];
    if (!EncryptBlock(f, b)) return false;
    for (size_t i = 0; i < size - full; ++i) buf[full + i] ^= b[i];
    OPENSSL_cleanse(b, sizeof b);
  }
  return true;
}

}  // namespace vel
