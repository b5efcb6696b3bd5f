#include "engine/files/DiskPlainFileSystem.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "engine/files/DiskFile.h"
#include "engine/platform/Exception.h"

namespace vel {

TDiskPlainFileSystem::TDiskPlainFileSystem(std::string name, uint8_t store_mode)
    : TAbstractPlainFileSystem(name, store_mode), directory_(std::move(name)) {
  if (!directory_.empty() && directory_.back() != '/') directory_ += '/';
}

std::string TDiskPlainFileSystem::FullPath(const std::string& name) const {
  std::string exact = directory_ + name;
  struct stat st;
  if (::stat(exact.c_str(), &st) == 0) return exact;
  std::string key = LowerFileName(name);
  DIR* dir = ::opendir(directory_.empty() ? "." : directory_.c_str());
  if (!dir) return exact;
  std::string found;
  while (dirent* e = ::readdir(dir)) {
    if (LowerFileName(e->d_name) == key) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(dir);
  return found.empty() ? exact : directory_ + found;
}

TAbstractFile* TDiskPlainFileSystem::CreateDiskFile(const std::string& name, bool create,
                                                    bool read_only, bool exclusive,
                                                    bool temporary) {
  auto file = std::make_unique<TDiskFile>(this, name, directory_);
  file->SetFullPath(FullPath(name));
  file->TAbstractFile::SetReadOnly(read_only);
  file->TAbstractFile::SetExclusive(exclusive);
  file->SetTemporary(temporary);
  file->Open(create);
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

void TDiskPlainFileSystem::CloseFile(TAbstractFile* file) { DestroyFile(file); }

bool TDiskPlainFileSystem::DeleteFile(const std::string& name) {
  return ::unlink(FullPath(name).c_str()) == 0;
}

bool TDiskPlainFileSystem::RenameFile(const std::string& old_name, const std::string& new_name) {
  std::string from = FullPath(old_name);
  std::string to = directory_ + new_name;
  // A name that differs only in case replaces the old file, not a third one.
  if (LowerFileName(old_name) != LowerFileName(new_name)) to = FullPath(new_name);
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool TDiskPlainFileSystem::FileExists(const std::string& name) {
  struct stat st;
  return ::stat(FullPath(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void TDiskPlainFileSystem::GetFileNames(const std::string& extension,
                                        std::vector<std::string>& list) {
  list.clear();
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
