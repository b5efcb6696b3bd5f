#pragma once

#include <cstdint>

namespace vel {

// Millisecond tick and available physical memory, each behind a seam that a
// test can replace (pass nullptr to restore the system's).
class TvlSystemInfo {
 public:
  virtual ~TvlSystemInfo() = default;
  // Milliseconds of CLOCK_MONOTONIC.
  virtual uint64_t TickCount() const;
  // MemAvailable of /proc/meminfo in bytes; 0 when it cannot be read.
  virtual uint64_t AvailablePhysicalMemory() const;
};

const TvlSystemInfo& SystemInfo();
void SetSystemInfo(const TvlSystemInfo* info);  // not owned

inline uint64_t GetTickCount() { return SystemInfo().TickCount(); }

}  // namespace vel
