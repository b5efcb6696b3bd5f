/*
 * Implements the table-file operations once for every location. Each call is routed to the store
 * that StoreFor returns for the effective mode, where 0 means the location's own mode.
 * OpenTableFile has one special path: a memory-mode file is seeded by OpenMemoryCopy from the own
 * store unless it is being created, is already open, or the location is itself a memory location.
 * SaveTableFile goes the other way: it copies a memory file into the own store and reports failure
 * as false instead of raising.
 */
#include "engine/files/TableFileProvider.h"

#include "engine/files/AbstractPlainFileSystem.h"

namespace vel {

TAbstractFile* TvlTableFileProvider::OpenTableFile(const std::string& name, uint8_t store_mode,
                                                   bool read_only, bool exclusive, bool create) {
  const uint8_t mode = EffectiveMode(store_mode);
  TAbstractPlainFileSystem* store = StoreFor(mode);
  if (mode != kStoreMemory || create || LocationStoreMode() == kStoreMemory ||
      store->FindOpenFile(name)) {
    return store->OpenFile(name, create, read_only, exclusive);
  }
  // StoreFor(0) is the location's own store and is the source of the copy.
  return OpenMemoryCopy(*store, *StoreFor(0), name, read_only, exclusive);
}

void TvlTableFileProvider::CloseTableFile(TAbstractFile* file) {
  // A file with no owner is left alone; closing goes to the store that owns the file, not to
  // StoreFor.
  if (file != nullptr && file->Owner() != nullptr) file->Owner()->CloseFile(file);
}

bool TvlTableFileProvider::TableFileExists(const std::string& name, uint8_t store_mode) {
  return StoreFor(EffectiveMode(store_mode))->FileExists(name);
}

bool TvlTableFileProvider::DeleteTableFile(const std::string& name, uint8_t store_mode) {
  return StoreFor(EffectiveMode(store_mode))->DeleteFile(name);
}

bool TvlTableFileProvider::RenameTableFile(const std::string& old_name, const std::string& new_name,
                                           uint8_t store_mode) {
  return StoreFor(EffectiveMode(store_mode))->RenameFile(old_name, new_name);
}

bool TvlTableFileProvider::SaveTableFile(const std::string& name) {
  TAbstractPlainFileSystem* memory = nullptr;
  TAbstractPlainFileSystem* own = nullptr;
  TAbstractFile* source = nullptr;
  TAbstractFile* target = nullptr;
  bool ok = false;
  try {
    memory = StoreFor(kStoreMemory);
    own = StoreFor(0);
    source = memory->OpenFile(name, false, true, false);
    target = own->OpenFile(name, true, false, false);
    // Offset 0: the whole memory file is copied into the target, which was opened with create set.
    target->CopyFrom(*source, 0);
    ok = true;
  } catch (const std::exception&) {
    ok = false;
  }
  // Both files are given back whatever happened above.
  try {
    if (target != nullptr) own->CloseFile(target);
  } catch (const std::exception&) {
    ok = false;
  }
  try {
    if (source != nullptr) memory->CloseFile(source);
  } catch (const std::exception&) {
    ok = false;
  }
  return ok;
}

}  // namespace vel
