#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/AbstractFile.h"
#include "engine/files/TableFileProvider.h"
#include "engine/platform/Exception.h"

namespace vel::test {

// Counts the writes (Write, WriteAt, SetSize) of every file it hands out and,
// from the n-th one on, lets none of them reach the real file: the first
// failing call raises and every later one fails too, as if the process had
// died at that moment.
class FaultyFiles : public TvlTableFileProvider {
 public:
  explicit FaultyFiles(TvlTableFileProvider* inner) : inner_(inner) {}

  // 0: never fail.
  void FailFromWrite(int64_t n) { fail_from_ = n; }
  int64_t Writes() const { return writes_; }
  bool Failed() const { return failed_; }

  // Counts one write; false once writes fail.
  bool Allow() {
    ++writes_;
    if (fail_from_ > 0 && writes_ >= fail_from_) failed_ = true;
    return !failed_;
  }

  std::string LocationPath() const override { return inner_->LocationPath(); }
  uint8_t LocationStoreMode() const override { return inner_->LocationStoreMode(); }
  TAbstractFile* OpenTableFile(const std::string& name, uint8_t store_mode, bool read_only,
                               bool exclusive, bool create) override;
  void CloseTableFile(TAbstractFile* file) override;
  bool TableFileExists(const std::string& name, uint8_t store_mode) override {
    return inner_->TableFileExists(name, store_mode);
  }
  bool DeleteTableFile(const std::string& name, uint8_t store_mode) override {
    return Allow() && inner_->DeleteTableFile(name, store_mode);
  }
  bool RenameTableFile(const std::string& old_name, const std::string& new_name,
                       uint8_t store_mode) override {
    return Allow() && inner_->RenameTableFile(old_name, new_name, store_mode);
  }
  bool SaveTableFile(const std::string& name) override { return inner_->SaveTableFile(name); }
  void BeginUnit() override { inner_->BeginUnit(); }
  void EndUnit(bool commit) override { inner_->EndUnit(commit && !failed_); }

 protected:
  // Every operation is forwarded to the inner location: no store of its own.
  TAbstractPlainFileSystem* StoreFor(uint8_t) override {
    throw Exception("FaultyFiles has no store of its own");
  }

 private:
  TvlTableFileProvider* inner_;
  int64_t fail_from_ = 0;
  int64_t writes_ = 0;
  bool failed_ = false;
  std::vector<std::unique_ptr<TAbstractFile>> open_;
};

}  // namespace vel::test
