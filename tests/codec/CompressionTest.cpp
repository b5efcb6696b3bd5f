/*
 * Tests vlCompressBuffer and vlDecompressBuffer for mode 0, which is a plain copy, and mode 1,
 * which is zlib. It also checks that unknown modes, nil input, damaged streams and output larger
 * than the expected size are refused. Mode 1 output is compared byte for byte with zlib's
 * compress2 at level 1, and zlib's uncompress reads it back. The size argument of
 * vlDecompressBuffer is passed by reference and sets the largest output that is accepted.
 */
#include "engine/codec/Compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "engine/platform/Exception.h"

namespace vel {
namespace {

// The bytes are mostly repeating words, so they compress well. Every 97th byte is a capital letter
// taken from a linear congruential step, so the data is not purely periodic.
std::vector<uint8_t> TextLike(size_t n) {
  const std::string words = "the quick brown fox jumps over the lazy dog and keeps running ";
  std::vector<uint8_t> v(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245 + 12345;
    v[i] = static_cast<uint8_t>(i % 97 == 0 ? 'A' + (x >> 24) % 26 : words[i % words.size()]);
  }
  return v;
}

TEST(CompressionTest, ModeZeroCopiesTheInput) {
  std::vector<uint8_t> in = TextLike(1000), out;
  ASSERT_TRUE(vlCompressBuffer(in.data(), in.size(), out, 0));
  EXPECT_EQ(out, in);
  std::vector<uint8_t> back;
  size_t size = in.size();
  ASSERT_TRUE(vlDecompressBuffer(out.data(), out.size(), back, 0, size));
  EXPECT_EQ(back, in);
  EXPECT_EQ(size, in.size());
  // Never more than expected.
  size = in.size() - 1;
  EXPECT_FALSE(vlDecompressBuffer(out.data(), out.size(), back, 0, size));
}

TEST(CompressionTest, ModeOneIsAZlibStreamAtLevelOne) {
  for (size_t n : {0u, 1u, 1000u, 300000u}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> in = TextLike(n), out;
    const uint8_t none = 0;
    // For n = 0 a pointer to one zero byte is passed, because an empty vector's data() may be null
    // and a null input raises.
    ASSERT_TRUE(vlCompressBuffer(n ? in.data() : &none, in.size(), out, 1));
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[0], 0x78);  // deflate, 32 KB window
    EXPECT_EQ(out[1], 0x01);  // fastest level, no dictionary
    // Byte for byte what a fresh zlib stream at level 1 writes, also when the
    // thread's stream is reused.
    std::vector<uint8_t> ref(compressBound(n));
    uLongf ref_len = ref.size();
    ASSERT_EQ(compress2(ref.data(), &ref_len, n ? in.data() : &none, n, 1), Z_OK);
    ref.resize(ref_len);
    EXPECT_EQ(out, ref);
    // Any zlib inflate reads it.
    std::vector<uint8_t> plain(n + 1);
    uLongf plain_len = plain.size();
    ASSERT_EQ(uncompress(plain.data(), &plain_len, out.data(), out.size()), Z_OK);
    plain.resize(plain_len);
    EXPECT_EQ(plain, in);
    // And so does ours.
    std::vector<uint8_t> back;
    size_t size = n;
    ASSERT_TRUE(vlDecompressBuffer(out.data(), out.size(), back, 1, size));
    EXPECT_EQ(size, n);
    EXPECT_EQ(back, in);
  }
}

TEST(CompressionTest, DamagedOrOversizedStreamsAreRejected) {
  std::vector<uint8_t> in = TextLike(5000), packed, back;
  ASSERT_TRUE(vlCompressBuffer(in.data(), in.size(), packed, 1));
  // With the limit one byte below the real length, the call fails and leaves back empty.
  size_t size = in.size() - 1;
  EXPECT_FALSE(vlDecompressBuffer(packed.data(), packed.size(), back, 1, size));
  EXPECT_TRUE(back.empty());

  size = in.size();
  // Half of the stream stands for a truncated input.
  EXPECT_FALSE(vlDecompressBuffer(packed.data(), packed.size() / 2, back, 1, size));

  // The flips hit the two header bytes, the middle of the stream and the last byte, which belongs
  // to the zlib Adler-32 check.
  for (size_t pos : {size_t{0}, size_t{1}, packed.size() / 2, packed.size() - 1}) {
    std::vector<uint8_t> bad = packed;
    bad[pos] ^= 0x5A;
    size = in.size();
    EXPECT_FALSE(vlDecompressBuffer(bad.data(), bad.size(), back, 1, size)) << pos;
  }
  size = in.size();
  EXPECT_FALSE(vlDecompressBuffer(nullptr, 10, back, 1, size));
}

TEST(CompressionTest, OnlyKnownModesAreAccepted) {
  std::vector<uint8_t> in = TextLike(100), out;
  // Modes 2 and 3 are valid and are tested in PpmdTest, so only values outside 0 to 3 are used
  // here.
  for (int mode : {-1, 4, 255}) {
    EXPECT_FALSE(vlCompressBuffer(in.data(), in.size(), out, mode));
    size_t size = 100;
    EXPECT_FALSE(vlDecompressBuffer(in.data(), in.size(), out, mode, size));
  }
}

TEST(CompressionTest, NilInputRaises) {
  std::vector<uint8_t> out;
  try {
    (void)vlCompressBuffer(nullptr, 10, out, 1);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    // The message text is compared exactly.
    EXPECT_EQ(e.Message(), "vlCompressBuffer - inBuf = nil");
  }
}

}  // namespace
}  // namespace vel
