/*
 * Implements the page level of a container file. The constructor either creates a file, writing a
 * fresh header and an optional key block, or opens one: it settles any unfinished journal unit,
 * then loads and validates the header. Either way it ends by unlocking the container key from the
 * password. Page reads and writes move a 32-byte page header plus the data area through the shared
 * io_buffer_ in one transfer, checksumming the stored bytes and enciphering with a cipher cached
 * per key. Each page operation resets last_error_ and sets a kErr code on failure; AddPages grows
 * the stream ahead of PageCount.
 */
#include "engine/files/PageFileManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "engine/codec/Checksums.h"
#include "engine/codec/RandomSource.h"
#include "engine/files/ContainerFaults.h"
#include "engine/files/DIRManager.h"
#include "engine/files/FileSettings.h"
#include "engine/platform/Bytes.h"
#include "engine/platform/Exception.h"

namespace vel {
namespace {

constexpr char kSignature[8] = {'V', 'L', 'S', 'F', 'S', 'S', 'G', 'N'};

// Covers bytes 12..255, everything after the signature and the checksum field itself: 244 bytes,
// the 61 words the layout describes.
uint32_t HeaderChecksum(const uint8_t* h) { return vlXor32(h + 12, kContainerHeaderSize - 12); }

[[noreturn]] void CorruptHeader() {
  throw Exception("TVSingleFileSystem.LoadHeader - Invalid VSFS file, header is corrupted.");
}

// Types other than 0 and 1 yield 0; readers compare checksums only for types 0 and 1, so such
// pages are never checksum-checked.
uint32_t PageChecksum(const uint8_t* data, size_t size, uint8_t type) {
  if (type == 0) return vlXor32(data, size);
  if (type == 1) return vlCrc16Arc(data, size);
  return 0;
}

}  // namespace

TPageFileManager::TPageFileManager(const std::string& file_name, uint16_t mode,
                                   const std::string& password, bool in_memory, int32_t page_size,
                                   int32_t extent_page_count, int64_t max_part_size)
    : file_name_(file_name), in_memory_(in_memory) {
  // These geometry checks run even when opening, so openers such as IsContainerEncrypted pass
  // valid dummy values.
  if (page_size < kMinPageSize) {
    throw Exception("TPageFileManager.Create - page size should be >= " +
                    std::to_string(kMinPageSize) + "bytes .");
  }
  if (extent_page_count <= 0) {
    throw Exception("TPageFileManager.Create - extent page count should be >= 1 Page.");
  }
  // CreateNew is handled as Create plus SetCreateNew, which makes the stream refuse an existing
  // file.
  const bool create_new = mode == kModeCreateNew;
  if (create_new) mode = kModeCreate;
  if (mode == kModeCreate) {
    read_only_ = false;
    exclusive_ = true;
  } else {
    // Example: mode 18 (2 | 16) opens read-write and exclusive; mode 0 opens read-only and shared.
    read_only_ = (mode & kModeAccessMask) == kModeRead;
    exclusive_ = (mode & kModeShareExclusive) != 0;
  }
  if (mode == kModeCreate) {
    stream_ =
        std::make_unique<TVSFSHugeFile>(file_name, max_part_size, in_memory, exclusive_, false);
    stream_->SetCreateNew(create_new);
    if (!stream_->InternalOpen(true, false)) {
      throw Exception("Cannot create file \"" + file_name + "\"");
    }
    // The journal of a container this one replaces means nothing for it.
    if (!in_memory) ::unlink(TvlContainerJournal::PathFor(file_name).c_str());
    // A fresh container has only the header page: FirstExtentPage 1, PageCount 1, and every other
    // count zero.
    header_.fill(0);
    std::memcpy(header_.data(), kSignature, 8);
    StoreLe<float>(&header_[12], 5.0f);
    SetField(16, page_size);
    SetField(20, extent_page_count);
    SetField(24, 1);
    SetField(48, 1);
    if (!password.empty()) {
      header_[224] = 1;
      FillKeyBlock(&header_[52], password);
    }
    // The header is written before AttachJournal hands the stream a journal.
    SaveHeader();
    AttachJournal();
  } else {
    struct stat st;
    if (!in_memory && ::stat(file_name.c_str(), &st) != 0) {
      throw Exception("File '" + file_name + "' not found");
    }
    if (in_memory && ::stat(file_name.c_str(), &st) != 0) {
      throw Exception("File '" + file_name + "' not found");
    }
    // A part size of -1 is passed when opening; the geometry comes from the file's header.
    stream_ = std::make_unique<TVSFSHugeFile>(file_name, -1, in_memory, exclusive_, read_only_);
    if (!stream_->InternalOpen(false, true)) {
      size_t slash = file_name.rfind('/');
      throw Exception("File " +
                      (slash == std::string::npos ? file_name : file_name.substr(slash + 1)) +
                      " has corrupted header.");
    }
    // A unit that a writer left unfinished is rolled back before anything
    // reads the container; an opening that cannot write it refuses it.
    if (in_memory && !read_only_) {
      // Three cases: an in-memory writer rolls back from the journal, a read-only or in-memory
      // opener refuses a left-behind journal with ENeedsRecovery, and a disk writer attaches the
      // journal.
      TvlContainerJournal::RollBackInMemory(*stream_, file_name);
    } else if (read_only_ || in_memory) {
      if (TvlJournalFile::LeftBehind(TvlContainerJournal::PathFor(file_name))) {
        throw ENeedsRecovery(file_name);
      }
    } else {
      AttachJournal();
    }
    LoadHeader();
    // The journal was attached while header_ was still zero, so its page size is only correct once
    // it is set after LoadHeader.
    if (journal_) journal_->SetPageSize(PageSize());
  }
  // A wrong or empty password does not fail construction: key_ stays empty, encrypted pages then
  // fail with kErrDecrypt, and PasswordOpens reports false.
  if (Encrypted() && !UnlockKeyBlock(&header_[52], password, key_)) key_.clear();
}

TPageFileManager::~TPageFileManager() {
  // The stream's journal pointer is cleared first so it never refers to a destroyed journal.
  if (stream_) stream_->SetJournal(nullptr);
  journal_.reset();
}

void TPageFileManager::AttachJournal() {
  // No journal for in-memory or read-only containers, or when FileSettings disables it.
  if (in_memory_ || read_only_ || !FileSettings().Journal) return;
  journal_ = std::make_unique<TvlContainerJournal>(*stream_, file_name_, PageSize());
  journal_->Open();
  stream_->SetJournal(journal_.get());
}

// Header fields are little-endian int32 at the byte offsets in the layout.
int32_t TPageFileManager::Field(size_t off) const { return LoadLe<int32_t>(&header_[off]); }
void TPageFileManager::SetField(size_t off, int32_t v) { StoreLe<int32_t>(&header_[off], v); }

void TPageFileManager::LoadHeader() {
  stream_->Seek(kSeekBeginning, 0);
  // A short read, as from a file under 256 bytes, counts as corruption.
  if (stream_->Read(header_.data(), kContainerHeaderSize) != kContainerHeaderSize) CorruptHeader();
  if (std::memcmp(header_.data(), kSignature, 8) != 0 ||
      LoadLe<uint32_t>(&header_[8]) != HeaderChecksum(header_.data())) {
    CorruptHeader();
  }
  ValidateHeader(stream_->GetSize());
}

// Everything the layers above use from the header is checked once here.
void TPageFileManager::ValidateHeader(int64_t /*stream_size*/) {
  // Ranges: page size 544 bytes to 1 MiB, 1 to 4096 pages per extent, first extent page exactly 1,
  // the directory start inside the counted pages, and an encrypted flag of 0 or 1.
  const int32_t ps = PageSize(), epc = ExtentPageCount();
  if (ps < kMinPageSize || ps > kMaxPageSize || epc < 1 || epc > 4096 || FirstExtentPage() != 1 ||
      PageCount() < 1 || GAMPageCount() < 0 || PFSPageCount() < 0 || DirPageCount() < 0 ||
      DirItemCount() < 0 || FirstDirPage() < 0 || FirstDirPage() >= PageCount() ||
      DirPageCount() > PageCount() || header_[224] > 1) {
    CorruptHeader();
  }
  // Example: with 4096-byte pages, (4096 - 32) / 512 = 7 entries per page, so 3 directory pages
  // hold at most 21 items.
  const int64_t entries_per_page = (ps - kPageHeaderSize) / 512;
  if (int64_t{DirItemCount()} > int64_t{DirPageCount()} * entries_per_page ||
      (DirPageCount() > 0 && FirstDirPage() < 1)) {
    CorruptHeader();
  }
}

void TPageFileManager::SaveHeader() {
  // A read-only container never writes; the checksum is recomputed on every save, so values set
  // through the setters are covered.
  if (read_only_) return;
  StoreLe<uint32_t>(&header_[8], HeaderChecksum(header_.data()));
  stream_->Seek(kSeekBeginning, 0);
  stream_->WriteBuffer(header_.data(), kContainerHeaderSize);
}

void TPageFileManager::Flush() { stream_->Flush(); }

void TPageFileManager::TrimToPageCount() {
  if (read_only_) return;
  // Example: 10 pages of 4096 bytes cut the stream to 40960 bytes, dropping the slack AddPages
  // added.
  const int64_t size = int64_t{PageCount()} * PageSize();
  if (stream_->GetSize() > size) stream_->SetSize(size);
}

// A blank page: no next page, plaintext, XOR checksum type, and a zeroed data area of DataSize
// bytes.
void TPageFileManager::AllocPageBuffer(TVSFSPage& page) const {
  page.NextPage = -1;
  page.EncryptionType = 0;
  page.ChecksumType = 0;
  page.Checksum = 0;
  page.Data.resize(static_cast<size_t>(DataSize()));
  std::memset(page.Data.data(), 0, page.Data.size());
}

TvlEngineCipher& TPageFileManager::CipherFor(std::string_view key) {
  // One cipher per distinct key for the manager's lifetime; the transparent comparator lets a
  // string_view look it up without building a string.
  auto it = ciphers_.find(key);
  if (it == ciphers_.end()) {
    it = ciphers_.emplace(std::string(key), std::make_unique<TvlEngineCipher>(key)).first;
  }
  return *it->second;
}

bool TPageFileManager::EncodeBuffer(uint8_t* data, size_t length, std::string_view key,
                                    uint8_t encryption_type) {
  if (encryption_type == 0) return true;
  // Unlike DecodeBuffer, which returns false, an unknown encryption type here throws.
  if (encryption_type != 1)
    throw Exception("TPageFileManager.EncodeBuffer - Unknown encryption type");
  // An empty key argument means the container key; if that is empty too, nothing can be
  // enciphered.
  if (key.empty()) key = key_;
  if (key.empty()) return false;
  return CipherFor(key).Encrypt(data, length);
}

bool TPageFileManager::DecodeBuffer(uint8_t* data, size_t length, std::string_view key,
                                    uint8_t encryption_type) {
  if (encryption_type == 0) return true;
  if (encryption_type != 1) return false;
  if (key.empty()) key = key_;
  if (key.empty()) return false;
  return CipherFor(key).Decrypt(data, length);
}

bool TPageFileManager::ReadPage(TVSFSPage& page, int32_t page_no, bool no_decrypt,
                                std::string_view key, int32_t size, uint8_t expected_type) {
  last_error_ = 0;
  if (size < 0) size = DataSize();
  // Page 0 is the container header and is never read as a page.
  if (page_no < 1 || size > DataSize()) {
    last_error_ = kErrHeaderRead;
    return false;
  }
  uint8_t h[kPageHeaderSize];
  const int64_t at = PageOffset(page_no);
  if (at + kPageHeaderSize > stream_->GetSize()) {
    last_error_ = kErrHeaderRead;
    return false;
  }
  stream_->Seek(kSeekBeginning, at);
  // A too-small data buffer grows to the full data area, not just to size.
  if (page.Data.size() < static_cast<size_t>(size) && size > 0)
    page.Data.resize(static_cast<size_t>(DataSize()));
  // When header and data both lie within the stream they are read at once; otherwise the header is
  // read alone first.
  if (size > 0 && at + kPageHeaderSize + size <= stream_->GetSize()) {
    // Header and data in one read.
    std::vector<uint8_t>& buf = io_buffer_;
    buf.resize(kPageHeaderSize + static_cast<size_t>(size));
    if (stream_->Read(buf.data(), static_cast<int64_t>(buf.size())) ==
        static_cast<int64_t>(buf.size())) {
      if (!DecodePageHeader(buf.data(), page, expected_type)) return false;
      std::memcpy(page.Data.data(), buf.data() + kPageHeaderSize, static_cast<size_t>(size));
    } else {
      // The combined read fell short: the header is re-read so the page fields and a page-type
      // error still reflect it, then the data is reported missing.
      stream_->Seek(kSeekBeginning, at);
      if (stream_->Read(h, kPageHeaderSize) != kPageHeaderSize) {
        last_error_ = kErrHeaderRead;
        return false;
      }
      if (!DecodePageHeader(h, page, expected_type)) return false;
      last_error_ = kErrDataRead;
      return false;
    }
  } else {
    if (stream_->Read(h, kPageHeaderSize) != kPageHeaderSize) {
      last_error_ = kErrHeaderRead;
      return false;
    }
    if (!DecodePageHeader(h, page, expected_type)) return false;
    // A size of 0 returns the header only, with neither a checksum check nor decryption.
    if (size == 0) return true;
    if (stream_->Read(page.Data.data(), size) != size) {
      last_error_ = kErrDataRead;
      return false;
    }
  }
  // The checksum covers the stored, still-enciphered bytes and only the size bytes read, matching
  // how WritePage computes it.
  if ((page.ChecksumType == 0 || page.ChecksumType == 1) &&
      PageChecksum(page.Data.data(), static_cast<size_t>(size), page.ChecksumType) !=
          page.Checksum) {
    last_error_ = kErrChecksum;
    return false;
  }
  // With no_decrypt the data stays as stored.
  if (!no_decrypt &&
      !DecodeBuffer(page.Data.data(), static_cast<size_t>(size), key, page.EncryptionType)) {
    last_error_ = kErrDecrypt;
    return false;
  }
  return true;
}

// The data is enciphered in place, so after a successful write page.Data holds ciphertext, not the
// caller's plaintext.
bool TPageFileManager::WritePage(TVSFSPage& page, int32_t page_no, std::string_view key,
                                 int32_t size) {
  last_error_ = 0;
  if (size < 0) size = DataSize();
  if (page_no < 1 || size > DataSize() || read_only_) {
    last_error_ = kErrHeaderWrite;
    return false;
  }
  // Without data only the 32-byte header is written, carrying the page's existing Checksum.
  const bool with_data = !page.Data.empty() && size > 0;
  if (with_data) {
    if (page.Data.size() < static_cast<size_t>(size)) page.Data.resize(static_cast<size_t>(size));
    if (!EncodeBuffer(page.Data.data(), static_cast<size_t>(size), key, page.EncryptionType)) {
      last_error_ = kErrEncrypt;
      return false;
    }
    page.Checksum = PageChecksum(page.Data.data(), static_cast<size_t>(size), page.ChecksumType);
  }
  // Header and data in one write, so an interrupted write never leaves a
  // page whose header and data disagree.
  std::vector<uint8_t>& buf = io_buffer_;
  buf.resize(kPageHeaderSize + (with_data ? static_cast<size_t>(size) : 0));
  std::memset(buf.data(), 0, kPageHeaderSize);
  StoreLe<int32_t>(&buf[0], page.NextPage);
  StoreLe<uint32_t>(&buf[4], page.Checksum);
  buf[8] = page.PageType;
  buf[9] = page.EncryptionType;
  buf[10] = page.ChecksumType;
  if (with_data) std::memcpy(&buf[kPageHeaderSize], page.Data.data(), static_cast<size_t>(size));
  try {
    stream_->Seek(kSeekBeginning, PageOffset(page_no));
    const int64_t n = static_cast<int64_t>(buf.size());
    const int64_t put = stream_->Write(buf.data(), n);
    if (put != n) {
      // A short write under 32 bytes is a header error, anything longer a data error.
      last_error_ = put < kPageHeaderSize ? kErrHeaderWrite : kErrDataWrite;
      return false;
    }
  } catch (const Exception&) {
    last_error_ = with_data ? kErrDataWrite : kErrHeaderWrite;
    return false;
  }
  return true;
}

bool TPageFileManager::DecodePageHeader(const uint8_t* h, TVSFSPage& page, uint8_t expected_type) {
  page.NextPage = LoadLe<int32_t>(h);
  page.Checksum = LoadLe<uint32_t>(h + 4);
  page.PageType = h[8];
  page.EncryptionType = h[9];
  page.ChecksumType = h[10];
  if (expected_type != ptAny && page.PageType != expected_type) {
    last_error_ = kErrPageType;
    return false;
  }
  return true;
}

// Each page receives the full data area; there is no no_decrypt option. A count of 0 yields an
// empty vector and true.
bool TPageFileManager::ReadPages(std::vector<TVSFSPage>& pages, int32_t first_page, int32_t count,
                                 std::string_view key, uint8_t expected_type) {
  last_error_ = 0;
  pages.resize(static_cast<size_t>(count));
  const int64_t ps = PageSize();
  const int64_t at = PageOffset(first_page);
  std::vector<uint8_t>& buf = io_buffer_;
  buf.resize(static_cast<size_t>(count) * static_cast<size_t>(ps));
  // The fast path needs the whole range inside the stream and one complete read; otherwise each
  // page goes through ReadPage so the failing page sets its exact error.
  bool whole = first_page >= 1 && count > 0 && at + int64_t{count} * ps <= stream_->GetSize();
  if (whole) {
    stream_->Seek(kSeekBeginning, at);
    whole = stream_->Read(buf.data(), static_cast<int64_t>(buf.size())) ==
            static_cast<int64_t>(buf.size());
  }
  if (!whole) {
    // Page by page, for the exact error.
    for (int32_t i = 0; i < count; ++i) {
      AllocPageBuffer(pages[static_cast<size_t>(i)]);
      if (!ReadPage(pages[static_cast<size_t>(i)], first_page + i, false, key, -1, expected_type)) {
        return false;
      }
    }
    return true;
  }
  const size_t ds = static_cast<size_t>(DataSize());
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* h = &buf[static_cast<size_t>(i) * static_cast<size_t>(ps)];
    TVSFSPage& page = pages[static_cast<size_t>(i)];
    if (!DecodePageHeader(h, page, expected_type)) return false;
    // The data area is copied from the batch buffer into each page, after its header fields are
    // decoded.
    page.Data.assign(h + kPageHeaderSize, h + kPageHeaderSize + ds);
    if ((page.ChecksumType == 0 || page.ChecksumType == 1) &&
        PageChecksum(page.Data.data(), ds, page.ChecksumType) != page.Checksum) {
      last_error_ = kErrChecksum;
      return false;
    }
    if (!DecodeBuffer(page.Data.data(), ds, key, page.EncryptionType)) {
      last_error_ = kErrDecrypt;
      return false;
    }
  }
  return true;
}

