/*
 * Tests TvlEngineCipher against a serial reference of its construction. The key string is hashed
 * by TvlRipemd256::Hash into an AES-256 key, and the starting feedback block is the encryption of
 * an all-0xFF block. Each whole block is XORed with the feedback and then encrypted. The feedback
 * is then XORed with the cipher block, and a trailing partial block is XORed with one more
 * encrypted block. AesEncrypt is one-block AES-256 through OpenSSL and is first checked against
 * the FIPS-197 vector. The tests cover every length from 0 to 100, long buffers, and the rule that
 * each call starts again from the same feedback block.
 */
#include "engine/codec/EngineCipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/codec/Ripemd256.h"
#include "tests/support/TestSupport.h"

namespace vel {
namespace {

// ECB with padding off encrypts exactly one 16-byte block in the update call, so no final call is
// needed.
void AesEncrypt(const uint8_t* key, const uint8_t* in, uint8_t* out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr), 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  ASSERT_EQ(EVP_EncryptUpdate(ctx, out, &len, in, 16), 1);
  EVP_CIPHER_CTX_free(ctx);
}

TEST(EngineCipherTest, AesBlockCipherMatchesFips197) {
  // FIPS-197, appendix C.3: AES-256.
  std::vector<uint8_t> key =
      test::FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  std::vector<uint8_t> plain = test::FromHex("00112233445566778899aabbccddeeff");
  uint8_t out[16];
  AesEncrypt(key.data(), plain.data(), out);
  EXPECT_EQ(test::ToHex(out, 16), "8ea2b7ca516745bfeafc49904b496089");
}

// The construction written out serially, straight from its definition.
std::vector<uint8_t> ReferenceEncrypt(const std::string& key_string, std::vector<uint8_t> p) {
  auto key = TvlRipemd256::Hash(key_string);
  uint8_t ones[16], f[16], t[16];
  std::memset(ones, 0xFF, 16);
  AesEncrypt(key.data(), ones, f);  // IV
  size_t full = p.size() / 16 * 16;
  for (size_t pos = 0; pos < full; pos += 16) {
    for (int i = 0; i < 16; ++i) t[i] = p[pos + i] ^ f[i];
    AesEncrypt(key.data(), t, &p[pos]);
    // The new feedback is the old feedback XOR the new cipher block, so each block depends on all
    // the blocks before it.
    for (int i = 0; i < 16; ++i) f[i] ^= p[pos + i];
  }
  // A tail shorter than 16 bytes is XORed with the encryption of the current feedback, so the
  // length is kept. For 20 bytes there is one full block and a 4-byte tail.
  if (full < p.size()) {
    AesEncrypt(key.data(), f, t);
    for (size_t i = full; i < p.size(); ++i) p[i] ^= t[i - full];
  }
  return p;
}

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

TEST(EngineCipherTest, MatchesTheConstructionAndRoundTripsEveryLength) {
  TvlEngineCipher cipher("secret");
  for (size_t n = 0; n <= 100; ++n) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> plain = Pattern(n);
    std::vector<uint8_t> buf = plain;
    ASSERT_TRUE(cipher.Encrypt(buf.data(), buf.size()));
    EXPECT_EQ(buf, ReferenceEncrypt("secret", plain));
    if (n >= 4) {
      EXPECT_NE(buf, plain);
    }
    ASSERT_TRUE(cipher.Decrypt(buf.data(), buf.size()));
    EXPECT_EQ(buf, plain);
  }
}

TEST(EngineCipherTest, LongBuffersCrossDecryptionBatches) {
  TvlEngineCipher cipher("k");
  // The lengths cover an exact multiple of 4096, three such blocks plus a 5-byte tail, and 64 KiB
  // plus a 15-byte tail.
  for (size_t n : {4096u, 4096u * 3 + 5, 65536u + 15}) {
    std::vector<uint8_t> plain = Pattern(n);
    std::vector<uint8_t> buf = plain;
    ASSERT_TRUE(cipher.Encrypt(buf.data(), buf.size()));
    EXPECT_EQ(buf, ReferenceEncrypt("k", plain));
    ASSERT_TRUE(cipher.Decrypt(buf.data(), buf.size()));
    EXPECT_EQ(buf, plain);
  }
}

TEST(EngineCipherTest, EveryBufferRestartsAtTheInitialVector) {
  std::vector<uint8_t> a = Pattern(20), b = Pattern(20);
  TvlEngineCipher one("pw");
  ASSERT_TRUE(one.Encrypt(a.data(), a.size()));
  ASSERT_TRUE(one.Encrypt(b.data(), b.size()));
  // a and b are equal because each Encrypt starts again from the first feedback block, and the
  // length stays 20 because no padding is added.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.size(), 20u);

  std::vector<uint8_t> c = Pattern(20);
  TvlEngineCipher other("pw2");
  ASSERT_TRUE(other.Encrypt(c.data(), c.size()));
  EXPECT_NE(a, c);

  // The key string is hashed whole: embedded zero bytes count.
  std::vector<uint8_t> d = Pattern(20), e = Pattern(20);
  // The string_view keeps the trailing zero byte that a C string would drop.
  TvlEngineCipher with_zero(std::string_view("pw\0", 3));
  ASSERT_TRUE(with_zero.Encrypt(d.data(), d.size()));
  EXPECT_NE(a, d);
  TvlEngineCipher again(std::string_view("pw\0", 3));
  ASSERT_TRUE(again.Encrypt(e.data(), e.size()));
  EXPECT_EQ(d, e);
}

}  // namespace
}  // namespace vel
