// libFuzzer target: damaged PPMd streams must decode to an error or to at
// most the expected size, never crash or read out of bounds.
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVEL_FUZZ=ON
//   cmake --build build/fuzz --target vel_ppmd_fuzz && build/fuzz/tests/fuzz/vel_ppmd_fuzz

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/codec/Compression.h"
#include "engine/codec/PpmdG.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte picks the order and the expected size; a small model keeps
  // restarts in reach.
  const int order = 2 + data[0] % 15;
  const size_t expected = static_cast<size_t>(data[1]) * 64 + 1;
  static vel::TvlPpmdG model;
  std::vector<uint8_t> out;
  (void)model.Decode(data + 2, size - 2, order, 1, expected, out);
  if (out.size() > expected) __builtin_trap();
  std::vector<uint8_t> buf;
  size_t n = expected;
  (void)vel::vlDecompressBuffer(data + 2, size - 2, buf, 2 + data[0] % 2, n);
  if (buf.size() > expected) __builtin_trap();
  return 0;
}
