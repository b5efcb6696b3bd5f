/*
 * Runs a store over one directory of disk files, sending each create, open-for-write, delete and
 * rename through a directory journal when there is one, and through plain system calls when there
 * is none. Names are resolved without case through a cached map from lower-cased name to on-disk
 * name. The map is rescanned when the directory's modification time moves, and NoteChange patches
 * it after this store's own changes. Unit and transaction calls go to the journal. After ending a
 * unit, committing or rolling back, closing, deleting or renaming, the journal is told whether a
 * writable file is still open through ReleaseIfIdle.
 */
#include "engine/files/DiskPlainFileSystem.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "engine/files/DiskFile.h"
#include "engine/files/FileSettings.h"
#include "engine/platform/Exception.h"

namespace vel {

TDiskPlainFileSystem::TDiskPlainFileSystem(std::string name, uint8_t store_mode)
    : TAbstractPlainFileSystem(name, store_mode), directory_(std::move(name)) {
  // The trailing slash lets every path be built as directory_ + name; an empty name stays empty,
  // and "." stands in for it wherever the directory itself is read.
  if (!directory_.empty() && directory_.back() != '/') directory_ += '/';
  // With no journal, journal_ stays null and every unit, transaction and savepoint call below
  // returns at once.
  if (store_mode == kStoreDisk && FileSettings().Journal) {
    journal_ = std::make_unique<TvlDirectoryJournal>(directory_);
  }
}

TDiskPlainFileSystem::~TDiskPlainFileSystem() {
  // The journal commits (syncing the files it wrote) while they are open.
  journal_.reset();
}

// Raises fcInUse only when a journal exists and another opening holds the writer role; the path is
// used only in the message.
void TDiskPlainFileSystem::RequireWriter(const std::string& path) {
  if (journal_ && !journal_->AcquireWriter()) {
    throw Exception("Database \"" + directory_ + "\" is in use by another process: \"" + path +
                        "\" cannot be changed",
                    TFailureCause::fcInUse);
  }
}

// Only an opening that is not already the writer, and that finds the journal file left behind,
// tries this; after it takes the role the name cache is dropped, because the journal may have
// changed file names.
void TDiskPlainFileSystem::RecoverLeftBehind() {
  if (!journal_ || journal_->IsWriter() ||
      !TvlJournalFile::LeftBehind(directory_ + TvlDirectoryJournal::kFileName)) {
    return;
  }
  if (journal_->AcquireWriter()) {
    names_valid_ = false;
    journal_->ReleaseIfIdle(WritableFilesOpen());
  }
}

// The result goes to ReleaseIfIdle, so the journal knows whether any open file can still be
// written.
bool TDiskPlainFileSystem::WritableFilesOpen() const {
  for (const auto& f : OpenFiles()) {
    if (!f->ReadOnly()) return true;
  }
  return false;
}

void TDiskPlainFileSystem::BeginUnit() {
  if (journal_) journal_->BeginUnit();
}

void TDiskPlainFileSystem::EndUnit(bool commit) {
  if (!journal_) return;
  journal_->EndUnit(commit);
  journal_->ReleaseIfIdle(WritableFilesOpen());
}

void TDiskPlainFileSystem::StartTransaction() {
  if (!journal_) return;
  RequireWriter(directory_);
  journal_->StartTransaction();
}

void TDiskPlainFileSystem::CommitTransaction() {
  if (!journal_) return;
  journal_->CommitTransaction();
  journal_->ReleaseIfIdle(WritableFilesOpen());
}

// Dropping the cache makes the next lookup rescan, since a rollback can bring back names that were
// deleted or renamed.
void TDiskPlainFileSystem::RollBackTransaction() {
  if (!journal_) return;
  journal_->RollBack();
  names_valid_ = false;
  journal_->ReleaseIfIdle(WritableFilesOpen());
}

bool TDiskPlainFileSystem::InTransaction() const { return journal_ && journal_->InTransaction(); }

bool TDiskPlainFileSystem::MarkSavepoint() { return journal_ && journal_->MarkSavepoint(); }

void TDiskPlainFileSystem::ReleaseSavepoint() {
  if (journal_) journal_->ReleaseSavepoint();
}

void TDiskPlainFileSystem::RollBackToSavepoint() {
  if (!journal_) return;
  names_valid_ = false;
  journal_->RollBackToSavepoint();
}

namespace {

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

// Rescans only when the cache is marked invalid or the directory's modification time differs from
// the recorded one. A failed stat empties the cache and leaves it invalid. emplace keeps the first
// name read for a lower-cased key, so with "A.dat" and "a.dat" both present, whichever readdir
// returns first wins.
void TDiskPlainFileSystem::RefreshNames() const {
  struct stat st;
  const std::string dir = directory_.empty() ? "." : directory_;
  if (::stat(dir.c_str(), &st) != 0) {
    names_valid_ = false;
    names_.clear();
    return;
  }
  if (names_valid_ && SameTime(st.st_mtim, names_mtime_)) return;
  names_.clear();
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) names_.emplace(LowerFileName(e->d_name), e->d_name);
    ::closedir(d);
  }
  names_mtime_ = st.st_mtim;
  names_valid_ = true;
}

