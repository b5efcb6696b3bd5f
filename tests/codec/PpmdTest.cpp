/*
 * Tests TvlPpmdG encoding and decoding against fixed reference outputs, and modes 2 and 3 of
 * vlCompressBuffer, which wrap the model output in length-prefixed chunks. The inputs come from
 * small fixed generators (xorshift bytes and linear congruential words), so the expected bytes,
 * lengths and CRCs stay the same. Short inputs are compared hex for hex at order 5 with 20 MB and
 * at order 16 with 50 MB. Long inputs are compared by length, zlib CRC-32 and the count that
 * Restarts() reports. Further tests flip and cut bytes of a packed stream, and run two threads at
 * once against single-thread results.
 */
#include "engine/codec/PpmdG.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/codec/Compression.h"
#include "engine/platform/Bytes.h"
#include "tests/support/TestSupport.h"

namespace vel {
namespace {

// The input generators of the published test vectors.
std::vector<uint8_t> XsBytes(size_t n, bool sixteen_letters) {
  // This is a xorshift32 generator with shifts 13, 17 and 5. The top byte of its state is used,
  // and with sixteen_letters it is mapped to 'a' through 'p'.
  std::vector<uint8_t> v;
  v.reserve(n);
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v.push_back(static_cast<uint8_t>(sixteen_letters ? 'a' + (x >> 24) % 16 : x >> 24));
  }
  return v;
}

std::vector<uint8_t> LcgWords(size_t n) {
  // Builds words of 3 to 8 letters, each followed by a space, then cuts the result to exactly n
  // bytes; the extra 16 reserved bytes cover the last word running past n by up to 9 bytes.
  std::vector<uint8_t> v;
  v.reserve(n + 16);
  uint32_t s = 1;
  while (v.size() < n) {
    s = s * 1103515245u + 12345u;
    const int len = 3 + static_cast<int>((s >> 16) % 6);
    for (int i = 0; i < len; ++i) {
      s = s * 1103515245u + 12345u;
      v.push_back(static_cast<uint8_t>('a' + (s >> 16) % 26));
    }
    v.push_back(' ');
  }
  v.resize(n);
  return v;
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

uint32_t Crc(const std::vector<uint8_t>& v) {
  // zlib's CRC-32 of the output serves as a short fingerprint of long expected streams.
  return static_cast<uint32_t>(crc32(0, v.data(), static_cast<uInt>(v.size())));
}

TEST(PpmdTest, ShortInputsGiveTheReferenceBytes) {
  std::string vellum;
  while (vellum.size() < 2000) vellum += "Vellum ";
  vellum.resize(2000);
  std::string abc;
  for (int i = 0; i < 4; ++i) abc += "abcdefghij";
  const std::string cat = "the cat sat on the mat; the cat sat on the hat; the cat sat on the mat.";
  struct Row {
    std::string input;
    std::string order5;   // order 5, 20 MB
    std::string order16;  // order 16, 50 MB ("" = the same)
  };
  const Row rows[] = {
      {"", "ff86078d00", ""},
      {"a", "b46612560000", ""},
      {"abc", "b41c948106e2c400", ""},
      {"abracadabra", "b41c9afb0e53814759ae3100", ""},
      {"Mississippi", "aa9d81fac7d20e7bd4d4d0da", ""},
      {std::string(100, 'a'), "b41ab48042c30000", ""},
      {std::string(1000, '\0'), "031bbe722000", ""},
      {abc, "b41c943e5459fb0cf1da761cfc8c087600", ""},
      {vellum, "aee317ca08531aab9b8c00c6dfa6fde200", ""},
      {"The quick brown fox jumps over the lazy dog.",
       "adf109146035c1391a0fb04f9c6f89b6b1afa8181e22f48fdd78fda4333c3207cb7d9c9163162932d9bad2"
       "0400",
       ""},
      {cat, "bd2625df05ae42240afecc0c957a53281cf69816a465115db1da99e0",
       "bd2625df05ae42240afecc0c957a53281cf698184c7ec3fa70e20e00"},
  };
  // One model object serves every row and both variants, so each Encode and Decode is expected to
  // give the same result whatever call came before.
  TvlPpmdG model;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.input.substr(0, 30));
    const std::vector<uint8_t> in = Bytes(r.input);
    for (int variant = 0; variant < 2; ++variant) {
      const int order = variant ? 16 : 5, mb = variant ? 50 : 20;
      const std::string& expected = variant && !r.order16.empty() ? r.order16 : r.order5;
      std::vector<uint8_t> out;
      ASSERT_TRUE(model.Encode(in.data(), in.size(), order, mb, out));
      EXPECT_EQ(test::ToHex(out), expected);
      std::vector<uint8_t> back;
      // Decode is given the original length, in.size(), as the size to produce.
      ASSERT_TRUE(model.Decode(out.data(), out.size(), order, mb, in.size(), back));
      EXPECT_EQ(back, in);
    }
  }
}

