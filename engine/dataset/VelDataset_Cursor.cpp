#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>

#include "engine/components/VelSession.h"
#include "engine/dataset/SearchParser.h"
#include "engine/dataset/VelDataset.h"
#include "engine/dataset/VelMasterDataLink.h"
#include "engine/platform/Bytes.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/tables/VelDataManager.h"
#include "engine/values/NativeErrors.h"
#include "engine/values/VlmException.h"

namespace vel {

namespace {

// Offsets in a key buffer: Modified, Exclusive, FieldCount, then the record.
constexpr int kRangeStart = 1;
constexpr int kRangeEnd = 2;

int32_t KeyFieldCount(const std::vector<uint8_t>& key) {
  int32_t n;
  std::memcpy(&n, &key[2], 4);
  return n;
}

}  // namespace

// --- cursor updates

void TVelDataset::CheckTableChanged() {
  if (!table_open_ || table_change_stamp_ == data_manager_->ChangeCount()) return;
  if (!FollowChange()) RebuildCursor();
}

bool TVelDataset::FollowChange() {
  // A view reads the index list itself; a list the SQL engine supplied, one
  // whose records read BLOB values by identifier, or a stale filter text is
  // rebuilt.
  if (cursor_view_ || !cursor_built_ || cursor_supplied_ || cursor_update_depth_ != 0 ||
      has_blob_fields_) {
    return false;
  }
  if (FilterApplies() && filter_parser_->Text() != Filter()) return false;
  const int32_t now = data_manager_->ChangeCount();
  if (now <= table_change_stamp_ || now - table_change_stamp_ > TVelDataManager::kFollowedChanges) {
    return false;
  }
  std::vector<const TvlRecordChange*> changes;
  for (int32_t c = table_change_stamp_ + 1; c <= now; ++c) {
    const TvlRecordChange* change = data_manager_->ChangeTo(c);
    if (change == nullptr || change->Kind == TvlRecordChange::None) return false;
    changes.push_back(change);
  }
  const int32_t rs = StoredImageSize();
  // The records the changes touched, by the numbers the cursor knows them
  // by: their number now (-1 once deleted) and their image when the cursor
  // was last up to date (none when they only moved: as now). And the records
  // the changes left at a number, by that number: the number the cursor knows
  // them by, or kNew for a record appended since.
  struct TKnown {
    int32_t Now = -1;
    const std::vector<uint8_t>* Old = nullptr;
    std::vector<uint8_t> Image;
  };
  constexpr int32_t kNew = -1;
  std::map<int32_t, TKnown> known;
  std::map<int32_t, int32_t> origin;
  auto identity = [&](int32_t r) {
    const auto it = origin.find(r);
    return it == origin.end() ? r : it->second;
  };
  for (const TvlRecordChange* change : changes) {
    const int32_t r = change->RecNo;
    switch (change->Kind) {
      case TvlRecordChange::Append:
        origin[r] = kNew;
        break;
      case TvlRecordChange::Update: {
        const int32_t s = identity(r);
        origin[r] = s;
        if (s == kNew) break;
        TKnown& k = known[s];
        if (k.Old == nullptr) k.Old = &change->Old;
        k.Now = r;
        break;
      }
      case TvlRecordChange::Delete: {
        const int32_t s = identity(r);
        origin.erase(r);
        if (s != kNew) {
          TKnown& k = known[s];
          if (k.Old == nullptr) k.Old = &change->Old;
          k.Now = -1;
        }
        if (change->Moved >= 0) {
          const int32_t t = identity(change->Moved);
          origin.erase(change->Moved);
          origin[r] = t;
          if (t != kNew) known[t].Now = r;
        }
        break;
      }
      case TvlRecordChange::None:
        return false;
    }
  }
  for (auto& [s, k] : known) {
    if (k.Old != nullptr) {
      k.Image.assign(k.Old->begin(), k.Old->end());
    } else {
      const uint8_t* r = data_manager_->GetRecord(k.Now);
      k.Image.assign(r, r + rs);
    }
    if (k.Image.size() < static_cast<size_t>(rs)) k.Image.resize(static_cast<size_t>(rs), 0);
  }
  const bool on_record = cursor_position_ >= 0 && cursor_position_ < cursor_count_;
  const int32_t remembered = on_record ? CursorRec(cursor_position_) : -1;
  // Field access while judging reads the table as it is now.
  table_change_stamp_ = now;
  const size_t index = static_cast<size_t>(current_index_);
  // The image of a cursor entry: as the cursor knew it while it still names
  // records by their former numbers, else as it is now.
  bool before = true;
  auto image_of = [&](int32_t r) -> const uint8_t* {
    if (before) {
      const auto it = known.find(r);
      if (it != known.end()) return it->second.Image.data();
    }
    return data_manager_->GetRecord(r);
  };
  // The cursor follows the index order (keys, then identifiers): one binary
  // search finds a record; -1 when the entry there is not record r.
  // The entries' key prefixes are those of the images as the cursor knows
  // them.
  auto find = [&](const uint8_t* image, int32_t r) {
    const auto lo = static_cast<int32_t>(data_manager_->ListBound(
        index, cursor_records_, image, 0, true, false, 0, static_cast<size_t>(cursor_count_),
        [&](uint32_t e) { return image_of(static_cast<int32_t>(e)); }));
    return lo < cursor_count_ && CursorRec(lo) == r ? lo : -1;
  };
  // A record that only moved keeps its place and takes its new number. A
  // row window or distinct values choose records by their places among the
  // others: a changed record they may count is rebuilt for.
  const bool positional = CursorHasPositionalRestriction();
  std::vector<std::pair<int32_t, int32_t>> renumbered;  // position, number now
  std::vector<int32_t> erased;
  for (const auto& [s, k] : known) {
    if (!RecordMatchesCursor(k.Image.data(), false)) continue;
    if (positional && k.Old != nullptr) return false;
    const int32_t p = find(k.Image.data(), s);
    if (p < 0) {
      if (positional) continue;
      return false;
    }
    if (k.Old == nullptr) {
      renumbered.emplace_back(p, k.Now);
    } else {
      erased.push_back(p);
    }
  }
  // The entries left name records as they are now.
  before = false;
  for (const auto& [p, r] : renumbered) {
    cursor_records_.Set(static_cast<size_t>(p), static_cast<uint32_t>(r));
  }
  std::sort(erased.rbegin(), erased.rend());
  for (const int32_t p : erased) {
    cursor_records_.Erase(static_cast<size_t>(p));
    --cursor_count_;
  }
  std::vector<uint8_t> image;
  for (const auto& [r, s] : origin) {
    if (s != kNew && known[s].Old == nullptr) continue;
    const uint8_t* src = data_manager_->GetRecord(r);
    image.assign(src, src + rs);
    if (!RecordMatchesCursor(image.data(), false)) continue;
    if (positional) return false;
    const int32_t at = CursorInsertPosition(image.data());
    cursor_records_.Insert(static_cast<size_t>(at), static_cast<uint32_t>(r));
    ++cursor_count_;
  }
  // The current record, as a rebuild finds it again: by its record number.
  cursor_position_ = -1;
  if (remembered >= 0 && remembered < data_manager_->RecordCount()) {
    const uint8_t* src = data_manager_->GetRecord(remembered);
    image.assign(src, src + rs);
    cursor_position_ = find(image.data(), remembered);
  }
  return true;
}

void TVelDataset::BeginCursorUpdate() {
  TVelSessionLock lock(LockTarget());
  ++cursor_update_depth_;
}

void TVelDataset::EndCursorUpdate(bool reset) {
  TVelSessionLock lock(LockTarget());
  if (cursor_update_depth_ <= 0) return;
  if (reset) {
    cursor_update_depth_ = 0;
  } else {
    --cursor_update_depth_;
  }
  if (cursor_update_depth_ == 0) RebuildCursor();
}

bool TVelDataset::CursorRestricted() const {
  return (master_link_->Active() && !master_link_->MasterFields().empty()) || Filtered() ||
         range_active_ || sql_filter_ != nullptr || max_rows_ != -1;
}

int TVelDataset::CompareKey(size_t index, const uint8_t* a, const uint8_t* b,
                            int key_fields) const {
  return data_manager_->CompareKeyPrefix(index, a, b, static_cast<size_t>(key_fields));
}

namespace {

// FindKey over a list in index order of n entries: bound(upper) is the first
// position whose record does not order before the key (with upper: not
// before and not equal), compare(p) the order of the record at p against
// the key.
template <typename Bound, typename Compare>
int32_t FindKeyWith(int32_t n, Bound bound, Compare compare, bool exact, bool last_of_equal) {
  const int32_t lo = bound(last_of_equal);
  const int32_t pos = last_of_equal ? lo - 1 : lo;
  if (pos < 0) return exact ? -1 : 0;
  if (pos >= n) return exact ? -1 : n - 1;
  if (compare(pos) != 0) return exact ? -1 : pos;
  return pos;
}

}  // namespace

int32_t TVelDataset::FindKeyInIndex(size_t index, const uint8_t* key, int key_fields, bool exact,
                                    bool last_of_equal) {
  const auto k = static_cast<size_t>(key_fields);
  return FindKeyWith(
      static_cast<int32_t>(data_manager_->Index(index).List.Count()),
      [&](bool upper) {
        return static_cast<int32_t>(data_manager_->IndexBound(index, key, k, upper));
      },
      [&](int32_t p) {
        return data_manager_->CompareIndexEntry(index, static_cast<size_t>(p), key, k);
      },
      exact, last_of_equal);
}

int32_t TVelDataset::FindKeyInCursor(const uint8_t* key, int key_fields, bool exact,
                                     bool last_of_equal) {
  const auto index = static_cast<size_t>(current_index_);
  const auto k = static_cast<size_t>(key_fields);
  if (cursor_view_) {
    // A window of the index list: searched there.
    const auto from = static_cast<size_t>(view_lower_);
    const size_t to = from + static_cast<size_t>(cursor_count_);
    return FindKeyWith(
        cursor_count_,
        [&](bool upper) {
          return static_cast<int32_t>(data_manager_->IndexBound(index, key, k, upper, from, to) -
                                      from);
        },
        [&](int32_t p) {
          return data_manager_->CompareIndexEntry(index, from + static_cast<size_t>(p), key, k);
        },
        exact, last_of_equal);
  }
  auto compare = [&](int32_t p) {
    return data_manager_->CompareKeyPrefix(index, data_manager_->GetRecord(CursorRec(p)), key, k);
  };
  return FindKeyWith(
      cursor_count_,
      [&](bool upper) {
        return static_cast<int32_t>(data_manager_->ListBound(
            index, cursor_records_, key, k, false, upper, 0, static_cast<size_t>(cursor_count_),
            [&](uint32_t r) { return data_manager_->GetRecord(static_cast<int32_t>(r)); }));
      },
      compare, exact, last_of_equal);
}

namespace {

// Field types whose stored bytes are equal exactly when the values are.
bool BytesAreValue(TFieldType t) {
  return t == TFieldType::ftSmallint || t == TFieldType::ftInteger || t == TFieldType::ftWord ||
         t == TFieldType::ftLargeint || t == TFieldType::ftAutoInc || t == TFieldType::ftDate ||
         t == TFieldType::ftTime;
}

// Without an index: when the distinct fields' bytes are their values, the
// record with the smallest identifier of each combination is kept, found in
// one pass through a hash table. False when the fields are not of that kind.
bool MarkDistinctByValue(TVelDataManager* data_manager, const std::string& distinct_fields,
                         std::vector<uint8_t>& flags) {
  std::vector<int32_t> fields;
  for (const std::string& n : SplitFieldNames(distinct_fields)) {
    const int f = data_manager->InternalGetFieldNo(n, false);
    if (f < 0) return false;
    if (!BytesAreValue(data_manager->FieldHeaders()[static_cast<size_t>(f)].DataType)) {
      return false;
    }
    fields.push_back(f);
  }
  if (fields.empty()) return false;
  const std::vector<TvlFieldHeader>& headers = data_manager->FieldHeaders();
  std::unordered_map<std::string, std::pair<uint32_t, int32_t>> kept;  // identifier, record
  std::string key;
  const auto count = static_cast<int32_t>(std::min<size_t>(
      flags.size(), static_cast<size_t>(std::max(0, data_manager->RecordCount()))));
  for (int32_t r = 0; r < count; ++r) {
    if (!flags[static_cast<size_t>(r)]) continue;
    const uint8_t* record = data_manager->GetRecord(r);
    key.clear();
    for (const int32_t f : fields) {
      const bool null = data_manager->IsFieldNull(record, f);
      key.push_back(null ? '\1' : '\0');
      if (null) continue;
      const TvlFieldHeader& h = headers[static_cast<size_t>(f)];
      key.append(reinterpret_cast<const char*>(record + h.Offset), static_cast<size_t>(h.Size));
    }
    const uint32_t id = TVelDataManager::RecordId(record, data_manager->Geometry());
    const auto [it, inserted] = kept.try_emplace(key, id, r);
    if (inserted) continue;
    if (id < it->second.first) {
      flags[static_cast<size_t>(it->second.second)] = 0;
      it->second = {id, r};
    } else {
      flags[static_cast<size_t>(r)] = 0;
    }
  }
  return true;
}

}  // namespace

// Flags of the records the distinct rule drops: in the order of an index on
// exactly the distinct fields, every record equal to the previous selected one.
void TVelDataset::MarkDistinct(std::vector<uint8_t>& flags) {
  if (MarkDistinctByValue(data_manager_, distinct_fields_, flags)) return;
  const int i = DistinctIndex();
  const TvlIndexList& list = data_manager_->Index(static_cast<size_t>(i)).List;
  std::vector<uint8_t> previous;
  const int32_t rs = StoredImageSize();
  list.ForEach([&](size_t, uint32_t rec_no) {
    if (!flags[rec_no]) return;
    const uint8_t* r = data_manager_->GetRecord(static_cast<int32_t>(rec_no));
    if (!previous.empty() &&
        data_manager_->CompareRecords(static_cast<size_t>(i), previous.data(), r) == 0) {
      flags[rec_no] = 0;
      return;
    }
    previous.assign(r, r + rs);
  });
}

int TVelDataset::DistinctIndex() {
  if (distinct_index_ >= 0 && static_cast<size_t>(distinct_index_) < data_manager_->IndexCount()) {
    return distinct_index_;
  }
  const std::vector<std::string> names = SplitFieldNames(distinct_fields_);
  std::vector<int32_t> fields;
  for (const std::string& n : names) {
    const int f = data_manager_->InternalGetFieldNo(n, false);
    if (f == -2)
      throw VlmException(vlm_error::kNonAggregateInGroupBy, Name(),
                         {table_name_, distinct_fields_});
    fields.push_back(f);
  }
  auto find = [&]() -> int {
    for (size_t i = 0; i < data_manager_->IndexCount(); ++i) {
      const TvlIndexHeader& h = data_manager_->Index(i).Header;
      if (h.Fields != fields) continue;
      bool plain = true;
      for (size_t k = 0; k < h.Fields.size(); ++k) {
        if (!h.Ascending[k] || h.CaseInsensitive[k]) plain = false;
      }
      if (plain) return static_cast<int>(i);
    }
    return -1;
  };
  int i = find();
  if (i < 0) {
    // A temporary index on the fields (not saved with the table).
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ";") + n;
    data_manager_->InternalAddIndex("$distinct" + std::to_string(data_manager_->IndexCount()), list,
                                    "", "", 0, false);
    RebuildIndexDefs();
    i = find();
    if (i < 0)
      throw VlmException(vlm_error::kNonAggregateInGroupBy, Name(),
                         {table_name_, distinct_fields_});
  }
  if (!data_manager_->Index(static_cast<size_t>(i)).Current) {
    data_manager_->BuildIndex(static_cast<size_t>(i), false);
  }
  distinct_index_ = i;
  return i;
}

