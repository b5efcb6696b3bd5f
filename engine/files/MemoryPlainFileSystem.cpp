/*
 * Keeps memory files in the base class's list of open files. A file exists exactly while it is
 * listed, so lookup, delete, rename and listing all work on that list, and closing does nothing.
 */
#include "engine/files/MemoryPlainFileSystem.h"

#include <memory>

#include "engine/files/MemoryFile.h"

namespace vel {

TMemoryPlainFileSystem::TMemoryPlainFileSystem(std::string name)
    : TAbstractPlainFileSystem(std::move(name), kStoreMemory) {}

TAbstractFile* TMemoryPlainFileSystem::OpenFile(const std::string& name, bool create,
                                                bool read_only, bool exclusive) {
  // A listed name returns the same object: create truncates it, the position goes to 0 and the
  // read-only flag is replaced. The exclusive flag is only set when the file is made.
  if (TAbstractFile* open = FindOpenFile(name)) {
    if (create) open->SetSize(0);
    open->SetPosition(0);
    open->SetReadOnly(read_only);
    return open;
  }
  auto file = std::make_unique<TMemoryFile>(this, name);
  file->SetExclusive(exclusive);
  // Open(false) raises for a new name, so nothing is added to the list.
  file->Open(create);
  file->SetReadOnly(read_only);
  return AddFile(std::move(file));
}

// Closing keeps the file and its content listed.
void TMemoryPlainFileSystem::CloseFile(TAbstractFile*) {}

bool TMemoryPlainFileSystem::DeleteFile(const std::string& name) {
  TAbstractFile* open = FindOpenFile(name);
  if (!open) return false;
  DestroyFile(open);
  return true;
}

bool TMemoryPlainFileSystem::RenameFile(const std::string& old_name, const std::string& new_name) {
  TAbstractFile* open = FindOpenFile(old_name);
  if (!open) return false;
  // Renaming onto another listed file destroys that file; renaming a file to its own name keeps
  // it.
  if (TAbstractFile* existing = FindOpenFile(new_name); existing && existing != open) {
    DestroyFile(existing);
  }
  open->SetFileName(new_name);
  return true;
}

bool TMemoryPlainFileSystem::FileExists(const std::string& name) {
  return FindOpenFile(name) != nullptr;
}

void TMemoryPlainFileSystem::GetFileNames(const std::string& extension,
                                          std::vector<std::string>& list) {
  list.clear();
  std::string ext = LowerFileName(extension);
  for (const auto& f : OpenFiles()) {
    const std::string& name = f->FileName();
    size_t dot = name.rfind('.');
    // The extension is compared with its dot (".dat"); a name without a dot matches only an empty
    // extension.
    std::string file_ext = dot == std::string::npos ? std::string() : name.substr(dot);
    if (LowerFileName(file_ext) == ext) list.push_back(name);
  }
}

}  // namespace vel
