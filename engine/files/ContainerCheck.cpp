/*
 * Builds an integrity report for a container from its page manager, free-space manager and
 * directory. An owner table records the first claimant of each page. Free-space pages, directory
 * pages and each live entry's map and data pages are claimed in turn. A second pass weighs claims
 * against the free bits and the stream's length, and a third checks every extent's flags.
 */
#include "engine/files/ContainerCheck.h"

#include <map>
#include <set>

#include "engine/files/VSingleFileSystem.h"
#include "engine/platform/Exception.h"
#include "engine/platform/UnicodeCase.h"

namespace vel {

TvlContainerReport CheckContainer(TVSingleFileSystem& c) {
  TvlContainerReport r;
  TPageFileManager& pm = c.Pages();
  TFreeSpaceManager& space = c.Space();
  TDIRManager& dir = c.Directory();
  const int32_t page_count = pm.PageCount();
  const int64_t stream_size = pm.Stream().GetSize();
  r.Pages = page_count;
  // Indexed by page number; page 0 is the header's, so claim rejects any page below 1.
  std::vector<std::string> owner(static_cast<size_t>(page_count));
  owner[0] = "the header";
  // The first claimant keeps a page; a later one gets an error naming both, and false tells the
  // caller to skip that page.
  auto claim = [&](int32_t p, const std::string& who) {
    if (p < 1 || p >= page_count) {
      r.Errors.push_back(who + " refers to page " + std::to_string(p) + ", outside the container");
      return false;
    }
    std::string& o = owner[static_cast<size_t>(p)];
    if (!o.empty()) {
      r.Errors.push_back("page " + std::to_string(p) + " is used by " + o + " and by " + who);
      return false;
    }
    o = who;
    return true;
  };
  for (size_t k = 0; k < space.PFSPageMap().size(); ++k) {
    claim(space.PFSPageMap()[k], "PFS page " + std::to_string(k));
  }
  for (size_t k = 0; k < space.GAMPageMap().size(); ++k) {
    claim(space.GAMPageMap()[k], "GAM page " + std::to_string(k));
    // Each SGAM page is taken as the page right after its GAM page.
    claim(space.GAMPageMap()[k] + 1, "SGAM page " + std::to_string(k));
  }
  for (size_t k = 0; k < dir.PageList().size(); ++k) {
    claim(dir.PageList()[k], "directory page " + std::to_string(k));
  }
  // The key pairs the parent with the lower-cased name, so names differing only in case collide.
  std::map<std::pair<int32_t, std::string>, int32_t> names;
  TVSFSPage page;
  pm.AllocPageBuffer(page);
  for (int32_t i = 0; i < dir.ItemCount(); ++i) {
    const TDirEntry& e = dir.ReadItem(i);
    if (e.Deleted) continue;
    const std::string who = "\"" + e.Name + "\" (entry " + std::to_string(i) + ")";
    (e.Attributes & kAttrFolder) ? ++r.Folders : ++r.Files;
    // Entries with a negative parent skip the folder check.
    if (e.ParentID >= 0) {
      if (e.ParentID >= dir.ItemCount() || dir.ReadItem(e.ParentID).Deleted ||
          !(dir.ReadItem(e.ParentID).Attributes & kAttrFolder)) {
        r.Errors.push_back(who + " is in a folder that does not exist");
      }
    }
    auto key = std::make_pair(e.ParentID, LowerCase(e.Name));
    if (!names.emplace(key, i).second) r.Errors.push_back(who + " has the name of another entry");
    // A first map page of -1 means no pages, which is wrong only when the size is positive.
    if (e.FirstMapPageNo == -1) {
      if (e.FileSize > 0) r.Errors.push_back(who + " has a size but no pages");
      continue;
    }
    std::vector<int32_t> maps, data;
    try {
      c.Maps().GetMaps(TFileRec{e.FirstMapPageNo, e.FileSize}, maps, data);
    } catch (const Exception& ex) {
      r.Errors.push_back(who + ": " + ex.Message());
      continue;
    }
    for (int32_t m : maps) claim(m, who + " as a page map");
    for (int32_t d : data) {
      // Pages outside the container or claimed already are not read.
      if (!claim(d, who + " as data")) continue;
      if (!pm.ReadPage(page, d, true, "", -1, ptData)) {
        r.Errors.push_back(who + ": data page " + std::to_string(d) + " is damaged (code " +
                           std::to_string(pm.LastError()) + ")");
      }
    }
  }
  for (int32_t p = 1; p < page_count; ++p) {
    const bool free = space.IsPageFree(p);
    const bool used = !owner[static_cast<size_t>(p)].empty();
    if (free) ++r.FreePages;
    if (used && free) {
      r.Errors.push_back("page " + std::to_string(p) + " is used by " +
                         owner[static_cast<size_t>(p)] + " but marked free");
    } else if (used && int64_t{p} * pm.PageSize() + kPageHeaderSize > stream_size) {
      r.Errors.push_back("page " + std::to_string(p) + " is used by " +
                         owner[static_cast<size_t>(p)] + " but lies past the end of the file");
    } else if (!used && !free && p < 1 + int64_t{space.ExtentCount()} * pm.ExtentPageCount()) {
      ++r.LeakedPages;
    }
  }
  if (r.LeakedPages > 0) {
    r.Warnings.push_back(std::to_string(r.LeakedPages) +
                         " page(s) marked in use belong to no file (harmless; left by an "
                         "interrupted change)");
  }
  const int32_t epc = pm.ExtentPageCount();
  for (int32_t x = 0; x < space.ExtentCount(); ++x) {
    bool all_free = true;
    // Extent x covers pages 1 + x·epc up to x·epc + epc; with epc 8, extent 1 is pages 9 to 16.
    for (int32_t i = 0; i < epc; ++i) all_free = all_free && space.IsPageFree(1 + x * epc + i);
    if (space.ExtentFree(x) && !all_free) {
      r.Errors.push_back("extent " + std::to_string(x) + " is marked free but has pages in use");
    }
    if (space.ExtentFree(x) && space.ExtentMixed(x)) {
      r.Errors.push_back("extent " + std::to_string(x) + " is marked both free and shared");
    }
  }
  return r;
}

}  // namespace vel
