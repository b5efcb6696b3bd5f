#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vel::test {

// Applies a fuzz input to a set of file images: after a byte that chooses
// the files that may change, each 5-byte step picks one of them, an operation (set a byte, add to a
// 32-bit word, or cut the file), a position and a value. Positions favour the start of a file,
// where headers live.
inline void ApplyMutations(const uint8_t* data, size_t size,
                           std::vector<std::vector<uint8_t>>& files) {
  if (size == 0 || files.empty()) return;
  // The first byte chooses which files may change, so that damage to one
  // file is also tried with the others intact.
  std::vector<size_t> chosen;
  for (size_t k = 0; k < files.size(); ++k) {
    if (data[0] & (1u << (k % 8))) chosen.push_back(k);
  }
  if (chosen.empty()) chosen.push_back(data[0] % files.size());
  for (size_t i = 1; i + 5 <= size; i += 5) {
    std::vector<uint8_t>& f = files[chosen[data[i] % chosen.size()]];
    const int op = (data[i] >> 4) % 4;
    size_t pos = static_cast<size_t>(data[i + 1] | (data[i + 2] << 8));
    if (data[i] & 8) pos *= 61;  // reach far into larger files too
    if (f.empty()) continue;
    pos %= f.size();
    const uint8_t value = data[i + 3];
    switch (op) {
      case 0:
      case 1:
        f[pos] = value;
        break;
      case 2: {
        if (pos + 4 > f.size()) break;
        uint32_t w = static_cast<uint32_t>(f[pos] | (f[pos + 1] << 8) | (f[pos + 2] << 16)) |
                     (static_cast<uint32_t>(f[pos + 3]) << 24);
        w += static_cast<uint32_t>(static_cast<int8_t>(value)) * (1u + data[i + 4]);
        for (int k = 0; k < 4; ++k) f[pos + k] = static_cast<uint8_t>(w >> (8 * k));
        break;
      }
      default:
        if (data[i + 4] > 200) f.resize(pos);  // rarely: a cut file
        break;
    }
  }
}

}  // namespace vel::test
