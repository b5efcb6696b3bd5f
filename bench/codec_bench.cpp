// Throughput of the engine cipher next to raw AES-256-ECB on the same
// buffers, and of the zlib BLOB compression mode.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "engine/codec/Compression.h"
#include "engine/codec/EngineCipher.h"

namespace {

// Bytes from a linear congruential step with a fixed seed, keeping the top byte, so the engine
// cipher and raw AES get the same input.
std::vector<uint8_t> Buffer(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 1;
  for (auto& b : v) {
    x = x * 1664525 + 1013904223;
    b = static_cast<uint8_t>(x >> 24);
  }
  return v;
}

// Encrypts the same buffer in place on each iteration, so each pass works on the previous pass's
// output.
void BM_EngineCipherEncrypt(benchmark::State& state) {
  vel::TvlEngineCipher cipher("benchmark password");
  std::vector<uint8_t> buf = Buffer(state.range(0));
  for (auto _ : state) {
    if (!cipher.Encrypt(buf.data(), buf.size())) state.SkipWithError("encrypt failed");
    benchmark::DoNotOptimize(buf.data());
  }
  // Iterations times buffer size lets the library report bytes per second.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_EngineCipherDecrypt(benchmark::State& state) {
  vel::TvlEngineCipher cipher("benchmark password");
  std::vector<uint8_t> buf = Buffer(state.range(0));
  for (auto _ : state) {
    if (!cipher.Decrypt(buf.data(), buf.size())) state.SkipWithError("decrypt failed");
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// One OpenSSL context is set up before the timed loop; with padding off, each update on a multiple
// of 16 bytes (4096 and 65536 are) transforms the whole buffer in place.
void RawAesEcb(benchmark::State& state, bool encrypt) {
  const uint8_t key[32] = {1, 2, 3};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The last argument picks encrypt (1) or decrypt (0); ECB takes no IV.
  EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::vector<uint8_t> buf = Buffer(state.range(0));
  for (auto _ : state) {
    int len = 0;
    EVP_CipherUpdate(ctx, buf.data(), &len, buf.data(), static_cast<int>(buf.size()));
    benchmark::DoNotOptimize(buf.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_RawAes256EcbEncrypt(benchmark::State& state) { RawAesEcb(state, true); }
void BM_RawAes256EcbDecrypt(benchmark::State& state) { RawAesEcb(state, false); }

// Measures only the cost of building a cipher from a password; each one is destroyed at the end of
// its iteration.
void BM_EngineCipherSetup(benchmark::State& state) {
  for (auto _ : state) {
    vel::TvlEngineCipher cipher("benchmark password");
    benchmark::DoNotOptimize(&cipher);
  }
}

// Repeats a fixed phrase, but puts a random lowercase letter wherever the top four bits of the
// state are zero, about 1 position in 16.
std::vector<uint8_t> TextLike(size_t n) {
  const std::string words =
      "select name, price from stock where quantity > 10 order by name; the quick brown fox ";
  std::vector<uint8_t> v(n);
  uint32_t x = 7;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525 + 1013904223;
    v[i] = static_cast<uint8_t>((x >> 28) == 0 ? 'a' + (x >> 20) % 26 : words[i % words.size()]);
  }
  return v;
}

// Mode 1 is zlib; out is overwritten on each pass, and the ratio counter divides the last
// compressed size by the original size.
void BM_ZlibCompress(benchmark::State& state) {
  std::vector<uint8_t> in = TextLike(state.range(0)), out;
  for (auto _ : state) {
    if (!vel::vlCompressBuffer(in.data(), in.size(), out, 1)) state.SkipWithError("failed");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.counters["ratio"] = static_cast<double>(out.size()) / static_cast<double>(in.size());
}

void BM_ZlibDecompress(benchmark::State& state) {
  std::vector<uint8_t> in = TextLike(state.range(0)), packed, out;
  // The data is compressed once, outside the loop, so only decompression is timed; size is reset
  // to the original length on each pass.
  if (!vel::vlCompressBuffer(in.data(), in.size(), packed, 1)) state.SkipWithError("failed");
  for (auto _ : state) {
    size_t size = in.size();
    if (!vel::vlDecompressBuffer(packed.data(), packed.size(), out, 1, size)) {
      state.SkipWithError("failed");
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

// Each cipher benchmark is registered next to its raw AES counterpart, at 4 KB and 64 KB.
BENCHMARK(BM_EngineCipherEncrypt)->Arg(4096)->Arg(65536);
BENCHMARK(BM_RawAes256EcbEncrypt)->Arg(4096)->Arg(65536);
BENCHMARK(BM_EngineCipherDecrypt)->Arg(4096)->Arg(65536);
BENCHMARK(BM_RawAes256EcbDecrypt)->Arg(4096)->Arg(65536);
BENCHMARK(BM_EngineCipherSetup);
BENCHMARK(BM_ZlibCompress)->Arg(1024)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_ZlibDecompress)->Arg(1024)->Arg(65536)->Arg(1 << 20);

BENCHMARK_MAIN();
