#pragma once

namespace vel {

// Process-wide durability setting of the file layer. Every write reaches the
// operating system when the call that made it returns; with SyncOnFlush each
// Flush also waits until the data is on the disk (power-loss durability).
//
// Journal turns the rollback journal of stores opened from then on off: no
// unit is then all-or-nothing. It exists to measure what the journal costs.
struct TvlFileSettings {
  bool SyncOnFlush = false;
  bool Journal = true;
};

TvlFileSettings& FileSettings();

}  // namespace vel