// Every page's Data is resized to the full data area and enciphered in place, like WritePage; any
// failure of the single transfer is kErrDataWrite.
bool TPageFileManager::WritePages(std::vector<TVSFSPage>& pages, int32_t first_page,
                                  std::string_view key) {
  last_error_ = 0;
  if (first_page < 1 || read_only_) {
    last_error_ = kErrHeaderWrite;
    return false;
  }
  const size_t ps = static_cast<size_t>(PageSize());
  const size_t ds = static_cast<size_t>(DataSize());
  std::vector<uint8_t>& buf = io_buffer_;
  buf.resize(pages.size() * ps);
  for (size_t i = 0; i < pages.size(); ++i) {
    TVSFSPage& page = pages[i];
    page.Data.resize(ds);
    if (!EncodeBuffer(page.Data.data(), ds, key, page.EncryptionType)) {
      last_error_ = kErrEncrypt;
      return false;
    }
    page.Checksum = PageChecksum(page.Data.data(), ds, page.ChecksumType);
    uint8_t* h = &buf[i * ps];
    std::memset(h, 0, kPageHeaderSize);
    StoreLe<int32_t>(h, page.NextPage);
    StoreLe<uint32_t>(h + 4, page.Checksum);
    h[8] = page.PageType;
    h[9] = page.EncryptionType;
    h[10] = page.ChecksumType;
    std::memcpy(h + kPageHeaderSize, page.Data.data(), ds);
  }
  try {
    stream_->Seek(kSeekBeginning, PageOffset(first_page));
    if (stream_->Write(buf.data(), static_cast<int64_t>(buf.size())) !=
        static_cast<int64_t>(buf.size())) {
      last_error_ = kErrDataWrite;
      return false;
    }
  } catch (const Exception&) {
    last_error_ = kErrDataWrite;
    return false;
  }
  return true;
}

