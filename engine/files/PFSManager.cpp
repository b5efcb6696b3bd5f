/*
 * Keeps the process's single list of plain file systems, keyed by canonical name and store mode,
 * and creates stores on demand. Memory names without a slash are upper-cased, other names are
 * resolved to absolute paths, and absolute names are cached. Each change to the list bumps
 * generation_. All list access is under the recursive mutex, because CreateDatabaseFile calls
 * ReleasePFS while holding it.
 */
#include "engine/files/PFSManager.h"

#include <filesystem>

#include "engine/files/DiskFile.h"
#include "engine/files/DiskPlainFileSystem.h"
#include "engine/files/Journal.h"
#include "engine/files/MemoryPlainFileSystem.h"
#include "engine/files/TemporaryPlainFileSystem.h"
#include "engine/files/VSFSPlainFileSystem.h"

#include <sys/stat.h>
#include "engine/platform/Exception.h"

namespace vel {

TPFSManager& TPFSManager::Instance() {
  // Allocated and never deleted, so the manager still works during exit.
  static TPFSManager& manager = *new TPFSManager;
  return manager;
}

std::string TPFSManager::CanonicalName(const std::string& name, uint8_t store_mode) {
  // Resolving a path asks the file system once per component, and stores and
  // database managers are looked up at every unit of work: absolute names are
  // resolved once (relative ones depend on the working directory).
  // Never destroyed: an engine left running at exit still looks names up.
  static std::mutex& mutex = *new std::mutex;
  static auto& resolved = *new std::map<std::pair<std::string, uint8_t>, std::string>;
  const bool absolute = !name.empty() && name[0] == '/';
  if (absolute) {
    // The cache has its own mutex, separate from mutex_, and serves absolute names only.
    std::lock_guard<std::mutex> lock(mutex);
    auto it = resolved.find({name, store_mode});
    if (it != resolved.end()) return it->second;
  }
  std::string key = ResolveName(name, store_mode);
  if (absolute) {
    std::lock_guard<std::mutex> lock(mutex);
    // Past 1024 entries the whole cache is dropped rather than trimmed.
    if (resolved.size() > 1024) resolved.clear();
    resolved.emplace(std::make_pair(name, store_mode), key);
  }
  return key;
}

std::string TPFSManager::ResolveName(const std::string& name, uint8_t store_mode) {
  // "Orders" gives "ORDERS"; a memory name with a slash goes through path resolution.
  if (store_mode == kStoreMemory && name.find('/') == std::string::npos) {
    std::string key = name;
    for (char& c : key) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return key;
  }
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(
      std::filesystem::absolute(name.empty() ? std::string(".") : name, ec), ec);
  // On any resolution error the name is returned unchanged.
  if (ec) return name;
  std::string key = p.string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

TAbstractPlainFileSystem* TPFSManager::FindLocked(const std::string& key, uint8_t store_mode) {
  // Searches newest first.
  for (auto it = stores_.rbegin(); it != stores_.rend(); ++it) {
    if (it->first == key && it->second->StoreMode() == store_mode) return it->second.get();
  }
  return nullptr;
}

TAbstractPlainFileSystem* TPFSManager::FindPFS(const std::string& name, uint8_t store_mode) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return FindLocked(CanonicalName(name, store_mode), store_mode);
}

namespace {

// Whether this process may write the file: it can be opened for writing while
// no other opener writes it (the advisory lock of disk files).
bool CanWrite(const std::string& path) {
  // Opened without the read-only fallback, so a file another writer holds raises, and any
  // Exception counts as not writable.
  TDiskFile probe(nullptr, path, "");
  probe.SetFullPath(path);
  probe.SetReadOnlyFallback(false);
  try {
    probe.Open(false);
  } catch (const Exception&) {
    return false;
  }
  probe.Close();
  return true;
}

}  // namespace

TAbstractPlainFileSystem* TPFSManager::GetPFSHandle(const std::string& name,
                                                    const std::string& password,
                                                    TDatabaseFileMode file_mode, bool in_memory,
                                                    bool& read_only, uint8_t store_mode) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::string key = CanonicalName(name, store_mode);
  if (TAbstractPlainFileSystem* found = FindLocked(key, store_mode)) {
    // An existing container reports its own mode, overriding what the caller asked.
    if (store_mode == kStoreContainer) {
      read_only = static_cast<TVSFSPlainFileSystem*>(found)->ReadOnly();
    }
    return found;
  }
  try {
    std::unique_ptr<TAbstractPlainFileSystem> store;
    switch (store_mode) {
      case kStoreDisk:
        store = std::make_unique<TDiskPlainFileSystem>(key);
        break;
      case kStoreMemory:
        store = std::make_unique<TMemoryPlainFileSystem>(key);
        break;
      case kStoreTemporary:
        store = std::make_unique<TTemporaryPlainFileSystem>(key);
        break;
      case kStoreContainer: {
        struct stat st;
        // A missing container file gives nullptr; it is never created here.
        if (::stat(key.c_str(), &st) != 0) return nullptr;
        if (!read_only && !in_memory && !CanWrite(key)) read_only = true;
        auto container = std::make_unique<TVSFSPlainFileSystem>(key, false, in_memory, read_only,
                                                                file_mode, password);
        read_only = container->ReadOnly();
        store = std::move(container);
        break;
      }
      default:
        throw Exception("TPFSManager.GetPFSHandle - Unsuuported file store mode.");
    }
    stores_.emplace_back(key, std::move(store));
    generation_.fetch_add(1, std::memory_order_acq_rel);
    return stores_.back().second.get();
  } catch (const ENeedsRecovery&) {
    throw;  // the reason must reach the opener
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Releases container stores only; in_memory is ignored.
void TPFSManager::ReleasePFS(const std::string& name, bool /*in_memory*/) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::string key = CanonicalName(name, kStoreContainer);
  for (auto it = stores_.begin(); it != stores_.end(); ++it) {
    if (it->first == key && it->second->StoreMode() == kStoreContainer) {
      generation_.fetch_add(1, std::memory_order_acq_rel);
      stores_.erase(it);
      return;
    }
  }
}

bool TPFSManager::CreateDatabaseFile(const std::string& name, const std::string& password,
                                     TDatabaseFileMode file_mode, bool in_memory, bool create_new) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string key = CanonicalName(name, kStoreContainer);
  // With create_new an open store refuses; otherwise any open one is released first.
  if (create_new && FindLocked(key, kStoreContainer) != nullptr) return false;
  ReleasePFS(name, in_memory);
  try {
    auto store = std::make_unique<TVSFSPlainFileSystem>(key, true, in_memory, false, file_mode,
                                                        password, create_new);
    stores_.emplace_back(key, std::move(store));
    generation_.fetch_add(1, std::memory_order_acq_rel);
    // A disk-backed container is released right after creation, so the next GetPFSHandle opens it
    // afresh; an in-memory one stays listed.
    if (!in_memory) ReleasePFS(name, in_memory);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void TPFSManager::Clear() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  generation_.fetch_add(1, std::memory_order_acq_rel);
  while (!stores_.empty()) stores_.erase(stores_.begin());
}

size_t TPFSManager::StoreCount() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return stores_.size();
}

}  // namespace vel