void TVelDataset::RebuildCursor() {
  if (!table_open_ || cursor_update_depth_ != 0) return;
  const bool on_record = cursor_position_ >= 0 && cursor_position_ < cursor_count_;
  // A view reads the index list as it is now, after the change: its current
  // record is found again by its identifier (the framework's buffer holds
  // it), a list of its own by the record number it holds.
  TRecordBuffer current = cursor_view_ && on_record && Active() ? CurrentRecordBuffer() : nullptr;
  const bool by_id = current != nullptr;
  const uint32_t remembered_id = by_id ? BufferRecordId(current) : 0;
  const int32_t remembered = on_record && !cursor_view_ ? CursorRec(cursor_position_) : -1;
  cursor_count_ = 0;
  cursor_records_.Clear();
  cursor_view_ = false;
  cursor_supplied_ = false;
  cursor_position_ = -1;
  cursor_built_ = true;
  const int32_t count = data_manager_->RecordCount();
  const size_t index = static_cast<size_t>(current_index_);
  if (!data_manager_->Index(index).Current) data_manager_->BuildIndex(index, false);

  std::vector<uint32_t> built;
  // The count, the stamp and the current record, once the records are known.
  auto finish = [&] {
    if (!cursor_view_) {
      cursor_records_.Assign(built);
      cursor_count_ = static_cast<int32_t>(cursor_records_.Count());
      // Key prefixes beside the records, so that following a change or
      // seeking compares in memory.
      cursor_records_.SetKeyWidth(data_manager_->IndexKeyWidth(index));
      cursor_records_.FillKeys([&](uint32_t r, uint8_t* out) {
        data_manager_->EncodeIndexKey(index, data_manager_->GetRecord(static_cast<int32_t>(r)),
                                      out);
      });
    }
    cursor_position_ = -1;
    table_change_stamp_ = data_manager_->ChangeCount();
    if (by_id && remembered_id <= data_manager_->LastID()) {
      cursor_position_ = PositionOfRecordId(remembered_id);
    } else if (remembered >= 0 && remembered < count) {
      cursor_position_ = PositionOfPhysRecNo(remembered);
    }
  };

  const bool filter = FilterApplies();
  const bool master = MasterUsable();
  const bool sql = sql_filter_ != nullptr;
  const bool need_flags = !distinct_fields_.empty() || filter || master || sql;
  // The SQL filter may read BLOB values, which looks records up by
  // identifier: the table as it is now is what this rebuild shows.
  table_change_stamp_ = data_manager_->ChangeCount();
  if (sql) {
    if (master) BuildMasterCondition();
    if (filter &&
        (filter_parser_->Text() != Filter() || filter_parser_->Options != filter_options_)) {
      filter_parser_->Options = filter_options_;
      filter_parser_->Parse(Filter());
    }
    BuildSqlCursor(master, filter, built);
    finish();
    return;
  }
  std::vector<uint8_t> flags;
  if (master) {
    BuildMasterCondition();
    flags = master_parser_->EvaluateAll();
  }
  if (filter) {
    if (filter_parser_->Text() != Filter() || filter_parser_->Options != filter_options_) {
      filter_parser_->Options = filter_options_;
      filter_parser_->Parse(Filter());
    }
    std::vector<int32_t> candidates;
    if (!master && distinct_fields_.empty() && FilterCandidates(candidates)) {
      // An index answers the filter: only its matches are looked at, in the
      // current index's order, within the key range and the row window.
      int32_t lower = 0, upper = -1;
      CursorBounds(lower, upper);
      const TvlIndexList& list = data_manager_->Index(index).List;
      int32_t j = 0;
      for (const int32_t p : candidates) {
        if (p < std::max(0, lower) || p > upper) continue;
        ++j;
        if (first_row_ >= 0 && j < first_row_) continue;
        if (max_rows_ >= 0 && static_cast<int32_t>(built.size()) >= max_rows_) break;
        built.push_back(list.At(static_cast<size_t>(p)));
      }
      finish();
      return;
    }
    std::vector<uint8_t> f = filter_parser_->EvaluateAll();
    if (master) {
      for (size_t k = 0; k < flags.size(); ++k) flags[k] &= f[k];
    } else {
      flags = std::move(f);
    }
  } else if (need_flags && !master) {
    flags.assign(static_cast<size_t>(count), 1);
  }

  int32_t lower = 0, upper = count - 1;
  CursorBounds(lower, upper);
  if (!need_flags && first_row_ < 0 && max_rows_ < 0) {
    // In index order over a key range or the whole list: a view of the
    // index list, nothing copied.
    cursor_view_ = true;
    view_lower_ = std::max(0, lower);
    cursor_count_ = std::max(0, std::min(upper, count - 1) - view_lower_ + 1);
    finish();
    return;
  }
  if (!distinct_fields_.empty()) MarkDistinct(flags);

  built.reserve(static_cast<size_t>(std::max(0, std::min(count, upper - lower + 1))));
  int32_t j = 0;
  const TvlIndexList& list = data_manager_->Index(index).List;
  for (int32_t p = std::max(0, lower); p <= upper && p < count; ++p) {
    const int32_t rec_no = static_cast<int32_t>(list.At(static_cast<size_t>(p)));
    if (need_flags && !flags[static_cast<size_t>(rec_no)]) continue;
    ++j;
    if (first_row_ >= 0 && j < first_row_) continue;
    if (max_rows_ >= 0 && static_cast<int32_t>(built.size()) >= max_rows_) break;
    built.push_back(static_cast<uint32_t>(rec_no));
  }
  finish();
}

