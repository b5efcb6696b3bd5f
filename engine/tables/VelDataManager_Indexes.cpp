#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <span>
#include <string_view>
#include <vector>

#include "engine/codec/Checksums.h"
#include "engine/files/AbstractPlainFileSystem.h"
#include "engine/platform/Bytes.h"
#include "engine/platform/Collation.h"
#include "engine/platform/Exception.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/tables/VelDataManager.h"
#include "engine/values/NativeErrors.h"
#include "engine/values/VlmException.h"

namespace vel {

using enum TFieldType;

namespace {

// Field, index and table names compare without case.
std::string Lower(const std::string& s) { return LowerCase(s); }

// Field names separated by ";" or ",".

bool Listed(const std::vector<std::string>& names, const std::string& name) {
  std::string key = Lower(name);
  for (const std::string& n : names) {
    if (Lower(n) == key) return true;
  }
  return false;
}

template <typename T>
int Cmp(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Compares two field slots of the same type (neither empty).
int CompareSlots(TFieldType type, int32_t size, bool ci, const uint8_t* a, const uint8_t* b) {
  return vlCompareFieldSlots(type, size, ci, a, b);
}

// One key field of an index, with where it sits in a record image and in a
// compact key (a null byte followed by the slot).
struct TKeyPart {
  int32_t Field;  // -1: record ID
  TFieldType Type;
  int32_t Size;
  int32_t RecordOffset;
  bool Ascending;
  bool CaseInsensitive;
  int32_t KeyOffset;
};

struct TKeyLayout {
  std::vector<TKeyPart> Parts;
  int32_t KeySize = 0;  // parts, then the 4-byte record ID
};

}  // namespace

namespace {

TKeyLayout MakeKeyLayout(const TvlIndexHeader& h, const std::vector<TvlFieldHeader>& fields,
                         const TvlRecordGeometry& g) {
  TKeyLayout k;
  for (size_t i = 0; i < h.Fields.size(); ++i) {
    TKeyPart p{};
    p.Field = h.Fields[i];
    p.Ascending = h.Ascending[i];
    p.CaseInsensitive = h.CaseInsensitive[i];
    if (p.Field < 0) {
      p.Type = ftUnknown;
      p.Size = 4;
      p.RecordOffset = g.IdOffset();
    } else {
      const TvlFieldHeader& f = fields[static_cast<size_t>(p.Field)];
      p.Type = f.DataType;
      p.Size = f.Size;
      p.RecordOffset = f.Offset;
    }
    p.KeyOffset = k.KeySize;
    k.KeySize += 1 + p.Size;
    k.Parts.push_back(p);
  }
  k.KeySize += 4;
  return k;
}

int ComparePart(const TKeyPart& p, bool a_null, const uint8_t* a, bool b_null, const uint8_t* b) {
  int r;
  if (p.Field < 0) {
    r = Cmp(LoadLe<uint32_t>(a), LoadLe<uint32_t>(b));
  } else if (a_null || b_null) {
    r = a_null == b_null ? 0 : (a_null ? -1 : 1);
  } else {
    r = CompareSlots(p.Type, p.Size, p.CaseInsensitive, a, b);
  }
  return p.Ascending ? r : -r;
}

int CompareKeys(const TKeyLayout& k, const uint8_t* a, const uint8_t* b) {
  for (const TKeyPart& p : k.Parts) {
    const uint8_t* pa = a + p.KeyOffset;
    const uint8_t* pb = b + p.KeyOffset;
    int r = ComparePart(p, pa[0] != 0, pa + 1, pb[0] != 0, pb + 1);
    if (r != 0) return r;
  }
  return Cmp(LoadLe<uint32_t>(a + k.KeySize - 4), LoadLe<uint32_t>(b + k.KeySize - 4));
}

// Whether two compact keys hold equal values (the record IDs aside).
bool SameKeyValues(const TKeyLayout& k, const uint8_t* a, const uint8_t* b) {
  for (const TKeyPart& p : k.Parts) {
    const uint8_t* pa = a + p.KeyOffset;
    const uint8_t* pb = b + p.KeyOffset;
    if (ComparePart(p, pa[0] != 0, pa + 1, pb[0] != 0, pb + 1) != 0) return false;
  }
  return true;
}

// The list checksum: the last 12 bytes of the first index name slot that
// leaves room for them after the name (bytes a short string does not use):
// a mark, the checksum of the file header and definitions (these 12 bytes
// counted as zeros), the checksum of every list byte after the definitions.
// "VLc2" marks CRC-32C (the processor's CRC instruction where it has one);
// files written before it carry "VLck" and CRC-32, still believed when they
// match, and written again with the new mark at the next save.
constexpr size_t kIndexListTagSize = 12;
constexpr uint8_t kIndexListTagMark[4] = {'V', 'L', 'c', '2'};
constexpr uint8_t kIndexListTagMarkCrc32[4] = {'V', 'L', 'c', 'k'};

uint32_t ListTagCrc(bool crc32c, const uint8_t* data, size_t size) {
  return crc32c ? vlCrc32c(0, data, size) : vlCrc32(data, size);
}

uint32_t DefinitionsCrc(bool crc32c, const uint8_t* file, size_t lists_at, size_t tag_at) {
  std::vector<uint8_t> defs(file, file + lists_at);
  std::fill_n(defs.begin() + static_cast<ptrdiff_t>(tag_at), kIndexListTagSize, 0);
  return ListTagCrc(crc32c, defs.data(), defs.size());
}

// file: the whole index file; the lists start at lists_at.
void StoreIndexListTag(uint8_t* file, size_t size, size_t lists_at, size_t tag_at) {
  std::memcpy(file + tag_at, kIndexListTagMark, 4);
  StoreLe<uint32_t>(file + tag_at + 4, DefinitionsCrc(true, file, lists_at, tag_at));
  StoreLe<uint32_t>(file + tag_at + 8, ListTagCrc(true, file + lists_at, size - lists_at));
}

bool HasCurrentIndexListTag(const uint8_t* tag) {
  return std::memcmp(tag, kIndexListTagMark, 4) == 0;
}

bool HasIndexListTag(const uint8_t* tag) {
  return HasCurrentIndexListTag(tag) || std::memcmp(tag, kIndexListTagMarkCrc32, 4) == 0;
}

bool IndexListTagMatches(const uint8_t* file, size_t size, size_t lists_at, size_t tag_at) {
  if (!HasIndexListTag(file + tag_at)) return false;
  const bool crc32c = HasCurrentIndexListTag(file + tag_at);
  return LoadLe<uint32_t>(file + tag_at + 4) == DefinitionsCrc(crc32c, file, lists_at, tag_at) &&
         LoadLe<uint32_t>(file + tag_at + 8) ==
             ListTagCrc(crc32c, file + lists_at, size - lists_at);
}

// The saved key prefixes: a header (mark, format, the table's change count
// and record count, the index file's two checksums, the list count, the
// block size, each list's key width, the CRC-32 of the header before it),
// then per list with keys: the first key of every block followed by their
// checksum (over them and the list number), then its keys in list order, in
// blocks of kSavedBlock keys each followed by its checksum (over its keys,
// the list and block numbers). Checksums are CRC-32C. Format 1 (no first
// keys, CRC-32) is not read; a table whose copy has it writes it again.
constexpr uint8_t kSavedKeysMark[4] = {'V', 'L', 'k', 'p'};
constexpr uint32_t kSavedKeysFormat = 2;
constexpr size_t kSavedBlock = TvlIndexList::kSavedBlock;

size_t SavedKeysHeaderSize(size_t lists) { return 32 + 4 * lists + 4; }

size_t SavedBlocks(size_t count) { return (count + kSavedBlock - 1) / kSavedBlock; }

// The first keys of a list's blocks and their checksum.
size_t SavedFenceSize(size_t count, size_t width) {
  return width == 0 ? 0 : SavedBlocks(count) * width + 4;
}

size_t SavedListSize(size_t count, size_t width) {
  return width == 0 ? 0 : SavedFenceSize(count, width) + count * width + 4 * SavedBlocks(count);
}

uint32_t SavedBlockCrc(const uint8_t* keys, size_t size, size_t list, size_t block) {
  uint8_t tail[8];
  StoreLe<uint32_t>(tail, static_cast<uint32_t>(list));
  StoreLe<uint32_t>(tail + 4, static_cast<uint32_t>(block));
  return vlCrc32c(vlCrc32c(0, keys, size), tail, sizeof tail);
}

uint32_t SavedFenceCrc(const uint8_t* keys, size_t size, size_t list) {
  uint8_t tail[4];
  StoreLe<uint32_t>(tail, static_cast<uint32_t>(list));
  return vlCrc32c(vlCrc32c(0, keys, size), tail, sizeof tail);
}

}  // namespace

bool TVelDataManager::KeepsSavedKeys() const {
  // Keys are plain field values: an encrypted table keeps none.
  const uint8_t mode = FileStoreMode();
  return !encrypted_ && mode != kStoreMemory && mode != kStoreTemporary &&
         files_->LocationStoreMode() != kStoreMemory;
}

void TVelDataManager::CloseSavedKeys() {
  for (auto& index : indexes_) {
    if (index->List.HasKeySource()) index->List.SetKeySource(nullptr);
  }
  saved_key_starts_.clear();
  saved_key_widths_.clear();
  if (key_file_) files_->CloseTableFile(key_file_);
  key_file_ = nullptr;
}

void TVelDataManager::AttachSavedKeys(const uint8_t* tag) {
  CloseSavedKeys();
  const std::string name = FileNameOf(".ikp");
  const uint8_t mode = FileStoreMode();
  TAbstractFile* file = nullptr;
  std::vector<std::vector<uint8_t>> fences;
  try {
    if (!files_->TableFileExists(name, mode)) return;
    file = files_->OpenTableFile(name, mode, true, false, false);
    const size_t lists = indexes_.size();
    std::vector<uint8_t> h(SavedKeysHeaderSize(lists));
    const auto hs = static_cast<int64_t>(h.size());
    const bool marked =
        file->ReadAt(0, h.data(), hs) == hs && std::memcmp(&h[0], kSavedKeysMark, 4) == 0;
    // An older format is written again at the next save.
    if (marked && LoadLe<uint32_t>(&h[4]) < kSavedKeysFormat && !ReadOnly()) {
      indexes_changed_ = true;
    }
    bool ok = marked && LoadLe<uint32_t>(&h[4]) == kSavedKeysFormat &&
              LoadLe<int32_t>(&h[8]) == change_count_ && LoadLe<int32_t>(&h[12]) == record_count_ &&
              LoadLe<uint32_t>(&h[16]) == LoadLe<uint32_t>(tag + 4) &&
              LoadLe<uint32_t>(&h[20]) == LoadLe<uint32_t>(tag + 8) &&
              LoadLe<uint32_t>(&h[24]) == lists && LoadLe<uint32_t>(&h[28]) == kSavedBlock &&
              LoadLe<uint32_t>(&h[h.size() - 4]) == vlCrc32(h.data(), h.size() - 4);
    std::vector<int64_t> starts;
    std::vector<size_t> widths;
    const auto n = static_cast<size_t>(record_count_);
    int64_t at = hs;
    for (size_t k = 0; ok && k < lists; ++k) {
      const size_t width = LoadLe<uint32_t>(&h[32 + 4 * k]);
      ok = width == indexes_[k]->List.KeyWidth() && !indexes_[k]->Header.IsTemporary();
      starts.push_back(at + static_cast<int64_t>(SavedFenceSize(n, width)));
      widths.push_back(width);
      at += static_cast<int64_t>(SavedListSize(n, width));
    }
    if (!ok || at != file->GetSize()) {
      files_->CloseTableFile(file);
      return;
    }
    // The first keys of the blocks, read now; a list whose checksum fails
    // goes without them (its searches read more blocks).
    fences.resize(lists);
    for (size_t k = 0; k < lists; ++k) {
      const size_t size = SavedFenceSize(n, widths[k]);
      if (size == 0) continue;
      std::vector<uint8_t> f(size);
      const int64_t from = starts[k] - static_cast<int64_t>(size);
      if (file->ReadAt(from, f.data(), static_cast<int64_t>(size)) != static_cast<int64_t>(size) ||
          LoadLe<uint32_t>(&f[size - 4]) != SavedFenceCrc(f.data(), size - 4, k)) {
        continue;
      }
      f.resize(size - 4);
      fences[k] = std::move(f);
    }
    key_file_ = file;
    saved_key_starts_ = std::move(starts);
    saved_key_widths_ = std::move(widths);
    saved_key_count_ = static_cast<size_t>(record_count_);
  } catch (const std::exception&) {
    // A copy that cannot be read is not used.
    if (file) files_->CloseTableFile(file);
    key_file_ = nullptr;
    return;
  }
  // A few keys against their records: keys saved for other records (a
  // table made again with the same lists) are not believed.
  for (size_t k = 0; k < indexes_.size(); ++k) {
    if (indexes_[k]->List.KeyWidth() > 0 && !SavedKeysMatchRecords(k, fences[k])) {
      CloseSavedKeys();
      return;
    }
  }
  for (size_t k = 0; k < indexes_.size(); ++k) {
    if (indexes_[k]->List.KeyWidth() == 0) continue;
    indexes_[k]->List.SetKeySource(
        [this, k](size_t first, size_t count, uint8_t* out) {
          return ReadSavedKeys(k, first, count, out);
        },
        std::move(fences[k]));
  }
}

bool TVelDataManager::ReadSavedKeys(size_t k, size_t first, size_t count, uint8_t* out) {
  if (key_file_ == nullptr || k >= saved_key_starts_.size() || count == 0) return false;
  const size_t width = saved_key_widths_[k];
  const size_t n = saved_key_count_;
  const size_t block = first / kSavedBlock;
  const size_t blocks = SavedBlocks(count);
  if (first % kSavedBlock != 0 || first + count > n) return false;
  const size_t stride = kSavedBlock * width + 4;
  std::vector<uint8_t> raw(count * width + 4 * blocks);
  try {
    const int64_t at = saved_key_starts_[k] + static_cast<int64_t>(block * stride);
    if (key_file_->ReadAt(at, raw.data(), static_cast<int64_t>(raw.size())) !=
        static_cast<int64_t>(raw.size())) {
      return false;
    }
  } catch (const std::exception&) {
    return false;
  }
  for (size_t b = 0; b < blocks; ++b) {
    const size_t m = std::min(kSavedBlock, count - b * kSavedBlock);
    const uint8_t* keys = raw.data() + b * stride;
    if (LoadLe<uint32_t>(keys + m * width) != SavedBlockCrc(keys, m * width, k, block + b)) {
      return false;
    }
    std::memcpy(out + b * kSavedBlock * width, keys, m * width);
  }
  return true;
}

bool TVelDataManager::SavedKeysMatchRecords(size_t k, const std::vector<uint8_t>& fence) {
  const TvlIndexList& list = indexes_[k]->List;
  const size_t width = list.KeyWidth();
  const size_t n = saved_key_count_;
  std::vector<uint8_t> keys(kSavedBlock * width);
  for (const size_t pos : {size_t{0}, n / 3, n / 2, 2 * n / 3, n - 1}) {
    const size_t first = pos / kSavedBlock * kSavedBlock;
    const size_t count = std::min(kSavedBlock, n - first);
    if (!ReadSavedKeys(k, first, count, keys.data())) return false;
    // The block's first key is the one kept for it.
    if (!fence.empty() &&
        std::memcmp(&fence[first / kSavedBlock * width], keys.data(), width) != 0) {
      return false;
    }
    uint8_t key[TvlKeyPrefixCoder::kMaxWidth];
    int32_t page = -1;
    EncodeRecordKey(k, list.At(pos), key, page);
    if (std::memcmp(key, keys.data() + (pos - first) * width, width) != 0) return false;
  }
  return true;
}

void TVelDataManager::WriteSavedKeys(const uint8_t* tag) {
  const std::string name = FileNameOf(".ikp");
  const uint8_t mode = FileStoreMode();
  std::vector<size_t> saved;
  for (size_t i = 0; i < indexes_.size(); ++i) {
    if (!indexes_[i]->Header.IsTemporary()) saved.push_back(i);
  }
  const bool keep = tag != nullptr && record_count_ > 0 && KeepsSavedKeys();
  // Every key known before the old copy goes: from it where it has them,
  // else from one pass over the records.
  for (size_t k = 0; keep && k < saved.size(); ++k) {
    const size_t i = saved[k];
    TvlIndexList& list = indexes_[i]->List;
    if (!list.KeysAvailable()) FillIndexKeys(i, ExtractKeys(i));
    int32_t page = -1;
    list.FillKeys([&](uint32_t r, uint8_t* out) { EncodeRecordKey(i, r, out, page); });
  }
  CloseSavedKeys();
  if (files_->TableFileExists(name, mode)) files_->DeleteTableFile(name, mode);
  if (!keep) return;

  std::vector<uint8_t> h(SavedKeysHeaderSize(saved.size()));
  std::memcpy(&h[0], kSavedKeysMark, 4);
  StoreLe<uint32_t>(&h[4], kSavedKeysFormat);
  StoreLe<int32_t>(&h[8], change_count_);
  StoreLe<int32_t>(&h[12], record_count_);
  std::memcpy(&h[16], tag + 4, 8);
  StoreLe<uint32_t>(&h[24], static_cast<uint32_t>(saved.size()));
  StoreLe<uint32_t>(&h[28], static_cast<uint32_t>(kSavedBlock));
  for (size_t k = 0; k < saved.size(); ++k) {
    StoreLe<uint32_t>(&h[32 + 4 * k], static_cast<uint32_t>(indexes_[saved[k]]->List.KeyWidth()));
  }
  StoreLe<uint32_t>(&h[h.size() - 4], vlCrc32(h.data(), h.size() - 4));

  // Written under a scratch name and renamed, as the index file is.
  const std::string tmp_name = FileNameOf(".ikp$");
  if (files_->TableFileExists(tmp_name, mode)) files_->DeleteTableFile(tmp_name, mode);
  TAbstractFile* tmp = files_->OpenTableFile(tmp_name, mode, false, false, true);
  try {
    int64_t at = 0;
    std::vector<uint8_t> pending = std::move(h);
    auto put = [&](const uint8_t* p, size_t n) {
      pending.insert(pending.end(), p, p + n);
      if (pending.size() >= (1u << 20)) {
        tmp->WriteBufferAt(at, pending.data(), static_cast<int64_t>(pending.size()));
        at += static_cast<int64_t>(pending.size());
        pending.clear();
      }
    };
    for (size_t k = 0; k < saved.size(); ++k) {
      const TvlIndexList& list = indexes_[saved[k]]->List;
      const size_t width = list.KeyWidth();
      if (width == 0) continue;
      // The first key of every block, then the blocks.
      std::vector<uint8_t> fence;
      fence.reserve(SavedFenceSize(static_cast<size_t>(record_count_), width));
      size_t seen = 0;
      list.ForEachKeyRun([&](const uint8_t* keys, size_t n) {
        for (size_t e = (kSavedBlock - seen % kSavedBlock) % kSavedBlock; e < n; e += kSavedBlock) {
          fence.insert(fence.end(), keys + e * width, keys + (e + 1) * width);
        }
        seen += n;
      });
      uint8_t fence_crc[4];
      StoreLe<uint32_t>(fence_crc, SavedFenceCrc(fence.data(), fence.size(), k));
      fence.insert(fence.end(), fence_crc, fence_crc + 4);
      put(fence.data(), fence.size());
      size_t block_no = 0;
      std::vector<uint8_t> block;
      block.reserve(kSavedBlock * width + 4);
      auto close_block = [&] {
        uint8_t crc[4];
        StoreLe<uint32_t>(crc, SavedBlockCrc(block.data(), block.size(), k, block_no++));
        block.insert(block.end(), crc, crc + 4);
        put(block.data(), block.size());
        block.clear();
      };
      const bool whole = list.ForEachKeyRun([&](const uint8_t* keys, size_t n) {
        for (size_t e = 0; e < n;) {
          const size_t take = std::min(n - e, kSavedBlock - block.size() / width);
          block.insert(block.end(), keys + e * width, keys + (e + take) * width);
          e += take;
          if (block.size() == kSavedBlock * width) close_block();
        }
      });
      if (!whole) throw Exception("TVelDataManager.SaveIndexes - key prefixes incomplete.");
      if (!block.empty()) close_block();
    }
    tmp->WriteBufferAt(at, pending.data(), static_cast<int64_t>(pending.size()));
    tmp->Flush();
  } catch (...) {
    files_->CloseTableFile(tmp);
    files_->DeleteTableFile(tmp_name, mode);
    throw;
  }
  files_->CloseTableFile(tmp);
  if (!files_->RenameTableFile(tmp_name, name, mode)) {
    files_->DeleteTableFile(tmp_name, mode);
    throw Exception("Error in TVelDataManager.SaveIndexes - " + name + " file cannot be replaced.");
  }
}

bool TVelDataManager::IsIdentifierIndex(const TvlIndexHeader& h) {
  return h.Fields.size() == 1 && h.Fields[0] < 0;
}

int TVelDataManager::FindIndex(const std::string& name) const {
  std::string key = Lower(name);
  for (size_t i = 0; i < indexes_.size(); ++i) {
    if (Lower(indexes_[i]->Header.Name) == key) return static_cast<int>(i);
  }
  return -1;
}

int TVelDataManager::CompareRecords(size_t index, const uint8_t* a, const uint8_t* b) const {
  return CompareKeyPrefix(index, a, b, indexes_[index]->Header.Fields.size());
}

int TVelDataManager::CompareFieldValues(int32_t field_no, const uint8_t* a, const uint8_t* b,
                                        bool case_insensitive) const {
  TKeyPart p{};
  p.Field = field_no;
  p.Ascending = true;
  if (field_no < 0) {
    return ComparePart(p, false, a + geometry_.IdOffset(), false, b + geometry_.IdOffset());
  }
  const TvlFieldHeader& fh = fields_[static_cast<size_t>(field_no)];
  p.Type = fh.DataType;
  p.Size = fh.Size;
  p.CaseInsensitive = case_insensitive;
  return ComparePart(p, IsFieldNull(a, field_no), a + fh.Offset, IsFieldNull(b, field_no),
                     b + fh.Offset);
}

int TVelDataManager::CompareKeyPrefix(size_t index, const uint8_t* a, const uint8_t* b,
                                      size_t key_fields) const {
  const TvlIndexHeader& h = indexes_[index]->Header;
  const size_t n = std::min(key_fields, h.Fields.size());
  for (size_t k = 0; k < n; ++k) {
    const int32_t f = h.Fields[k];
    TKeyPart p{};
    p.Field = f;
    p.Ascending = h.Ascending[k];
    p.CaseInsensitive = h.CaseInsensitive[k];
    int r;
    if (f < 0) {
      r = ComparePart(p, false, a + geometry_.IdOffset(), false, b + geometry_.IdOffset());
    } else {
      const TvlFieldHeader& fh = fields_[static_cast<size_t>(f)];
      p.Type = fh.DataType;
      p.Size = fh.Size;
      r = ComparePart(p, IsFieldNull(a, f), a + fh.Offset, IsFieldNull(b, f), b + fh.Offset);
    }
    if (r != 0) return r;
  }
  return 0;
}

// Keys, then record IDs: a total order, so every record has exactly one
// place in a list and is found by one binary search.
int TVelDataManager::CompareTotal(size_t index, const uint8_t* a, const uint8_t* b) const {
  int r = CompareRecords(index, a, b);
  if (r != 0) return r;
  return Cmp(RecordId(a, geometry_), RecordId(b, geometry_));
}

namespace {

int Sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// The prefix of a sought key; compared with an entry's prefix over the
// sought key's length.
struct TSought {
  uint8_t Key[TvlKeyPrefixCoder::kMaxWidth];
  TvlKeyPrefix Prefix;

