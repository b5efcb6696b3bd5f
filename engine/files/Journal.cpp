/*
 * Implements the rollback journal whose layout Journal.h gives. OpenForWriting takes the file's
 * byte lock and draws a nonce base, and every unit gets its own nonce derived from it. AddRecord
 * encodes records checksummed with that nonce, and Append writes them, with the header on a unit's
 * first append. Commit or Invalidate zeroes the signature and moves to the next unit's nonce, so
 * records left in the file by an earlier unit fail their checksum and end parsing. Load, LoadFile
 * and LeftBehind read a whole file through Parse.
 */
#include "engine/files/Journal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <string>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <ctime>

#include "engine/codec/Checksums.h"
#include "engine/codec/RandomSource.h"
#include "engine/files/ByteLocks.h"
#include "engine/files/ContainerFaults.h"
#include "engine/files/DiskFaults.h"
#include "engine/files/FileSettings.h"
#include "engine/platform/Bytes.h"

namespace vel {
namespace {

// The signature ends in the format's version: 1 checksummed records with
// CRC-32, 2 with CRC-32C. Journals of either are recovered; a later version
// is refused rather than misread.
constexpr char kSignature[8] = {'V', 'L', 'M', 'J', 'R', 'N', 'L', '2'};
// The version AddRecord and LoadTail use; Parse refuses journals naming a higher one.
constexpr int kVersion = 2;

// The version a signature names (0: none, no unit).
int SignatureVersion(const uint8_t* p) {
  // Only the first seven characters must match; the eighth must be a digit from 1 to 9, so
  // "VLMJRNL2" gives 2 and a zeroed (committed) signature gives 0.
  if (std::memcmp(p, kSignature, 7) != 0 || p[7] < '1' || p[7] > '9') return 0;
  return p[7] - '0';
}
// Fixed part of every record; names and old bytes follow it.
constexpr int64_t kRecordHeaderSize = 32;
// The lock byte, far beyond any journal's data.
constexpr off_t kLockByte = kFirstLockByte;

bool SetLock(int fd, short type) { return vlSetByteLock(fd, kLockByte, type); }

bool HeldByOther(int fd) { return vlByteLockHeldByOther(fd, kLockByte); }

// Random bytes, the clock's seconds and nanoseconds and a process-wide atomic counter are mixed,
// so each call in the process adds a different counter term.
uint64_t NewNonce() {
  static std::atomic<uint64_t> counter{0};
  uint8_t random[8];
  vlRandomSource().Fill(random, sizeof random);
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return LoadLe<uint64_t>(random) ^ (static_cast<uint64_t>(ts.tv_nsec) << 20) ^
         static_cast<uint64_t>(ts.tv_sec) ^ (++counter * 0x9E3779B97F4A7C15ULL);
}

// The nonce of the next unit of an open journal: drawn from the one drawn
// at the open (a bijection of the unit's number), so that units of one
// opening never share a nonce and no unit needs the random source.
uint64_t NextNonce(uint64_t base, uint64_t unit) {
  // Each step (adding the unit times an odd constant, xor with a right shift, multiplying by an
  // odd constant) is invertible modulo 2^64, so for one base distinct unit numbers give distinct
  // nonces.
  uint64_t x = base + unit * 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// Bytes 0..7 (the length and the CRC field itself) are left out of the sum; size must be at least
// 8, and callers pass a full record length of at least 32.
uint32_t RecordCrc(int version, uint64_t nonce, const uint8_t* record, size_t size) {
  // The CRC of the nonce followed by bytes 8.. of the record, computed in
  // two steps (no copy of the record).
  uint8_t n[8];
  StoreLe<uint64_t>(n, nonce);
  if (version >= 2) return vlCrc32c(vlCrc32c(0, n, sizeof n), record + 8, size - 8);
  // Version 1: zlib's crc32 takes a uInt length, so the record is fed in pieces of at most
  // UINT_MAX bytes.
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, n, sizeof n);
  const uint8_t* p = record + 8;
  size_t left = size - 8;
  while (left > 0) {
    const uInt piece = left > UINT_MAX ? UINT_MAX : static_cast<uInt>(left);
    crc = crc32(crc, p, piece);
    p += piece;
    left -= piece;
  }
  return static_cast<uint32_t>(crc);
}

// The message carries the path and strerror's text; the failure cause is mapped from the errno
// value.
[[noreturn]] void Fail(const std::string& path, const char* what, int error) {
  throw Exception(
      "TvlJournalFile." + std::string(what) + " - \"" + path + "\": " + std::strerror(error),
      CauseOfErrno(error));
}

// Parses the records in data from offset at on, of the unit with nonce;
// offsets (when given) gets the offset of each.
void ParseRecords(const std::vector<uint8_t>& data, size_t at, int version, uint64_t nonce,
                  std::vector<TvlJournalRecord>& records, std::vector<int64_t>* offsets) {
  // Checking at against the size first keeps the unsigned subtraction from wrapping. Parsing ends
  // at the first record that fails any check, and everything after it is ignored.
  while (at <= data.size() && data.size() - at >= kRecordHeaderSize) {
    const uint8_t* r = &data[at];
    const uint32_t length = LoadLe<uint32_t>(r);
    const uint32_t n1 = LoadLe<uint32_t>(r + 12), n2 = LoadLe<uint32_t>(r + 16);
    // The name lengths are summed in 64 bits: n1 = n2 = 0x80000000 would wrap to 0 in 32 bits and
    // pass. The length test comes first, so length - 32 cannot underflow.
    if (length < kRecordHeaderSize || length > data.size() - at ||
        uint64_t{n1} + n2 > uint64_t{length} - kRecordHeaderSize ||
        LoadLe<uint32_t>(r + 4) != RecordCrc(version, nonce, r, length) || r[8] < joBytes ||
        r[8] > joRenamed) {
      break;
    }
    TvlJournalRecord rec;
    rec.Op = static_cast<TvlJournalOp>(r[8]);
    rec.Value = LoadLe<int64_t>(r + 24);
    rec.Name.assign(reinterpret_cast<const char*>(r + kRecordHeaderSize), n1);
    rec.Name2.assign(reinterpret_cast<const char*>(r + kRecordHeaderSize + n1), n2);
    // The old bytes are whatever follows the two names up to the record's end.
    rec.Bytes.assign(r + kRecordHeaderSize + n1 + n2, r + length);
    records.push_back(std::move(rec));
    // Offsets are relative to data; LoadTail shifts them to file offsets.
    if (offsets != nullptr) offsets->push_back(static_cast<int64_t>(at));
    at += length;
  }
}

// Parses the journal read whole into data.
bool Parse(const std::string& path, const std::vector<uint8_t>& data,
           std::vector<TvlJournalRecord>& records, int64_t& undone) {
  records.clear();
  undone = 0;
  // A short file or a zeroed signature means no pending unit: false, with records empty and undone
  // 0.
  if (data.size() < TvlJournalFile::kHeaderSize) return false;
  const int version = SignatureVersion(data.data());
  if (version == 0) return false;
  // A newer version raises rather than returning false, so it is never taken for an empty journal;
  // LeftBehind catches it.
  if (version > kVersion) {
    throw Exception("The journal \"" + path +
                        "\" was written by a newer version of the engine; open the database "
                        "with that version to roll back its unfinished change.",
                    TFailureCause::fcDamaged);
  }
  const uint64_t nonce = LoadLe<uint64_t>(&data[8]);
  undone = LoadLe<int64_t>(&data[24]);
  ParseRecords(data, TvlJournalFile::kHeaderSize, version, nonce, records, nullptr);
  // An undone count outside 0..records is treated as 0, meaning nothing rolled back yet.
  if (undone < 0 || undone > static_cast<int64_t>(records.size())) undone = 0;
  return true;
}

// Sizes the buffer by fstat and reads from offset 0. An error or an early end just shrinks the
// buffer to what was read, and parsing stops there; only a failing fstat gives false.
bool ReadWhole(int fd, std::vector<uint8_t>& data) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  data.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pread(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  data.resize(done);
  return true;
}

}  // namespace

// Opens nothing: fd_ stays -1 until OpenForWriting.
TvlJournalFile::TvlJournalFile(std::string path, uint32_t kind, uint32_t block_size, bool container)
    : path_(std::move(path)), kind_(kind), block_size_(block_size), container_(container) {}

TvlJournalFile::~TvlJournalFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool TvlJournalFile::OpenForWriting() {
  if (fd_ >= 0) return true;
  // Another writer may remove the file between our open and our lock: the
  // lock only counts on the file that still has the name.
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat existing;
    // Captured before the open: a failing stat means the open below creates the file, which then
    // needs its directory synced.
    const bool created = ::stat(path_.c_str(), &existing) != 0;
    int fd;
    do {
      fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    // The lock is held elsewhere: false at once, with no retry.
    if (!SetLock(fd, F_WRLCK)) {
      ::close(fd);
      return false;
    }
    struct stat by_fd, by_name;
    if (fstat(fd, &by_fd) == 0 && ::stat(path_.c_str(), &by_name) == 0 &&
        by_fd.st_ino == by_name.st_ino && by_fd.st_dev == by_name.st_dev) {
      fd_ = fd;
      // No unit is pending for this opening even if the file holds one. The first Append writes a
      // fresh header over it, and older records beyond the new end no longer match the new nonce.
      active_ = false;
      unsynced_ = false;
      nonce_base_ = NewNonce();
      units_ = 0;
      nonce_ = NextNonce(nonce_base_, units_);
      // A new journal must still be there after a power loss.
      if (created && FileSettings().SyncOnFlush) {
        const size_t slash = path_.rfind('/');
        // The directory part keeps its trailing slash; a bare name gives an empty string, which
        // vlSyncDirectory takes as ".".
        vlSyncDirectory(slash == std::string::npos ? std::string() : path_.substr(0, slash + 1));
      }
      return true;
    }
    ::close(fd);
  }
  return false;
}

void TvlJournalFile::Close(bool remove) {
  if (fd_ < 0) return;
  // A pending unit is never unlinked: it must stay for the next writer's recovery.
  if (remove && !active_) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  active_ = false;
}

// vlDiskWriteAllowance may allow fewer bytes than asked. Only that many are written, and a short
// total then raises EIO; a pwrite returning 0 raises ENOSPC.
void TvlJournalFile::WriteAll(int64_t pos, const uint8_t* data, size_t size) {
  if (fd_ < 0) throw Exception("TvlJournalFile.Write - \"" + path_ + "\" is not open.");
  if (container_ && !vlContainerWriteAllowed()) Fail(path_, "Write", EIO);
  const int64_t allowed = vlDiskWriteAllowance(pos, static_cast<int64_t>(size));
  size_t done = 0;
  while (done < static_cast<size_t>(allowed)) {
    ssize_t n = ::pwrite(fd_, data + done, static_cast<size_t>(allowed) - done,
                         static_cast<off_t>(pos + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail(path_, "Write", n < 0 ? errno : ENOSPC);
    done += static_cast<size_t>(n);
  }
  if (done < size) Fail(path_, "Write", EIO);
}

// Example: name "a.dat", empty Name2 and 100 old bytes give length 32 + 5 + 0 + 100 = 137. The
// zero fill from resize leaves the reserved bytes 9..11 and 20..23 zero.
void TvlJournalFile::AddRecord(std::vector<uint8_t>& out, TvlJournalOp op, int64_t value,
                               std::string_view name, std::string_view name2, const uint8_t* bytes,
                               size_t size) {
  const size_t length = kRecordHeaderSize + name.size() + name2.size() + size;
  const size_t at = out.size();
  out.resize(at + length, 0);
  uint8_t* r = &out[at];
  StoreLe<uint32_t>(r, static_cast<uint32_t>(length));
  r[8] = op;
  StoreLe<uint32_t>(r + 12, static_cast<uint32_t>(name.size()));
  StoreLe<uint32_t>(r + 16, static_cast<uint32_t>(name2.size()));
  StoreLe<int64_t>(r + 24, value);
  uint8_t* p = r + kRecordHeaderSize;
  if (!name.empty()) std::memcpy(p, name.data(), name.size());
  p += name.size();
  if (!name2.empty()) std::memcpy(p, name2.data(), name2.size());
  p += name2.size();
  if (size > 0) std::memcpy(p, bytes, size);
  // Last, because the CRC covers every byte after offset 8, with the current unit's nonce.
  StoreLe<uint32_t>(r + 4, RecordCrc(kVersion, nonce_, r, length));
}

void TvlJournalFile::Append(const std::vector<uint8_t>& records) {
  // Nothing is appended for an empty batch, so a unit with no records never writes a header.
  if (records.empty()) return;
  if (!active_) {
    // The undone field (offset 24) stays zero in a new header.
    std::vector<uint8_t> out(kHeaderSize, 0);
    std::memcpy(out.data(), kSignature, sizeof kSignature);
    StoreLe<uint64_t>(&out[8], nonce_);
    StoreLe<uint32_t>(&out[16], kind_);
    StoreLe<uint32_t>(&out[20], block_size_);
    out.insert(out.end(), records.begin(), records.end());
    WriteAll(0, out.data(), out.size());
    // Set only after the write returned; a failed write leaves the unit inactive.
    active_ = true;
    end_ = static_cast<int64_t>(out.size());
  } else {
    WriteAll(end_, records.data(), records.size());
    end_ += static_cast<int64_t>(records.size());
  }
  // Cleared by SyncAppended, Commit or Invalidate.
  unsynced_ = true;
}

void TvlJournalFile::SyncAppended() {
  if (!unsynced_ || fd_ < 0) return;
  // unsynced_ is cleared even with the sync setting off.
  if (FileSettings().SyncOnFlush && ::fdatasync(fd_) != 0) Fail(path_, "Sync", errno);
  unsynced_ = false;
}

void TvlJournalFile::Commit() {
  if (!active_) return;
  static const uint8_t kZero[sizeof kSignature] = {};
  // Only the eight signature bytes are zeroed; Parse then sees version 0. The sync follows before
  // any state changes, so a failed sync leaves the unit pending.
  WriteAll(0, kZero, sizeof kZero);
  if (FileSettings().SyncOnFlush && ::fdatasync(fd_) != 0) Fail(path_, "Sync", errno);
  active_ = false;
  unsynced_ = false;
  nonce_ = NextNonce(nonce_base_, ++units_);
  // A journal grown by a big unit does not stay big.
  if (end_ > (int64_t{1} << 22)) (void)::ftruncate(fd_, kHeaderSize);
  end_ = kHeaderSize;
}

bool TvlJournalFile::LoadTail(int64_t from, std::vector<TvlJournalRecord>& records,
                              std::vector<int64_t>& offsets) {
  records.clear();
  offsets.clear();
  if (fd_ < 0 || !active_) return false;
  // Offsets inside the header are moved to its end; a start at or past end_ gives true with no
  // records.
  from = std::max(from, kHeaderSize);
  if (from >= end_) return true;
  std::vector<uint8_t> data(static_cast<size_t>(end_ - from));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pread(fd_, data.data() + done, data.size() - done,
                        static_cast<off_t>(from + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(path_, "Read", errno);
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  data.resize(done);
  // Parsed with the current nonce and kVersion; a short read only parses what arrived.
  ParseRecords(data, 0, kVersion, nonce_, records, &offsets);
  for (int64_t& offset : offsets) offset += from;
  return true;
}

void TvlJournalFile::CutBack(int64_t end) {
  // Nothing happens without a pending unit or when end is not before end_.
  if (!active_ || end >= end_) return;
  // Cutting back to the header removes every record, so the unit is invalidated instead of
  // truncated.
  if (end <= kHeaderSize) {
    Invalidate();
    return;
  }
  if ((container_ && !vlContainerWriteAllowed()) || !vlDiskChangeAllowed()) {
    Fail(path_, "CutBack", EIO);
  }
  // Truncates, then syncs before end_ moves, so a failure raises with end_ unchanged.
  if (::ftruncate(fd_, end) != 0) Fail(path_, "CutBack", errno);
  if (FileSettings().SyncOnFlush && ::fdatasync(fd_) != 0) Fail(path_, "Sync", errno);
  end_ = end;
}

// Rewrites only the 8-byte undone field at offset 24; a failed sync is ignored here.
void TvlJournalFile::WriteUndone(int64_t undone) {
  uint8_t b[8];
  StoreLe<int64_t>(b, undone);
  WriteAll(24, b, sizeof b);
  if (FileSettings().SyncOnFlush) (void)::fdatasync(fd_);
}

// Unlike Commit, runs whether or not a unit is active, ignores a failed sync and never shrinks the
// file.
void TvlJournalFile::Invalidate() {
  static const uint8_t kZero[sizeof kSignature] = {};
  WriteAll(0, kZero, sizeof kZero);
  if (FileSettings().SyncOnFlush) (void)::fdatasync(fd_);
  active_ = false;
  unsynced_ = false;
  nonce_ = NextNonce(nonce_base_, ++units_);
  end_ = kHeaderSize;
}

bool TvlJournalFile::Load(std::vector<TvlJournalRecord>& records, int64_t& undone) {
  std::vector<uint8_t> data;
  // Reads the open descriptor's whole file whether or not active_ is set.
  if (fd_ < 0 || !ReadWhole(fd_, data)) return false;
  return Parse(path_, data, records, undone);
}

bool TvlJournalFile::LoadFile(const std::string& path, std::vector<TvlJournalRecord>& records,
                              int64_t& undone) {
  // Read-only and without taking the lock.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<uint8_t> data;
  const bool read = ReadWhole(fd, data);
  ::close(fd);
  return read && Parse(path, data, records, undone);
}

bool TvlJournalFile::LeftBehind(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<uint8_t> data;
  std::vector<TvlJournalRecord> records;
  int64_t undone = 0;
  // Only a signature is read while a writer works on the journal.
  uint8_t sig[sizeof kSignature];
  bool left = false;
  try {
    // Order matters: the cheap signature read comes first, then the lock test, and only then the
    // whole file. A journal whose records are all undone (undone equal to their count) is not left
    // behind.
    left = ::pread(fd, sig, sizeof sig, 0) == static_cast<ssize_t>(sizeof sig) &&
           SignatureVersion(sig) != 0 && !HeldByOther(fd) && ReadWhole(fd, data) &&
           Parse(path, data, records, undone) && undone < static_cast<int64_t>(records.size());
  } catch (...) {
    // A journal of a newer version: left behind, and only that version
    // rolls it back.
    left = true;
  }
  ::close(fd);
  return left;
}

// A directory that cannot be opened, or a failing fsync, is silently ignored.
void vlSyncDirectory(const std::string& directory) {
  int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace vel