// Keeps the name cache in step with a change this store made itself.
void TDiskPlainFileSystem::NoteChange(const std::string& removed, const std::string& added) const {
  // An invalid cache is rebuilt by the next RefreshNames, so there is nothing to patch.
  if (!names_valid_) return;
  struct stat st;
  if (::stat((directory_.empty() ? "." : directory_).c_str(), &st) != 0) {
    names_valid_ = false;
    return;
  }
  if (!removed.empty()) names_.erase(LowerFileName(removed));
  if (!added.empty()) names_[LowerFileName(added)] = added;
  // Recording the directory's new time means this store's own change does not trigger a rescan.
  names_mtime_ = st.st_mtim;
}

// The exact name wins if anything exists at it. Otherwise the cached case-insensitive match is
// used, and with no match the exact path is returned. For example, "Orders.dat" with only
// "orders.DAT" on disk gives directory_ + "orders.DAT".
std::string TDiskPlainFileSystem::FullPath(const std::string& name) const {
  std::string exact = directory_ + name;
  struct stat st;
  if (::stat(exact.c_str(), &st) == 0) return exact;
  RefreshNames();
  auto it = names_.find(LowerFileName(name));
  return it == names_.end() ? exact : directory_ + it->second;
}

TAbstractFile* TDiskPlainFileSystem::CreateDiskFile(const std::string& name, bool create,
                                                    bool read_only, bool exclusive,
                                                    bool temporary) {
  auto file = std::make_unique<TDiskFile>(this, name, directory_);
  file->SetFullPath(FullPath(name));
  if (journal_ && !temporary) {
    if (create) {
      RequireWriter(file->FullPath());
      struct stat st;
      // lstat looks at the entry itself, so a symbolic link is judged by its own type, not its
      // target.
      const bool exists = ::lstat(file->FullPath().c_str(), &st) == 0;
      // Only a plain file of one name is kept aside and replaced; anything
      // else is left for the opening to refuse.
      if (!exists || (S_ISREG(st.st_mode) && st.st_nlink == 1)) {
        // The journal gets the name relative to the directory; replacing an existing file makes
        // the cached names stale.
        journal_->PrepareCreate(file->FullPath().substr(directory_.size()), exists);
        if (exists) names_valid_ = false;
      }
    } else if (!read_only && !journal_->AcquireWriter()) {
      read_only = true;  // another opening writes this database
    } else if (!journal_->IsWriter()) {
      journal_->CheckReadable();
    }
    // Only writable files get the journal as observer, so only their writes and resizes are
    // reported to it first.
    if (!read_only) file->SetWriteObserver(journal_.get());
  }
  // Qualified calls set the base-class flags without running TDiskFile's own overrides.
  file->TAbstractFile::SetReadOnly(read_only);
  file->TAbstractFile::SetExclusive(exclusive);
  file->SetTemporary(temporary);
  file->Open(create);
  // The cache is patched only after Open succeeded; temporary files are left out of it.
  if (create && !temporary) {
    const std::string& path = file->FullPath();
    NoteChange("", path.substr(directory_.size()));
  }
  // AddFile takes over the file; callers keep only the raw pointer.
  return AddFile(std::move(file));
}

