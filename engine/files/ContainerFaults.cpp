/*
 * Holds one process-wide write hook and consults it.
 */
#include "engine/files/ContainerFaults.h"

namespace vel {
namespace {

TvlContainerWriteHook& Hook() {
  // Allocated and never destroyed, so the hook stays usable during static destruction.
  static TvlContainerWriteHook& hook = *new TvlContainerWriteHook;
  return hook;
}

}  // namespace

void vlSetContainerWriteHook(TvlContainerWriteHook hook) { Hook() = std::move(hook); }

bool vlContainerWriteAllowed() { return !Hook() || Hook()(); }

}  // namespace vel