bool TPageFileManager::AddPages(int32_t count, bool save_header) {
  if (read_only_ || count <= 0) return false;
  const int64_t pages = int64_t{PageCount()} + count;
  // PageCount is an int32 header field, so growth past INT32_MAX pages is refused.
  if (pages > INT32_MAX) return false;
  try {
    const int64_t target = pages * PageSize();
    // The stream grows ahead in larger steps (an eighth of its size, at most
    // 64 MB): pages past PageCount are not part of the container until the
    // header counts them.
    if (stream_->GetSize() < target) {
      // Example: 1000 pages of 4096 bytes plus 1 gives a target of 4100096; slack is 512512
      // rounded down to whole pages, 512000, so the stream becomes 1126 pages and the next 125
      // single-page additions need no SetSize.
      const int64_t slack =
          std::min<int64_t>(target / 8, int64_t{64} << 20) / PageSize() * PageSize();
      stream_->SetSize(target + slack);
      // A SetSize that falls short without throwing still fails, leaving PageCount unchanged.
      if (stream_->GetSize() < target) return false;
    }
    // Field 48 is PageCount, which makes the new pages part of the container in memory; with
    // save_header false the file's header still counts the old number.
    SetField(48, static_cast<int32_t>(pages));
    if (save_header) SaveHeader();
  } catch (const Exception&) {
    return false;
  }
  return true;
}

