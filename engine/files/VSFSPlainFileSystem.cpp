/*
 * Presents a container file as a store: the constructor picks the page geometry and open mode and
 * builds a TVSingleFileSystem, and every file, name and transaction call is passed on to it or to
 * its page manager's journal. Opened files are TVSFSFile objects kept in the base class's
 * open-file list, which the destructor empties before the container goes. Unit, transaction and
 * savepoint calls do nothing when the container has no journal.
 */
#include "engine/files/VSFSPlainFileSystem.h"

#include <algorithm>

#include "engine/files/VSFSFile.h"
#include "engine/platform/Exception.h"

namespace vel {

// Compact containers get 544-byte pages in extents of 2, large ones 8192-byte pages in extents of
// 16, and every other mode 4096-byte pages in extents of 8.
void TVSFSPlainFileSystem::Geometry(TDatabaseFileMode mode, int32_t& page_size,
                                    int32_t& extent_pages) {
  switch (mode) {
    case TDatabaseFileMode::dfmCompact:
      page_size = 544;
      extent_pages = 2;
      break;
    case TDatabaseFileMode::dfmLarge:
      page_size = 8192;
      extent_pages = 16;
      break;
    default:
      page_size = 4096;
      extent_pages = 8;
  }
}

TVSFSPlainFileSystem::TVSFSPlainFileSystem(const std::string& file_name, bool create,
                                           bool in_memory, bool read_only,
                                           TDatabaseFileMode file_mode, const std::string& password,
                                           bool create_new)
    : TAbstractPlainFileSystem(file_name, kStoreContainer),
      read_only_(read_only),
      in_memory_(in_memory) {
  int32_t page_size, extent_pages;
  Geometry(file_mode, page_size, extent_pages);
  using TPages = TPageFileManager;
  // Creating with create_new asks for kModeCreateNew only on disk; in memory it uses kModeCreate.
  // Opening joins read or read-write with kModeShareDenyNone, e.g. create=false and read_only=true
  // give kModeRead | kModeShareDenyNone.
  const uint16_t mode =
      create ? (create_new && !in_memory ? TPages::kModeCreateNew : TPages::kModeCreate)
             : static_cast<uint16_t>((read_only ? TPages::kModeRead : TPages::kModeReadWrite) |
                                     TPages::kModeShareDenyNone);
  container_ = std::make_unique<TVSingleFileSystem>(file_name, mode, password, in_memory, page_size,
                                                    extent_pages, -1);
  // The container may open read-only even when read-write was asked for; the store takes its
  // answer, and OpenFile applies it to every file.
  read_only_ = container_->ReadOnly();
}

TVSFSPlainFileSystem::~TVSFSPlainFileSystem() {
  // Files first (they close their handles), then the container.
  while (!OpenFiles().empty()) DestroyFile(OpenFiles().front().get());
}

TAbstractFile* TVSFSPlainFileSystem::OpenFile(const std::string& name, bool create, bool read_only,
                                              bool exclusive) {
  // A name may be open only once in this store; FindOpenFile's matching decides what counts as the
  // same name.
  if (FindOpenFile(name)) {
    throw Exception("TVSFSPlainFileSystem.OpenFile - File \"" + name + "\" is already open.");
  }
  // The file works through the container pointer, which the store owns; AddFile takes ownership of
  // the file and returns the pointer handed to the caller.
  auto file = std::make_unique<TVSFSFile>(this, name, container_.get());
  // A file is read-only when the caller asks for it or the store is read-only.
  file->TAbstractFile::SetReadOnly(read_only || read_only_);
  file->TAbstractFile::SetExclusive(exclusive);
  file->Open(create);
  return AddFile(std::move(file));
}

void TVSFSPlainFileSystem::CloseFile(TAbstractFile* file) { DestroyFile(file); }

bool TVSFSPlainFileSystem::DeleteFile(const std::string& name) {
  return container_->DeleteFile(name);
}

// When the names differ only in letter case the target is the file itself, so it is not deleted
// first. A target that cannot be deleted, such as one with an open handle, which the container
// refuses, makes the rename fail before it is tried.
bool TVSFSPlainFileSystem::RenameFile(const std::string& old_name, const std::string& new_name) {
  // Replacing a file of the new name, as a rename on disk does.
  if (LowerFileName(old_name) != LowerFileName(new_name) && container_->FileExists(new_name) &&
      !container_->DeleteFile(new_name)) {
    return false;
  }
  return container_->RenameFile(old_name, new_name);
}

bool TVSFSPlainFileSystem::FileExists(const std::string& name) {
  return container_->FileExists(name);
}

void TVSFSPlainFileSystem::GetFileNames(const std::string& extension,
                                        std::vector<std::string>& list) {
  list.clear();
  TVSFSSearchRec rec;
  // Attributes 0 go to the search; folders found anyway are skipped below, and the search is
  // closed after the loop ends on a nonzero code.
  int32_t rc = container_->FindFirst("*" + extension, 0, rec);
  while (rc == 0) {
    if (!(rec.Attributes & kAttrFolder)) {
      std::string name = rec.Name;
      // The extension's length is cut from the end, e.g. "orders.dat" with ".dat" gives "orders";
      // each name is listed once however many matches produce it.
      if (name.size() >= extension.size()) name.resize(name.size() - extension.size());
      if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
    }
    rc = container_->FindNext(rec);
  }
  container_->FindClose(rec);
}

void TVSFSPlainFileSystem::BeginUnit() {
  // Without a journal this and the other unit and transaction calls do nothing, and InTransaction
  // reports false.
  if (TvlContainerJournal* j = container_->Pages().Journal()) j->BeginUnit();
}

void TVSFSPlainFileSystem::EndUnit(bool commit) {
  if (TvlContainerJournal* j = container_->Pages().Journal()) j->EndUnit(commit);
}

void TVSFSPlainFileSystem::StartTransaction() {
  if (TvlContainerJournal* j = container_->Pages().Journal()) j->StartTransaction();
}

void TVSFSPlainFileSystem::CommitTransaction() {
  if (TvlContainerJournal* j = container_->Pages().Journal()) j->CommitTransaction();
}

void TVSFSPlainFileSystem::RollBackTransaction() {
  if (TvlContainerJournal* j = container_->Pages().Journal()) j->RollBack();
}

bool TVSFSPlainFileSystem::InTransaction() const {
  TvlContainerJournal* j = container_->Pages().Journal();
  return j != nullptr && j->InTransaction();
}

bool TVSFSPlainFileSystem::MarkSavepoint() { return container_->MarkSavepoint(); }

void TVSFSPlainFileSystem::ReleaseSavepoint() { container_->ReleaseSavepoint(); }

void TVSFSPlainFileSystem::RollBackToSavepoint() {
  // Rolling back is refused while any file is open, and the message names the first of them.
  if (!OpenFiles().empty()) {
    throw Exception("TVSFSPlainFileSystem.RollBackToSavepoint - \"" +
                    OpenFiles().front()->FileName() + "\" is open");
  }
  container_->RollBackToSavepoint();
}

}  // namespace vel