// The cursor of an SQL filter, with the master link, the Filter text and the
// distinct fields that apply beside it. When an index answers a term of the
// condition only the records it leaves are judged; else the records of the
// key range are judged one by one in the cursor's order. Only the records
// that pass are kept: no flag per record of the table.
void TVelDataset::BuildSqlCursor(bool master, bool filter, std::vector<uint32_t>& built) {
  const int32_t count = data_manager_->RecordCount();
  if (count == 0) return;
  const size_t index = static_cast<size_t>(current_index_);
  const bool distinct = !distinct_fields_.empty();
  // Before the candidates: a temporary index may be added for it.
  const size_t di = distinct ? static_cast<size_t>(DistinctIndex()) : index;
  size_t by = 0;
  std::vector<size_t> positions;
  bool exact = false;
  const bool by_index =
      SqlFilterCandidates(static_cast<size_t>(count) / 4 + 1, by, positions, exact);
  const int32_t rs = StoredImageSize();
  // Field access of the other conditions may move the record cache: they
  // judge a copy.
  std::vector<uint8_t> copy;
  auto passes = [&](uint32_t rec_no) {
    if (exact && !master && !filter) return true;
    const uint8_t* r = data_manager_->GetRecord(static_cast<int32_t>(rec_no));
    if (master || filter) {
      copy.assign(r, r + rs);
      r = copy.data();
      if (master && !master_parser_->Matches(r)) return false;
      if (filter && !filter_parser_->Matches(r)) return false;
    }
    return exact || SqlFilterMatches(r, 54);
  };
  int32_t lower = 0, upper = -1;
  CursorBounds(lower, upper);
  lower = std::max(0, lower);
  upper = std::min(upper, count - 1);
  int32_t j = 0;
  // Takes the next record of the cursor's order; false once the row window
  // is full.
  auto take = [&](uint32_t rec_no) {
    ++j;
    if (first_row_ >= 0 && j < first_row_) return true;
    if (max_rows_ >= 0 && static_cast<int32_t>(built.size()) >= max_rows_) return false;
    built.push_back(rec_no);
    return true;
  };
  // Distinct fields keep the first record of every run of equal values in
  // the order of their index.
  std::vector<uint8_t> previous;
  auto repeats = [&](uint32_t rec_no) {
    const uint8_t* r = data_manager_->GetRecord(static_cast<int32_t>(rec_no));
    if (!previous.empty() && data_manager_->CompareRecords(di, previous.data(), r) == 0) {
      return true;
    }
    previous.assign(r, r + rs);
    return false;
  };

  if (!by_index && di == index) {
    // In the cursor's order over the key range (equal distinct values are
    // neighbours there, and a range holds all of a run or none of it).
    data_manager_->Index(index).List.ForEachIn(
        static_cast<size_t>(lower), static_cast<size_t>(upper) + 1, [&](size_t, uint32_t rec_no) {
          if (!passes(rec_no)) return true;
          if (distinct && repeats(rec_no)) return true;
          return take(rec_no);
        });
    return;
  }

  // The records that pass, each with its position in index `at`.
  std::vector<std::pair<int64_t, uint32_t>> kept;
  size_t at = by;
  if (by_index) {
    const TvlIndexList& by_list = data_manager_->Index(by).List;
    for (const size_t p : positions) {
      const uint32_t rec_no = by_list.At(p);
      if (passes(rec_no)) kept.push_back({static_cast<int64_t>(p), rec_no});
    }
  } else {
    // Distinct values in another order than the cursor's: every record is
    // judged in the order of the distinct index.
    at = di;
    data_manager_->Index(di).List.ForEach([&](size_t p, uint32_t rec_no) {
      if (passes(rec_no)) kept.push_back({static_cast<int64_t>(p), rec_no});
    });
  }
  auto reorder = [&](size_t to) {
    if (at == to) return;
    for (auto& [p, rec_no] : kept)
      p = data_manager_->FindRecordPosition(to, static_cast<int32_t>(rec_no));
    std::sort(kept.begin(), kept.end());
    at = to;
  };
  if (distinct) {
    reorder(di);
    std::erase_if(kept, [&](const std::pair<int64_t, uint32_t>& k) { return repeats(k.second); });
  }
  if (at != index && index == 0 && !range_active_) {
    // In identifier order without a key range the records need no
    // positions: sorting them by identifier is the cursor's order.
    for (auto& [p, rec_no] : kept) {
      p = TVelDataManager::RecordId(data_manager_->GetRecord(static_cast<int32_t>(rec_no)),
                                    data_manager_->Geometry());
    }
    std::sort(kept.begin(), kept.end());
    for (const auto& k : kept) {
      if (!take(k.second)) break;
    }
    return;
  }
  reorder(index);
  for (const auto& [p, rec_no] : kept) {
    if (p < lower || p > upper) continue;
    if (!take(rec_no)) break;
  }
}