  // The order of an entry against the sought key by prefixes alone; 2 when
  // they tie without telling.
  int Order(const uint8_t* entry_key) const {
    if (entry_key == nullptr) return 2;
    const int c = std::memcmp(entry_key, Key, Prefix.Length);
    if (c != 0) return Sign(c);
    return Prefix.Complete ? 0 : 2;
  }
};

std::vector<TvlKeyPrefixPart> PrefixParts(const TvlIndexHeader& h,
                                          const std::vector<TvlFieldHeader>& fields,
                                          const TvlRecordGeometry& g) {
  std::vector<TvlKeyPrefixPart> parts;
  for (size_t k = 0; k < h.Fields.size(); ++k) {
    const int32_t f = h.Fields[k];
    TvlKeyPrefixPart p;
    p.Ascending = h.Ascending[k];
    p.CaseInsensitive = h.CaseInsensitive[k];
    if (f < 0) {
      p.Type = ftUnknown;
      p.Size = 4;
      p.ValueOffset = g.IdOffset();
    } else {
      const TvlFieldHeader& fh = fields[static_cast<size_t>(f)];
      p.Type = fh.DataType;
      p.Size = fh.Size;
      p.ValueOffset = fh.Offset;
      p.NullOffset = g.NullOffset() + f / 8;
      p.NullMask = static_cast<uint8_t>(1 << (f % 8));
    }
    parts.push_back(p);
  }
  return parts;
}

}  // namespace

void TVelDataManager::PrepareIndexKeys(size_t i) {
  TvlIndex& index = *indexes_[i];
  index.Coder =
      TvlKeyPrefixCoder(PrefixParts(index.Header, fields_, geometry_), geometry_.IdOffset());
  index.List.SetKeyWidth(index.Coder.Width());
}

void TVelDataManager::FillIndexKeys(size_t i, const std::vector<uint8_t>& compact_keys) {
  TvlIndex& index = *indexes_[i];
  if (index.Coder.FieldCount() != index.Header.Fields.size()) return;
  // The same parts, read from the compact layout: a null byte, then the slot.
  const TKeyLayout layout = MakeKeyLayout(index.Header, fields_, geometry_);
  std::vector<TvlKeyPrefixPart> parts = PrefixParts(index.Header, fields_, geometry_);
  for (size_t k = 0; k < parts.size(); ++k) {
    parts[k].ValueOffset = layout.Parts[k].KeyOffset + 1;
    if (parts[k].NullOffset >= 0) {
      parts[k].NullOffset = layout.Parts[k].KeyOffset;
      parts[k].NullMask = 1;
    }
  }
  const TvlKeyPrefixCoder coder(std::move(parts), layout.KeySize - 4);
  const size_t ks = static_cast<size_t>(layout.KeySize);
  const size_t n = index.Header.Fields.size();
  index.List.FillKeys([&](uint32_t rec_no, uint8_t* out) {
    coder.Encode(compact_keys.data() + rec_no * ks, n, true, out);
  });
}

void TVelDataManager::EncodeRecordKey(size_t i, uint32_t rec_no, uint8_t* out, int32_t& last_page) {
  const TvlIndex& ix = *indexes_[i];
  const auto r = static_cast<int32_t>(rec_no);
  const uint8_t* image = cache_->CachedRecord(r);
  const int32_t page = r / cache_->RecordsPerPage();
  if (image == nullptr && page == last_page && cache_->BigCache() &&
      cache_->CachedPageCount() < cache_->PageCount()) {
    // A second record of one page in a search: the rest of the search
    // probably stays there (a list in record order); the page fits without
    // pushing another out.
    image = cache_->GetRecord(r);
  }
  last_page = page;
  if (image == nullptr) {
    key_record_.resize(static_cast<size_t>(geometry_.RecordSize));
    ReadRecordsFromStore(r, 1, key_record_.data());
    image = key_record_.data();
  }
  ix.Coder.Encode(image, ix.Header.Fields.size(), true, out);
}

size_t TVelDataManager::IndexBound(size_t index, const uint8_t* image, size_t key_fields,
                                   bool upper, size_t from, size_t to) {
  auto lock = Lock();
  const TvlIndex& ix = *indexes_[index];
  const size_t n = ix.Header.Fields.size();
  key_fields = std::min(key_fields, n);
  TSought sought;
  sought.Prefix = ix.Coder.Encode(image, key_fields, false, sought.Key);
  int32_t last_page = -1;
  return ix.List.Bound(
      [&](uint32_t rec_no, const uint8_t* key) {
        int c = sought.Order(key);
        if (c == 2) {
          c = CompareKeyPrefix(index, cache_->GetRecord(static_cast<int32_t>(rec_no)), image,
                               key_fields);
        }
        return upper ? c <= 0 : c < 0;
      },
      [&](uint32_t rec_no, uint8_t* out) { EncodeRecordKey(index, rec_no, out, last_page); }, from,
      to);
}

size_t TVelDataManager::IndexBoundTotal(size_t index, const uint8_t* image, size_t from,
                                        size_t to) {
  auto lock = Lock();
  const TvlIndex& ix = *indexes_[index];
  const size_t n = ix.Header.Fields.size();
  TSought sought;
  sought.Prefix = ix.Coder.Encode(image, n, true, sought.Key);
  int32_t last_page = -1;
  return ix.List.Bound(
      [&](uint32_t rec_no, const uint8_t* key) {
        int c = sought.Order(key);
        if (c == 2) {
          c = CompareTotal(index, cache_->GetRecord(static_cast<int32_t>(rec_no)), image);
        }
        return c < 0;
      },
      [&](uint32_t rec_no, uint8_t* out) { EncodeRecordKey(index, rec_no, out, last_page); }, from,
      to);
}

void TVelDataManager::EncodeIndexKey(size_t index, const uint8_t* image, uint8_t* out) const {
  const TvlIndex& ix = *indexes_[index];
  ix.Coder.Encode(image, ix.Header.Fields.size(), true, out);
}

size_t TVelDataManager::ListBound(size_t index, const TvlIndexList& list, const uint8_t* image,
                                  size_t key_fields, bool total, bool upper, size_t from, size_t to,
                                  const std::function<const uint8_t*(uint32_t)>& image_of) {
  auto lock = Lock();
  const TvlIndex& ix = *indexes_[index];
  const size_t n = ix.Header.Fields.size();
  key_fields = total ? n : std::min(key_fields, n);
  TSought sought;
  if (list.KeyWidth() == ix.Coder.Width()) {
    sought.Prefix = ix.Coder.Encode(image, key_fields, total, sought.Key);
  }
  return list.Bound(
      [&](uint32_t rec_no, const uint8_t* key) {
        int c = list.KeyWidth() == ix.Coder.Width() ? sought.Order(key) : 2;
        if (c == 2) {
          const uint8_t* entry = image_of(rec_no);
          c = total ? CompareTotal(index, entry, image)
                    : CompareKeyPrefix(index, entry, image, key_fields);
        }
        return upper ? c <= 0 : c < 0;
      },
      [&](uint32_t rec_no, uint8_t* out) { EncodeIndexKey(index, image_of(rec_no), out); }, from,
      to);
}

int TVelDataManager::CompareIndexEntry(size_t index, size_t pos, const uint8_t* image,
                                       size_t key_fields) {
  auto lock = Lock();
  const TvlIndex& ix = *indexes_[index];
  key_fields = std::min(key_fields, ix.Header.Fields.size());
  TSought sought;
  sought.Prefix = ix.Coder.Encode(image, key_fields, false, sought.Key);
  const int c = sought.Order(ix.List.KeyAt(pos));
  if (c != 2) return c;
  return CompareKeyPrefix(index, cache_->GetRecord(static_cast<int32_t>(ix.List.At(pos))), image,
                          key_fields);
}

int32_t TVelDataManager::FindRecordPosition(size_t index, int32_t rec_no) {
  auto lock = Lock();
  if (rec_no < 0 || rec_no >= record_count_) return -1;
  const TvlIndexList& list = indexes_[index]->List;
  std::vector<uint8_t> image(cache_->GetRecord(rec_no),
                             cache_->GetRecord(rec_no) + geometry_.RecordSize);
  const int64_t p = static_cast<int64_t>(KeyPosition(index, image.data()));
  const int64_t n = static_cast<int64_t>(list.Count());
  const auto target = static_cast<uint32_t>(rec_no);
  if (p < n && list.At(static_cast<size_t>(p)) == target) return static_cast<int32_t>(p);
  // Not where its key says: look outwards, the lower side first.
  for (int64_t d = 1; p - d >= 0 || p + d < n; ++d) {
    if (p - d >= 0 && p - d < n && list.At(static_cast<size_t>(p - d)) == target) {
      return static_cast<int32_t>(p - d);
    }
    if (p + d < n && list.At(static_cast<size_t>(p + d)) == target) {
      return static_cast<int32_t>(p + d);
    }
  }
  return -1;
}

void TVelDataManager::InternalAddIndex(const std::string& name, const std::string& field_names,
                                       const std::string& case_insensitive_fields,
                                       const std::string& descending_fields, uint8_t options,
                                       bool save) {
  auto lock = Lock();
  // A saved index changes the files: a read-only table refuses it rather
  // than report a change it cannot make.
  if (save && open_ && ReadOnly()) {
    throw Exception("Error in TVelDataManager.AddIndex - table is in ReadOnly mode!",
                    TFailureCause::fcReadOnly);
  }
  TvlUnit unit(files_);
  std::vector<std::string> names = SplitFieldNames(field_names);
  std::vector<int32_t> numbers;
  for (const std::string& n : names) {
    int no = InternalGetFieldNo(n, false);
    if (no == -2) throw VlmException(vlm_error::kIndexFieldNotFound, "", {n});
    numbers.push_back(no);
  }
  std::vector<std::string> desc = SplitFieldNames(descending_fields);
  std::vector<std::string> ci = SplitFieldNames(case_insensitive_fields);
  const bool is_desc = options & ixDescending;
  const bool is_ci = options & ixCaseInsensitive;

  if (name.empty()) throw Exception("Error in TVelDataManager.InternalAddIndex - name is empty.");
  const size_t max_len = version_ <= 4.49 ? 20 : 255;
  if (name.size() > max_len) {
    throw Exception("Error in TVelDataManager.InternalAddIndex - name length > .253");
  }
  if (numbers.empty()) {
    throw Exception("Error in TVelDataManager.InternalAddIndex - empty field name list");
  }
  if (FindIndex(name) >= 0) {
    throw Exception("Error in TVelDataManager.InternalAddIndex - index \"" + name +
                    "\" already exists!");
  }
  auto index = std::make_unique<TvlIndex>();
  TvlIndexHeader& h = index->Header;
  h.Name = name;
  h.Fields = numbers;
  for (size_t k = 0; k < numbers.size(); ++k) {
    const bool down = is_desc && (desc.empty() || Listed(desc, names[k]));
    const bool nocase = is_ci && (ci.empty() || Listed(ci, names[k]));
    TFieldType type =
        numbers[k] < 0 ? ftAutoInc : fields_[static_cast<size_t>(numbers[k])].DataType;
    if (numbers[k] >= 0 && !IsIndexableType(type)) {
      throw Exception("Error in TVelDataManager.InternalAddIndex - unsupported field type!");
    }
    h.Ascending.push_back(!down);
    h.CaseInsensitive.push_back(nocase && (type == ftString || type == ftWideString));
  }
  h.CaseInsensitiveAll = is_ci ? 1 : 0;
  h.DescendingAll = is_desc ? 1 : 0;
  h.Options = options;
  const bool temporary = index->Header.IsTemporary();
  indexes_.push_back(std::move(index));
  indexes_changed_ = true;
  // A cursor's work index is never written.
  if (!temporary) index_definitions_changed_ = true;
  try {
    // A unique index must hold for the records already there.
    const bool unique = (options & (ixUnique | ixPrimary)) != 0;
    if (!BuildIndex(indexes_.size() - 1, true, unique)) {
      throw Exception("Error in TVelDataManager.InternalAddIndex - index \"" + name +
                      "\" is unique, but the table holds duplicate keys.");
    }
  } catch (...) {
    indexes_.pop_back();
    throw;
  }
  if (save) SaveIndexes();
}

int TVelDataManager::DeleteIndex(const std::string& name, bool save) {
  auto lock = Lock();
  TvlUnit unit(files_);
  if (!open_) throw Exception("Error in TVelDataManager.DeleteIndex - table is not opened.");
  if (save && ReadOnly()) {
    throw Exception("Error in TVelDataManager.DeleteIndex - table is in ReadOnly mode!",
                    TFailureCause::fcReadOnly);
  }
  if (name.empty()) throw Exception("Error in TVelDataManager.DeleteIndex - name is empty.");
  int i = FindIndex(name);
  if (i < 0) {
    throw Exception("Error in TVelDataManager.DeleteIndex - index \"" + name + "\" doesn't exist!");
  }
  // The last index stays: every table keeps at least one.
  if (indexes_.size() == 1) throw Exception("TVelDataManager.DeleteIndex - last index deleted!");
  const bool temporary = indexes_[static_cast<size_t>(i)]->Header.IsTemporary();
  indexes_.erase(indexes_.begin() + i);
  indexes_changed_ = true;
  if (!temporary) index_definitions_changed_ = true;
  if (save) SaveIndexes();
  return i;
}

// The compact keys of every record of index i, in record-number order, read
// from the table in large pieces.
std::vector<uint8_t> TVelDataManager::ExtractKeys(size_t i) {
  TKeyLayout layout = MakeKeyLayout(indexes_[i]->Header, fields_, geometry_);
  const size_t ks = static_cast<size_t>(layout.KeySize);
  std::vector<uint8_t> keys(static_cast<size_t>(record_count_) * ks);
  const int32_t rs = geometry_.RecordSize;
  const int32_t chunk = std::max<int32_t>(1, (1 << 20) / std::max(rs, 1));
  std::vector<uint8_t> buf(static_cast<size_t>(std::min(chunk, std::max(record_count_, 1))) * rs);
  for (int32_t start = 0; start < record_count_; start += chunk) {
    const int32_t n = std::min(chunk, record_count_ - start);
    ReadRecordsFromStore(start, n, buf.data());
    for (int32_t r = 0; r < n; ++r) {
      const uint8_t* rec = buf.data() + static_cast<size_t>(r) * rs;
      uint8_t* key = keys.data() + static_cast<size_t>(start + r) * ks;
      for (const TKeyPart& p : layout.Parts) {
        key[p.KeyOffset] = p.Field >= 0 && IsFieldNull(rec, p.Field) ? 1 : 0;
        std::memcpy(key + p.KeyOffset + 1, rec + p.RecordOffset, static_cast<size_t>(p.Size));
      }
      std::memcpy(key + ks - 4, rec + geometry_.IdOffset(), 4);
    }
  }
  return keys;
}

// Builds an index with one sort over compact keys.
bool TVelDataManager::BuildIndex(size_t i, bool notify, bool require_distinct) {
  auto lock = Lock();
  TvlIndex& index = *indexes_[i];
  if (index.Current) return true;
  if (notify) NotifyProgress(0, true, false);
  const TKeyLayout layout = MakeKeyLayout(index.Header, fields_, geometry_);
  const size_t ks = static_cast<size_t>(layout.KeySize);
  const std::vector<uint8_t> keys = ExtractKeys(i);
  std::vector<uint32_t> order(static_cast<size_t>(record_count_));
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return CompareKeys(layout, keys.data() + a * ks, keys.data() + b * ks) < 0;
  });
  if (IsIdentifierIndex(index.Header)) {
    // Record identifiers are unique: two records with one identifier would
    // make cursors loop and changes hit the wrong record.
    for (size_t k = 1; k < order.size(); ++k) {
      if (std::memcmp(keys.data() + order[k - 1] * ks + ks - 4,
                      keys.data() + order[k] * ks + ks - 4, 4) == 0) {
        RaiseDamaged("two records have the identifier " +
                     std::to_string(LoadLe<uint32_t>(keys.data() + order[k] * ks + ks - 4)));
      }
    }
  }
  bool distinct = true;
  for (size_t k = 1; require_distinct && distinct && k < order.size(); ++k) {
    distinct = !SameKeyValues(layout, keys.data() + order[k - 1] * ks, keys.data() + order[k] * ks);
  }
  index.List.Assign(order);
  PrepareIndexKeys(i);
  FillIndexKeys(i, keys);
  index.Current = true;
  indexes_changed_ = true;
  if (notify) NotifyProgress(100, false, true);
  return distinct;
}

