/*
 * Checks a table's files read-only through a plain file store and gathers errors, warnings and
 * counts into a TvlTableCheckReport. CheckTable runs one TChecker. Its Run checks the data file
 * first and goes on to the index and BLOB files only when the header and field list could be
 * parsed, because both later checks use the version, fields, record geometry, record images and
 * identifiers that CheckData stores in members. With a password, records are deciphered in place,
 * and a flag records whether all of them came out plain. Problems tagged with a kind are capped
 * per kind, and the surplus is summarized at the end.
 */
#include "engine/tables/TableCheck.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "engine/codec/ChecksumString.h"
#include "engine/codec/Compression.h"
#include "engine/codec/EngineCipher.h"
#include "engine/files/AbstractPlainFileSystem.h"
#include "engine/platform/Bytes.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/tables/TableFormat.h"

namespace vel {

namespace {

// BLOB header file image: a 24-byte header (int32 BlockSize, FreeRunCount,
// BLOBFieldCount, RecordCount, float64 Version), 32-byte headers (int32
// RunCount, uint32 RunsOffset, int32 StoredSize, int32 Size, 16-byte
// checksum string), the run lists and the free runs (int32 FirstBlock,
// int32 BlockCount each).
constexpr size_t kBlobImageHeaderSize = 24;
constexpr size_t kBlobHeaderSize = 32;
// Upper bound on the BLOB header image, which is held whole in memory.
constexpr int64_t kMaxBlobImageSize = int64_t{1} << 31;
// Problems reported per kind before the rest are only counted.
constexpr size_t kMaxReported = 20;

// A file of the table opened read-only through the store.
class TCheckedFile {
 public:
  TCheckedFile(TAbstractPlainFileSystem& store, const std::string& name) : store_(store) {
    // The file stays open for the object's life and is closed by the destructor; the object keeps
    // a reference to the store, so it must not outlive it.
    file_ = store.OpenFile(name, false, true, false);
  }
  ~TCheckedFile() {
    // An exception leaving a destructor would terminate the program, so a failing close is
    // ignored.
    try {
      if (file_ != nullptr) store_.CloseFile(file_);
    } catch (...) {
    }
  }
  TCheckedFile(const TCheckedFile&) = delete;
  TCheckedFile& operator=(const TCheckedFile&) = delete;

  int64_t Size() { return file_->GetSize(); }
  // False when the file ends before count bytes.
  bool Read(int64_t pos, void* buffer, int64_t count) {
    // A zero-byte read succeeds without touching the file; any short read counts as failure.
    return count == 0 || file_->ReadAt(pos, buffer, count) == count;
  }

 private:
  TAbstractPlainFileSystem& store_;
  TAbstractFile* file_ = nullptr;
};

// One field as parsed from the field headers. Offset is the field's start within the record data:
// the sum of the slot sizes before it.
struct TField {
  std::string Name;
  TFieldType Type;
  int32_t Size;
  int32_t Offset;
};

// One index definition. Fields holds field numbers, with -1 for the record identifier, and
// Ascending and CaseInsensitive have one entry per key field. Fields is emptied when a key field
// is invalid.
struct TIndex {
  std::string Name;
  std::vector<int32_t> Fields;
  std::vector<bool> Ascending;
  std::vector<bool> CaseInsensitive;
  uint8_t Options = 0;
};

class TChecker {
 public:
  TChecker(TAbstractPlainFileSystem& store, std::string table, std::string password, bool deep)
      : store_(store), table_(std::move(table)), password_(std::move(password)), deep_(deep) {}

  // CheckData returns false when the later checks would have nothing sound to work on. A read
  // failure anywhere ends the run with one error, and the report gathered so far is kept.
  TvlTableCheckReport Run() {
    try {
      if (CheckData()) {
        CheckIndexes();
        CheckBlobs();
      }
    } catch (const std::exception& e) {
      Error(std::string("cannot read the table files: ") + e.what());
    }
    // Each capped kind adds one line: 25 zero identifiers give 20 messages, then "5 more problems
    // of this kind: zero identifier".
    for (const auto& [kind, count] : suppressed_) {
      report_.Errors.push_back(std::to_string(count) + " more problems of this kind: " + kind);
    }
    // The report is moved out of the checker, which CheckTable discards right after.
    return std::move(report_);
  }

 private:
  void Error(const std::string& message, const std::string& kind = "") {
    // Messages without a kind are always reported. With a kind, the first kMaxReported are kept
    // and later ones are only counted.
    if (!kind.empty() && ++kinds_[kind] > kMaxReported) {
      ++suppressed_[kind];
      return;
    }
    report_.Errors.push_back(message);
  }
  void Warning(const std::string& message) { report_.Warnings.push_back(message); }