void TVelDataset::CursorBounds(int32_t& lower, int32_t& upper) {
  const int32_t count = data_manager_->RecordCount();
  const size_t index = static_cast<size_t>(current_index_);
  lower = 0;
  upper = count - 1;
  if (!range_active_ || key_buffers_.size() != 4) return;
  const std::vector<uint8_t>& start = key_buffers_[kRangeStart];
  const int ks = KeyFieldCount(start);
  lower = FindKeyInIndex(index, start.data() + kKeyBufferHeader, ks, false, false);
  if (lower >= 0 && count > 0 &&
      data_manager_->CompareIndexEntry(index, static_cast<size_t>(lower),
                                       start.data() + kKeyBufferHeader,
                                       static_cast<size_t>(ks)) < 0) {
    ++lower;
  }
  const std::vector<uint8_t>& end = key_buffers_[kRangeEnd];
  const int ke = KeyFieldCount(end);
  upper = FindKeyInIndex(index, end.data() + kKeyBufferHeader, ke, false, true);
  if (upper >= 0 && count > 0 &&
      data_manager_->CompareIndexEntry(index, static_cast<size_t>(upper),
                                       end.data() + kKeyBufferHeader,
                                       static_cast<size_t>(ke)) > 0) {
    --upper;
  }
  if (count == 0) upper = -1;
}

