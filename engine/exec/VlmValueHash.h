#pragma once

#include <cstdint>

#include "engine/values/VlmValue.h"

namespace vel {

// Hashing values for grouping and duplicate removal: for the types it
// accepts, values CompareValues finds equal (case-sensitive) get the same
// number, NULLs one number of their own. Values compared must share a type.
bool HashableType(TFieldType type);
uint64_t HashValue(const TVlmValue& v);
// Folds a value's hash into a row's.
inline uint64_t MixHash(uint64_t h, uint64_t v) {
  return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

}  // namespace vel
