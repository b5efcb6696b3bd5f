#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/platform/FieldType.h"

namespace vel {

// Table versions.
inline constexpr double kCurrentTableVersion = 4.5;
inline constexpr const char* kCurrentTableVersionText = "4.50";

// Table header at the start of <table>.dat. Long layout (Version 4.5):
//   off  size  field
//     0     4  int32   LastID: highest record ID given so far
//     4   256  short   IDFieldName (length byte + up to 255 characters)
//   260     4  int32   FieldCount (stored fields; the ID field is not one)
//   264     4  int32   RecordCount
//   268     8  float64 Version
//   276     1  uint8   IDFieldKind (240 visible auto-increment, 252 hidden)
//   277     1  uint8   BLOBCompressionMode
//   278     1  uint8   Encrypted
//   279     1  uint8   copy of the low byte of ChangeCount
//   280     4  int32   ChangeCount
//   284        field headers, FieldCount x 267 bytes
// Short layout (Version <= 4.499): IDFieldName takes 24 bytes, and tables
// older than 4.49 have 4 spare bytes after RecordCount (Version at 40).
//
// Field header, long layout (short: a 21-byte name, 32 bytes in all):
//     0   256  short   field name
//   256     1  uint8   type code
//   257     2          not significant
//   259     4  int32   slot size in the record
//   263     1  uint8   Required
//   264     3          zero
struct TvlTableLayout {
  size_t IdNameSize;
  size_t FieldCountOffset;
  size_t RecordCountOffset;
  size_t VersionOffset;
  size_t IdKindOffset;
  size_t CompressionOffset;
  size_t EncryptedOffset;
  size_t ChangeCopyOffset;
  size_t ChangeCountOffset;
  size_t HeaderSize;
  size_t FieldNameSize;
  size_t FieldTypeOffset;
  size_t FieldSizeOffset;
  size_t FieldRequiredOffset;
  size_t FieldHeaderSize;

  static TvlTableLayout ForVersion(double version);
  bool IsLong() const { return IdNameSize == 256; }
};

inline constexpr size_t kLongHeaderSize = 284;
inline constexpr size_t kLongFieldHeaderSize = 267;

// Index file <table>.idx:
//   0  4  int32   ChangeCount of the table when written
//   4  4  int32   IndexCount (saved indexes)
//   8  8  float64 Version
// then per index: name (256-byte short string, 21 bytes in tables with
// Version <= 4.499), int32 FieldCount, FieldCount int32 field numbers (-1 is
// the record ID), Ascending and CaseInsensitive bitmaps of ceil(FieldCount/8)
// bytes each, CaseInsensitiveAll, DescendingAll, Options (absent in tables
// with Version <= 2.2); then, when RecordCount > 0, per index RecordCount
// int32 record numbers in key order. The file ends after the last list.
// The last 12 bytes of the first name slot with room for them after its
// name hold a checksum of the file ("VLc2", CRC-32C of the header and the
// definitions with these bytes as zeros, CRC-32C of the lists; files written
// before carry "VLck" and CRC-32): a file whose stamp and checksum match is
// loaded without reading a record. Readers that do not know it see only
// unused bytes of a short string.
inline constexpr size_t kIndexFileHeaderSize = 16;
inline size_t IndexNameSize(double table_version) { return table_version <= 4.499 ? 21 : 256; }
inline bool IndexHasOptions(double table_version) { return table_version > 2.2; }

// IDFieldKind values.
inline constexpr uint8_t kIdKindVisible = 240;
inline constexpr uint8_t kIdKindHidden = 252;

// Slot size of a field of this type with the declared size; -1 when the type
// cannot be stored. Strings keep a terminating zero (size + 1), wide strings
// a zero unit (size + 2).
int32_t FieldSlotSize(TFieldType type, int32_t declared_size);
// The smallest slot a stored field of the type may have (for validation).
int32_t MinimumSlotSize(TFieldType type);
bool IsBlobType(TFieldType type);
// Types a key field may have: 1-11, 24, 25.
bool IsIndexableType(TFieldType type);

// The order of two non-empty field slots of one type in an index (-1, 0,
// 1): strings by the built-in collation (without case when ci); bytes,
// numbers, dates and times by value; date-times to the millisecond. Raises
// for a type without an order.
int vlCompareFieldSlots(TFieldType type, int32_t size, bool ci, const uint8_t* a, const uint8_t* b);

// Record geometry. Record layout (RecordSize bytes):
//   0                          DataSize   field slots
//   DataSize                   4          int32 record ID
//   DataSize + 4               NullBytes  null bitmap (bit i: field i empty)
//   DataSize + 4 + NullBytes   13         checksum string (encrypted tables)
//   ...                                   not significant
struct TvlRecordGeometry {
  int32_t DataSize = 0;
  int32_t NullBytes = 0;
  int32_t TrailerSize = 0;
  int32_t RecordSize = 0;

  static TvlRecordGeometry Compute(int32_t data_size, int32_t field_count, double version);
  int32_t IdOffset() const { return DataSize; }
  int32_t NullOffset() const { return DataSize + 4; }
  int32_t ChecksumOffset() const { return DataSize + 4 + NullBytes; }
};

}  // namespace vel