TEST(PpmdTest, LongInputsIncludingModelRestarts) {
  std::vector<uint8_t> ascending(256);
  for (int i = 0; i < 256; ++i) ascending[i] = static_cast<uint8_t>(i);
  const std::vector<uint8_t> lcg = LcgWords(1638400);
  const std::vector<uint8_t> lcg300(lcg.begin(), lcg.begin() + 300000);
  const std::vector<uint8_t> lcg819(lcg.begin(), lcg.begin() + 819200);
  struct Row {
    const char* name;
    const std::vector<uint8_t>* input;
    int order, mb;
    size_t length;
    uint32_t crc;
    int restarts;
  };
  const std::vector<uint8_t> xs64 = XsBytes(65536, false);
  const std::vector<uint8_t> xs819 = XsBytes(819200, false);
  const Row rows[] = {
      {"00..FF", &ascending, 5, 20, 307, 0xba5a15e1, 0},
      {"00..FF order 16", &ascending, 16, 50, 307, 0xba5a15e1, 0},
      {"xsbytes 64K", &xs64, 5, 20, 67095, 0x948e394d, 0},
      {"xsbytes 819200", &xs819, 16, 50, 842397, 0x4a4508d8, 0},
      {"lcgwords 1638400, 16/50", &lcg, 16, 50, 947556, 0x0014c6e8, 0},
      {"lcgwords 1638400, 5/20", &lcg, 5, 20, 952374, 0x2ccb12b1, 1},
      {"lcgwords 300000, 16/1", &lcg300, 16, 1, 177530, 0x19a3e3ee, 7},
      {"lcgwords 300000, 5/1", &lcg300, 5, 1, 177451, 0x54a69309, 6},
      {"lcgwords 300000, 2/1", &lcg300, 2, 1, 174220, 0x5f14f790, 0},
      {"lcgwords 819200, 16/2", &lcg819, 16, 2, 482990, 0xccc7a3b0, 9},
  };
  TvlPpmdG model;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint8_t> out;
    ASSERT_TRUE(model.Encode(r.input->data(), r.input->size(), r.order, r.mb, out));
    EXPECT_EQ(out.size(), r.length);
    EXPECT_EQ(Crc(out), r.crc);
    // Restarts() is checked after both Encode and Decode with the same count, so the decoder is
    // expected to restart its model at the same points as the encoder.
    EXPECT_EQ(model.Restarts(), r.restarts);
    std::vector<uint8_t> back;
    ASSERT_TRUE(model.Decode(out.data(), out.size(), r.order, r.mb, r.input->size(), back));
    EXPECT_EQ(model.Restarts(), r.restarts);
    EXPECT_TRUE(back == *r.input);
  }
}

