/*
 * Stores each record's variable-length values for its BLOB fields as runs of fixed-size blocks in
 * the .bdf file. The .bif file holds a compressed image of every value's sizes, checksum and runs,
 * plus the list of free runs. LoadBLOBHeaders checks and decodes that image into blob_headers_ and
 * free_runs_, and SaveBLOBHeaders writes it back. WriteBLOBValue compresses and, if needed,
 * encrypts the bytes, takes blocks from free_runs_ or past next_block_, and hands the padded bytes
 * to log_. ReadBLOBValue flushes that log, then reads, decrypts, decompresses and checks the
 * checksum. Blocks given up by a write or delete wait in pending_runs_ and join free_runs_ only at
 * the next save.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/codec/ChecksumString.h"
#include "engine/codec/Compression.h"
#include "engine/platform/Bytes.h"
#include "engine/platform/Exception.h"
#include "engine/tables/VelDataManager.h"

namespace vel {

// <table>.bif: int32 ImageSize, then the image compressed with mode 1. The
// image: a 24-byte header (int32 BlockSize, int32 FreeRunCount, int32
// BLOBFieldCount, int32 RecordCount, float64 Version); the 32-byte headers
// of every record in record order; their run lists in the same order (8
// bytes a run: int32 FirstBlock, int32 BlockCount); the free runs.
// <table>.bdf: blocks of BlockSize bytes.
namespace {

constexpr size_t kBlobFileHeaderSize = 24;
constexpr size_t kBlobHeaderSize = 32;
// A .bif file larger than 2^31 bytes is refused before any buffer is allocated for it.
constexpr int64_t kMaxImageSize = int64_t{1} << 31;

std::string Num(int64_t v) { return std::to_string(v); }

}  // namespace

void TVelDataManager::OpenBlobFiles(bool create) {
  const uint8_t mode = FileStoreMode();
  const bool ro = ReadOnly();
  // The .bif file is opened first, then the .bdf file; ext[2] is 'i' only for ".bif", which picks
  // the member the opened file is stored in.
  for (const char* ext : {".bif", ".bdf"}) {
    const std::string name = FileNameOf(ext);
    TAbstractFile*& file = ext[2] == 'i' ? bif_file_ : bdf_file_;
    try {
      // In mode 3, when the location's own mode is not 3, a file found in mode 0 also counts as
      // existing. A missing file is created only when the table is writable, so a read-only table
      // with a missing file opens without creating it.
      bool exists =
          create || files_->TableFileExists(name, mode) ||
          (mode == 3 && files_->LocationStoreMode() != 3 && files_->TableFileExists(name, 0));
      file = files_->OpenTableFile(name, mode, ro, false, create || (!exists && !ro));
    } catch (const std::exception&) {
      // A failure on either file closes the table's files, including a .bif already opened, and
      // the message names the file and both flags.
      CloseFiles();
      throw Exception("TVelDataManager.OpenFiles - can not open file \"" + name +
                      "\", bCreated = " + (create ? "1" : "0") +
                      ", ReadOnly = " + (ro ? "1" : "0"));
    }
  }
}

// Returns false on any inconsistency in the image rather than throwing; only the unsupported
// version range throws.
bool TVelDataManager::LoadBLOBHeaders() {
  blob_headers_.clear();
  free_runs_.clear();
  pending_runs_.clear();
  const int64_t bdf_size = bdf_file_->GetSize();
  const int64_t bif_size = bif_file_->GetSize();
  std::vector<uint8_t> image;
  // Tables before 1.249 keep the image uncompressed with no size prefix. Versions from 1.249 up to
  // 2.199 are refused, and later ones carry an int32 size followed by mode-1 compressed bytes.
  if (version_ < 1.249) {
    if (bif_size > kMaxImageSize) return false;
    image.resize(static_cast<size_t>(bif_size));
    if (bif_size > 0) bif_file_->ReadBufferAt(0, image.data(), bif_size);
  } else if (version_ < 2.199) {
    throw Exception(
        "Unsupported table format. Convert the table with an older version of the engine first.");
  } else {
    if (bif_size < 4 || bif_size > kMaxImageSize) return false;
    std::vector<uint8_t> stored(static_cast<size_t>(bif_size));
    bif_file_->ReadBufferAt(0, stored.data(), bif_size);
    const int32_t image_size = LoadLe<int32_t>(stored.data());
    // The stated size must at least cover the 24-byte file header.
    if (image_size < static_cast<int32_t>(kBlobFileHeaderSize)) return false;
    // More than the compressed bytes can expand to is damage, not a reason
    // to allocate.
    if (uint64_t(image_size) > vlMaxExpandedSize(1, stored.size() - 4)) return false;
    size_t out_size = static_cast<size_t>(image_size);
    if (!vlDecompressBuffer(stored.data() + 4, stored.size() - 4, image, 1, out_size) ||
        out_size != static_cast<size_t>(image_size)) {
      return false;
    }
  }
  if (image.size() < kBlobFileHeaderSize) return false;
  const int32_t block_size = LoadLe<int32_t>(&image[0]);
  const int32_t free_count = LoadLe<int32_t>(&image[4]);
  const int32_t field_count = LoadLe<int32_t>(&image[8]);
  const int32_t records = LoadLe<int32_t>(&image[12]);
  // The field count must equal the table's, because headers are found at rec_no *
  // blob_field_count_ + field_no.
  if (block_size < 1 || free_count < 0 || field_count != blob_field_count_ || records < 0) {
    return false;
  }
  // Computed in 64 bits so a large record count cannot overflow. For example, 10 records with 2
  // BLOB fields give 20 headers, which need 24 + 20 * 32 = 664 bytes of image.
  const uint64_t headers = uint64_t(records) * uint64_t(field_count);
  if (kBlobFileHeaderSize + headers * kBlobHeaderSize > image.size()) return false;
  blob_block_size_ = block_size;
  // The partial block at the end of .bdf is not counted: 10000 bytes with 512-byte blocks gives
  // 19. Every run must lie wholly below this block.
  next_block_ = bdf_size / block_size;
  auto valid_run = [&](const TvlBlockRun& r) {
    return r.FirstBlock >= 0 && r.BlockCount >= 1 &&
           int64_t{r.FirstBlock} + r.BlockCount <= next_block_;
  };
  // Checks that all count entries of 8 bytes lie inside the image, and validates each run before
  // it is appended.
  auto read_runs = [&](uint64_t offset, int32_t count, std::vector<TvlBlockRun>& runs) {
    if (count < 0 || offset + uint64_t(count) * 8 > image.size()) return false;
    for (int32_t k = 0; k < count; ++k) {
      TvlBlockRun r{LoadLe<int32_t>(&image[offset + 8 * uint64_t(k)]),
                    LoadLe<int32_t>(&image[offset + 8 * uint64_t(k) + 4])};
      if (!valid_run(r)) return false;
      runs.push_back(r);
    }
    return true;
  };
  blob_headers_.resize(headers);
  // Free runs are read from the end of the furthest run list. This starts at the end of the header
  // array for when no value has runs.
  uint64_t runs_end = kBlobFileHeaderSize + headers * kBlobHeaderSize;
  for (uint64_t i = 0; i < headers; ++i) {
    const uint8_t* p = &image[kBlobFileHeaderSize + i * kBlobHeaderSize];
    TvlBLOBHeader& h = blob_headers_[i];
    const int32_t run_count = LoadLe<int32_t>(p);
    // The offset is absolute within the image, not relative to the run area.
    const uint32_t runs_offset = LoadLe<uint32_t>(p + 4);
    h.StoredSize = LoadLe<int32_t>(p + 8);
    h.Size = LoadLe<int32_t>(p + 12);
    std::memcpy(h.Checksum, p + 16, 16);
    // A header with no runs is an empty value, and its stored sizes and checksum are discarded.
    if (run_count <= 0) {
      h = TvlBLOBHeader{};
      continue;
    }
    if (h.StoredSize <= 0 || h.Size < 0 || !read_runs(runs_offset, run_count, h.Runs)) {
      return false;
    }
    int64_t blocks = 0;
    for (const TvlBlockRun& r : h.Runs) blocks += r.BlockCount;
    // The runs must hold the stored bytes: 1300 stored bytes with 512-byte blocks need at least 3
    // blocks (1536 bytes).
    if (blocks * block_size < h.StoredSize) return false;
    // Size may not exceed what StoredSize could expand to under the table's BLOB compression mode.
    if (uint64_t(h.Size) > vlMaxExpandedSize(blob_compression_, uint64_t(h.StoredSize))) {
      return false;
    }
    runs_end = std::max<uint64_t>(runs_end, runs_offset + uint64_t(run_count) * 8);
  }
  if (!read_runs(runs_end, free_count, free_runs_)) return false;
  return true;
}

void TVelDataManager::SaveBLOBHeaders(bool force) {
  // force lets a read-only table save anyway. A table with no BLOB fields or no .bif file writes
  // nothing.
  if (blob_field_count_ == 0 || !bif_file_ || (ReadOnly() && !force)) return;
  const int32_t records = record_count_;
  const size_t bfc = static_cast<size_t>(blob_field_count_);
  std::vector<TvlBlockRun> free_runs = free_runs_;
  // Blocks released since the last save become free only in the image written here.
  free_runs.insert(free_runs.end(), pending_runs_.begin(), pending_runs_.end());
  // With no records every block is unused, so the free list is dropped and .bdf is emptied below.
  if (records == 0) free_runs.clear();
  std::vector<uint8_t> image(kBlobFileHeaderSize, 0);
  StoreLe<int32_t>(&image[0], blob_block_size_);
  StoreLe<int32_t>(&image[4], static_cast<int32_t>(free_runs.size()));
  StoreLe<int32_t>(&image[8], blob_field_count_);
  StoreLe<int32_t>(&image[12], records);
  // The image is stamped with the current table version, whatever version_ holds.
  StoreLe<double>(&image[16], kCurrentTableVersion);
  if (records > 0) {
    const size_t headers = static_cast<size_t>(records) * bfc;
    image.resize(kBlobFileHeaderSize + headers * kBlobHeaderSize, 0);
    // Each header gets the offset its list will have, and the second loop appends the lists in the
    // same order. For 3 headers with 2, 0 and 1 runs, the offsets are 120, 136 and 136, and the
    // lists fill bytes 120 to 143.
    uint32_t runs_offset = static_cast<uint32_t>(image.size());
    for (size_t i = 0; i < headers; ++i) {
      TvlBLOBHeader& h = blob_headers_[i];
      // A header with no stored bytes is written, and left in memory, as an empty value with zero
      // runs.
      if (h.StoredSize <= 0) h = TvlBLOBHeader{};
      uint8_t* p = &image[kBlobFileHeaderSize + i * kBlobHeaderSize];
      StoreLe<int32_t>(p, static_cast<int32_t>(h.Runs.size()));
      // Empty values carry the running offset too (where their list would be).
      StoreLe<uint32_t>(p + 4, runs_offset);
      StoreLe<int32_t>(p + 8, h.StoredSize);
      StoreLe<int32_t>(p + 12, h.Size);
      std::memcpy(p + 16, h.Checksum, 16);
      runs_offset += static_cast<uint32_t>(h.Runs.size() * 8);
    }
    for (size_t i = 0; i < headers; ++i) {
      for (const TvlBlockRun& r : blob_headers_[i].Runs) {
        const size_t at = image.size();
        image.resize(at + 8);
        StoreLe<int32_t>(&image[at], r.FirstBlock);
        StoreLe<int32_t>(&image[at + 4], r.BlockCount);
      }
    }
  }
  // Free runs follow the last list, where LoadBLOBHeaders looks for them.
  for (const TvlBlockRun& r : free_runs) {
    const size_t at = image.size();
    image.resize(at + 8);
    StoreLe<int32_t>(&image[at], r.FirstBlock);
    StoreLe<int32_t>(&image[at + 4], r.BlockCount);
  }
  std::vector<uint8_t> packed;
  if (!vlCompressBuffer(image.data(), image.size(), packed, 1)) {
    throw Exception("Error in TVelDataManager.SaveBLOBHeaders - compressing error.");
  }
  std::vector<uint8_t> out(4 + packed.size());
  // The prefix holds the uncompressed size, which LoadBLOBHeaders requires decompression to
  // reproduce exactly.
  StoreLe<int32_t>(out.data(), static_cast<int32_t>(image.size()));
  std::memcpy(out.data() + 4, packed.data(), packed.size());
  if (records == 0) {
    bdf_file_->SetSize(0);
    next_block_ = 0;
  }
  // One write of the whole new image, then the length: the old image is
  // never cut before the new one is complete.
  bif_file_->WriteBufferAt(0, out.data(), static_cast<int64_t>(out.size()));
  bif_file_->SetSize(static_cast<int64_t>(out.size()));
  bif_file_->Flush();
  bdf_file_->Flush();
  // From here, released blocks can be handed to new values by WriteBLOBValue.
  free_runs_ = records == 0 ? std::vector<TvlBlockRun>{} : free_runs;
  pending_runs_.clear();
  blob_dirty_ = false;
}

void TVelDataManager::ValidateBlobField(int field_no, int32_t rec_no, const char* op) const {
  // op names the calling method in the message.
  if (field_no < 0 || field_no >= blob_field_count_) {
    throw Exception(std::string("Error in TVelDataManager.") + op +
                    " - 0 pointer to pFieldHeader, fieldNum = .");
  }
  if (rec_no < 0 || rec_no >= record_count_) {
    throw Exception(std::string("Error in TVelDataManager.") + op + " - invalid record number " +
                    Num(rec_no));
  }
}

const TvlBLOBHeader& TVelDataManager::BLOBHeader(int field_no, int32_t rec_no) const {
  ValidateBlobField(field_no, rec_no, "BLOBHeader");
  // Flat layout, one row per record: with 3 BLOB fields, record 4 field 1 is entry 4 * 3 + 1 = 13.
  return blob_headers_[static_cast<size_t>(rec_no) * blob_field_count_ + field_no];
}

void TVelDataManager::ReleaseRuns(std::vector<TvlBlockRun>& runs) {
  // Blocks go to pending_runs_, not free_runs_, so no other value is given them before a save
  // records this change.
  pending_runs_.insert(pending_runs_.end(), runs.begin(), runs.end());
  runs.clear();
  blob_dirty_ = true;
}

void TVelDataManager::DeleteBLOBValue(int field_no, int32_t rec_no) {
  auto lock = Lock();
  ValidateBlobField(field_no, rec_no, "DeleteBLOBValue");
  TvlBLOBHeader& h = blob_headers_[static_cast<size_t>(rec_no) * blob_field_count_ + field_no];
  ReleaseRuns(h.Runs);
  // Sizes and checksum go back to their defaults along with the runs.
  h = TvlBLOBHeader{};
}

void TVelDataManager::vlAddBLOBRecord() {
  // Each record must already have its row of headers before one more row is appended.
  if (blob_headers_.size() != static_cast<size_t>(record_count_) * blob_field_count_) {
    throw Exception(
        "TVelDataManager.vlAddBLOBRecord - blobMap.ItemCount <> blobFileHeader.RecordCount");
  }
  blob_headers_.resize(blob_headers_.size() + static_cast<size_t>(blob_field_count_));
  blob_dirty_ = true;
}

// Releases the record's values and moves the last record's headers into its
// place, as the record itself moves.
void TVelDataManager::DeleteBLOBRecord(int32_t rec_no, int32_t last) {
  const size_t bfc = static_cast<size_t>(blob_field_count_);
  for (size_t k = 0; k < bfc; ++k)
    ReleaseRuns(blob_headers_[static_cast<size_t>(rec_no) * bfc + k].Runs);
  // last is the index of the last record. With 5 records, 2 fields and rec_no 1, headers 8 and 9
  // move to 2 and 3, and the array is cut to 8 entries. When rec_no is last, only the cut happens.
  if (rec_no != last) {
    for (size_t k = 0; k < bfc; ++k) {
      blob_headers_[static_cast<size_t>(rec_no) * bfc + k] =
          std::move(blob_headers_[static_cast<size_t>(last) * bfc + k]);
    }
  }
  blob_headers_.resize(static_cast<size_t>(last) * bfc);
  blob_dirty_ = true;
}

void TVelDataManager::EmptyBlobFiles() {
  blob_headers_.clear();
  free_runs_.clear();
  pending_runs_.clear();
  next_block_ = 0;
  // Every block is gone; .bif is rewritten at the next save because blob_dirty_ is set.
  bdf_file_->SetSize(0);
  blob_dirty_ = true;
}

void TVelDataManager::WriteBLOBValue(const uint8_t* data, size_t size, int field_no, int32_t rec_no,
                                     bool graphic_field) {
  auto lock = Lock();
  ValidateBlobField(field_no, rec_no, "WriteBLOBValue");
  if (ReadOnly()) {
    throw Exception("Error in TVelDataManager.vlWriteBLOBValue - table is in ReadOnly mode!");
  }
  // Writing zero bytes deletes the value.
  if (size == 0) {
    DeleteBLOBValue(field_no, rec_no);
    FlushIfDue();
    return;
  }
  // A graphic stream (1 0 0 1, "BM" at offset 8) is stored without its
  // 8-byte header, for graphic fields only.
  if (graphic_field && size >= 10 && data[0] == 1 && data[1] == 0 && data[2] == 0 && data[3] == 1 &&
      data[8] == 'B' && data[9] == 'M') {
    data += 8;
    size -= 8;
  }
  if (size > static_cast<size_t>(INT32_MAX / 2)) {
    throw Exception("Error in TVelDataManager.vlWriteBLOBValue - the value is too large.");
  }
  TvlBLOBHeader h;
  h.Size = static_cast<int32_t>(size);
  // The checksum covers the plain bytes after any graphic header is removed; ReadBLOBValue checks
  // it after decompressing.
  vlStoreChecksumString(vlChecksumString(data, size), h.Checksum, kBlobChecksumSlotSize);
  std::vector<uint8_t> stored;
  if (blob_compression_ != 0) {
    bool ok = false;
    try {
      ok = vlCompressBuffer(data, size, stored, blob_compression_);
    } catch (const std::exception&) {
      throw Exception("Error in TVelDataManager.vlReadBLOBValue - decompressing error, mode=" +
                      Num(blob_compression_) + ".");
    }
    if (!ok) {
      throw Exception(
          "Error in TVelDataManager.vlWriteBLOBValue - vlCompress compressing error! "
          "mode = " +
          Num(blob_compression_) + ", tSize = " + Num(h.Size) +
          ", hSize = " + Num(static_cast<int64_t>(stored.size())));
    }
  } else {
    stored.assign(data, data + size);
  }
  // Encryption applies to the compressed bytes, and ReadBLOBValue decrypts before it decompresses.
  if (encrypted_) {
    if (settings_.Password.empty()) {
      throw Exception("Error in TVelDataManager.vlWriteBLOBValue - no password specified.");
    }
    if (!Cipher().Encrypt(stored.data(), stored.size())) {
      throw Exception("Error in TVelDataManager.vlWriteBLOBValue - decoding error.");
    }
  }
  h.StoredSize = static_cast<int32_t>(stored.size());
  const int64_t bs = blob_block_size_;
  // Blocks needed, rounded up: 1300 bytes with 512-byte blocks need 3.
  int64_t need = (h.StoredSize + bs - 1) / bs;
  // The old value's blocks are released (reused after the next save).
  TvlBLOBHeader& slot = blob_headers_[static_cast<size_t>(rec_no) * blob_field_count_ + field_no];
  // Released before allocation, so the old blocks wait in pending_runs_ and this write cannot take
  // them back.
  ReleaseRuns(slot.Runs);
  // Runs are taken from the back of free_runs_. A longer run is split from its front: with 3
  // needed and a last run of {40, 5}, the value gets {40, 3} and {43, 2} stays free.
  while (need > 0 && !free_runs_.empty()) {
    TvlBlockRun& last = free_runs_.back();
    if (last.BlockCount > need) {
      h.Runs.push_back({last.FirstBlock, static_cast<int32_t>(need)});
      last.FirstBlock += static_cast<int32_t>(need);
      last.BlockCount -= static_cast<int32_t>(need);
      need = 0;
    } else {
      h.Runs.push_back(last);
      need -= last.BlockCount;
      free_runs_.pop_back();
    }
  }
  if (need > 0) {
    // Block numbers are stored as int32, so growth past INT32_MAX blocks is refused.
    if (next_block_ + need > INT32_MAX) {
      throw Exception("Error in TVelDataManager.vlWriteBLOBValue - the BLOB file is full.");
    }
    h.Runs.push_back({static_cast<int32_t>(next_block_), static_cast<int32_t>(need)});
    next_block_ += need;
  }
  int64_t blocks = 0;
  for (const TvlBlockRun& r : h.Runs) blocks += r.BlockCount;
  // The buffer is padded to whole blocks with a zeroed tail, so every block the runs cover is
  // written in full.
  const size_t padded = static_cast<size_t>(blocks * bs);
  auto buffer = std::make_unique<uint8_t[]>(padded);
  std::memcpy(buffer.get(), stored.data(), stored.size());
  std::memset(buffer.get() + stored.size(), 0, padded - stored.size());
  // The bytes go to log_ instead of straight into .bdf, which is why ReadBLOBValue flushes the log
  // first.
  log_->AddBlobData(rec_no, std::move(buffer), padded, h.Runs);
  slot = std::move(h);
  blob_dirty_ = true;
  ++change_count_;
  FlushIfDue();
}

std::vector<uint8_t> TVelDataManager::ReadBLOBValue(int field_no, int32_t rec_no) {
  auto lock = Lock();
  ValidateBlobField(field_no, rec_no, "ReadBLOBValue");
  const TvlBLOBHeader& h =
      blob_headers_[static_cast<size_t>(rec_no) * blob_field_count_ + field_no];
  // An empty value returns an empty vector without touching the files.
  if (h.Runs.empty() || h.StoredSize <= 0) return {};
  // Pending log entries are written first so the value's blocks hold their bytes in .bdf.
  if (log_->EntryCount() > 0 && !ReadOnly()) FlushBuffers();
  const TvlBLOBHeader& v =
      blob_headers_[static_cast<size_t>(rec_no) * blob_field_count_ + field_no];
  std::vector<uint8_t> stored(static_cast<size_t>(v.StoredSize));
  size_t done = 0;
  for (const TvlBlockRun& r : v.Runs) {
    // Each run gives at most its blocks' bytes, and the last only what remains. StoredSize 1300
    // with runs {7, 2} and {40, 1} at 512 bytes reads 1024 bytes from block 7 and 276 from block
    // 40.
    const size_t n =
        std::min(stored.size() - done, size_t(r.BlockCount) * size_t(blob_block_size_));
    bdf_file_->ReadBufferAt(int64_t{r.FirstBlock} * blob_block_size_, stored.data() + done,
                            static_cast<int64_t>(n));
    done += n;
    if (done == stored.size()) break;
  }
  if (encrypted_) {
    if (settings_.Password.empty()) {
      throw Exception("Error in TVelDataManager.vlReadBLOBValue - no password specified.");
    }
    if (!Cipher().Decrypt(stored.data(), stored.size())) {
      throw Exception("Error in TVelDataManager.vlReadBLOBValue - decoding error.");
    }
  }
  std::vector<uint8_t> plain;
  if (blob_compression_ != 0) {
    if (version_ < 2.199 && blob_compression_ == 1) {
      throw Exception(
          "Error in TVelDataManager.vlReadBLOBValue - table version too old. Try to "
          "open it by Vellum version 2.20");
    }
    // Starts at the expected size and must equal Size after decompressing.
    size_t produced = static_cast<size_t>(v.Size);
    bool ok;
    try {
      ok = vlDecompressBuffer(stored.data(), stored.size(), plain, blob_compression_, produced);
    } catch (const std::exception&) {
      throw Exception("Error in TVelDataManager.vlReadBLOBValue - decompressing error, mode=" +
                      Num(blob_compression_) + ".");
    }
    const std::string tail = "mode = " + Num(blob_compression_) +
                             ", k = " + Num(static_cast<int64_t>(produced)) +
                             ", tSize = " + Num(v.Size) + ", hSize = " + Num(v.StoredSize);
    if (!ok) {
      throw Exception(
          "Error in TVelDataManager.vlReadBLOBValue - vlDecompress decompressing "
          "error! " +
          tail);
    }
    if (produced != static_cast<size_t>(v.Size)) {
      throw Exception("Error in TVelDataManager.vlReadBLOBValue - decompressing error! " + tail);
    }
  } else {
    // Uncompressed, the stored bytes are the value itself, cut to Size.
    plain = std::move(stored);
    plain.resize(static_cast<size_t>(v.Size));
  }
  // A mismatch between the plain bytes and the checksum from the header fails the read.
  if (!vlChecksumStringMatches(vlChecksumString(plain.data(), plain.size()), v.Checksum,
                               kBlobChecksumSlotSize)) {
    throw Exception("Error in TVelDataManager.vlReadBLOBValue - crc error");
  }
  return plain;
}

}  // namespace vel