  std::string RecordText(int64_t n) const {
    std::string s = "record " + std::to_string(n);
    // The identifier is added only for records actually read, since ids_ covers just the records
    // present in the file.
    if (n >= 0 && n < static_cast<int64_t>(ids_.size()))
      s += " (id " + std::to_string(ids_[n]) + ")";
    return s;
  }

  bool Null(const uint8_t* record, int32_t field) const {
    // The null bitmap has one bit per field, least significant bit first: field 10 is bit 2 of the
    // byte at NullOffset + 1.
    return (record[geometry_.NullOffset() + field / 8] >> (field % 8)) & 1;
  }

  // ---- <table>.dat

  bool CheckData() {
    const std::string name = table_ + ".dat";
    if (!store_.FileExists(name)) {
      Error("no data file " + name);
      return false;
    }
    TCheckedFile dat(store_, name);
    const int64_t size = dat.Size();
    uint8_t b[8];
    double at40 = 0, at268 = 0;
    // A value is taken only when the file is long enough, the read succeeds and the double is
    // finite; at40 and at268 are assigned inside these conditions.
    const bool has40 = size >= 48 && dat.Read(40, b, 8) && std::isfinite(at40 = LoadLe<double>(b));
    const bool has268 =
        size > 272 && dat.Read(268, b, 8) && std::isfinite(at268 = LoadLe<double>(b));
    // The order of the tests decides ambiguous files: at40 = 1.05 with at268 = 4.5 fails the first
    // test and takes the second, giving 4.5, while at40 = 1.05 alone takes the third.
    if (has40 && at40 > 1.11 && at40 < kCurrentTableVersion + 0.001) {
      version_ = at40;
    } else if (has268 && at268 > 4.499 && at268 < 4.501) {
      version_ = at268;
    } else if (has40 && at40 >= 1 && at40 <= 1.11) {
      version_ = at40;
    } else {
      Error(name + ": no table version where the header keeps it (not a table, or damaged)");
      return false;
    }
    // Every header offset below comes from the layout for the detected version.
    const TvlTableLayout l = TvlTableLayout::ForVersion(version_);
    if (size < static_cast<int64_t>(l.HeaderSize)) {
      Error(name + ": the table header is cut short");
      return false;
    }
    std::vector<uint8_t> h(l.HeaderSize);
    dat.Read(0, h.data(), static_cast<int64_t>(h.size()));
    last_id_ = LoadLe<uint32_t>(&h[0]);
    // The stored length must fit in IdNameSize less one byte; an empty name falls back to "id".
    if (ShortStringLength(&h[4]) > l.IdNameSize - 1) Error(name + ": the ID field name is damaged");
    id_name_ = LoadShortString(&h[4], l.IdNameSize);
    if (id_name_.empty()) id_name_ = "id";
    const int32_t field_count = LoadLe<int32_t>(&h[l.FieldCountOffset]);
    record_count_ = LoadLe<int32_t>(&h[l.RecordCountOffset]);
    const uint8_t id_kind = h[l.IdKindOffset];
    compression_ = h[l.CompressionOffset];
    encrypted_ = h[l.EncryptedOffset] != 0;
    change_count_ = LoadLe<int32_t>(&h[l.ChangeCountOffset]);
    // sound turns false for problems that make the record layout untrustworthy. Duplicate names
    // and bad flags are reported but do not stop the check.
    bool sound = true;
    if (record_count_ < 0) {
      Error(name + ": negative record count " + std::to_string(record_count_));
      sound = false;
    }
    if (compression_ > 3)
      Error(name + ": unknown BLOB compression mode " + std::to_string(compression_));
    if (h[l.EncryptedOffset] > 1) Error(name + ": damaged encryption flag");
    if (id_kind != kIdKindVisible && id_kind != kIdKindHidden) {
      Warning(name + ": ID field kind " + std::to_string(id_kind) + " (set at the next opening)");
    }
    // Computed in 64 bits so that a huge field count cannot overflow before it is compared with
    // the file size.
    const int64_t fields_end =
        static_cast<int64_t>(l.HeaderSize) + static_cast<int64_t>(l.FieldHeaderSize) * field_count;
    if (field_count < 0 || fields_end > size) {
      Error(name + ": field count " + std::to_string(field_count) + " does not fit the file");
      return false;
    }
    std::vector<uint8_t> fh(l.FieldHeaderSize * static_cast<size_t>(field_count));
    dat.Read(static_cast<int64_t>(l.HeaderSize), fh.data(), static_cast<int64_t>(fh.size()));
    int64_t data_size = 0;
    std::unordered_set<std::string> names;
    for (int32_t i = 0; i < field_count; ++i) {
      const uint8_t* p = &fh[static_cast<size_t>(i) * l.FieldHeaderSize];
      TField f;
      f.Name = LoadShortString(p, l.FieldNameSize);
      f.Type = static_cast<TFieldType>(p[l.FieldTypeOffset]);
      f.Size = LoadLe<int32_t>(p + l.FieldSizeOffset);
      // Offsets are a running sum of slot sizes: sizes 4, 21 and 8 give offsets 0, 4 and 25 and 33
      // data bytes. A negative size counts as 0.
      f.Offset = static_cast<int32_t>(data_size);
      const std::string where = name + ": field " + std::to_string(i);
      if (ShortStringLength(p) > l.FieldNameSize - 1 || f.Name.empty()) {
        Error(where + ": damaged name");
        sound = false;
      } else if (!names.insert(LowerCase(f.Name)).second) {
        Error(where + ": name " + f.Name + " appears twice");
      }
      const int32_t min = MinimumSlotSize(f.Type);
      // Both calls must know the type code; a negative result marks an unknown type.
      if (min < 0 || FieldSlotSize(f.Type, 1) < 0) {
        Error(where + " (" + f.Name + "): unknown type code " +
              std::to_string(static_cast<int>(f.Type)));
        sound = false;
      } else if (f.Size < min || (IsBlobType(f.Type) && f.Size != 0) || f.Size > (1 << 24)) {
        Error(where + " (" + f.Name + "): slot size " + std::to_string(f.Size) +
              " does not fit its type");
        sound = false;
      }
      if (IsBlobType(f.Type)) blob_fields_.push_back(i);
      data_size += std::max(f.Size, 0);
      fields_.push_back(std::move(f));
    }
    // Returning false here skips the index and BLOB checks, which need a sound record layout.
    if (!sound || data_size > (1 << 28)) return false;
    geometry_ = TvlRecordGeometry::Compute(static_cast<int32_t>(data_size), field_count, version_);
    const int64_t start = fields_end;
    const int64_t expected = start + int64_t{record_count_} * geometry_.RecordSize;
    int64_t present = record_count_;
    if (size < expected) {
      // Only whole records are counted: start 500, RecordSize 40 and a 620-byte file give 3
      // records.
      present = (size - start) / geometry_.RecordSize;
      Error(name + ": the header counts " + std::to_string(record_count_) +
            " records, the file holds " + std::to_string(present));
    } else if (size > expected) {
      Warning(name + ": " + std::to_string(size - expected) +
              " bytes after the last record (cut at the next opening for writing)");
    }
    report_.Records = record_count_;
    CheckRecords(dat, start, present);
    return true;
  }

