#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/codec/EngineCipher.h"
#include "engine/files/ContainerJournal.h"
#include "engine/files/VSFSHugeFile.h"

namespace vel {

// Container header (256 bytes at logical offset 0):
//   off size
//     0    8  signature "VLSFSSGN"
//     8    4  uint32 checksum: XOR of the 61 words at 12..255
//    12    4  float32 format version (5.0)
//    16    4  int32 PageSize            20  4  int32 ExtentPageCount
//    24    4  int32 FirstExtentPage     28  4  int32 GAMPageCount
//    32    4  int32 PFSPageCount        36  4  int32 DirPageCount
//    40    4  int32 FirstDirPage        44  4  int32 DirItemCount
//    48    4  int32 PageCount (header page included)
//    52  172  key block
//   224    1  Encrypted
//   225   31  zero
// Key block (172 bytes; also used for a logical file's own password):
//     0   32  the container key, enciphered with the password
//    32   32  zero
//    64    4  uint32 CRC-16/ARC of the 32 plain key bytes
//    68  104  zero
// Page header (32 bytes at the start of every page but page 0):
//     0    4  int32 NextPage (-1: none)
//     4    4  uint32 checksum of the data area as stored
//     8    1  PageType (1 dir, 2 GAM, 3 SGAM, 4 PFS, 5 page map, 6 data)
//     9    1  EncryptionType (0 none, 1 engine cipher)
//    10    1  ChecksumType (0 XOR of words, 1 CRC-16/ARC)
//    11   21  zero
inline constexpr int32_t kContainerHeaderSize = 256;
inline constexpr int32_t kPageHeaderSize = 32;
inline constexpr int32_t kMinPageSize = 544;
inline constexpr int32_t kMaxPageSize = 1 << 20;
inline constexpr int32_t kKeyBlockSize = 172;
inline constexpr size_t kMaxPasswordLength = 32;

enum TPageType : uint8_t {
  ptAny = 0,
  ptDirectory = 1,
  ptGAM = 2,
  ptSGAM = 3,
  ptPFS = 4,
  ptPageMap = 5,
  ptData = 6,
};

// Result codes of page operations (kept in LastError).
inline constexpr int32_t kErrHeaderRead = -7;
inline constexpr int32_t kErrHeaderWrite = -8;
inline constexpr int32_t kErrDataRead = -9;
inline constexpr int32_t kErrDataWrite = -10;
inline constexpr int32_t kErrChecksum = -11;
inline constexpr int32_t kErrDecrypt = -12;
inline constexpr int32_t kErrEncrypt = -13;
inline constexpr int32_t kErrPageType = -14;  // a page of another kind than expected
inline constexpr int32_t kErrNoSpace = -17;   // no free page could be had

// A page in memory: its header fields and its data area.
struct TVSFSPage {
  int32_t NextPage = -1;
  uint32_t Checksum = 0;
  uint8_t PageType = 0;
  uint8_t EncryptionType = 0;
  uint8_t ChecksumType = 0;
  std::vector<uint8_t> Data;
};

// Page level of a container: the header, whole pages with checksums and
// encryption, growth by whole pages, the container key.
class TPageFileManager {
 public:
  static constexpr uint16_t kModeCreate = 65535;
  // As kModeCreate, failing when the file exists.
  static constexpr uint16_t kModeCreateNew = 65534;
  // Open modes: an access in bits 0-1 combined with a sharing bit.
  static constexpr uint16_t kModeRead = 0;
  static constexpr uint16_t kModeReadWrite = 2;
  static constexpr uint16_t kModeAccessMask = 3;
  static constexpr uint16_t kModeShareExclusive = 16;
  static constexpr uint16_t kModeShareDenyNone = 64;

  // mode: 65535 creates; otherwise bits 0-1 access (0 read-only), bit 4
  // exclusive. Geometry arguments only matter when creating.
  TPageFileManager(const std::string& file_name, uint16_t mode, const std::string& password,
                   bool in_memory, int32_t page_size, int32_t extent_page_count,
                   int64_t max_part_size);
  ~TPageFileManager();

  // The rollback journal of a writer on disk; null otherwise.
  TvlContainerJournal* Journal() { return journal_.get(); }

  int32_t DataSize() const { return PageSize() - kPageHeaderSize; }
  int64_t PageOffset(int32_t page_no) const { return int64_t{page_no} * PageSize(); }

