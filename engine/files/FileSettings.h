#pragma once

namespace vel {

// Process-wide durability setting of the file layer. Every write reaches the
// operating system when the call that made it returns; with SyncOnFlush each
// Flush also waits until the data is on the disk (power-loss durability).
struct TvlFileSettings {
  bool SyncOnFlush = false;
};

TvlFileSettings& FileSettings();

}  // namespace vel