TEST(PpmdTest, ChunkedBuffersOfBothModes) {
  const std::vector<uint8_t> lcg = LcgWords(1000000);
  const std::vector<uint8_t> xs16 = XsBytes(3300000, true);
  const std::vector<uint8_t> xs16_1m(xs16.begin(), xs16.begin() + 1000000);
  struct Row {
    const char* name;
    const std::vector<uint8_t>* input;
    int mode;
    size_t total;
    uint32_t crc;
    std::vector<uint32_t> chunks;
  };
  const Row rows[] = {
      {"lcgwords 1M mode 2", &lcg, 2, 582784, 0x6dd07bde, {476319, 106457}},
      {"xs16 1M mode 2", &xs16_1m, 2, 520274, 0x4db818af, {425706, 94560}},
      {"xs16 3.3M mode 2", &xs16, 2, 1714793, 0xdd27497b, {425706, 425488, 425525, 425731, 12323}},
      {"lcgwords 1M mode 3", &lcg, 3, 580043, 0xd1fa60d3, {580039}},
      {"xs16 1M mode 3", &xs16_1m, 3, 519205, 0x4ef0d027, {519201}},
      {"xs16 3.3M mode 3", &xs16, 3, 1713339, 0xb9814834, {850581, 850423, 12323}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint8_t> out;
    ASSERT_TRUE(vlCompressBuffer(r.input->data(), r.input->size(), out, r.mode));
    EXPECT_EQ(out.size(), r.total);
    EXPECT_EQ(Crc(out), r.crc);
    if (r.mode == 2 && r.input == &lcg) {
      // The first chunk starts 9f440700 34610000 bdaa2d37.
      EXPECT_EQ(test::ToHex(out.data(), 12), "9f44070034610000bdaa2d37");
    }
    size_t pos = 0;
    // Each chunk is a 4-byte little-endian length followed by that many bytes, and the first 4 of
    // those bytes hold a per-mode word. pos moves by 4 + length, so for lcgwords in mode 2 the
    // total is 476319 + 106457 + 8 = 582784.
    for (uint32_t length : r.chunks) {
      ASSERT_LE(pos + 8, out.size());
      EXPECT_EQ(LoadLe<uint32_t>(&out[pos]), length);
      EXPECT_EQ(LoadLe<uint32_t>(&out[pos + 4]), r.mode == 2 ? 0x6134u : 0x631Fu);
      pos += 4 + length;
    }
    // The chunks cover the output exactly, with no bytes left over.
    EXPECT_EQ(pos, out.size());
    std::vector<uint8_t> back;
    size_t size = r.input->size();
    ASSERT_TRUE(vlDecompressBuffer(out.data(), out.size(), back, r.mode, size));
    EXPECT_EQ(size, r.input->size());
    EXPECT_TRUE(back == *r.input);
  }
}

TEST(PpmdTest, DamagedStreamsAreRejectedSafely) {
  const std::vector<uint8_t> in = LcgWords(3000);
  std::vector<uint8_t> packed;
  ASSERT_TRUE(vlCompressBuffer(in.data(), in.size(), packed, 2));
  int rejected = 0;
  // Every byte is flipped by 0x01, 0x80 and 0xFF. A flip may fail or may still decode, so the test
  // only requires that some flips are caught and that the output never exceeds the expected size.
  for (size_t at = 0; at < packed.size(); ++at) {
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      std::vector<uint8_t> bad = packed;
      bad[at] ^= flip;
      std::vector<uint8_t> out;
      size_t size = in.size();
      const bool ok = vlDecompressBuffer(bad.data(), bad.size(), out, 2, size);
      EXPECT_LE(out.size(), in.size());
      if (!ok || out != in) ++rejected;
    }
  }
  EXPECT_GT(rejected, 0);
  // Every 97th prefix length, starting at 0, must fail.
  for (size_t cut = 0; cut < packed.size(); cut += 97) {
    std::vector<uint8_t> out;
    size_t size = in.size();
    EXPECT_FALSE(vlDecompressBuffer(packed.data(), cut, out, 2, size)) << cut;
  }
  // More output than expected is refused, not written.
  std::vector<uint8_t> out;
  size_t small = in.size() - 1;
  EXPECT_FALSE(vlDecompressBuffer(packed.data(), packed.size(), out, 2, small));
}

// Two threads compress at once in different modes, and each must give the same bytes as the
// earlier single-thread run.
TEST(PpmdTest, ThreadsUseModelsOfTheirOwn) {
  const std::vector<uint8_t> a = LcgWords(200000);
  const std::vector<uint8_t> b = XsBytes(200000, true);
  std::vector<uint8_t> ref_a, ref_b;
  ASSERT_TRUE(vlCompressBuffer(a.data(), a.size(), ref_a, 2));
  ASSERT_TRUE(vlCompressBuffer(b.data(), b.size(), ref_b, 3));
  std::vector<uint8_t> out_a, out_b;
  std::thread ta([&] { EXPECT_TRUE(vlCompressBuffer(a.data(), a.size(), out_a, 2)); });
  std::thread tb([&] { EXPECT_TRUE(vlCompressBuffer(b.data(), b.size(), out_b, 3)); });
  ta.join();
  tb.join();
  EXPECT_EQ(out_a, ref_a);
  EXPECT_EQ(out_b, ref_b);
}

}  // namespace
}  // namespace vel
