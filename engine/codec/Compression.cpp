#include "engine/codec/Compression.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "engine/codec/PpmdG.h"
#include "engine/platform/Exception.h"
#include "engine/platform/Immortal.h"

namespace vel {
namespace {

// zlib streams are kept per thread and reset between buffers: setting one up
// allocates and clears a few hundred kilobytes, which would otherwise
// dominate the cost of small values. A reset stream produces exactly what a
// fresh one does.
class TZlibStreams {
 public:
  TZlibStreams() = default;
  TZlibStreams(const TZlibStreams&) = delete;
  TZlibStreams& operator=(const TZlibStreams&) = delete;
  ~TZlibStreams() {
    if (deflate_ready_) deflateEnd(&deflater_);
    if (inflate_ready_) inflateEnd(&inflater_);
  }

  z_stream* Deflater() {
    if (deflate_ready_) return deflateReset(&deflater_) == Z_OK ? &deflater_ : nullptr;
    deflater_ = z_stream{};
    deflate_ready_ = deflateInit(&deflater_, 1) == Z_OK;
    return deflate_ready_ ? &deflater_ : nullptr;
  }

  z_stream* Inflater() {
    if (inflate_ready_) return inflateReset(&inflater_) == Z_OK ? &inflater_ : nullptr;
    inflater_ = z_stream{};
    inflate_ready_ = inflateInit(&inflater_) == Z_OK;
    return inflate_ready_ ? &inflater_ : nullptr;
  }

