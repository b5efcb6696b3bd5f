#include "engine/tables/TableFormat.h"

#include <algorithm>

namespace vel {

using enum TFieldType;

TvlTableLayout TvlTableLayout::ForVersion(double version) {
  TvlTableLayout l{};
  const bool is_long = version > 4.499;
  l.IdNameSize = is_long ? 256 : 24;
  l.FieldCountOffset = 4 + l.IdNameSize;
  l.RecordCountOffset = l.FieldCountOffset + 4;
  l.VersionOffset = l.RecordCountOffset + 4 + (version < 4.49 ? 4 : 0);
  l.IdKindOffset = l.VersionOffset + 8;
  l.CompressionOffset = l.IdKindOffset + 1;
  l.EncryptedOffset = l.IdKindOffset + 2;
  l.ChangeCopyOffset = l.IdKindOffset + 3;
  l.ChangeCountOffset = l.IdKindOffset + 4;
  l.HeaderSize = l.ChangeCountOffset + 4;
  l.FieldNameSize = is_long ? 256 : 21;
  l.FieldTypeOffset = l.FieldNameSize;
  l.FieldSizeOffset = l.FieldNameSize + 3;
  l.FieldRequiredOffset = l.FieldNameSize + 7;
  l.FieldHeaderSize = l.FieldNameSize + 11;
  return l;
}

int32_t FieldSlotSize(TFieldType type, int32_t declared_size) {
  switch (type) {
    case ftString:
      return declared_size + 1;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
      return 2;
    case ftInteger:
      return 4;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftLargeint:
      return 8;
    case ftBytes:
      return declared_size;
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
      return 0;
    case ftWideString:
      return declared_size + 2;
    default:
      return -1;
  }
}

int32_t MinimumSlotSize(TFieldType type) {
  switch (type) {
    case ftString:
    case ftBoolean:
    case ftBytes:
      return 1;
    case ftSmallint:
    case ftWord:
    case ftWideString:
      return 2;
    case ftInteger:
    case ftDate:
    case ftTime:
      return 4;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDateTime:
    case ftLargeint:
      return 8;
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
      return 0;
    default:
      return -1;
  }
}

bool IsBlobType(TFieldType type) {
  return type == ftBlob || type == ftMemo || type == ftGraphic || type == ftFmtMemo;
}

bool IsIndexableType(TFieldType type) {
  auto code = static_cast<int>(type);
  return (code >= 1 && code <= 11) || type == ftWideString || type == ftLargeint;
}

TvlRecordGeometry TvlRecordGeometry::Compute(int32_t data_size, int32_t field_count,
                                             double version) {
  TvlRecordGeometry g;
  g.DataSize = data_size;
  g.NullBytes = version < 1.24 ? 8 : (field_count + 7) / 8;
  g.TrailerSize = std::max(g.NullBytes + 17, 32);
  g.RecordSize = g.DataSize + g.TrailerSize;
  return g;
}

}  // namespace vel
