// veltool: the command-line maintenance tool of Vellum databases.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/codec/ChecksumString.h"
#include "engine/codec/Checksums.h"
#include "engine/codec/Compression.h"
#include "engine/codec/Ripemd256.h"
#include "engine/platform/Exception.h"

namespace {

constexpr const char* kVersion = "0.1.0";

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: veltool COMMAND [ARGS]\n"
               "\n"
               "commands:\n"
               "  version              print the version\n"
               "  checksum FILE...     CRC-32 and record checksum string of each file\n"
               "  digest FILE...       RIPEMD-256 digest of each file\n"
               "  compress-test FILE   zlib BLOB compression (mode 1) round trip of a file\n"
               "  help                 this text\n");
}

bool ReadFile(const char* path, std::vector<uint8_t>& out) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::fprintf(stderr, "veltool: cannot open %s: %s\n", path, std::strerror(errno));
    return false;
  }
  out.clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) std::fprintf(stderr, "veltool: cannot read %s\n", path);
  return ok;
}

// Reads each file and prints one line for it; 1 when a file cannot be read.
template <typename Print>
int ForEachFile(int argc, char** argv, Print print) {
  int rc = 0;
  std::vector<uint8_t> data;
  for (int i = 0; i < argc; ++i) {
    if (!ReadFile(argv[i], data)) {
      rc = 1;
      continue;
    }
    print(data);
    std::printf("  %s\n", argv[i]);
  }
  return rc;
}

int Checksum(int argc, char** argv) {
  return ForEachFile(argc, argv, [](const std::vector<uint8_t>& data) {
    std::printf("%08x  %s", vel::vlCrc32(data.data(), data.size()),
                vel::vlChecksumString(data.data(), data.size()).c_str());
  });
}

int Digest(int argc, char** argv) {
  return ForEachFile(argc, argv, [](const std::vector<uint8_t>& data) {
    for (uint8_t b : vel::TvlRipemd256::Hash(data.data(), data.size())) std::printf("%02x", b);
  });
}

int CompressTest(const char* path) {
  std::vector<uint8_t> data;
  if (!ReadFile(path, data)) return 1;
  std::vector<uint8_t> packed;
  std::vector<uint8_t> unpacked;
  if (!vel::vlCompressBuffer(data.data(), data.size(), packed, 1)) {
    std::fprintf(stderr, "veltool: compression failed\n");
    return 1;
  }
  size_t size = data.size();
  if (!vel::vlDecompressBuffer(packed.data(), packed.size(), unpacked, 1, size) ||
      unpacked != data) {
    std::fprintf(stderr, "veltool: round trip failed\n");
    return 1;
  }
  std::printf("%zu -> %zu bytes (%.1f%%), round trip ok\n", data.size(), packed.size(),
              data.empty() ? 0.0 : 100.0 * static_cast<double>(packed.size()) / data.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  std::string_view cmd = argv[1];
  try {
    if (cmd == "help" || cmd == "--help" || cmd == "-h") {
      PrintUsage(stdout);
      return 0;
    }
    if (cmd == "version" || cmd == "--version") {
      std::printf("veltool %s\n", kVersion);
      return 0;
    }
    if (cmd == "checksum" && argc >= 3) return Checksum(argc - 2, argv + 2);
    if (cmd == "digest" && argc >= 3) return Digest(argc - 2, argv + 2);
    if (cmd == "compress-test" && argc == 3) return CompressTest(argv[2]);
  } catch (const vel::Exception& e) {
    std::fprintf(stderr, "veltool: %s\n", e.what());
    return 1;
  }
  PrintUsage(stderr);
  return 2;
}