 private:
  z_stream deflater_{};
  z_stream inflater_{};
  bool deflate_ready_ = false;
  bool inflate_ready_ = false;
};

TZlibStreams& Streams(std::unique_ptr<TZlibStreams>& fallback) {
  return TThreadCache<TZlibStreams>::Get(fallback);
}

// zlib counts in 32-bit units; larger buffers are fed in pieces.
uInt Piece(size_t n) { return n > UINT_MAX ? UINT_MAX : static_cast<uInt>(n); }

bool ZlibCompress(const uint8_t* in, size_t in_size, std::vector<uint8_t>& out) {
  std::unique_ptr<TZlibStreams> fallback;
  z_stream* z = Streams(fallback).Deflater();
  if (!z) return false;
  out.resize(compressBound(in_size));
  size_t in_left = in_size;
  size_t out_left = out.size();
  z->next_in = const_cast<Bytef*>(in);
  z->next_out = out.data();
  int rc = Z_OK;
  while (rc == Z_OK) {
    z->avail_in = Piece(in_left);
    z->avail_out = Piece(out_left);
    uInt given_in = z->avail_in;
    uInt given_out = z->avail_out;
    rc = deflate(z, in_left == given_in ? Z_FINISH : Z_NO_FLUSH);
    in_left -= given_in - z->avail_in;
    out_left -= given_out - z->avail_out;
  }
  if (rc != Z_STREAM_END) {
    out.clear();
    return false;
  }
  out.resize(out.size() - out_left);
  return !out.empty();
}

bool ZlibDecompress(const uint8_t* in, size_t in_size, std::vector<uint8_t>& out,
                    size_t& out_size) {
  size_t expected = out_size;
  out_size = 0;
  std::unique_ptr<TZlibStreams> fallback;
  z_stream* z = Streams(fallback).Inflater();
  if (!z) return false;
  // The output grows as the stream produces it (up to what was asked):
  // a stated size is never allocated before the data backs it.
  expected = std::min<uint64_t>(expected, vlMaxExpandedSize(1, in_size));
  out.resize(std::min<size_t>(expected, std::max<size_t>(in_size * 4, 65536)));
  size_t in_left = in_size;
  size_t out_left = expected;
  Bytef none;  // zlib refuses a null output pointer even for no room
  z->next_in = const_cast<Bytef*>(in);
  z->next_out = expected ? out.data() : &none;
  int rc = Z_OK;
  while (rc == Z_OK && (out_left > 0 || in_left > 0)) {
    const size_t produced = expected - out_left;
    if (out_left > 0 && produced == out.size()) {
      out.resize(std::min(expected, out.size() * 2));
      z->next_out = out.data() + produced;
    }
    const size_t room = out.size() - produced;
    z->avail_in = Piece(in_left);
    z->avail_out = Piece(room);
    uInt given_in = z->avail_in;
    uInt given_out = z->avail_out;
    rc = inflate(z, Z_NO_FLUSH);
    in_left -= given_in - z->avail_in;
    out_left -= given_out - z->avail_out;
    if (rc == Z_BUF_ERROR) break;
  }
  if (rc == Z_OK || rc == Z_BUF_ERROR) {
    // The output is full (or the input ran out) before the end of the stream:
    // one more byte of room tells a stream that is merely finishing its
    // trailer from one that holds more data than expected.
    Bytef extra;
    z->avail_in = Piece(in_left);
    z->next_out = &extra;
    z->avail_out = 1;
    rc = inflate(z, Z_FINISH);
    if (z->avail_out == 0) rc = Z_DATA_ERROR;
  }
  if (rc != Z_STREAM_END) {
    out.clear();
    return false;
  }
  out.resize(expected - out_left);
  out_size = out.size();
  return true;
}

// PPMd chunks: int32 ChunkLength, then ChunkLength bytes: a 4-byte info word
// (MaxOrder - 1) | (MemoryMB - 1) << 4 | 6 << 12 (variant G), and the coder's
// output. Every chunk starts a fresh model.
struct TPpmdMode {
  int order;
  int memory_mb;
  size_t chunk;
};

TPpmdMode PpmdMode(int mode) {
  return mode == 2 ? TPpmdMode{5, 20, 819200} : TPpmdMode{16, 50, 1638400};
}

// One model per thread: two threads never share one, and a thread reuses its
// arena while the size stays the same.
TvlPpmdG& PpmdModel(std::unique_ptr<TvlPpmdG>& fallback) {
  return TThreadCache<TvlPpmdG>::Get(fallback);
}

bool PpmdCompress(const uint8_t* in, size_t in_size, std::vector<uint8_t>& out, int mode) {
  std::unique_ptr<TvlPpmdG> fallback;
  const TPpmdMode m = PpmdMode(mode);
  const size_t limit = in_size + in_size / 20 + 50;
  const uint32_t info = static_cast<uint32_t>((m.order - 1) | ((m.memory_mb - 1) << 4) | (6 << 12));
  std::vector<uint8_t> coded;
  for (size_t pos = 0; pos < in_size; pos += m.chunk) {
    const size_t n = std::min(m.chunk, in_size - pos);
    coded.clear();
    if (!PpmdModel(fallback).Encode(in + pos, n, m.order, m.memory_mb, coded)) return false;
    const uint32_t length = static_cast<uint32_t>(coded.size() + 4);
    if (out.size() + 4 + length > limit) return false;
    for (uint32_t v : {length, info}) {
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
    out.insert(out.end(), coded.begin(), coded.end());
  }
  return !out.empty();
}

bool PpmdDecompress(const uint8_t* in, size_t in_size, std::vector<uint8_t>& out,
                    size_t& out_size) {
  std::unique_ptr<TvlPpmdG> fallback;
  const size_t expected = out_size;
  out_size = 0;
  std::vector<uint8_t> chunk;
  size_t pos = 0;
  while (pos < in_size) {
    if (in_size - pos < 8) return false;
    uint32_t length, info;
    std::memcpy(&length, in + pos, 4);
    std::memcpy(&info, in + pos + 4, 4);
    if (length < 4 || length > in_size - pos - 4) return false;
    const int order = static_cast<int>(info & 0x0F) + 1;
    const int memory_mb = static_cast<int>((info >> 4) & 0xFF) + 1;
    if ((info >> 12) != 6 || order < TvlPpmdG::kMinOrder) return false;
    chunk.clear();
    if (!PpmdModel(fallback).Decode(in + pos + 8, length - 4, order, memory_mb,
                                    expected - out.size(), chunk)) {
      return false;
    }
    out.insert(out.end(), chunk.begin(), chunk.end());
    pos += 4 + length;
  }
  if (out.empty()) return false;
  out_size = out.size();
  return true;
}

}  // namespace

uint64_t vlMaxExpandedSize(int mode, uint64_t stored_size) {
  switch (mode) {
    case static_cast<int>(TCompressionLevel::clNone):
      return stored_size;
    case static_cast<int>(TCompressionLevel::clFastest):
      return stored_size * 1032 + 64;
    default:
      return stored_size * 65536 + 65536;
  }
}

bool vlCompressBuffer(const uint8_t* in_buf, size_t in_size, std::vector<uint8_t>& out_buf,
                      int mode) {
  if (in_buf == nullptr) throw Exception("vlCompressBuffer - inBuf = nil");
  out_buf.clear();
  try {
    switch (mode) {
      case static_cast<int>(TCompressionLevel::clNone):
        out_buf.assign(in_buf, in_buf + in_size);
        return !out_buf.empty();
      case static_cast<int>(TCompressionLevel::clFastest):
        return ZlibCompress(in_buf, in_size, out_buf);
      case static_cast<int>(TCompressionLevel::clDefault):
      case static_cast<int>(TCompressionLevel::clMax):
        if (!PpmdCompress(in_buf, in_size, out_buf, mode)) {
          out_buf.clear();
          return false;
        }
        return true;
      default:
        return false;
    }
  } catch (const std::bad_alloc&) {
    out_buf.clear();
    return false;
  }
}

bool vlDecompressBuffer(const uint8_t* in_buf, size_t in_size, std::vector<uint8_t>& out_buf,
                        int mode, size_t& out_size) {
  out_buf.clear();
  if (in_buf == nullptr && in_size > 0) {
    out_size = 0;
    return false;
  }
  try {
    switch (mode) {
      case static_cast<int>(TCompressionLevel::clNone):
        if (in_size > out_size) {
          out_size = 0;
          return false;
        }
        out_buf.assign(in_buf, in_buf + in_size);
        out_size = in_size;
        return true;
      case static_cast<int>(TCompressionLevel::clFastest):
        if (in_buf == nullptr) {
          out_size = 0;
          return false;
        }
        return ZlibDecompress(in_buf, in_size, out_buf, out_size);
      case static_cast<int>(TCompressionLevel::clDefault):
      case static_cast<int>(TCompressionLevel::clMax):
        if (in_buf == nullptr || !PpmdDecompress(in_buf, in_size, out_buf, out_size)) {
          out_buf.clear();
          out_size = 0;
          return false;
        }
        return true;
      default:
        out_size = 0;
        return false;
    }
  } catch (const std::bad_alloc&) {
    out_buf.clear();
    out_size = 0;
    return false;
  }
}

}  // namespace vel
