#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/components/VelSession.h"
#include "engine/dataset/SearchParser.h"
#include "engine/dataset/VelDataset.h"
#include "engine/platform/Bytes.h"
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
    const auto id = static_cast<uint32_t>(StrToInt(item.Text));
    std::memcpy(buf.data() + g.IdOffset(), &id, 4);
    return;
  }
  const TvlFieldHeader& h = data_manager_->FieldHeaders()[static_cast<size_t>(f)];
  uint8_t* slot = buf.data() + h.Offset;
  const std::string& text = item.Text;
  switch (h.DataType) {
    case TFieldType::ftString: {
      const size_t n = std::min(text.size(), static_cast<size_t>(h.Size - 1));
      std::memcpy(slot, text.data(), n);
      slot[n] = 0;
      break;
    }
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo:
      break;  // LIKE patterns on memos use the text itself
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
        StoreLe<double>(slot, static_cast<double>(ts.Date) * kMSecsPerDay + ts.Time);
      }
      break;
    }
    case TFieldType::ftWideString: {
      const std::u16string w = Utf8ToUtf16(text);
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

bool TVelDataset::IsRecordMatches(const TSearchOperation& item, uint8_t options,
                                  const uint8_t* record) {
  using Op = TSearchOperation;
  const bool ci = (options & foCaseInsensitive) != 0;
  const int32_t f = item.FieldNo;
  if (item.Operation == Op::opLike || item.Operation == Op::opNotLike) {
    if (f < 0 || data_manager_->IsFieldNull(record, f)) return false;
    const TvlFieldHeader& h = data_manager_->FieldHeaders()[static_cast<size_t>(f)];
    bool m;
    if (h.DataType == TFieldType::ftWideString) {
      std::u16string w;
      const uint8_t* s = record + h.Offset;
      for (int32_t k = 0; k + 1 < h.Size; k += 2) {
        const auto u = static_cast<char16_t>(s[k] | (s[k + 1] << 8));
        if (u == 0) break;
        w += u;
      }
      m = MatchLike(w, Utf8ToUtf16(item.Text), ci);
    } else if (IsBlobType(h.DataType)) {
      const int32_t p = PositionOfRecordId(BufferRecordId(record), true, true);
      std::vector<uint8_t> data;
      if (p >= 0) {
        data = data_manager_->ReadBLOBValue(
            BlobNumber(f),
            static_cast<int32_t>(data_manager_->Index(0).List.At(static_cast<size_t>(p))));
      }
      m = MatchLike(std::string(data.begin(), data.end()), item.Text, ci);
    } else {
      const char* s = reinterpret_cast<const char*>(record + h.Offset);
      m = MatchLike(std::string(s, strnlen(s, static_cast<size_t>(h.Size))), item.Text, ci);
    }
    return item.Operation == Op::opLike ? m : !m;
  }
  const uint8_t* value = item.ValueBuffer.data();
  int c;
  if (item.Partial && f >= 0 && !data_manager_->IsFieldNull(record, f) &&
      !data_manager_->IsFieldNull(value, f)) {
    // Prefix comparison: only the value's length of the field takes part.
    const TvlFieldHeader& h = data_manager_->FieldHeaders()[static_cast<size_t>(f)];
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

void TVelDataset::MatchAll(const TSearchOperation& item, uint8_t options,
                           std::vector<uint8_t>& flags) {
  const int32_t count = data_manager_->RecordCount();
  flags.assign(static_cast<size_t>(count), 0);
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
  TDataSet::SetFiltered(value);
  if (!Active()) return;
  CheckBrowseMode();
  if (value) {
    filter_parser_->Options = filter_options_;
    filter_parser_->Parse(Filter());
  }
  RebuildCursor();
  First();
}

void TVelDataset::SetFilterText(const std::string& value) {
  TVelSessionLock lock(LockTarget());
  TDataSet::SetFilterText(value);
  if (Active() && Filtered()) {
    CheckBrowseMode();
    filter_parser_->Options = filter_options_;
    filter_parser_->Parse(value);
    RebuildCursor();
    First();
  }
}

bool TVelDataset::FilterApplies() const {
  if (!Filtered()) return false;
  const std::string& f = Filter();
  return std::any_of(f.begin(), f.end(),
                     [](char c) { return static_cast<unsigned char>(c) > ' '; });
}

}  // namespace vel
