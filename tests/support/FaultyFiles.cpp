/*
 * Wraps each table file opened through FaultyFiles in a FaultyFile that forwards every call to the
 * real file. Before each SetSize, Write and WriteAt it asks the owner's Allow, so one counter
 * shared across all open files decides when writes stop. FaultyFiles owns the wrappers in open_
 * and hands the inner file back to the real provider on close.
 */
#include "tests/support/FaultyFiles.h"

#include <algorithm>

#include "engine/platform/Exception.h"

namespace vel::test {
namespace {

class FaultyFile : public TAbstractFile {
 public:
  FaultyFile(FaultyFiles* owner, TAbstractFile* inner)
      : TAbstractFile(nullptr, inner->FileName()), owner_(owner), inner_(inner) {
    // The wrapper reports the same read-only state as the file it wraps.
    TAbstractFile::SetReadOnly(inner->ReadOnly());
  }
  TAbstractFile* Inner() const { return inner_; }

  void SetSize(int64_t n) override {
    // A refused SetSize raises, while a refused Write or WriteAt only reports 0 bytes written.
    if (!owner_->Allow()) throw Exception("FaultyFile.SetSize - injected fault");
    inner_->SetSize(n);
  }
  int64_t GetSize() override { return inner_->GetSize(); }
  void Close() override { inner_->Close(); }
  void Flush() override { inner_->Flush(); }
  void Open(bool create) override { inner_->Open(create); }
  int64_t Read(void* b, int64_t n) override { return inner_->Read(b, n); }
  int64_t Seek(int64_t o, int origin) override { return inner_->Seek(o, origin); }
  int64_t Write(const void* b, int64_t n) override {
    return owner_->Allow() ? inner_->Write(b, n) : 0;
  }
  int64_t ReadAt(int64_t pos, void* b, int64_t n) override { return inner_->ReadAt(pos, b, n); }
  int64_t WriteAt(int64_t pos, const void* b, int64_t n) override {
    return owner_->Allow() ? inner_->WriteAt(pos, b, n) : 0;
  }

 private:
  FaultyFiles* owner_;
  TAbstractFile* inner_;
};

}  // namespace

TAbstractFile* FaultyFiles::OpenTableFile(const std::string& name, uint8_t store_mode,
                                          bool read_only, bool exclusive, bool create) {
  // Only an open that creates a file counts as a write; opening an existing file never consults
  // Allow.
  if (create && !Allow()) throw Exception("FaultyFiles.OpenTableFile - injected fault");
  TAbstractFile* inner = inner_->OpenTableFile(name, store_mode, read_only, exclusive, create);
  // The returned pointer stays valid until CloseTableFile erases its wrapper.
  open_.push_back(std::make_unique<FaultyFile>(this, inner));
  return open_.back().get();
}

void FaultyFiles::CloseTableFile(TAbstractFile* file) {
  auto it =
      std::find_if(open_.begin(), open_.end(),
                   [file](const std::unique_ptr<TAbstractFile>& f) { return f.get() == file; });
  // A pointer not found in open_, such as one already closed, is ignored.
  if (it == open_.end()) return;
  // The inner provider gets back its own file, and this happens before erase destroys the wrapper
  // that holds the inner pointer.
  inner_->CloseTableFile(static_cast<FaultyFile*>(file)->Inner());
  open_.erase(it);
}

}  // namespace vel::test
