/*
 * Brings an older table's record file and indexes to the current version. ConvertToCurrentTable
 * keeps the old geometry and record start, switches version_, and recomputes the geometry. It then
 * has RelocateRecords rewrite the .dat file, and replaces cache_ and log_ for the new record size.
 * Tables before 2.099 gain case-insensitive "@@" indexes for string fields, and all indexes are
 * rebuilt and saved. RelocateRecords rewrites the file in place for memory or temporary stores,
 * and otherwise through a .dat$ scratch file renamed over .dat.
 */
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/files/AbstractPlainFileSystem.h"
#include "engine/platform/Clock.h"
#include "engine/platform/Exception.h"
#include "engine/tables/VelDataManager.h"

namespace vel {

using enum TFieldType;

// Brings a table older than 2.199 to the current version. The record area
// moves (the current header is longer, and tables older than 1.24 have a
// wider null bitmap), so the whole file is written anew and replaces the old
// one in one step.
void TVelDataManager::ConvertToCurrentTable() {
  auto lock = Lock();
  if (ReadOnly()) {
    throw Exception("Error in TVelDataManager.ConvertToCurrentTable - table is in ReadOnly mode!");
  }
  // Tables before 1.249 that have BLOB fields are refused, and the message gives the version to
  // two decimals.
  if (version_ < 1.249 && blob_field_count_ > 0) {
    char v[32];
    std::snprintf(v, sizeof v, "%.2f", version_);
    throw Exception(
        std::string("Error in TVelDataManager.ConvertToCurrentTable - this table format is not "
                    "supported, version = ") +
        v + "\nConvert the table with an older version of the engine first.");
  }
  // Captured before ComputeGeometry, which sets the new geometry and record start that
  // RelocateRecords writes to.
  const double old_version = version_;
  const TvlRecordGeometry old_geometry = geometry_;
  const int64_t old_start = records_start_;
  version_ = kCurrentTableVersion;
  ComputeGeometry();
  RelocateRecords(old_start, old_geometry);
  // The old cache and log were sized for the old record layout. The new log is given a twentieth
  // of physical memory plus one.
  cache_ = std::make_unique<TvlRecordsArray>(this, settings_.ExpectedRecordCount,
                                             !settings_.CacheEnabled);
  log_ = std::make_unique<TvlBufferLogArray>(dat_file_, records_start_, geometry_.RecordSize,
                                             SystemInfo().AvailablePhysicalMemory() / 20 + 1);
  // Each string field gets an "@@" index named after it unless one already exists.
  if (old_version < 2.099) {
    for (const TvlFieldHeader& f : fields_) {
      if (f.DataType == ftString && FindIndex("@@" + f.Name) < 0) {
        InternalAddIndex("@@" + f.Name, f.Name, f.Name, "", ixCaseInsensitive, false);
      }
    }
  }
  // The record layout changed, so every index is rebuilt from the relocated records.
  RebuildIndexes();
  SaveIndexes();
}

void TVelDataManager::RelocateRecords(int64_t old_start, const TvlRecordGeometry& old) {
  const int32_t n = record_count_;
  const size_t old_rs = static_cast<size_t>(old.RecordSize);
  const size_t new_rs = static_cast<size_t>(geometry_.RecordSize);
  // All records are read into one buffer in the old layout.
  std::vector<uint8_t> records(static_cast<size_t>(n) * old_rs);
  if (n > 0)
    dat_file_->ReadBufferAt(old_start, records.data(), static_cast<int64_t>(records.size()));

  // The new file: headers, then every record in the new layout.
  std::vector<uint8_t> out(static_cast<size_t>(records_start_) + static_cast<size_t>(n) * new_rs,
                           0);
  for (int32_t r = 0; r < n; ++r) {
    const uint8_t* src = &records[static_cast<size_t>(r) * old_rs];
    uint8_t* dst = &out[static_cast<size_t>(records_start_) + static_cast<size_t>(r) * new_rs];
    // Each part is copied to its new offset: the first DataSize + 4 bytes, the shorter of the two
    // null bitmaps, then the checksum slot. Bytes a wider bitmap adds stay zero.
    std::memcpy(dst, src, static_cast<size_t>(old.DataSize) + 4);
    std::memcpy(dst + geometry_.NullOffset(), src + old.NullOffset(),
                static_cast<size_t>(std::min(old.NullBytes, geometry_.NullBytes)));
    std::memcpy(dst + geometry_.ChecksumOffset(), src + old.ChecksumOffset(), 13);
  }
  // Headers go into the image through a scratch write of the current file
  // layout, then the whole image replaces the file.
  TAbstractFile* real = dat_file_;
  const std::string dat_name = FileNameOf(".dat");
  const uint8_t mode = FileStoreMode();
  const bool in_place = mode == kStoreMemory || mode == kStoreTemporary ||
                        files_->LocationStoreMode() == kStoreMemory;
  if (in_place) {
    dat_file_->WriteBufferAt(0, out.data(), static_cast<int64_t>(out.size()));
    dat_file_->SetSize(static_cast<int64_t>(out.size()));
    // SaveTableHeaders writes through dat_file_, which here is still the real file.
    SaveTableHeaders();
    return;
  }
  const std::string tmp_name = FileNameOf(".dat$");
  TAbstractFile* tmp = files_->OpenTableFile(tmp_name, mode, false, false, true);
  try {
    // dat_file_ points at the scratch file so SaveTableHeaders writes the headers there.
    dat_file_ = tmp;
    tmp->WriteBufferAt(0, out.data(), static_cast<int64_t>(out.size()));
    SaveTableHeaders();
    tmp->Flush();
  } catch (...) {
    // On failure the real file is restored and left untouched, and the scratch file is deleted.
    dat_file_ = real;
    files_->CloseTableFile(tmp);
    files_->DeleteTableFile(tmp_name, mode);
    throw;
  }
  dat_file_ = real;
  files_->CloseTableFile(tmp);
  // .dat is closed for the rename and reopened whether or not the rename worked, so dat_file_ is
  // set again before any throw.
  files_->CloseTableFile(dat_file_);
  dat_file_ = nullptr;
  const bool renamed = files_->RenameTableFile(tmp_name, dat_name, mode);
  dat_file_ = files_->OpenTableFile(dat_name, mode, false, false, false);
  if (!renamed) {
    files_->DeleteTableFile(tmp_name, mode);
    throw Exception("Error in TVelDataManager.ConvertToCurrentTable - " + dat_name +
                    " file cannot be replaced.");
  }
}

}  // namespace vel
