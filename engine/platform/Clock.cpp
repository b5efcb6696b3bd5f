/*
 * Supplies the millisecond tick and the available physical memory through a replaceable
 * TvlSystemInfo. SystemInfo returns the instance installed by SetSystemInfo, or a default instance
 * built once and never destroyed. The default memory figure is read from /proc/meminfo and cached
 * for about a second in statics shared by every instance.
 */
#include "engine/platform/Clock.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace vel {
namespace {

const TvlSystemInfo& DefaultInfo() {
  // Allocated and never freed, so the default stays usable even while other statics are being
  // destroyed at exit.
  static const TvlSystemInfo& info = *new TvlSystemInfo;
  return info;
}

std::atomic<const TvlSystemInfo*> g_info{nullptr};

}  // namespace

uint64_t TvlSystemInfo::TickCount() const {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

namespace {

uint64_t ReadAvailableMemory() {
  // The "e" flag opens the file close-on-exec; a missing file, or no MemAvailable line, leaves the
  // result 0.
  FILE* f = std::fopen("/proc/meminfo", "re");
  if (!f) return 0;
  char line[256];
  uint64_t result = 0;
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long kb = 0;
    if (std::strncmp(line, "MemAvailable:", 13) == 0 && std::sscanf(line + 13, "%llu", &kb) == 1) {
      result = static_cast<uint64_t>(kb) * 1024u;
      break;
    }
  }
  std::fclose(f);
  return result;
}

}  // namespace

// Every table that opens asks (to size its write buffer): the figure is read
// at most once a second, not once per table.
uint64_t TvlSystemInfo::AvailablePhysicalMemory() const {
  static std::atomic<uint64_t> cached{0};
  static std::atomic<uint64_t> read_at{0};
  // One is added so that a stored time of 0 can mean never read. The qualified call uses the
  // system clock even when a test replaces TickCount.
  const uint64_t now = TvlSystemInfo::TickCount() + 1;
  const uint64_t at = read_at.load(std::memory_order_acquire);
  if (at != 0 && now - at < 1000) return cached.load(std::memory_order_relaxed);
  const uint64_t value = ReadAvailableMemory();
  cached.store(value, std::memory_order_relaxed);
  read_at.store(now, std::memory_order_release);
  return value;
}

const TvlSystemInfo& SystemInfo() {
  const TvlSystemInfo* info = g_info.load(std::memory_order_acquire);
  return info ? *info : DefaultInfo();
}

void SetSystemInfo(const TvlSystemInfo* info) { g_info.store(info, std::memory_order_release); }

}  // namespace vel