  void CheckRecords(TCheckedFile& dat, int64_t start, int64_t present) {
    const size_t rs = static_cast<size_t>(geometry_.RecordSize);
    records_.resize(rs * static_cast<size_t>(present));
    // All present records are read in one block. On failure ids_ stays empty, so RecordText omits
    // identifiers and the index order check is skipped.
    if (present > 0 && !dat.Read(start, records_.data(), static_cast<int64_t>(records_.size()))) {
      Error(table_ + ".dat: the records cannot be read");
      records_.clear();
      return;
    }
    ids_.resize(static_cast<size_t>(present));
    // Maps each identifier to the first record holding it, so a duplicate is reported against that
    // first record.
    std::unordered_map<uint32_t, int64_t> seen;
    seen.reserve(static_cast<size_t>(present));
    for (int64_t n = 0; n < present; ++n) {
      // Identifiers are taken from the records before any deciphering.
      const uint32_t id = LoadLe<uint32_t>(&records_[n * rs + geometry_.IdOffset()]);
      ids_[n] = id;
      if (id == 0) Error(RecordText(n) + ": record identifier 0", "zero identifier");
      if (id > last_id_) {
        Error(RecordText(n) + ": identifier above the last one given (" + std::to_string(last_id_) +
                  ")",
              "identifier above the last");
      }
      const auto [it, fresh] = seen.emplace(id, n);
      if (!fresh) {
        Error(RecordText(n) + ": the same identifier as record " + std::to_string(it->second),
              "duplicate identifier");
      }
    }
    // plain_ tells the index check whether record contents can be compared; it stays false when
    // records cannot be deciphered.
    plain_ = !encrypted_;
    if (encrypted_) {
      if (password_.empty()) {
        Warning(
            "encrypted: records, index order and BLOB values not checked without the "
            "table's password");
        return;
      }
      TvlEngineCipher cipher(password_);
      int64_t bad = 0;
      for (int64_t n = 0; n < present; ++n) {
        uint8_t* r = &records_[n * rs];
        // Each record's data part is deciphered in place and must match the checksum stored at
        // ChecksumOffset; records_ then holds plain data for the later checks.
        const bool ok =
            cipher.Decrypt(r, static_cast<size_t>(geometry_.DataSize)) &&
            vlChecksumStringMatches(vlChecksumString(r, static_cast<size_t>(geometry_.DataSize)),
                                    r + geometry_.ChecksumOffset(), kRecordChecksumSlotSize);
        if (!ok) {
          ++bad;
          // Returning here leaves plain_ false and skips the text check below.
          if (n == 0) {
            // The first record already fails: most likely the password.
            Error("record 0 does not decipher to its checksum (a wrong password, or damage)");
            return;
          }
          Error(RecordText(n) + ": does not decipher to its checksum", "record checksum");
        }
      }
      // One failure after the first record also leaves plain_ false, so index order is never
      // compared on partly garbled data.
      plain_ = bad == 0;
    }
    // A string slot always keeps its terminating zero.
    for (int64_t n = 0; n < present; ++n) {
      const uint8_t* r = &records_[n * rs];
      for (size_t i = 0; i < fields_.size(); ++i) {
        const TField& f = fields_[i];
        if (f.Type != TFieldType::ftString || Null(r, static_cast<int32_t>(i))) continue;
        // Null string fields are skipped; a non-null one needs a zero byte within its slot.
        if (std::memchr(r + f.Offset, 0, static_cast<size_t>(f.Size)) == nullptr) {
          Error(RecordText(n) + ": field " + f.Name + " is not terminated", "unterminated text");
        }
      }
    }
  }

