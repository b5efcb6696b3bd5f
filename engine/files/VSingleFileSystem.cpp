/*
 * Keeps many user files inside one container: a page manager reads and writes pages, and
 * free-space, directory and page-map managers are built on it; the file API turns handles into
 * directory entries and lists of container pages. Changes made through the API run in units of the
 * page manager's journal, when there is one, through TApiUnit. Entries changed by writes inside a
 * nested unit stay in memory and are written by the journal's before-commit callback, at a
 * savepoint, or when the container is destroyed. Handles live only in memory and must all be
 * closed before rolling back to a savepoint.
 */
#include "engine/files/VSingleFileSystem.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/platform/Exception.h"

namespace vel {
namespace {

// Each change made through the file API outside a larger unit is a unit of
// its own (the container commits it when it returns).
class TApiUnit {
 public:
  // Records how many exceptions are in flight at construction, so the destructor can tell whether
  // the scope is being left by an exception thrown inside it.
  explicit TApiUnit(TPageFileManager& pages)
      : journal_(pages.Journal()), exceptions_(std::uncaught_exceptions()) {
    if (journal_) journal_->BeginUnit();
  }
  // A normal exit commits the unit and lets a commit failure propagate, hence noexcept(false);
  // during unwinding the unit ends without commit and any error from that is swallowed, since a
  // second exception would terminate the program.
  ~TApiUnit() noexcept(false) {
    if (!journal_) return;
    if (std::uncaught_exceptions() == exceptions_) {
      journal_->EndUnit(true);
      return;
    }
    try {
      journal_->EndUnit(false);
    } catch (...) {
    }
  }
  TApiUnit(const TApiUnit&) = delete;
  TApiUnit& operator=(const TApiUnit&) = delete;

