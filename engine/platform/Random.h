#pragma once

#include <cstdint>

namespace vel {

// A uniformly distributed number in 0 .. range - 1 (0 when range is 0) from a
// process-wide generator seeded by the operating system. Not for keys: those
// come from the codec's random source. Thread-safe.
uint32_t RandomInt(uint32_t range);

// Seeds the generator, so that a test sees a repeatable sequence.
void RandomSeed(uint64_t seed);

}  // namespace vel