void TPageFileManager::FillKeyBlock(uint8_t* block, const std::string& password) {
  if (password.size() > kMaxPasswordLength) {
    throw Exception("Password length should be shorter then " + std::to_string(kMaxPasswordLength));
  }
  uint8_t key[32];
  vlRandomSource().Fill(key, sizeof key);
  std::memset(block, 0, kKeyBlockSize);
  // The check value is taken from the plain key before Encrypt overwrites it in place.
  StoreLe<uint32_t>(block + 64, vlCrc16Arc(key, sizeof key));
  TvlEngineCipher cipher(password);
  if (!cipher.Encrypt(key, sizeof key)) throw Exception("TPageFileManager - cipher failure");
  // Bytes 0..31 get the enciphered key; the rest of the 172-byte block stays zero apart from the
  // check value.
  std::memcpy(block, key, sizeof key);
}

bool TPageFileManager::UnlockKeyBlock(const uint8_t* block, const std::string& password,
                                      std::string& key) {
  key.clear();
  if (password.empty()) return false;
  uint8_t plain[32];
  // Deciphers a copy, so the block itself is left untouched.
  std::memcpy(plain, block, sizeof plain);
  TvlEngineCipher cipher(password);
  if (!cipher.Decrypt(plain, sizeof plain)) return false;
  // A wrong password passes only if the 16-bit CRC happens to match, which is why PasswordOpens
  // also inspects the directory.
  if (vlCrc16Arc(plain, sizeof plain) != LoadLe<uint32_t>(block + 64)) return false;
  key.assign(reinterpret_cast<const char*>(plain), sizeof plain);
  // 32 key bytes plus a trailing NUL make the 33-byte key string.
  key.push_back('\0');
  return true;
}

