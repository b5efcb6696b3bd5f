#include "odbc/EngineGuard.h"

#include "engine/components/VelEngine.h"
#include "engine/components/VelSessionList.h"

namespace vel {

TVelEngineGuard::TVelEngineGuard() : lock_((Start(), Sessions().SessionLock())) {}

void TVelEngineGuard::Start() {
  static std::mutex start_lock;
  std::lock_guard<std::mutex> guard(start_lock);
  vlEngineStart();
}

}  // namespace vel
