#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "engine/files/DIRManager.h"
#include "engine/files/FreeSpaceManager.h"
#include "engine/files/PageFileManager.h"
#include "engine/files/UserFilePageMapManager.h"

namespace vel {

// Result codes of the container file API (also kept in LastError).
inline constexpr int32_t kErrNoFile = -1;
inline constexpr int32_t kErrNoHandle = -6;
inline constexpr int32_t kErrCannotReplace = -16;

// A container: logical files inside one .vdb file, reached by small integer
// handles. Used by one thread at a time (the store registry and the table
// engine serialise). Data pages are written before the page maps and entries
// that point at them; pages are freed only after the entries no longer do.
class TVSingleFileSystem {
 public:
  TVSingleFileSystem(const std::string& file_name, uint16_t mode, const std::string& password,
                     bool in_memory, int32_t page_size, int32_t extent_page_count,
                     int64_t max_part_size);
  ~TVSingleFileSystem();

  bool Encrypted() const { return pages_->Encrypted(); }
  bool ReadOnly() const { return read_only_; }
  bool Exclusive() const { return exclusive_; }
  bool InMemory() const { return in_memory_; }
  const std::string& FileName() const { return file_name_; }
  int32_t LastError() const { return last_error_; }

  int32_t FileCreate(const std::string& name, const std::string& password);
  int32_t FileOpen(const std::string& name, uint16_t mode, const std::string& password);
  void FileClose(int32_t handle);
  int64_t FileRead(int32_t handle, void* buffer, int64_t count);
  int64_t FileWrite(int32_t handle, const void* buffer, int64_t count);
  int64_t FileSeek(int32_t handle, int origin, int64_t offset);
  int64_t FileSetSize(int32_t handle, int64_t new_size);
  int64_t FileGetSize(int32_t handle) const;
  void FileFlush(int32_t handle);
  bool DeleteFile(const std::string& name);
  bool RenameFile(const std::string& old_name, const std::string& new_name);
  bool FileExists(const std::string& name) const;
  int32_t FindFirst(const std::string& pattern, int32_t attributes, TVSFSSearchRec& rec);
  int32_t FindNext(TVSFSSearchRec& rec);
  void FindClose(TVSFSSearchRec& rec);

  // A savepoint of the journal's transaction (see TvlContainerJournal):
  // entries held in memory are written first, so that the container's
  // pages alone hold the savepoint. False: nothing marked.
  bool MarkSavepoint();
  void ReleaseSavepoint();
  // Restores the pages to the savepoint and reads the header, the free
  // space, the directory and the page maps again. No file may be open.
  void RollBackToSavepoint();

  // For maintenance (veltool): the layers of the container.
  TPageFileManager& Pages() { return *pages_; }
  TFreeSpaceManager& Space() { return *space_; }
  TDIRManager& Directory() { return *dir_; }
  TUserFilePageMapManager& Maps() { return *maps_; }

 private:
  struct THandle {
    int32_t Entry;
    int64_t Position;
    uint16_t Mode;
    std::string Key;
  };
  THandle* FindHandle(int32_t handle);
  // Writes the entry, then frees what it no longer uses.
  void StoreEntry(int32_t index, TDirEntry entry, const TFileRec& rec);
  // Entries changed in memory only (writes inside an enclosing unit):
  // written once, right before the unit commits, instead of once per write.
  void WritePendingEntries();

  std::unique_ptr<TPageFileManager> pages_;
  std::unique_ptr<TFreeSpaceManager> space_;
  std::unique_ptr<TDIRManager> dir_;
  std::unique_ptr<TUserFilePageMapManager> maps_;
  std::map<int32_t, THandle> handles_;
  std::set<int32_t> pending_entries_;
  std::vector<TVSFSPage> run_;  // reused page buffers of FileRead and FileWrite
  int32_t next_handle_ = 0;
  bool read_only_ = false;
  bool exclusive_ = false;
  std::string password_;
  std::string file_name_;
  bool in_memory_;
  int32_t last_error_ = 0;
};

}  // namespace vel
