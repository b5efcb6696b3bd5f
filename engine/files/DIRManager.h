#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/files/FreeSpaceManager.h"
#include "engine/files/PageFileManager.h"

namespace vel {

// Directory entry (512 bytes):
//   off size
//     0    4  int32 FirstMapPageNo (-1: no pages)
//     4    8  int64 FileSize
//    12    8  creation time     20  8  last-write time    28  8  last-access
//              (FILETIME: 100 ns since 1601-01-01 UTC, two-second steps)
//    36    4  int32 attributes (16 folder, 0 file)
//    40    4  int32 ParentID (entry index of the folder, -1 the root)
//    44    4  zero
//    48  172  key block of the file's own password (zero when none)
//   220    1  folder flag      221  1  deleted flag      222  1  password flag
//   223    1  zero
//   224  261  name (no path), zero-terminated, at most 259 characters
//   485   27  zero
inline constexpr int32_t kDirEntrySize = 512;
inline constexpr size_t kMaxEntryName = 259;
inline constexpr int32_t kAttrFolder = 16;

struct TDirEntry {
  int32_t FirstMapPageNo = -1;
  int64_t FileSize = 0;
  int64_t CreationTime = 0;
  int64_t LastWriteTime = 0;
  int64_t LastAccessTime = 0;
  int32_t Attributes = 0;
  int32_t ParentID = -1;
  std::array<uint8_t, kKeyBlockSize> KeyBlock{};
  bool IsFolder = false;
  bool Deleted = false;
  bool HasPassword = false;
  std::string Name;

  void Store(uint8_t* out) const;
  static TDirEntry Load(const uint8_t* in);
};

// Now as a FILETIME in two-second steps.
int64_t vlFileTimeNow();

// Result codes of path lookups.
inline constexpr int32_t kPathRoot = -1;
inline constexpr int32_t kPathInvalid = -2;
inline constexpr int32_t kPathNotFound = -3;

// One search in progress.
struct TVSFSSearchRec {
  int32_t Slot = -1;
  std::string Name;
  int64_t Size = 0;
  int32_t Attributes = 0;
  int64_t CreationTime = 0;
  int64_t LastWriteTime = 0;
  int64_t LastAccessTime = 0;
  int32_t ExcludedAttributes = 0;
};

// The directory of a container: entries in a chain of directory pages, all
// held in memory and indexed by name (without case) and by parent. Every
// change is written through at once. An entry's index is its identity.
class TDIRManager {
 public:
  TDIRManager(TPageFileManager* pages, TFreeSpaceManager* space);

  int32_t EntriesPerPage() const { return entries_per_page_; }
  int32_t ItemCount() const { return static_cast<int32_t>(entries_.size()); }
  const std::vector<int32_t>& PageList() const { return page_list_; }
  int32_t LastError() const { return last_error_; }

  int32_t FindEntry(const std::string& path) const;
  const TDirEntry& ReadItem(int32_t index) const;
  void WriteItem(int32_t index, const TDirEntry& entry);
  // Stores a new entry (in the first deleted slot, else at the end); false
  // when no page could be had (LastError -17). LastAdded is its index.
  [[nodiscard]] bool AddItem(const TDirEntry& entry);
  int32_t LastAdded() const { return last_added_; }
  int32_t CreateFileEntry(const std::string& path, const std::string& password);
  int32_t OpenEntry(const std::string& path, const std::string& password, std::string& key);
  void CloseEntry(int32_t index);
  int32_t OpenCount(int32_t index) const;
  bool CheckEntryPassword(const std::string& path, const std::string& password) const;
  bool RenameEntry(const std::string& old_path, const std::string& new_path);
  bool CreateDir(const std::string& path);
  bool ForceDirectories(const std::string& path);
  bool DirectoryExists(const std::string& path) const;
  // Changes an entry's size, map and time in memory only (its name and
  // folder stay); WriteItemPage writes the page that holds it.
  void SetItemInMemory(int32_t index, const TDirEntry& entry);
  void WriteItemPage(int32_t index);

  int32_t FindFirst(const std::string& pattern, int32_t attributes, TVSFSSearchRec& rec);
  int32_t FindNext(TVSFSSearchRec& rec);
  void FindClose(TVSFSSearchRec& rec);

  // Whether 512 bytes look like an entry of a directory of item_count entries
  // (used to tell a right password from a wrong one).
  static bool PlausibleEntry(const uint8_t* raw, int32_t item_count);
  static bool MaskMatches(const std::string& mask, const std::string& name);

 private:
  void Load();
  void Index(int32_t i);
  void Unindex(int32_t i);
  void WritePage(int32_t page_index, const char* who, bool fresh);
  // Splits at the last separator: folder index (or a negative code) and name.
  int32_t ResolveFolder(const std::string& path, std::string& name) const;
  int32_t LookUp(int32_t parent, const std::string& name) const;

  TPageFileManager* pages_;   // not owned
  TFreeSpaceManager* space_;  // not owned
  std::vector<int32_t> page_list_;
  std::vector<int32_t> page_next_;  // NextPage of each directory page on disk
  int32_t entries_per_page_;
  std::vector<TDirEntry> entries_;
  std::multimap<std::string, int32_t> by_name_;  // lower-cased name -> index
  std::multimap<int32_t, int32_t> by_parent_;
  std::vector<int32_t> open_counts_;
  int32_t last_error_ = 0;
  int32_t last_added_ = -1;
  std::vector<std::vector<int32_t>> searches_;
  std::vector<size_t> search_pos_;
};

}  // namespace vel