// Whether a loaded list holds every record number once, in key order: one
// pass over the list.
bool TVelDataManager::IndexInOrder(size_t i) {
  const TvlIndex& index = *indexes_[i];
  if (index.List.Count() != static_cast<size_t>(record_count_)) return false;
  const TKeyLayout layout = MakeKeyLayout(index.Header, fields_, geometry_);
  const size_t ks = static_cast<size_t>(layout.KeySize);
  const std::vector<uint8_t> keys = ExtractKeys(i);
  std::vector<uint8_t> seen(static_cast<size_t>(record_count_), 0);
  bool ok = true;
  const uint8_t* prev = nullptr;
  index.List.ForEach([&](size_t, uint32_t r) {
    if (!ok) return;
    if (r >= static_cast<uint32_t>(record_count_) || seen[r]) {
      ok = false;
      return;
    }
    seen[r] = 1;
    const uint8_t* key = keys.data() + r * ks;
    // Equal keys with equal identifiers are duplicate records: rebuilt (and
    // then reported) like any list out of order.
    if (prev && CompareKeys(layout, prev, key) >= 0) ok = false;
    prev = key;
  });
  if (ok) FillIndexKeys(i, keys);
  return ok;
}

void TVelDataManager::RebuildIndexes() {
  auto lock = Lock();
  for (auto& index : indexes_) index->Current = false;
  const size_t n = indexes_.size();
  NotifyProgress(0, true, false);
  for (size_t i = 0; i < n; ++i) {
    BuildIndex(i, false);
    if (n >= 2) NotifyProgress(static_cast<int>((i + 1) * 100 / n), false, false);
  }
  NotifyProgress(100, false, true);
}