void TVelDataset::RefreshView() {
  int32_t lower = 0, upper = -1;
  CursorBounds(lower, upper);
  view_lower_ = std::max(0, lower);
  cursor_count_ = std::max(0, std::min(upper, data_manager_->RecordCount() - 1) - view_lower_ + 1);
}

int32_t TVelDataset::CursorRec(int32_t position) const {
  if (cursor_view_) {
    return static_cast<int32_t>(data_manager_->Index(static_cast<size_t>(current_index_))
                                    .List.At(static_cast<size_t>(view_lower_ + position)));
  }
  return static_cast<int32_t>(cursor_records_.At(static_cast<size_t>(position)));
}

void TVelDataset::SetRowLimits(int32_t first_row, int32_t max_rows) {
  first_row_ = first_row;
  max_rows_ = max_rows;
}

void TVelDataset::SetCursorRecords(const std::vector<int32_t>& list) {
  std::vector<uint32_t> values(list.begin(), list.end());
  cursor_view_ = false;
  cursor_supplied_ = true;
  cursor_records_.SetKeyWidth(0);
  cursor_records_.Assign(values);
  cursor_count_ = static_cast<int32_t>(list.size());
}

void TVelDataset::SetDistinctFields(const std::string& fields) {
  TVelSessionLock lock(LockTarget());
  distinct_fields_ = fields;
  distinct_index_ = -1;
  if (Active()) Refresh();
}

