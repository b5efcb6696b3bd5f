#pragma once

#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/files/AbstractPlainFileSystem.h"
#include "engine/files/DirectoryJournal.h"

namespace vel {

// A directory of ordinary disk files (store mode 1).
//
// Names are looked up without case, as table names are: when the exact name
// does not exist in the directory, a file whose name differs only in the case
// of ASCII letters is used instead, so that a directory never holds two
// tables that differ only in case.
class TDiskPlainFileSystem : public TAbstractPlainFileSystem {
 public:
  explicit TDiskPlainFileSystem(std::string name, uint8_t store_mode = kStoreDisk);
  ~TDiskPlainFileSystem() override;

  const std::string& Directory() const { return directory_; }
  // The path a name refers to (see above).
  std::string FullPath(const std::string& name) const;

  // Raises "TDiskPlainFileSystem.OpenFile - File "<path>" is already open."
  TAbstractFile* OpenFile(const std::string& name, bool create, bool read_only,
                          bool exclusive) override;
  void CloseFile(TAbstractFile* file) override;
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& old_name, const std::string& new_name) override;
  bool FileExists(const std::string& name) override;
  // Names without the extension.
  void GetFileNames(const std::string& extension, std::vector<std::string>& list) override;

  // Units of work (a directory of table files, store mode 1, only). The
  // first change makes this opening the directory's one writer; another
  // process's opening then gets files read-only, and cannot create, delete
  // or rename them ("in use by another process").
  void BeginUnit() override;
  void EndUnit(bool commit) override;
  void StartTransaction() override;
  void CommitTransaction() override;
  void RollBackTransaction() override;
  bool InTransaction() const override;
  bool MarkSavepoint() override;
  void ReleaseSavepoint() override;
  void RollBackToSavepoint() override;
  TvlDirectoryJournal* Journal() { return journal_.get(); }

 protected:
  TAbstractFile* CreateDiskFile(const std::string& name, bool create, bool read_only,
                                bool exclusive, bool temporary);

 private:
  // Lower-cased name -> name of the files in the directory, kept while the
  // directory's modification time says nothing else changed it.
  void RefreshNames() const;
  void NoteChange(const std::string& removed, const std::string& added) const;
  // Becomes the writer for a change; raises "in use" when another is.
  void RequireWriter(const std::string& path);
  // Rolls back a unit that a writer left behind (when this opening can take
  // the journal): the names it changed are put back before anyone looks
  // for a file by its name.
  void RecoverLeftBehind();
  bool WritableFilesOpen() const;

  std::string directory_;  // ends with "/" unless empty
  mutable std::unordered_map<std::string, std::string> names_;
  mutable timespec names_mtime_{};
  mutable bool names_valid_ = false;
  std::unique_ptr<TvlDirectoryJournal> journal_;
};

}  // namespace vel
