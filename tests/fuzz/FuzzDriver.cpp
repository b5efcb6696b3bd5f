// Runs a fuzz target without libFuzzer, for a bounded time: every file named
// on the command line is replayed, then random inputs (from a fixed seed, so
// a failure repeats) are fed for the given number of runs. CI runs the short
// form under the sanitizers; the libFuzzer build explores for longer.
//   vel_<target>_fuzz_runs [RUNS [SEED]] [FILE...]
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  long runs = 2000;
  unsigned long seed = 1;
  int arg = 1;
  if (arg < argc && std::isdigit(static_cast<unsigned char>(argv[arg][0])))
    runs = std::atol(argv[arg++]);
  if (arg < argc && std::isdigit(static_cast<unsigned char>(argv[arg][0])))
    seed = std::strtoul(argv[arg++], nullptr, 10);
  for (; arg < argc; ++arg) {
    std::ifstream in(argv[arg], std::ios::binary);
    std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> input;
  for (long r = 0; r < runs; ++r) {
    input.resize(1 + 5 * (1 + rng() % 24));
    for (uint8_t& b : input) b = static_cast<uint8_t>(rng());
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("%ld runs, no failure\n", runs);
  return 0;
}
