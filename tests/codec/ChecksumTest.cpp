/*
 * Checks the engine's checksum, Base64, checksum-string and random-source helpers against fixed
 * check values and known vectors. The CRC-32C test compares the fast routine with the table-driven
 * one over every short length and start offset, and checks that a CRC can be continued from an
 * earlier result. The slot test stores a checksum string into a fixed-size record slot and matches
 * it back. The random-source test swaps in a fixed source and then passes nullptr to
 * vlSetRandomSource, so the default source is back in place for the tests that follow.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/codec/Base64.h"
#include "engine/codec/ChecksumString.h"
#include "engine/codec/Checksums.h"
#include "engine/codec/RandomSource.h"
#include "engine/platform/Exception.h"

namespace vel {
namespace {

// "123456789" is the usual input for published CRC check values, and every CRC test here uses it.
const std::string kCheck = "123456789";

TEST(ChecksumTest, CheckValues) {
  EXPECT_EQ(vlCrc16Arc(kCheck.data(), kCheck.size()), 0xBB3Du);
  EXPECT_EQ(vlCrc32(kCheck.data(), kCheck.size()), 0xCBF43926u);
  EXPECT_EQ(vlCrc16Arc("", 0), 0u);
  EXPECT_EQ(vlCrc32("", 0), 0u);
}

TEST(ChecksumTest, Crc32cCheckValueAndPieces) {
  EXPECT_EQ(vlCrc32c(0, kCheck.data(), kCheck.size()), 0xE3069283u);
  EXPECT_EQ(vlCrc32cPortable(0, kCheck.data(), kCheck.size()), 0xE3069283u);
  EXPECT_EQ(vlCrc32c(0, "", 0), 0u);
  // Every length and alignment around the 8-byte steps: the instruction
  // and the tables agree, and a CRC taken in two pieces is the whole one.
  std::vector<uint8_t> data(80);
  // Because 37 is odd, i*37 taken mod 256 is distinct for every i below 256, so the 80 bytes never
  // repeat.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
  for (size_t start = 0; start < 8; ++start) {
    for (size_t size = 0; start + size <= data.size(); ++size) {
      const uint8_t* p = data.data() + start;
      const uint32_t whole = vlCrc32c(0, p, size);
      ASSERT_EQ(whole, vlCrc32cPortable(0, p, size)) << start << " " << size;
      // For size 10 the cut is 3, so the second call continues from the CRC of the first 3 bytes
      // over the last 7; sizes 0 to 2 give a cut of 0, which checks continuing after an empty
      // first piece.
      const size_t cut = size / 3;
      ASSERT_EQ(vlCrc32c(vlCrc32c(0, p, cut), p + cut, size - cut), whole) << start << " " << size;
    }
  }
}

TEST(ChecksumTest, Xor32IgnoresTrailingBytes) {
  const uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x10, 0x20, 0x30, 0x40, 0xFF, 0xFF, 0xFF};
  // Only whole 4-byte words are XORed, read little-endian, so the three 0xFF bytes are dropped;
  // with 3 bytes there is no whole word and the result is 0.
  EXPECT_EQ(vlXor32(data, sizeof data), 0x04030201u ^ 0x40302010u);
  EXPECT_EQ(vlXor32(data, 3), 0u);
}

TEST(Base64Test, Rfc4648Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(vlBase64Encode(plain.data(), plain.size()), encoded);
    auto decoded = vlBase64Decode(encoded);
    ASSERT_TRUE(decoded.has_value()) << encoded;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
  }
  const uint8_t all_bits[] = {0xFB, 0xFF, 0xBF};
  // These bytes make every 6-bit group one of the two last alphabet characters, '+' and '/'.
  EXPECT_EQ(vlBase64Encode(all_bits, 3), "+/+/");
}

TEST(Base64Test, RejectsMalformedText) {
  // Each text breaks one rule: a length that is not a multiple of 4, padding in the wrong place, a
  // character outside the alphabet, or non-zero leftover bits ("Zh==" leaves 0001 after its one
  // byte).
  for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9v!A==", "Zh==", "=AAA", "Zm9"}) {
    EXPECT_FALSE(vlBase64Decode(bad).has_value()) << bad;
  }
}

TEST(ChecksumStringTest, KnownStrings) {
  EXPECT_EQ(vlChecksumString("", 0), "AAAAAA==");
  // CRC 0xCBF43926 in little-endian order: 26 39 F4 CB.
  EXPECT_EQ(vlChecksumString(kCheck.data(), kCheck.size()), "Jjn0yw==");
}

TEST(ChecksumStringTest, SlotStoreAndMatch) {
  uint8_t slot[kRecordChecksumSlotSize];
  std::memset(slot, 0xAA, sizeof slot);
  std::string s = vlChecksumString(kCheck.data(), kCheck.size());
  vlStoreChecksumString(s, slot, sizeof slot);
  // The slot layout is a length byte (8) and then the characters, and the rest of the slot is
  // zeroed over the 0xAA fill.
  EXPECT_EQ(slot[0], 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(slot + 1), 8), s);
  for (size_t i = 9; i < sizeof slot; ++i) EXPECT_EQ(slot[i], 0) << i;
  EXPECT_TRUE(vlChecksumStringMatches(s, slot, sizeof slot));

  std::string other = vlChecksumString("12345678", 8);
  EXPECT_FALSE(vlChecksumStringMatches(other, slot, sizeof slot));

  // An all-zero slot gives length 0, and the tiny slot claims only 3 characters, so neither
  // matches the 8-character string.
  uint8_t empty[kBlobChecksumSlotSize] = {};
  EXPECT_FALSE(vlChecksumStringMatches(s, empty, sizeof empty));
  uint8_t tiny[4] = {3, 'J', 'j', 'n'};
  EXPECT_FALSE(vlChecksumStringMatches(s, tiny, sizeof tiny));
}

// Fills with 0, 1, 2, ..., so byte 31 of a 32-byte fill is 31.
class FixedRandomSource : public TvlRandomSource {
 public:
  void Fill(uint8_t* buf, size_t size) override {
    for (size_t i = 0; i < size; ++i) buf[i] = static_cast<uint8_t>(i);
  }
};

TEST(RandomSourceTest, SeamCanBeReplacedAndRestored) {
  FixedRandomSource fixed;
  vlSetRandomSource(&fixed);
  uint8_t buf[32];
  vlRandomSource().Fill(buf, sizeof buf);
  EXPECT_EQ(buf[31], 31);
  // Passing nullptr puts back the default source, and two 64-byte fills from it are expected to
  // differ.
  vlSetRandomSource(nullptr);

  uint8_t a[64] = {}, b[64] = {};
  vlRandomSource().Fill(a, sizeof a);
  vlRandomSource().Fill(b, sizeof b);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

}  // namespace
}  // namespace vel
