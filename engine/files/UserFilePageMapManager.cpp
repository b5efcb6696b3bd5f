/*
 * Maintains, for each logical file, the chain of page-map pages that lists its data pages in
 * order. It uses a page-file manager for page I/O and a free-space manager for allocation. GetMaps
 * reads and validates a chain, then caches its map-page and data-page lists keyed by the first map
 * page. AppendPages, DeletePagesFromEOF and SetFileSize grow or shrink a file and keep both caches
 * in step. Shrinking only records the given-up pages and the new chain end as pending.
 * ReleasePendingPages writes those ends and frees the pages, and must be called after the caller
 * has stored the updated file entry.
 */
#include "engine/files/UserFilePageMapManager.h"

#include <algorithm>
#include <set>

#include "engine/platform/Bytes.h"
#include "engine/platform/Exception.h"

namespace vel {
namespace {

// Rounds up for positive b; e.g. CeilDiv(4097, 4096) = 2 and CeilDiv(0, 4096) = 0.
int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

}  // namespace

TUserFilePageMapManager::TUserFilePageMapManager(TPageFileManager* pages, TFreeSpaceManager* space)
    : pages_(pages), space_(space), map_entries_(pages->DataSize() / 4) {}

int64_t TUserFilePageMapManager::DataPagesOf(int64_t size) const {
  return CeilDiv(size, pages_->DataSize());
}

void TUserFilePageMapManager::Forget(int32_t first_map_page) {
  map_cache_.erase(first_map_page);
  data_cache_.erase(first_map_page);
}

void TUserFilePageMapManager::GetMaps(const TFileRec& file, std::vector<int32_t>& map_pages,
                                      std::vector<int32_t>& data_pages) {
  // -1 marks a file with no map chain, which has nothing to read.
  if (file.FirstMapPageNo == -1) {
    throw Exception("TUserFilePageMapManager.GetMaps - Invalid parameter FileRec.FirstMapPageNo");
  }
  // The cache is bounded crudely: past 100 cached files both caches are dropped whole rather than
  // trimmed.
  if (map_cache_.size() > 100 || data_cache_.size() > 100) {
    map_cache_.clear();
    data_cache_.clear();
  }
  auto mit = map_cache_.find(file.FirstMapPageNo);
  auto dit = data_cache_.find(file.FirstMapPageNo);
  // The two caches are filled together, so a miss in either one rebuilds both from disk.
  if (mit == map_cache_.end() || dit == data_cache_.end()) {
    const int64_t data_count = DataPagesOf(file.FileSize);
    // An empty file still has one map page; e.g. 2500 data pages with 1024 slots each need 3 map
    // pages.
    const int64_t map_count = std::max<int64_t>(1, CeilDiv(data_count, map_entries_));
    // A size implying more pages than the page file holds can only come from a corrupt entry.
    if (data_count > pages_->PageCount() || map_count > pages_->PageCount()) {
      throw Exception("TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
    }
    std::vector<int32_t> maps, data;
    std::set<int32_t> seen;
    TVSFSPage page;
    pages_->AllocPageBuffer(page);
    int32_t no = file.FirstMapPageNo;
    for (int64_t m = 0; m < map_count; ++m) {
      // Page 0 and numbers past the end are rejected, and the seen set stops a chain that loops
      // back on itself.
      if (no < 1 || no >= pages_->PageCount() || !seen.insert(no).second) {
        throw Exception("TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
      }
      if (!pages_->ReadPage(page, no, true, "", -1, ptPageMap)) {
        throw Exception("TUserFilePageMapManager.GetMaps - Error on reading map page.");
      }
      maps.push_back(no);
      // Only data_count slots are read in total, so the unused tail of the last map page is
      // ignored.
      for (int32_t k = 0; k < map_entries_ && static_cast<int64_t>(data.size()) < data_count; ++k) {
        const int32_t d = LoadLe<int32_t>(&page.Data[static_cast<size_t>(k) * 4]);
        if (d < 1 || d >= pages_->PageCount()) {
          throw Exception("TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
        }
        data.push_back(d);
      }
      no = page.NextPage;
      // A chain that ends before all data pages are listed is corrupt; a -1 link after the last
      // needed page is fine.
      if (static_cast<int64_t>(data.size()) < data_count && no == -1) {
        throw Exception("TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
      }
    }
    mit = map_cache_.insert_or_assign(file.FirstMapPageNo, std::move(maps)).first;
    dit = data_cache_.insert_or_assign(file.FirstMapPageNo, std::move(data)).first;
  }
  // These checks also guard a cached entry whose first map page no longer matches the key.
  if (mit->second.empty())
    throw Exception("TUserFilePageMapManager.GetMaps - Cannot find UFPM page map");
  if (mit->second[0] != file.FirstMapPageNo) {
    throw Exception("TUserFilePageMapManager.GetMaps - UFPMMap.Items[0] <> FirstMapPageNo");
  }
  map_pages = mit->second;
  data_pages = dit->second;
}

void TUserFilePageMapManager::WriteMapPages(const std::vector<int32_t>& map_pages,
                                            const std::vector<int32_t>& data_pages, size_t from) {
  TVSFSPage page;
  for (size_t m = from; m < map_pages.size(); ++m) {
    pages_->AllocPageBuffer(page);
    page.PageType = ptPageMap;
    // Each page is rebuilt from a fresh buffer and relinked to its successor; the last page of the
    // chain gets -1.
    page.NextPage = m + 1 < map_pages.size() ? map_pages[m + 1] : -1;
    for (int32_t k = 0; k < map_entries_; ++k) {
      const size_t d = m * static_cast<size_t>(map_entries_) + static_cast<size_t>(k);
      // Slots past the last data page keep the fresh buffer's contents.
      if (d >= data_pages.size()) break;
      StoreLe<int32_t>(&page.Data[static_cast<size_t>(k) * 4], data_pages[d]);
    }
    if (!pages_->WritePage(page, map_pages[m], "", -1)) {
      throw Exception("TUserFilePageMapManager - Error on writing map page.");
    }
  }
}

bool TUserFilePageMapManager::AppendPages(TFileRec& file, int32_t count, bool init_pages,
                                          int64_t covered_from, int64_t covered_to) {
  last_error_ = 0;
  if (count <= 0) throw Exception("TUserFilePageMapManager.AppendPages - PageCount <= 0.");
  std::vector<int32_t> maps, data, got;
  size_t rewrite_from = 0;
  // A file with no map yet gets all its map pages at once, searched from page 1.
  if (file.FirstMapPageNo == -1) {
    const int32_t n = static_cast<int32_t>(CeilDiv(count, map_entries_));
    if (!space_->GetPages(n, 1, maps, false)) {
      last_error_ = kErrNoSpace;
      return false;
    }
  } else {
    GetMaps(file, maps, data);
    // Map pages needed after the append, less those already in the chain; e.g. 1020 data pages
    // plus 10, with 1024 slots, gives 2 - 1 = 1 extra.
    const int64_t extra = CeilDiv(static_cast<int64_t>(data.size()) + count, map_entries_) -
                          static_cast<int64_t>(maps.size());
    // The old last map page is rewritten too, because its slots and its link change.
    rewrite_from = maps.size() - 1;
    if (extra > 0) {
      // New map pages are sought just after the current last map page.
      if (!space_->GetPages(static_cast<int32_t>(extra), maps.back() + 1, got, false)) {
        last_error_ = kErrNoSpace;
        return false;
      }
      maps.insert(maps.end(), got.begin(), got.end());
    }
  }
  const int64_t total = static_cast<int64_t>(data.size()) + count;
  // New data pages are sought just after the file's current last data page, or from page 1 for an
  // empty file.
  const int32_t hint = data.empty() ? 1 : data.back() + 1;
  if (!space_->GetPages(count, hint, got, pages_->ExtentPageCount() < total)) {
    last_error_ = kErrNoSpace;
    return false;
  }
  const size_t first_new = data.size();
  data.insert(data.end(), got.begin(), got.end());
  // New data pages first, then the maps that point at them.
  if (init_pages) {
    const int64_t ds = pages_->DataSize();
    std::vector<TVSFSPage> run;
    int32_t run_first = 0;
    auto flush_run = [&]() {
      if (run.empty()) return;
      if (!pages_->WritePages(run, run_first, "")) {
        last_error_ = pages_->LastError();
        throw Exception("TUserFilePageMapManager.AppendPages - can not write page, pageNo = " +
                        std::to_string(run_first));
      }
      run.clear();
    };
    for (size_t i = first_new; i < data.size(); ++i) {
      const int64_t from = static_cast<int64_t>(i) * ds;
      // A page lying wholly inside [covered_from, covered_to) is skipped; e.g. with DataSize 4096
      // and range [4096, 12288), the pages at bytes 4096 and 8192 are not zeroed.
      if (covered_from >= 0 && from >= covered_from && from + ds <= covered_to) continue;
      // Consecutive page numbers are batched into one WritePages call, and a gap in the numbers
      // ends the batch.
      if (!run.empty() && data[i] != run_first + static_cast<int32_t>(run.size())) flush_run();
      if (run.empty()) run_first = data[i];
      run.emplace_back();
      pages_->AllocPageBuffer(run.back());
      run.back().PageType = ptData;
    }
    flush_run();
  }
  // Only the last old map page onward is rewritten; earlier map pages are unchanged.
  WriteMapPages(maps, data, rewrite_from);
  file.FirstMapPageNo = maps[0];
  // The caches are updated under the chain's first map page, which is new for a file that had no
  // map.
  map_cache_[maps[0]] = maps;
  data_cache_[maps[0]] = data;
  return true;
}

// Nothing is written here: the entry with the new size is written first, then
// ReleasePendingPages ends the kept chain and frees the pages. Until then the
// old chain stays whole, so an entry with the old size still reads.
void TUserFilePageMapManager::DeletePagesFromEOF(TFileRec& file, int32_t count) {
  if (file.FirstMapPageNo == -1) {
    throw Exception("TUserFilePageMapManager.DeletePagesFromEOF - File map not exists.");
  }
  std::vector<int32_t> maps, data;
  GetMaps(file, maps, data);
  // A count beyond the file's pages is clamped, so the whole file is dropped.
  count = std::min<int32_t>(count, static_cast<int32_t>(data.size()));
  const int64_t remaining = static_cast<int64_t>(data.size()) - count;
  // E.g. 1030 pages minus 10 leaves 1020, which fits one 1024-slot map page, so keep_maps is 1 and
  // the second map page goes pending.
  const size_t keep_maps = static_cast<size_t>(CeilDiv(remaining, map_entries_));
  pending_free_.insert(pending_free_.end(), data.end() - count, data.end());
  pending_free_.insert(pending_free_.end(), maps.begin() + static_cast<int64_t>(keep_maps),
                       maps.end());
  // The old cache entry is dropped before the entry can lose its first map page.
  Forget(file.FirstMapPageNo);
  if (keep_maps == 0) {
    file.FirstMapPageNo = -1;
    return;
  }
  if (keep_maps < maps.size()) {
    // The new last map page: its slots stay as they are, its link ends.
    std::vector<int32_t> last_data(
        data.begin() + static_cast<int64_t>((keep_maps - 1) * map_entries_),
        data.begin() +
            static_cast<int64_t>(std::min<size_t>(data.size(), keep_maps * map_entries_)));
    // ReleasePendingPages later rewrites this page from these slots, which ends the chain there.
    pending_map_ends_.push_back({maps[keep_maps - 1], std::move(last_data)});
  }
  data.resize(static_cast<size_t>(remaining));
  maps.resize(keep_maps);
  map_cache_[maps[0]] = maps;
  data_cache_[maps[0]] = data;
}

bool TUserFilePageMapManager::SetFileSize(TFileRec& file, bool init_pages, int64_t new_size,
                                          int64_t covered_from, int64_t covered_to) {
  last_error_ = 0;
  // A negative size is treated as 0.
  if (new_size < 0) new_size = 0;
  const int64_t needed = DataPagesOf(new_size);
  // Page counts are passed on as int32, so a size needing more than INT32_MAX/2 pages is refused
  // as no space.
  if (needed > INT32_MAX / 2) {
    last_error_ = kErrNoSpace;
    return false;
  }
  if (file.FirstMapPageNo == -1) {
    // A file without pages needs pages only when the new size is positive.
    return new_size <= 0 ||
           AppendPages(file, static_cast<int32_t>(needed), init_pages, covered_from, covered_to);
  }
  if (new_size == file.FileSize) return true;
  std::vector<int32_t> maps, data;
  GetMaps(file, maps, data);
  const int64_t have = static_cast<int64_t>(data.size());
  if (needed < have) {
    // Shrinking only queues the pages; the caller must still store the entry and then call
    // ReleasePendingPages.
    DeletePagesFromEOF(file, static_cast<int32_t>(have - needed));
  } else if (needed > have) {
    return AppendPages(file, static_cast<int32_t>(needed - have), init_pages, covered_from,
                       covered_to);
  }
  return true;
}

bool TUserFilePageMapManager::GetPagesForRange(TFileRec& file, bool grow,
                                               std::vector<int32_t>& pages, int64_t count,
                                               int64_t position) {
  const int64_t end = position + count;
  if (grow && end > file.FileSize) {
    // Growth zeroes the new pages except those that the caller's write at [position, end) will
    // fill.
    if (!SetFileSize(file, true, end, position, end)) return false;
  }
  pages.clear();
  if (file.FirstMapPageNo == -1) return true;
  std::vector<int32_t> maps, data;
  TFileRec view = file;
  // SetFileSize leaves FileSize to the caller, so this copy carries the grown size for GetMaps to
  // count the new pages.
  if (grow && end > view.FileSize) view.FileSize = end;
  GetMaps(view, maps, data);
  if (data.empty()) return true;
  const int64_t ds = pages_->DataSize();
  // The range runs from page index position/ds to end/ds, bounded by the file's last page; e.g. ds
  // 4096, position 5000, count 3000 gives end 8000 and index 1 only.
  const int64_t last = std::min<int64_t>(end / ds, static_cast<int64_t>(data.size()) - 1);
  for (int64_t p = position / ds; p <= last; ++p) pages.push_back(data[static_cast<size_t>(p)]);
  return true;
}

void TUserFilePageMapManager::ReleasePendingPages() {
  // Each shortened chain's new last map page is rewritten from its saved slots before any page is
  // freed.
  for (const auto& [page_no, slots] : pending_map_ends_) {
    TVSFSPage page;
    pages_->AllocPageBuffer(page);
    page.PageType = ptPageMap;
    for (size_t k = 0; k < slots.size(); ++k) StoreLe<int32_t>(&page.Data[k * 4], slots[k]);
    if (!pages_->WritePage(page, page_no, "", -1)) {
      throw Exception("TUserFilePageMapManager - Error on writing map page.");
    }
  }
  pending_map_ends_.clear();
  if (pending_free_.empty()) return;
  std::vector<int32_t> pages;
  // The swap empties the pending list before FreePages, so a later call cannot free the same pages
  // again.
  pages.swap(pending_free_);
  space_->FreePages(std::move(pages));
}

}  // namespace vel
