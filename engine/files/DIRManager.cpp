/*
 * Keeps a container's directory both in memory and on disk. At construction, Load walks the chain
 * of directory pages, checks every entry with PlausibleEntry and builds the name and parent
 * indexes over the entries not marked deleted. Path calls such as FindEntry, CreateDir and
 * RenameEntry resolve a path one component at a time from the root through LookUp. They then
 * change an entry through WriteItem or AddItem, which keep the indexes in step with entries_ and
 * rewrite the whole directory page that holds the entry. AddItem grows the chain by one page from
 * the free-space manager when every slot is used, and updates the header's counts only after that
 * page is written; open counts and search slots live in memory only.
 */
#include "engine/files/DIRManager.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>

#include "engine/platform/Bytes.h"
#include "engine/platform/Exception.h"
#include "engine/platform/UnicodeCase.h"

namespace vel {
namespace {

// Byte offset of the name within an entry and the width of its slot; 224 + 261 = 485, where the
// trailing zero bytes begin.
constexpr size_t kNameOffset = 224;
constexpr size_t kNameSlot = 261;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Index key: the name cut to kMaxEntryName characters and lower-cased, so lookups ignore case and
// match what Store keeps of a longer name.
std::string Key(const std::string& name) { return LowerCase(name.substr(0, kMaxEntryName)); }

// Splits a path at its last separator (a trailing one is ignored).
void SplitPath(std::string path, std::string& folder, std::string& name, bool& has_folder) {
  // Drops one trailing separator, so "a\b\" splits like "a\b"; a lone separator is kept and splits
  // into the root folder and an empty name.
  if (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
  size_t sep = path.find_last_of("\\/");
  has_folder = sep != std::string::npos;
  if (!has_folder) {
    folder.clear();
    name = path;
  } else {
    // A separator at the start means the root: "\x" gives folder "\" and name "x".
    folder = sep == 0 ? std::string("\\") : path.substr(0, sep);
    name = path.substr(sep + 1);
  }
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Matches mask m from position i against name n from position j. A '*' tries every split of the
// rest of the name, shortest first and including the empty one, while '?' takes exactly one
// character. Example: "a*.TXT" against "ab.txt" fails at k=1 (".TXT" against "b.txt") and succeeds
// at k=2.
bool MaskAt(const std::string& m, size_t i, const std::string& n, size_t j) {
  while (i < m.size()) {
    if (m[i] == '*') {
      for (size_t k = j; k <= n.size(); ++k) {
        if (MaskAt(m, i + 1, n, k)) return true;
      }
      return false;
    }
    if (j >= n.size()) return false;
    const char a = m[i], b = n[j];
    // Letters compare without case, since an ASCII letter and its other-case form differ only in
    // bit 0x20; all other bytes must be equal.
    const bool same = a == '?' || a == b || (IsLetter(a) && IsLetter(b) && (a ^ b) == 0x20);
    if (!same) return false;
    ++i;
    ++j;
  }
  // Only a full match counts, so leftover name characters fail: "a?" does not match "abc".
  return j == n.size();
}

}  // namespace

void TDirEntry::Store(uint8_t* out) const {
  // Zeroing first leaves the reserved gaps (44..47, 223 and 485 on) and the name's terminator at
  // zero, as PlausibleEntry requires; a name longer than kMaxEntryName is cut.
  std::memset(out, 0, kDirEntrySize);
  StoreLe<int32_t>(out + 0, FirstMapPageNo);
  StoreLe<int64_t>(out + 4, FileSize);
  StoreLe<int64_t>(out + 12, CreationTime);
  StoreLe<int64_t>(out + 20, LastWriteTime);
  StoreLe<int64_t>(out + 28, LastAccessTime);
  StoreLe<int32_t>(out + 36, Attributes);
  StoreLe<int32_t>(out + 40, ParentID);
  std::memcpy(out + 48, KeyBlock.data(), kKeyBlockSize);
  out[220] = IsFolder ? 1 : 0;
  out[221] = Deleted ? 1 : 0;
  out[222] = HasPassword ? 1 : 0;
  std::memcpy(out + kNameOffset, Name.data(), std::min(Name.size(), kMaxEntryName));
}

TDirEntry TDirEntry::Load(const uint8_t* in) {
  TDirEntry e;
  e.FirstMapPageNo = LoadLe<int32_t>(in + 0);
  e.FileSize = LoadLe<int64_t>(in + 4);
  e.CreationTime = LoadLe<int64_t>(in + 12);
  e.LastWriteTime = LoadLe<int64_t>(in + 20);
  e.LastAccessTime = LoadLe<int64_t>(in + 28);
  e.Attributes = LoadLe<int32_t>(in + 36);
  e.ParentID = LoadLe<int32_t>(in + 40);
  std::memcpy(e.KeyBlock.data(), in + 48, kKeyBlockSize);
  e.IsFolder = in[220] != 0;
  e.Deleted = in[221] != 0;
  e.HasPassword = in[222] != 0;
  const char* name = reinterpret_cast<const char*>(in + kNameOffset);
  // strnlen bounds the name by kMaxEntryName, so even an unterminated slot yields at most 259
  // characters.
  e.Name.assign(name, strnlen(name, kMaxEntryName));
  return e;
}

int64_t vlFileTimeNow() {
  const int64_t unix_seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
  // Clearing bit 0 rounds down to an even second. Adding the seconds between the 1601 and 1970
  // epochs and scaling by 10,000,000 gives 100 ns units; for example, 1,001 s since 1970 gives
  // (1,000 + 11,644,473,600) × 10^7.
  return ((unix_seconds & ~int64_t{1}) + 11644473600LL) * 10000000LL;
}

bool TDIRManager::PlausibleEntry(const uint8_t* raw, int32_t item_count) {
  // The flag bytes must be exactly 0 or 1, and every reserved byte must be zero.
  if (raw[220] > 1 || raw[221] > 1 || raw[222] > 1 || raw[223] != 0) return false;
  for (size_t i = 44; i < 48; ++i) {
    if (raw[i] != 0) return false;
  }
  for (size_t i = 485; i < kDirEntrySize; ++i) {
    if (raw[i] != 0) return false;
  }
  // The name must end with a zero byte inside its 261-byte slot.
  if (!std::memchr(raw + kNameOffset, 0, kNameSlot)) return false;
  const int32_t parent = LoadLe<int32_t>(raw + 40);
  const int32_t first_map = LoadLe<int32_t>(raw + 0);
  // ParentID must be the root (-1) or an index below item_count, and the first map page must be -1
  // or above; Load checks the map page's upper bound itself.
  return parent >= -1 && parent < item_count && LoadLe<int64_t>(raw + 4) >= 0 && first_map >= -1;
}

bool TDIRManager::MaskMatches(const std::string& mask, const std::string& name) {
  if (mask == "*.*" || mask == "*") return true;
  return MaskAt(mask, 0, name, 0);
}

// entries_per_page_ is the page's data size divided by 512, rounded down. Load runs at once, so
// construction throws on a damaged directory.
TDIRManager::TDIRManager(TPageFileManager* pages, TFreeSpaceManager* space)
    : pages_(pages), space_(space), entries_per_page_(pages->DataSize() / kDirEntrySize) {
  Load();
}

void TDIRManager::Load() {
  const int32_t page_count = pages_->DirPageCount();
  const int32_t items = pages_->DirItemCount();
  TVSFSPage page;
  pages_->AllocPageBuffer(page);
  // Records the page numbers already visited, so a chain that loops back fails the load instead of
  // repeating pages until page_count.
  std::set<int32_t> seen;
  int32_t no = pages_->FirstDirPage();
  for (int32_t p = 0; p < page_count; ++p) {
    // Each page must lie in [1, PageCount), be new to the chain and read back as a directory page.
    if (no < 1 || no >= pages_->PageCount() || !seen.insert(no).second ||
        !pages_->ReadPage(page, no, false, "", entries_per_page_ * kDirEntrySize, ptDirectory)) {
      throw Exception("TDIRManager.Load - can not load page, pageNo = " + std::to_string(no));
    }
    page_list_.push_back(no);
    page_next_.push_back(page.NextPage);
    // The last page may be partly filled: reading stops once items entries are loaded, so slots
    // past the count are ignored.
    for (int32_t k = 0; k < entries_per_page_ && ItemCount() < items; ++k) {
      const uint8_t* raw = &page.Data[static_cast<size_t>(k) * kDirEntrySize];
      if (!PlausibleEntry(raw, items)) {
        throw Exception("TDIRManager.Load - damaged directory entry, itemNo = " +
                        std::to_string(ItemCount()));
      }
      TDirEntry e = TDirEntry::Load(raw);
      // Page 0 is never a map page, while -1 (no pages) passes.
      if (e.FirstMapPageNo >= pages_->PageCount() || e.FirstMapPageNo == 0) {
        throw Exception("TDIRManager.Load - damaged directory entry, itemNo = " +
                        std::to_string(ItemCount()));
      }
      entries_.push_back(std::move(e));
    }
    no = page.NextPage;
  }
  // A chain that holds fewer entries than the header's item count is also damage; no is then the
  // link past the last page read.
  if (ItemCount() != items) {
    throw Exception("TDIRManager.Load - can not load page, pageNo = " + std::to_string(no));
  }
  // Deleted entries stay in entries_, where AddItem reuses their slots, but are left out of both
  // indexes.
  open_counts_.assign(entries_.size(), 0);
  for (int32_t i = 0; i < ItemCount(); ++i) {
    if (!entries_[static_cast<size_t>(i)].Deleted) Index(i);
  }
}

void TDIRManager::Index(int32_t i) {
  const TDirEntry& e = entries_[static_cast<size_t>(i)];
  by_name_.emplace(Key(e.Name), i);
  by_parent_.emplace(e.ParentID, i);
}

void TDIRManager::Unindex(int32_t i) {
  const TDirEntry& e = entries_[static_cast<size_t>(i)];
  // An entry is indexed under its current name and parent, so Unindex must run before those fields
  // change. It throws when a pair is missing, which means the indexes and entries_ disagree.
  auto names = by_name_.equal_range(Key(e.Name));
  auto it = std::find_if(names.first, names.second, [i](const auto& kv) { return kv.second == i; });
  if (it == names.second) {
    throw Exception(
        "TDIRArray.UpdateItem - old name position not found. Position = -1, ItemCount = " +
        std::to_string(ItemCount()) + ", FileName = " + e.Name);
  }
  by_name_.erase(it);
  auto parents = by_parent_.equal_range(e.ParentID);
  auto pit =
      std::find_if(parents.first, parents.second, [i](const auto& kv) { return kv.second == i; });
  if (pit == parents.second) {
    throw Exception(
        "TDIRArray.UpdateItem - old parentID position not found. Position = -1, ParentID = " +
        std::to_string(e.ParentID));
  }
  by_parent_.erase(pit);
}

const TDirEntry& TDIRManager::ReadItem(int32_t index) const {
  if (index < 0 || index >= ItemCount()) {
    throw Exception("TDIRArray.ReadItem - invalid itemNo = " + std::to_string(index));
  }
  return entries_[static_cast<size_t>(index)];
}

void TDIRManager::WritePage(int32_t page_index, const char* who, bool fresh) {
  const int32_t no = page_list_[static_cast<size_t>(page_index)];
  TVSFSPage page;
  pages_->AllocPageBuffer(page);
  // Keep the chain link the page has on disk.
  (void)who;
  // A page already in the chain keeps the link recorded when it was loaded or last extended, while
  // a new page ends the chain with -1.
  page.NextPage = fresh ? -1 : page_next_[static_cast<size_t>(page_index)];
  const int32_t first = page_index * entries_per_page_;
  // The page is rebuilt from memory, so every entry on it is written again, not just the changed
  // one; on the last page the loop stops at ItemCount.
  for (int32_t k = 0; k < entries_per_page_ && first + k < ItemCount(); ++k) {
    entries_[static_cast<size_t>(first + k)].Store(
        &page.Data[static_cast<size_t>(k) * kDirEntrySize]);
  }
  page.PageType = ptDirectory;
  page.EncryptionType = pages_->Encrypted() ? 1 : 0;
  page.ChecksumType = 0;
  if (!pages_->WritePage(page, no, "", entries_per_page_ * kDirEntrySize)) {
    throw Exception(std::string(who) + " - can not save page, pageNo = " + std::to_string(no));
  }
}

void TDIRManager::WriteItem(int32_t index, const TDirEntry& entry) {
  if (index < 0 || index >= ItemCount()) {
    throw Exception("TDIRArray.UpdateItem - invalid itemNo = " + std::to_string(index));
  }
  TDirEntry& slot = entries_[static_cast<size_t>(index)];
  // Indexes are removed under the old name and parent and added under the new ones, which keeps
  // by_name_ and by_parent_ right after a rename or move; a deleted entry is in neither.
  if (!slot.Deleted) Unindex(index);
  slot = entry;
  if (!slot.Deleted) Index(index);
  // A deleted slot drops its open count, so a reused slot starts unopened.
  if (slot.Deleted) open_counts_[static_cast<size_t>(index)] = 0;
  WritePage(index / entries_per_page_, "TDIRManager.WriteItem", false);
}

// Touches neither the indexes nor the disk, so the caller must keep the entry's name, parent and
// deleted flag, and call WriteItemPage to persist the change.
void TDIRManager::SetItemInMemory(int32_t index, const TDirEntry& entry) {
  if (index < 0 || index >= ItemCount()) {
    throw Exception("TDIRArray.UpdateItem - invalid itemNo = " + std::to_string(index));
  }
  entries_[static_cast<size_t>(index)] = entry;
}

void TDIRManager::WriteItemPage(int32_t index) {
  if (index < 0 || index >= ItemCount()) return;
  WritePage(index / entries_per_page_, "TDIRManager.WriteItem", false);
}

bool TDIRManager::AddItem(const TDirEntry& entry) {
  last_error_ = 0;
  // A linear scan for the lowest deleted slot; reusing it needs no new page and no header change.
  for (int32_t i = 0; i < ItemCount(); ++i) {
    if (entries_[static_cast<size_t>(i)].Deleted) {
      WriteItem(i, entry);
      last_added_ = i;
      return true;
    }
  }
  bool fresh = false;
  // Every slot of the chain is used. For example, with 8 entries per page, 2 pages and 16 items, a
  // third page is taken before the 17th entry.
  if (int64_t{pages_->DirPageCount()} * entries_per_page_ == pages_->DirItemCount()) {
    fresh = true;
    std::vector<int32_t> got;
    // The new page is sought near the last directory page, or near the first extent page when the
    // chain is empty.
    const int32_t hint = page_list_.empty() ? pages_->FirstExtentPage() : page_list_.back();
    if (!space_->GetPages(1, hint, got, pages_->ExtentPageCount() < pages_->DirPageCount())) {
      last_error_ = kErrNoSpace;
      return false;
    }
    // Before the entry is stored, the old last page is rewritten with its NextPage pointing to the
    // new page, and page_next_ mirrors that link so later WritePage calls keep it.
    if (!page_list_.empty()) {
      TVSFSPage head;
      const int32_t last = page_list_.back();
      if (!pages_->ReadPage(head, last, true, "", 0, ptDirectory)) {
        throw Exception("TDIRManager.AddItem - can not load last page, pageNo = " +
                        std::to_string(last));
      }
      head.NextPage = got[0];
      if (!pages_->WritePage(head, last, "", 0)) {
        throw Exception("TDIRManager.AddItem - can not save last page, pageNo = " +
                        std::to_string(last));
      }
      page_next_.back() = got[0];
    } else {
      // With no directory pages yet, the new page becomes the head of the chain in the header.
      pages_->SetFirstDirPage(got[0]);
    }
    page_list_.push_back(got[0]);
    page_next_.push_back(-1);
    // The header's page count grows here, while the item count follows only after the entry's page
    // is written.
    pages_->SetDirPageCount(pages_->DirPageCount() + 1);
  }
  entries_.push_back(entry);
  open_counts_.push_back(0);
  const int32_t index = ItemCount() - 1;
  if (!entry.Deleted) Index(index);
  WritePage(index / entries_per_page_, "TDIRManager.AddItem", fresh);
  // The header counts the entry only once its page holds it.
  pages_->SetDirItemCount(ItemCount());
  pages_->SaveHeader();
  last_added_ = index;
  return true;
}

int32_t TDIRManager::LookUp(int32_t parent, const std::string& name) const {
  // Several entries can share a key; the one in folder parent with the lowest index wins, and
  // kPathNotFound is returned when none is there.
  auto range = by_name_.equal_range(Key(name));
  int32_t best = -1;
  for (auto it = range.first; it != range.second; ++it) {
    if (entries_[static_cast<size_t>(it->second)].ParentID == parent &&
        (best < 0 || it->second < best)) {
      best = it->second;
    }
  }
  return best >= 0 ? best : kPathNotFound;
}

int32_t TDIRManager::ResolveFolder(const std::string& path, std::string& name) const {
  std::string folder;
  bool has_folder;
  SplitPath(path, folder, name, has_folder);
  if (!has_folder) return kPathRoot;
  int32_t current = kPathRoot;
  size_t pos = 0;
  bool first = true;
  // Walks the folder part one component at a time from the root. Example: "\a\..\b\f" gives folder
  // "\a\..\b". The leading empty component is allowed, "a" is looked up in the root, ".." returns
  // to its ParentID, and then "b" is looked up in the root.
  while (pos <= folder.size()) {
    size_t sep = folder.find_first_of("\\/", pos);
    std::string comp = folder.substr(pos, sep == std::string::npos ? std::string::npos : sep - pos);
    if (comp.empty()) {
      // An empty component after the first one that is followed by another separator, as in
      // "a\\b", makes the path invalid.
      if (!first && sep != std::string::npos) return kPathInvalid;
    } else if (comp == "..") {
      // ".." at the root stays at the root.
      current = current >= 0 ? entries_[static_cast<size_t>(current)].ParentID : kPathRoot;
    } else {
      current = LookUp(current, comp);
      if (current < 0) return kPathNotFound;
    }
    first = false;
    if (sep == std::string::npos) break;
    pos = sep + 1;
  }
  return current;
}

int32_t TDIRManager::FindEntry(const std::string& path) const {
  // A lone separator names the root itself, which has no entry.
  if (path == "\\" || path == "/") return kPathRoot;
  std::string name;
  const int32_t folder = ResolveFolder(path, name);
  if (folder < kPathRoot) return folder;
  if (name.empty()) return kPathInvalid;
  // A final ".." names the folder's parent, not an entry called "..".
  if (name == "..") return folder >= 0 ? entries_[static_cast<size_t>(folder)].ParentID : kPathRoot;
  return LookUp(folder, name);
}

int32_t TDIRManager::CreateFileEntry(const std::string& path, const std::string& password) {
  // The root cannot be created as a file. Otherwise a new entry is added under the resolved folder
  // with all three times set to now, and the index it got is returned, or -1 on failure.
  if (FindEntry(path) == kPathRoot) return -1;
  std::string name;
  const int32_t folder = ResolveFolder(path, name);
  if (folder < kPathRoot || name.empty()) return -1;
  TDirEntry e;
  e.Name = name.substr(0, kMaxEntryName);
  e.ParentID = folder;
  e.CreationTime = e.LastWriteTime = e.LastAccessTime = vlFileTimeNow();
  if (!password.empty()) {
    e.HasPassword = true;
    TPageFileManager::FillKeyBlock(e.KeyBlock.data(), password);
  }
  if (!AddItem(e)) return -1;
  return last_added_;
}

int32_t TDIRManager::OpenEntry(const std::string& path, const std::string& password,
                               std::string& key) {
  const int32_t index = FindEntry(path);
  if (index < 0) return -1;
  TDirEntry e = entries_[static_cast<size_t>(index)];
  // Folders are refused, whether they are marked by the flag or by the attribute bit.
  if (e.IsFolder || (e.Attributes & kAttrFolder)) return -1;
  // The open count grows before anything else, so the caller must call CloseEntry once for each
  // successful open; RenameEntry refuses while the count is above zero.
  ++open_counts_[static_cast<size_t>(index)];
  key.clear();
  if (e.HasPassword) TPageFileManager::UnlockKeyBlock(e.KeyBlock.data(), password, key);
  // On a writable container, each open also rewrites the entry's page to store the new access
  // time.
  if (!pages_->ReadOnly()) {
    e.LastAccessTime = vlFileTimeNow();
    WriteItem(index, e);
  }
  return index;
}

void TDIRManager::CloseEntry(int32_t index) {
  if (index < 0 || index >= ItemCount()) return;
  int32_t& n = open_counts_[static_cast<size_t>(index)];
  if (n > 0) --n;
}

int32_t TDIRManager::OpenCount(int32_t index) const {
  if (index < 0 || index >= ItemCount()) return -1;
  return open_counts_[static_cast<size_t>(index)];
}

bool TDIRManager::CheckEntryPassword(const std::string& path, const std::string& password) const {
  const int32_t index = FindEntry(path);
  if (index < 0) return false;
  const TDirEntry& e = entries_[static_cast<size_t>(index)];
  if (!e.HasPassword) return true;
  std::string key;
  return TPageFileManager::UnlockKeyBlock(e.KeyBlock.data(), password, key);
}

// The entry is written once, under its new name: a crash leaves it under the
// old name or the new one, never gone.
bool TDIRManager::RenameEntry(const std::string& old_path, const std::string& new_path) {
  const int32_t index = FindEntry(old_path);
  // An open entry cannot be renamed.
  if (index < 0 || OpenCount(index) > 0) return false;
  const int32_t existing = FindEntry(new_path);
  // The new path may resolve to the entry itself, as when only the letter case changes; any other
  // entry already there blocks the rename.
  if (existing >= 0 && existing != index) return false;
  std::string folder_part, name;
  bool has_folder;
  SplitPath(new_path, folder_part, name, has_folder);
  if (name.empty()) return false;
  std::string unused;
  int32_t folder = ResolveFolder(new_path, unused);
  // Missing folders on the new path are created first, and then the path is resolved again.
  if (folder < kPathRoot) {
    if (!ForceDirectories(folder_part)) return false;
    folder = ResolveFolder(new_path, unused);
    if (folder < kPathRoot) return false;
  }
  TDirEntry e = entries_[static_cast<size_t>(index)];
  e.ParentID = folder;
  e.Name = name.substr(0, kMaxEntryName);
  e.LastWriteTime = e.LastAccessTime = vlFileTimeNow();
  WriteItem(index, e);
  return true;
}

bool TDIRManager::CreateDir(const std::string& path) {
  // Fails when anything already answers the path, including the root and an invalid path
  // (kPathInvalid is not kPathNotFound). A missing parent folder fails at the next check.
  if (FindEntry(path) != kPathNotFound) return false;
  std::string name;
  const int32_t folder = ResolveFolder(path, name);
  if (folder < kPathRoot || name.empty() || name == "..") return false;
  TDirEntry e;
  e.Name = name.substr(0, kMaxEntryName);
  e.ParentID = folder;
  e.Attributes = kAttrFolder;
  e.IsFolder = true;
  e.CreationTime = e.LastWriteTime = e.LastAccessTime = vlFileTimeNow();
  return AddItem(e);
}

bool TDIRManager::ForceDirectories(const std::string& path) {
  if (path.empty() || DirectoryExists(path)) return true;
  std::string folder, name;
  bool has_folder;
  SplitPath(path, folder, name, has_folder);
  // Ancestors are created first, through recursion from the outermost one, and a failure there
  // throws instead of returning false.
  if (has_folder && !ForceDirectories(folder)) {
    throw Exception("TDIRManager.ForceDirectories - ForceDirectories error!");
  }
  return CreateDir(path);
}

bool TDIRManager::DirectoryExists(const std::string& path) const {
  if (path == "\\" || path == "/" || path == "." || path.empty()) return true;
  const int32_t index = FindEntry(path);
  // A folder is recognised here by the attribute bit, not by the IsFolder flag.
  return index >= 0 && (entries_[static_cast<size_t>(index)].Attributes & kAttrFolder);
}

int32_t TDIRManager::FindFirst(const std::string& pattern, int32_t attributes,
                               TVSFSSearchRec& rec) {
  std::string mask;
  const int32_t folder = ResolveFolder(pattern, mask);
  if (folder < kPathRoot) return -2;
  // Any of the four attribute bits 2, 4, 8 and 16 that the caller did not ask for excludes an
  // entry, while other bits never do. Example: attributes 0 gives 30, so folders (16) are skipped,
  // while attributes 16 lets them through.
  const int32_t excluded = ~attributes & (2 | 4 | 8 | 16);
  std::vector<int32_t> found;
  auto range = by_parent_.equal_range(folder);
  for (auto it = range.first; it != range.second; ++it) {
    const TDirEntry& e = entries_[static_cast<size_t>(it->second)];
    if ((e.Attributes & excluded) == 0 && MaskMatches(mask, e.Name)) found.push_back(it->second);
  }
  // Results come in entry index order, not name order. Deleted entries are never in by_parent_, so
  // they never appear.
  std::sort(found.begin(), found.end());
  if (found.empty()) return -5;
  // A slot whose list is empty is free; the search takes the first free slot or appends a new one.
  // An empty result returns -5 without taking a slot.
  size_t slot = 0;
  while (slot < searches_.size() && !searches_[slot].empty()) ++slot;
  if (slot == searches_.size()) {
    searches_.emplace_back();
    search_pos_.push_back(0);
  }
  searches_[slot] = std::move(found);
  search_pos_[slot] = 0;
  rec.Slot = static_cast<int32_t>(slot);
  rec.ExcludedAttributes = excluded;
  return FindNext(rec);
}

int32_t TDIRManager::FindNext(TVSFSSearchRec& rec) {
  if (rec.Slot < 0 || static_cast<size_t>(rec.Slot) >= searches_.size()) return -5;
  const std::vector<int32_t>& list = searches_[static_cast<size_t>(rec.Slot)];
  // A closed slot (cleared by FindClose) gives -4, while a finished search gives -5 but keeps its
  // slot until FindClose.
  if (list.empty()) return -4;
  size_t& pos = search_pos_[static_cast<size_t>(rec.Slot)];
  if (pos >= list.size()) return -5;
  const TDirEntry& e = entries_[static_cast<size_t>(list[pos++])];
  rec.Name = e.Name;
  rec.Size = e.FileSize;
  rec.Attributes = e.Attributes;
  rec.CreationTime = e.CreationTime;
  rec.LastWriteTime = e.LastWriteTime;
  rec.LastAccessTime = e.LastAccessTime;
  return 0;
}

void TDIRManager::FindClose(TVSFSSearchRec& rec) {
  if (rec.Slot >= 0 && static_cast<size_t>(rec.Slot) < searches_.size()) {
    // Clearing the list frees the slot for the next FindFirst, while the slot itself stays in
    // searches_.
    searches_[static_cast<size_t>(rec.Slot)].clear();
  }
  rec.Slot = -1;
}

}  // namespace vel