void TVelDataManager::EnsureIndexesCurrent() {
  for (size_t i = 0; i < indexes_.size(); ++i) {
    if (!indexes_[i]->Current) BuildIndex(i, false);
  }
}

void TVelDataManager::SaveIndexes() {
  auto lock = Lock();
  if (!open_ || ReadOnly()) return;
  EnsureIndexesCurrent();
  const size_t name_size = IndexNameSize(version_);
  const bool with_options = IndexHasOptions(version_);
  std::vector<uint8_t> out(kIndexFileHeaderSize, 0);
  int32_t saved = 0;
  size_t tag_at = 0;  // where the list checksum goes; 0: no name leaves room
  for (const auto& index : indexes_) {
    if (index->Header.IsTemporary()) continue;
    ++saved;
    const TvlIndexHeader& h = index->Header;
    const size_t fc = h.Fields.size();
    const size_t bitmap = (fc + 7) / 8;
    size_t at = out.size();
    if (tag_at == 0 && h.Name.size() + 1 + kIndexListTagSize <= name_size) {
      tag_at = at + name_size - kIndexListTagSize;
    }
    out.resize(at + name_size + 4 + 4 * fc + 2 * bitmap + 2 + (with_options ? 1 : 0), 0);
    uint8_t* p = &out[at];
    StoreShortString(p, name_size, h.Name);
    p += name_size;
    StoreLe<int32_t>(p, static_cast<int32_t>(fc));
    p += 4;
    for (int32_t f : h.Fields) {
      StoreLe<int32_t>(p, f);
      p += 4;
    }
    for (size_t k = 0; k < fc; ++k) {
      if (h.Ascending[k]) p[k / 8] |= static_cast<uint8_t>(1 << (k % 8));
      if (h.CaseInsensitive[k]) p[bitmap + k / 8] |= static_cast<uint8_t>(1 << (k % 8));
    }
    p += 2 * bitmap;
    *p++ = h.CaseInsensitiveAll;
    *p++ = h.DescendingAll;
    if (with_options) *p = h.Options;
  }
  const size_t lists_at = out.size();
  if (record_count_ > 0) {
    for (const auto& index : indexes_) {
      if (index->Header.IsTemporary()) continue;
      size_t at = out.size();
      out.resize(at + 4 * static_cast<size_t>(record_count_));
      index->List.ForEach(
          [&](size_t pos, uint32_t r) { StoreLe<uint32_t>(&out[at + 4 * pos], r); });
    }
  }
  StoreLe<int32_t>(&out[0], change_count_);
  StoreLe<int32_t>(&out[4], saved);
  // Whichever file the disk holds while it is replaced, the header is
  // written in full until the new one is in place.
  index_stamp_ = kNoIndexStamp;
  deferred_count_ = kNoIndexStamp;
  StoreLe<double>(&out[8], kCurrentTableVersion);
  const bool tagged = tag_at != 0 && !ids_doubtful_;
  if (tagged) StoreIndexListTag(out.data(), out.size(), lists_at, tag_at);
  uint8_t tag[kIndexListTagSize];
  if (tagged) std::memcpy(tag, &out[tag_at], kIndexListTagSize);

  const std::string idx_name = FileNameOf(".idx");
  const uint8_t mode = FileStoreMode();
  const bool in_place = mode == kStoreMemory || mode == kStoreTemporary ||
                        files_->LocationStoreMode() == kStoreMemory;
  if (in_place) {
    idx_file_->WriteBufferAt(0, out.data(), static_cast<int64_t>(out.size()));
    idx_file_->SetSize(static_cast<int64_t>(out.size()));
    idx_file_->Flush();
  } else {
    // A new file replaces the old one whole, so a crash while saving leaves
    // one or the other, never a mix.
    const std::string tmp_name = FileNameOf(".idx$");
    // Whatever holds the scratch name (a file left by a crash, a planted
    // link) goes first: the new file is created, never opened through it.
    if (files_->TableFileExists(tmp_name, mode)) files_->DeleteTableFile(tmp_name, mode);
    TAbstractFile* tmp = files_->OpenTableFile(tmp_name, mode, false, false, true);
    try {
      tmp->WriteBufferAt(0, out.data(), static_cast<int64_t>(out.size()));
      tmp->Flush();
    } catch (...) {
      files_->CloseTableFile(tmp);
      files_->DeleteTableFile(tmp_name, mode);
      throw;
    }
    files_->CloseTableFile(tmp);
    files_->CloseTableFile(idx_file_);
    idx_file_ = nullptr;
    const bool renamed = files_->RenameTableFile(tmp_name, idx_name, mode);
    idx_file_ = files_->OpenTableFile(idx_name, mode, false, false, false);
    if (!renamed) {
      files_->DeleteTableFile(tmp_name, mode);
      throw Exception("Error in TVelDataManager.SaveIndexes - " + idx_name +
                      " file cannot be replaced.");
    }
  }
  // The saved keys follow the index file they are stamped with: a crash
  // between the two leaves a copy whose stamp no longer matches.
  if (in_place) {
    CloseSavedKeys();
  } else {
    WriteSavedKeys(tagged ? tag : nullptr);
  }
  indexes_changed_ = false;
  index_definitions_changed_ = false;
  index_stamp_ = change_count_;
}