  // ---- <table>.idx

  int Compare(const TIndex& x, int64_t a, int64_t b) const {
    const size_t rs = static_cast<size_t>(geometry_.RecordSize);
    const uint8_t* ra = &records_[a * rs];
    const uint8_t* rb = &records_[b * rs];
    // Keys are compared in turn, and the first that differs decides; the result is negative, zero
    // or positive.
    for (size_t k = 0; k < x.Fields.size(); ++k) {
      const int32_t f = x.Fields[k];
      int r;
      // Field -1 stands for the record identifier, compared as unsigned.
      if (f < 0) {
        const uint32_t ia = ids_[a], ib = ids_[b];
        r = ia < ib ? -1 : (ia > ib ? 1 : 0);
      } else {
        const bool na = Null(ra, f), nb = Null(rb, f);
        if (na || nb) {
          // A null sorts before any value, and two nulls are equal: a null a against a value b
          // gives -1, or 1 once a descending key flips it.
          r = na == nb ? 0 : (na ? -1 : 1);
        } else {
          const TField& fd = fields_[static_cast<size_t>(f)];
          r = vlCompareFieldSlots(fd.Type, fd.Size, x.CaseInsensitive[k], ra + fd.Offset,
                                  rb + fd.Offset);
        }
      }
      // Descending keys flip the sign, nulls included.
      if (!x.Ascending[k]) r = -r;
      if (r != 0) return r;
    }
    return 0;
  }

  // An identifier key is never null, so an index containing it never counts as all-null.
  bool AllKeysNull(const TIndex& x, int64_t n) const {
    const uint8_t* r = &records_[n * static_cast<size_t>(geometry_.RecordSize)];
    for (int32_t f : x.Fields) {
      if (f < 0 || !Null(r, f)) return false;
    }
    return true;
  }

