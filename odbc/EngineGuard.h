#pragma once

#include <mutex>

namespace vel {

// Holds the engine's session lock (starting the engine on first use) for
// the driver's calls into the engine. The lock is re-entrant, so a guarded
// call may call another guarded one.
class TVelEngineGuard {
 public:
  TVelEngineGuard();
  TVelEngineGuard(const TVelEngineGuard&) = delete;
  TVelEngineGuard& operator=(const TVelEngineGuard&) = delete;

 private:
  // Several threads may make the first connections of a process at once.
  static void Start();

  std::lock_guard<std::recursive_mutex> lock_;
};

}  // namespace vel
