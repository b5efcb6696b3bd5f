/*
 * Gives a stream view of one BLOB field of the dataset's current record by forwarding reads,
 * writes, seeks and resizes to the dataset's cache stream for that field. Writes and size changes
 * mark the stream modified. Destruction then reports the change to the dataset before closing the
 * BLOB.
 */
#include "engine/dataset/VelBlobStream.h"

#include "engine/dataset/VelDataset.h"

namespace vel {

TVelBlobStream::TVelBlobStream(TVelDataset& dataset, TField& field, TBlobStreamMode mode)
    : dataset_(dataset), field_(field), mode_(mode) {
  // Only bmRead is allowed on a read-only dataset.
  if (mode != TBlobStreamMode::bmRead && dataset.ReadOnly()) {
    throw Exception("Error in TVelBlobStream.Create - Dataset is read only!");
  }
  cached_ = dataset.InternalCreateBLOBStream(field, mode);
  // Without a cache stream, the object stays closed and every call returns 0 or does nothing.
  if (cached_ != nullptr) {
    opened_ = true;
    // bmWrite cuts the cache at its current position. modified_ is reset afterwards, so opening
    // for write alone reports no change.
    if (mode == TBlobStreamMode::bmWrite) Truncate();
    modified_ = false;
  }
}

TVelBlobStream::~TVelBlobStream() {
  if (!opened_) return;
  try {
    // Errors are swallowed here because a destructor must not throw.
    if (modified_) dataset_.FieldChanged(&field_);
    dataset_.CloseBlob(field_);
  } catch (...) {
  }
}

int64_t TVelBlobStream::Read(void* buffer, int64_t count) {
  return opened_ ? cached_->Read(buffer, count) : 0;
}

int64_t TVelBlobStream::Write(const void* buffer, int64_t count) {
  if (mode_ == TBlobStreamMode::bmRead) {
    throw Exception("Error in TVelBlobStream.Write - blob stream is read only!");
  }
  modified_ = true;
  return opened_ ? cached_->Write(buffer, count) : 0;
}

int64_t TVelBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
  return opened_ ? cached_->Seek(offset, origin) : 0;
}

void TVelBlobStream::SetSize(int64_t size) {
  if (!opened_) return;
  cached_->SetSize(size);
  modified_ = true;
}

void TVelBlobStream::Truncate() {
  if (!opened_) return;
  cached_->SetSize(cached_->Position());
  modified_ = true;
}

}  // namespace vel