  void CheckIndexes() {
    const std::string name = table_ + ".idx";
    if (!store_.FileExists(name)) {
      Warning("no index file " + name + " (made again at the next opening)");
      return;
    }
    TCheckedFile idx(store_, name);
    const int64_t size = idx.Size();
    if (size < static_cast<int64_t>(kIndexFileHeaderSize)) {
      Error(name + ": the index file is cut short (its index definitions are lost)");
      return;
    }
    uint8_t h[kIndexFileHeaderSize];
    idx.Read(0, h, sizeof h);
    // The header keeps the change count at which the lists were written and the number of index
    // definitions.
    const int32_t saved_change = LoadLe<int32_t>(h);
    const int32_t count = LoadLe<int32_t>(h + 4);
    if (count <= 0) {
      Error(name + ": no index definitions (even the identifier index is missing)");
      return;
    }
    const size_t name_size = IndexNameSize(version_);
    // Bounds a definition's key count by the table's field count: 3 fields allow at most 10 * 4 *
    // 4 = 160 keys.
    const int64_t max_fields = 10 * (static_cast<int64_t>(fields_.size()) + 1) *
                               (static_cast<int64_t>(fields_.size()) + 1);
    int64_t pos = kIndexFileHeaderSize;
    std::vector<TIndex> indexes;
    std::unordered_set<std::string> names;
    bool has_id_index = false;
    // Definitions have variable length and are read back to back. A damaged or unreadable one ends
    // the check, because the position of the next one is then unknown.
    for (int32_t i = 0; i < count; ++i) {
      const std::string where = name + ": index definition " + std::to_string(i);
      std::vector<uint8_t> n(name_size);
      uint8_t c[4];
      if (!idx.Read(pos, n.data(), static_cast<int64_t>(name_size)) ||
          !idx.Read(pos + static_cast<int64_t>(name_size), c, 4)) {
        Error(where + " is cut short (the index definitions are lost at the next opening)");
        return;
      }
      TIndex x;
      x.Name = LoadShortString(n.data(), name_size);
      const int32_t field_count = LoadLe<int32_t>(c);
      pos += static_cast<int64_t>(name_size) + 4;
      if (ShortStringLength(n.data()) > name_size - 1 || x.Name.empty() || field_count <= 0 ||
          field_count > max_fields) {
        Error(where + " is damaged (the index definitions are lost at the next opening)");
        return;
      }
      // After the key field numbers come an ascending bitmap, a case bitmap, two flag bytes and,
      // for versions with options, one options byte. For example, 10 keys need 2-byte bitmaps and
      // 40 + 4 + 2 bytes, plus 1 with options.
      const size_t bitmap = (static_cast<size_t>(field_count) + 7) / 8;
      const size_t rest = 4 * static_cast<size_t>(field_count) + 2 * bitmap + 2 +
                          (IndexHasOptions(version_) ? 1 : 0);
      std::vector<uint8_t> d(rest);
      if (!idx.Read(pos, d.data(), static_cast<int64_t>(rest))) {
        Error(where + " (" + x.Name + ") is cut short");
        return;
      }
      pos += static_cast<int64_t>(rest);
      const uint8_t* asc = &d[4 * static_cast<size_t>(field_count)];
      const uint8_t* ci = asc + bitmap;
      const bool ci_all = ci[bitmap] != 0;
      const bool desc_all = ci[bitmap + 1] != 0;
      x.Options = IndexHasOptions(version_) ? ci[bitmap + 2] : 0;
      bool usable = true;
      for (int32_t k = 0; k < field_count; ++k) {
        const int32_t f = LoadLe<int32_t>(&d[4 * static_cast<size_t>(k)]);
        if (f < -1 || f >= static_cast<int32_t>(fields_.size())) {
          Error("index " + x.Name + ": key field number " + std::to_string(f) +
                " is not a field of the table");
          usable = false;
          continue;
        }
        if (f >= 0 && !IsIndexableType(fields_[static_cast<size_t>(f)].Type)) {
          Error("index " + x.Name + ": field " + fields_[static_cast<size_t>(f)].Name +
                " cannot be a key");
          usable = false;
        }
        const bool text =
            f >= 0 && (fields_[static_cast<size_t>(f)].Type == TFieldType::ftString ||
                       fields_[static_cast<size_t>(f)].Type == TFieldType::ftWideString);
        x.Fields.push_back(f);
        // Key k uses bit k % 8 of byte k / 8; the all-descending flag overrides the ascending
        // bits.
        x.Ascending.push_back(((asc[k / 8] >> (k % 8)) & 1) != 0 && !desc_all);
        // Case-insensitivity applies only to string and wide string keys, taken from the key's bit
        // or from the all-keys flag.
        x.CaseInsensitive.push_back(text && ((((ci[k / 8] >> (k % 8)) & 1) != 0) || ci_all));
      }
      if (!names.insert(LowerCase(x.Name)).second) Error("index " + x.Name + " appears twice");
      if (x.Fields.size() == 1 && x.Fields[0] == -1) has_id_index = true;
      // An unusable index stays in the list so that its record list is still read in sequence;
      // with no keys, its order is not checked.
      if (!usable) x.Fields.clear();
      indexes.push_back(std::move(x));
    }
    report_.Indexes = count;
    if (!has_id_index) Warning("no index on the record identifier (made at the next opening)");
    // Lists written at another change count describe other records, so none of them is checked.
    if (saved_change != change_count_) {
      Warning("index lists are older than the records (rebuilt at the next opening)");
      return;
    }
    if (record_count_ == 0) return;
    // Each index has one list of record numbers, 4 bytes per record, stored after the definitions
    // in definition order.
    const int64_t list_bytes = 4 * int64_t{record_count_};
    if (pos + list_bytes * count > size) {
      Warning("index lists are cut short (rebuilt at the next opening)");
      return;
    }
    if (pos + list_bytes * count < size) {
      Warning(name + ": " + std::to_string(size - pos - list_bytes * count) +
              " bytes after the last list");
    }
    // Order can be checked only on plain records, with every record present.
    const bool records_known = plain_ && static_cast<int64_t>(ids_.size()) == record_count_;
    std::vector<uint8_t> raw(static_cast<size_t>(list_bytes));
    std::vector<uint8_t> listed(static_cast<size_t>(record_count_));
    for (const TIndex& x : indexes) {
      // The size check above keeps every list within the file.
      idx.Read(pos, raw.data(), list_bytes);
      pos += list_bytes;
      std::fill(listed.begin(), listed.end(), 0);
      bool complete = true;
      // listed counts how often each record appears. With exactly record_count_ entries, a missing
      // record implies an out-of-range or repeated entry, which has already marked the list
      // incomplete.
      for (int32_t p = 0; p < record_count_; ++p) {
        const int32_t n = LoadLe<int32_t>(&raw[4 * static_cast<size_t>(p)]);
        if (n < 0 || n >= record_count_) {
          // The kind includes the index name, so the cap counts separately for each index.
          Error("index " + x.Name + ": position " + std::to_string(p) + " holds record number " +
                    std::to_string(n) + ", outside the table",
                "index entry out of range " + x.Name);
          complete = false;
        } else if (listed[static_cast<size_t>(n)]++ != 0) {
          Error("index " + x.Name + ": " + RecordText(n) + " is listed twice",
                "index entry twice " + x.Name);
          complete = false;
        }
      }
      for (int32_t n = 0; n < record_count_; ++n) {
        if (listed[static_cast<size_t>(n)] == 0) {
          Error("index " + x.Name + ": " + RecordText(n) + " is missing",
                "index entry missing " + x.Name);
        }
      }
      if (!complete || !records_known || x.Fields.empty()) continue;
      // Either of the two low option bits makes the index unique.
      const bool unique = (x.Options & 0x03) != 0;
      // Neighbouring entries are compared: the earlier one must not sort after the later. In a
      // unique index, equal keys are allowed only when all of them are null.
      for (int32_t p = 1; p < record_count_; ++p) {
        const int64_t a = LoadLe<int32_t>(&raw[4 * static_cast<size_t>(p - 1)]);
        const int64_t b = LoadLe<int32_t>(&raw[4 * static_cast<size_t>(p)]);
        const int r = Compare(x, a, b);
        if (r > 0) {
          Error("index " + x.Name + ": " + RecordText(a) + " and " + RecordText(b) +
                    " are out of order at position " + std::to_string(p),
                "index order " + x.Name);
        } else if (r == 0 && unique && !AllKeysNull(x, a)) {
          Error("unique index " + x.Name + ": " + RecordText(a) + " and " + RecordText(b) +
                    " have the same key",
                "unique key " + x.Name);
        }
      }
    }
  }

