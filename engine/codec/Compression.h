#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vel {

// BLOB compression modes, stored in the table header as 0..3.
enum class TCompressionLevel : uint8_t { clNone = 0, clFastest = 1, clDefault = 2, clMax = 3 };

// Compresses in_size bytes with the given mode into out_buf (resized to the
// compressed size). True when the result is not empty.
//   0 clNone     the input unchanged
//   1 clFastest  one zlib stream (RFC 1950), deflate level 1
//   2 clDefault  PPMd variant G, order 5, 20 MB model, chunks of 819 200 bytes
//   3 clMax      PPMd variant G, order 16, 50 MB model, chunks of 1 638 400 bytes
// (each chunk: int32 length, a 4-byte info word, the coder's output; the
// result may be at most in_size + in_size / 20 + 50 bytes).
// Any other mode fails. A null in_buf raises "vlCompressBuffer - inBuf = nil".
[[nodiscard]] bool vlCompressBuffer(const uint8_t* in_buf, size_t in_size,
                                    std::vector<uint8_t>& out_buf, int mode);

// The inverse. out_size holds the expected uncompressed size on entry and the
// produced size on return; nothing beyond the expected size is ever produced.
// Damaged input, a result larger than expected or an unsupported mode give
// false.
// The most bytes a stored buffer of that size can decompress to in a mode
// (zlib expands at most about 1032 to 1; PPMd and unknown modes are given a
// generous bound). Sizes read from files are checked against it before
// anything is allocated for them.
uint64_t vlMaxExpandedSize(int mode, uint64_t stored_size);

[[nodiscard]] bool vlDecompressBuffer(const uint8_t* in_buf, size_t in_size,
                                      std::vector<uint8_t>& out_buf, int mode, size_t& out_size);

}  // namespace vel
