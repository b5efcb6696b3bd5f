/*
 * Keeps temporary work files open in the store, so opening a name that is already open returns the
 * same file object. A create open truncates that object, and every reopen rewinds it to position
 * 0. CloseFile does nothing, so a file lives until DeleteFile or RenameFile destroys its object.
 * Names that are not open fall through to the ordinary disk store.
 */
#include "engine/files/TemporaryPlainFileSystem.h"

namespace vel {

TTemporaryPlainFileSystem::TTemporaryPlainFileSystem(std::string name)
    : TDiskPlainFileSystem(std::move(name), kStoreTemporary) {}

TAbstractFile* TTemporaryPlainFileSystem::OpenFile(const std::string& name, bool create,
                                                   bool read_only, bool exclusive) {
  if (TAbstractFile* open = FindOpenFile(name)) {
    // Reopening with create empties the existing open file instead of making a new one.
    if (create) open->SetSize(0);
    open->SetPosition(0);
    return open;
  }
  return CreateDiskFile(name, true, read_only, exclusive, true);
}

void TTemporaryPlainFileSystem::CloseFile(TAbstractFile*) {}

bool TTemporaryPlainFileSystem::DeleteFile(const std::string& name) {
  if (TAbstractFile* open = FindOpenFile(name)) {
    DestroyFile(open);
    return true;
  }
  // A name that is not open here is deleted as an ordinary disk file.
  return TDiskPlainFileSystem::DeleteFile(name);
}

bool TTemporaryPlainFileSystem::RenameFile(const std::string& old_name,
                                           const std::string& new_name) {
  if (TAbstractFile* open = FindOpenFile(old_name)) {
    DestroyFile(open);
    return false;
  }
  return TDiskPlainFileSystem::RenameFile(old_name, new_name);
}

bool TTemporaryPlainFileSystem::FileExists(const std::string& name) {
  // A name exists if it is open here or present on disk.
  return FindOpenFile(name) != nullptr || TDiskPlainFileSystem::FileExists(name);
}

}  // namespace vel
