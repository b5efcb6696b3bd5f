#pragma once

#include <cstdint>
#include <memory>

#include "engine/platform/DataSet.h"
#include "engine/platform/Stream.h"

namespace vel {

class TVelDataset;

// A stream over a BLOB field of the dataset's current record. It works on
// the dataset's cache stream for the field, which it keeps alive; the value
// reaches the table when the record is posted.
class TVelBlobStream : public TStream {
 public:
  TVelBlobStream(TVelDataset& dataset, TField& field, TBlobStreamMode mode);
  ~TVelBlobStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return opened_ ? cached_->Size() : 0; }
  void SetSize(int64_t size) override;
  // Cuts the value at the current position.
  void Truncate();
  bool Opened() const { return opened_; }

 private:
  TVelDataset& dataset_;
  TField& field_;
  TBlobStreamMode mode_;
  bool opened_ = false;
  bool modified_ = false;
  std::shared_ptr<TMemoryStream> cached_;
};

}  // namespace vel
