#pragma once

#include <cstdint>
#include <vector>

#include "engine/files/PageFileManager.h"

namespace vel {

// Which pages of a container are free. Pages are grouped into extents of
// ExtentPageCount pages; three bitmaps (bit n: byte n/8, bit n%8 from the
// least significant) record the state:
//   PFS   one bit per page, set when the page is free;
//   GAM   one bit per extent, set when the whole extent is free;
//   SGAM  one bit per extent, set when the extent is shared and still has
//         free pages.
// PFS page k is page 1 + k x (extents per PFS page) x ExtentPageCount; GAM
// page k is page 2 + k x (extents per GAM page) x ExtentPageCount, and its
// SGAM page follows it. The bitmaps stay in memory; only changed bitmap
// pages are written, at the end of each allocation or release.
class TFreeSpaceManager {
 public:
  // Raises on inconsistent counts or unreadable bitmap pages.
  explicit TFreeSpaceManager(TPageFileManager* pages);

  // Allocates count pages near hint_page; false when the file cannot grow.
  [[nodiscard]] bool GetPages(int32_t count, int32_t hint_page, std::vector<int32_t>& pages,
                              bool whole_extents);
  // Marks the pages free (pages of no extent are ignored) and trims the end of
  // the stream when the highest used page was freed.
  void FreePages(std::vector<int32_t> pages);

  bool IsPageFree(int32_t page_no) const;
  int32_t ExtentCount() const { return extent_count_; }
  int32_t FreeExtentCount() const { return free_extent_count_; }
  int32_t MixedExtentCount() const { return mixed_extent_count_; }
  bool ExtentFree(int32_t e) const { return Bit(gam_, e); }
  bool ExtentMixed(int32_t e) const { return Bit(sgam_, e); }
  const std::vector<int32_t>& PFSPageMap() const { return pfs_page_map_; }
  const std::vector<int32_t>& GAMPageMap() const { return gam_page_map_; }
  int32_t ExtentsPerPFSPage() const { return extents_per_pfs_; }
  int32_t ExtentsPerGAMPage() const { return extents_per_gam_; }
  int32_t PFSBytesPerPage() const { return pfs_bytes_; }
  int32_t GAMBytesPerPage() const { return gam_bytes_; }

 private:
  static bool Bit(const std::vector<uint8_t>& map, int64_t n) {
    return (map[static_cast<size_t>(n / 8)] >> (n % 8)) & 1;
  }
  static void SetBit(std::vector<uint8_t>& map, int64_t n, bool on) {
    uint8_t mask = static_cast<uint8_t>(1 << (n % 8));
    if (on) {
      map[static_cast<size_t>(n / 8)] |= mask;
    } else {
      map[static_cast<size_t>(n / 8)] &= static_cast<uint8_t>(~mask);
    }
  }
  void LoadPFS();
  void LoadGAM();
  void SavePFS(const std::vector<bool>& changed);
  void SaveGAM(const std::vector<bool>& changed, bool sgam);
  void TakeFromExtent(int32_t x, int32_t count, std::vector<int32_t>& pages, bool whole_extents,
                      std::vector<bool>& pfs_changed, std::vector<bool>& gam_changed);
  int32_t AddExtents(int32_t needed, bool whole_extents, std::vector<bool>& pfs_changed,
                     std::vector<bool>& gam_changed);
  void SetGamBit(int32_t e, bool on);
  void SetSgamBit(int32_t e, bool on);

  TPageFileManager* pages_;  // not owned
  int32_t data_size_;
  int32_t epc_;
  int32_t first_extent_page_;
  int32_t pfs_bits_, pfs_bytes_, extents_per_pfs_;
  int32_t gam_bits_, gam_bytes_, extents_per_gam_;
  std::vector<uint8_t> pfs_;
  std::vector<uint8_t> gam_;
  std::vector<uint8_t> sgam_;
  // The bitmaps as last read or written: unchanged pages are not rewritten.
  std::vector<uint8_t> disk_pfs_;
  std::vector<uint8_t> disk_gam_;
  std::vector<uint8_t> disk_sgam_;
  // Which bitmap pages hold their disk copy (pages loaded at open, or
  // written since; new pages are always written once).
  std::vector<bool> pfs_written_;
  std::vector<bool> gam_written_;
  std::vector<bool> sgam_written_;
  std::vector<int32_t> pfs_page_map_;
  std::vector<int32_t> gam_page_map_;
  int32_t extent_count_ = 0;
  int32_t free_extent_count_ = 0;
  int32_t mixed_extent_count_ = 0;
};

}  // namespace vel
