/*
 * Keeps a store's open files as owned pointers in one list, finds them by name without regard to
 * case, and removes and destroys them on request. Subclasses put files in through AddFile and take
 * them out through DestroyFile, and the destructor empties the list from the front. OpenMemoryCopy
 * fills a new memory-store file from a file of another store.
 */
#include "engine/files/AbstractPlainFileSystem.h"

#include <algorithm>

namespace vel {

std::string LowerFileName(const std::string& name) {
  std::string s = name;
  for (char& c : s) {
    // Only the bytes 'A' to 'Z' move, each by 32 to its lower-case letter; all other bytes,
    // including those of multibyte characters, stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

TAbstractPlainFileSystem::TAbstractPlainFileSystem(std::string name, uint8_t store_mode)
    : name_(std::move(name)), store_mode_(store_mode) {}

TAbstractPlainFileSystem::~TAbstractPlainFileSystem() {
  // Files close as they are destroyed, first one first.
  while (!files_.empty()) files_.erase(files_.begin());
}

// A linear scan that lowers each stored name on every call; when two open names differ only in
// case, the first one in the list is returned.
TAbstractFile* TAbstractPlainFileSystem::FindOpenFile(const std::string& name) const {
  std::string key = LowerFileName(name);
  for (const auto& f : files_) {
    if (LowerFileName(f->FileName()) == key) return f.get();
  }
  return nullptr;
}

TAbstractFile* TAbstractPlainFileSystem::AddFile(std::unique_ptr<TAbstractFile> file) {
  files_.push_back(std::move(file));
  return files_.back().get();
}

void TAbstractPlainFileSystem::DestroyFile(TAbstractFile* file) {
  auto it =
      std::find_if(files_.begin(), files_.end(),
                   [file](const std::unique_ptr<TAbstractFile>& f) { return f.get() == file; });
  // A pointer that is not in the list is ignored.
  if (it != files_.end()) files_.erase(it);
}

TAbstractFile* OpenMemoryCopy(TAbstractPlainFileSystem& memory, TAbstractPlainFileSystem& own,
                              const std::string& name, bool read_only, bool exclusive) {
  // The source is opened outside the try block, so a failure here leaves nothing to close.
  TAbstractFile* source = own.OpenFile(name, false, true, false);
  TAbstractFile* copy = nullptr;
  try {
    copy = memory.OpenFile(name, true, false, exclusive);
    // A count of 0 copies the whole source from its beginning, and the copy's position is left
    // after the copied bytes, which is why it is rewound next.
    copy->CopyFrom(*source, 0);
    copy->SetPosition(0);
    // Read-only is set only after the copy, so the writes of CopyFrom are not refused.
    copy->SetReadOnly(read_only);
  } catch (...) {
    // The source is closed on both paths, and a half-filled copy is closed and deleted before the
    // error is raised again.
    own.CloseFile(source);
    if (copy != nullptr) {
      memory.CloseFile(copy);
      memory.DeleteFile(name);
    }
    throw;
  }
  own.CloseFile(source);
  return copy;
}

}  // namespace vel
