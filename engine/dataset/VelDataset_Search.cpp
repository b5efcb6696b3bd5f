/*
 * Evaluates search conditions for filters, FindRecord, Locate, Lookup and master/detail links.
 * Each TSearchOperation gets its literal stored as a record image by PrepareValueBuffer, so stored
 * records and literals compare through the same field comparison. IndexRangeFor answers a single
 * comparison from an ascending index with two bound searches. MatchAll falls back to scanning
 * copies of all records with IsRecordMatches, and both produce one flag per physical record.
 * PrepareAndLocate combines the per-field flags into the first matching record in cursor order.
 * BuildMasterCondition turns master field values into condition text for master_parser_.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/components/VelSession.h"
#include "engine/dataset/SearchParser.h"
#include "engine/dataset/VelDataset.h"

#include "engine/dataset/VelMasterDataLink.h"
#include "engine/platform/Bytes.h"
#include "engine/platform/Collation.h"
#include "engine/platform/DateTime.h"
#include "engine/platform/NumberText.h"
#include "engine/platform/TextConvert.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/tables/VelDataManager.h"
#include "engine/values/FieldTypes.h"
#include "engine/values/MatchLike.h"

namespace vel {

int32_t TVelDataset::SearchFieldNo(const std::string& name) {
  return data_manager_->InternalGetFieldNo(name, true);
}

// The literal of a condition in a record image of its own.
void TVelDataset::PrepareValueBuffer(TSearchOperation& item) {
  using Op = TSearchOperation;
  std::vector<uint8_t>& buf = item.ValueBuffer;
  // The image is at least record_buffer_size_ bytes, and at least 8 bytes longer than the stored
  // image.
  buf.assign(static_cast<size_t>(std::max(record_buffer_size_, StoredImageSize() + 8)), 0);
  InternalInitRecord(buf.data());
  const int32_t f = item.FieldNo;
  const TvlRecordGeometry& g = data_manager_->Geometry();
  if (f >= 0 && item.HasValue &&
      (item.Operation == Op::opLike || item.Operation == Op::opNotLike)) {
    const TFieldType t = data_manager_->FieldHeaders()[static_cast<size_t>(f)].DataType;
    if (t != TFieldType::ftString && t != TFieldType::ftMemo && t != TFieldType::ftFmtMemo &&
        t != TFieldType::ftWideString) {
      throw Exception(
          "Error in TVelDataSet.PrepareValueBuffer - 'like / not like' operation call with not "
          "AnsiString field!");
    }
  }
  uint8_t* nulls = buf.data() + g.NullOffset();
  // A null test becomes equal or not-equal against an image with every null flag set. Any other
  // condition clears the flags, so its literal reads as present.
  if (item.Operation == Op::opIsNull || (item.Operation == Op::opEqual && !item.HasValue)) {
    item.Operation = Op::opEqual;
    std::memset(nulls, 255, static_cast<size_t>(g.NullBytes));
  } else if (item.Operation == Op::opIsNotNull ||
             (item.Operation == Op::opNotEqual && !item.HasValue)) {
    item.Operation = Op::opNotEqual;
    std::memset(nulls, 255, static_cast<size_t>(g.NullBytes));
  } else {
    std::memset(nulls, 0, static_cast<size_t>(g.NullBytes));
  }
  if (!item.HasValue) return;
  if (f < 0) {
    // A condition on the ID field (f < 0) stores the literal as a 32-bit record ID.
    const auto id = static_cast<uint32_t>(StrToInt(item.Text));
    std::memcpy(buf.data() + g.IdOffset(), &id, 4);
    return;
  }
  const TvlFieldHeader& h = data_manager_->FieldHeaders()[static_cast<size_t>(f)];
  uint8_t* slot = buf.data() + h.Offset;
  const std::string& text = item.Text;
  switch (h.DataType) {
    case TFieldType::ftString: {
      // Text is cut to leave room for the terminator. With Size 10, a 15-character literal keeps 9
      // bytes followed by a zero.
      const size_t n = std::min(text.size(), static_cast<size_t>(h.Size - 1));
      std::memcpy(slot, text.data(), n);
      slot[n] = 0;
      break;
    }
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo:
      break;  // memos are compared by the literal's text itself
    case TFieldType::ftSmallint:
      StoreLe<int16_t>(slot, static_cast<int16_t>(StrToInt(text)));
      break;
    case TFieldType::ftInteger:
      StoreLe<int32_t>(slot, StrToInt(text));
      break;
    case TFieldType::ftWord:
      StoreLe<uint16_t>(slot, static_cast<uint16_t>(StrToInt(text)));
      break;
    case TFieldType::ftBoolean:
      // Only "true", in any letter case, gives 1. Any other text gives 0.
      slot[0] = LowerCase(text) == "true" ? 1 : 0;
      break;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
      StoreLe<double>(slot, StrToFloat(text));
      break;
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime: {
      TTimeStamp ts;
      if (!TryDateTimeToTimeStamp(StrToDateTime(text), ts)) {
        throw EConvertError("'" + text + "' is not a valid date and time");
      }
      if (h.DataType == TFieldType::ftDate) StoreLe<int32_t>(slot, ts.Date);
      if (h.DataType == TFieldType::ftTime) StoreLe<int32_t>(slot, ts.Time);
      if (h.DataType == TFieldType::ftDateTime) {
        // Date and time are stored as milliseconds: days times kMSecsPerDay, plus the time part.
        StoreLe<double>(slot, static_cast<double>(ts.Date) * kMSecsPerDay + ts.Time);
      }
      break;
    }
    case TFieldType::ftWideString: {
      const std::u16string w = Utf8ToUtf16(text);
      // The UTF-16 bytes are cut to Size-2 and rounded down to an even count. With Size 8, "abcde"
      // (10 bytes) keeps 6 bytes, three characters, then two zero bytes.
      const size_t n = std::min(w.size() * 2, static_cast<size_t>(h.Size - 2)) & ~size_t{1};
      std::memcpy(slot, w.data(), n);
      slot[n] = 0;
      slot[n + 1] = 0;
      break;
    }
    case TFieldType::ftLargeint: {
      auto v = TryStrToInt64(text);
      if (!v) throw EConvertError("'" + text + "' is not a valid integer value");
      StoreLe<int64_t>(slot, *v);
      break;
    }
    default:
      throw Exception("Error in TVelDataSet.PrepareValueBuffer - unsupported field type!");
  }
}

std::vector<uint8_t> TVelDataset::StoredBlobOf(const uint8_t* record, int32_t field_no) {
  // The stored record with this identifier holds the value (the image may be
  // a copy).
  const int32_t p = PositionOfRecordId(BufferRecordId(record), true, true);
  if (p < 0) return {};
  return data_manager_->ReadBLOBValue(
      BlobNumber(field_no),
      static_cast<int32_t>(data_manager_->Index(0).List.At(static_cast<size_t>(p))));
}

bool TVelDataset::IsRecordMatches(const TSearchOperation& item, uint8_t options,
                                  const uint8_t* record) {
  using Op = TSearchOperation;
  const bool ci = (options & foCaseInsensitive) != 0;
  const int32_t f = item.FieldNo;
  if (item.Operation == Op::opLike || item.Operation == Op::opNotLike) {
    // A NULL field or an ID condition never matches, whether the condition is LIKE or NOT LIKE.
    if (f < 0 || data_manager_->IsFieldNull(record, f)) return false;
    const TvlFieldHeader& h = data_manager_->FieldHeaders()[static_cast<size_t>(f)];
    bool m;
    if (h.DataType == TFieldType::ftWideString) {
      std::u16string w;
      const uint8_t* s = record + h.Offset;
      for (int32_t k = 0; k + 1 < h.Size; k += 2) {
        // Wide text is read as little-endian UTF-16 up to the first zero unit or the end of the
        // field.
        const auto u = static_cast<char16_t>(s[k] | (s[k + 1] << 8));
        if (u == 0) break;
        w += u;
      }
      m = MatchLike(w, Utf8ToUtf16(item.Text), ci);
    } else if (IsBlobType(h.DataType)) {
      const std::vector<uint8_t> data = StoredBlobOf(record, f);
      m = MatchLike(std::string(data.begin(), data.end()), item.Text, ci);
    } else {
      const char* s = reinterpret_cast<const char*>(record + h.Offset);
      m = MatchLike(std::string(s, strnlen(s, static_cast<size_t>(h.Size))), item.Text, ci);
    }
    return item.Operation == Op::opLike ? m : !m;
  }
  const uint8_t* value = item.ValueBuffer.data();
  int c;
  if (f >= 0 && item.HasValue &&
      IsBlobType(data_manager_->FieldHeaders()[static_cast<size_t>(f)].DataType)) {
    // Memos compare by their text (a NULL memo sorts first, as NULLs do).
    if (data_manager_->IsFieldNull(record, f)) {
      // The sign convention is value minus record, so c = 1 places the NULL record below any
      // literal.
      c = 1;
    } else {
      const std::vector<uint8_t> data = StoredBlobOf(record, f);
      std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
      // For a partial compare, a longer memo text is cut to the literal's length, so the literal
      // acts as a prefix.
      if (item.Partial && text.size() > item.Text.size()) text = text.substr(0, item.Text.size());
      const int r = TvlCollation::Instance().Compare(item.Text, text, ci);
      c = r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
  } else if (item.Partial && f >= 0 && !data_manager_->IsFieldNull(record, f) &&
             !data_manager_->IsFieldNull(value, f)) {
    // Prefix comparison: only the value's length of the field takes part.
    const TvlFieldHeader& h = data_manager_->FieldHeaders()[static_cast<size_t>(f)];
    // A copy of the record is cut to the literal's length. For example, the literal "Ab" against
    // "Abc" compares "Ab" with "Ab" and gives 0. Non-text fields are compared unchanged.
    std::vector<uint8_t> cut(record, record + StoredImageSize());
    uint8_t* slot = cut.data() + h.Offset;
    if (h.DataType == TFieldType::ftString) {
      const size_t n =
          strnlen(reinterpret_cast<const char*>(value + h.Offset), static_cast<size_t>(h.Size));
      if (n < static_cast<size_t>(h.Size)) slot[n] = 0;
    } else if (h.DataType == TFieldType::ftWideString) {
      size_t n = 0;
      while (n + 1 < static_cast<size_t>(h.Size) && (value[h.Offset + n] | value[h.Offset + n + 1]))
        n += 2;
      if (n + 1 < static_cast<size_t>(h.Size)) slot[n] = slot[n + 1] = 0;
    }
    c = data_manager_->CompareFieldValues(f, value, cut.data(), ci);
  } else {
    c = data_manager_->CompareFieldValues(f, value, record, ci);
  }
  // c > 0 means the literal is greater than the record. For example, a literal of 10 against a
  // record of 7 makes opLess true.
  switch (item.Operation) {
    case Op::opEqual:
      return c == 0;
    case Op::opNotEqual:
      return c != 0;
    case Op::opLessEqual:
      return c >= 0;
    case Op::opGreaterEqual:
      return c <= 0;
    case Op::opLess:
      return c > 0;
    case Op::opGreater:
      return c < 0;
    default:
      throw Exception(
          "TVelDataSet.IsRecordMatches - Unsupported search operation in "
          "TVelDataSet.IsRecordMatches");
  }
}

// A comparison on a field that leads an ascending index with the asked
// case rule: two binary searches and a range copy. False when no index fits.
int TVelDataset::IndexRangeFor(const TSearchOperation& item, uint8_t options, size_t& from,
                               size_t& to, size_t& from2, size_t& to2) {
  using Op = TSearchOperation;
  // LIKE conditions and partial text conditions cannot use the bound searches, which compare whole
  // values.
  if (item.Operation == Op::opLike || item.Operation == Op::opNotLike) return -1;
  if (item.FieldNo >= 0) {
    const TFieldType t = data_manager_->FieldHeaders()[static_cast<size_t>(item.FieldNo)].DataType;
    if (item.Partial && (t == TFieldType::ftString || t == TFieldType::ftWideString)) return -1;
  }
  const bool ci = (options & foCaseInsensitive) != 0;
  int index = -1;
  if (item.FieldNo < 0) {
    // ID conditions use index 0. Field conditions need an index with no descending fields and the
    // requested case rule.
    index = 0;
  } else {
    const std::string& name = data_manager_->FieldHeaders()[static_cast<size_t>(item.FieldNo)].Name;
    index = FindIndexForFields(name, "", !ci);
  }
  if (index < 0 || static_cast<size_t>(index) >= data_manager_->IndexCount()) return -1;
  const TvlIndexHeader& h = data_manager_->Index(static_cast<size_t>(index)).Header;
  if (h.Fields.empty() || h.Fields[0] != item.FieldNo || !h.Ascending[0]) return -1;
  if (item.FieldNo >= 0 && h.CaseInsensitive[0] != ci) {
    const TFieldType t = data_manager_->FieldHeaders()[static_cast<size_t>(item.FieldNo)].DataType;
    if (t == TFieldType::ftString || t == TFieldType::ftWideString) return -1;
  }
  if (!data_manager_->Index(static_cast<size_t>(index)).Current) {
    // An out-of-date index is rebuilt before it is searched.
    data_manager_->BuildIndex(static_cast<size_t>(index), false);
  }
  // The index's first field in its own order is the field compared here
  // (ascending, with the same case rule for texts).
  const size_t ix = static_cast<size_t>(index);
  const uint8_t* value = item.ValueBuffer.data();
  const size_t n = data_manager_->Index(ix).List.Count();
  // lo and hi enclose the entries equal to the literal. For the keys 1,3,3,5 and the literal 3
  // they are 1 and 3. That gives opLess [0,1), opGreaterEqual [1,4), and opNotEqual [0,1) plus
  // [3,4).
  const size_t lo = data_manager_->IndexBound(ix, value, 1, false);
  const size_t hi = data_manager_->IndexBound(ix, value, 1, true);
  from2 = to2 = 0;
  switch (item.Operation) {
    case Op::opEqual:
      from = lo, to = hi;
      break;
    case Op::opNotEqual:
      from = 0, to = lo, from2 = hi, to2 = n;
      break;
    case Op::opLess:
      from = 0, to = lo;
      break;
    case Op::opLessEqual:
      from = 0, to = hi;
      break;
    case Op::opGreater:
      from = hi, to = n;
      break;
    case Op::opGreaterEqual:
      from = lo, to = n;
      break;
    default:
      return -1;
  }
  return index;
}

bool TVelDataset::MatchByIndex(const TSearchOperation& item, uint8_t options,
                               std::vector<uint8_t>& flags) {
  size_t from = 0, to = 0, from2 = 0, to2 = 0;
  const int index = IndexRangeFor(item, options, from, to, from2, to2);
  if (index < 0) return false;
  const TvlIndexList& list = data_manager_->Index(static_cast<size_t>(index)).List;
  // Index entries are physical record numbers, so flags are set by record number, not by position.
  for (size_t p = from; p < to; ++p) flags[list.At(p)] = 1;
  for (size_t p = from2; p < to2; ++p) flags[list.At(p)] = 1;
  return true;
}

bool TVelDataset::FilterCandidates(std::vector<int32_t>& positions) {
  const std::vector<TSearchOperation>& items = filter_parser_->Items();
  // Only a filter made of one plain condition can be served from an index.
  if (items.size() != 1 || items[0].Kind != TSearchOperation::kCondition) return false;
  const int32_t count = data_manager_->RecordCount();
  size_t from = 0, to = 0, from2 = 0, to2 = 0;
  const int index = IndexRangeFor(items[0], filter_options_, from, to, from2, to2);
  // Worth it only when the index leaves a small part of the table.
  if (index < 0 || (to - from) + (to2 - from2) > static_cast<size_t>(count) / 8) return false;
  const TvlIndexList& list = data_manager_->Index(static_cast<size_t>(index)).List;
  const size_t current = static_cast<size_t>(current_index_);
  positions.clear();
  auto take = [&](size_t a, size_t b) {
    for (size_t p = a; p < b; ++p) {
      const int32_t rec_no = static_cast<int32_t>(list.At(p));
      // Positions in the current index are cursor order. Records found through another index are
      // turned into current-index positions, and the result is sorted.
      positions.push_back(static_cast<size_t>(index) == current
                              ? static_cast<int32_t>(p)
                              : data_manager_->FindRecordPosition(current, rec_no));
    }
  };
  take(from, to);
  take(from2, to2);
  std::sort(positions.begin(), positions.end());
  return true;
}

void TVelDataset::MatchAll(const TSearchOperation& item, uint8_t options,
                           std::vector<uint8_t>& flags) {
  const int32_t count = data_manager_->RecordCount();
  // There is one flag per physical record. The index path is tried first, and a full scan runs
  // only if it fails.
  flags.assign(static_cast<size_t>(count), 0);
  if (count > 0 && MatchByIndex(item, options, flags)) return;
  std::fill(flags.begin(), flags.end(), 0);
  const int32_t rs = StoredImageSize();
  std::vector<uint8_t> image(static_cast<size_t>(rs));
  for (int32_t r = 0; r < count; ++r) {
    // The record is copied: a BLOB read may move the cache.
    std::memcpy(image.data(), data_manager_->GetRecord(r), static_cast<size_t>(rs));
    flags[static_cast<size_t>(r)] = IsRecordMatches(item, options, image.data()) ? 1 : 0;
  }
}

// --- the Filter property

void TVelDataset::SetFiltered(bool value) {
  TVelSessionLock lock(LockTarget());
  if (!Active()) {
    // While the dataset is inactive, the flag is only stored.
    TDataSet::SetFiltered(value);
    return;
  }
  CheckBrowseMode();
  if (value) {
    // A filter that does not parse is not switched on.
    filter_parser_->Options = filter_options_;
    // Parse runs before the flag is set, so a parse exception leaves filtering off.
    filter_parser_->Parse(Filter());
  }
  TDataSet::SetFiltered(value);
  RebuildCursor();
  // The cursor is rebuilt with or without the filter, and the dataset moves to its first record.
  First();
}

void TVelDataset::SetFilterText(const std::string& value) {
  TVelSessionLock lock(LockTarget());
  if (Active() && Filtered()) {
    CheckBrowseMode();
    // A text that does not parse leaves the previous filter in force.
    filter_parser_->Options = filter_options_;
    filter_parser_->Parse(value);
    TDataSet::SetFilterText(value);
    RebuildCursor();
    First();
    return;
  }
  // Otherwise the text is only stored. It is parsed when filtering is switched on.
  TDataSet::SetFilterText(value);
}

bool TVelDataset::FilterApplies() const {
  if (!Filtered()) return false;
  const std::string& f = Filter();
  // Text made only of spaces or control characters, such as "  ", does not count as a filter.
  return std::any_of(f.begin(), f.end(),
                     [](char c) { return static_cast<unsigned char>(c) > ' '; });
}

// --- find operations

bool TVelDataset::FindRecord(bool restart, bool go_forward) {
  TVelSessionLock lock(LockTarget());
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  UpdateCursorPos();
  CursorPosChanged();
  CheckTableChanged();
  bool found = false;
  // With no filter text, or with a BDE-like filter that is switched off, Find just navigates.
  // Success then means not reaching Eof or Bof.
  if (Filter().empty() || (bde_like_filter_ && !Filtered())) {
    if (restart) {
      go_forward ? First() : Last();
    } else {
      go_forward ? Next() : Prior();
    }
    found = go_forward ? !Eof() : !Bof();
    return found;
  }
  auto build_list = [&] {
    find_parser_->Options = filter_options_;
    const std::string& f = Filter();
    // Partial comparison stays on only when the second-to-last character is '*'. For example, Name
    // = 'Ab*' keeps it, because the closing quote follows the '*'.
    if ((filter_options_ & foNoPartialCompare) == 0 && !(f.size() >= 2 && f[f.size() - 2] == '*')) {
      find_parser_->Options |= foNoPartialCompare;
    }
    find_parser_->Parse(f);
    const std::vector<uint8_t> flags = find_parser_->EvaluateAll();
    find_list_.clear();
    // find_list_ keeps matching physical records in cursor order.
    for (int32_t p = 0; p < cursor_count_; ++p) {
      const int32_t rec = CursorRec(p);
      if (flags[static_cast<size_t>(rec)]) find_list_.push_back(rec);
    }
  };
  if (restart) {
    cursor_changed_ = false;
    build_list();
    find_index_ = go_forward ? 0 : static_cast<int32_t>(find_list_.size()) - 1;
  } else {
    // After the cursor changes, the list is rebuilt and find_index_ is clamped into it before the
    // step.
    if (cursor_changed_) {
      cursor_changed_ = false;
      build_list();
      find_index_ = std::min(find_index_, static_cast<int32_t>(find_list_.size()) - 1);
    }
    find_index_ += go_forward ? 1 : -1;
  }
  int32_t position = -1;
  while (find_index_ >= 0 && find_index_ < static_cast<int32_t>(find_list_.size())) {
    position = PositionOfPhysRecNo(find_list_[static_cast<size_t>(find_index_)]);
    // Records that are no longer in the cursor are skipped in the search direction.
    if (position >= 0) break;
    find_index_ += go_forward ? 1 : -1;
  }
  // find_index_ is left at -1 or at the list size. A later step in the opposite direction then
  // starts from the last or the first entry.
  if (find_index_ < 0) find_index_ = -1;
  if (find_index_ > static_cast<int32_t>(find_list_.size())) {
    find_index_ = static_cast<int32_t>(find_list_.size());
  }
  found = position >= 0;
  if (found) {
    cursor_position_ = position;
    pending_record_id_ = -1;
    if (Active()) Resync(true);
    DoAfterScroll();
  }
  return found;
}

// --- locate and lookup

namespace {

// A null variant returns false, meaning there is no value. Every other supported kind becomes
// text, which PrepareValueBuffer parses back into a field image.
bool VariantText(const TVariant& v, std::string& text) {
  using K = TVariant::Kind;
  switch (v.GetKind()) {
    case K::Null:
      return false;
    case K::SmallInt:
    case K::Integer:
    case K::Word:
    case K::LargeInt:
      text = std::to_string(v.AsInt64());
      return true;
    case K::Double:
    case K::Currency:
      text = FloatToStr(v.AsDouble());
      return true;
    case K::Date:
      text = DateTimeToStr(v.AsDouble());
      return true;
    case K::String:
      text = v.AsString();
      return true;
    case K::WideString:
      text = Utf16ToUtf8(v.AsWideString());
      return true;
    case K::Boolean:
      text = v.AsBool() ? "true" : "false";
      return true;
  }
  throw Exception("TVelDataset.PrepareAndLocate - Unsupported variant type " +
                  std::to_string(static_cast<int>(v.GetKind())));
}

}  // namespace

int32_t TVelDataset::PrepareAndLocate(const std::string& key_fields,
                                      const std::vector<TVariant>& values, uint8_t options) {
  TVelSessionLock lock(LockTarget());
  CheckTableChanged();
  const std::vector<std::string> names = SplitFieldNames(key_fields);
  std::vector<TSearchOperation> items;
  bool last_null = false;
  for (size_t i = 0; i < names.size(); ++i) {
    TSearchOperation item;
    item.FieldName = names[i];
    item.FieldNo = SearchFieldNo(names[i]);
    item.Operation = TSearchOperation::opEqual;
    // Each key field becomes an equality condition. A missing value acts as null, and the
    // comparison is partial unless foNoPartialCompare is set.
    item.Partial = (options & foNoPartialCompare) == 0;
    const TVariant v = i < values.size() ? values[i] : TVariant();
    item.HasValue = VariantText(v, item.Text);
    last_null = !item.HasValue;
    PrepareValueBuffer(item);
    items.push_back(std::move(item));
  }
  // A null in the last key field, no key fields at all, or an empty cursor gives -1.
  if (last_null || items.empty() || cursor_count_ == 0) return -1;
  // The driving condition: the first that selects at most a twentieth of
  // the table, else the most selective.
  const int32_t count = data_manager_->RecordCount();
  size_t drive = 0;
  std::vector<uint8_t> drive_flags;
  if (items.size() == 1) {
    MatchAll(items[0], options, drive_flags);
  } else {
    size_t best = SIZE_MAX;
    for (size_t i = 0; i < items.size(); ++i) {
      std::vector<uint8_t> flags;
      MatchAll(items[i], options, flags);
      const size_t n = static_cast<size_t>(std::count(flags.begin(), flags.end(), 1));
      if (n < best) {
        best = n;
        drive = i;
        drive_flags = std::move(flags);
      }
      // Evaluation stops at the first condition whose hits are within count/20. For example, with
      // 10000 records, a condition matching 500 or fewer ends the loop.
      if (n <= static_cast<size_t>(count / 20)) break;
    }
  }
  std::vector<int32_t> candidates;
  const int32_t rs = StoredImageSize();
  std::vector<uint8_t> image(static_cast<size_t>(rs));
  for (int32_t r = 0; r < count; ++r) {
    if (!drive_flags[static_cast<size_t>(r)]) continue;
    std::memcpy(image.data(), data_manager_->GetRecord(r), static_cast<size_t>(rs));
    bool ok = true;
    for (size_t i = 0; i < items.size() && ok; ++i) {
      if (i != drive) ok = IsRecordMatches(items[i], options, image.data());
    }
    // A candidate must pass the remaining conditions on a copied image, fit the cursor's
    // conditions, and have a cursor position.
    if (ok && RecordMatchesCursor(image.data(), true) && PositionOfPhysRecNo(r) >= 0) {
      candidates.push_back(r);
    }
  }
  if (candidates.empty()) return -1;
  // The candidate that comes first in the cursor.
  int32_t best = candidates[0];
  int32_t best_pos = PositionOfPhysRecNo(best);
  for (int32_t r : candidates) {
    const int32_t p = PositionOfPhysRecNo(r);
    if (p >= 0 && p < best_pos) {
      best = r;
      best_pos = p;
    }
  }
  // The result is a physical record number, not a cursor position.
  return best;
}

bool TVelDataset::Locate(const std::string& key_fields, const std::vector<TVariant>& values,
                         bool case_insensitive, bool partial_key) {
  TVelSessionLock lock(LockTarget());
  CheckBrowseMode();
  // An empty dataset returns false before any scroll event fires.
  if (GetRecordCount() == 0) return false;
  uint8_t options = case_insensitive ? foCaseInsensitive : 0;
  if (!partial_key) options |= foNoPartialCompare;
  const int32_t n = PrepareAndLocate(key_fields, values, options);
  if (n < 0) return false;
  if (BeforeScroll) BeforeScroll(*this);
  // The record returned by PrepareAndLocate is a physical number, so the dataset moves by physical
  // record number.
  SetTablePositionByPhysRecNo(n);
  pending_record_id_ = -1;
  if (Active()) Resync(true);
  DoAfterScroll();
  return true;
}

std::vector<TVariant> TVelDataset::Lookup(const std::string& key_fields,
                                          const std::vector<TVariant>& values,
                                          const std::string& result_fields) {
  TVelSessionLock lock(LockTarget());
  CheckBrowseMode();
  std::vector<TVariant> result;
  // Lookup always compares whole values and respects letter case.
  const int32_t n = PrepareAndLocate(key_fields, values, foNoPartialCompare);
  if (n < 0) return result;
  // Read the record's values without moving the dataset.
  const int32_t rs = StoredImageSize();
  std::vector<uint8_t> image(data_manager_->GetRecord(n), data_manager_->GetRecord(n) + rs);
  // The image is padded with zeros to the full record buffer size. Fields read from
  // testing_record_ while the dataset's own position stays unchanged.
  image.resize(static_cast<size_t>(record_buffer_size_), 0);
  uint8_t* saved = testing_record_;
  testing_record_ = image.data();
  try {
    for (const std::string& name : SplitFieldNames(result_fields)) {
      TField* f = FieldByName(name);
      if (f->IsNull()) {
        result.push_back(TVariant());
      } else if (f->DataType() == TFieldType::ftString ||
                 f->DataType() == TFieldType::ftWideString) {
        result.push_back(TVariant::Make(TVariant::Kind::String, f->AsString()));
      } else if (f->DataType() == TFieldType::ftFloat || f->DataType() == TFieldType::ftCurrency ||
                 f->DataType() == TFieldType::ftBCD) {
        result.push_back(TVariant::Make(TVariant::Kind::Double, f->AsFloat()));
      } else if (f->DataType() == TFieldType::ftBoolean) {
        result.push_back(TVariant::Make(TVariant::Kind::Boolean, f->AsBoolean()));
      } else if (f->DataType() == TFieldType::ftDate || f->DataType() == TFieldType::ftTime ||
                 f->DataType() == TFieldType::ftDateTime) {
        result.push_back(TVariant::Make(TVariant::Kind::Date, f->AsDateTime()));
      } else {
        // Every type not listed above is returned as a 64-bit integer.
        result.push_back(TVariant::Make(TVariant::Kind::LargeInt, f->AsLargeInt()));
      }
    }
  } catch (...) {
    testing_record_ = saved;
    throw;
  }
  testing_record_ = saved;
  return result;
}

// --- master/detail

TDataSource* TVelDataset::MasterSource() const { return master_link_->DataSource(); }

void TVelDataset::SetMasterSource(TDataSource* source) {
  // A dataset cannot be its own master.
  if (source != nullptr && source->DataSet() == this) {
    throw Exception("TVelDataSet.SetDataSource - Invalid DataSource");
  }
  master_link_->SetDataSource(source);
}

const std::string& TVelDataset::MasterFields() const { return master_link_->MasterFieldNames(); }

void TVelDataset::SetMasterFields(const std::string& names) {
  master_link_->SetMasterFieldNames(names);
}

bool TVelDataset::MasterUsable() {
  const auto& masters = master_link_->MasterFields();
  if (!master_link_->Active() || masters.empty() || !table_open_) return false;
  // The current index must have at least as many fields as the link has master fields.
  if (IndexFieldCount() < static_cast<int>(masters.size())) return false;
  auto numeric = [](TFieldType t) {
    switch (t) {
      case TFieldType::ftSmallint:
      case TFieldType::ftInteger:
      case TFieldType::ftWord:
      case TFieldType::ftFloat:
      case TFieldType::ftCurrency:
      case TFieldType::ftAutoInc:
      case TFieldType::ftLargeint:
        return true;
      default:
        return false;
    }
  };
  for (size_t i = 0; i < masters.size(); ++i) {
    TField* d = nullptr;
    try {
      d = GetIndexField(static_cast<int>(i));
    } catch (const Exception&) {
      return false;
    }
    if (d == nullptr) return false;
    // Each index field must match its master field's type. Two numeric types of different kinds
    // also pass.
    if (d->DataType() != masters[i]->DataType() &&
        !(numeric(d->DataType()) && numeric(masters[i]->DataType()))) {
      return false;
    }
  }
  return true;
}

void TVelDataset::BuildMasterCondition() {
  const auto& masters = master_link_->MasterFields();
  std::string text;
  for (size_t i = 0; i < masters.size(); ++i) {
    TField* d = GetIndexField(static_cast<int>(i));
    TField* m = masters[i];
    std::string value = m->AsString();
    const TFieldType t = d->DataType();
    // Text and date/time values are quoted, with single quotes doubled. For example, O'Hara
    // becomes 'O''Hara'.
    if (t == TFieldType::ftString || t == TFieldType::ftWideString || t == TFieldType::ftDateTime ||
        t == TFieldType::ftDate || t == TFieldType::ftTime) {
      std::string quoted = "'";
      for (char c : value) {
        quoted += c;
        if (c == '\'') quoted += '\'';
      }
      value = quoted + "'";
    }
    const std::string name = "[" + d->FieldName() + "]";
    // A NULL master value, or one that is empty text, becomes an IS NULL test. For example, the
    // text "([Name] = 'O''Hara') and ([Id] IS NULL)".
    if (!m->IsNull() && !value.empty() && value != "''") {
      text += (i ? " and " : "") + std::string("(") + name + " = " + value + ")";
    } else {
      text += i ? " and (" + name + " IS NULL)" : "(" + name + " IS NULL )";
    }
  }
  master_parser_->Parse(text);
}

void TVelDataset::OnMasterChange() {
  TVelSessionLock lock(LockTarget());
  if (!table_open_ || !Active()) return;
  CursorPosChanged();
  // The cursor is rebuilt under the new master values, then the dataset moves to the first detail
  // record.
  RebuildCursor();
  InternalFirst();
  Resync(false);
  if (cursor_count_ > 0) {
    // Stand on the first detail record.
    First();
  }
}

void TVelDataset::OnMasterDisable() {
  TVelSessionLock lock(LockTarget());
  if (!table_open_) return;
  RebuildCursor();
  if (Active()) {
    CursorPosChanged();
    Resync(false);
  }
}

void TVelDataset::DoOnNewRecord() {
  if (master_link_->Active()) {
    const auto& masters = master_link_->MasterFields();
    for (size_t i = 0; i < masters.size(); ++i) {
      // Master values are copied into the index fields in order, so a new record belongs to the
      // current master. 64-bit values are copied as integers, and all others as text.
      TField* d = GetIndexField(static_cast<int>(i));
      if (d == nullptr) continue;
      if (masters[i]->IsNull()) {
        d->Clear();
      } else if (d->DataType() == TFieldType::ftLargeint) {
        d->SetAsLargeInt(masters[i]->AsLargeInt());
      } else {
        d->SetAsString(masters[i]->AsString());
      }
    }
  }
  TDataSet::DoOnNewRecord();
}

}  // namespace vel
