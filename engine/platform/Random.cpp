/*
 * Keeps one shared generator behind a mutex; RandomInt and RandomSeed both lock it, so a seed
 * applies to every later draw from any thread.
 */
#include "engine/platform/Random.h"

#include "engine/platform/Immortal.h"

#include <mutex>
#include <random>

namespace vel {
namespace {

struct TGenerator {
  std::mutex mutex;
  std::mt19937_64 engine{std::random_device{}()};
};

TGenerator& Generator() { return Immortal<TGenerator>(); }

}  // namespace

uint32_t RandomInt(uint32_t range) {
  // With zero, range - 1 would wrap to the full 32-bit span, so zero answers zero.
  if (range == 0) return 0;
  TGenerator& g = Generator();
  std::lock_guard<std::mutex> lock(g.mutex);
  return std::uniform_int_distribution<uint32_t>(0, range - 1)(g.engine);
}

void RandomSeed(uint64_t seed) {
  TGenerator& g = Generator();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.engine.seed(seed);
}

}  // namespace vel