void TVelDataManager::KeepDamagedIndexFile() {
  if (ReadOnly()) return;
  const std::string idx_name = FileNameOf(".idx");
  const uint8_t mode = FileStoreMode();
  index_stamp_ = kNoIndexStamp;
  deferred_count_ = kNoIndexStamp;
  files_->CloseTableFile(idx_file_);
  idx_file_ = nullptr;
  files_->RenameTableFile(idx_name, FileNameOf(".idx-damaged"), mode);
  idx_file_ = files_->OpenTableFile(idx_name, mode, false, false, true);
}

void TVelDataManager::LoadIndexes() {
  CloseSavedKeys();
  indexes_.clear();
  ids_doubtful_ = false;
  const int64_t size = idx_file_->GetSize();
  // Read whole, into a buffer that is not zero-filled first.
  const auto bytes = static_cast<size_t>(std::max<int64_t>(size, 0));
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[std::max<size_t>(bytes, 1)]);
  const std::span<uint8_t> file(buffer.get(), bytes);
  if (!file.empty()) idx_file_->ReadBufferAt(0, file.data(), size);

  bool broken = false;
  int auto_read = 0;
  int32_t stored_change_count = 0;
  size_t pos = kIndexFileHeaderSize;
  size_t name_size = 0;
  size_t tag_at = 0;  // the list checksum, when a name carries one
  std::vector<std::unique_ptr<TvlIndex>> loaded;
  index_stamp_ = kNoIndexStamp;
  deferred_count_ = kNoIndexStamp;
  if (file.size() >= kIndexFileHeaderSize) {
    stored_change_count = LoadLe<int32_t>(&file[0]);
    index_stamp_ = stored_change_count;
    const int32_t count = LoadLe<int32_t>(&file[4]);
    name_size = IndexNameSize(version_);
    const bool with_options = IndexHasOptions(version_);
    const int64_t max_fields = 10LL * (FieldCount() + 1) * (FieldCount() + 1);
    for (int32_t n = 0; n < count && !broken; ++n) {
      if (pos + name_size + 4 > file.size() || ShortStringLength(&file[pos]) > name_size - 1) {
        broken = true;
        break;
      }
      auto index = std::make_unique<TvlIndex>();
      TvlIndexHeader& h = index->Header;
      h.Name = LoadShortString(&file[pos], name_size);
      if (tag_at == 0 && h.Name.size() + 1 + kIndexListTagSize <= name_size &&
          HasIndexListTag(&file[pos + name_size - kIndexListTagSize])) {
        tag_at = pos + name_size - kIndexListTagSize;
      }
      pos += name_size;
      const int32_t fc = LoadLe<int32_t>(&file[pos]);
      pos += 4;
      if (h.Name.empty() || fc <= 0 || fc > max_fields) {
        broken = true;
        break;
      }
      const size_t bitmap = (static_cast<size_t>(fc) + 7) / 8;
      const size_t need = 4 * static_cast<size_t>(fc) + 2 * bitmap + 2 + (with_options ? 1 : 0);
      if (pos + need > file.size()) {
        broken = true;
        break;
      }
      for (int32_t k = 0; k < fc; ++k) {
        int32_t f = LoadLe<int32_t>(&file[pos + 4 * static_cast<size_t>(k)]);
        if (f < -1 || f >= FieldCount() ||
            (f >= 0 && !IsIndexableType(fields_[static_cast<size_t>(f)].DataType))) {
          broken = true;
        }
        h.Fields.push_back(f);
      }
      const uint8_t* bits = &file[pos + 4 * static_cast<size_t>(fc)];
      for (int32_t k = 0; k < fc; ++k) {
        h.Ascending.push_back((bits[k / 8] >> (k % 8)) & 1);
        h.CaseInsensitive.push_back((bits[bitmap + k / 8] >> (k % 8)) & 1);
      }
      h.CaseInsensitiveAll = bits[2 * bitmap];
      h.DescendingAll = bits[2 * bitmap + 1];
      h.Options = with_options ? bits[2 * bitmap + 2] : 0;
      pos += need;
      if (!h.Name.empty() && h.Name[0] == '@') ++auto_read;
      loaded.push_back(std::move(index));
    }
  }

  if (!broken && !loaded.empty()) {
    const size_t list_bytes = 4 * static_cast<size_t>(record_count_);
    const bool lists_whole =
        stored_change_count == change_count_ &&
        (record_count_ == 0 || pos + list_bytes * loaded.size() <= file.size());
    // A list checksum written with these very lists vouches for them: no
    // record is read. Without one (or when it does not match) every list is
    // checked against the records.
    const bool vouched = lists_whole && tag_at != 0 &&
                         pos + list_bytes * loaded.size() == file.size() &&
                         IndexListTagMatches(file.data(), file.size(), pos, tag_at);
    for (auto& index : loaded) {
      if (lists_whole && record_count_ > 0) {
        index->List.AssignLe(&file[pos], static_cast<size_t>(record_count_));
        pos += list_bytes;
      }
      index->Current = lists_whole;
      indexes_.push_back(std::move(index));
      // Keys are read from the saved copy, or computed as searches meet
      // them.
      PrepareIndexKeys(indexes_.size() - 1);
    }
    if (vouched && record_count_ > 0 && KeepsSavedKeys()) AttachSavedKeys(&file[tag_at]);
    bool all_current = lists_whole;
    for (size_t i = 0; i < indexes_.size() && !vouched; ++i) {
      if (indexes_[i]->Current && !IndexInOrder(i)) {
        indexes_[i]->Current = false;
        all_current = false;
      }
    }
    // A file without the checksum gets one at the next save, and one with
    // the older kind of checksum gets the current kind.
    if (lists_whole && !vouched && record_count_ > 0) all_current = false;
    if (vouched && !HasCurrentIndexListTag(&file[tag_at]) && !ReadOnly()) all_current = false;
    if (!lists_whole) {
      RebuildIndexes();
    } else {
      EnsureIndexesCurrent();
    }
    indexes_changed_ = !all_current;
    return;
  }

  // No usable definitions: keep a damaged file for its user definitions,
  // then start again from the automatic indexes.
  if (broken) KeepDamagedIndexFile();
  indexes_.clear();
  CreateAutomaticIndexes(auto_read > 1);
  RebuildIndexes();
  indexes_changed_ = true;
  if (!ReadOnly()) SaveIndexes();
}

}  // namespace vel