bool TPageFileManager::IsContainerFile(const std::string& file_name) {
  try {
    // Opened shared and read-only, so the probe does not need write access to the file.
    TVSFSHugeFile stream(file_name, -1, false, false, true);
    return stream.InternalOpen(false, true);
  } catch (const Exception&) {
    return false;
  }
}

bool TPageFileManager::IsContainerEncrypted(const std::string& file_name) {
  try {
    // Mode 0 opens read-only and shared with no password; the geometry values only satisfy the
    // constructor's checks. Any Exception, including a corrupt header, gives false.
    TPageFileManager pm(file_name, 0, "", false, 4096, 8, -1);
    return pm.Encrypted();
  } catch (const Exception&) {
    return false;
  }
}

bool TPageFileManager::PasswordOpens() {
  if (!Encrypted()) return true;
  if (key_.empty()) return false;
  // The check value has 16 bits: also ask the first directory page.
  if (DirPageCount() == 0 || DirItemCount() == 0) return true;
  TVSFSPage page;
  AllocPageBuffer(page);
  const int32_t per_page = DataSize() / kDirEntrySize;
  // Only whole entries are read; the empty key selects the container key, and the page must be a
  // directory page.
  if (!ReadPage(page, FirstDirPage(), false, "", per_page * kDirEntrySize, ptDirectory)) {
    return false;
  }
  // Only entries that exist are checked: all of the page, or DirItemCount when that is fewer.
  const int32_t n = std::min(per_page, DirItemCount());
  for (int32_t i = 0; i < n; ++i) {
    if (!TDIRManager::PlausibleEntry(&page.Data[static_cast<size_t>(i) * kDirEntrySize],
                                     DirItemCount())) {
      return false;
    }
  }
  return true;
}

bool TPageFileManager::CheckContainerPassword(const std::string& file_name,
                                              const std::string& password) {
  try {
    // Same read-only opening as IsContainerEncrypted, but with the password, so key_ is unlocked
    // before PasswordOpens runs.
    TPageFileManager pm(file_name, 0, password, false, 4096, 8, -1);
    return pm.PasswordOpens();
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace vel