  // ---- <table>.bif and <table>.bdf

  void CheckBlobs() {
    const std::string bif_name = table_ + ".bif";
    const std::string bdf_name = table_ + ".bdf";
    // Without BLOB fields, the BLOB files are not looked at, even if they are present.
    if (blob_fields_.empty()) return;
    if (!store_.FileExists(bif_name) || !store_.FileExists(bdf_name)) {
      Error("the table has BLOB fields but no " +
            (store_.FileExists(bif_name) ? bdf_name : bif_name));
      return;
    }
    TCheckedFile bif(store_, bif_name);
    TCheckedFile bdf(store_, bdf_name);
    const int64_t bif_size = bif.Size();
    std::vector<uint8_t> image;
    // Versions below 1.249 store the header image as is. From 2.199 on, the file holds a 4-byte
    // image size followed by the image compressed with mode 1. Versions in between are not read.
    if (version_ < 1.249) {
      if (bif_size > kMaxBlobImageSize) {
        Error(bif_name + ": too large");
        return;
      }
      image.resize(static_cast<size_t>(bif_size));
      bif.Read(0, image.data(), bif_size);
    } else if (version_ < 2.199) {
      Warning(bif_name + ": a table format this engine does not read; BLOBs not checked");
      return;
    } else {
      std::vector<uint8_t> stored(
          static_cast<size_t>(std::clamp<int64_t>(bif_size, 0, kMaxBlobImageSize)));
      // A file under 4 bytes, or a short read, gives size -1, which fails the test below before
      // anything is decompressed.
      const int32_t image_size = bif_size >= 4 && bif.Read(0, stored.data(), bif_size)
                                     ? LoadLe<int32_t>(stored.data())
                                     : -1;
      size_t out_size = image_size > 0 ? static_cast<size_t>(image_size) : 0;
      bool ok = false;
      try {
        // The image must be at least the 24-byte header and must decompress to exactly the stated
        // size.
        ok = image_size >= static_cast<int32_t>(kBlobImageHeaderSize) &&
             vlDecompressBuffer(stored.data() + 4, stored.size() - 4, image, 1, out_size) &&
             out_size == static_cast<size_t>(image_size);
      } catch (const std::exception&) {
        ok = false;
      }
      if (!ok) {
        Error(bif_name + ": the BLOB headers do not decompress");
        return;
      }
    }
    if (image.size() < kBlobImageHeaderSize) {
      Error(bif_name + ": the BLOB file header is cut short");
      return;
    }
    const int32_t block_size = LoadLe<int32_t>(&image[0]);
    const int32_t free_count = LoadLe<int32_t>(&image[4]);
    const int32_t field_count = LoadLe<int32_t>(&image[8]);
    const int32_t records = LoadLe<int32_t>(&image[12]);
    // The BLOB field count must equal the table's, since each record has one header per BLOB
    // field.
    if (block_size < 1 || free_count < 0 ||
        field_count != static_cast<int32_t>(blob_fields_.size()) || records < 0) {
      Error(bif_name + ": damaged BLOB file header (block size " + std::to_string(block_size) +
            ", " + std::to_string(field_count) + " BLOB fields, the table has " +
            std::to_string(blob_fields_.size()) + ")");
      return;
    }
    // A record count that differs from the table's is reported, but the headers present are still
    // checked.
    if (records != record_count_) {
      Error(bif_name + ": BLOB headers for " + std::to_string(records) +
            " records, the table has " + std::to_string(record_count_));
    }
    // Computed in 64 bits, since records times fields could overflow 32 bits.
    const uint64_t headers = uint64_t(records) * uint64_t(field_count);
    if (kBlobImageHeaderSize + headers * kBlobHeaderSize > image.size()) {
      Error(bif_name + ": the BLOB headers are cut short");
      return;
    }
    const int64_t bdf_size = bdf.Size();
    // Only whole blocks can be claimed; trailing bytes are warned about at the end.
    const int64_t blocks = bdf_size / block_size;
    // Which value owns each block: -1 free list, -2 nobody, else header.
    std::vector<int64_t> owner(static_cast<size_t>(blocks), -2);
    // Header i belongs to record i / field_count and BLOB field i % field_count: with 2 BLOB
    // fields, header 5 is record 2's second BLOB field.
    auto where = [&](uint64_t i) {
      const int64_t rec = static_cast<int64_t>(i / static_cast<uint64_t>(field_count));
      const TField& f = fields_[static_cast<size_t>(blob_fields_[i % field_count])];
      return RecordText(rec) + ", field " + f.Name;
    };
    // Marks a run of blocks as owned by who. The first claimant keeps a block, and a run stops at
    // its first shared block, leaving its earlier blocks claimed. A run with first 10 and count 3
    // in a 12-block file is out of range.
    auto claim = [&](int64_t who, int32_t first, int32_t count, const std::string& what) {
      if (first < 0 || count < 1 || int64_t{first} + count > blocks) {
        Error(what + ": blocks " + std::to_string(first) + "+" + std::to_string(count) +
                  " lie outside " + bdf_name + " (" + std::to_string(blocks) + " blocks)",
              "BLOB run out of range");
        return false;
      }
      for (int64_t b = first; b < int64_t{first} + count; ++b) {
        int64_t& o = owner[static_cast<size_t>(b)];
        if (o != -2) {
          Error(what + ": block " + std::to_string(b) + " also belongs to " +
                    (o == -1 ? std::string("the free list") : where(static_cast<uint64_t>(o))),
                "BLOB blocks shared");
          return false;
        }
        o = who;
      }
      return true;
    };
    // Run k of a list is 8 bytes at offset + 8k; the lambda returns false when the run would pass
    // the end of the image.
    auto run_at = [&](uint64_t offset, int32_t k, int32_t& first, int32_t& count) {
      if (offset + 8 * uint64_t(k) + 8 > image.size()) return false;
      first = LoadLe<int32_t>(&image[offset + 8 * uint64_t(k)]);
      count = LoadLe<int32_t>(&image[offset + 8 * uint64_t(k) + 4]);
      return true;
    };
    std::unique_ptr<TvlEngineCipher> cipher;
    if (encrypted_ && !password_.empty()) cipher = std::make_unique<TvlEngineCipher>(password_);
    // The free list follows the furthest run list; without values, it starts right after the
    // headers.
    uint64_t runs_end = kBlobImageHeaderSize + headers * kBlobHeaderSize;
    for (uint64_t i = 0; i < headers; ++i) {
      const uint8_t* p = &image[kBlobImageHeaderSize + i * kBlobHeaderSize];
      const int32_t run_count = LoadLe<int32_t>(p);
      // A header with no runs holds no value and is not counted.
      if (run_count <= 0) continue;
      ++report_.BlobValues;
      const uint32_t runs_offset = LoadLe<uint32_t>(p + 4);
      const int32_t stored_size = LoadLe<int32_t>(p + 8);
      const int32_t value_size = LoadLe<int32_t>(p + 12);
      if (stored_size <= 0 || value_size < 0) {
        Error(where(i) + ": damaged BLOB header (sizes " + std::to_string(stored_size) + ", " +
                  std::to_string(value_size) + ")",
              "BLOB header");
        continue;
      }
      std::vector<std::pair<int32_t, int32_t>> runs;
      int64_t total = 0;
      bool ok = true;
      for (int32_t k = 0; k < run_count && ok; ++k) {
        int32_t first = 0, count = 0;
        if (!run_at(runs_offset, k, first, count)) {
          Error(where(i) + ": its block runs lie outside the BLOB headers", "BLOB header");
          ok = false;
          break;
        }
        ok = claim(static_cast<int64_t>(i), first, count, where(i));
        runs.emplace_back(first, count);
        total += count;
      }
      if (!ok) continue;
      // Only values whose runs were all claimed move the end of the run lists.
      runs_end = std::max<uint64_t>(runs_end, runs_offset + uint64_t(run_count) * 8);
      // The runs must give room for the stored bytes: 3 blocks of 512 hold at most 1536.
      if (total * block_size < stored_size) {
        Error(where(i) + ": " + std::to_string(stored_size) + " stored bytes in " +
                  std::to_string(total) + " blocks of " + std::to_string(block_size),
              "BLOB header");
        continue;
      }
      // Value contents are read only in a deep check.
      if (deep_)
        CheckValue(bdf, block_size, runs, stored_size, value_size, p + 16, cipher.get(), where(i));
    }
    // Free runs are claimed after all values, so a block that a value uses and the free list also
    // lists is reported on the free list entry.
    for (int32_t k = 0; k < free_count; ++k) {
      int32_t first = 0, count = 0;
      if (!run_at(runs_end, k, first, count)) {
        Error(bif_name + ": the free list is cut short");
        break;
      }
      claim(-1, first, count, "free list entry " + std::to_string(k));
    }
    if (bdf_size % block_size != 0) {
      Warning(bdf_name + ": " + std::to_string(bdf_size % block_size) +
              " bytes after the last whole block");
    }
  }