int32_t TVelDataset::CursorRecordAt(int32_t position) {
  CheckTableChanged();
  if (!cursor_built_) RebuildCursor();
  if (position < 0 || position >= cursor_count_) return -1;
  return CursorRec(position);
}

bool TVelDataset::FilterEventAccepts(uint8_t* record) {
  bool accept = true;
  TDataSetState old = SetTempState(TDataSetState::dsFilter);
  uint8_t* saved = testing_record_;
  testing_record_ = record;
  try {
    OnFilterRecord(*this, accept);
  } catch (...) {
    testing_record_ = saved;
    RestoreState(old);
    throw;
  }
  testing_record_ = saved;
  RestoreState(old);
  return accept;
}

bool TVelDataset::RecordMatchesCursor(const uint8_t* record, bool call_filter_event) {
  if (call_filter_event && Filtered() && OnFilterRecord) {
    // The handler sees the record as the current one.
    std::vector<uint8_t> copy(record, record + StoredImageSize());
    copy.resize(static_cast<size_t>(record_buffer_size_), 0);
    if (!FilterEventAccepts(copy.data())) return false;
  }
  if (MasterUsable() && !master_parser_->Items().empty() && !master_parser_->Matches(record)) {
    return false;
  }
  if (FilterApplies() && filter_parser_->Text() == Filter() && !filter_parser_->Items().empty() &&
      !filter_parser_->Matches(record)) {
    return false;
  }
  if (sql_filter_ != nullptr && !SqlFilterMatches(record, 1071)) return false;
  if (range_active_ && key_buffers_.size() == 4) {
    const size_t index = static_cast<size_t>(current_index_);
    const auto& start = key_buffers_[kRangeStart];
    const auto& end = key_buffers_[kRangeEnd];
    if (CompareKey(index, start.data() + kKeyBufferHeader, record, KeyFieldCount(start)) > 0) {
      return false;
    }
    if (CompareKey(index, record, end.data() + kKeyBufferHeader, KeyFieldCount(end)) > 0)
      return false;
  }
  return true;
}

// --- positions