TAbstractFile* TDiskPlainFileSystem::OpenFile(const std::string& name, bool create, bool read_only,
                                              bool exclusive) {
  if (FindOpenFile(name)) {
    throw Exception("TDiskPlainFileSystem.OpenFile - File \"" + FullPath(name) +
                    "\" is already open.");
  }
  return CreateDiskFile(name, create, read_only, exclusive, false);
}

void TDiskPlainFileSystem::CloseFile(TAbstractFile* file) {
  // The journal forgets the file before it is destroyed, and only then may the writer role be
  // given up.
  if (journal_) journal_->ForgetFile(static_cast<TDiskFile*>(file));
  DestroyFile(file);
  if (journal_) journal_->ReleaseIfIdle(WritableFilesOpen());
}

bool TDiskPlainFileSystem::DeleteFile(const std::string& name) {
  const std::string path = FullPath(name);
  if (journal_) {
    // Deleting with a journal needs the writer role; without it the call returns false rather than
    // raising.
    if (!journal_->AcquireWriter()) return false;
    const bool deleted = journal_->Delete(path.substr(directory_.size()));
    if (deleted) NoteChange(path.substr(directory_.size()), "");
    journal_->ReleaseIfIdle(WritableFilesOpen());
    return deleted;
  }
  if (::unlink(path.c_str()) != 0) return false;
  NoteChange(path.substr(directory_.size()), "");
  return true;
}

// The target is resolved without case only when the names differ by more than case. Renaming
// "a.dat" to "A.dat" keeps to as directory_ + "A.dat" and passes false as the journal's last flag.
// Renaming "a.dat" to "b.dat" while "B.DAT" exists targets "B.DAT".
bool TDiskPlainFileSystem::RenameFile(const std::string& old_name, const std::string& new_name) {
  std::string from = FullPath(old_name);
  std::string to = directory_ + new_name;
  // A name that differs only in case replaces the old file, not a third one.
  const bool other_name = LowerFileName(old_name) != LowerFileName(new_name);
  if (other_name) to = FullPath(new_name);
  if (journal_) {
    if (!journal_->AcquireWriter()) return false;
    const bool renamed = journal_->Rename(from.substr(directory_.size()),
                                          to.substr(directory_.size()), other_name && to != from);
    journal_->ReleaseIfIdle(WritableFilesOpen());
    if (!renamed) return false;
    // After a journaled rename the cache is dropped rather than patched.
    names_valid_ = false;
    return true;
  }
  if (std::rename(from.c_str(), to.c_str()) != 0) return false;
  NoteChange(from.substr(directory_.size()), to.substr(directory_.size()));
  return true;
}

bool TDiskPlainFileSystem::FileExists(const std::string& name) {
  struct stat st;
  // stat follows links, so a link to a regular file counts; a directory of that name does not.
  if (::stat(FullPath(name).c_str(), &st) == 0) return S_ISREG(st.st_mode);
  // A unit that died while the file was renamed away.
  RecoverLeftBehind();
  return ::stat(FullPath(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The extension is compared without case, and a name must be longer than it, so a file named
// exactly ".dat" is skipped. With ".dat", "Orders.DAT" gives "Orders". A left-behind unit is
// recovered first, so names it moved are back before listing.
void TDiskPlainFileSystem::GetFileNames(const std::string& extension,
                                        std::vector<std::string>& list) {
  list.clear();
  RecoverLeftBehind();
  DIR* dir = ::opendir(directory_.empty() ? "." : directory_.c_str());
  if (!dir) return;
  std::string ext = LowerFileName(extension);
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() <= ext.size() || LowerFileName(name.substr(name.size() - ext.size())) != ext) {
      continue;
    }
    struct stat st;
    if (::stat((directory_ + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    list.push_back(name.substr(0, name.size() - ext.size()));
  }
  ::closedir(dir);
}

}  // namespace vel