  // size < 0: DataSize; 0: the header only. expected_type 0: any type.
  [[nodiscard]] bool ReadPage(TVSFSPage& page, int32_t page_no, bool no_decrypt,
                              std::string_view key, int32_t size, uint8_t expected_type);
  [[nodiscard]] bool WritePage(TVSFSPage& page, int32_t page_no, std::string_view key,
                               int32_t size);
  // Grows the stream by count pages. With save_header false the caller saves
  // the header once the new pages hold what the header will count.
  [[nodiscard]] bool AddPages(int32_t count, bool save_header = true);
  // Consecutive pages first_page, first_page + 1, ... in one transfer each
  // way; each page is checked (read) or enciphered and checksummed (write)
  // as ReadPage and WritePage do it, with full data areas.
  [[nodiscard]] bool ReadPages(std::vector<TVSFSPage>& pages, int32_t first_page, int32_t count,
                               std::string_view key, uint8_t expected_type);
  [[nodiscard]] bool WritePages(std::vector<TVSFSPage>& pages, int32_t first_page,
                                std::string_view key);
  void LoadHeader();
  void SaveHeader();
  void Flush();
  // Cuts the stream back to the pages the header counts (it grows ahead
  // while open), so that a container closed cleanly is exactly its layout.
  void TrimToPageCount();
  [[nodiscard]] bool EncodeBuffer(uint8_t* data, size_t length, std::string_view key,
                                  uint8_t encryption_type);
  [[nodiscard]] bool DecodeBuffer(uint8_t* data, size_t length, std::string_view key,
                                  uint8_t encryption_type);
  void AllocPageBuffer(TVSFSPage& page) const;

  // Header fields.
  int32_t PageSize() const { return Field(16); }
  int32_t ExtentPageCount() const { return Field(20); }
  int32_t FirstExtentPage() const { return Field(24); }
  int32_t GAMPageCount() const { return Field(28); }
  int32_t PFSPageCount() const { return Field(32); }
  int32_t DirPageCount() const { return Field(36); }
  int32_t FirstDirPage() const { return Field(40); }
  int32_t DirItemCount() const { return Field(44); }
  int32_t PageCount() const { return Field(48); }
  bool Encrypted() const { return header_[224] == 1; }
  void SetGAMPageCount(int32_t v) { SetField(28, v); }
  void SetPFSPageCount(int32_t v) { SetField(32, v); }
  void SetDirPageCount(int32_t v) { SetField(36, v); }
  void SetFirstDirPage(int32_t v) { SetField(40, v); }
  void SetDirItemCount(int32_t v) { SetField(44, v); }
  void SetPageCount(int32_t v) { SetField(48, v); }
  const std::array<uint8_t, kContainerHeaderSize>& Header() const { return header_; }

  bool ReadOnly() const { return read_only_; }
  bool Exclusive() const { return exclusive_; }
  bool InMemory() const { return in_memory_; }
  const std::string& FileName() const { return file_name_; }
  int32_t LastError() const { return last_error_; }
  // The 33-byte key string of the pages (empty when not encrypted).
  const std::string& Key() const { return key_; }
  TVSFSHugeFile& Stream() { return *stream_; }

  // Key blocks: filled with 32 random bytes enciphered with the password,
  // unlocked into the 33-byte key string (false: wrong or empty password).
  static void FillKeyBlock(uint8_t* block, const std::string& password);
  static bool UnlockKeyBlock(const uint8_t* block, const std::string& password, std::string& key);

  static bool IsContainerFile(const std::string& file_name);
  static bool IsContainerEncrypted(const std::string& file_name);
  // True when the container is not encrypted or the password opens it: the
  // key block's check value matches and the first directory page deciphers
  // to plausible entries.
  static bool CheckContainerPassword(const std::string& file_name, const std::string& password);
  // The same check on this open container.
  bool PasswordOpens();

 private:
  // The 32-byte page header into page; false (kErrPageType) when the page
  // is not of the expected type.
  bool DecodePageHeader(const uint8_t* h, TVSFSPage& page, uint8_t expected_type);
  int32_t Field(size_t off) const;
  void SetField(size_t off, int32_t v);
  void ValidateHeader(int64_t stream_size);
  TvlEngineCipher& CipherFor(std::string_view key);

  void AttachJournal();

  std::unique_ptr<TVSFSHugeFile> stream_;
  std::unique_ptr<TvlContainerJournal> journal_;  // destroyed before the stream
  std::string file_name_;
  bool in_memory_;
  std::array<uint8_t, kContainerHeaderSize> header_{};
  bool read_only_ = false;
  bool exclusive_ = false;
  std::string key_;
  int32_t last_error_ = 0;
  std::map<std::string, std::unique_ptr<TvlEngineCipher>, std::less<>> ciphers_;
  std::vector<uint8_t> io_buffer_;  // reused for whole-page transfers
};

}  // namespace vel
