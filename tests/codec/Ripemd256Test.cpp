/*
 * Checks the RIPEMD-256 implementation against the fixed vectors in kVectors in two ways,
 * comparing hex digests as strings. The first feeds each message to the one-shot Hash. The second
 * feeds the same bytes through repeated Update calls and then Final.
 */
#include "engine/codec/Ripemd256.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestSupport.h"

namespace vel {
namespace {

// One case: the input bytes and the expected digest in lowercase hex, compared against the text
// that test::ToHex produces.
struct Vector {
  std::string message;
  const char* digest;
};

// The published RIPEMD-256 test vectors.
const Vector kVectors[] = {
    {"", "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
    {"a", "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925"},
    {"abc", "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
    {"message digest", "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
    {"abcdefghijklmnopqrstuvwxyz",
     "649d3034751ea216776bf9a18acc81bc7896118a5197968782dd1fd97d8d5133"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "3843045583aac6c8c8d9128573e7a9809afb2a0f34ccc36ea9e72f16f6368e3f"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "5740a408ac16b720b84424ae931cbb1fe363d1d0bf4017f1a89f7ea6de77a0b8"},
    {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
     "0",
     "06fdcc7a409548aaf91368c06a6275b553e3f099bf0ea4edfd6778df89a890dd"},
    {std::string(1000000, 'a'), "ac953744e10e31514c150d4d8d7b677342e33399788296e43ae4850ce4f97978"},
};

TEST(Ripemd256Test, PublishedVectors) {
  for (const Vector& v : kVectors) {
    // Tags failures with at most the first 40 characters, so the million-byte input does not flood
    // the log.
    SCOPED_TRACE(v.message.substr(0, 40));
    EXPECT_EQ(test::ToHex(TvlRipemd256::Hash(v.message)), v.digest);
  }
}

TEST(Ripemd256Test, IncrementalUpdatesInUnevenPiecesGiveTheSameDigest) {
  for (const Vector& v : kVectors) {
    // The sizes straddle the 64-byte block. 55 is the longest tail that still fits the padding
    // byte and the 8-byte length in one block; 63, 64 and 65 sit on the block edge; 1 and 1000 are
    // the extremes.
    for (size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 1000u}) {
      TvlRipemd256 h;
      // std::min shortens the last piece. For example, 1000000 bytes in pieces of 65 end with a
      // 40-byte piece, since 15384 * 65 = 999960. For the empty message the loop never runs, so
      // Final alone must give the empty-input digest.
      for (size_t pos = 0; pos < v.message.size(); pos += piece) {
        h.Update(v.message.data() + pos, std::min(piece, v.message.size() - pos));
      }
      EXPECT_EQ(test::ToHex(h.Final()), v.digest) << "piece " << piece;
    }
  }
}

}  // namespace
}  // namespace vel
