/*
 * Tracks free pages of a paged file with three in-memory bitmaps mirrored onto bitmap pages. PFS
 * has one bit per page, and a set bit means free. GAM has one bit per extent, set when the whole
 * extent is free. SGAM has one bit per extent, set when a partly used extent offers its remaining
 * pages. The constructor sizes the bitmaps from the page size, checks the header's bitmap page
 * counts and loads every bitmap page. GetPages takes from a hinted extent, then any offered
 * extent, then appended extents. FreePages sets bits back and may cut the file's tail. Saves write
 * only flagged pages whose bytes differ from the last copy written.
 */
#include "engine/files/FreeSpaceManager.h"

#include <algorithm>
#include <set>

#include "engine/platform/Exception.h"

namespace vel {

TFreeSpaceManager::TFreeSpaceManager(TPageFileManager* pages) : pages_(pages) {
  data_size_ = pages->DataSize();
  epc_ = pages->ExtentPageCount();
  first_extent_page_ = pages->FirstExtentPage();
  // Bit counts are rounded down so a PFS page never splits an extent and a GAM page covers whole
  // PFS pages. With data_size_ 4000 and epc_ 8: pfs_bits_ 32000, extents_per_pfs_ 4000, gam_bits_
  // 32000, so one GAM page spans the extents of eight PFS pages.
  pfs_bits_ = data_size_ * 8 / epc_ * epc_;
  pfs_bytes_ = pfs_bits_ / 8;
  extents_per_pfs_ = pfs_bits_ / epc_;
  gam_bits_ = data_size_ * 8 / extents_per_pfs_ * extents_per_pfs_;
  gam_bytes_ = gam_bits_ / 8;
  extents_per_gam_ = gam_bits_;
  if (extents_per_pfs_ < 1 || gam_bits_ < 1) {
    throw Exception("TFreeSpaceManager.Create - the page size cannot hold the bitmaps.");
  }
  // A partial extent at the tail is not counted: PageCount 1003, first page 3 and epc_ 8 give 125
  // extents.
  extent_count_ = (pages->PageCount() - first_extent_page_) / epc_;
  if (int64_t{pages->PFSPageCount()} * extents_per_pfs_ < extent_count_) {
    throw Exception("TFreeSpaceManager.Create - PFSPageCount * FPageSize < FExtentCount!");
  }
  if (int64_t{pages->GAMPageCount()} * extents_per_gam_ < extent_count_) {
    throw Exception("TFreeSpaceManager.Create - GAMPageCount * FPageSize < FExtentCount!");
  }
  // More bitmap pages than the extents need means a damaged header.
  if (pages->PFSPageCount() > extent_count_ / extents_per_pfs_ + 1 ||
      pages->GAMPageCount() > extent_count_ / extents_per_gam_ + 1) {
    throw Exception("TVSingleFileSystem.LoadHeader - Invalid VSFS file, header is corrupted.");
  }
  LoadPFS();
  LoadGAM();
  // The disk copies start equal to what was loaded, and every page counts as written, so a save
  // skips any page whose bytes did not change.
  disk_pfs_ = pfs_;
  disk_gam_ = gam_;
  disk_sgam_ = sgam_;
  pfs_written_.assign(pfs_page_map_.size(), true);
  gam_written_.assign(gam_page_map_.size(), true);
  sgam_written_.assign(gam_page_map_.size(), true);
  // Only bits below extent_count_ are counted; spare bits at the end of the last bitmap page are
  // ignored.
  for (int32_t e = 0; e < extent_count_; ++e) {
    if (Bit(gam_, e)) ++free_extent_count_;
    if (Bit(sgam_, e)) ++mixed_extent_count_;
  }
}

void TFreeSpaceManager::LoadPFS() {
  const int32_t n = pages_->PFSPageCount();
  pfs_.assign(static_cast<size_t>(n) * pfs_bytes_, 0);
  TVSFSPage page;
  pages_->AllocPageBuffer(page);
  for (int32_t k = 0; k < n; ++k) {
    // PFS page k is at 1 + k * extents_per_pfs_ * epc_; with 4000 and 8 that is pages 1, 32001,
    // 64001.
    const int32_t no = 1 + k * extents_per_pfs_ * epc_;
    if (!pages_->ReadPage(page, no, true, "", pfs_bytes_, ptPFS)) {
      throw Exception("TFreeSpaceManager.LoadPFS - can not load page, pageNo = " +
                      std::to_string(no));
    }
    std::copy_n(page.Data.begin(), pfs_bytes_, pfs_.begin() + int64_t{k} * pfs_bytes_);
    pfs_page_map_.push_back(no);
  }
}

void TFreeSpaceManager::LoadGAM() {
  const int32_t n = pages_->GAMPageCount();
  gam_.assign(static_cast<size_t>(n) * gam_bytes_, 0);
  sgam_.assign(static_cast<size_t>(n) * gam_bytes_, 0);
  TVSFSPage page;
  pages_->AllocPageBuffer(page);
  for (int32_t k = 0; k < n; ++k) {
    // GAM page k is at 2 + k * extents_per_gam_ * epc_, and its SGAM page is the one right after
    // it.
    const int32_t no = 2 + k * extents_per_gam_ * epc_;
    if (!pages_->ReadPage(page, no, true, "", gam_bytes_, ptGAM)) {
      throw Exception("TFreeSpaceManager.LoadGAM - can not load page, pageNo = " +
                      std::to_string(no));
    }
    std::copy_n(page.Data.begin(), gam_bytes_, gam_.begin() + int64_t{k} * gam_bytes_);
    if (!pages_->ReadPage(page, no + 1, true, "", gam_bytes_, ptSGAM)) {
      throw Exception("TFreeSpaceManager.LoadGAM - can not load SGAM page, pageNo = " +
                      std::to_string(no));
    }
    std::copy_n(page.Data.begin(), gam_bytes_, sgam_.begin() + int64_t{k} * gam_bytes_);
    gam_page_map_.push_back(no);
  }
}

void TFreeSpaceManager::SavePFS(const std::vector<bool>& changed) {
  if (changed.size() != pfs_page_map_.size()) {
    throw Exception("TFreeSpaceManager.SavePFS - pages.ItemCount <> PFSPageMap.ItemCount!");
  }
  TVSFSPage page;
  pages_->AllocPageBuffer(page);
  page.PageType = ptPFS;
  // Pages appended by AddExtents have no disk copy yet; their written flag is false, so they are
  // always written.
  disk_pfs_.resize(pfs_.size(), 0);
  for (size_t k = 0; k < changed.size(); ++k) {
    if (!changed[k]) continue;
    const auto from = pfs_.begin() + static_cast<int64_t>(k) * pfs_bytes_;
    const auto disk = disk_pfs_.begin() + static_cast<int64_t>(k) * pfs_bytes_;
    // A flagged page is skipped only when it was written before and its bytes equal the disk copy.
    if (k < pfs_written_.size() && pfs_written_[k] && std::equal(from, from + pfs_bytes_, disk)) {
      continue;
    }
    std::copy_n(from, pfs_bytes_, page.Data.begin());
    if (!pages_->WritePage(page, pfs_page_map_[k], "", pfs_bytes_)) {
      throw Exception("TFreeSpaceManager.SavePFS - can not save page, pageNo = " +
                      std::to_string(pfs_page_map_[k]));
    }
    std::copy_n(from, pfs_bytes_, disk);
    if (pfs_written_.size() <= k) pfs_written_.resize(k + 1, false);
    pfs_written_[k] = true;
  }
}

// Order of the three bitmaps on disk: a page or extent is marked in use
// before anything that says it is free is cleared, and marked free only after
// everything below says so. Allocation writes GAM, SGAM, then PFS; release
// writes PFS, SGAM, then GAM. A crash in between can leave an extent or page
// marked in use that is free (a leak), never the reverse.
void TFreeSpaceManager::SaveGAM(const std::vector<bool>& changed, bool sgam) {
  if (changed.size() != gam_page_map_.size()) {
    throw Exception("TFreeSpaceManager.SaveGAM - pages.ItemCount <> GAMPageMap.ItemCount!");
  }
  TVSFSPage page;
  pages_->AllocPageBuffer(page);
  for (size_t k = 0; k < changed.size(); ++k) {
    if (!changed[k]) continue;
    // The SGAM page of span k is the page after its GAM page, so both share one entry of
    // gam_page_map_ and of changed.
    const int32_t no = gam_page_map_[k] + (sgam ? 1 : 0);
    page.PageType = sgam ? ptSGAM : ptGAM;
    const std::vector<uint8_t>& map = sgam ? sgam_ : gam_;
    std::vector<uint8_t>& disk_map = sgam ? disk_sgam_ : disk_gam_;
    std::vector<bool>& written = sgam ? sgam_written_ : gam_written_;
    disk_map.resize(map.size(), 0);
    const auto from = map.begin() + static_cast<int64_t>(k) * gam_bytes_;
    const auto disk = disk_map.begin() + static_cast<int64_t>(k) * gam_bytes_;
    if (k < written.size() && written[k] && std::equal(from, from + gam_bytes_, disk)) continue;
    std::copy_n(from, gam_bytes_, page.Data.begin());
    if (!pages_->WritePage(page, no, "", gam_bytes_)) {
      throw Exception(sgam ? "TFreeSpaceManager.SaveGAM - can not save SGAM page, pageNo = " +
                                 std::to_string(gam_page_map_[k])
                           : "TFreeSpaceManager.SaveGAM - can not save page, pageNo = " +
                                 std::to_string(no));
    }
    std::copy_n(from, gam_bytes_, disk);
    if (written.size() <= k) written.resize(k + 1, false);
    written[k] = true;
  }
}

// Repeating the current value changes nothing. The counters follow only extents below
// extent_count_.
void TFreeSpaceManager::SetGamBit(int32_t e, bool on) {
  if (Bit(gam_, e) == on) return;
  SetBit(gam_, e, on);
  if (e < extent_count_) free_extent_count_ += on ? 1 : -1;
}

void TFreeSpaceManager::SetSgamBit(int32_t e, bool on) {
  if (Bit(sgam_, e) == on) return;
  SetBit(sgam_, e, on);
  if (e < extent_count_) mixed_extent_count_ += on ? 1 : -1;
}

// Pages before the first extent and past the last extent are never reported free.
bool TFreeSpaceManager::IsPageFree(int32_t page_no) const {
  int64_t bit = int64_t{page_no} - first_extent_page_;
  if (bit < 0 || bit >= int64_t{extent_count_} * epc_) return false;
  return Bit(pfs_, bit);
}

// Walks the extent's pages in order, taking each free one until pages holds count. Taking the
// first page turns the extent from free to mixed, or to private for whole_extents. Taking the last
// page means every free page before it was taken too, so the extent is no longer offered. Example:
// epc_ 8, first_extent_page_ 3, extent 5 holds pages 43..50; count 3 takes 43..45 and leaves the
// extent mixed, offering 46..50.
void TFreeSpaceManager::TakeFromExtent(int32_t x, int32_t count, std::vector<int32_t>& pages,
                                       bool whole_extents, std::vector<bool>& pfs_changed,
                                       std::vector<bool>& gam_changed) {
  const int32_t first = first_extent_page_ + x * epc_;
  const int32_t last = first + epc_ - 1;
  for (int32_t p = first; p <= last && static_cast<int32_t>(pages.size()) < count; ++p) {
    const int64_t bit = int64_t{p} - first_extent_page_;
    if (!Bit(pfs_, bit)) continue;
    SetBit(pfs_, bit, false);
    pfs_changed[static_cast<size_t>(bit / pfs_bits_)] = true;
    pages.push_back(p);
    if (p == first) {
      SetGamBit(x, false);
      // A whole extent becomes its caller's own: no longer offered to others.
      SetSgamBit(x, !whole_extents);
      gam_changed[static_cast<size_t>(x / extents_per_gam_)] = true;
    }
    if (p == last) {
      SetGamBit(x, false);
      SetSgamBit(x, false);
      gam_changed[static_cast<size_t>(x / extents_per_gam_)] = true;
    }
  }
}

// Appends extents in memory until at least needed pages are offered; nothing is written here. A
// plain extent becomes wholly free. When the next extent starts a new PFS span, a PFS page is
// added and the first page of that extent is marked used; if a GAM span starts too, the next two
// pages are also marked used for GAM and SGAM.
int32_t TFreeSpaceManager::AddExtents(int32_t needed, bool whole_extents,
                                      std::vector<bool>& pfs_changed,
                                      std::vector<bool>& gam_changed) {
  int64_t offered = 0;
  int32_t appended = 0;
  while (offered < needed) {
    const int32_t n = extent_count_ + appended;
    // Stops short of page numbers near the int32 limit with 16 extents spare: for epc_ 8, once n +
    // 16 reaches 268435455. GetPages then raises if too little was added.
    if (int64_t{n} + 16 >= INT32_MAX / epc_) break;
    // Due once n equals the extents the current bitmap pages cover, for example n 4000 with one
    // PFS page of 4000 extents.
    const bool pfs_due = int64_t{n} == int64_t{extents_per_pfs_} * pages_->PFSPageCount();
    const bool gam_due = int64_t{n} == int64_t{extents_per_gam_} * pages_->GAMPageCount();
    if (!pfs_due) {
      for (int32_t i = 0; i < epc_; ++i) SetBit(pfs_, int64_t{n} * epc_ + i, true);
      SetBit(gam_, n, true);
      SetBit(sgam_, n, false);
      ++free_extent_count_;
      offered += epc_;
      ++appended;
      continue;
    }
    pages_->SetPFSPageCount(pages_->PFSPageCount() + 1);
    // A new PFS or GAM page starts all free and a new SGAM page none mixed; only the reserved bits
    // are cleared after.
    pfs_.resize(pfs_.size() + static_cast<size_t>(pfs_bytes_), 0xFF);
    const int32_t pfs_no =
        pfs_page_map_.empty() ? 1 : pfs_page_map_.back() + extents_per_pfs_ * epc_;
    pfs_page_map_.push_back(pfs_no);
    pfs_changed.push_back(true);
    SetBit(pfs_, int64_t{n} * epc_, false);
    int32_t f = 1;
    if (gam_due) {
      pages_->SetGAMPageCount(pages_->GAMPageCount() + 1);
      gam_.resize(gam_.size() + static_cast<size_t>(gam_bytes_), 0xFF);
      sgam_.resize(sgam_.size() + static_cast<size_t>(gam_bytes_), 0);
      SetBit(pfs_, int64_t{n} * epc_ + 1, false);
      SetBit(pfs_, int64_t{n} * epc_ + 2, false);
      const int32_t gam_no =
          gam_page_map_.empty() ? 2 : gam_page_map_.back() + extents_per_gam_ * epc_;
      gam_page_map_.push_back(gam_no);
      gam_changed.push_back(true);
      f = 3;
    }
    // With f 3 and epc_ 8: whole 0, rest 3. Extent n becomes mixed and offers its 5 other pages,
    // unless whole_extents, when it offers none and the loop goes on.
    const int32_t whole = f / epc_;
    const int32_t rest = f % epc_;
    for (int32_t j = 0; j < whole; ++j) {
      SetBit(gam_, n + j, false);
      SetBit(sgam_, n + j, false);
    }
    int32_t extents = whole;
    if (rest != 0) {
      // The partly used extent is shared; it offers its free pages unless the
      // caller wants whole extents.
      SetBit(gam_, n + whole, false);
      SetBit(sgam_, n + whole, true);
      ++mixed_extent_count_;
      if (!whole_extents) offered += epc_ - rest;
      ++extents;
    }
    for (int32_t j = 0; j < extents; ++j) {
      gam_changed[static_cast<size_t>((n + j) / extents_per_gam_)] = true;
    }
    appended += extents;
  }
  // extent_count_ moves only once at the end, which is why n is extent_count_ + appended inside
  // the loop.
  extent_count_ += appended;
  return appended;
}

bool TFreeSpaceManager::GetPages(int32_t count, int32_t hint_page, std::vector<int32_t>& pages,
                                 bool whole_extents) {
  pages.clear();
  // A count of zero or less succeeds with an empty list and touches nothing.
  if (count <= 0) return true;
  // Nothing reaches the file until the end: a failure restores this state.
  const std::vector<uint8_t> pfs0 = pfs_, gam0 = gam_, sgam0 = sgam_;
  const std::vector<int32_t> pfs_map0 = pfs_page_map_, gam_map0 = gam_page_map_;
  const int32_t extents0 = extent_count_, free0 = free_extent_count_, mixed0 = mixed_extent_count_;
  const int32_t pfs_count0 = pages_->PFSPageCount(), gam_count0 = pages_->GAMPageCount();
  const int32_t page_count0 = pages_->PageCount();
  auto restore = [&]() {
    pfs_ = pfs0;
    gam_ = gam0;
    sgam_ = sgam0;
    pfs_page_map_ = pfs_map0;
    gam_page_map_ = gam_map0;
    extent_count_ = extents0;
    free_extent_count_ = free0;
    mixed_extent_count_ = mixed0;
    pages_->SetPFSPageCount(pfs_count0);
    pages_->SetGAMPageCount(gam_count0);
    pages_->SetPageCount(page_count0);
    if (pfs_written_.size() > pfs_page_map_.size()) pfs_written_.resize(pfs_page_map_.size());
    if (gam_written_.size() > gam_page_map_.size()) gam_written_.resize(gam_page_map_.size());
    if (sgam_written_.size() > gam_page_map_.size()) sgam_written_.resize(gam_page_map_.size());
    pages.clear();
  };
  std::vector<bool> pfs_changed(pfs_page_map_.size(), false);
  std::vector<bool> gam_changed(gam_page_map_.size(), false);
  try {
    // The hint's extent is tried first: hint 50, first page 3 and epc_ 8 give extent 5.
    int32_t e = hint_page >= first_extent_page_ ? (hint_page - first_extent_page_) / epc_ : -1;
    if (e >= 0 && e < extent_count_) {
      TakeFromExtent(e, count, pages, whole_extents, pfs_changed, gam_changed);
    } else {
      e = 0;
    }
    int32_t x = e;
    auto offered = [&](int32_t ext) {
      return Bit(gam_, ext) || (!whole_extents && Bit(sgam_, ext));
    };
    // The full scan runs only when the counters say some extent is offered. Otherwise x stays at
    // the hint's extent, or 0, and the scan after appending starts there.
    if ((whole_extents && free_extent_count_ > 0) ||
        (!whole_extents && (mixed_extent_count_ > 0 || free_extent_count_ > 0))) {
      for (x = 0; x < extent_count_ && static_cast<int32_t>(pages.size()) < count; ++x) {
        if (offered(x)) TakeFromExtent(x, count, pages, whole_extents, pfs_changed, gam_changed);
      }
    }
    if (static_cast<int32_t>(pages.size()) < count) {
      const int32_t missing = count - static_cast<int32_t>(pages.size());
      const int32_t appended = AddExtents(missing, whole_extents, pfs_changed, gam_changed);
      if (appended == 0) {
        throw Exception("TFreeSpaceManager.GetPages - AddExtents does not append any extents.");
      }
      // The file grows by whole extents; if that fails, the memory state is restored and false is
      // returned instead of raising.
      if (!pages_->AddPages(epc_ * appended, false)) {
        restore();
        return false;
      }
      for (; x < extent_count_ && static_cast<int32_t>(pages.size()) < count; ++x) {
        if (offered(x)) TakeFromExtent(x, count, pages, whole_extents, pfs_changed, gam_changed);
      }
      if (static_cast<int32_t>(pages.size()) < count) {
        throw Exception("TFreeSpaceManager.GetPages - AddExtents appends too small pages.");
      }
    }
    // The highest page taken may still lie past PageCount, so the file is grown to reach it.
    const int32_t highest = *std::max_element(pages.begin(), pages.end());
    if (highest >= pages_->PageCount() &&
        !pages_->AddPages(highest + 1 - pages_->PageCount(), false)) {
      restore();
      return false;
    }
    // The bitmap pages first, then the header that counts them: a crash in
    // between leaves the old header, which ignores the new pages.
    SaveGAM(gam_changed, false);
    SaveGAM(gam_changed, true);
    SavePFS(pfs_changed);
    // The header is saved only when the page count or the PFS page count changed.
    if (pages_->PageCount() != page_count0 || pages_->PFSPageCount() != pfs_count0) {
      pages_->SaveHeader();
    }
  } catch (...) {
    // Any raise puts the bitmaps, maps and counts back as they were before the call, then passes
    // the raise on.
    restore();
    throw;
  }
  return true;
}

// Takes its own copy of the list, because it sorts it and removes duplicates.
void TFreeSpaceManager::FreePages(std::vector<int32_t> pages) {
  const int64_t total_bits = int64_t{extent_count_} * epc_;
  int64_t highest_used = 0;
  // Finds the highest used page before freeing anything; it stays 0 when no page is in use.
  for (int64_t b = total_bits - 1; b >= 0; --b) {
    if (!Bit(pfs_, b)) {
      highest_used = b + first_extent_page_;
      break;
    }
  }
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  int64_t b_end = highest_used;
  std::vector<bool> pfs_changed(pfs_page_map_.size(), false);
  std::vector<bool> gam_changed(gam_page_map_.size(), false);
  std::set<int32_t> extents;
  for (int32_t p : pages) {
    // Pages are ascending, so only a freed page at or above the highest used page moves b_end.
    // With highest_used 100 and pages 99 and 100 freed, b_end becomes 99 and the file is cut to
    // 100 pages.
    if (p >= b_end) b_end = p - 1;
    // Pages outside the file, before the first extent or past the last extent are ignored.
    if (p >= pages_->PageCount() || p < first_extent_page_) continue;
    const int64_t bit = int64_t{p} - first_extent_page_;
    if (bit >= total_bits) continue;
    SetBit(pfs_, bit, true);
    pfs_changed[static_cast<size_t>(bit / pfs_bits_)] = true;
    extents.insert(static_cast<int32_t>(bit / epc_));
  }
  // Only extents that had a page freed are checked; one whose every page is now free goes back to
  // wholly free.
  for (int32_t x : extents) {
    bool all_free = true;
    for (int32_t i = 0; i < epc_ && all_free; ++i) all_free = Bit(pfs_, int64_t{x} * epc_ + i);
    if (!all_free) continue;
    SetSgamBit(x, false);
    SetGamBit(x, true);
    gam_changed[static_cast<size_t>(x / extents_per_gam_)] = true;
  }
  // Release order: PFS, then SGAM, then GAM.
  SavePFS(pfs_changed);
  SaveGAM(gam_changed, true);
  SaveGAM(gam_changed, false);
  // The file shrinks only when the highest used page was freed, and never grows here.
  if (b_end < highest_used) {
    const int64_t end = (b_end + 1) * pages_->PageSize();
    if (end < pages_->Stream().GetSize()) pages_->Stream().SetSize(end);
  }
}

}  // namespace vel