int32_t TVelDataset::PositionOfPhysRecNo(int32_t rec_no) {
  CheckTableChanged();
  if (rec_no < 0 || rec_no >= data_manager_->RecordCount()) return -1;
  if (!cursor_view_ && cursor_count_ <= kSmallCursor) {
    for (int32_t k = 0; k < cursor_count_; ++k) {
      if (CursorRec(k) == rec_no) return k;
    }
    return -1;
  }
  const int32_t rs = StoredImageSize();
  const uint8_t* src = data_manager_->GetRecord(rec_no);
  std::vector<uint8_t> image(src, src + rs);
  const size_t index = static_cast<size_t>(current_index_);
  // The cursor follows the index order, in which keys are followed by record
  // identifiers: one binary search finds the record.
  int32_t lo = 0, hi = cursor_count_;
  if (cursor_view_) {
    const auto from = static_cast<size_t>(view_lower_);
    lo = hi = static_cast<int32_t>(
        data_manager_->IndexBoundTotal(index, image.data(), from, from + static_cast<size_t>(hi)) -
        from);
  }
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const uint8_t* r = data_manager_->GetRecord(CursorRec(mid));
    if (data_manager_->CompareTotalOrder(index, r, image.data()) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  const int32_t p = lo;
  if (p < cursor_count_ && CursorRec(p) == rec_no) return p;
  // A cursor in another order (one the SQL engine supplied): look outwards.
  for (int32_t d = 1; p - d >= 0 || p + d < cursor_count_; ++d) {
    if (p - d >= 0 && p - d < cursor_count_ && CursorRec(p - d) == rec_no) {
      return p - d;
    }
    if (p + d < cursor_count_ && CursorRec(p + d) == rec_no) {
      return p + d;
    }
  }
  return -1;
}

void TVelDataset::SetTablePositionByPhysRecNo(int32_t rec_no) {
  const int32_t p = PositionOfPhysRecNo(rec_no);
  if (p < 0) {
    throw Exception("TVelDataSet.SetTablePositionByPhysRecNo - record not found, physRecNo = " +
                    std::to_string(rec_no) + ", result = " + std::to_string(p) +
                    ", recCount = " + std::to_string(cursor_count_));
  }
  cursor_position_ = p;
}

int32_t TVelDataset::PositionOfRecordId(uint32_t id, bool via_id_index,
                                        bool raw_id_index_position) {
  if (State() != TDataSetState::dsEdit && State() != TDataSetState::dsInsert) CheckTableChanged();
  if (cursor_update_depth_ > 0) throw VlmException(vlm_error::kCursorListFailed, Name());
  // A list of a few records (a statement's key seek): reading them is
  // cheaper than a search of the identifier index, whatever its size.
  auto small = [&] {
    return !raw_id_index_position && !cursor_view_ && cursor_count_ <= kSmallCursor;
  };
  if (small()) CheckTableChanged();
  if (small()) {
    const int32_t records = data_manager_->RecordCount();
    for (int32_t k = 0; k < cursor_count_; ++k) {
      const int32_t r = CursorRec(k);
      if (r >= 0 && r < records && BufferRecordId(data_manager_->GetRecord(r)) == id) return k;
    }
    return -1;
  }
  const TvlIndexList& ids = data_manager_->Index(0).List;
  if (!data_manager_->Index(0).Current) data_manager_->BuildIndex(0, false);
  // Index 0 orders by the record identifier alone.
  std::vector<uint8_t> image(static_cast<size_t>(data_manager_->RecordBufferSize()), 0);
  StoreLe<uint32_t>(image.data() + data_manager_->Geometry().IdOffset(), id);
  const size_t n = ids.Count();
  const size_t p = data_manager_->IndexBound(0, image.data(), 1, false);
  int32_t found = -1;
  if (p < n && data_manager_->CompareIndexEntry(0, p, image.data(), 1) == 0) {
    found = static_cast<int32_t>(p);
  }
  if (raw_id_index_position) return found;
  (void)via_id_index;
  if (found < 0) return -1;
  return PositionOfPhysRecNo(static_cast<int32_t>(ids.At(static_cast<size_t>(found))));
}

// --- framework hooks

TGetResult TVelDataset::GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) {
  TVelSessionLock lock(LockTarget());
  if (!table_open_) throw Exception("Error in TVelDataSet.GetRecord - no table was opened.");
  CheckTableChanged();
  if (cursor_count_ == 0) {
    if (do_check && mode == TGetMode::gmCurrent) {
      throw Exception("TVelDataSet.GetRecord - No records");
    }
    return TGetResult::grEOF;
  }
  // Follow the record the framework stands on (the table may have changed).
  TRecordBuffer current = CurrentRecordBuffer();
  if (!suppress_resync_ && Active() && ActiveBuffer() != nullptr && current != nullptr) {
    uint32_t id;
    if (pending_record_id_ != -1) {
      id = static_cast<uint32_t>(pending_record_id_);
      pending_record_id_ = -1;
    } else {
      id = BufferRecordId(current);
    }
    const bool in_place =
        cursor_position_ >= 0 && cursor_position_ < cursor_count_ &&
        BufferRecordId(data_manager_->GetRecord(CursorRec(cursor_position_))) == id;
    if (!in_place) {
      if (id <= data_manager_->LastID()) {
        const int32_t p = PositionOfRecordId(id);
        if (p != -1) cursor_position_ = p;
      } else {
        cursor_position_ = cursor_count_;
      }
    }
  }
  FreeBlobCache();
  for (;;) {
    TGetResult result = TGetResult::grOK;
    switch (mode) {
      case TGetMode::gmNext:
        if (cursor_position_ < cursor_count_ - 1) {
          ++cursor_position_;
        } else {
          result = TGetResult::grEOF;
        }
        break;
      case TGetMode::gmPrior:
        if (cursor_position_ > 0) {
          --cursor_position_;
        } else {
          cursor_position_ = -1;
          result = TGetResult::grBOF;
        }
        break;
      case TGetMode::gmCurrent:
        if (cursor_position_ < 0 || cursor_position_ >= cursor_count_) {
          result = TGetResult::grError;
        }
        break;
    }
    if (result != TGetResult::grOK) {
      if (result == TGetResult::grError && do_check) {
        throw Exception("TVelDataSet.GetRecord - No records");
      }
      return result;
    }
    CopyRecordToBuffer(CursorRec(cursor_position_), buffer);
    if (!Filtered() || !OnFilterRecord || FilterEventAccepts(buffer)) return TGetResult::grOK;
    if (mode == TGetMode::gmCurrent) {
      if (do_check) throw Exception("TVelDataSet.GetRecord - No records");
      return TGetResult::grError;
    }
  }
}

void TVelDataset::CopyRecordToBuffer(int32_t rec_no, uint8_t* buffer) {
  const int32_t s = StoredImageSize();
  std::memcpy(buffer, data_manager_->GetRecord(rec_no), static_cast<size_t>(s));
  const uint32_t id = BufferRecordId(buffer);
  std::memcpy(buffer + s, &id, 4);
  buffer[s + 4] = static_cast<uint8_t>(TBookmarkFlag::bfCurrent);
  ClearCalcFields(buffer);
}

// An explicit move replaces any position still to resynchronise to.
void TVelDataset::InternalFirst() {
  cursor_position_ = -1;
  pending_record_id_ = -1;
}

