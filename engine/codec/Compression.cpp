#include "engine/codec/Compression.h"

#include <zlib.h>

#include <cstring>
#include <new>

#include "engine/platform/Exception.h"

namespace vel {
namespace {

bool ZlibCompress(const uint8_t* in, size_t in_size, std::vector<uint8_t>& out) {
  uLongf out_len = compressBound(in_size);
  out.resize(out_len);
  if (compress2(out.data(), &out_len, in, in_size, 1) != Z_OK) {
    out.clear();
    return false;
  }
  out.resize(out_len);
  return !out.empty();
}

bool ZlibDecompress(const uint8_t* in, size_t in_size, std::vector<uint8_t>& out,
                    size_t& out_size) {
  out.resize(out_size);
  // uncompress2 writes at most out_len bytes and reports Z_BUF_ERROR when the
  // stream holds more, or when it is cut short.
  Bytef one;
  uLongf out_len = out_size;
  uLong src_len = in_size;
  int rc = uncompress2(out_size ? out.data() : &one, &out_len, in, &src_len);
  if (rc != Z_OK) {
    out.clear();
    out_size = 0;
    return false;
  }
  out.resize(out_len);
  out_size = out_len;
  return true;
}

}  // namespace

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
