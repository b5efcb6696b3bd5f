#include "engine/files/StoreLocation.h"

#include "engine/files/PFSManager.h"
#include "engine/platform/Exception.h"

namespace vel {

TvlStoreLocation::TvlStoreLocation(std::string path, uint8_t store_mode)
    : path_(std::move(path)), store_mode_(store_mode) {}

TAbstractPlainFileSystem* TvlStoreLocation::GetStore(uint8_t store_mode) {
  if (store_mode == 0) store_mode = store_mode_;
  bool read_only = false;
  TAbstractPlainFileSystem* store = TPFSManager::Instance().GetPFSHandle(
      path_, "", TDatabaseFileMode::dfmNormal, store_mode == kStoreMemory, read_only, store_mode);
  if (!store) {
    throw Exception("TvlStoreLocation.GetStore - no store for \"" + path_ + "\", mode " +
                    std::to_string(store_mode));
  }
  return store;
}

TAbstractFile* TvlStoreLocation::OpenTableFile(const std::string& name, uint8_t store_mode,
                                               bool read_only, bool exclusive, bool create) {
  if (store_mode == 0) store_mode = store_mode_;
  TAbstractPlainFileSystem* store = GetStore(store_mode);
  if (store_mode != kStoreMemory || create || store_mode_ == kStoreMemory ||
      store->FindOpenFile(name)) {
    return store->OpenFile(name, create, read_only, exclusive);
  }
  // First use of a file in the memory store: start from the stored table.
  return OpenMemoryCopy(*store, *GetStore(0), name, read_only, exclusive);
}

void TvlStoreLocation::CloseTableFile(TAbstractFile* file) {
  if (file && file->Owner()) file->Owner()->CloseFile(file);
}

bool TvlStoreLocation::TableFileExists(const std::string& name, uint8_t store_mode) {
  return GetStore(store_mode)->FileExists(name);
}

bool TvlStoreLocation::DeleteTableFile(const std::string& name, uint8_t store_mode) {
  return GetStore(store_mode)->DeleteFile(name);
}

bool TvlStoreLocation::RenameTableFile(const std::string& old_name, const std::string& new_name,
                                       uint8_t store_mode) {
  return GetStore(store_mode)->RenameFile(old_name, new_name);
}

bool TvlStoreLocation::SaveTableFile(const std::string& name) {
  try {
    TAbstractPlainFileSystem* memory = GetStore(kStoreMemory);
    TAbstractPlainFileSystem* own = GetStore(0);
    TAbstractFile* source = memory->OpenFile(name, false, true, false);
    TAbstractFile* target = own->OpenFile(name, true, false, false);
    target->CopyFrom(*source, 0);
    own->CloseFile(target);
    memory->CloseFile(source);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void TvlStoreLocation::BeginUnit() {
  bool read_only = false;
  if (TAbstractPlainFileSystem* store = TPFSManager::Instance().GetPFSHandle(
          path_, "", TDatabaseFileMode::dfmNormal, false, read_only, store_mode_)) {
    store->BeginUnit();
  }
}

void TvlStoreLocation::EndUnit(bool commit) {
  bool read_only = false;
  if (TAbstractPlainFileSystem* store = TPFSManager::Instance().GetPFSHandle(
          path_, "", TDatabaseFileMode::dfmNormal, false, read_only, store_mode_)) {
    store->EndUnit(commit);
  }
}

}  // namespace vel