void TVelDataset::InternalLast() {
  TVelSessionLock lock(LockTarget());
  CheckTableChanged();
  cursor_position_ = cursor_count_;
  pending_record_id_ = -1;
}

void TVelDataset::InternalSetToRecord(TRecordBuffer buffer) {
  InternalGotoBookmark(buffer + StoredImageSize());
}

int32_t TVelDataset::GetRecordCount() {
  TVelSessionLock lock(LockTarget());
  if (!table_open_) throw Exception("Error in TVelDataSet.GetRecordCount - no table was opened.");
  CheckTableChanged();
  return cursor_count_;
}

int32_t TVelDataset::GetRecNo() {
  TVelSessionLock lock(LockTarget());
  if (!table_open_) throw Exception("Error in TVelDataSet.GetRecNo - no table was opened.");
  CheckActive();
  CheckTableChanged();
  if (cursor_count_ == 0) return 0;
  TRecordBuffer active = ActiveBuffer();
  if (active == nullptr) return 1;
  FreeBlobCache();
  const int32_t p = PositionOfRecordId(BufferRecordId(active));
  if (p >= 0) {
    cursor_position_ = p;
    return p + 1;
  }
  return State() == TDataSetState::dsInsert ? data_manager_->RecordCount() + 1 : 0;
}

void TVelDataset::SetRecNo(int32_t value) {
  TVelSessionLock lock(LockTarget());
  if (!table_open_) throw Exception("Error in TVelDataSet.SetRecNo - no table was opened.");
  if (data_manager_->RecordCount() == 0 || value < 1 || value > data_manager_->RecordCount() ||
      !Active() || (ActiveBuffer() != nullptr && value == GetRecNo())) {
    return;
  }
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  cursor_position_ = value - 1;
  pending_record_id_ = -1;
  if (cursor_position_ < cursor_count_ && Filtered() && OnFilterRecord &&
      !RecordMatchesCursor(data_manager_->GetRecord(CursorRec(cursor_position_)), true)) {
    DisableControls();
    First();
    for (int32_t i = 1; i < value && !Eof(); ++i) Next();
    EnableControls();
  } else {
    Resync(true);
  }
  DoAfterScroll();
}

void TVelDataset::InternalRefresh() {
  TVelSessionLock lock(LockTarget());
  if (table_open_ && Active()) RebuildCursor();
}

// --- bookmarks

void TVelDataset::GetBookmarkData(TRecordBuffer buffer, uint8_t* data) {
  if (data == nullptr) throw Exception("Error in TVelDataSet.GetBookmarkData - 0 pointer Data");
  if (buffer == nullptr) {
    throw Exception("Error in TVelDataSet.GetBookmarkData - 0 pointer Buffer");
  }
  std::memcpy(data, buffer + StoredImageSize(), 4);
  std::memset(data + 4, 0, 4);
}

void TVelDataset::SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) {
  if (data == nullptr) return;
  if (buffer == nullptr) {
    throw Exception("Error in TVelDataSet.SetBookmarkData - 0 pointer to Buffer.");
  }
  std::memcpy(buffer + StoredImageSize(), data, 4);
}

TBookmarkFlag TVelDataset::GetBookmarkFlag(TRecordBuffer buffer) {
  if (buffer == nullptr) {
    throw Exception("Error in TVelDataSet.GetBookmarkFlag - 0 pointer Buffer");
  }
  return static_cast<TBookmarkFlag>(buffer[StoredImageSize() + 4]);
}

void TVelDataset::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  if (buffer == nullptr) {
    throw Exception("Error in TVelDataSet.SetBookmarkFlag - 0 pointer Buffer");
  }
  buffer[StoredImageSize() + 4] = static_cast<uint8_t>(flag);
}

void TVelDataset::InternalGotoBookmark(const uint8_t* bookmark) {
  TVelSessionLock lock(LockTarget());
  if (bookmark == nullptr) {
    throw Exception("Error in TVelDataSet.InternalGoToBookmark - 0 pointer Bookmark");
  }
  CheckTableChanged();
  if (cursor_count_ == 0) return;
  uint32_t id;
  std::memcpy(&id, bookmark, 4);
  pending_record_id_ = id;
  const int32_t old = cursor_position_;
  int32_t p = PositionOfRecordId(id);
  if (p < 0) p = -1;
  if (p >= cursor_count_) p = cursor_count_ - 1;
  cursor_position_ = p;
  if (p != old && !inserting_) FreeBlobCache();
}

int TVelDataset::CompareBookmarks(const uint8_t* a, const uint8_t* b) {
  if (a == nullptr && b == nullptr) return 0;
  if (b == nullptr) return -1;
  if (a == nullptr) return 1;
  TVelSessionLock lock(LockTarget());
  if (!table_open_) return 0;
  uint32_t ia, ib;
  std::memcpy(&ia, a, 4);
  std::memcpy(&ib, b, 4);
  if (ia == ib) return 0;
  const int32_t pa = PositionOfRecordId(ia, true);
  const int32_t pb = PositionOfRecordId(ib, true);
  if (pb < pa) return 1;
  if (pb > pa) return -1;
  return 0;
}

bool TVelDataset::BookmarkValid(const TBookmark& bookmark) {
  if (bookmark.size() < 4) return false;
  TVelSessionLock lock(LockTarget());
  if (!table_open_) return false;
  CheckTableChanged();
  uint32_t id;
  std::memcpy(&id, bookmark.data(), 4);
  const int32_t p = PositionOfRecordId(id);
  return p >= 0 && p < cursor_count_;
}

}  // namespace vel