 private:
  TvlContainerJournal* journal_;
  int exceptions_;
};

}  // namespace

TVSingleFileSystem::TVSingleFileSystem(const std::string& file_name, uint16_t mode,
                                       const std::string& password, bool in_memory,
                                       int32_t page_size, int32_t extent_page_count,
                                       int64_t max_part_size)
    : file_name_(file_name), in_memory_(in_memory) {
  struct stat st;
  // stat returns 0 only when the path exists; only then, in memory with kModeCreate, is the mode
  // replaced by 2, and the page manager and the password check below see that value.
  if (in_memory && mode == TPageFileManager::kModeCreate && ::stat(file_name.c_str(), &st) == 0) {
    mode = 2;
  }
  pages_ = std::make_unique<TPageFileManager>(file_name, mode, password, in_memory, page_size,
                                              extent_page_count, max_part_size);
  // Only opening an existing container checks the password; a wrong one throws before any manager
  // is built.
  if (mode != TPageFileManager::kModeCreate && mode != TPageFileManager::kModeCreateNew &&
      !pages_->PasswordOpens()) {
    throw Exception("TVSingleFileSystem.Create - invalid password specified, file name = \"" +
                    file_name + "\"");
  }
  password_ = password;
  // The directory and map managers are given the free-space manager, so it is built first, and all
  // three are given pages_.
  space_ = std::make_unique<TFreeSpaceManager>(pages_.get());
  dir_ = std::make_unique<TDIRManager>(pages_.get(), space_.get());
  maps_ = std::make_unique<TUserFilePageMapManager>(pages_.get(), space_.get());
  read_only_ = pages_->ReadOnly();
  exclusive_ = pages_->Exclusive();
  // The password is kept only for an encrypted container.
  if (!pages_->Encrypted()) password_.clear();
  if (TvlContainerJournal* journal = pages_->Journal()) {
    // Pending entries are written just before each journal commit so the commit covers them; the
    // callback captures this, so the destructor removes it.
    journal->SetBeforeCommit([this] { WritePendingEntries(); });
  }
}

TVSingleFileSystem::~TVSingleFileSystem() {
  TvlContainerJournal* journal = pages_->Journal();
  try {
    // Entries still pending are written in a unit of their own unless the journal has failed;
    // errors here and in the final trim and flush are swallowed, since a destructor must not
    // throw.
    if (journal && !journal->Failed() && !pending_entries_.empty()) {
      TApiUnit unit(*pages_);
      WritePendingEntries();
    }
  } catch (const std::exception&) {
  }
  if (journal) journal->SetBeforeCommit(nullptr);
  try {
    pages_->TrimToPageCount();
    pages_->Flush();
  } catch (const std::exception&) {
  }
}

TVSingleFileSystem::THandle* TVSingleFileSystem::FindHandle(int32_t handle) {
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : &it->second;
}

// Writes the entry with rec's first map page and size; the index stops being pending, and map
// pages the map manager held back for the entry are released.
void TVSingleFileSystem::StoreEntry(int32_t index, TDirEntry entry, const TFileRec& rec) {
  entry.FirstMapPageNo = rec.FirstMapPageNo;
  entry.FileSize = rec.FileSize;
  dir_->WriteItem(index, entry);
  pending_entries_.erase(index);
  maps_->ReleasePendingPages();
}

void TVSingleFileSystem::WritePendingEntries() {
  // An index leaves the set only after its page is written, so if a write throws, it and the rest
  // stay pending.
  while (!pending_entries_.empty()) {
    const int32_t index = *pending_entries_.begin();
    dir_->WriteItemPage(index);
    pending_entries_.erase(pending_entries_.begin());
  }
}

bool TVSingleFileSystem::MarkSavepoint() {
  TvlContainerJournal* journal = pages_->Journal();
  // Returns false without a journal, outside a transaction, after a journal failure, or when a
  // savepoint already exists.
  if (journal == nullptr || !journal->InTransaction() || journal->Failed() ||
      journal->HasSavepoint()) {
    return false;
  }
  {
    // Pending entries are written in a unit first, so the savepoint covers them.
    TApiUnit unit(*pages_);
    WritePendingEntries();
  }
  return journal->MarkSavepoint();
}

void TVSingleFileSystem::ReleaseSavepoint() {
  if (TvlContainerJournal* journal = pages_->Journal()) journal->ReleaseSavepoint();
}

void TVSingleFileSystem::RollBackToSavepoint() {
  TvlContainerJournal* journal = pages_->Journal();
  if (journal == nullptr || !journal->HasSavepoint()) return;
  // Handles hold entries and positions that the rollback may undo, so it is refused while any is
  // open.
  if (!handles_.empty()) {
    throw Exception("TVSingleFileSystem.RollBackToSavepoint - files of \"" + file_name_ +
                    "\" are open");
  }
  // What the layers hold in memory describes pages that are undone: they
  // are read again.
  pending_entries_.clear();
  journal->RollBackToSavepoint();
  try {
    pages_->LoadHeader();
    // New managers are built before any old one is replaced, so a failure leaves the old ones in
    // place and marks the journal failed. The map and directory managers are swapped before
    // space_, so the old ones are destroyed before the old free-space manager they were built on.
    auto space = std::make_unique<TFreeSpaceManager>(pages_.get());
    auto dir = std::make_unique<TDIRManager>(pages_.get(), space.get());
    auto maps = std::make_unique<TUserFilePageMapManager>(pages_.get(), space.get());
    maps_ = std::move(maps);
    dir_ = std::move(dir);
    space_ = std::move(space);
  } catch (...) {
    journal->NoteFailure();
    throw;
  }
}

int32_t TVSingleFileSystem::FileCreate(const std::string& name, const std::string& password) {
  TApiUnit unit(*pages_);
  last_error_ = 0;
  // A read-only container creates nothing and reports kErrNoFile.
  if (read_only_) {
    last_error_ = kErrNoFile;
    return kErrNoFile;
  }
  // An existing file of that name is deleted first; DeleteFile refuses one with an open handle,
  // which yields kErrCannotReplace.
  if (FileExists(name) && !DeleteFile(name)) {
    last_error_ = kErrCannotReplace;
    return kErrCannotReplace;
  }
  const int32_t index = dir_->CreateFileEntry(name, password);
  // When the directory reports no error code, kErrNoFile is used.
  if (index < 0) last_error_ = dir_->LastError() ? dir_->LastError() : kErrNoFile;
  return index < 0 ? last_error_ : index;
}

int32_t TVSingleFileSystem::FileOpen(const std::string& name, uint16_t mode,
                                     const std::string& password) {
  TApiUnit unit(*pages_);
  last_error_ = 0;
  // kModeCreate creates or replaces the file and then opens it like any other mode; FileCreate's
  // unit nests inside this one.
  if (mode == TPageFileManager::kModeCreate) {
    const int32_t created = FileCreate(name, password);
    if (created < 0) return created;
  } else if (dir_->FindEntry(name) >= 0 && !dir_->CheckEntryPassword(name, password)) {
    // Without a desktop to ask on, a missing password counts as cancelled.
    last_error_ = kErrNoFile;
    return kErrNoFile;
  }
  std::string key;
  // OpenEntry fills key; FileRead and FileWrite use it instead of the container key for files with
  // their own password.
  const int32_t index = dir_->OpenEntry(name, password, key);
  if (index < 0) {
    last_error_ = kErrNoFile;
    return kErrNoFile;
  }
  // Handles are numbered upwards from next_handle_, and each starts at position 0.
  const int32_t handle = next_handle_++;
  handles_[handle] = THandle{index, 0, mode, key};
  return handle;
}

void TVSingleFileSystem::FileClose(int32_t handle) {
  auto it = handles_.find(handle);
  // An unknown handle is ignored without starting a unit.
  if (it == handles_.end()) return;
  TApiUnit unit(*pages_);
  dir_->CloseEntry(it->second.Entry);
  handles_.erase(it);
}

int64_t TVSingleFileSystem::FileGetSize(int32_t handle) const {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return 0;
  // The size is read from the directory entry on each call, not kept in the handle.
  return dir_->ReadItem(it->second.Entry).FileSize;
}

// Pages of a file that follow each other in the container are read and
// written in one transfer.
int64_t TVSingleFileSystem::FileRead(int32_t handle, void* buffer, int64_t count) {
  THandle* h = FindHandle(handle);
  // An unknown handle, a count of zero or less, or a negative position reads nothing; count is
  // then cut to the bytes left before the file's size.
  if (!h || count <= 0 || h->Position < 0) return 0;
  const TDirEntry& e = dir_->ReadItem(h->Entry);
  count = std::min(count, e.FileSize - h->Position);
  if (count <= 0) return 0;
  TFileRec rec{e.FirstMapPageNo, e.FileSize};
  std::vector<int32_t> list;
  // A range with bytes left must map to at least one page; finding none throws.
  if (!maps_->GetPagesForRange(rec, false, list, count, h->Position) || list.empty()) {
    throw Exception("TVSingleFileSystem.FileRead - no pages were found by UFM.");
  }
  const std::string& key = e.HasPassword ? h->Key : pages_->Key();
  const int64_t ds = pages_->DataSize();
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  std::vector<TVSFSPage>& run = run_;
  size_t i = 0;
  // Consecutive page numbers form one run of at most 256 pages, read in one call; e.g. pages 10,
  // 11, 12, 20 give runs (10, 3) and (20, 1).
  while (i < list.size() && done < count) {
    size_t n = 1;
    while (i + n < list.size() && n < 256 && list[i + n] == list[i] + static_cast<int32_t>(n)) ++n;
    if (!pages_->ReadPages(run, list[i], static_cast<int32_t>(n), key, ptData)) {
      // A failed read stops early; bytes already copied are still counted and the position moves
      // past them.
      last_error_ = pages_->LastError();
      break;
    }
    for (size_t k = 0; k < n && done < count; ++k) {
      // Only the first page of the whole range starts at an offset: with a data size of 500 and
      // position 1200 copying starts at byte 200, and every later page from byte 0.
      const int64_t offset = (i + k) == 0 ? h->Position % ds : 0;
      const int64_t chunk = std::min(ds - offset, count - done);
      std::memcpy(out + done, run[k].Data.data() + offset, static_cast<size_t>(chunk));
      done += chunk;
    }
    i += n;
  }
  h->Position += done;
  return done;
}

int64_t TVSingleFileSystem::FileWrite(int32_t handle, const void* buffer, int64_t count) {
  THandle* h = FindHandle(handle);
  // Nothing is written for an unknown handle, a count of zero or less, a read-only container or a
  // negative position.
  if (!h || count <= 0 || read_only_ || h->Position < 0) return 0;
  TApiUnit unit(*pages_);
  TDirEntry e = dir_->ReadItem(h->Entry);
  TFileRec rec{e.FirstMapPageNo, e.FileSize};
  std::vector<int32_t> list;
  bool ok = false;
  try {
    // Allocates pages for the range as needed; an exception from the map manager counts as a
    // refusal and returns 0 with its error or kErrNoSpace.
    ok = maps_->GetPagesForRange(rec, true, list, count, h->Position);
  } catch (const Exception&) {
    ok = false;
  }
  if (!ok) {
    last_error_ = maps_->LastError() ? maps_->LastError() : kErrNoSpace;
    return 0;
  }
  const std::string& key = e.HasPassword ? h->Key : pages_->Key();
  // Pages are marked encrypted when the file has its own password or the container is encrypted.
  const uint8_t encryption = (e.HasPassword || pages_->Encrypted()) ? 1 : 0;
  const int64_t ds = pages_->DataSize();
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  std::vector<TVSFSPage>& run = run_;
  size_t i = 0;
  while (i < list.size() && done < count) {
    size_t n = 1;
    while (i + n < list.size() && n < 256 && list[i + n] == list[i] + static_cast<int32_t>(n)) ++n;
    run.resize(n);
    int64_t put = done;
    bool failed = false;
    for (size_t k = 0; k < n && put < count; ++k) {
      const int64_t offset = (i + k) == 0 ? h->Position % ds : 0;
      const int64_t chunk = std::min(ds - offset, count - put);
      TVSFSPage& page = run[k];
      // A page written only in part keeps the rest of its bytes.
      if (offset > 0 || chunk < ds) {
        // Read whole: every byte of the data area is replaced.
        if (!pages_->ReadPage(page, list[i + k], false, key, -1, ptData)) {
          last_error_ = pages_->LastError();
          failed = true;
          // Only the k pages already filled stay in the run and are written below.
          run.resize(k);
          break;
        }
      } else {
        // A page filled completely needs no read: its data area is sized and overwritten.
        page.Data.resize(static_cast<size_t>(ds));
      }
      std::memcpy(page.Data.data() + offset, in + put, static_cast<size_t>(chunk));
      page.PageType = ptData;
      page.EncryptionType = encryption;
      page.ChecksumType = 0;
      page.NextPage = -1;
      put += chunk;
      // The run is cut after the page holding the last byte, so pages of the range beyond it are
      // not written.
      if (put >= count) run.resize(k + 1);
    }
    // Each run is written in one call; a failed write stops the loop with done counting only
    // earlier runs.
    if (!run.empty() && !pages_->WritePages(run, list[i], key)) {
      last_error_ = pages_->LastError();
      break;
    }
    done = failed ? done + 0 : put;
    if (failed) {
      // The pages before the unreadable one were written.
      int64_t written = 0;
      for (size_t k = 0; k < run.size(); ++k) {
        const int64_t offset = (i + k) == 0 ? h->Position % ds : 0;
        written += std::min(ds - offset, count - done - written);
      }
      done += written;
      break;
    }
    i += n;
  }
  h->Position += done;
  // The size counts the bytes written; pages grown beyond them stay allocated
  // for the file.
  const TDirEntry before = e;
  // Example: size 1000, position 900, writing 300 bytes moves the position and the size to 1200;
  // writing 50 bytes at position 100 leaves the size at 1000.
  if (h->Position > e.FileSize) e.FileSize = h->Position;
  rec.FileSize = e.FileSize;
  e.FirstMapPageNo = rec.FirstMapPageNo;
  e.LastWriteTime = vlFileTimeNow();
  // A write inside the file within the clock's two seconds leaves the entry
  // as it is: nothing to write.
  if (e.FileSize == before.FileSize && e.FirstMapPageNo == before.FirstMapPageNo &&
      e.LastWriteTime == before.LastWriteTime) {
    return done;
  }
  // A write only adds pages (none is freed, so none waits for the entry):
  // inside an enclosing unit the entry is written once, at its commit.
  TvlContainerJournal* journal = pages_->Journal();
  // Inside an enclosing unit the entry changes only in memory and is marked pending;
  // WritePendingEntries writes it before the commit.
  if (journal && journal->Nested()) {
    dir_->SetItemInMemory(h->Entry, e);
    pending_entries_.insert(h->Entry);
  } else {
    StoreEntry(h->Entry, e, rec);
  }
  return done;
}

int64_t TVSingleFileSystem::FileSeek(int32_t handle, int origin, int64_t offset) {
  THandle* h = FindHandle(handle);
  if (!h) return 0;
  if (origin == 0) {
    // Positions are not checked here; a negative one makes later reads and writes return 0.
    h->Position = offset;
  } else if (origin == 1) {
    h->Position += offset;
  } else {
    // Any origin other than 0 and 1 counts from the file's size.
    h->Position = dir_->ReadItem(h->Entry).FileSize + offset;
  }
  return h->Position;
}

int64_t TVSingleFileSystem::FileSetSize(int32_t handle, int64_t new_size) {
  THandle* h = FindHandle(handle);
  if (!h) {
    last_error_ = kErrNoHandle;
    return kErrNoHandle;
  }
  // A negative size is refused with kErrNoFile, as a read-only container is.
  if (read_only_ || new_size < 0) {
    last_error_ = kErrNoFile;
    return kErrNoFile;
  }
  TApiUnit unit(*pages_);
  TDirEntry e = dir_->ReadItem(h->Entry);
  TFileRec rec{e.FirstMapPageNo, e.FileSize};
  // The map manager grows or shrinks the file's pages; the entry is written at once instead of
  // being held pending, and the position moves to the new size.
  if (!maps_->SetFileSize(rec, true, new_size)) {
    last_error_ = maps_->LastError() ? maps_->LastError() : kErrNoSpace;
    return last_error_;
  }
  rec.FileSize = new_size;
  e.LastWriteTime = vlFileTimeNow();
  StoreEntry(h->Entry, e, rec);
  h->Position = new_size;
  return new_size;
}

void TVSingleFileSystem::FileFlush(int32_t) {
  // Inside a unit the commit syncs the container once for all its files.
  const TvlContainerJournal* journal = pages_->Journal();
  // Without a journal, or outside a unit, the container is flushed at once.
  if (journal != nullptr && journal->InUnit()) return;
  pages_->Flush();
}

bool TVSingleFileSystem::DeleteFile(const std::string& name) {
  const int32_t index = dir_->FindEntry(name);
  // An unknown name, a file with any open handle, or a read-only container gives false without
  // starting a unit.
  if (index < 0 || dir_->OpenCount(index) > 0 || read_only_) return false;
  TApiUnit unit(*pages_);
  TDirEntry e = dir_->ReadItem(index);
  TFileRec rec{e.FirstMapPageNo, e.FileSize};
  if (rec.FirstMapPageNo != -1) {
    std::vector<int32_t> maps, data;
    maps_->GetMaps(rec, maps, data);
    // Every data page is released from the end of the file; the count comes from the data list
    // GetMaps fills.
    maps_->DeletePagesFromEOF(rec, static_cast<int32_t>(data.size()));
  }
  // The entry stays in the directory, marked deleted with no map page and size 0; StoreEntry then
  // releases the map pages held back for it.
  e.Deleted = true;
  e.LastAccessTime = vlFileTimeNow();
  rec.FirstMapPageNo = -1;
  rec.FileSize = 0;
  StoreEntry(index, e, rec);
  return true;
}

bool TVSingleFileSystem::RenameFile(const std::string& old_name, const std::string& new_name) {
  // A read-only container refuses; otherwise the directory's answer is returned.
  if (read_only_) return false;
  TApiUnit unit(*pages_);
  return dir_->RenameEntry(old_name, new_name);
}

bool TVSingleFileSystem::FileExists(const std::string& name) const {
  return dir_->FindEntry(name) >= 0;
}

int32_t TVSingleFileSystem::FindFirst(const std::string& pattern, int32_t attributes,
                                      TVSFSSearchRec& rec) {
  // Returns the directory's code; GetFileNames in the store keeps looping while it is 0.
  return dir_->FindFirst(pattern, attributes, rec);
}

int32_t TVSingleFileSystem::FindNext(TVSFSSearchRec& rec) { return dir_->FindNext(rec); }

void TVSingleFileSystem::FindClose(TVSFSSearchRec& rec) { dir_->FindClose(rec); }

}  // namespace vel
