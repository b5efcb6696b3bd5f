#include "odbc/EngineGuard.h"

#include "engine/components/VelEngine.h"
#include "engine/components/VelSessionList.h"

namespace vel {

TVelEngineGuard::TVelEngineGuard() : lock_((Start(), Sessions().SessionLock())) {}

// The driver never stops the engine: it starts once per process.
void TVelEngineGuard::Start() {
  static std::once_flag started;
  std::call_once(started, [] { vlEngineStart(); });
}

}  // namespace vel