  void CheckValue(TCheckedFile& bdf, int32_t block_size,
                  const std::vector<std::pair<int32_t, int32_t>>& runs, int32_t stored_size,
                  int32_t value_size, const uint8_t* checksum, TvlEngineCipher* cipher,
                  const std::string& where) {
    if (encrypted_ && cipher == nullptr) return;  // said once for the records
    std::vector<uint8_t> stored(static_cast<size_t>(stored_size));
    size_t done = 0;
    // Runs are read in order until stored_size bytes are in. For example, stored size 1000 with
    // 512-byte blocks and runs (4,1), (9,2) reads 512 bytes at 2048, then 488 bytes at 4608.
    for (const auto& [first, count] : runs) {
      if (done >= stored.size()) break;
      const size_t n = std::min(stored.size() - done,
                                static_cast<size_t>(count) * static_cast<size_t>(block_size));
      if (!bdf.Read(int64_t{first} * block_size, stored.data() + done, static_cast<int64_t>(n))) {
        Error(where + ": its blocks cannot be read", "BLOB read");
        return;
      }
      done += n;
    }
    // The whole stored value is deciphered at once, before any decompression.
    if (cipher != nullptr && !cipher->Decrypt(stored.data(), stored.size())) {
      Error(where + ": cannot be deciphered", "BLOB value");
      return;
    }
    std::vector<uint8_t> plain;
    // Compressed values use the table's compression mode and must expand to exactly value_size
    // bytes.
    if (compression_ != 0) {
      size_t produced = static_cast<size_t>(value_size);
      bool ok = false;
      try {
        ok = vlDecompressBuffer(stored.data(), stored.size(), plain, compression_, produced) &&
             produced == static_cast<size_t>(value_size);
      } catch (const std::exception&) {
        ok = false;
      }
      if (!ok) {
        Error(where + ": the value does not decompress to its " + std::to_string(value_size) +
                  " bytes",
              "BLOB value");
        return;
      }
    } else {
      // An uncompressed value is the first value_size bytes of the stored one.
      plain = std::move(stored);
      plain.resize(static_cast<size_t>(value_size));
    }
    // The checksum is taken over the plain value and compared with the slot that follows the sizes
    // in its header.
    if (!vlChecksumStringMatches(vlChecksumString(plain.data(), plain.size()), checksum,
                                 kBlobChecksumSlotSize)) {
      Error(where + ": the value does not match its checksum", "BLOB checksum");
    }
  }

  TAbstractPlainFileSystem& store_;
  std::string table_;
  std::string password_;
  bool deep_;
  TvlTableCheckReport report_;
  // Per-kind counts of reported problems, and of those beyond the cap; Run summarizes the latter.
  std::unordered_map<std::string, size_t> kinds_;
  std::unordered_map<std::string, size_t> suppressed_;

  double version_ = 0;
  uint32_t last_id_ = 0;
  std::string id_name_;
  int32_t record_count_ = 0;
  int32_t change_count_ = 0;
  uint8_t compression_ = 0;
  bool encrypted_ = false;
  // True when the contents of every present record are plain, which allows the index order checks.
  bool plain_ = false;
  std::vector<TField> fields_;
  std::vector<int32_t> blob_fields_;
  TvlRecordGeometry geometry_;
  std::vector<uint8_t> records_;  // plain records as read (deciphered)
  // Identifier of each record present in the file, indexed by record number.
  std::vector<uint32_t> ids_;
};

}  // namespace

TvlTableCheckReport CheckTable(TAbstractPlainFileSystem& store, const std::string& table,
                               const std::string& password, bool deep) {
  // Each call uses a fresh checker, so no state is shared between checks.
  return TChecker(store, table, password, deep).Run();
}

}  // namespace vel
